#!/usr/bin/env bash
# Configures and builds Vidlore into ./build (or the folder given as $1).
# Extra arguments are passed to CMake, e.g. -DVL_SANITIZE=ON.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
shift || true
cmake -S "$here" -B "$build" -G Ninja -DVL_WERROR=ON "$@"
cmake --build "$build" --parallel "$(nproc)"
