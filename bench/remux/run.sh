#!/bin/bash
# Remux bench (not run by CI): makes three Matroska files, one of at least
# 1 GiB with big video packets, one of 125 MB of 720p H.264 and AAC as a
# film at a common rate gives (3.2 Mbit/s, five minutes), and one with many
# small packets (low-rate video, several audio tracks of short frames),
# remuxes each into MP4 with
# "vlmedia-tool convert --preset VLPresetPassthrough" and with
# "ffmpeg -i IN -map 0 -c copy OUT.mp4" in the same run, taking turns (RUNS
# times each, default 3), and reports the ratios of the median wall times and
# of the median CPU times (user + system, all threads; ours / FFmpeg's) and
# the peak memory of both. On a shared machine the CPU ratio is the one to
# trust: other work moves wall times far more.
# Goals: a wall ratio of at most 1, a CPU ratio of at most 1.3 on the 720p
# file, and a peak under 300 MiB whatever the length.
# Results and where the time and memory go: RESULTS.md beside this script.
# Needs a built Release tree (BUILD, default build-mux), ffmpeg and /usr/bin/time;
# WORK (default /tmp/remux-bench) holds the files; SIZE_MIB (default 1100)
# the size of the big file.
. "$(dirname "$0")/../bench.sh" remux build-mux
size_mib=${SIZE_MIB:-1100}

big=$work/big.mkv
film=$work/720p.mkv
small=$work/small.mkv
if [ ! -f "$big" ]; then
  # Near-lossless 1080p noise makes packets of about 3 MiB; stop at the size.
  # 4:2:0 and not lossless, so that the preset copies the video (a High
  # 4:4:4 stream would be planned for encoding and left out).
  echo "making $big (${size_mib} MiB)..."
  ffmpeg -v error -y -f lavfi -i "nullsrc=s=1920x1080:r=25,geq=random(1)*255:128:128" \
    -f lavfi -i "sine=sample_rate=48000" -c:v libx264 -preset ultrafast -bf 2 -qp 1 -pix_fmt yuv420p \
    -c:a aac -fs "$((size_mib * 1024 * 1024))" "$big"
fi
if [ ! -f "$film" ]; then
  # Moving noise keeps x264 at the asked rate, with B-frames and a key
  # frame every 10 s as films have them.
  echo "making $film..."
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=1280x720:r=25,noise=alls=12:allf=t" \
    -f lavfi -i "sine=sample_rate=48000:frequency=440" -t 300 -map 0 -map 1 -c:v libx264 -preset veryfast \
    -b:v 3200k -maxrate 5M -bufsize 10M -g 250 -bf 3 -pix_fmt yuv420p -c:a aac -b:a 160k "$film"
fi
if [ ! -f "$small" ]; then
  echo "making $small..."
  # AAC only: an AC-3 or E-AC-3 source gets a stereo companion that the
  # job encodes, which FFmpeg's copy does not do.
  ffmpeg -v error -y -f lavfi -i "testsrc=s=160x120:r=50:d=1800" -f lavfi -i "sine=sample_rate=48000:d=1800" \
    -map 0 -map 1 -map 1 -map 1 -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p -c:a aac -b:a 32k "$small"
fi

measure() { # command... -> "wall_seconds cpu_seconds peak_kib"
  local log=$work/time.log
  # Start each run without the other run's dirty pages: writeback of those
  # would throttle this run's writes.
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$log" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; cat "$log" >&2; }
  tail -1 "$log" | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Each program runs RUNS times (default 3), the two taking turns, every run
# on a freshly deleted output: which one runs first, and what the page cache
# holds at that moment, moves single runs of the big file by up to 2x on a
# virtual machine. The medians are compared; every run is listed too.
runs=${RUNS:-3}
for input in "$big" "$film" "$small"; do
  ours_times=() ff_times=() ours_cpu=() ff_cpu=() ours_peak=0 ff_peak=0
  for ((run = 1; run <= runs; run++)); do
    rm -f "$work/ours.mp4" "$work/ffmpeg.mp4"
    read -r s c kib < <(measure "$tool" convert --preset VLPresetPassthrough "$input" "$work/ours.mp4")
    ours_times+=("$s"); ours_cpu+=("$c"); ((kib > ours_peak)) && ours_peak=$kib
    rm -f "$work/ours.mp4"
    read -r s c kib < <(measure ffmpeg -v error -y -i "$input" -map 0 -c copy "$work/ffmpeg.mp4")
    ff_times+=("$s"); ff_cpu+=("$c"); ((kib > ff_peak)) && ff_peak=$kib
  done
  ours_s=$(printf '%s\n' "${ours_times[@]}" | median)
  ff_s=$(printf '%s\n' "${ff_times[@]}" | median)
  ours_c=$(printf '%s\n' "${ours_cpu[@]}" | median)
  ff_c=$(printf '%s\n' "${ff_cpu[@]}" | median)
  echo "$(basename "$input") ($(du -mL "$input" | cut -f1) MiB): vlmedia-tool median ${ours_s}s wall (${ours_times[*]})," \
       "${ours_c}s CPU (${ours_cpu[*]}), ${ours_peak} KiB peak; ffmpeg median ${ff_s}s wall (${ff_times[*]})," \
       "${ff_c}s CPU (${ff_cpu[*]}), ${ff_peak} KiB peak; wall ratio $(echo "scale=2; $ours_s / $ff_s" | bc)," \
       "CPU ratio $(echo "scale=2; $ours_c / $ff_c" | bc)"
done
