#!/usr/bin/env bash
# Decoding speed of tembra (both builds) against mpg123 and ffmpeg on long
# Layer I, II and III streams. See bench/README.md.
#
#   bench/run_benchmark.sh [options] [BUILD_DIR]      (BUILD_DIR defaults to build/ in the source tree)
#
# Options:
#   --build        configure BUILD_DIR if needed and build tembra and tembra-tuned first
#   --seconds N    length of the made streams in seconds (default 300)
#   --repeat N     runs per decoder and stream; the least CPU time is kept (default 5)
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$source_dir/build
do_build=0
seconds=300
repeat=5

usage() { sed -n '2,11s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }

while [[ $# -gt 0 ]]; do
  case $1 in
    --build) do_build=1 ;;
    --seconds) seconds=${2:?--seconds needs a value}; shift ;;
    --repeat) repeat=${2:?--repeat needs a value}; shift ;;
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

for tool in mpg123 ffmpeg twolame lame; do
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

cache=$build_dir/bench
mkdir -p "$cache"
work=$(mktemp -d "${TMPDIR:-/tmp}/tembra-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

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
# Measuring.

# Runs a command with its output to /dev/null and prints "CPU_SECONDS EXIT_CODE".
# CPU time is user + system time of the command and its children, read
# with the shell's times builtin in a subshell that runs nothing else.
cpu_run() {
  (
    set +e
    ("$@") >/dev/null 2>"$work/stderr"
    rc=$?
    # times must run in this shell (not in a pipeline) to see its children.
    times >"$work/times"
    awk -v rc="$rc" 'NR == 2 {
        n = split($0, f, /[ \t]+/); total = 0
        for (i = 1; i <= n; ++i) { if (f[i] == "") continue
          split(f[i], ms, /m/); sub(/s$/, "", ms[2]); total += ms[1] * 60 + ms[2] }
        printf "%.3f %d\n", total, rc }' "$work/times"
  )
}

run_tembra() {
  cd "$work/play" && exec "$1" -s -q "$2"
}

run_mpg123() { exec mpg123 -q -s --no-gapless "$1"; }

run_ffmpeg() { exec ffmpeg -nostdin -threads 1 -v error -i "$1" -f s16le -y /dev/null; }

# Plays a stream once with a tembra build into a real testout.raw and checks
# that it succeeds with as much PCM as mpg123 makes, within two frames.
check_tembra() {
  local decoder=$1 stream=$2 expected=$3 result cpu rc got diff
  rm -rf "$work/play" && mkdir -p "$work/play"
  result=$(cpu_run run_tembra "$build_dir/$decoder" "$stream")
  read -r cpu rc <<<"$result"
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
}

# Prints the least CPU time of $repeat runs, or "n/a" when the decoder fails.
# tembra is first checked by check_tembra; the timed runs then write
# testout.raw to /dev/null, as the other decoders write their PCM.
measure() {
  local decoder=$1 stream=$2 expected=$3 best="" result cpu rc
  if [[ $decoder == tembra* ]]; then
    check_tembra "$decoder" "$stream" "$expected" || { echo n/a; return; }
    rm -f "$work/play/testout.raw"
    ln -s /dev/null "$work/play/testout.raw"
  fi
  for ((i = 0; i < repeat; ++i)); do
    case $decoder in
      tembra*) result=$(cpu_run run_tembra "$build_dir/$decoder" "$stream") ;;
      mpg123) result=$(cpu_run run_mpg123 "$stream") ;;
      ffmpeg) result=$(cpu_run run_ffmpeg "$stream") ;;
    esac
    read -r cpu rc <<<"$result"
    if [[ $rc != 0 ]]; then
      echo "  $decoder on $(basename "$stream"): exit code $rc: $(head -c 200 "$work/stderr")" >&2
      echo n/a; return
    fi
    if [[ -z $best ]] || awk -v a="$cpu" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$cpu
    fi
  done
  echo "$best"
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
build_type=$(grep -s '^CMAKE_BUILD_TYPE' "$build_dir/CMakeCache.txt" | cut -d= -f2)
echo "tembra build: ${build_type:-Release (the default)}" \
     "(tuned for $(grep -s '^TEMBRA_TUNED_ARCH' "$build_dir/CMakeCache.txt" | cut -d= -f2))"
echo "$(mpg123 --version | head -1); $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
echo "CPU time is user + system, the least of $repeat runs; x real time = audio duration / CPU time"
echo
printf '%-34s %9s  %-13s %8s  %12s\n' stream duration decoder "CPU s" "x real time"
for stream in "$layer1" "$layer2" "$layer3_128" "$layer3_320"; do
  bytes=$(reference_bytes "$stream")
  duration=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / (44100 * 4) }')
  for decoder in "${players[@]}" mpg123 ffmpeg; do
    cpu=$(measure "$decoder" "$stream" "$bytes")
    if [[ $cpu == n/a ]]; then
      factor=n/a
    else
      factor=$(awk -v d="$duration" -v c="$cpu" 'BEGIN { if (c > 0) printf "%.0f", d / c; else print "inf" }')
    fi
    printf '%-34s %8ss  %-13s %8s  %12s\n' "$(basename "$stream")" "$duration" "$decoder" "$cpu" "$factor"
  done
done
