#!/usr/bin/env bash
# Runs what CI runs (.ci/run) on a fresh clone of this checkout's HEAD, on two
# cores by default, and prints each stage's wall and processor time with the
# peak memory of the whole run. ccache is switched off unless CACHE=1, so the
# run is that of a fresh machine.
#   bench/ci/run.sh                 two cores (taskset -c 0,1)
#   CORES=0-7 bench/ci/run.sh       eight cores
#   WORK=/tmp/ci CACHE=1 bench/ci/run.sh   keep the clone, use the build cache
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cores=${CORES:-0,1}
work=${WORK:-$(mktemp -d /tmp/ci-bench.XXXXXX)}
mkdir -p "$work"
rm -rf "$work/checkout"
git clone -q "$root" "$work/checkout"
cache=()
[ "${CACHE:-0}" = 1 ] || cache=(env CCACHE_DISABLE=1)
cd "$work/checkout"
echo "ci bench: $(git log --oneline -1) on cores $cores, log in $work/ci.log"
status=0
"${cache[@]}" taskset -c "$cores" /usr/bin/time -f 'peak memory of one process: %M KiB' .ci/run >"$work/ci.log" 2>&1 ||
  status=$?
grep -E '^=== |^peak memory' "$work/ci.log" || true
echo "ci bench: .ci/run exited $status"
exit "$status"
