#!/bin/bash
# Metadata editor bench (not run by CI): COUNT (default 50) videos selected in
# the metadata editor, 200 characters typed into "Description"; see
# MetadataEditorBench.cpp for what it reports. Needs a configured build tree
# (BUILD, default build) and ffmpeg; WORK (default /tmp/editors-bench) holds
# the files.
. "$(dirname "$0")/../bench.sh" editors build
count=${COUNT:-50}
cmake --build "$build" --target metadata-editor-bench >/dev/null
movie=$work/source.mp4
[ -f "$movie" ] || ffmpeg -v error -y -f lavfi -i "testsrc=s=320x240:d=1:r=25" -f lavfi -i "sine=d=1" \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$movie"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home QT_QPA_PLATFORM=offscreen \
  "$build/tests/metadata-editor-bench" "$movie" "$work/folder" "$count" 2>/dev/null
