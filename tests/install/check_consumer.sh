#!/bin/sh
# Builds examples/decode_to_wav.c against an installed prefix and checks that
# its WAV files hold exactly the PCM that `tembra -s` writes.
#
#   check_consumer.sh pkg-config|cmake PREFIX WORK_DIR C_COMPILER EXAMPLE TEMBRA STREAM...
set -eu
how=$1 prefix=$2 work=$3 cc=$4 example=$5 tembra=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work/reference"
case $how in
  pkg-config)
    pc=$(find "$prefix" -name tembra.pc)
    flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs --static tembra)
    # shellcheck disable=SC2086
    "$cc" -std=c99 -Wall -Wextra -Werror -o "$work/decode_to_wav" "$example" $flags
    program=$work/decode_to_wav
    ;;
  cmake)
    cmake -S "$here/consumer" -B "$work/build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE_SOURCE="$example" > "$work/configure.log"
    cmake --build "$work/build" > "$work/build.log"
    program=$work/build/decode_to_wav
    ;;
  *) echo "unknown way of building: $how" >&2; exit 2 ;;
esac

# A little-endian 32-bit field of a file.
field() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

for stream in "$@"; do
  name=$(basename "$stream")
  (cd "$work/reference" && rm -f testout.raw && "$tembra" -s -q "$stream")
  "$program" "$stream" "$work/out.wav"
  tail -c +45 "$work/out.wav" > "$work/out.pcm"
  if ! cmp -s "$work/out.pcm" "$work/reference/testout.raw"; then
    echo "$name: the WAV data differ from tembra -s" >&2
    exit 1
  fi
  size=$(wc -c < "$work/out.wav")
  if [ "$(field "$work/out.wav" 4)" -ne $((size - 8)) ] || [ "$(field "$work/out.wav" 40)" -ne $((size - 44)) ]; then
    echo "$name: the sizes in the WAV header are wrong" >&2
    exit 1
  fi
  echo "$name: $((size - 44)) bytes of PCM, the same as tembra -s"
done
