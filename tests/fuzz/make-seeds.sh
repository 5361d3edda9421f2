#!/usr/bin/env bash
# Writes the seed inputs of the fuzzers that have no hand-made corpus, into
# tests/fuzz/corpus/TARGET. The committed seeds were made with it; run it
# again only to change them (keep them small: the fuzzers start from them on
# every run).
#
# usage: make-seeds.sh BUILD_DIR
#   BUILD_DIR  a normal build of the project (for vlmedia-tool, which writes
#              the tags of the MP4 seeds, and vidlore, which writes a saved
#              list)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: make-seeds.sh BUILD_DIR}" && pwd)
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seed() { # TARGET NAME, contents on stdin
  mkdir -p "$corpus/$1"
  cat > "$corpus/$1/$2"
}

# Subtitle files and samples: a first byte picks SubRip (0), WebVTT (1),
# ASS/SSA (2) or a tx3g sample after its sample description (3).
{ printf '\0'; printf '1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>Hello</i> there\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nSecond {\\an8}line\r\n'; } \
  | seed subtitle_fuzzer subrip
{ printf '\1'; printf 'WEBVTT\n\nintro\n00:00:01.000 --> 00:00:02.000 align:start\n<b>Hello</b>\n\n00:03.000 --> 00:04.000\nagain\n'; } \
  | seed subtitle_fuzzer webvtt
{ printf '\2'; cat <<'EOF'; } | seed subtitle_fuzzer ass
[Script Info]
ScriptType: v4.00+
PlayResX: 640
PlayResY: 360

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\b1}Bold{\b0} and {\c&H00FF00&\pos(320,180)}green
Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Two\Nlines
EOF
{ printf '\2'; cat <<'EOF'; } | seed subtitle_fuzzer ssa
[Script Info]
ScriptType: v4.00

