#!/bin/sh
# The helper starts on a session bus, answers, and ends when told to.
set -eu
"$HELPER" &
pid=$!
for _ in $(seq 1 100); do
  if gdbus call --session --dest org.vidlore.VidloreWatchFolderHelper --object-path /org/vidlore/VidloreWatchFolderHelper \
      --method org.vidlore.WatchFolderHelper1.GetWatchFolders >/dev/null 2>&1; then
    break
  fi
  sleep 0.1
done
gdbus call --session --dest org.vidlore.VidloreWatchFolderHelper --object-path /org/vidlore/VidloreWatchFolderHelper \
  --method org.vidlore.WatchFolderHelper1.Quit >/dev/null
wait "$pid"
