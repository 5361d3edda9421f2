# Sourced by run.sh: files whose cost only a budget for the whole file
# bounds - the edit-list bomb in a sparse movie box over 512 MiB, a movie box
# padded with millions of empty boxes of unprintable types, damage inside
# each of many fragments, a reference list where an edit list would be, 25
# tiny PNG covers declaring 8000 x 10000 pixels, a cast list holding one
# 100 MB string of NUL bytes, 10,000 tracks - each beside what ffprobe takes
# on the same file.

budget_case() { # LABEL FILE: tags, convert and ffprobe on FILE
  local label=$1 file=$2
  echo "-- $label ($(stat -c %s "$file") bytes, $(du -k "$file" | cut -f1) KiB on disk)"
  measure_ending "vlmedia-tool tags" "$tool" --no-sink tags "$file"
  measure_ending "vlmedia-tool convert" "$tool" --no-sink convert --preset VLPresetPassthrough "$file" "$work/out.m4v"
  rm -f "$work/out.m4v"
  measure_ending "ffprobe -show_streams" ffprobe -v error -show_streams "$file"
}

budget_cases() {
  echo "== One budget per opened file"
  python3 "$hostile" edited-movie "$work/base.mp4" 100 1 100 0
  python3 "$hostile" edited-movie "$work/bomb.mp4" 40000 2500 40000 0
  python3 "$hostile" sparse-movie "$work/bomb.mp4" "$work/sparse-bomb.mp4" 600
  budget_case "edit-list bomb in a sparse 600 MiB movie box" "$work/sparse-bomb.mp4"
  rm -f "$work/sparse-bomb.mp4"
  for count in 2097152 8388608; do
    python3 "$hostile" padded-movie "$work/base.mp4" "$work/padded.mp4" $count
    budget_case "movie box padded with $count empty boxes" "$work/padded.mp4"
  done
  rm -f "$work/padded.mp4"
  python3 "$hostile" damaged-fragments "$work/fragments.mp4" 200000
  budget_case "200,000 fragments with damage inside" "$work/fragments.mp4"
  python3 "$hostile" edited-movie "$work/tref.mp4" 100 1 100 0 tref-elst
  budget_case "edit list inside tref" "$work/tref.mp4"
  python3 "$hostile" covered-movie "$work/base.mp4" "$work/covers.mp4" 25 8000 10000
  budget_case "25 PNG covers of 8000 x 10000" "$work/covers.mp4"
  python3 "$hostile" nul-list "$work/nul.plist" 100000000
  python3 "$hostile" tagged-movie "$work/base.mp4" "$work/nul-cast.mp4" "$work/nul.plist"
  rm -f "$work/nul.plist"
  budget_case "cast list of one 100 MB NUL string" "$work/nul-cast.mp4"
  rm -f "$work/nul-cast.mp4"
  python3 "$hostile" edited-movie "$work/tracks.mp4" 1 1 1 0 many-tracks
  budget_case "10,000 tracks" "$work/tracks.mp4"
}

budget_cases
