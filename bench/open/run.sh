#!/bin/bash
# Movie-opening bench (not run by CI): makes 200 small files of mixed
# containers (MP4/M4V, MOV, Matroska, MPEG-TS, MPEG-PS, AVI, M4A, SRT) and
# reports the mean time per open of VLMovie::initWithURL (in process), of
# "vlmedia-tool probe" (a process per file) and of ffprobe (a process per
# file, -show_streams -show_format) on the same files, in the same run.
# Needs a built tree (BUILD, default build-movie) and ffmpeg; WORK (default
# /tmp/open-bench) holds the files.
. "$(dirname "$0")/../bench.sh" open build-movie
count=${COUNT:-200}
mkdir -p "$work/files"
bench_compile open/OpenBench.cpp Qt6Core Qt6Gui

kinds=(mp4 m4v mov mkv ts mpg avi m4a srt eac3.mp4)
video=(-f lavfi -i "testsrc=s=320x240:d=1:r=25")
audio=(-f lavfi -i "sine=d=1:sample_rate=48000")
make_file() {
  local i=$1 kind=${kinds[$(( $1 % ${#kinds[@]} ))]} out
  out=$work/files/f$i.$kind
  [ -f "$out" ] && return
  case $kind in
    mp4|m4v|mov) ffmpeg -v error -y "${video[@]}" "${audio[@]}" -c:v libx264 -pix_fmt yuv420p -c:a aac "$out" ;;
    eac3.mp4) ffmpeg -v error -y "${audio[@]}" -ac 6 -c:a eac3 "$out" ;;
    mkv) ffmpeg -v error -y "${video[@]}" "${audio[@]}" -c:v libx264 -pix_fmt yuv420p -c:a ac3 "$out" ;;
    ts) ffmpeg -v error -y "${video[@]}" "${audio[@]}" -c:v libx264 -pix_fmt yuv420p -c:a mp2 "$out" ;;
    mpg) ffmpeg -v error -y "${video[@]}" "${audio[@]}" -c:v mpeg2video -c:a mp2 "$out" ;;
    avi) ffmpeg -v error -y "${video[@]}" "${audio[@]}" -c:v mpeg4 -c:a mp3 "$out" ;;
    m4a) ffmpeg -v error -y "${audio[@]}" -c:a aac "$out" ;;
    srt) printf '1\n00:00:00,000 --> 00:00:01,000\nSubtitle %d\n' "$i" > "$out" ;;
  esac
}
echo "making $count files in $work/files..."
for i in $(seq 1 "$count"); do make_file "$i"; done
mapfile -t files < <(ls "$work"/files/f*.* | head -n "$count")

per_file_ms() { # command... (the file is appended)
  local start end
  start=$(date +%s%N)
  for f in "${files[@]}"; do "$@" "$f" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  echo "scale=2; ($end - $start) / 1000000 / ${#files[@]}" | bc
}

read -r inprocess failed < <("$bench" "${files[@]}" 2>/dev/null)
tool_ms=$(per_file_ms "$tool" --no-sink probe)
ffprobe_ms=$(per_file_ms ffprobe -v error -show_streams -show_format)
echo "files: ${#files[@]} (failed to open: $failed)"
echo "VLMovie::initWithURL, in process: $inprocess ms per open"
echo "vlmedia-tool probe, per process:  $tool_ms ms per open"
echo "ffprobe, per process:             $ffprobe_ms ms per open"
