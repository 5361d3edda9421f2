#!/bin/bash
# Watch-folder helper bench (not run by CI): the helper watches a tree of
# COUNT (default 10,000) files, 100 to a folder, nine in ten of them videos,
# in a private D-Bus session with a temporary home, and reports:
# - the time of adding the folder (the initial snapshot of every video);
# - the time of each periodic rescan (purge and walk; every file is in the
#   snapshot, so nothing is handed over), from the helper's own log
#   (goal: under 1 s);
# - the helper's resident memory after the rescans (goal: under 50 MiB).
# Needs a built tree (BUILD, default build), dbus-run-session and gdbus;
# WORK (default /tmp/watchfolder-bench) holds the files. Results: RESULTS.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
work=${WORK:-/tmp/watchfolder-bench}
count=${COUNT:-10000}
helper=$build/VidloreWatchFolderHelper/vidlore-watchfolder-helper

rm -rf "$work"
mkdir -p "$work/W" "$work/home"/{home,config/Vidlore,data,cache,state,runtime}
chmod 700 "$work/home/runtime"
python3 - "$work/W" "$count" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    directory = os.path.join(folder, f"Season {i // 100}")
    os.makedirs(directory, exist_ok=True)
    name = f"episode-{i}.txt" if i % 10 == 9 else f"episode-{i}.mkv"
    open(os.path.join(directory, name), "wb").close()
PY
# Errors, warnings, info and debug: the rescan times, not a line per file.
printf '[General]\nVLLogLevel=15\n' > "$work/home/config/Vidlore/VidloreWatchFolderHelper.conf"

export HOME="$work/home/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
  XDG_CACHE_HOME="$work/home/cache" XDG_STATE_HOME="$work/home/state" XDG_RUNTIME_DIR="$work/home/runtime" \
  QT_QPA_PLATFORM=offscreen VIDLORE_TEST_CHOOSE_FOLDER="$work/W" VIDLORE_TEST_RESCAN_INTERVAL=3000 HELPER="$helper" \
  COUNT="$count"
dbus-run-session -- bash -c '
  set -euo pipefail
  call() { gdbus call --session --dest org.vidlore.VidloreWatchFolderHelper \
    --object-path /org/vidlore/VidloreWatchFolderHelper --method org.vidlore.WatchFolderHelper1.$1 "${@:2}"; }
  "$HELPER" 2>/dev/null &
  pid=$!
  for _ in $(seq 1 100); do call GetWatchFolders >/dev/null 2>&1 && break; sleep 0.1; done
  start=$(date +%s%N)
  call AddWatchFolder >/dev/null
  end=$(date +%s%N)
  echo "files: $COUNT"
  echo "add (initial snapshot): $(( (end - start) / 1000000 )) ms"
  logs=$XDG_STATE_HOME/vidlore-watchfolder-helper/logs
  for _ in $(seq 1 200); do
    [ "$(cat "$logs"/*.log | grep -c "Scanned .*/W (")" -ge 3 ] && break
    sleep 0.1
  done
  cat "$logs"/*.log | grep "Scanned .*/W (" | sed "s/.*Scanned/rescan:/"
  echo "resident memory: $(awk "/VmRSS/ {print \$2}" /proc/$pid/status) KiB"
  echo "snapshot entries: $(grep -c "<string>" "$XDG_DATA_HOME"/vidlore-watchfolder-helper/snapshot_*.plist)"
  call Quit >/dev/null
  wait $pid
'
