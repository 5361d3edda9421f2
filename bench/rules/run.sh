#!/bin/bash
# Rules bench (not run by CI):
# - the share of the naming-pattern table's names (tests/Vidlore/rules/data/
#   release-name-patterns.tsv) whose elements the release-name parser gets
#   all right, per class, as the table test counts it;
# - the share of the labelled episode names of guessit's test data whose
#   title, season and episode the parser gets right (guessit-episodes.py;
#   needs Debian's python3-guessit, whose data files it reads, or GUESSIT_DATA
#   naming a folder with episodes.yml);
# - the release-name parser's names per second, measured through
#   "vl-rules-tool name-parse" on COUNT names (default 20000) read from
#   standard input in one process; the time includes starting the process and
#   printing one JSON line per name;
# - the time of one "VideoLoaded" run (built-in rules, then the store's
#   default rules) per video, over RUNS names (default 1000) of the same
#   shapes, with a temporary home (bound: under 10 ms per run).
# Needs a built tree (BUILD, default build) with vl-rules-tool and vidlore_tests
# built.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
count=${COUNT:-20000}
tool=$build/tests/tools/vl-rules-tool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fan-sub and TV names of the usual shapes, with varying titles and numbers.
python3 - "$count" > "$work/names.txt" <<'PY'
import random, sys
random.seed(7)
words = ["Kimi", "no", "Na", "wa", "Shingeki", "Kyojin", "Some", "Show", "Dark", "Matter", "Blue", "Exorcist",
         "The", "Office", "Doctor", "Who", "Fate", "Zero", "Steins", "Gate", "Mr.", "Robot", "Toradora!"]
groups = ["HorribleSubs", "Coalgirls", "ANBU", "Taka", "SubsPlease", "Erai-raws"]
def title(sep):
    return sep.join(random.choice(words) for _ in range(random.randint(1, 4)))
shapes = [
    lambda: "[%s] %s - %02d [%s].mkv" % (random.choice(groups), title(" "), random.randint(1, 99), random.choice(["720p", "1080p"])),
    lambda: "[%s]_%s_-_%02dv2_[%08X].mkv" % (random.choice(groups), title("_"), random.randint(1, 99), random.getrandbits(32)),
    lambda: "%s.S%02dE%02d.%s.WEB-DL.DD5.1.H.264-GRP.mkv" % (title("."), random.randint(1, 12), random.randint(1, 24), random.choice(["720p", "1080p"])),
    lambda: "%s - %dx%02d - %s.avi" % (title(" "), random.randint(1, 9), random.randint(1, 24), title(" ")),
    lambda: "%s.%d.1080p.BluRay.x264-GRP.mkv" % (title("."), random.randint(1950, 2024)),
]
for _ in range(int(sys.argv[1])):
    print(random.choice(shapes)())
PY

"$build/tests/vidlore_tests" --gtest_filter=ReleaseNameTable.NamingPatternsPerClass 2>&1 | grep 'every element right'

guessit_data=${GUESSIT_DATA:-/usr/lib/python3/dist-packages/guessit/test}
if [ ! -f "$guessit_data/episodes.yml" ]; then
  echo "no guessit test data in $guessit_data: apt-get install python3-guessit, or set GUESSIT_DATA" >&2
  exit 1
fi
python3 "$root/bench/rules/guessit-episodes.py" "$tool" "$guessit_data"

seconds() { local start end; start=$(date +%s.%N); "$@" > /dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
parse=$(seconds "$tool" name-parse < "$work/names.txt")
printf 'names: %d\nparse: %.3f s, %.0f names/s (%.1f us per name, JSON output included)\n' \
  "$count" "$parse" "$(echo "$count / $parse" | bc -l)" "$(echo "$parse * 1000000 / $count" | bc -l)"

# The run bench is built as vl-rules-tool is: its compile flags and its link
# line come from the built tree.
runs=${RUNS:-1000}
python3 - "$build" "$root/bench/rules/RunBench.cpp" "$work/rules-run-bench" <<'PY'
import json, os, shlex, subprocess, sys
build, source, program = sys.argv[1:]
# The tool's own source, or the unity source that holds it.
entry = next(e for e in json.load(open(os.path.join(build, "compile_commands.json")))
             if e["file"].endswith("vl-rules-tool/RunCommand.cpp")
             or ("vl-rules-tool.dir/Unity/" in e["file"] and e["file"].endswith(".cxx")))
words = entry.get("arguments") or shlex.split(entry["command"])
compile_args, skip = [], False
for word in words:
    if skip:
        skip = False
    elif word in ("-o", "-c", "-MT", "-MF"):
        skip = True
    elif word != "-MD":
        compile_args.append(word)
obj = program + ".o"
subprocess.run(compile_args + ["-c", source, "-o", obj], cwd=entry["directory"], check=True)
link = subprocess.run(["ninja", "-C", build, "-t", "commands", "tests/tools/vl-rules-tool"], check=True,
                      capture_output=True, text=True).stdout.strip().splitlines()[-1]
link = link.removeprefix(": && ").removesuffix(" && :")
words, out, skip = shlex.split(link), [], False
for word in words:
    if skip:
        skip = False
    elif word == "-o":
        skip = True
    elif not (word.endswith(".o") and "vl-rules-tool.dir" in word):
        out.append(word)
subprocess.run(out[:1] + [obj, "-o", program] + out[1:], cwd=build, check=True)
PY
head -n "$runs" "$work/names.txt" > "$work/run-names.txt"
home=$work/home
mkdir -p "$home"/{home,config,data,cache,state,runtime}
chmod 700 "$home/runtime"
HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" "$work/rules-run-bench" "$work/run-names.txt"
