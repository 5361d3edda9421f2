#!/bin/sh
# Builds the MP4 parser fuzz target with clang's libFuzzer and AddressSanitizer.
# Not part of the main build or of ctest. Run:
#   tests/fuzz/mp4/build.sh && /tmp/mp4-fuzz/mp4_file_fuzzer -max_total_time=300 /tmp/mp4-fuzz/corpus tests/fuzz/mp4/corpus
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${OUT:-/tmp/mp4-fuzz}
mkdir -p "$out/corpus"
sources=$(ls "$root"/VLMedia/VLMedia/mp4/*.cpp "$root"/VLMedia/VLMedia/mp4/boxes/*.cpp)
clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer \
  -I"$root/VLMedia" $(pkg-config --cflags Qt6Core) \
  "$here/Mp4FileFuzzer.cpp" $sources \
  $(pkg-config --libs Qt6Core) -o "$out/mp4_file_fuzzer"
echo "$out/mp4_file_fuzzer"
