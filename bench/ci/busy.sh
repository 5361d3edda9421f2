#!/usr/bin/env bash
# Runs the README's test command several times on a busy machine, in a fresh
# clone of this checkout's HEAD restricted to two cores (as bench/ci/run.sh
# does), and prints how many runs passed and how long each took, with the
# window checks' times and every failing test.
#   bench/ci/busy.sh                       three runs, the load below
#   RUNS=5 bench/ci/busy.sh
#   CORES=0-5 bench/ci/busy.sh             six cores
#   LOAD=stress|twice|both|none            what makes the machine busy:
#       stress  stress-ng, one processor worker on each core the tests do not use
#       twice   ctest runs twice as many tests at once as there are cores
#       both    (the default) the two together
#   TESTS='Faults|Helper' bench/ci/busy.sh  only the tests whose names match (ctest -R)
#   WORK=/tmp/busy bench/ci/busy.sh        keep the clone and the logs there
#   WORK=/tmp/busy REUSE=1 bench/ci/busy.sh   run again in that clone, as built
# The build runs on the same cores (BUILD_CORES=0-7 to give it more), through
# the account's ccache; its time is not counted (bench/ci/run.sh measures it).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cores=${CORES:-0,1}
runs=${RUNS:-3}
load=${LOAD:-both}
filter=()
[ -z "${TESTS:-}" ] || filter=(-R "$TESTS")
work=${WORK:-$(mktemp -d /tmp/ci-busy.XXXXXX)}
mkdir -p "$work"
if [ "${REUSE:-0}" != 1 ] || [ ! -d "$work/checkout/build" ]; then
  rm -rf "$work/checkout"
  git clone -q "$root" "$work/checkout"
fi
cd "$work/checkout"
echo "busy bench: $(git log --oneline -1) on cores $cores, load '$load'${TESTS:+, tests '$TESTS'}, logs in $work"
taskset -c "${BUILD_CORES:-$cores}" scripts/build.sh >"$work/build.log" 2>&1 || { echo "the build failed: $work/build.log"; exit 1; }

test_cores=$(taskset -c "$cores" nproc)
parallel=$test_cores
stress=()
case "$load" in
  stress | both)
    # The cores the tests do not use.
    other=$(taskset -c "$cores" python3 -c 'import os
used = os.sched_getaffinity(0)
print(",".join(str(c) for c in sorted(set(range(os.cpu_count())) - used)))')
    if [ -n "$other" ]; then
      workers=$(( $(echo "$other" | tr ',' '\n' | wc -l) ))
      # At the lowest priority: the load is for the machine, not against
      # whatever else runs on it.
      stress=(nice -n 19 stress-ng --quiet --cpu "$workers" --taskset "$other")
    fi
    ;;
esac
case "$load" in twice | both) parallel=$((2 * test_cores)) ;; esac
if [ ${#stress[@]} -gt 0 ] && ! command -v stress-ng >/dev/null 2>&1; then
  echo "stress-ng is not installed (apt-get install stress-ng)"
  exit 1
fi

stress_pid=
cleanup() { [ -z "$stress_pid" ] || kill "$stress_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ ${#stress[@]} -gt 0 ]; then
  "${stress[@]}" &
  stress_pid=$!
fi

passed=0
printf '\n| run | result | wall | load average at the end | window checks (s) |\n|---|---|---|---|---|\n' \
  >"$work/summary.md"
for run in $(seq 1 "$runs"); do
  log="$work/test-$run.log"
  start=$SECONDS
  status=0
  taskset -c "$cores" ctest --test-dir build --output-on-failure --parallel "$parallel" "${filter[@]}" >"$log" 2>&1 || status=$?
  took=$((SECONDS - start))
  # The window checks' screenshots and program logs of this run.
  rm -rf "$work/e2e-$run"
  cp -r build/tests/e2e "$work/e2e-$run" 2>/dev/null || true
  # The tests of ctest's list of failures (not of the skipped ones).
  failed=$(sed -n '/tests FAILED:/,/^[^[:space:]]/p' "$log" | grep -E '^\s+[0-9]+ - ' | sed -E 's/^\s+[0-9]+ - //' |
    tr '\n' ' ' || true)
  ui=$(grep -E 'Test +#[0-9]+: ui_' "$log" | sed -E 's/.*: (ui_[a-z_]+) .*(Passed|Failed|\*\*\*[A-Za-z]+) +([0-9.]+) sec/\1 \3/' |
    sed -E 's/^ui_//' | tr '\n' ',' | sed 's/,$//; s/,/, /g' || true)
  if [ "$status" = 0 ]; then
    passed=$((passed + 1))
    result=passed
  else
    result="failed: $failed"
  fi
  printf '| %d | %s | %d min %02d s | %s | %s |\n' "$run" "$result" $((took / 60)) $((took % 60)) \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$ui" | tee -a "$work/summary.md"
done
cat "$work/summary.md"
echo "busy bench: $passed of $runs runs passed (ctest --parallel $parallel on cores $cores, load '$load')"
[ "$passed" = "$runs" ]
