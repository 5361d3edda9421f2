#!/usr/bin/env bash
# Installs every Debian package that building and testing Vidlore needs.
set -euo pipefail

packages=(
  # build; clang with libFuzzer (libclang-rt-14-dev) builds the fuzzers of tests/fuzz
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev python3 ccache
  # FFmpeg 5.1
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  # Qt 6
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6opengl6-dev libgl-dev
  # other libraries
  libmatroska-dev libebml-dev zlib1g-dev libplist-dev libuchardet-dev libcld2-dev
  libicu-dev iso-codes libmuparser-dev libtesseract-dev tesseract-ocr-eng
  libgtest-dev libgmock-dev libjemalloc-dev
  # test-only readers and tools
  ffmpeg mediainfo libimage-exiftool-perl atomicparsley python3-mutagen mkvtoolnix strace
  xvfb dbus
  # the watch-folder helper: offscreen platform, file types, bus tools, entry checks
  qt6-qpa-plugins shared-mime-info dbus-daemon libglib2.0-bin desktop-file-utils
  # real exFAT drives for the outputs' names and marks (an image, its FUSE driver)
  exfatprogs exfat-fuse
  # FUSE mounts without a device, taking turns at one mount point and hanging
  bindfs
  # a file system whose reads never answer (tests/tools/stalled-fs)
  libfuse-dev
  # the window checks: X tools, the accessibility bus and its Python client
  xdotool x11-apps netpbm at-spi2-core python3-pyatspi
)
# Node.js with npm (for mp4box.js); a machine may already carry its own build.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

# One query for every package: a query each takes half a minute on a busy machine.
declare -A installed=()
while read -r name want ok state; do
  if [ "$want $ok $state" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# mp4box.js, the independent MP4 sample-table reader used by the tests.
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$here/tests/tools/package.json" ] && [ ! -d "$here/tests/tools/node_modules/mp4box" ]; then
  (cd "$here/tests/tools" && npm install --no-audit --no-fund --no-package-lock --silent)
fi
