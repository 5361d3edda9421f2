#!/bin/bash
# Application bench (not run by CI): opens a folder of COUNT (default 1000)
# small movies (hard links of a few generated files under different names) in
# `vidlore --headless --no-helper`, in a private D-Bus session with a
# temporary home, and reports in one run:
# - the time until the last VideoLoaded, as a ratio to
#   "vlmedia-tool probe --each FILE..." on the same files (goal: at most 1.5),
#   and the same ratio of processor time, which a busy machine moves less;
# - the resident memory per listed video (goal: under 512 KiB);
# - the saved-list writes while the folder opens (at most one per debounce
#   interval of 2 s);
# - the ListVideos latency while the folder opens (goal: median within 50 ms).
# Needs a built tree (BUILD, default build), ffmpeg, dbus-run-session, moc
# and /usr/bin/time; WORK (default /tmp/app-bench) holds the files. Results: RESULTS.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
work=${WORK:-/tmp/app-bench}
count=${COUNT:-1000}
tool=$build/tests/tools/vlmedia-tool
vidlore=$build/Sources/vidlore
mkdir -p "$work/sources" "$work/bin"

moc=$(pkg-config --variable=libexecdir Qt6Core)/moc
"$moc" "$root/bench/app/AppBench.cpp" -o "$work/bin/AppBench.moc"
g++ -std=c++20 -O2 -fPIC -I"$work/bin" $(pkg-config --cflags Qt6Core Qt6DBus) "$root/bench/app/AppBench.cpp" \
  $(pkg-config --libs Qt6Core Qt6DBus) -o "$work/bin/app-bench"

kinds=(mp4 mkv mov m4v)
for kind in "${kinds[@]}"; do
  out=$work/sources/source.$kind
  [ -f "$out" ] || ffmpeg -v error -y -f lavfi -i "testsrc=s=320x240:d=1:r=25" -f lavfi -i "sine=d=1" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac "$out"
done
rm -rf "$work/folder"
mkdir -p "$work/folder"
for i in $(seq 1 "$count"); do
  kind=${kinds[$(( i % ${#kinds[@]} ))]}
  ln "$work/sources/source.$kind" "$work/folder/movie-$i.$kind"
done

start=$(date +%s%N)
/usr/bin/time -f "%U %S" -o "$work/probe-times" "$tool" --no-sink probe --each "$work"/folder/* >/dev/null 2>&1
end=$(date +%s%N)
probe_s=$(echo "scale=3; ($end - $start) / 1000000000" | bc)
probe_cpu=$(awk '{print $1 + $2}' "$work/probe-times")

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home"/{home,config,data,cache,state,runtime}
chmod 700 "$home/runtime"
result=$(HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
  dbus-run-session -- "$work/bin/app-bench" "$vidlore" "$work/folder" "$count" "$home/state" 2>/dev/null)
echo "$result" | grep -v '^open-'
open_s=$(echo "$result" | awk '/^open-seconds/ {print $2}')
open_cpu=$(echo "$result" | awk '/^open-processor-seconds/ {print $2}')
echo "vlmedia-tool probe --each: $probe_s s, processor time $probe_cpu s"
echo "ratio (vidlore / probe --each): $(echo "scale=2; $open_s / $probe_s" | bc)"
echo "processor time ratio: $(echo "scale=2; $open_cpu / $probe_cpu" | bc)"
