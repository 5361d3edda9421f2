#!/bin/bash
# Service replies bench (not run by CI): the time the clients' readers take to
# parse a reply of COUNT siblings under one parent (default 15000) and of
# twice as many, through vl-services-probe read-reply: a chapter set of the
# chapter database (the XML-to-dictionary reader), a subtitle search answer
# (the XML-RPC decoder and the model mapper) and a movie of the movie
# database with its cast (JSON and the model mapper). Linear parsing takes
# about twice as long for twice the siblings; a reader that copies its list
# for every new sibling takes four times as long. Needs a built tree (BUILD,
# default build).
. "$(dirname "$0")/../bench.sh" services build
probe=$build/tests/tools/vl-services-probe
hostile=$root/tests/support/make-hostile-files.py
count=${COUNT:-15000}
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache

parse_seconds() { # KIND FILE: the best of three runs
  local best= seconds
  for _ in 1 2 3; do
    seconds=$("$probe" read-reply "$1" "$2" 2>/dev/null | python3 -c 'import json, sys; print(json.load(sys.stdin)["parseSeconds"])')
    if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc)" = 1 ]; then best=$seconds; fi
  done
  echo "$best"
}

for kind in chapter-db xml-rpc json; do
  python3 "$hostile" sibling-reply "$work/$kind-1" "$kind" "$count"
  python3 "$hostile" sibling-reply "$work/$kind-2" "$kind" "$((count * 2))"
  one=$(parse_seconds "$kind" "$work/$kind-1")
  two=$(parse_seconds "$kind" "$work/$kind-2")
  printf '%-11s %6d siblings (%5d KB): %7.3f s   %6d siblings (%5d KB): %7.3f s   ratio %s\n' "$kind" \
    "$count" "$(($(stat -c %s "$work/$kind-1") / 1024))" "$one" \
    "$((count * 2))" "$(($(stat -c %s "$work/$kind-2") / 1024))" "$two" "$(ratio "$two" "$one")"
done
