#!/bin/bash
# Stream-timing bench (not run by CI): sources whose picture and sound do
# not start together, converted by FFmpeg's own "-c copy" and re-encode to
# MP4 and by "vlmedia-tool convert" with the pass-through and the 480p
# presets, each output played back by FFmpeg and compared with what FFmpeg
# plays of the source (played.py beside this script): every frame shown,
# the picture and the sound ending where the source's do, and each flash of
# the picture with its tone, lined up on the first flash.
# The sources: picture from 0 s and sound from 2 s (Matroska), the other way
# round (Matroska), an MP4 cut between key frames with "-ss 6.5 -c copy" (an
# edit list hides the picture before the cut), the first as an M2TS
# transport stream, and the second as an AVI. Flashes and tones come at the
# same moments, at growing gaps, so that no whole-second shift hides a fault.
# PRESETS (default "VLPresetPassthrough VLPresetApple480p") names the presets
# vlmedia-tool converts with; "all" takes every built-in one that converts
# (the update presets rewrite an MP4 source's tags in place instead).
# Results: RESULTS.md beside this script. Needs a built tree (BUILD, default
# build), ffmpeg and python3; WORK (default /tmp/timing-bench) holds the files.
. "$(dirname "$0")/../bench.sh" timing build
played=$root/bench/timing/played.py

make_source() { # PATH SECONDS PICTURE_FROM SOUND_FROM
  local when="" start=0.6 gap=1.1
  while (($(echo "$start < $2" | bc))); do
    when+="+between(t,$start,$(echo "$start + 0.035" | bc))"
    start=$(echo "$start + $gap" | bc)
    gap=$(echo "$gap + 0.3" | bc)
  done
  when=${when#+}
  ffmpeg -v error -y -copyts \
    -f lavfi -i "color=black:s=320x240:r=25:d=$2,drawbox=c=white:t=fill:enable='$when',trim=start=$3" \
    -f lavfi -i "aevalsrc='($when)*sin(2*PI*1000*t)':s=48000:d=$2,atrim=start=$4" \
    -c:v libx264 -preset ultrafast -bf 2 -g 50 -pix_fmt yuv420p -c:a aac "$1"
}

echo "making the sources in $work..."
make_source "$work/sound-later.mkv" 10 0 2
make_source "$work/picture-later.mkv" 10 2 0
make_source "$work/long.mp4" 14 0 0
ffmpeg -v error -y -ss 6.5 -i "$work/long.mp4" -c copy "$work/cut.mp4"
ffmpeg -v error -y -i "$work/sound-later.mkv" -c copy -f mpegts -mpegts_m2ts_mode 1 "$work/sound-later.m2ts"
ffmpeg -v error -y -i "$work/picture-later.mkv" -c copy -bsf:v h264_mp4toannexb "$work/picture-later.avi"

presets=${PRESETS:-VLPresetPassthrough VLPresetApple480p}
if [ "$presets" = all ]; then
  presets=$("$tool" --no-sink presets 2>/dev/null | python3 -c 'import json, sys; print(" ".join(p["identifier"] for p in json.load(sys.stdin) if not p["identifier"].startswith("VLPresetUpdate")))')
fi

printf '%-20s %-26s %s\n' source conversion "what FFmpeg plays of the output against the source"
for source in sound-later.mkv picture-later.mkv cut.mp4 sound-later.m2ts picture-later.avi; do
  input=$work/$source
  for conversion in "ffmpeg copy" "ffmpeg encode" $presets; do
    output=$work/out.mp4
    rm -f "$output"
    case $conversion in
      "ffmpeg copy") ffmpeg -v error -y -i "$input" -map 0 -c copy "$output" ;;
      "ffmpeg encode") ffmpeg -v error -y -i "$input" -map 0 -c:v libx264 -preset veryfast -c:a aac "$output" ;;
      *) "$tool" --no-sink convert --preset "$conversion" "$input" "$output" >/dev/null 2>&1 ;;
    esac || true
    if [ -f "$output" ]; then
      printf '%-20s %-26s %s\n' "$source" "$conversion" "$("$played" --against "$input" "$output")"
    else
      printf '%-20s %-26s %s\n' "$source" "$conversion" "failed"
    fi
  done
done
