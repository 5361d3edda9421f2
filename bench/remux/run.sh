#!/bin/bash
# Remux bench (not run by CI): makes three Matroska files, one of at least
# 1 GiB with big video packets (large frames), one of 720p H.264 and AAC as a
# film at a high rate (FILM_KBITS, default 14800 kbit/s: about 227 MB for
# FILM_SECONDS, default 120), and one with many small packets (low-rate
# video, several audio tracks of short frames),
# remuxes each into MP4 with
# "vlmedia-tool convert --preset VLPresetPassthrough" and with
# "ffmpeg -i IN -map 0 -c copy OUT.mp4" followed by "sync OUT.mp4" in the same
# run, taking turns (RUNS times each, default 3), and reports the ratios of
# the median wall times and of the median CPU times (user + system, all
# threads; ours / FFmpeg's), the medians of the same ratios taken round by
# round ("paired"), and the peak memory of both and its ratio. A conversion ends
# with its output on the disk (synced before it takes its name), so FFmpeg's
# copy is timed up to the end of its own sync of its output, not only up to
# its last write. On a shared machine the CPU ratio is the one to trust:
# other work moves wall times far more (the syncs wait for the file system's
# journal, which every other writer uses too).
# Goals on every file: a wall ratio of at most 1.10, a CPU ratio of at most
# 1.3 and a peak of at most 1.5 times FFmpeg's (and under 300 MiB whatever
# the length).
# Results and where the time and memory go: RESULTS.md beside this script.
#
# Needs a built Release tree (BUILD, default build-mux), ffmpeg and /usr/bin/time.
# WORK (default /tmp/remux-bench) holds the files; SIZE_MIB (default 1100)
# the size of the big file; FILES (default "big film small") which files to
# run. BASE, when set, is a second built tree (e.g. one of an earlier commit)
# that takes its turn beside this one in every round, for a side-by-side
# comparison in the same run. CORES (e.g. "2,3") pins every run to those
# cores with taskset; on a busy machine pinned runs move less.
. "$(dirname "$0")/../bench.sh" remux build-mux
size_mib=${SIZE_MIB:-1100}
film_seconds=${FILM_SECONDS:-120}
film_kbits=${FILM_KBITS:-14800}

big=$work/big.mkv
film=$work/720p-${film_seconds}s-${film_kbits}k.mkv
small=$work/small.mkv
inputs=()
for name in ${FILES:-big film small}; do
  case $name in
  big) inputs+=("$big") ;;
  film) inputs+=("$film") ;;
  small) inputs+=("$small") ;;
  *) echo "unknown file $name (big, film or small)" >&2; exit 2 ;;
  esac
done

if [[ " ${inputs[*]} " == *" $big "* && ! -f "$big" ]]; then
  # Near-lossless 1080p noise makes packets of about 3 MiB; stop at the size.
  # 4:2:0 and not lossless, so that the preset copies the video (a High
  # 4:4:4 stream would be planned for encoding and left out).
  echo "making $big (${size_mib} MiB)..."
  ffmpeg -v error -y -f lavfi -i "nullsrc=s=1920x1080:r=25,geq=random(1)*255:128:128" \
    -f lavfi -i "sine=sample_rate=48000" -c:v libx264 -preset ultrafast -bf 2 -qp 1 -pix_fmt yuv420p \
    -c:a aac -fs "$((size_mib * 1024 * 1024))" "$big"
fi
if [[ " ${inputs[*]} " == *" $film "* && ! -f "$film" ]]; then
  # Moving noise keeps x264 at the asked rate, with B-frames and a key
  # frame every 10 s as films have them.
  echo "making $film..."
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=1280x720:r=25,noise=alls=12:allf=t" \
    -f lavfi -i "sine=sample_rate=48000:frequency=440" -t "$film_seconds" -map 0 -map 1 -c:v libx264 -preset veryfast \
    -b:v "${film_kbits}k" -maxrate "$((film_kbits * 3 / 2))k" -bufsize "$((film_kbits * 2))k" -g 250 -bf 3 -pix_fmt yuv420p -c:a aac -b:a 160k "$film"
