#!/bin/bash
# In-place update bench (not run by CI): the whole update path of the job
# (vlmedia-tool update: open for modification, tags through the muxer on the
# open file, track properties, close) on a small and a large file, with moov
# at the end and at the front with padding. The time must not grow with the
# media size: the new moov is written where it stands, the media is never
# rewritten. Four edits per file: the first may grow the file once (moov at
# the end grows where it stands, with some free space after it); the second
# and later ones must add nothing. Needs a built tree (BUILD, default
# build-update) and ffmpeg; uses WORK (default /tmp/update-bench) for about SIZE (default 1G) x 3.
. "$(dirname "$0")/../bench.sh" update build-update
size=${SIZE:-1G}

big=$work/big.m4v
bench_big_file "$big" "$size"
small=$work/small.m4v
ffmpeg -v error -y -i "$big" -t 10 -c copy "$small"

echo "== update --title through the job: seconds per edit, bytes added by each edit"
titles=("A first title" "A much longer second title for the bench" "Third" "The fourth title, a little longer again")
for layout in end front; do
  for f in small big; do
    src=$work/$f.m4v
    if [ $layout = front ]; then
      ffmpeg -v error -y -i "$src" -c copy -map 0 -moov_size 200000 "$work/a.m4v"
    else
      cp "$src" "$work/a.m4v"
    fi
    sync
    line=$(printf "moov %-5s %-5s (%s bytes):" "$layout" "$f" "$(stat -c %s "$work/a.m4v")")
    for title in "${titles[@]}"; do
      before=$(stat -c %s "$work/a.m4v")
      t=$(seconds "$tool" --no-sink update --preset VLPresetUpdate --title "$title" "$work/a.m4v")
      line="$line $t s +$(( $(stat -c %s "$work/a.m4v") - before ))"
    done
    echo "$line"
  done
done
rm -f "$work/a.m4v"
