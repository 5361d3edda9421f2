#!/bin/sh
# Runs a program with HOME and every XDG folder in a temporary folder that is
# removed afterwards: the same home vltest::useTemporaryHome gives the test
# binaries, for the programs ctest starts directly.
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/vidlore-test-home.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home/.config" "$root/home/.local/share" "$root/home/.cache" "$root/home/.local/state" "$root/runtime"
chmod 700 "$root/runtime"
HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" XDG_DATA_HOME="$root/home/.local/share" \
  XDG_CACHE_HOME="$root/home/.cache" XDG_STATE_HOME="$root/home/.local/state" XDG_RUNTIME_DIR="$root/runtime" \
  "$@"
