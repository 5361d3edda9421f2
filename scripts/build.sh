#!/usr/bin/env bash
# Configures and builds Vidlore into ./build (or the folder given as $1).
# Extra arguments are passed to CMake, e.g. -DVL_SANITIZE=ON.
# With ccache installed, compiles go through it, its cache in the user's cache
# folder: a second build of the same sources, in any checkout, compiles only
# what changed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
shift || true
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
  # Paths below the checkout count relative to it, so other checkouts share
  # the cache; a miss takes the includes from the compiler's own list instead
  # of running the preprocessor a second time.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja -DVL_WERROR=ON "${launcher[@]}" "$@"
cmake --build "$build" --parallel "$(nproc)"