[V4 Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding
Style: Default,Arial,20,16777215,255,0,0,0,0,1,1,0,2,10,10,10,0,1

[Events]
Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: Marked=0,0:00:01.00,0:00:02.00,Default,,0000,0000,0000,,Hello
EOF
# tx3g: a 30-byte sample description (flags, justification, colours, box,
# style, no font table) and a sample with a style box.
printf '\3\036\0\0\0\0\1\377\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\030\377\377\377\377''\0\005Hello\0\0\0\026styl\0\001\0\0\0\005\0\001\001\030\377\0\0\377' | seed subtitle_fuzzer tx3g

# Chapter files: a first byte picks ".chapters" XML (0), Matroska XML (1) or
# text (2).
{ printf '\0'; printf '<?xml version="1.0"?>\n<chapterInfo><chapters>\n<chapter name="One" time="00:00:00.000"/>\n<chapter name="Two" time="00:01:30.500"/>\n</chapters></chapterInfo>\n'; } \
  | seed chapter_file_fuzzer chapter-info
{ printf '\1'; cat <<'EOF'; } | seed chapter_file_fuzzer matroska
<?xml version="1.0"?>
<Chapters><EditionEntry>
<ChapterAtom><ChapterTimeStart>00:00:00.000000000</ChapterTimeStart><ChapterDisplay><ChapterString>One</ChapterString></ChapterDisplay></ChapterAtom>
<ChapterAtom><ChapterTimeStart>00:02:00.000000000</ChapterTimeStart><ChapterDisplay><ChapterString><![CDATA[Two]]></ChapterString></ChapterDisplay></ChapterAtom>
</EditionEntry></Chapters>
EOF
# Both XML forms declaring an entity.
{ printf '\0'; python3 "$hostile" entity-xml /dev/stdout chapter-info 8; } | seed chapter_file_fuzzer entity.chapters
{ printf '\1'; python3 "$hostile" entity-xml /dev/stdout matroska-chapters 8 utf-16; } | seed chapter_file_fuzzer entity-utf16.xml
{ printf '\2'; printf 'CHAPTER01=00:00:00.000\r\nCHAPTER01NAME=One\r\nCHAPTER02=00:01:00.000\r\nCHAPTER02NAME=Two\r\n'; } \
  | seed chapter_file_fuzzer ogm
{ printf '\2'; printf '00:00:00.000 One\n00:01:00.000 Two\n'; } | seed chapter_file_fuzzer timed-lines
# Both XML forms nested past the 64 levels allowed.
{ printf '\0<chapterInfo><chapters><chapter name="One" time="00:00:01"/></chapters>'; for _ in $(seq 65); do printf '<a>'; done
  for _ in $(seq 65); do printf '</a>'; done; printf '</chapterInfo>'; } | seed chapter_file_fuzzer nested-65.chapters
{ printf '\1<Chapters><EditionEntry>'; for _ in $(seq 65); do printf '<ChapterAtom>'; done
  for _ in $(seq 65); do printf '</ChapterAtom>'; done; printf '</EditionEntry></Chapters>'; } | seed chapter_file_fuzzer nested-65.xml

# Property lists: the movie-info item (XML and binary) and a rating text.
movie_info='<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>cast</key><array><dict><key>name</key><string>Jane Doe</string></dict></array>
<key>directors</key><array><dict><key>name</key><string>John Roe</string></dict></array><key>studio</key><string>Studio</string></dict></plist>'
printf '%s\n' "$movie_info" | seed property_list_fuzzer movie-info.xml
python3 -c 'import plistlib,sys; sys.stdout.buffer.write(plistlib.dumps({"cast":[{"name":"Jane Doe"}],"studio":"Studio","n":1,"r":0.5,"b":True,"d":b"\1\2"}, fmt=plistlib.FMT_BINARY))' \
  | seed property_list_fuzzer movie-info.bplist
printf 'us-tv|TV-14|500|' | seed property_list_fuzzer rating
# Nesting and shared references: binary lists nested 65 deep, whose arrays
# each hold the next one twice (2^30 values in 271 bytes), and one array
# holding itself; an XML list nested 65 deep.
hostile=$here/../support/make-hostile-files.py
python3 "$hostile" binary-plist "$corpus/property_list_fuzzer/nested-65.bplist" cast 65 1
python3 "$hostile" binary-plist "$corpus/property_list_fuzzer/shared-30.bplist" cast 30 2
python3 "$hostile" xml-plist "$corpus/property_list_fuzzer/nested-65.xml" cast 65
printf 'bplist00\241\001\241\000\010\012\0\0\0\0\0\0\001\001\0\0\0\0\0\0\0\002\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\014' \
  | seed property_list_fuzzer holds-itself.bplist
# One text shared by many references: a thousand (read, the text built once)
# and ten thousand of a kilobyte (past the size bound); a person shared
# likewise; lists declaring an entity, in UTF-8 and UTF-16.
python3 "$hostile" shared-plist "$corpus/property_list_fuzzer/shared-text-1000.bplist" cast 1000 1024
python3 "$hostile" shared-plist "$corpus/property_list_fuzzer/shared-text-10000.bplist" cast 10000 1024
python3 "$hostile" shared-plist "$corpus/property_list_fuzzer/shared-person-1000.bplist" cast 1000 64 person
python3 "$hostile" entity-xml "$corpus/property_list_fuzzer/entity-utf8.xml" plist 8
python3 "$hostile" entity-xml "$corpus/property_list_fuzzer/entity-utf16.xml" plist 8 utf-16
python3 "$hostile" entity-xml "$corpus/property_list_fuzzer/entity-utf16be.xml" eyetvp 8 utf-16be

# Rule files: one rule, and an array of two.
sed -n '1,13p' "$here/../../Sources/rules/builtin/BuiltinRules.json" | sed '$ s/},$/}/' > "$work/one.rule"
seed rule_file_fuzzer one.rule < <(sed '1d' "$work/one.rule")
sed -n '1,25p' "$here/../../Sources/rules/builtin/BuiltinRules.json" | sed '$ s/},$/}]/' | seed rule_file_fuzzer two.rule

# MP4 files with tags for the tag reader and writer: a small movie given a
# title, people (iTunMOVI), a rating (iTunEXTC) and a cover.
ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -c:v libx264 -preset ultrafast \
  -frames:v 2 "$work/movie.mp4"
ffmpeg -v error -y -f lavfi -i testsrc=size=8x8 -frames:v 1 "$work/cover.png"
"$build/tests/tools/vlmedia-tool" --no-sink write-tags "$work/movie.mp4" \
  "{\"name\":\"Title\",\"actors\":[\"Jane Doe\"],\"directors\":[\"John Roe\"],\"contentRating\":500,\"countryCode\":\"us\",\"videoKind\":10,\"episodeNumber\":3,\"artwork\":\"$work/cover.png\"}" >/dev/null
# People shared by reference, and a list declaring an entity.
ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -c:v libx264 -preset ultrafast \
  -frames:v 2 "$work/plain.mp4"
python3 "$hostile" shared-plist "$work/people.bplist" cast 1000 64 person
python3 "$hostile" tagged-movie "$work/plain.mp4" "$work/shared-people.mp4" "$work/people.bplist"
python3 "$hostile" entity-xml "$work/entity.xml" plist 8 utf-16
python3 "$hostile" tagged-movie "$work/plain.mp4" "$work/entity-people.mp4" "$work/entity.xml"
for target in mp4_tag_reader_fuzzer mp4_tag_writer_fuzzer; do
  seed "$target" movie-with-tags.mp4 < "$work/movie.mp4"
  seed "$target" movie.mp4 < "$corpus/mp4_file_fuzzer/movie.mp4"
  seed "$target" shared-people.mp4 < "$work/shared-people.mp4"
  seed "$target" entity-people.mp4 < "$work/entity-people.mp4"
done

# Fragmented MP4s whose sample counts only the structure check stops: a
# first box that is not ftyp (FFmpeg still reads the file as MP4) before a
# fragment claiming 2^26 samples, runs that fit one by one but not together,
# and a fragment inside the movie's user data.
ffmpeg -v error -y -f lavfi -i testsrc=size=16x16:rate=5:duration=0.4 -c:v libx264 -preset ultrafast \
  -movflags frag_keyframe+empty_moov "$work/fragments.mp4"
python3 - "$work/fragments.mp4" "$corpus/mp4_file_fuzzer" <<'PY'
import os, struct, sys
def box(t, payload): return struct.pack('>I4s', 8 + len(payload), t) + payload
data = open(sys.argv[1], 'rb').read()
moov = data.index(b'moov') - 4
ftyp, movie = data[:moov], data[moov:data.index(b'moof') - 4]
tfhd = box(b'tfhd', struct.pack('>IIII', 0x020018, 1, 512, 100))
moof = lambda runs: box(b'moof', box(b'mfhd', struct.pack('>II', 0, 1)) + box(b'traf', tfhd + runs))
hostile = moof(box(b'trun', struct.pack('>IIi', 0x1, 0x04000000, 0))) + box(b'mdat', bytes(64))
def write(name, data): open(os.path.join(sys.argv[2], name), 'wb').write(data)
write('udta-first.mp4', box(b'udta', b'') + ftyp + movie + hostile)
write('junk-first.mp4', box(b'junk', bytes(16)) + ftyp + movie + hostile)
write('runs-together.mp4', ftyp + movie + moof(box(b'trun', struct.pack('>II', 0, 1000)) * 100) + box(b'mdat', bytes(64)))
write('fragment-in-user-data.mp4', ftyp + box(b'moov', movie[8:] + box(b'udta', hostile)))
PY

# Sample tables the structure check reads with the rest of the movie: an
# edit list taking 100 one-byte samples 60 times over, and QuickTime IMA 4:1
# sound counted in decoded frames, as older tools wrote it.
python3 "$hostile" edited-movie "$corpus/mp4_file_fuzzer/edit-list-60-times.mp4" 100 60 100 0
# The same list after a plain one (in its edts, or in an edts before it), and
# with the sizes in a compact table.
python3 "$hostile" edited-movie "$corpus/mp4_file_fuzzer/second-edit-list.mp4" 100 60 100 0 second-list
python3 "$hostile" edited-movie "$corpus/mp4_file_fuzzer/second-edit-box.mp4" 100 60 100 0 second-edts one-key-frame
python3 "$hostile" edited-movie "$corpus/mp4_file_fuzzer/compact-sizes.mp4" 100 60 100 0 stz2
# Files that only one budget for the whole file bounds: an elst of reference
# entries inside tref, a movie box padded with empty boxes of an unprintable
# type, damage inside each of many fragments, covers each declaring 8000 x
# 10000 pixels (small forms of the hostile files; the sparse movie box over
# 512 MiB and the 10,000 tracks are too large for seeds, the tests make them).
python3 "$hostile" edited-movie "$corpus/mp4_file_fuzzer/tref-edit-list.mp4" 100 1 100 0 tref-elst
python3 "$hostile" edited-movie "$work/plain.mp4" 100 1 100 0
python3 "$hostile" padded-movie "$work/plain.mp4" "$corpus/mp4_file_fuzzer/padded-movie.mp4" 1000
python3 "$hostile" damaged-fragments "$corpus/mp4_file_fuzzer/damaged-fragments.mp4" 1000
python3 "$hostile" covered-movie "$work/plain.mp4" "$corpus/mp4_file_fuzzer/big-covers.mp4" 5 8000 10000
cp "$corpus/mp4_file_fuzzer/big-covers.mp4" "$corpus/mp4_tag_reader_fuzzer/big-covers.mp4"
python3 "$hostile" nul-list "$corpus/property_list_fuzzer/nul-name.xml" 4096
ffmpeg -v error -y -f lavfi -i "sine=duration=0.05:sample_rate=22050" -ac 1 -c:a adpcm_ima_qt "$work/ima4.mov"
python3 "$hostile" frame-counted-sound "$work/ima4.mov" "$corpus/mp4_file_fuzzer/ima4-frames.mov"

# Movies opened through FFmpeg as a movie's opening opens them (the check,
# then FFmpeg's open and probe): an MP4 and a Matroska file, pictures as the
# samples of video tracks and as Matroska attachments, a QuickTime chapter
# track, covers, and an edit list whose count disagrees with its box.
corpus_open=$corpus/movie_open_fuzzer
mkdir -p "$corpus_open"
cp "$corpus/mp4_file_fuzzer/movie.mp4" "$corpus_open/movie.mp4"
ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -c:v libx264 -preset ultrafast "$corpus_open/movie.mkv"
python3 "$hostile" picture-tracks "$corpus_open/picture-tracks.mp4" 2 64 64
python3 "$hostile" matroska-attachments "$corpus_open/attachments.mkv" 2 64 64
python3 "$hostile" chapter-track "$corpus_open/chapter-track.mp4" 100
python3 "$hostile" covered-movie "$work/plain.mp4" "$corpus_open/covers.mp4" 2 64 64
python3 "$hostile" edited-movie "$work/edits.mp4" 100 60 100 0
python3 - "$work/edits.mp4" "$corpus_open/edit-count-1.mp4" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
elst = data.index(b'elst')
data[elst + 8:elst + 12] = (1).to_bytes(4, 'big')
open(sys.argv[2], 'wb').write(data)
PY

# A saved list as the application writes it: one video, then quit. (The
# corpus keeps one in the earlier single-map form too, which is still read.)
ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -c:v libx264 -preset ultrafast "$work/Film (2001).mkv"
HOME=$work/home XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  XDG_CACHE_HOME=$work/cache QT_QPA_PLATFORM=offscreen dbus-run-session -- bash -c '
    "$0" --headless --no-helper & app=$!
    for _ in $(seq 100); do
      gdbus call --session -d org.vidlore.Vidlore -o /org/vidlore/Vidlore -m org.vidlore.Vidlore1.OpenVideo "$1" >/dev/null 2>&1 && break
      sleep 0.2
    done
    gdbus call --session -d org.vidlore.Vidlore -o /org/vidlore/Vidlore -m org.vidlore.Vidlore1.Quit true >/dev/null 2>&1 || true
    wait $app' "$build/Sources/vidlore" "$work/Film (2001).mkv"
seed saved_list_fuzzer videos.cbor < "$work/state/vidlore/videos.cbor"

# Pictures from outside: small sound ones of every format read, an interlaced
# PNG, and the hostile ones of the fault reports (a text chunk declaring a
# gigabyte, image data inflating past the picture, a JPEG of 150 scans).
for format in png jpg bmp gif; do
  ffmpeg -v error -y -f lavfi -i testsrc=size=8x6 -frames:v 1 "$work/picture.$format"
  seed picture_fuzzer "picture.$format" < "$work/picture.$format"
done
python3 - "$corpus/picture_fuzzer" "$work/picture.jpg" <<'PY'
import os, struct, sys, zlib
folder, jpeg = sys.argv[1], open(sys.argv[2], 'rb').read()
def chunk(kind, payload, length=None):
    return struct.pack('>I', len(payload) if length is None else length) + kind + payload + struct.pack('>I', zlib.crc32(kind + payload))
def png(width, height, raw, colour=2, interlace=0, extra=b''):
    header = chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, colour, 0, 0, interlace))
    return b'\x89PNG\r\n\x1a\n' + header + extra + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
