#!/usr/bin/env python3
"""The share of labelled episode names whose title, season and episode the
release-name parser gets right.

The names and their labels are the YAML test data that Debian's
python3-guessit package installs (episodes.yml, various.yml and rules/*.yml):
every entry of type "episode" that labels a title, except the entries that
only hold under options of that program and the negated ones (a leading "-").
Only the data files are read (with PyYAML, python3-yaml).

The parser sees the last path component, as the rules hand it the file name.
A name counts as right when
- the title equals the labelled one, compared without regard to case and to
  anything but letters and digits ("Mr. Robot" and "mr robot" are one title);
- the seasons are the labelled ones, compared as numbers ("S01" is season 1)
  and each counted once, none where none is labelled;
- the episodes are the labelled ones the same way; a range given by its ends
  ("01-03" as 1 and 3) matches the list of its members; an episode with a
  letter or a fraction ("01b", "07.5") counts by its leading number.

Usage: guessit-episodes.py TOOL [DATA_DIR] [--misses]
TOOL is the built vl-rules-tool; DATA_DIR defaults to the package's folder.
"""
import json
import os
import re
import subprocess
import sys

import yaml

DEFAULT_DATA = "/usr/lib/python3/dist-packages/guessit/test"
FILES = ["episodes.yml", "various.yml"]


def entries(path):
    """(name, labels) pairs in file order; several names before one label
    block share it, and __default__ fills what a block leaves out."""
    with open(path, encoding="utf-8") as stream:
        data = yaml.safe_load(stream) or {}
    default = data.pop("__default__", None) or {}
    pending = []
    for name, labels in data.items():
        if labels is None:
            pending.append(name)
            continue
        for each in pending + [name]:
            merged = dict(default)
            merged.update(labels)
            yield str(each), merged
        pending = []


def corpus(directory):
    files = [os.path.join(directory, f) for f in FILES]
    rules = os.path.join(directory, "rules")
    if os.path.isdir(rules):
        files += sorted(os.path.join(rules, f) for f in os.listdir(rules) if f.endswith(".yml"))
    seen = set()
    for path in files:
        for name, labels in entries(path):
            if labels.get("type") != "episode" or "title" not in labels or "options" in labels:
                continue
            if name.startswith("-") or name in seen:
                continue
            seen.add(name)
            yield name, labels


def numbers(value):
    if value is None:
        return []
    return [int(v) for v in (value if isinstance(value, list) else [value])]


def leading_number(text):
    match = re.match(r"\d+(?:\.\d+)?", text.strip())
    return float(match.group(0)) if match else None


def same_numbers(found, expected):
    values = [leading_number(v) for v in found]
    if None in values:
        return False
    values = sorted(set(values))
    if values == sorted(set(expected)):
        return True
    # "01-03": the ends of a range stand for all of it
    return (len(values) == 2 and values[0] < values[1] and values[0] == int(values[0])
            and values[1] == int(values[1]) and expected == list(range(int(values[0]), int(values[1]) + 1)))


def folded(text):
    return "".join(c for c in text.lower() if c.isalnum())


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    show_misses = "--misses" in sys.argv
    if not args:
        sys.exit(__doc__)
    tool = args[0]
    directory = args[1] if len(args) > 1 else DEFAULT_DATA
    if not os.path.isfile(os.path.join(directory, "episodes.yml")):
        sys.exit("no guessit test data in %s (apt-get install python3-guessit)" % directory)

    names = list(corpus(directory))
    files = [re.split(r"[/\\]", name)[-1] for name, _ in names]
    output = subprocess.run([tool, "name-parse"], input="\n".join(files) + "\n", capture_output=True, text=True,
                            check=True).stdout.splitlines()
    if len(output) != len(files):
        sys.exit("the tool answered %d lines for %d names" % (len(output), len(files)))

    right = 0
    reachable = reachable_right = 0
    parts = {"title": 0, "season": 0, "episode": 0}
    for (name, labels), file_name, line in zip(names, files, output):
        found = json.loads(line)
        title = ", ".join(found.get("anime_title", []))
        checks = {
            "title": folded(title) == folded(str(labels["title"])),
            "season": same_numbers(found.get("anime_season", []), numbers(labels.get("season"))),
            "episode": same_numbers(found.get("episode_number", []), numbers(labels.get("episode"))),
        }
        for part, ok in checks.items():
            parts[part] += ok
        ok = all(checks.values())
        right += ok
        # The title is in the file name itself, not only in a folder's.
        if folded(str(labels["title"])) in folded(file_name):
            reachable += 1
            reachable_right += ok
        if show_misses and not ok:
            print("miss: %s: title %r season %s episode %s (expected %r, %s, %s)" % (
                file_name, title, found.get("anime_season", []), found.get("episode_number", []),
                labels["title"], labels.get("season"), labels.get("episode")))

    total = len(names)
    print("guessit episode names: %d; title, season and episode right: %d (%.1f %%)" % (total, right,
                                                                                       100.0 * right / total))
    print("  title right %d, season right %d, episode right %d" % (parts["title"], parts["season"],
                                                                    parts["episode"]))
    print("  names whose file name holds the title: %d; right: %d (%.1f %%)" % (
        reachable, reachable_right, 100.0 * reachable_right / reachable))


if __name__ == "__main__":
    main()
