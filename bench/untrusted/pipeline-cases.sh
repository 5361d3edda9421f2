# Sourced by run.sh: chapter pictures, playlists and transport streams of
# many programs, each against FFmpeg's own tools on the same file.

pipeline_chapters() { # COUNT SECONDS ffmeta|txt OUT: COUNT chapters spread over SECONDS
  python3 - "$@" <<'PY'
import sys
count, seconds, form, out = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
with open(out, 'w') as f:
    if form == 'ffmeta':
        f.write(';FFMETADATA1\n')
        for i in range(count):
            start, end = int(i * seconds * 1000 / count), int((i + 1) * seconds * 1000 / count)
            f.write('[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\ntitle=Chapter %d\n' % (start, end, i + 1))
    else:
        for i in range(count):
            ms = int(i * seconds * 1000 / count)
            f.write('CHAPTER%02d=%02d:%02d:%02d.%03d\nCHAPTER%02dNAME=Part %d\n'
                    % (i + 1, ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000, i + 1, i + 1))
PY
}

pipeline_cases() {
  echo "== chapter pictures"
  local hd=$work/hd.mp4 small=$work/small.mp4
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v libx264 -preset ultrafast \
    -crf 40 -pix_fmt yuv420p "$hd"
  ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=20 -c:v libx264 -preset ultrafast \
    -crf 40 -pix_fmt yuv420p "$small"
  pipeline_chapters 3000 10 ffmeta "$work/3000.ffmeta"
  ffmpeg -v error -y -i "$hd" -i "$work/3000.ffmeta" -map 0 -map_chapters 1 -c copy "$work/hd-3000.mkv"
  pipeline_chapters 20000 20 ffmeta "$work/20000.ffmeta"
  ffmpeg -v error -y -i "$small" -i "$work/20000.ffmeta" -map 0 -map_chapters 1 -c copy "$work/small-20000.mkv"
  pipeline_chapters 400 10 txt "$work/400.txt"
  pipeline_chapters 400 10 ffmeta "$work/400.ffmeta"
  for file in hd-3000.mkv small-20000.mkv; do
    echo "-- $file ($(stat -c %s "$work/$file") bytes)"
    rm -f "$work"/out*.m4v
    measure "vlmedia-tool convert (pass-through)" "$tool" --no-sink convert --preset VLPresetPassthrough \
      "$work/$file" "$work/out.m4v"
    measure "ffmpeg -c copy" ffmpeg -v error -y -i "$work/$file" -c copy "$work/out-ffmpeg.mp4"
  done
  echo "-- 400 chapters from a chapter file on a 1080p movie ($(stat -c %s "$hd") bytes)"
  cp "$hd" "$work/update.mp4"
  measure "vlmedia-tool update --chapters" "$tool" --no-sink update --preset VLPresetUpdate \
    --chapters "$work/400.txt" "$work/update.mp4"
  rm -f "$work"/out*.m4v
  measure "vlmedia-tool convert --chapters" "$tool" --no-sink convert --preset VLPresetPassthrough \
    --chapters "$work/400.txt" "$hd" "$work/out.m4v"
  measure "ffmpeg -map_chapters -c copy" ffmpeg -v error -y -i "$hd" -i "$work/400.ffmeta" -map 0 \
    -map_chapters 1 -c copy "$work/out-ffmpeg.mp4"
  rm -f "$work"/out*.m4v "$work/out-ffmpeg.mp4" "$work/update.mp4"

  echo "== playlists beside an MP4 the structure check refuses"
  cp "$work/udta-first.mp4" "$work/listed.mp4"
  printf 'ffconcat version 1.0\nfile listed.mp4\n' > "$work/concat.mkv"
  printf '#EXTM3U\n#EXT-X-TARGETDURATION:9\n#EXTINF:9,\nlisted.mp4\n#EXT-X-ENDLIST\n' > "$work/hls.mkv"
  # Without its end tag the playlist is live: FFmpeg's tools wait for it to grow, for good.
  printf '#EXTM3U\n#EXT-X-TARGETDURATION:9\n#EXTINF:9,\nlisted.mp4\n' > "$work/live.mkv"
  for file in concat.mkv hls.mkv live.mkv; do
    echo "-- $file ($(stat -c %s "$work/$file") bytes)"
    measure "vlmedia-tool probe" "$tool" --no-sink probe "$work/$file"
    measure "ffprobe -show_streams (60 s at most)" timeout 60 ffprobe -v error -show_streams "$work/$file"
  done

  echo "== transport streams of many programs, each with an AC-3 stream"
  ffmpeg -v error -y -f lavfi -i sine=duration=0.2:sample_rate=48000 -c:a ac3 -b:a 64k "$work/frame.ac3"
  for count in 1000 4000; do
    python3 "$root/bench/untrusted/ts-programs.py" "$count" "$work/frame.ac3" "$work/programs-$count.ts"
    echo "-- $count programs ($(stat -c %s "$work/programs-$count.ts") bytes)"
    measure "vlmedia-tool probe" "$tool" --no-sink probe "$work/programs-$count.ts"
    measure "ffprobe -show_streams" ffprobe -v error -show_streams "$work/programs-$count.ts"
  done
}

pipeline_cases
