#!/bin/bash
# Write-back bench (not run by CI): optimising a 256 MB MP4 that has a second
# hard link writes the optimised copy back into the file; the real
# `vidlore --headless --no-helper` is killed (SIGKILL) at ROUNDS (default 40)
# random moments of that write-back, and each time the next launch must
# finish it: the file and its second name then hold the optimised copy (the
# same bytes, the same inode), and nothing is left beside them. Prints one
# line per round (when the kill came, how far the write-back had recorded
# its progress, what the next launch did and how long it took) and the
# count of write-backs finished (goal: all of them).
#
# The program runs as the user nobody when the bench runs as root, each
# round in a private D-Bus session with a home of its own. The moments are
# spread evenly at random over the write-back as a first, uninterrupted round
# measures it. Needs a built tree (BUILD, default build), ffmpeg,
# dbus-run-session, dbus-send and setpriv; uses WORK (default
# /tmp/writeback-bench) for about 1 GB; SEED makes the moments repeatable.
# REATTACH=1 (as root, with losetup and mkfs.ext4): each round's films lie on
# an ext4 image of their own on a loop device, and between the kill and the
# next launch the drive is unmounted, detached and attached again on another
# loop device (another image takes the old one meanwhile), at the same place:
# the same file system under another device number.
# Results: RESULTS.md.
. "$(dirname "$0")/../bench.sh" writeback build
rounds=${ROUNDS:-40}
vidlore=$build/Sources/vidlore
RANDOM=${SEED:-$$}

source=$work/noise-256M.mp4
if [ ! -f "$source" ]; then
  echo "making a 256 MB film of noise..."
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25:duration=21,noise=alls=100:allf=t" \
    -c:v libx264 -preset ultrafast -qp 0 "$source"
fi

as_user=()
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

