#!/bin/bash
# Hostile files bench (not run by CI): the time and the peak memory (maximum
# resident set, /usr/bin/time) of the tool on the files of the fault reports:
# a small fragmented MP4 whose second fragment claims 2^26 samples (`tags`),
# and updates in place that attach subtitle files with a cue ages after the
# movie and take chapter files with a chapter before the movie or ages after
# it (`update`); hostile pictures decoded by Qt's own reader (as before) and
# by the framework's bounded decoder, and `tags` of a movie with three of
# them as covers. Each run is bounded (4 GB of address space, 120 s of
# processor time) so that a regression cannot take the machine. Needs a built
# tree (BUILD, default build) and ffmpeg.
. "$(dirname "$0")/../bench.sh" untrusted build

measure() { # LABEL COMMAND...: wall seconds and peak MiB
  local label=$1 secs kib
  shift
  /usr/bin/time -f '%e %M' -o "$work/time.txt" prlimit --as=4000000000 --cpu=120 "$@" >/dev/null 2>&1 || true
  read -r secs kib < <(tail -n 1 "$work/time.txt")
  printf '%-44s %6s s %7s MiB\n' "$label" "$secs" "$((kib / 1024))"
}

movie=$work/movie.mp4
ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=4 -f lavfi -i sine=duration=4 \
  -c:v libx264 -preset ultrafast -c:a aac -shortest "$movie"

echo "== tags of an 18 KB fragmented file, its second fragment claiming 2^26 samples"
fragments=$work/fragments.mp4
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=2 -c:v libx264 -preset ultrafast -g 5 \
  -movflags frag_keyframe+empty_moov "$fragments"
python3 - "$fragments" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
second = data.index(b'moof', data.index(b'moof') + 4) - 4
run = data.index(b'trun', second) - 4
struct.pack_into('>I', data, run + 12, 0x04000000)
open(path, 'wb').write(data)
PY
echo "($(stat -c %s "$fragments") bytes)"
measure "sound movie" "$tool" --no-sink tags "$movie"
measure "damaged fragment" "$tool" --no-sink tags "$fragments"

echo "== update --attach / --chapters with times outside the movie"
printf '1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n27777:00:00,000 --> 27777:00:01,000\nFar\n' > "$work/far.srt"
printf 'WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n\n99999:00:00.000 --> 99999:00:01.000\nFar\n' > "$work/far.vtt"
printf 'CHAPTER01=00:00:00.000\nCHAPTER01NAME=One\nCHAPTER02=00:00:-05.000\nCHAPTER02NAME=Before\n' > "$work/before.txt"
printf 'CHAPTER01=00:00:00.000\nCHAPTER01NAME=One\nCHAPTER02=277777777:46:40.000\nCHAPTER02NAME=Far\n' > "$work/far.txt"
for case in "--attach far.srt" "--attach far.vtt" "--chapters before.txt" "--chapters far.txt"; do
  cp "$movie" "$work/a.mp4"
  read -r option file <<<"$case"
  measure "update $case" "$tool" --no-sink update --preset VLPresetUpdate "$option" "$work/$file" "$work/a.mp4"
done
rm -f "$work/a.mp4"

echo "== pictures from outside: Qt's own reader (as before) and the bounded decoder"
bench_compile untrusted/PictureBench.cpp Qt6Core Qt6Gui
"$bench" make "$work"
for picture in text-gigabyte.png ztxt-bomb.png idat-bomb.png scan-bomb.jpg cover-3000.jpg cover-3000.png; do
  echo "$picture ($(stat -c %s "$work/$picture") bytes): $("$bench" bounded "$work/$picture")"
  measure "  Qt's reader" "$bench" qt "$work/$picture"
  measure "  bounded decoder" "$bench" bounded "$work/$picture"
done

echo "== tags of a movie with three hostile covers"
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=2 -c:v libx264 -preset ultrafast "$work/plain.mp4"
for picture in text-gigabyte.png scan-bomb.jpg idat-bomb.png; do
  covers=$work/covers-$picture.mp4
  cp "$work/plain.mp4" "$covers"
  /usr/bin/python3 - "$covers" "$work/$picture" <<'PY'
import sys, mutagen.mp4
kind = mutagen.mp4.MP4Cover.FORMAT_JPEG if sys.argv[2].endswith('.jpg') else mutagen.mp4.MP4Cover.FORMAT_PNG
f = mutagen.mp4.MP4(sys.argv[1])
f.tags['covr'] = [mutagen.mp4.MP4Cover(open(sys.argv[2], 'rb').read(), kind)] * 3
f.save()
PY
  measure "three covers $picture ($(stat -c %s "$covers") bytes)" "$tool" --no-sink tags "$covers"
done
