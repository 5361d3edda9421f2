#!/bin/bash
# Bitmap subtitle bench (not run by CI): a 20-minute Matroska file (640x360
# H.264 at 25 fps, AAC) with 300 PGS subtitles (drawn by
# tests/VLMedia/fixtures/make-pgs.py, one every 4 s, a fifth of them two
# separately placed lines) is converted with "vlmedia-tool convert" under
# each preset of PRESETS (default "VLPresetPassthrough VLPresetApple480p"),
# with and without its subtitle track, taking turns, RUNS times each
# (default 3). Reports the median wall times, their ratio (goal: at most 1.2)
# and how many cues were read back word for word (ffmpeg's srt output).
# Results: RESULTS.md beside this script.
# Needs a built Release tree (BUILD, default build), ffmpeg, python3 and bc;
# WORK (default /tmp/subtitles-bench) holds the files.
. "$(dirname "$0")/../bench.sh" subtitles build
runs=${RUNS:-3}
presets=${PRESETS:-VLPresetPassthrough VLPresetApple480p}

lines=("Where were you last night?" "I waited for hours." "We have to leave before dawn."
       "Nobody knows the way through the forest." "Keep your voice down." "It is colder than yesterday."
       "Bring the lantern and the map." "Did you hear that?" "The train leaves at seven." "Thank you for coming.")
expected=$work/expected.txt
with=$work/with.mkv
without=$work/without.mkv
if [ ! -f "$with" ]; then
  cues=()
  : >"$expected"
  for ((i = 0; i < 300; i++)); do
    start=$((2 + i * 4))
    text=${lines[i % 10]}
    if ((i % 5 == 4)); then
      text="$text|${lines[(i + 3) % 10]}"
    fi
    cues+=("$start,$((start + 2)).5,$text")
    tr '|' '\n' <<<"$text" >>"$expected"
  done
  echo "drawing 300 subtitles..."
  python3 "$root/tests/VLMedia/fixtures/make-pgs.py" "$work/subs.sup" "${cues[@]}"
  echo "making the 20-minute video..."
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=640x360:r=25:d=1200" -f lavfi -i "sine=sample_rate=48000:d=1200" \
    -i "$work/subs.sup" -map 0 -map 1 -map 2 -c:v libx264 -preset veryfast -g 250 -pix_fmt yuv420p -c:a aac \
    -b:a 96k -c:s copy -copyts "$with"
  ffmpeg -v error -y -i "$with" -map 0:v -map 0:a -c copy "$without"
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for preset in $presets; do
  with_times=() without_times=()
  for ((run = 1; run <= runs; run++)); do
    rm -f "$work/with.m4v" "$work/without.m4v"
    with_times+=("$(seconds "$tool" convert --preset "$preset" "$with" "$work/with.m4v")")
    without_times+=("$(seconds "$tool" convert --preset "$preset" "$without" "$work/without.m4v")")
  done
  with_s=$(printf '%s\n' "${with_times[@]}" | median)
  without_s=$(printf '%s\n' "${without_times[@]}" | median)
  # Each cue's lines, as read back, against what was drawn.
  ffmpeg -v error -i "$work/with.m4v" -map 0:s:0 -f srt - | sed -e 's/<[^>]*>//g' -e 's/\r$//' |
    awk 'BEGIN { RS = ""; FS = "\n" } { for (i = 3; i <= NF; i++) print $i }' >"$work/read.txt"
  read_ok=$(paste -d '\t' "$expected" "$work/read.txt" | awk -F '\t' '$1 == $2' | wc -l)
  echo "$preset: with subtitles median ${with_s}s (${with_times[*]}), without ${without_s}s" \
       "(${without_times[*]}); ratio $(ratio "$with_s" "$without_s");" \
       "$read_ok of $(wc -l <"$expected") lines read word for word"
done
