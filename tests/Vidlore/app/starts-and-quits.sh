#!/usr/bin/env bash
# vidlore starts in a private D-Bus session with a temporary home, takes its
# bus name, answers, and quits over D-Bus with status 0. Run under
# dbus-run-session; VIDLORE is the program.
set -euo pipefail
work="$(mktemp -d)"
pid=
cleanup() {
  [[ -n "$pid" ]] && kill -9 "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/state" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"

"$VIDLORE" --headless --no-helper &
pid=$!
for _ in $(seq 1 150); do
  owner="$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.vidlore.Vidlore 2>/dev/null || true)"
  [[ "$owner" == *true* ]] && break
  kill -0 "$pid" 2>/dev/null || { echo "vidlore ended before taking its bus name" >&2; exit 1; }
  sleep 0.2
done
[[ "$owner" == *true* ]] || { echo "vidlore did not take its bus name" >&2; exit 1; }

dbus-send --session --print-reply=literal --dest=org.vidlore.Vidlore /org/vidlore/Vidlore \
  org.vidlore.Vidlore1.GetLog | grep -q "# org.vidlore.Vidlore "
dbus-send --session --print-reply --dest=org.vidlore.Vidlore /org/vidlore/Vidlore org.vidlore.Vidlore1.Quit boolean:true >/dev/null
for _ in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then
  echo "vidlore did not quit" >&2
  exit 1
fi
status=0
wait "$pid" || status=$?
pid=
exit "$status"