# One round in a session of its own: round DELAY_US (-1: no kill). Prints
# "outcome progress-at-kill relaunch-milliseconds write-back-microseconds".
round() {
  local delay=$1 home
  home=$(mktemp -d "$work/round-XXXXXX")
  mkdir -p "$home"/{home,config,data,cache,state,runtime,films}
  chmod 700 "$home/runtime"
  local watcher=
  if [ -n "${REATTACH:-}" ]; then
    truncate -s 800M "$home.img"
    mkfs.ext4 -q -F "$home.img"
    losetup -f --show "$home.img" >"$home.devices"
    mount "$(cat "$home.devices")" "$home/films"
    # Waits for the round to ask for the drive to come back elsewhere.
    (
      while [ ! -e "$home/reattach-now" ] && [ ! -e "$home.done" ]; do sleep 0.01; done
      if [ -e "$home/reattach-now" ]; then
        umount "$home/films" && losetup -d "$(head -1 "$home.devices")"
        truncate -s 1M "$home.other"
        other=$(losetup -f --show "$home.other")
        device=$(losetup -f --show "$home.img")
        printf '%s\n%s\n' "$device" "$other" >"$home.devices"
        mount "$device" "$home/films"
        touch "$home/reattached"
      fi
    ) &
    watcher=$!
  fi
  cp "$source" "$home/films/Film.mp4"
  ln "$home/films/Film.mp4" "$home/films/Film (second name).mp4"
  [ ${#as_user[@]} -gt 0 ] && chown -R nobody:nogroup "$home"
  HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" ROUND_HOME="$home" DELAY_US="$delay" \
    REATTACH="${REATTACH:-}" VIDLORE="$vidlore" "${as_user[@]}" dbus-run-session -- "$0" --in-session
  if [ -n "$watcher" ]; then
    touch "$home.done"
    wait "$watcher" || true
    umount "$home/films" || true
    while read -r device; do losetup -d "$device" || true; done <"$home.devices"
    rm -f "$home.img" "$home.other" "$home.devices" "$home.done"
  fi
  rm -rf "$home"
}

if [ "${1:-}" = --in-session ]; then
  film=$ROUND_HOME/films/Film.mp4
  second="$ROUND_HOME/films/Film (second name).mp4"
  journal=$XDG_STATE_HOME/vidlore/temporaries.journal
  call() {
    local object=$1 method=$2
    shift 2
    dbus-send --session --print-reply=literal --reply-timeout=120000 --dest=org.vidlore.Vidlore "$object" "$method" "$@"
  }
  set_property() { call "$1" org.freedesktop.DBus.Properties.Set string:org.vidlore.Video1 "string:$2" "$3" >/dev/null; }
  status() { call "$1" org.freedesktop.DBus.Properties.Get string:org.vidlore.Video1 string:Status | awk '{print $NF}'; }
  # The optimised copy of the write-back the journal lists as going on; "" when none is.
  open_write_back() {
    [ -f "$journal" ] || return 0
    awk '$1 == "+" && $2 == "w" { open[$3 " " $4] = $4 } $1 == "-" { delete open[$2 " " $3] }
         END { for (k in open) { s = open[k]; gsub(/%2F/, "/", s); gsub(/%20/, " ", s); gsub(/%28/, "(", s); gsub(/%29/, ")", s); print s } }' "$journal"
  }
  launch() {
    "$VIDLORE" --headless --no-helper >>"$ROUND_HOME/vidlore.out" 2>&1 &
    pid=$!
    for _ in $(seq 1 500); do
      dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.vidlore.Vidlore 2>/dev/null | grep -q true && return 0
      sleep 0.02
    done
    return 1
  }
  now() { date +%s%N; }

  launch
  video=$(call /org/vidlore/Vidlore org.vidlore.Vidlore1.OpenVideo "string:$film" | awk '{print $NF}')
  set_property "$video" Preset variant:string:VLPresetUpdate
  set_property "$video" Optimize variant:boolean:true
  # Watches the journal from before the start: the kill comes DELAY_US after
  # the write-back recorded itself.
  coproc KILLER { /usr/bin/python3 "$(dirname "$0")/killer.py" "$journal" "$pid" "$DELAY_US"; }
  call "$video" org.vidlore.Video1.Start >/dev/null
  read -r what us at <&"${KILLER[0]}" || what=no-write-back
  wait "$KILLER_PID" 2>/dev/null || true
  if [ "$what" != killed ]; then
    if [ "$DELAY_US" -lt 0 ] && [ "$what" = ended ]; then
      while [ "$(status "$video")" -lt 5 ]; do sleep 0.05; done
      call /org/vidlore/Vidlore org.vidlore.Vidlore1.Quit boolean:true >/dev/null || true
      wait "$pid" || true
      echo "uninterrupted 0 0 $us"
    else
      kill -9 "$pid" 2>/dev/null || true
      echo "${what}-before-the-kill 0 0 0"
    fi
    exit 0
  fi
  wait "$pid" 2>/dev/null || true
  copy=$(open_write_back)
  expected=$(sha1sum "$copy" | cut -d' ' -f1)
  inode=$(stat -c %i "$film")
  if [ -n "$REATTACH" ]; then
    device=$(stat -c %d "$film")
    touch "$ROUND_HOME/reattach-now"
    while [ ! -e "$ROUND_HOME/reattached" ]; do sleep 0.01; done
    if [ "$(stat -c %d "$film")" = "$device" ]; then
      echo "same-device $at 0"
      exit 0
    fi
  fi
  # The next launch.
  rm -f "$XDG_STATE_HOME/vidlore/videos.cbor"
  relaunched=$(now)
  launch
  for _ in $(seq 1 12000); do
    [ -z "$(open_write_back)" ] && break
    sleep 0.005
  done
  finished=$(( ($(now) - relaunched) / 1000000 ))
  call /org/vidlore/Vidlore org.vidlore.Vidlore1.Quit boolean:true >/dev/null || true
  wait "$pid" || true
  outcome=finished
  if [ -n "$(open_write_back)" ]; then
    outcome=still-listed
  elif [ "$(sha1sum "$film" | cut -d' ' -f1)" != "$expected" ] || [ "$(sha1sum "$second" | cut -d' ' -f1)" != "$expected" ]; then
    outcome=not-written
  elif [ "$(stat -c %i "$film")" != "$inode" ] || [ "$(stat -c %h "$film")" != 2 ]; then
    outcome=other-inode
  elif [ "$(ls -A "$ROUND_HOME/films" | grep -cvx lost+found)" != 2 ]; then
    outcome=leftovers
  fi
  echo "$outcome $at $finished"
  exit 0
fi

echo "== uninterrupted: how long the write-back takes"
read -r outcome _ _ took <<<"$(round -1)"
echo "$outcome, write-back $took us"
[ "$outcome" = uninterrupted ] || { echo "the write-back did not run" >&2; exit 1; }

echo "== $rounds kills at random moments of it"
# A moment that turns out to lie past the write-back's end (it varies from
# round to round) is drawn again: every round counted is a kill inside it.
finished=0
killed=0
late=0
while [ "$killed" -lt "$rounds" ] && [ "$late" -lt "$rounds" ]; do
  delay=$(( (RANDOM * 32768 + RANDOM) % (took > 1 ? took : 1) ))
  read -r outcome at relaunch <<<"$(round "$delay")"
  if [ "$outcome" = ended-before-the-kill ] || [ "$outcome" = no-write-back-before-the-kill ]; then
    late=$((late + 1))
    printf '    %7d us into it: %s, drawn again\n' "$delay" "$outcome"
    continue
  fi
  killed=$((killed + 1))
  [ "$outcome" = finished ] && finished=$((finished + 1))
  printf '%2d: killed %7d us into it, progress recorded %9d bytes: %s (next launch %s ms)\n' \
    "$killed" "$delay" "$at" "$outcome" "$relaunch"
done
echo "finished by the next launch: $finished of $killed"
