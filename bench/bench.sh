# Sourced first by bench/*/run.sh as `. "$(dirname "$0")/../bench.sh" NAME BUILD_FOLDER`:
# strict mode, the checkout (root), the built tree (BUILD, default
# $root/BUILD_FOLDER), the work folder (WORK, default /tmp/NAME-bench, made
# here), the test tool of the built tree and the helpers the benches share.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$root/$2}
work=${WORK:-/tmp/$1-bench}
tool=$build/tests/tools/vlmedia-tool
bench=$work/$1-bench
mkdir -p "$work"

# bench_compile SOURCE PKG...: builds $bench from SOURCE (below bench/)
# against the framework of the built tree and the given pkg-config packages.
bench_compile() {
  local source=$1
  shift
  g++ -std=c++20 -O2 -fPIC -I"$root/VLMedia" $(pkg-config --cflags "$@") "$root/bench/$source" \
    -L"$build/VLMedia" -lVLMedia $(pkg-config --libs "$@") -Wl,-rpath,"$build/VLMedia" -o "$bench"
}

# Wall seconds of a command, its output dropped.
seconds() { local s; s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }
