#!/usr/bin/env bash
# Decoding speed of tembra (both builds) against mpg123, ffmpeg and minimp3
# on long Layer I, II and III streams. See bench/README.md.
#
#   bench/run_benchmark.sh [options] [BUILD_DIR]      (BUILD_DIR defaults to build/ in the source tree)
#
# Options:
#   --build        configure BUILD_DIR if needed and build tembra and tembra-tuned first
#   --seconds N    length of the made streams in seconds (default 600)
#   --repeat N     timed runs per decoder and stream, taken in turn; the median is shown (default 5)
#   --minimp3 DIR  directory with minimp3.h (https://github.com/lieff/minimp3; default: $MINIMP3_DIR)
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$source_dir/build
do_build=0
seconds=600
repeat=5
minimp3_dir=${MINIMP3_DIR:-}

usage() { sed -n '2,12s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }

while [[ $# -gt 0 ]]; do
  case $1 in
    --build) do_build=1 ;;
    --seconds) seconds=${2:?--seconds needs a value}; shift ;;
    --repeat) repeat=${2:?--repeat needs a value}; shift ;;
    --minimp3) minimp3_dir=${2:?--minimp3 needs a directory}; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "unknown option $1" >&2; usage >&2; exit 2 ;;
    *) build_dir=$1 ;;
  esac
  shift
done
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "--seconds: whole seconds > 0" >&2; exit 2; }
[[ $repeat =~ ^[0-9]+$ && $repeat -gt 0 ]] || { echo "--repeat: a count > 0" >&2; exit 2; }

