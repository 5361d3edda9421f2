#!/bin/bash
# Encode bench (not run by CI): converts a 60 s 1080p H.264 source with AAC
# (which passes) to VLPresetApple720p with libx264, and in the same run
# encodes it with FFmpeg at the same settings (Lanczos scaling, the preset's
# average bit rate, key frames every 60 frames, High 4.2, audio copied),
# taking turns, RUNS times each (default 3). Reports the ratio of the median
# wall times (ours / FFmpeg's, goal at most 1.05), the peak memory of both
# (goal: ours at most 1.5 times FFmpeg's, and a four times longer input
# raising it by less than 32 MiB) and both outputs' SSIM against the source
# scaled to 1280x720 (goal: at most 0.005 apart).
# Needs a built tree (BUILD, default build), ffmpeg and /usr/bin/time; WORK
# (default /tmp/encode-bench) holds the files; LONG=1 adds the 240 s input.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
work=${WORK:-/tmp/encode-bench}
tool=$build/tests/tools/vlmedia-tool
runs=${RUNS:-3}
mkdir -p "$work"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data \
  XDG_CACHE_HOME=$work/home/cache XDG_STATE_HOME=$work/home/state
mkdir -p "$HOME"

make_source() { # seconds, path
  [ -f "$2" ] && return
  echo "making $2..."
  ffmpeg -v error -y -f lavfi -i "testsrc2=d=$1:s=1920x1080:r=25,noise=alls=6:allf=t" \
    -f lavfi -i "sine=d=$1:sample_rate=48000" -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p \
    -c:a aac "$2"
}

measure() { # command... -> "seconds peak_kib"
  local log=$work/time.log
  sync
  /usr/bin/time -f "%e %M" -o "$log" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; cat "$log" >&2; }
  tail -1 "$log"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ssim() { # output, source
  ffmpeg -nostdin -i "$1" -i "$2" -lavfi \
    "[1:v]scale=1280:720:flags=lanczos,setpts=PTS-STARTPTS[r];[0:v]setpts=PTS-STARTPTS[o];[o][r]ssim" \
    -f null - 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p'
}

bench() { # source
  local input=$1 ours_times=() ff_times=() ours_peak=0 ff_peak=0
  for ((run = 1; run <= runs; run++)); do
    rm -f "$work/ours.m4v" "$work/ffmpeg.mp4"
    read -r t m < <(measure "$tool" convert --preset VLPresetApple720p "$input" "$work/ours.m4v")
    ours_times+=("$t"); ((m > ours_peak)) && ours_peak=$m
    read -r t m < <(measure ffmpeg -nostdin -y -i "$input" -vf scale=1280:720:flags=lanczos+accurate_rnd \
      -c:v libx264 -b:v 4528834 -g 60 -profile:v high -level 42 -c:a copy "$work/ffmpeg.mp4")
    ff_times+=("$t"); ((m > ff_peak)) && ff_peak=$m
    echo "run $run: ours ${ours_times[-1]} s, ffmpeg ${ff_times[-1]} s"
  done
  local ours ff
  ours=$(printf '%s\n' "${ours_times[@]}" | median)
  ff=$(printf '%s\n' "${ff_times[@]}" | median)
  echo "$(basename "$input"): median ours $ours s, ffmpeg $ff s, ratio $(awk "BEGIN { printf \"%.3f\", $ours / $ff }")"
  echo "  peak ours $((ours_peak / 1024)) MiB, ffmpeg $((ff_peak / 1024)) MiB"
  echo "  SSIM ours $(ssim "$work/ours.m4v" "$input"), ffmpeg $(ssim "$work/ffmpeg.mp4" "$input")"
}

make_source 60 "$work/60s.mp4"
bench "$work/60s.mp4"
if [ "${LONG:-0}" = 1 ]; then
  make_source 240 "$work/240s.mp4"
  bench "$work/240s.mp4"
fi
