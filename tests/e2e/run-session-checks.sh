#!/usr/bin/env bash
# Runs one end-to-end check script under a virtual X server and a private
# session bus, in a home of its own. Exit 77 (skipped) when a tool it needs
# is missing.
# Usage: run-session-checks.sh SCRIPT.py VIDLORE ARTEFACT_FOLDER [HELPER]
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
script="$1"
shift
# The checks open movies from their home, and the built-in rules read a
# series, season and episode from any folder of a video's path: under a home
# made by mktemp, say /tmp/tmp.fS1e2…, "Alpha Movie.mp4" is an episode of
# "tmp f". Consonants alone name nothing that a rule reads (every one needs a
# digit or a word with a vowel), so the home's own name is made of them.
home=""
for attempt in 1 2 3 4 5 6 7 8; do
  name="$(head -c 512 /dev/urandom | LC_ALL=C tr -dc 'bcdfghjklmnpqrstvwxz' | cut -c 1-12)"
  if mkdir -m 700 "${TMPDIR:-/tmp}/vidlore-check-$name" 2>/dev/null; then
    home="${TMPDIR:-/tmp}/vidlore-check-$name"
    break
  fi
done
[ -n "$home" ] || { echo "no home folder could be made in ${TMPDIR:-/tmp}" >&2; exit 1; }
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
export XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
if [ $# -ge 3 ]; then
  # The helper starts by activation on this bus.
  mkdir -p "$XDG_DATA_HOME/dbus-1/services"
  printf '[D-BUS Service]\nName=org.vidlore.VidloreWatchFolderHelper\nExec=%s\n' "$3" \
    > "$XDG_DATA_HOME/dbus-1/services/org.vidlore.VidloreWatchFolderHelper.service"
fi
export LANG=C.UTF-8 LC_ALL=C.UTF-8 PYTHONDONTWRITEBYTECODE=1
unset LANGUAGE DISPLAY WAYLAND_DISPLAY
# Concurrent checks start looking for a free display at different numbers.
exec xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1600x1000x24" \
  dbus-run-session -- /usr/bin/python3 "$here/$script" "$home" "$@"