fi
if [[ " ${inputs[*]} " == *" $small "* && ! -f "$small" ]]; then
  echo "making $small..."
  # AAC only: an AC-3 or E-AC-3 source gets a stereo companion that the
  # job encodes, which FFmpeg's copy does not do.
  ffmpeg -v error -y -f lavfi -i "testsrc=s=160x120:r=50:d=1800" -f lavfi -i "sine=sample_rate=48000:d=1800" \
    -map 0 -map 1 -map 1 -map 1 -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p -c:a aac -b:a 32k "$small"
fi

pin=()
[ -n "${CORES:-}" ] && pin=(taskset -c "$CORES")

measure() { # command... -> "wall_seconds cpu_seconds peak_kib"
  local log=$work/time.log
  # Start each run without the other run's dirty pages: writeback of those
  # would throttle this run's writes.
  sync
  "${pin[@]}" /usr/bin/time -f "%e %U %S %M" -o "$log" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; cat "$log" >&2; }
  tail -1 "$log" | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The median of the ratios of each round's runs ("a b c" over "x y z":
# a/x, b/y, c/z): the runs of one round are seconds apart, so the load of
# the moment weighs on both sides of each ratio.
paired_ratio() {
  paste <(printf '%s\n' $1) <(printf '%s\n' $2) | awk '{ printf "%.3f\n", ($2 > 0 ? $1 / $2 : 0) }' | median
}

# The programs compared: this tree, the BASE tree if given, FFmpeg's copy
# and sync. /usr/bin/time counts the sync's CPU time, as it waits for it.
labels=(vlmedia-tool)
commands=("$tool convert --preset VLPresetPassthrough")
if [ -n "${BASE:-}" ]; then
  labels+=("base vlmedia-tool")
  commands+=("$BASE/tests/tools/vlmedia-tool convert --preset VLPresetPassthrough")
fi
ffmpeg_label=ffmpeg+sync

# Each program runs RUNS times (default 3), taking turns, every run on a
# freshly deleted output: which one runs first, and what the page cache
# holds at that moment, moves single runs of the big file by up to 2x on a
# virtual machine. The medians are compared; every run is listed too.
runs=${RUNS:-3}
for input in "${inputs[@]}"; do
  declare -A times=() cpus=() peaks=()
  for ((run = 1; run <= runs; run++)); do
    for i in "${!labels[@]}"; do
      rm -f "$work/ours.mp4"
      # shellcheck disable=SC2086 # the command's words
      read -r s c kib < <(measure ${commands[$i]} "$input" "$work/ours.mp4")
      times[$i]+="$s "; cpus[$i]+="$c "; ((kib > ${peaks[$i]:-0})) && peaks[$i]=$kib
      rm -f "$work/ours.mp4"
    done
    rm -f "$work/ffmpeg.mp4"
    read -r s c kib < <(measure sh -c 'ffmpeg -v error -y -i "$1" -map 0 -c copy "$2" && sync "$2"' sh \
      "$input" "$work/ffmpeg.mp4")
    times[ff]+="$s "; cpus[ff]+="$c "; ((kib > ${peaks[ff]:-0})) && peaks[ff]=$kib
    rm -f "$work/ffmpeg.mp4"
  done
  ff_s=$(printf '%s\n' ${times[ff]} | median)
  ff_c=$(printf '%s\n' ${cpus[ff]} | median)
  echo "$(basename "$input") ($(du -mL "$input" | cut -f1) MiB), $runs runs, load $(cut -d' ' -f1-3 /proc/loadavg):"
  echo "  $ffmpeg_label: median ${ff_s}s wall (${times[ff]% }), ${ff_c}s CPU (${cpus[ff]% }), ${peaks[ff]} KiB peak"
  for i in "${!labels[@]}"; do
    s=$(printf '%s\n' ${times[$i]} | median)
    c=$(printf '%s\n' ${cpus[$i]} | median)
    echo "  ${labels[$i]}: median ${s}s wall (${times[$i]% }), ${c}s CPU (${cpus[$i]% }), ${peaks[$i]} KiB peak;" \
         "wall ratio $(ratio "$s" "$ff_s"), CPU ratio $(ratio "$c" "$ff_c"), peak ratio $(ratio "${peaks[$i]}" "${peaks[ff]}");" \
         "paired: wall $(paired_ratio "${times[$i]}" "${times[ff]}"), CPU $(paired_ratio "${cpus[$i]}" "${cpus[ff]}")"
  done
  unset times cpus peaks
done
