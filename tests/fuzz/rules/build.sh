#!/bin/sh
# Builds the predicate parser fuzz target with clang's libFuzzer and AddressSanitizer.
# Not part of the main build or of ctest. Run:
#   tests/fuzz/rules/build.sh && /tmp/rules-fuzz/predicate_fuzzer -max_total_time=300 /tmp/rules-fuzz/corpus tests/fuzz/rules/corpus
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${OUT:-/tmp/rules-fuzz}
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer \
  -I"$root/Sources" $(pkg-config --cflags Qt6Core) \
  "$here/PredicateFuzzer.cpp" "$root"/Sources/rules/predicate/VLPredicate.cpp \
  "$root"/Sources/rules/predicate/VLPredicateParser.cpp "$root"/Sources/rules/predicate/VLPredicateExpression.cpp \
  $(pkg-config --libs Qt6Core) -o "$out/predicate_fuzzer"
echo "$out/predicate_fuzzer"