def write(name, data):
    open(os.path.join(folder, name), 'wb').write(data)
# 5 x 3 grey in the seven passes of Adam7 (the third is empty).
passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
raw = b''.join(b'\0' + bytes(x * 40 + y for x in range(x0, 5, dx))
               for x0, y0, dx, dy in passes for y in range(y0, 3, dy) if x0 < 5)
write('interlaced.png', png(5, 3, raw, colour=0, interlace=1))
write('text-gigabyte.png', png(1, 1, b'\0\xff\0\0', extra=chunk(b'tEXt', b'Comment\0hi', 0x3fffffff)))
write('image-data-too-long.png', png(1, 1, b'\0\xff\0\0' + bytes(4096)))
scan = jpeg.rindex(b'\xff\xda')
end = jpeg.rindex(b'\xff\xd9')
write('scans-150.jpg', jpeg[:end] + jpeg[scan:end] * 149 + jpeg[end:])
# Few enough scans, but going over the picture 20 times.
write('scans-20.jpg', jpeg[:end] + jpeg[scan:end] * 19 + jpeg[end:])
PY

# The online services' replies: a first byte picks JSON (0), a chapter
# database answer (1) or an XML-RPC answer (2); numbers out of range too.
{ printf '\0'; printf '{"id":349232,"airedSeason":2,"airedEpisodeNumber":7,"dvdEpisodeNumber":1e300,"siteRating":"8.5","filename":"episodes/1.jpg","firstAired":"2009-04-19","directors":["A"],"data":[{"id":1,"seriesName":"S","aliases":["T"]}]}'; } \
  | seed service_reply_fuzzer tv-series-episode.json
{ printf '\0'; printf '{"id":348,"title":"Alien","release_date":"1979-05-25","vote_average":7.35,"runtime":117,"genres":[{"id":18,"name":"Drama"}],"credits":{"cast":[{"name":"S","order":0,"id":1}],"crew":[{"name":"R","department":"Directing"}]},"images":{"posters":[{"file_path":"/p.jpg","iso_639_1":"en","vote_average":5.2}]},"releases":{"countries":[{"iso_3166_1":"DE","certification":"16"}]},"seasons":[{"season_number":1,"air_date":"2008-01-20"}],"external_ids":{"tvdb_id":1e300}}'; } \
  | seed service_reply_fuzzer movie-database.json
{ printf '\0'; printf '[{"type":"Movie","title":"M","releaseDate":1e300,"images":{"coverArt":{"url":"https://i.invalid/{w}x{h}.{f}","width":1200,"height":1800}}},{"type":"Season","seasonNumber":2,"title":"Season 2"}]'; } \
  | seed service_reply_fuzzer tv-app.json
{ printf '\0'; printf '{"id":121779770452,"song_title":"S","release_date_stamp":1e17,"artists":[{"name":"A"}],"credits":{"crew":[{"entity_name":"D","position_name":"Director"}]},"image":{"o":"https://i.invalid/o.jpg"},"trackId":1e300,"discNumber":1,"IDMovie":"12","MovieFPS":"23.976","SubLastTS":"01:02:03"}'; } \
  | seed service_reply_fuzzer music-store-subtitle.json
{ printf '\1'; printf '<?xml version="1.0"?>\n<results xmlns="http://jvance.com/2008/ChapterGrabber"><chapterInfo confirmations="3" xml:lang="en"><title>Alien</title><ref><chapterSetId>42</chapterSetId></ref><source><duration>01:56:47.123</duration><fps>23.976</fps></source><chapters><chapter name="Chapter 1" time="00:00:00.000"/><chapter name="Chapter 2" time="00:05:00.000"/></chapters></chapterInfo><chapterInfo><title>B</title><chapters><chapter name="One" time="00:00:00"/></chapters></chapterInfo></results>\n'; } \
  | seed service_reply_fuzzer chapter-sets.xml
{ printf '\2'; printf '<?xml version="1.0"?>\n<methodResponse><params><param><value><struct><member><name>status</name><value><string>200 OK</string></value></member><member><name>data</name><value><array><data><value><struct><member><name>IDSubtitleFile</name><value><string>1955381</string></value></member><member><name>MovieByteSize</name><value><double>1e300</double></value></member><member><name>SubAddDate</name><value><string>2009-03-01 12:00:00</string></value></member></struct></value></data></array></value></member></struct></value></param></params></methodResponse>\n'; } \
  | seed service_reply_fuzzer subtitle-search.xml
