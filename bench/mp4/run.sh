#!/bin/bash
# MP4 library benches (not run by CI). Needs a built tree (BUILD, default
# build-mp4), ffmpeg and AtomicParsley; uses WORK (default /tmp/mp4-bench)
# for about 3 GiB of files.
#
# 1. In-place tag rewrite of a 1 GiB file, moov at the end and moov at the
#    front with padding, against AtomicParsley --overWrite on the same file.
#    The time must not grow with the media size.
# 2. Writing a long many-sample file (remux of a one-hour AAC + subtitle-rate
#    track set, then optimise) against ffmpeg -c copy -movflags +faststart.
# Optimising has its own bench with paired runs: optimise.sh.
. "$(dirname "$0")/../bench.sh" mp4 build-mp4
size=${SIZE:-1G}
bench_compile mp4/Mp4Bench.cpp Qt6Core

big=$work/big.mp4
bench_big_file "$big" "$size"
small=$work/small.mp4
ffmpeg -v error -y -i "$big" -t 10 -c copy "$small"

echo "== in-place tag rewrite"
for layout in end front; do
  for f in big small; do
    src=$work/$f.mp4
    cp "$src" "$work/a.mp4"
    if [ $layout = front ]; then
      ffmpeg -v error -y -i "$src" -c copy -map 0 -moov_size 200000 "$work/a.mp4"
    fi
    cp "$work/a.mp4" "$work/b.mp4"
    # Pages left dirty by the copies would be flushed by the first sync.
    sync
    ours=$("$bench" tag "$work/a.mp4")
    theirs=$(seconds AtomicParsley "$work/b.mp4" --longdesc "$(printf 'd%.0s' {1..1500})" --overWrite)
    echo "moov at $layout, $f file ($(stat -c %s "$src") bytes): ours ${ours}s, AtomicParsley ${theirs}s, ratio $(ratio "$ours" "$theirs")"
  done
done

echo "== writing a many-sample file"
long=$work/long.mp4
if [ ! -f "$long" ]; then
  ffmpeg -v error -y -f lavfi -i "sine=sample_rate=48000" -f lavfi -i "sine=sample_rate=8000:frequency=300" \
    -t 3600 -map 0 -map 1 -c:a aac -b:a 64k "$long"
fi
ours=$("$bench" remux "$long" "$work/long-ours.mp4")
theirs=$(seconds ffmpeg -v error -y -i "$long" -map 0 -c copy -movflags +faststart "$work/long-ffmpeg.mp4")
echo "remux + optimise of $(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$long" | paste -sd+ | bc) samples: ours ${ours}s, ffmpeg ${theirs}s, ratio $(ratio "$ours" "$theirs")"

rm -f "$work/a.mp4" "$work/b.mp4" "$work/long-ours.mp4" "$work/long-ffmpeg.mp4"
