#!/usr/bin/env bash
# vidlore run without a display (a remote shell, cron, a service): nothing
# aborts. A wrong option gives the usage and status 2; a launch that would
# open the window says in one line that a display is needed and ends with
# status 1, also when the display set cannot be reached or takes the
# connection and never answers (it says that it waits, and gives up);
# --headless runs, and a launch with files hands them to it without a display. Run under
# dbus-run-session in a temporary home; VIDLORE is the program.
set -euo pipefail
work="$(mktemp -d)"
pid=
silent=
cleanup() {
  [[ -n "$pid" ]] && kill -9 "$pid" 2>/dev/null || true
  [[ -n "$silent" ]] && kill -9 "$silent" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/in"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
ulimit -c 0
ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=1 "$work/in/a.mkv"
cp "$work/in/a.mkv" "$work/in/b.mkv"
cp "$work/in/a.mkv" "$work/in/c.mkv"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# expect STATUS PATTERN LINES -- COMMAND...: the status, a pattern stderr
# matches (unless empty) and, unless LINES is "-", how many lines stderr has.
expect() {
  local status="$1" pattern="$2" lines="$3"
  shift 4
  local got=0
  "$@" >"$work/out" 2>"$work/err" || got=$?
  local what="$*"
  [[ "$got" -eq "$status" ]] || fail "$what: status $got, not $status: $(cat "$work/err")"
  [[ -z "$pattern" ]] || grep -q -- "$pattern" "$work/err" || fail "$what: stderr lacks \"$pattern\": $(cat "$work/err")"
  if [[ "$lines" != - ]]; then
    [[ "$(wc -l <"$work/err")" -eq "$lines" ]] || fail "$what: stderr is not $lines line(s): $(cat "$work/err")"
  fi
}

expect 2 "^vidlore: Unknown option 'bogus'" - -- "$VIDLORE" --bogus
grep -q -- "--headless" "$work/err" || fail "--bogus: the usage lists no options: $(cat "$work/err")"
expect 1 "needs a display.*no display is set" 1 -- "$VIDLORE" --print "$work/in/a.mkv"
expect 1 "needs a display.*no display is set" 1 -- "$VIDLORE"
# A display that is set but does not answer: the window system gives up.
expect 1 "needs a display.*cannot be reached (DISPLAY=:99999)" 1 -- env DISPLAY=:99999 "$VIDLORE" "$work/in/a.mkv"

# An X server that takes the connection and never replies (a hung or stale
# forwarded display), on a free display number of the loopback.
python3 - "$work/silent-display" <<'PY' &
import socket, sys
server = socket.socket()
for number in range(150, 1000):
    try:
        server.bind(("127.0.0.1", 6000 + number))
        break
    except OSError:
        continue
server.listen(16)
with open(sys.argv[1] + ".part", "w") as out:
    out.write(str(number))
import os
os.rename(sys.argv[1] + ".part", sys.argv[1])
taken = []
while True:
    taken.append(server.accept()[0])
PY
silent=$!
for _ in $(seq 1 150); do
  [[ -s "$work/silent-display" ]] && break
  sleep 0.1
done
silent_display="127.0.0.1:$(cat "$work/silent-display")"
expect 1 "needs a display.*does not answer (DISPLAY=$silent_display" - -- \
  env DISPLAY="$silent_display" "$VIDLORE" --print "$work/in/a.mkv"
grep -q "waiting for the display DISPLAY=$silent_display" "$work/err" || fail "--print: no word that it waits: $(cat "$work/err")"

"$VIDLORE" --headless --no-helper &
pid=$!
owner=
for _ in $(seq 1 150); do
  owner="$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.vidlore.Vidlore 2>/dev/null || true)"
  [[ "$owner" == *true* ]] && break
  kill -0 "$pid" 2>/dev/null || { echo "vidlore --headless ended without a display" >&2; exit 1; }
  sleep 0.2
done
[[ "$owner" == *true* ]] || { echo "vidlore --headless did not take its bus name" >&2; exit 1; }

# The files go to the running program, with no display or one that does not answer.
expect 0 "" 0 -- "$VIDLORE" "$work/in/a.mkv"
expect 0 "" 0 -- env DISPLAY=:99999 "$VIDLORE" "$work/in/b.mkv"
expect 0 "" - -- env DISPLAY="$silent_display" "$VIDLORE" "$work/in/c.mkv"
listed=
for _ in $(seq 1 150); do
  listed="$(dbus-send --session --print-reply --dest=org.vidlore.Vidlore /org/vidlore/Vidlore \
    org.vidlore.Vidlore1.ListVideos | grep -c 'object path' || true)"
  [[ "$listed" -ge 3 ]] && break
  sleep 0.2
done
[[ "$listed" -eq 3 ]] || fail "the running program lists $listed videos, not the 3 handed over"

dbus-send --session --print-reply --dest=org.vidlore.Vidlore /org/vidlore/Vidlore org.vidlore.Vidlore1.Quit boolean:true >/dev/null
status=0
wait "$pid" || status=$?
pid=
[[ "$status" -eq 0 ]] || fail "vidlore --headless quit with status $status"
exit "$failures"
