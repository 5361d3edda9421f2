#!/bin/sh
# Builds the Matroska structure walk's libFuzzer target with clang. Not part
# of the CMake build or ctest.
#
# usage: build.sh BUILD_DIR [OUT_DIR]
#   BUILD_DIR  a CMake build of the project (for libVLMedia: the tag record
#              and the log)
#   OUT_DIR    where the fuzzer goes (default BUILD_DIR/fuzz)
# run:   OUT_DIR/matroska_fuzzer -max_len=65536 tests/fuzz/matroska/corpus
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:?usage: build.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$build/fuzz}
mkdir -p "$out"
# shellcheck disable=SC2046
clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined \
    -I"$root/VLMedia" $(pkg-config --cflags Qt6Core Qt6Gui) \
    "$root/VLMedia/VLMedia/metadata/VLMetaDataMatroska.cpp" "$here/MatroskaWalkFuzzer.cpp" \
    -L"$build/VLMedia" -lVLMedia -Wl,-rpath,"$build/VLMedia" $(pkg-config --libs Qt6Core Qt6Gui libebml libmatroska) \
    -o "$out/matroska_fuzzer"
echo "$out/matroska_fuzzer"
