#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets into OUT/stream,
# OUT/play_list and OUT/tag_reader: the first frames of every test stream, short streams made
# with twolame (Layer II) and lame (Layer III) in every mode, rate and with
# and without checksums, a stream that switches from Layer II to Layer III,
# streams as encoders leave them (ID3 tags, information frames with the LAME
# extension, lower sampling frequencies), streams with tags of every kind and
# junk between frames, two tagged files joined, free-format streams (lame,
# twolame, and Layer I vectors rewritten to bit rate index 0), and a few play
# lists; for the tag reader, the tagged files of tests/tags and the tagged
# stream seeds. Encoders that are missing are skipped.
#
#   tests/fuzz/make_corpus.sh OUT
set -euo pipefail
out=${1:?usage: make_corpus.sh OUT}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seed_bytes=8192

mkdir -p "$out/stream" "$out/play_list" "$out/tag_reader"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Keeps the first seed_bytes bytes of a stream as a seed.
seed() { head -c "$seed_bytes" "$1" > "$out/stream/$2"; }

# Drops a leading ID3v2 tag and a trailing ID3v1 tag, so that the stream
# starts with a frame header.
strip_id3() {
  python3 - "$1" <<'PY'
import sys
path = sys.argv[1]
data = open(path, 'rb').read()
while len(data) >= 10 and data[:3] == b'ID3':
    size = (data[6] & 0x7f) << 21 | (data[7] & 0x7f) << 14 | (data[8] & 0x7f) << 7 | (data[9] & 0x7f)
    data = data[10 + size + (10 if data[5] & 0x10 else 0):]
if len(data) >= 128 and data[-128:-125] == b'TAG':
    data = data[:-128]
open(path, 'wb').write(data)
PY
}

# Prints the first N whole frames of an MPEG-1 stream (Layers II and III).
frames() {
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
rates = {2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
         3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]}
pos = 0
for _ in range(int(sys.argv[2])):
    h = int.from_bytes(data[pos:pos + 4], 'big')
    layer = 4 - (h >> 17 & 3)
    size = 144000 * rates[layer][h >> 12 & 15] // [44100, 48000, 32000][h >> 10 & 3] + (h >> 9 & 1)
    pos += size
sys.stdout.buffer.write(data[:pos])
PY
}

# Writes an MPEG-1 Layer I stream with bit rate index 0 in every header and
# every frame as it was: a free-format stream (checksums left as they were).
free_format_layer1() {
  python3 - "$1" "$2" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
rates = [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448]
pos = 0
while pos + 4 <= len(data):
    h = int.from_bytes(data[pos:pos + 4], 'big')
    frequency = [44100, 48000, 32000][h >> 10 & 3]
    slots = 12000 * rates[h >> 12 & 15] // frequency + ((h >> 9 & 1) if frequency == 44100 else 0)
    data[pos + 2] &= 0x0F
    pos += 4 * slots
open(sys.argv[2], 'wb').write(data)
PY
}

