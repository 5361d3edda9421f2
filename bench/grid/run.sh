#!/bin/bash
# Grid bench (not run by CI): the main window with COUNT (default 500) videos
# on the offscreen platform; see GridBench.cpp for what it reports. Needs a
# configured build tree (BUILD, default build) and ffmpeg; WORK (default
# /tmp/grid-bench) holds the files. Results: RESULTS.md.
. "$(dirname "$0")/../bench.sh" grid build
count=${COUNT:-500}
cmake --build "$build" --target grid-bench >/dev/null
movie=$work/source.mp4
[ -f "$movie" ] || ffmpeg -v error -y -f lavfi -i "testsrc=s=320x240:d=1:r=25" -f lavfi -i "sine=d=1" \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$movie"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home QT_QPA_PLATFORM=offscreen \
  "$build/tests/grid-bench" "$movie" "$work/folder" "$count" 2>/dev/null
