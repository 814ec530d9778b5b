#!/usr/bin/env bash
# Makes the encoder streams in streams/ (kept in the repository, so that
# their decoded bytes can be pinned down whatever encoder versions a machine
# has). Needs sox, twolame and lame. lame's -t leaves out the info frame.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/streams"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
for r in 44100 48000 32000; do
  # Two different noises, one per channel, with plucked notes four times a
  # second for the attacks that make short blocks.
  sox -R -n -r $r -c 2 noise$r.wav synth 3 pinknoise brownnoise vol 0.4
  sox -R -n -r $r -c 2 pluck$r.wav synth 0.25 pluck C3 pluck G3 vol 0.8 repeat 11
  sox -R -m noise$r.wav pluck$r.wav sig$r.wav
done
mkdir -p "$out"
twolame --quiet -m s -b 192 sig44100.wav "$out/l2-44k-stereo-192.mp2"
twolame --quiet -m j -b 128 sig44100.wav "$out/l2-44k-joint-128.mp2"
twolame --quiet -m d -b 192 sig48000.wav "$out/l2-48k-dual-192.mp2"
twolame --quiet -m m -b 96 sig44100.wav "$out/l2-44k-mono-96.mp2"
twolame --quiet -m s -b 256 -p sig48000.wav "$out/l2-48k-stereo-256-crc.mp2"
twolame --quiet -m j -b 64 sig32000.wav "$out/l2-32k-joint-64.mp2"
twolame --quiet -m m -b 32 sig32000.wav "$out/l2-32k-mono-32.mp2"
lame --quiet -t -m j -b 128 sig44100.wav "$out/l3-44k-joint-128.mp3"
lame --quiet -t -m s -b 320 sig44100.wav "$out/l3-44k-stereo-320.mp3"
lame --quiet -t -V 2 sig44100.wav "$out/l3-44k-vbr-v2.mp3"
lame --quiet -t -m m -b 64 sig48000.wav "$out/l3-48k-mono-64.mp3"
lame --quiet -t -m f -b 96 -p sig32000.wav "$out/l3-32k-ms-96-crc.mp3"
lame --quiet -t -m j -b 48 --resample 32 sig32000.wav "$out/l3-32k-joint-48.mp3"