for f in "$root"/tests/vectors/*.bit "$root"/examples/*.mp2; do
  [ -f "$f" ] && seed "$f" "vector-$(basename "$f")"
done
for v in l1-fl2 l1-fl4; do
  free_format_layer1 "$root/tests/vectors/$v.bit" "$work/free-$v.bit"
  seed "$work/free-$v.bit" "free-format-$v"
done

if command -v sox >/dev/null; then
  for rate in 32000 44100 48000; do
    sox -q -n -r $rate -c 2 "$work/stereo-$rate.wav" synth 0.25 sine 440 sine 3000
    sox -q -n -r $rate -c 1 "$work/mono-$rate.wav" synth 0.25 sine 440
    # Clicks on noise, to make the Layer III encoder switch block types.
    sox -q -n -r $rate -c 2 "$work/clicks-$rate.wav" synth 0.25 whitenoise vol 0.5 tremolo 9 100
  done

  if command -v twolame >/dev/null; then
    for rate in 32000 44100 48000; do
      for mode in s j d; do
        for bitrate in 64 96 192 384; do
          twolame --quiet -b $bitrate -m $mode "$work/stereo-$rate.wav" "$work/l2.mp2"
          seed "$work/l2.mp2" "twolame-$rate-$mode-$bitrate"
        done
        twolame --quiet -p -b 128 -m $mode "$work/stereo-$rate.wav" "$work/l2.mp2"
        seed "$work/l2.mp2" "twolame-$rate-$mode-128-crc"
      done
      for bitrate in 32 56 80 192; do
        twolame --quiet -b $bitrate -m m "$work/mono-$rate.wav" "$work/l2.mp2"
        seed "$work/l2.mp2" "twolame-$rate-m-$bitrate"
      done
      twolame --quiet -p -b 64 -m m "$work/mono-$rate.wav" "$work/l2.mp2"
      seed "$work/l2.mp2" "twolame-$rate-m-64-crc"
      # Free format, at a rate no bit rate index names.
      twolame --quiet --freeformat -b 200 -m j "$work/stereo-$rate.wav" "$work/l2.mp2"
      seed "$work/l2.mp2" "twolame-$rate-free-j-200"
      twolame --quiet --freeformat -p -b 72 -m m "$work/mono-$rate.wav" "$work/l2.mp2"
      seed "$work/l2.mp2" "twolame-$rate-free-m-72-crc"
    done
  fi

  if command -v lame >/dev/null; then
    for rate in 32000 44100 48000; do
      khz=$(awk "BEGIN { print $rate / 1000 }")
      for mode in s j m; do
        input="$work/stereo-$rate.wav"
        [ $mode = m ] && input="$work/mono-$rate.wav"
        for bitrate in 32 128 320; do
          lame --quiet -t --resample $khz -b $bitrate -m $mode "$input" "$work/l3.mp3"
          strip_id3 "$work/l3.mp3"
          seed "$work/l3.mp3" "lame-$rate-$mode-$bitrate"
        done
        lame --quiet -t --resample $khz -p -b 112 -m $mode "$input" "$work/l3.mp3"
        strip_id3 "$work/l3.mp3"
        seed "$work/l3.mp3" "lame-$rate-$mode-112-crc"
      done
      lame --quiet -t --resample $khz -b 160 -m j "$work/clicks-$rate.wav" "$work/l3.mp3"
      strip_id3 "$work/l3.mp3"
      seed "$work/l3.mp3" "lame-$rate-clicks"
      # Free format: beyond 320 kbit/s (640 at 32 kHz gives the longest
      # frames accepted), mono with checksums, and a lower sampling rate.
      lame --quiet -t --freeformat --resample $khz -b 640 -m s "$work/clicks-$rate.wav" "$work/l3.mp3"
      strip_id3 "$work/l3.mp3"
      seed "$work/l3.mp3" "lame-$rate-free-s-640"
      lame --quiet -t --freeformat --resample $khz -p -b 100 -m m "$work/mono-$rate.wav" "$work/l3.mp3"
      strip_id3 "$work/l3.mp3"
      seed "$work/l3.mp3" "lame-$rate-free-m-100-crc"
      lame --quiet -t --freeformat --resample $(awk "BEGIN { print $rate / 2000 }") -b 90 -m j \
        "$work/stereo-$rate.wav" "$work/l3.mp3"
      strip_id3 "$work/l3.mp3"
      seed "$work/l3.mp3" "lame-$rate-free-lsf-j-90"
    done
    # As lame and ffmpeg write them: ID3 tags and an information frame.
    lame --quiet -b 64 --tt Title --ta Artist "$work/stereo-44100.wav" "$work/tagged.mp3"
    seed "$work/tagged.mp3" "lame-tagged-info"
    lame --quiet -V 2 --add-id3v2 --tt T "$work/clicks-44100.wav" "$work/vbr.mp3"
    seed "$work/vbr.mp3" "lame-vbr-info"
    lame --quiet --resample 22.05 -b 32 -m m "$work/mono-44100.wav" "$work/lsf.mp3"
    seed "$work/lsf.mp3" "lame-lsf-info"
    if command -v ffmpeg >/dev/null; then
      ffmpeg -v error -y -i "$work/stereo-48000.wav" -b:a 64k "$work/ffmpeg.mp3"
      seed "$work/ffmpeg.mp3" "ffmpeg-id3-info"
    fi
    # Two tagged files joined, cut so that the seam is inside the seed.
    lame --quiet -b 64 --tt One --add-id3v2 "$work/stereo-44100.wav" "$work/one.mp3"
    tail -c 3000 "$work/one.mp3" > "$work/joined.mp3"
    cat "$work/tagged.mp3" >> "$work/joined.mp3"
    seed "$work/joined.mp3" "joined-tagged"
    # Junk and tags of every kind between frames.
    lame --quiet -t --resample 44.1 -b 128 "$work/stereo-44100.wav" "$work/plain.mp3"
    python3 - "$work/plain.mp3" "$out/stream" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
def frame_ends(data, count):
    rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    pos, ends = 0, []
    for _ in range(count):
        h = int.from_bytes(data[pos:pos + 4], 'big')
        pos += 144000 * rates[h >> 12 & 15] // 44100 + (h >> 9 & 1)
        ends.append(pos)
    return ends
e = frame_ends(data, 8)
ape_footer = b'APETAGEX' + (2000).to_bytes(4, 'little') + (40).to_bytes(4, 'little') + bytes(4) + (1 << 31).to_bytes(4, 'little') + bytes(8)
ape = b'APETAGEX' + (2000).to_bytes(4, 'little') + (40).to_bytes(4, 'little') + bytes(4) + (0xA0000000).to_bytes(4, 'little') + bytes(8) + b'a' * 8 + ape_footer
lyrics2 = b'LYRICSBEGININD0000210LYR00005la la' + b'000033' + b'LYRICS200'
id3v1 = b'TAG' + b' ' * 125
junk = bytes((i * 37 + 11) & 0xFF for i in range(300))
id3 = b'ID3\x04\x00\x10\x00\x00\x00\x14' + bytes(20) + b'3DI\x04\x00\x10\x00\x00\x00\x14'
seeds = {
    'junk-between': data[:e[2]] + junk + data[e[2]:e[7]],
    'junk-before': junk + data[:e[6]],
    'tags-between': id3 + data[:e[2]] + id3v1 + ape + lyrics2 + b'LYRICSBEGINxLYRICSEND' + data[e[2]:e[7]] + id3v1,
}
for name, seed in seeds.items():
    open(sys.argv[2] + '/' + name, 'wb').write(seed[:8192])
PY
    # Layer II frames followed by Layer III frames of the same format.
    if command -v twolame >/dev/null; then
      twolame --quiet -b 128 -m j "$work/stereo-44100.wav" "$work/l2.mp2"
      lame --quiet -t -b 128 -m j "$work/stereo-44100.wav" "$work/l3.mp3"
      strip_id3 "$work/l3.mp3"
      { frames "$work/l2.mp2" 3; frames "$work/l3.mp3" 6; frames "$work/l2.mp2" 2; } > "$work/switch.bit"
      seed "$work/switch.bit" "switch-layer2-layer3"
    fi
  fi
fi

# Play lists: comments, quotes, blank and comment lines, a command line on
# the first line (see play_list_fuzzer.cpp).
pl="$out/play_list"
printf 'a.mp2\n  b.mp2   Nice song\n"My Song.mp2" with a comment\n' > "$pl/names"
printf '# comment\n; other\n\n   \n\t# indented\nx.mp2\r\ny.mp2\n' > "$pl/skipped"
printf 'a"b c"d rest\n"unclosed\n' > "$pl/quotes"
printf -- '-v -a -q -s list\nlist first\n.\n..\n' > "$pl/options"
printf -- '-l -m -r -f 2.5 -p 3 -n 1 -z 4096 -t -b -M -c x.mp2\n' > "$pl/all-options"
printf -- '-f\n' > "$pl/missing-value"
printf -- '-@ . a.mp2\n' > "$pl/directory"
printf 'no line feed at the end' > "$pl/no-newline"
head -c 1500 /dev/zero | tr '\0' 'a' > "$pl/long-line"
# Tags: files written by a tagger, and the tagged stream seeds.
cp "$root"/tests/tags/*.mp3 "$out/tag_reader/"
for f in "$out"/stream/*tag*; do
  [ -f "$f" ] && cp "$f" "$out/tag_reader/"
done
echo "corpus: $(ls "$out/stream" | wc -l) streams, $(ls "$out/play_list" | wc -l) play lists," \
  "$(ls "$out/tag_reader" | wc -l) tagged files in $out"
