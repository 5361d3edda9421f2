#!/bin/sh
# Builds the bitstream parsers' libFuzzer targets with clang. Not part of the
# CMake build or ctest.
#
# usage: build.sh BUILD_DIR [OUT_DIR]
#   BUILD_DIR  a CMake build of the project (for libVLMedia, which the
#              parsers log through)
#   OUT_DIR    where the fuzzers go (default BUILD_DIR/fuzz)
# run:   OUT_DIR/ac3_fuzzer tests/fuzz/bitstream/corpus/ac3
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:?usage: build.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$build/fuzz}
mkdir -p "$out"
for target in ac3 avc hevc ass; do
    # shellcheck disable=SC2046
    clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined \
        -I"$root/VLMedia" $(pkg-config --cflags Qt6Core) \
        "$root"/VLMedia/VLMedia/bitstream/*.cpp "$here/${target}_fuzzer.cpp" \
        -L"$build/VLMedia" -lVLMedia -Wl,-rpath,"$build/VLMedia" $(pkg-config --libs Qt6Core) \
        -o "$out/${target}_fuzzer"
    echo "$out/${target}_fuzzer"
done
