#!/usr/bin/env bash
# Runs an end-to-end check (main_window.py unless another script is named)
# under a virtual X server and a private session bus, in a home of its own.
# Exit 77 (skipped) when a tool it needs is missing.
# Usage: run-main-window.sh VIDLORE ARTEFACT_FOLDER [SCRIPT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
for tool in xvfb-run dbus-run-session dbus-monitor xdotool xwd gdbus ffmpeg; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "SKIPPED: python3-pyatspi is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
export XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE DISPLAY WAYLAND_DISPLAY
exec xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- /usr/bin/python3 "$here/${3:-main_window.py}" "$1" "$2" "$home"
