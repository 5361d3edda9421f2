#!/bin/bash
# Audio-encoding bench (not run by CI): encodes 10 minutes of 5.1 audio
# (FLAC, 48 kHz) to stereo AAC at 160 kbit/s plus 5.1 AC-3 at 640 kbit/s
# through the framework's audio decoding output and encoder inputs, and the
# same with "ffmpeg -c:a aac -b:a 160k" plus "-c:a ac3 -b:a 640k" in one
# process, and reports both times and their ratio from the same run.
# Needs a built tree (BUILD, default build-audio) and ffmpeg; WORK (default
# /tmp/audio-bench) holds the files; MINUTES changes the length.
. "$(dirname "$0")/../bench.sh" audio build-audio
minutes=${MINUTES:-10}
bench_compile audio/AudioBench.cpp Qt6Core Qt6Gui libavformat libavcodec libavutil

input=$work/in-${minutes}min.mkv
if [ ! -f "$input" ]; then
  echo "making $minutes minutes of 5.1 noise in $input..."
  ffmpeg -v error -y -f lavfi -i "anoisesrc=sample_rate=48000:duration=$((minutes * 60)):amplitude=0.3" \
    -af "aformat=channel_layouts=5.1(side)" -c:a flac "$input"
fi

ours=$("$bench" "$input" "$work/ours")
start=$(date +%s.%N)
ffmpeg -v error -y -i "$input" -map 0:a -ac 2 -c:a aac -b:a 160k "$work/ffmpeg-aac.m4a" \
  -map 0:a -c:a ac3 -b:a 640k "$work/ffmpeg-ac3.mp4"
end=$(date +%s.%N)
awk -v ours="$ours" -v start="$start" -v end="$end" \
  'BEGIN { theirs = end - start; printf "framework: %.2f s   ffmpeg: %.2f s   ratio: %.2f\n", ours, theirs, ours / theirs }' 
