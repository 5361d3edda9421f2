#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build (-DVL_FUZZ=ON) for SECONDS each, starting
# from its committed corpus (tests/fuzz/corpus/TARGET; movie_open_budget_fuzzer
# starts from movie_open_fuzzer's). Builds nothing.
#
# usage: run.sh BUILD_DIR SECONDS [TARGET...]
#   BUILD_DIR  the fuzz build; its fuzzers are in BUILD_DIR/fuzz
#   SECONDS    how long each fuzzer runs
#   TARGET     only these fuzzers (default: all)
# FUZZ_JOBS    fuzzers run at once (default 1)
# FUZZ_WORK    where the inputs found and the findings go (default
#              BUILD_DIR/fuzz-work); the committed corpus is never written.
#
# A finding (crash, leak, undefined behaviour, time-out, out of memory) stops
# that fuzzer and leaves its input as FUZZ_WORK/findings/TARGET-*; the script
# then fails. A finding that is fixed becomes a regression input: copy it into
# the corpus the target starts from.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR SECONDS [TARGET...]}" && pwd)
seconds=${2:?usage: run.sh BUILD_DIR SECONDS [TARGET...]}
shift 2
jobs=${FUZZ_JOBS:-1}
work=${FUZZ_WORK:-$build/fuzz-work}
mkdir -p "$work/findings" "$work/logs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for fuzzer in "$build"/fuzz/*_fuzzer; do
    targets+=("$(basename "$fuzzer")")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "run.sh: no fuzzers in $build/fuzz (configure with -DVL_FUZZ=ON and build first)" >&2
  exit 2
fi

# Leaks inside system libraries are not ours (the same list as the sanitizer
# tests); everything else of ours is a finding.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../sanitizers/lsan.supp}
export QT_QPA_PLATFORM=offscreen

# The largest input of a target, where hand-made files found what inputs of
# libFuzzer's default size (4 KB, or the largest seed) could not reach: a
# property list nested 40,000 deep (320 KB, also inside an MP4's tags),
# chapter XML nested a megabyte deep, an edit list taking 40,000 samples
# 2,500 times (30 KB of edits).
max_len_of() {
  case $1 in
    chapter_file_fuzzer) echo 1048576 ;;
    property_list_fuzzer | mp4_tag_reader_fuzzer) echo 524288 ;;
    mp4_file_fuzzer | movie_open_fuzzer | movie_open_budget_fuzzer) echo 131072 ;;
    *) echo "" ;;
  esac
}

# The committed corpus a target starts from: its own, or that of the target
# built from the same source (the opening under the programs' allocator reads
# the movies the sanitizers' opening does).
seeds_of() {
  case $1 in
    movie_open_budget_fuzzer) echo "$here/corpus/movie_open_fuzzer" ;;
    *) echo "$here/corpus/$1" ;;
  esac
}

run_one() {
  local target=$1
  local seeds
  seeds=$(seeds_of "$target")
  local options=()
  [ -n "$(max_len_of "$target")" ] && options+=(-max_len="$(max_len_of "$target")")
  mkdir -p "$work/corpus/$target" "$seeds"
  # New inputs go to the work corpus (first folder); the seeds are only read.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    "${options[@]}" -artifact_prefix="$work/findings/$target-" "$work/corpus/$target" "$seeds" \
    > "$work/logs/$target.log" 2>&1
  local status=$?
  local runs
  runs=$(sed -n "s/^stat::number_of_executed_units: *//p" "$work/logs/$target.log" | tail -n 1)
  if [ $status -eq 0 ]; then
    printf '%-24s %6s s  %10s runs  no finding\n' "$target" "$seconds" "${runs:-?}"
  else
    printf '%-24s %6s s  %10s runs  FINDING (log: %s)\n' "$target" "$seconds" "${runs:-?}" "$work/logs/$target.log"
    grep -m 3 -E '^==[0-9]+==ERROR|runtime error|SUMMARY|^[a-z0-9_]+_fuzzer: ' "$work/logs/$target.log" | sed 's/^/    /'
  fi
  return $status
}

failed=0
running=0
pids=()
for target in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/$target" ]; then
    echo "run.sh: $build/fuzz/$target is missing" >&2
    failed=1
    continue
  fi
  run_one "$target" &
  pids+=($!)
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ $running -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
