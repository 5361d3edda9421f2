#!/bin/bash
# Optimise bench (not run by CI): `vlmedia-tool mp4 optimise` of a copy of a
# big file whose moov is at the end, against `cp` of the same file followed
# by `sync`, in RUNS (default 5) paired runs that alternate which goes first.
# The optimiser syncs its new file before renaming it over the old one, so
# cp + sync is the like-for-like figure. Goal: median ratio at most 1.2.
# Needs a built tree (BUILD, default build) and ffmpeg; uses WORK (default
# /tmp/optimise-bench) for about SIZE (default 1G) x 3.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
work=${WORK:-/tmp/optimise-bench}
size=${SIZE:-1G}
runs=${RUNS:-5}
tool=$build/tests/tools/vlmedia-tool
mkdir -p "$work"

seconds() { local s; s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc; }
median() { sort -n | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else printf "%.3f\n", (v[NR/2]+v[NR/2+1])/2}'; }

big=$work/big.mp4
bench_big_file "$big" "$size"

optimise() {
  cp "$big" "$work/opt.mp4"
  sync
  seconds "$tool" --no-sink mp4 optimise "$work/opt.mp4"
}
# Optimising replaces a file, whose blocks are freed on the way: cp writes over
# an earlier copy of the same size, which frees as many.
copy() {
  [ -f "$work/copy.mp4" ] || cp "$big" "$work/copy.mp4"
  sync
  seconds sh -c "cp '$big' '$work/copy.mp4' && sync"
}

echo "== optimise vs cp + sync, $(stat -c %s "$big") bytes, $runs paired runs"
ratios=()
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then ours=$(optimise); theirs=$(copy); else theirs=$(copy); ours=$(optimise); fi
  r=$(echo "scale=3; $ours / $theirs" | bc)
  ratios+=("$r")
  printf "run %d: optimise %6.2fs  cp+sync %6.2fs  ratio %s\n" "$i" "$ours" "$theirs" "$r"
done
echo "median ratio $(printf '%s\n' "${ratios[@]}" | median) (goal <= 1.2)"
# The tool's own start (loading FFmpeg and Qt) is in every optimise figure.
small=$work/small.mp4
ffmpeg -v error -y -i "$big" -t 1 -c copy "$small"
starts=()
for i in $(seq "$runs"); do starts+=("$(seconds "$tool" --no-sink mp4 damaged "$small")"); done
echo "vlmedia-tool start (mp4 damaged of a 1 s file): median $(printf '%s\n' "${starts[@]}" | median)s"
rm -f "$work/opt.mp4" "$work/copy.mp4" "$work/small.mp4"
