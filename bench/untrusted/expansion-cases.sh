# Sourced by run.sh: files that cost little on disk and much once expanded
# or read whole - sidecars that are links to /dev/zero, FIFOs or lists
# declaring millions of objects, property lists sharing one value a million
# times, entities declared in a document type, edit lists past the first and
# compact sample tables, Matroska chapters nested 60,000 deep and the walk's
# other hostile files - each beside
# what FFmpeg's own tools take on the same file in the same run. A FIFO is
# also bounded in wall time (30 s): waiting on one takes no processor time.

expansion_measure() { # LABEL COMMAND...: measure_ending, within 30 s of wall time too
  local label=$1
  shift
  measure_ending "$label" timeout -s KILL 30 "$@"
}

expansion_sidecars() {
  echo "== sidecars: links to /dev/zero, FIFOs, a list declaring 64 million objects"
  local recording=$work/Sidecars.eyetv disc=$work/Disc/VIDEO_TS
  rm -rf "$recording" "$work/Disc"
  mkdir -p "$recording" "$disc"
  ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v mpeg2video -f mpeg "$recording/r.mpg"
  cp "$recording/r.mpg" "$disc/VTS_01_1.VOB"
  # A 64 MiB binary list: 64 Mi one-byte offsets, all to one object.
  python3 - "$work/objects.eyetvp" <<'PY'
import struct, sys
count = 64 << 20
with open(sys.argv[1], 'wb') as f:
    f.write(b'bplist00\x09')
    f.write(b'\x08' * count)
    f.write(bytes(6) + bytes([1, 1]) + struct.pack('>QQQ', count, 0, 9))
PY
  local kind
  for kind in link fifo objects; do
    rm -f "$recording"/*.eyetvp
    case $kind in
      link) ln -s /dev/zero "$recording/p.eyetvp" ;;
      fifo) mkfifo "$recording/p.eyetvp" ;;
      objects) cp "$work/objects.eyetvp" "$recording/p.eyetvp" ;;
    esac
    expansion_measure "tags, EyeTV programme file: $kind" "$tool" --no-sink tags "$recording/r.mpg"
  done
  measure_ending "ffprobe -show_format (the recording)" ffprobe -v error -show_format "$recording/r.mpg"
  for kind in link fifo; do
    rm -f "$disc"/*.IFO
    if [ "$kind" = link ]; then
      ln -s /dev/zero "$disc/VIDEO_TS.IFO"
      ln -s /dev/zero "$disc/VTS_01_0.IFO"
    else
      mkfifo "$disc/VIDEO_TS.IFO" "$disc/VTS_01_0.IFO"
    fi
    expansion_measure "tags, DVD information files: $kind" "$tool" --no-sink tags "$disc/VTS_01_1.VOB"
  done
  measure_ending "ffprobe -show_format (the title)" ffprobe -v error -show_format "$disc/VTS_01_1.VOB"
}

expansion_property_lists() {
  echo "== cast and crew items sharing one value, or declaring an entity"
  ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v libx264 -preset ultrafast "$work/small.mp4"
  python3 "$hostile" shared-plist "$work/shared-text.bplist" cast 1000000 1024
  python3 "$hostile" shared-plist "$work/shared-person.bplist" cast 340000 1024 person
  python3 "$hostile" entity-xml "$work/entity-utf16.plist" plist 150000 utf-16
  local list
  for list in shared-text.bplist shared-person.bplist entity-utf16.plist; do
    local file=$work/movie-info-$list.mp4
    python3 "$hostile" tagged-movie "$work/small.mp4" "$file" "$work/$list"
    echo "-- $list (movie $(stat -c %s "$file") bytes)"
    measure_ending "vlmedia-tool tags" "$tool" --no-sink tags "$file"
    cp "$file" "$work/update.mp4"
    measure_ending "vlmedia-tool update --title" "$tool" --no-sink update --preset VLPresetUpdate --title New "$work/update.mp4"
    echo "   updated file: $(stat -c %s "$work/update.mp4") bytes"
    measure_ending "vlmedia-tool convert" "$tool" --no-sink convert --preset VLPresetPassthrough "$file" "$work/out.m4v"
    rm -f "$work/out.m4v"
    measure_ending "ffprobe -show_format" ffprobe -v error -show_format "$file"
  done
  mkdir -p "$work/Entity.eyetv"
  ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v mpeg2video -f mpeg "$work/Entity.eyetv/r.mpg"
  python3 "$hostile" entity-xml "$work/Entity.eyetv/p.eyetvp" eyetvp 150000 utf-16
  measure_ending "tags, EyeTV programme file declaring an entity" "$tool" --no-sink tags "$work/Entity.eyetv/r.mpg"
}

expansion_chapter_files() {
  echo "== chapter files declaring an entity used 150,000 times (FFmpeg reads neither form)"
  python3 "$hostile" entity-xml "$work/entity.chapters" chapter-info 150000
  python3 "$hostile" entity-xml "$work/entity.xml" matroska-chapters 150000
  local chapters
  for chapters in entity.chapters entity.xml; do
    cp "$work/small.mp4" "$work/a.mp4"
    measure_ending "update --chapters $chapters ($(($(stat -c %s "$work/$chapters") / 1024)) KB)" \
      "$tool" --no-sink update --preset VLPresetUpdate --chapters "$work/$chapters" "$work/a.mp4"
    measure_ending "convert --chapters $chapters" "$tool" --no-sink convert --preset VLPresetPassthrough \
      --chapters "$work/$chapters" "$work/small.mp4" "$work/out.m4v"
    rm -f "$work/a.mp4" "$work/out.m4v"
  done
}

expansion_edit_lists() {
  echo "== edit lists past the first, and compact sample tables: 40,000 one-byte samples, 2,500 edits"
  local form
  for form in second-list second-edts stz2; do
    local file=$work/edits-$form.mp4
    python3 "$hostile" edited-movie "$file" 40000 2500 40000 0 $form
    echo "-- $form ($(stat -c %s "$file") bytes)"
    measure_ending "vlmedia-tool tags" "$tool" --no-sink tags "$file"
    measure_ending "vlmedia-tool convert" "$tool" --no-sink convert --preset VLPresetPassthrough "$file" "$work/out.m4v"
    rm -f "$work/out.m4v"
    measure_ending "ffprobe -show_streams" ffprobe -v error -show_streams "$file"
  done
}

expansion_matroska() {
  echo "== Matroska chapters nested 60,000 deep"
  python3 "$hostile" nested-mkv "$work/nested.mkv" 60000
  echo "($(stat -c %s "$work/nested.mkv") bytes)"
  measure_ending "vlmedia-tool mkv-walk" "$tool" --no-sink mkv-walk "$work/nested.mkv"
  measure_ending "vlmedia-tool tags" "$tool" --no-sink tags "$work/nested.mkv"
  measure_ending "ffprobe -show_chapters" ffprobe -v error -show_chapters "$work/nested.mkv"
  # The walk with its log (values built) and without, on what libebml and
  # libmatroska would follow: 1,368 bytes declaring 2 GB inside tags of
  # unknown size, one lace of 256 frames (libmatroska never ends reading
  # it), 20,000 laces of 255 frames (a budget's worth of frame objects).
  python3 "$hostile" declared-mkv "$work/declared.mkv"
  python3 "$hostile" laced-mkv "$work/laced-256.mkv" 1 256
  python3 "$hostile" laced-mkv "$work/laced-255.mkv" 20000 255
  for file in declared laced-256 laced-255; do
    echo "-- $file.mkv ($(stat -c %s "$work/$file.mkv") bytes)"
    measure_ending "vlmedia-tool mkv-walk" "$tool" mkv-walk "$work/$file.mkv"
    measure_ending "vlmedia-tool --no-sink mkv-walk" "$tool" --no-sink mkv-walk "$work/$file.mkv"
    measure_ending "ffprobe -show_streams" ffprobe -v error -show_streams "$work/$file.mkv"
  done
  # An ordinary file mostly made of its cover: the walk logs the cover whole,
  # as hex, in one line (the line, the sink's UTF-8 copy and the line it
  # writes: about 8 bytes a byte of the cover), and walks on to the end.
  head -c $((5 << 20)) /dev/urandom >"$work/cover.jpg"
  ffmpeg -v error -y -f lavfi -i sine=duration=6 -ac 2 -c:a pcm_s16le -attach "$work/cover.jpg" \
    -metadata:s:t mimetype=image/jpeg "$work/cover.mka"
  echo "-- cover.mka, a cover of 5 MiB ($(stat -c %s "$work/cover.mka") bytes)"
  measure_ending "vlmedia-tool mkv-walk" "$tool" mkv-walk "$work/cover.mka"
  measure_ending "vlmedia-tool --no-sink mkv-walk" "$tool" --no-sink mkv-walk "$work/cover.mka"
  measure_ending "ffprobe -show_streams" ffprobe -v error -show_streams "$work/cover.mka"
}

expansion_sidecars
expansion_property_lists
expansion_chapter_files
expansion_edit_lists
expansion_matroska
