#!/usr/bin/env bash
# Writes golden.txt: for every clean stream (the compliance vectors that play
# to their end without a message, and the encoder streams in streams/) and
# every option set, the MD5 of testout.raw and of standard error and the
# exit code that the given player gives. Run it only when a change of output
# is meant.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
player="$(realpath "${1:?usage: record.sh path/to/tembra}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
option_sets=("" "-l" "-r" "-m" "-v" "-f 12345" "-f 90000" "-c -f 400000" "-m -f 70000")

run() {  # run <stream name> <options...>: prints md5|exit|md5
  local name="$1"; shift
  rm -f "$work/testout.raw"
  local code=0
  (cd "$work" && "$player" -s "$@" "$name" >/dev/null 2>"$work/err") || code=$?
  local pcm="-"
  [ -f "$work/testout.raw" ] && pcm="$(md5sum <"$work/testout.raw" | cut -d' ' -f1)"
  echo "$pcm|$code|$(md5sum <"$work/err" | cut -d' ' -f1)"
}

out="$here/golden.txt"
echo "# stream|options|md5 of testout.raw|exit code|md5 of standard error" >"$out"
for stream in "$here"/../vectors/*.bit "$here"/streams/*; do
  name="$(basename "$stream")"
  # The damaged compliance streams are left out: what they give may change.
  case "$name" in ILL*) continue ;; esac
  cp "$stream" "$work/$name"
  first="$(run "$name")"
  # Only streams that play to their end with nothing on standard error.
  [ "${first#*|}" = "0|d41d8cd98f00b204e9800998ecf8427e" ] || { rm "$work/$name"; continue; }
  rel="$(realpath --relative-to="$here" "$stream")"
  for opts in "${option_sets[@]}"; do
    # shellcheck disable=SC2086
    echo "$rel|$opts|$(run "$name" $opts)" >>"$out"
  done
  rm "$work/$name"
done
