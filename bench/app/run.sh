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
# RUNS (default 1) rounds of both, taking turns; CORES (e.g. "2,3") pins both
# to those cores with taskset.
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

pin=()
[ -n "${CORES:-}" ] && pin=(taskset -c "$CORES")

probe_round() { # -> "wall_seconds processor_seconds"
  local start end
  start=$(date +%s%N)
  "${pin[@]}" /usr/bin/time -f "%U %S" -o "$work/probe-times" "$tool" --no-sink probe --each "$work"/folder/* >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$(echo "scale=3; ($end - $start) / 1000000000" | bc) $(awk '{print $1 + $2}' "$work/probe-times")"
}

vidlore_round() { # -> the bench's report
  local home
  home=$(mktemp -d)
  mkdir -p "$home"/{home,config,data,cache,state,runtime}
  chmod 700 "$home/runtime"
  HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
    "${pin[@]}" dbus-run-session -- "$work/bin/app-bench" "$vidlore" "$work/folder" "$count" "$home/state" 2>/dev/null
  rm -rf "$home"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# RUNS rounds (default 1), each the probe and then the program, so that the
# load of the moment weighs on both sides of a round's ratios; the medians
# of the rounds' ratios are reported.
runs=${RUNS:-1}
wall_ratios=() cpu_ratios=()
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)${CORES:+, pinned to cores $CORES}"
for ((run = 1; run <= runs; run++)); do
  read -r probe_s probe_cpu < <(probe_round)
  result=$(vidlore_round)
  echo "$result" | grep -v '^open-'
  open_s=$(echo "$result" | awk '/^open-seconds/ {print $2}')
  open_cpu=$(echo "$result" | awk '/^open-processor-seconds/ {print $2}')
  wall_ratios+=("$(echo "scale=3; $open_s / $probe_s" | bc)")
  cpu_ratios+=("$(echo "scale=3; $open_cpu / $probe_cpu" | bc)")
  echo "round $run: vlmedia-tool probe --each: $probe_s s, processor time $probe_cpu s;" \
       "ratio (vidlore / probe --each): ${wall_ratios[-1]}; processor time ratio: ${cpu_ratios[-1]}"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median of $runs rounds: ratio $(printf '%s\n' "${wall_ratios[@]}" | median)," \
     "processor time ratio $(printf '%s\n' "${cpu_ratios[@]}" | median)"
