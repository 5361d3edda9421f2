#!/bin/bash
# Hostile files bench (not run by CI): the time and the peak memory (maximum
# resident set, /usr/bin/time) of the tool on the files of the fault reports:
# a small fragmented MP4 whose second fragment claims 2^26 samples (`tags`),
# fragmented MP4s whose counts only the structure check stops, against
# FFmpeg's ffprobe and mediainfo on the same files (a 2 KB file whose first
# box is udta or junk and whose only fragment claims 2^26 samples, 35 KB of
# 2,000 runs of 30,000 samples each, a fragment of 65 MiB, sparse, holding
# such a run), and updates in place that attach subtitle files with a cue ages after the
# movie and take chapter files with a chapter before the movie or ages after
# it (`update`); hostile pictures decoded by Qt's own reader (as before) and
# by the framework's bounded decoder, and `tags` of a movie with three of
# them as covers. Each run is bounded (4 GB of address space, 120 s of
# processor time) so that a regression cannot take the machine. The cases of
# pipeline-cases.sh and expansion-cases.sh follow (`run.sh expansion` runs the
# latter alone). Needs a built tree (BUILD, default build) and ffmpeg.
. "$(dirname "$0")/../bench.sh" untrusted build

# Every run of the hostile parsers shows how it ended (its status, or the
# signal).
hostile=$root/tests/support/make-hostile-files.py
measure_ending() { # LABEL COMMAND...: wall seconds, peak MiB, how it ended
  local label=$1 secs kib status ending
  shift
  /usr/bin/time -f '%e %M %x' -o "$work/time.txt" prlimit --as=4000000000 --cpu=120 "$@" >/dev/null 2>&1 || true
  read -r secs kib status < <(tail -n 1 "$work/time.txt")
  ending="status $status"
  if grep -q "terminated by signal" "$work/time.txt"; then ending=$(grep -o "signal [0-9]*" "$work/time.txt"); fi
  printf '%-52s %6s s %7s MiB  %s\n' "$label" "$secs" "$((kib / 1024))" "$ending"
}

# `run.sh expansion` runs only the cases of expansion-cases.sh, `run.sh
# budget` those of budget-cases.sh.
if [ "${1:-}" = expansion ]; then
  . "$(dirname "$0")/expansion-cases.sh"
. "$(dirname "$0")/budget-cases.sh"
  exit 0
fi
if [ "${1:-}" = budget ]; then
  . "$(dirname "$0")/budget-cases.sh"
  exit 0
fi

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

echo "== fragmented files whose counts only the structure check stops"
python3 - "$fragments" "$work" <<'PY'
import os, struct, sys
def box(t, payload): return struct.pack('>I4s', 8 + len(payload), t) + payload
data = open(sys.argv[1], 'rb').read()
head = data[:data.index(b'moof') - 4]  # ftyp and moov
tfhd = box(b'tfhd', struct.pack('>IIII', 0x020018, 1, 512, 100))
def moof(runs, extra=b''):
    return box(b'moof', box(b'mfhd', struct.pack('>II', 0, 1)) + box(b'traf', tfhd + runs) + extra)
hostile = box(b'trun', struct.pack('>IIi', 0x1, 0x04000000, 0))
mdat = box(b'mdat', bytes(1024))
def write(name, data): open(os.path.join(sys.argv[2], name), 'wb').write(data)
write('udta-first.mp4', box(b'udta', b'') + head + moof(hostile) + mdat)
write('junk-first.mp4', box(b'junk', bytes(16)) + head + moof(hostile) + mdat)
write('many-runs.mp4', head + moof(box(b'trun', struct.pack('>II', 0, 30000)) * 2000) + mdat)
inner = box(b'mfhd', struct.pack('>II', 0, 1)) + box(b'traf', tfhd + hostile)
pad = (65 << 20) - len(inner) - 16
with open(os.path.join(sys.argv[2], 'large-fragment.mp4'), 'wb') as f:
    f.write(head + struct.pack('>I4s', 16 + len(inner) + pad, b'moof') + inner + struct.pack('>I4s', 8 + pad, b'free'))
    f.seek(pad, 1)
    f.write(mdat)
PY
for name in udta-first junk-first many-runs large-fragment; do
  file=$work/$name.mp4
  echo "-- $name.mp4 ($(stat -c %s "$file") bytes)"
  measure "vlmedia-tool tags" "$tool" --no-sink tags "$file"
  measure "vlmedia-tool probe" "$tool" --no-sink probe "$file"
  measure "ffprobe -show_streams" ffprobe -v error -show_streams "$file"
  command -v mediainfo >/dev/null && measure "mediainfo" mediainfo "$file"
