#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer into ./build-tsan (or the folder given
# as $1) and runs the tests of the threaded parts: dispatch queues, reading,
# the sample channels, the synchroniser, the muxer inputs, job runs and whole
# conversions. Extra arguments go to the test binary (e.g. --gtest_repeat=5).
#
# The tests start ffmpeg through QProcess, whose clone(CLONE_VM) child TSan
# mishandles; a small preload library turns that clone into a plain fork.
# tests/tsan/suppressions.txt lists the reports that lie inside Qt only.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-tsan}"
shift || true
"$here/scripts/build.sh" "$build" -DVL_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
gcc -shared -fPIC -o "$build/libqprocess-fork-shim.so" "$here/tests/tsan/qprocess-fork-shim.c" -ldl

filter='PlatformDispatch*:Reading*:ReadAhead*:Sample*:Conversion*:Muxer*:JobRun*:Convert*:Update*:Optimize*'
cd "$build/tests"
LD_PRELOAD="$build/libqprocess-fork-shim.so" \
  TSAN_OPTIONS="suppressions=$here/tests/tsan/suppressions.txt halt_on_error=1 second_deadlock_stack=1" \
  ./vlmedia_tests --gtest_filter="$filter" "$@"
