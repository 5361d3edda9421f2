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

# bench_big_file PATH SIZE: a file of about SIZE (1080p MPEG-4 video and AAC,
# up to an hour), made once and kept in the work folder between runs.
bench_big_file() {
  [ -f "$1" ] && return 0
  echo "making a $2 file..."
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -f lavfi -i "sine=sample_rate=48000" \
    -t 3600 -fs "$2" -map 0 -map 1 -c:v mpeg4 -qscale:v 1 -g 25 -c:a aac "$1"
}