done

echo "== a chapter track of 200,000 chapters in 480 KB (each one a two-byte sample)"
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=One\n' > "$work/meta.txt"
ffmpeg -v error -y -i "$movie" -i "$work/meta.txt" -map 0 -map_metadata 1 -map_chapters 1 -c copy "$work/chapters.mp4"
python3 - "$work/chapters.mp4" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
count = 200000
moov = data.index(b'moov') - 4
assert struct.unpack('>I', data[moov:moov + 4])[0] == len(data) - moov, 'moov must end the file'
# The chapter track is the last one: its table claims `count` samples of two
# zero bytes (an empty title each) in one chunk, in free space after moov.
stbl = data.rindex(b'stbl')
def table(name, payload):
    at = data.index(name, stbl) - 4
    assert struct.unpack('>I', data[at:at + 4])[0] == 12 + len(payload), name
    data[at + 12:at + 12 + len(payload)] = payload
# One microsecond each: the chapter track's time scale and duration follow.
mdhd = data.rindex(b'mdhd') - 4
assert data[mdhd + 8] == 0, 'mdhd version 0'
data[mdhd + 20:mdhd + 28] = struct.pack('>II', 1000000, count)
table(b'stts', struct.pack('>III', 1, count, 1))
table(b'stsc', struct.pack('>IIII', 1, 1, count, 1))
stsz = data.index(b'stsz', stbl) - 4
data[stsz + 12:stsz + 20] = struct.pack('>II', 2, count)
table(b'stco', struct.pack('>II', 1, len(data) + 8))
data += struct.pack('>I4s', 8 + 2 * count, b'free') + bytes(2 * count)
open(path, 'wb').write(data)
PY
echo "($(stat -c %s "$work/chapters.mp4") bytes)"
measure "vlmedia-tool probe" "$tool" --no-sink probe "$work/chapters.mp4"
measure "ffprobe -show_chapters" ffprobe -v error -show_chapters "$work/chapters.mp4"
command -v mediainfo >/dev/null && measure "mediainfo" mediainfo "$work/chapters.mp4"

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

parsers_property_lists() {
  echo "== property lists: cast and crew items and an EyeTV sidecar nested deep or sharing objects"
  python3 "$hostile" binary-plist "$work/deep.bplist" cast 40000 1
  python3 "$hostile" binary-plist "$work/shared.bplist" cast 22 2
  python3 "$hostile" xml-plist "$work/deep.plist" cast 40000
  python3 "$hostile" binary-plist "$work/deep.eyetvr" info 40000 1
  for list in deep.bplist shared.bplist deep.plist; do
    local file=$work/movie-info-$list.mp4
    cp "$movie" "$file"
    /usr/bin/python3 - "$file" "$work/$list" <<'PY'
import sys, mutagen.mp4
f = mutagen.mp4.MP4(sys.argv[1])
f.tags['----:com.apple.iTunes:iTunMOVI'] = [mutagen.mp4.MP4FreeForm(open(sys.argv[2], 'rb').read())]
f.save()
PY
    echo "-- cast and crew item $list ($(stat -c %s "$work/$list") bytes, movie $(stat -c %s "$file") bytes)"
    measure_ending "vlmedia-tool tags" "$tool" --no-sink tags "$file"
    cp "$file" "$work/update.mp4"
    measure_ending "vlmedia-tool update" "$tool" --no-sink update --preset VLPresetUpdate "$work/update.mp4"
    measure_ending "vlmedia-tool convert" "$tool" --no-sink convert --preset VLPresetPassthrough "$file" "$work/out.m4v"
    measure_ending "ffprobe -show_format" ffprobe -v error -show_format "$file"
  done
  mkdir -p "$work/Recording.eyetv"
  ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v mpeg2video -f mpeg "$work/Recording.eyetv/r.mpg"
  cp "$work/deep.eyetvr" "$work/Recording.eyetv/r.eyetvr"
  echo "-- EyeTV recording whose sidecar is nested 40,000 deep ($(stat -c %s "$work/deep.eyetvr") bytes)"
  measure_ending "vlmedia-tool tags" "$tool" --no-sink tags "$work/Recording.eyetv/r.mpg"
  measure_ending "ffprobe -show_format (the recording)" ffprobe -v error -show_format "$work/Recording.eyetv/r.mpg"
}