# Replies declaring an entity.
{ printf '\1'; python3 "$hostile" entity-xml /dev/stdout chapter-db 8; } | seed service_reply_fuzzer entity-chapter-sets.xml
{ printf '\2'; python3 "$hostile" entity-xml /dev/stdout xml-rpc 8 utf-16; } | seed service_reply_fuzzer entity-subtitle-search.xml
{ printf '\2'; printf '<methodResponse><fault><value><struct><member><name>faultCode</name><value><double>1e300</double></value></member><member><name>faultString</name><value>bad</value></member></struct></value></fault></methodResponse>'; } \
  | seed service_reply_fuzzer fault.xml
# Many siblings under one parent: each reader must take them in time linear
# in their count (bench/services/replies.sh measures the full sizes).
{ printf '\1'; python3 "$hostile" sibling-reply /dev/stdout chapter-db 600; } | seed service_reply_fuzzer siblings-chapter-db.xml
{ printf '\2'; python3 "$hostile" sibling-reply /dev/stdout xml-rpc 150; } | seed service_reply_fuzzer siblings-subtitle-search.xml
{ printf '\0'; python3 "$hostile" sibling-reply /dev/stdout json 400; } | seed service_reply_fuzzer siblings-movie-cast.json

# Matroska chapters nested 100 deep, past what the walk reads.
python3 "$hostile" nested-mkv "$corpus/matroska_fuzzer/nested-100.mkv" 100
# The 1,368 bytes whose tags declare 2 GB, and a cluster of two laces of 256
# frames and 255 frames (libmatroska's reader never ends on the first).
python3 "$hostile" declared-mkv "$corpus/matroska_fuzzer/declared-1368.mkv"
python3 "$hostile" laced-mkv "$corpus/matroska_fuzzer/laced-256.mkv" 1 256
python3 "$hostile" laced-mkv "$corpus/matroska_fuzzer/laced-255.mkv" 2 255
