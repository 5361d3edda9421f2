#!/bin/sh
# The helper starts on a session bus, answers, and ends when told to.
set -eu
"$HELPER" &
pid=$!
# Beside a full test run on two busy cores a start can take many seconds:
# waited for until shortly before the test's time-out of 60 s.
give_up=$(($(date +%s) + 45))
until [ "$(date +%s)" -ge "$give_up" ]; do
  if gdbus call --session --dest org.vidlore.VidloreWatchFolderHelper --object-path /org/vidlore/VidloreWatchFolderHelper \
      --method org.vidlore.WatchFolderHelper1.GetWatchFolders >/dev/null 2>&1; then
    break
  fi
  sleep 0.1
done
gdbus call --session --dest org.vidlore.VidloreWatchFolderHelper --object-path /org/vidlore/VidloreWatchFolderHelper \
  --method org.vidlore.WatchFolderHelper1.Quit >/dev/null
wait "$pid"