parsers_sample_tables() {
  echo "== edit lists taking their samples again, and QuickTime sound counted in frames"
  python3 "$hostile" edited-movie "$work/edits-all.mp4" 40000 2500 40000 0
  python3 "$hostile" edited-movie "$work/edits-late.mp4" 40000 2500 1 39999 one-key-frame
  ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=4 -f lavfi -i "sine=duration=4:sample_rate=22050" \
    -c:v libx264 -preset ultrafast -ac 1 -c:a adpcm_ima_qt "$work/ima4.mov"
  python3 "$hostile" frame-counted-sound "$work/ima4.mov" "$work/ima4-frames.mov"
  local name
  for name in edits-all edits-late; do
    local file=$work/$name.mp4
    echo "-- $name.mp4 ($(stat -c %s "$file") bytes): 40,000 one-byte samples, 2,500 edits"
    measure_ending "vlmedia-tool tags" "$tool" --no-sink tags "$file"
    measure_ending "vlmedia-tool convert" "$tool" --no-sink convert --preset VLPresetPassthrough "$file" "$work/out.m4v"
    measure_ending "ffprobe -show_streams" ffprobe -v error -show_streams "$file"
  done
  for name in ima4 ima4-frames; do
    local file=$work/$name.mov
    echo "-- $name.mov ($(stat -c %s "$file") bytes): H.264 and mono IMA 4:1, 4 s"
    measure_ending "vlmedia-tool probe" "$tool" --no-sink probe "$file"
    measure_ending "vlmedia-tool convert" "$tool" --no-sink convert --preset VLPresetPassthrough "$file" "$work/out.m4v"
    measure_ending "ffmpeg -f null" ffmpeg -v error -i "$file" -f null -
  done
  rm -f "$work/out.m4v"
}

parsers_chapter_files() {
  echo "== chapter files nested deep (FFmpeg reads neither form; its probe of the movie for scale)"
  python3 - "$work" <<'PY'
import os, sys
n = 140000
open(os.path.join(sys.argv[1], 'deep.chapters'), 'w').write('<?xml version="1.0"?><chapterInfo>' + '<a>' * n + '</a>' * n
    + '<chapters><chapter name="One" time="00:00:01.000"/></chapters></chapterInfo>')
open(os.path.join(sys.argv[1], 'deep-matroska.xml'), 'w').write('<?xml version="1.0"?><Chapters><EditionEntry>' + '<ChapterAtom>' * n
    + '</ChapterAtom>' * n + '</EditionEntry></Chapters>')
PY
  local chapters
  for chapters in deep.chapters deep-matroska.xml; do
    cp "$movie" "$work/a.mp4"
    measure_ending "update --chapters $chapters ($(($(stat -c %s "$work/$chapters") / 1024)) KB)" \
      "$tool" --no-sink update --preset VLPresetUpdate --chapters "$work/$chapters" "$work/a.mp4"
    measure_ending "convert --chapters $chapters" "$tool" --no-sink convert --preset VLPresetPassthrough \
      --chapters "$work/$chapters" "$movie" "$work/out.m4v"
  done
  measure_ending "ffprobe -show_chapters (the movie)" ffprobe -v error -show_chapters "$movie"
  rm -f "$work/a.mp4" "$work/out.m4v"
}

parsers_jpeg_scans() {
  echo "== a progressive JPEG cover of 100 scans (the bounded decoder, Qt's reader, FFmpeg's decoder)"
  local picture
  for picture in scans-100.jpg progressive-own.jpg; do
    echo "$picture ($(stat -c %s "$work/$picture") bytes): $("$bench" bounded "$work/$picture")"
    measure_ending "  bounded decoder" "$bench" bounded "$work/$picture"
    measure_ending "  Qt's reader" "$bench" qt "$work/$picture"
    measure_ending "  ffmpeg -f null" ffmpeg -v error -i "$work/$picture" -f null -
  done
  cp "$work/plain.mp4" "$work/cover.mp4"
  /usr/bin/python3 - "$work/cover.mp4" "$work/scans-100.jpg" <<'PY'
import sys, mutagen.mp4
f = mutagen.mp4.MP4(sys.argv[1])
f.tags['covr'] = [mutagen.mp4.MP4Cover(open(sys.argv[2], 'rb').read(), mutagen.mp4.MP4Cover.FORMAT_JPEG)]
f.save()
PY
  measure_ending "convert a movie with that cover" "$tool" --no-sink convert --preset VLPresetPassthrough "$work/cover.mp4" "$work/out.m4v"
  rm -f "$work/out.m4v"
}

# ---- Hostile parsers: property lists, edit lists, chapter files, JPEG scans
# and QuickTime sound counted in frames, each against FFmpeg's own tools on
# the same file.
parsers_property_lists
parsers_sample_tables
parsers_chapter_files
parsers_jpeg_scans
. "$(dirname "$0")/pipeline-cases.sh"
. "$(dirname "$0")/expansion-cases.sh"
. "$(dirname "$0")/budget-cases.sh"
