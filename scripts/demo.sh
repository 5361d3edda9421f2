#!/usr/bin/env bash
# The main job on a generated sample, without a window: in a private D-Bus
# session with a temporary home, starts `vidlore --headless --no-helper`,
# opens a sample .mkv over D-Bus, processes it with the pass-through preset
# into a temporary folder, prints the output path and what ffprobe finds in
# it, and quits the application. Exits 0 only when the video was processed.
# VIDLORE=path/to/vidlore overrides the program (default: build/Sources/vidlore).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

if [[ "${1:-}" != "--in-session" ]]; then
  vidlore="${VIDLORE:-$here/build/Sources/vidlore}"
  [[ -x "$vidlore" ]] || { echo "demo: $vidlore not found; run scripts/build.sh first" >&2; exit 1; }
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/state" "$work/runtime" "$work/out"
  chmod 700 "$work/runtime"
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime" VIDLORE="$vidlore" DEMO_WORK="$work" \
    dbus-run-session -- "$0" --in-session
  exit $?
fi

work="$DEMO_WORK"
call() { # call OBJECT INTERFACE.METHOD ARGS...
  local object="$1" method="$2"
  shift 2
  dbus-send --session --print-reply=literal --reply-timeout=30000 --dest=org.vidlore.Vidlore "$object" "$method" "$@"
}
property() { # property OBJECT NAME
  call "$1" org.freedesktop.DBus.Properties.Get string:org.vidlore.Video1 "string:$2" | awk '{print $NF}'
}

echo "== Making a sample video"
sample="$work/Sample.mkv"
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$sample"

echo "== Starting vidlore --headless --no-helper"
"$VIDLORE" --headless --no-helper >"$work/vidlore.out" 2>&1 &
pid=$!
stop() {
  if kill -0 "$pid" 2>/dev/null; then
    call /org/vidlore/Vidlore org.vidlore.Vidlore1.Quit boolean:true >/dev/null 2>&1 || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.2; done
    kill -9 "$pid" 2>/dev/null || true
  fi
}
trap stop EXIT
for _ in $(seq 1 150); do
  owner="$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.vidlore.Vidlore 2>/dev/null || true)"
  [[ "$owner" == *true* ]] && break
  kill -0 "$pid" 2>/dev/null || { echo "demo: vidlore ended early" >&2; cat "$work/vidlore.out" >&2; exit 1; }
  sleep 0.2
done

echo "== Opening $sample"
video="$(call /org/vidlore/Vidlore org.vidlore.Vidlore1.OpenVideo "string:$sample" | awk '{print $NF}')"
echo "video object: $video"
call "$video" org.freedesktop.DBus.Properties.Set string:org.vidlore.Video1 string:Preset variant:string:VLPresetPassthrough
call "$video" org.freedesktop.DBus.Properties.Set string:org.vidlore.Video1 string:Destination "variant:string:$work/out"
call "$video" org.vidlore.Video1.Start

echo "== Processing"
status=0
for _ in $(seq 1 240); do
  status="$(property "$video" Status)"
  [[ "$status" -ge 5 ]] && break
  sleep 0.5
done
if [[ "$status" != 5 ]]; then
  echo "demo: the video ended with status $status" >&2
  call /org/vidlore/Vidlore org.vidlore.Vidlore1.GetLog >&2 || true
  exit 1
fi
output="$(call "$video" org.freedesktop.DBus.Properties.Get string:org.vidlore.Video1 string:OutputURL |
  sed -e 's/^[[:space:]]*variant[[:space:]]*//')"
echo "output: $output"
ffprobe -v error -show_entries format=format_name,duration:format_tags=major_brand:stream=index,codec_type,codec_name \
  -of compact=p=0 "$output"

echo "== Quitting"
call /org/vidlore/Vidlore org.vidlore.Vidlore1.Quit boolean:true >/dev/null
for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$pid" 2>/dev/null; then
  echo "demo: vidlore did not quit" >&2
  exit 1
fi
wait "$pid"
echo "demo: done"