case $build_dir in /*) ;; *) build_dir=$PWD/$build_dir ;; esac

if [[ $do_build == 1 ]]; then
  if [[ ! -f $build_dir/CMakeCache.txt ]]; then
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
  fi
  cmake --build "$build_dir" --target tembra tembra-tuned -j2
fi

for tool in mpg123 ffmpeg twolame lame cc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (apt-get install $tool)" >&2; exit 1; }
done
players=()
for name in tembra tembra-tuned; do
  if [[ -x $build_dir/$name ]]; then
    players+=("$name")
  else
    echo "note: $build_dir/$name not found (build it, or pass --build)" >&2
  fi
done

# Playback: tembra's default output (its mixer threads and libasound) into
# ALSA's null device, which takes every buffer at once; what it costs over
# -s is the price of playing. Next to it, -s as it is used: writing a real
# testout.raw (in the temporary directory, removed after each run).
if [[ -x $build_dir/tembra ]]; then
  players+=(tembra-play tembra-file)
fi
# The decoder library on its own: bench/library_loop.c, a C program reading
# a stream in chunks through the library's C interface, as an embedder would
# (next to minimp3, which bench/minimp3_driver.c runs in the same loop).
library=$build_dir/libtembra.a
if [[ -f $library ]]; then
  players+=(tembra-lib)
else
  echo "note: $library not found: tembra-lib left out (build the tembra_decoder target)" >&2
fi

cache=$build_dir/bench
mkdir -p "$cache"
work=$(mktemp -d "${TMPDIR:-/tmp}/tembra-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'pcm.!default { type null }\n' >"$work/asound.conf"

# ---------------------------------------------------------------------------
# Streams, made once per length and kept in $cache.

# A stereo test signal: a chord that changes every two seconds, its
# harmonics, a slow sweep, noise, and a percussive burst every half second
# (so that Layer III encoders switch to short blocks now and then).
make_signal() {
  local wav=$1
  local tone='(0.22*sin(2*PI*F*t)+0.10*sin(4*PI*F*t)+0.06*sin(6.02*PI*F*t))'
  local f1='110*pow(2,mod(floor(t/2)*5,12)/12)'
  local f2='165*pow(2,mod(floor(t/2)*7,12)/12)'
  local sweep='0.08*sin(2*PI*(300+150*mod(t,20))*t)'
  local hit='0.35*exp(-25*mod(t,0.5))*(2*random(0)-1)'
  local noise='0.03*(2*random(1)-1)'
  local left="${tone//F/$f1}+${sweep}+${hit}+${noise}"
  local right="${tone//F/$f2}+${sweep}+0.7*${hit}+${noise}"
  ffmpeg -v error -y -f lavfi -i "aevalsrc=exprs='${left}|${right}':s=44100:d=${seconds}" \
    -c:a pcm_s16le "$wav"
}

# Checks that a made stream starts with a frame header at byte 0.
starts_with_frame() {
  local first
  first=$(od -An -tx1 -N2 "$1" | tr -d ' ')
  [[ $first == ff[ef]? ]]
}

# Decoded length in bytes of 16-bit PCM, by mpg123, cached beside the stream.
reference_bytes() {
  local stream=$1
  if [[ ! -s $stream.bytes ]]; then
    mpg123 -q -s --no-gapless "$stream" | wc -c >"$stream.bytes"
  fi
  tr -d ' \n' <"$stream.bytes"
}

layer1=$cache/layer1-44k-384k-stereo-${seconds}s.mp1
layer2=$cache/layer2-44k-192k-stereo-${seconds}s.mp2
layer3_128=$cache/layer3-44k-128k-joint-${seconds}s.mp3
layer3_320=$cache/layer3-44k-320k-joint-${seconds}s.mp3

if [[ ! -s $layer1 ]]; then
  # No packaged encoder writes Layer I, so one compliance stream (44.1 kHz,
  # 384 kbit/s, stereo and joint stereo, with checksums) is repeated: its
  # frames are all complete, so the copies form one valid stream.
  vector=$source_dir/tests/vectors/l1-fl2.bit
  one=$(mpg123 -q -s --no-gapless "$vector" | wc -c)
  copies=$(( (seconds * 44100 * 4 + one - 1) / one ))
  echo "making $(basename "$layer1") ($copies copies of l1-fl2.bit)" >&2
  for ((i = 0; i < copies; ++i)); do cat "$vector"; done >"$layer1.part"
  mv "$layer1.part" "$layer1"
fi
if [[ ! -s $layer2 || ! -s $layer3_128 || ! -s $layer3_320 ]]; then
  echo "making a ${seconds} s test signal" >&2
  make_signal "$work/signal.wav"
  if [[ ! -s $layer2 ]]; then
    echo "making $(basename "$layer2")" >&2
    twolame --quiet -m s -b 192 "$work/signal.wav" "$layer2.part"
    mv "$layer2.part" "$layer2"
  fi
  for rate in 128 320; do
    out=$cache/layer3-44k-${rate}k-joint-${seconds}s.mp3
    if [[ ! -s $out ]]; then
      echo "making $(basename "$out")" >&2
      # -t: no Xing/Info frame, and lame adds no ID3 tag unless asked, so
      # the stream starts with its first audio frame.
      lame --quiet -t --cbr -b "$rate" -m j "$work/signal.wav" "$out.part"
      mv "$out.part" "$out"
    fi
  done
  rm -f "$work/signal.wav"
fi
for stream in "$layer1" "$layer2" "$layer3_128" "$layer3_320"; do
  starts_with_frame "$stream" || { echo "$stream does not start with a frame" >&2; exit 1; }
done

# ---------------------------------------------------------------------------
# Peers.

# minimp3 is built here, -O2, from its single header (not part of this
# project; see bench/README.md) and our driver bench/minimp3_driver.c.
peers=(mpg123 ffmpeg)
if [[ -n $minimp3_dir && -f $minimp3_dir/minimp3.h ]]; then
  cc -O2 -I"$minimp3_dir" -o "$work/minimp3" "$source_dir/bench/minimp3_driver.c" -lm
  peers+=(minimp3)
else
  echo "note: minimp3 left out (give --minimp3 DIR or set MINIMP3_DIR to a directory with minimp3.h)" >&2
fi
if [[ " ${players[*]} " == *" tembra-lib "* ]]; then
  # The C++ runtime is linked in statically, as the players link it, so that
  # the memory figures compare.
  cc -O2 -I"$source_dir/lib/include" -o "$work/library_loop" "$source_dir/bench/library_loop.c" "$library" \
    -static-libgcc -Wl,--as-needed -Wl,-Bstatic -lstdc++ -Wl,-Bdynamic -lm
fi

# ---------------------------------------------------------------------------
# Measuring.

# Runs a command with its output to /dev/null and prints
# "CPU_SECONDS PEAK_RSS_KB EXIT_CODE": user + system time and the largest
# resident set, as the kernel accounted them for the finished process.
cpu_run() {
  local rc=0
  /usr/bin/time -o "$work/time" -f '%U %S %M' "$@" >/dev/null 2>"$work/stderr" || rc=$?
  awk -v rc="$rc" 'END { printf "%.3f %d %d\n", $1 + $2, $3, rc }' "$work/time"
}

# The float decoders of each peer, the fastest build of each for this
# processor: mpg123 picks among the decoders it lists.
mpg123_decoder() {
  local best="" best_cpu="" name result cpu rss rc round
  local names
  names=$(mpg123 --list-cpu 2>/dev/null | sed -n 's/^Supported decoders: //p')
  # One untimed run reads the stream into the page cache; then the least of
  # three runs per decoder, taken in turn.
  mpg123 -q -s --no-gapless "$layer3_128" >/dev/null 2>&1 || true
  for ((round = 0; round < 3; ++round)); do
    for name in $names; do
      [[ $name == *dither* ]] && continue
      result=$(cpu_run mpg123 --cpu "$name" -q -s --no-gapless "$layer3_128")
      read -r cpu rss rc <<<"$result"
      [[ $rc == 0 ]] || continue
      if [[ -z $best ]] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then
        best=$name best_cpu=$cpu
      fi
    done
  done
  echo "${best:-generic}"
}

ffmpeg_codec() {
  case $1 in
    *.mp1) echo mp1float ;;
    *.mp2) echo mp2float ;;
    *) echo mp3float ;;
  esac
}

# One run of a decoder on a stream; tembra runs in $work/play, where
# testout.raw is a link to /dev/null once the check run has been made.
run_decoder() {
  local decoder=$1 stream=$2
  case $decoder in
    tembra-play) (cd "$work/play" && ALSA_CONFIG_PATH=$work/asound.conf cpu_run "$build_dir/tembra" -q "$stream") ;;
    tembra-file)
      mkdir -p "$work/file"
      (cd "$work/file" && rm -f testout.raw && cpu_run "$build_dir/tembra" -s -q "$stream")
      rm -f "$work/file/testout.raw" ;;
    tembra-lib) cpu_run "$work/library_loop" "$stream" ;;
    tembra*) (cd "$work/play" && cpu_run "$build_dir/$decoder" -s -q "$stream") ;;
    mpg123) cpu_run mpg123 --cpu "$mpg123_cpu" -q -s --no-gapless "$stream" ;;
    ffmpeg) cpu_run ffmpeg -nostdin -threads 1 -v error -c:a "$(ffmpeg_codec "$stream")" -i "$stream" \
              -f s16le -y /dev/null ;;
    minimp3) cpu_run "$work/minimp3" "$stream" ;;
  esac
}

# Plays a stream once with a tembra build into a real testout.raw and checks
# that it succeeds with as much PCM as mpg123 makes, within two frames.
check_tembra() {
  local decoder=$1 stream=$2 expected=$3 result cpu rss rc got diff
  rm -rf "$work/play" && mkdir -p "$work/play"
  result=$(run_decoder "$decoder" "$stream")
  read -r cpu rss rc <<<"$result"
  if [[ $rc != 0 ]]; then
    echo "  $decoder on $(basename "$stream"): exit code $rc: $(head -c 200 "$work/stderr")" >&2
    return 1
  fi
  got=$(stat -c %s "$work/play/testout.raw" 2>/dev/null || echo 0)
  diff=$(( got > expected ? got - expected : expected - got ))
  if (( diff > 2 * 1152 * 4 )); then
    echo "  $decoder on $(basename "$stream"): $got bytes of PCM, expected $expected" >&2
    return 1
  fi
  rm -f "$work/play/testout.raw"
  ln -s /dev/null "$work/play/testout.raw"
}

# Decodes a stream once with the library loop and checks that it succeeds
# with as much PCM as mpg123 makes, within two frames.
check_library_loop() {
  local stream=$1 expected=$2 got diff
  if ! "$work/library_loop" "$stream" >"$work/lib.pcm" 2>"$work/stderr"; then
    echo "  tembra-lib on $(basename "$stream"): $(head -c 200 "$work/stderr")" >&2
    return 1
  fi
  got=$(stat -c %s "$work/lib.pcm")
  rm -f "$work/lib.pcm"
  diff=$(( got > expected ? got - expected : expected - got ))
  if (( diff > 2 * 1152 * 4 )); then
    echo "  tembra-lib on $(basename "$stream"): $got bytes of PCM, expected $expected" >&2
    return 1
  fi
}

# Plays a stream once through the null device and checks that it succeeds.
check_playback() {
  local result cpu rss rc
  result=$(run_decoder tembra-play "$1")
  read -r cpu rss rc <<<"$result"
  if [[ $rc != 0 ]]; then
    echo "  tembra-play on $(basename "$1"): exit code $rc: $(head -c 200 "$work/stderr")" >&2
    return 1
  fi
}

# True when a CPU time is long enough to divide by: GNU time counts in
# hundredths of a second, so a shorter run shows as 0.
measurable() { awk -v t="$1" 'BEGIN { exit !(t >= 0.01) }'; }

too_short=0
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
build_type=$(grep -s '^CMAKE_BUILD_TYPE' "$build_dir/CMakeCache.txt" | cut -d= -f2)
echo "tembra build: ${build_type:-Release (the default)}" \
     "(tuned for $(grep -s '^TEMBRA_TUNED_ARCH' "$build_dir/CMakeCache.txt" | cut -d= -f2))"
mpg123_cpu=$(mpg123_decoder)
echo "$(mpg123 --version | head -1) (decoder $mpg123_cpu); $(ffmpeg -version | head -1 | cut -d' ' -f1-3)" \
     "(-threads 1, float decoders)${minimp3_dir:+; minimp3 cc -O2}"
echo "CPU time is user + system, the median of $repeat runs taken in turn; x real time = audio duration / CPU time;"
echo "ratio = CPU time / the fastest peer's; peak RSS of the last run"
echo
printf '%-34s %9s  %-13s %8s  %10s  %9s  %7s\n' stream duration decoder "CPU s" "x real" "peak RSS" ratio
for stream in "$layer1" "$layer2" "$layer3_128" "$layer3_320"; do
  bytes=$(reference_bytes "$stream")
  duration=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / (44100 * 4) }')
  decoders=()
  for decoder in "${players[@]}"; do
    if [[ $decoder == tembra-play ]]; then
      check_playback "$stream" && decoders+=("$decoder")
    elif [[ $decoder == tembra-file ]]; then
      decoders+=("$decoder")
    elif [[ $decoder == tembra-lib ]]; then
      check_library_loop "$stream" "$bytes" && decoders+=("$decoder")
    else
      check_tembra "$decoder" "$stream" "$bytes" && decoders+=("$decoder")
    fi
  done
  decoders+=("${peers[@]}")
  declare -A times=() rss=() failed=()
  # Runs alternate between the decoders, so drift of the machine's speed
  # falls on all of them alike.
  for ((i = 0; i < repeat; ++i)); do
    for decoder in "${decoders[@]}"; do
      [[ -n ${failed[$decoder]:-} ]] && continue
      read -r cpu peak rc <<<"$(run_decoder "$decoder" "$stream")"
      if [[ $rc != 0 ]]; then
        echo "  $decoder on $(basename "$stream"): exit code $rc: $(head -c 200 "$work/stderr")" >&2
        failed[$decoder]=1
        continue
      fi
      times[$decoder]+="$cpu "
      rss[$decoder]=$peak
    done
  done
  declare -A medians=()
  fastest_peer=""
  for decoder in "${decoders[@]}"; do
    [[ -n ${failed[$decoder]:-} ]] && continue
    medians[$decoder]=$(tr ' ' '\n' <<<"${times[$decoder]}" | grep . | median)
    if [[ $decoder != tembra* ]] && measurable "${medians[$decoder]}"; then
      if [[ -z $fastest_peer ]] || awk -v a="${medians[$decoder]}" -v b="${medians[$fastest_peer]}" 'BEGIN { exit !(a < b) }'; then
        fastest_peer=$decoder
      fi
    fi
  done
  for decoder in "${players[@]}" "${peers[@]}"; do
    if [[ -z ${medians[$decoder]:-} ]]; then
      printf '%-34s %8ss  %-13s %8s  %10s  %9s  %7s\n' "$(basename "$stream")" "$duration" "$decoder" n/a n/a n/a n/a
      continue
    fi
    cpu=${medians[$decoder]}
    factor=n/a ratio=n/a
    if measurable "$cpu"; then
      factor=$(awk -v d="$duration" -v c="$cpu" 'BEGIN { printf "%.0f", d / c }')
      [[ -n $fastest_peer ]] && ratio=$(awk -v a="$cpu" -v b="${medians[$fastest_peer]}" 'BEGIN { printf "%.2f", a / b }')
    else
      cpu="<0.01" too_short=1
    fi
    printf '%-34s %8ss  %-13s %8s  %10s  %7s KB  %7s\n' "$(basename "$stream")" "$duration" "$decoder" "$cpu" \
      "$factor" "${rss[$decoder]}" "$ratio"
  done
  if [[ -n $fastest_peer ]]; then echo "  fastest peer: $fastest_peer"; fi
  if measurable "${medians[tembra-play]:-0}" && measurable "${medians[tembra]:-0}"; then
    line=$(awk -v p="${medians[tembra-play]}" -v s="${medians[tembra]}" \
      'BEGIN { printf "  playback (tembra-play) / tembra -s: %.2f", p / s }')
    if measurable "${medians[tembra-file]:-0}"; then
      line+=$(awk -v p="${medians[tembra-play]}" -v f="${medians[tembra-file]}" \
        'BEGIN { printf "; / tembra -s writing testout.raw (tembra-file): %.2f", p / f }')
    fi
    echo "$line"
  fi
  unset times rss failed medians
done
if [[ $too_short == 1 ]]; then
  echo
  echo "<0.01: shorter than GNU time measures (hundredths of a second); no ratio or real-time factor for it."
  echo "Give a longer --seconds for figures to compare."
fi
