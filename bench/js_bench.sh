#!/usr/bin/env bash
# The JavaScript package against mpg123-decoder (libmpg123 in WebAssembly,
# from npm): CPU time of decoding ten minutes of Layer III to float32 in
# Node, and the gzipped size of what each ships.
#
#   bench/js_bench.sh [--seconds N] [--repeat N] [BUILD_DIR]
#
# BUILD_DIR (default build) gets js/ (the package, built if missing) and
# bench/ (the streams, made once, and npm-peers/, where mpg123-decoder is
# installed for the benchmark only). Each timing is one decode in a fresh
# Node process; the runs alternate between the decoders and the median is
# shown.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
repeat=5
build_dir=$source_dir/build
while [[ $# -gt 0 ]]; do
  case $1 in
    --seconds) seconds=${2:?}; shift ;;
    --repeat) repeat=${2:?}; shift ;;
    -*) echo "usage: $0 [--seconds N] [--repeat N] [BUILD_DIR]" >&2; exit 2 ;;
    *) build_dir=$1 ;;
  esac
  shift
done
peer_version=1.0.3

[[ -f $build_dir/js/package/tembra.wasm ]] || "$source_dir/js/build.sh" "$build_dir/js"
package=$build_dir/js/package
peers=$build_dir/bench/npm-peers
if [[ ! -f $peers/node_modules/mpg123-decoder/package.json ]]; then
  mkdir -p "$peers"
  (cd "$peers" && echo '{"name":"peers","private":true}' >package.json &&
   npm install --no-audit --no-fund --silent "mpg123-decoder@$peer_version")
fi

# The signal of bench/run_benchmark.sh (a chord changing every two seconds,
# a sweep, noise, a percussive burst every half second), encoded by lame as
# that script does, so that both share the made streams.
cache=$build_dir/bench
mkdir -p "$cache"
streams=()
for rate in 128 320; do
  out=$cache/layer3-44k-${rate}k-joint-${seconds}s.mp3
  streams+=("$out")
  [[ -s $out ]] && continue
  wav=$cache/signal-${seconds}s.wav
  if [[ ! -s $wav ]]; then
    tone='(0.22*sin(2*PI*F*t)+0.10*sin(4*PI*F*t)+0.06*sin(6.02*PI*F*t))'
    f1='110*pow(2,mod(floor(t/2)*5,12)/12)'
    f2='165*pow(2,mod(floor(t/2)*7,12)/12)'
    sweep='0.08*sin(2*PI*(300+150*mod(t,20))*t)'
    hit='0.35*exp(-25*mod(t,0.5))*(2*random(0)-1)'
    noise='0.03*(2*random(1)-1)'
    left="${tone//F/$f1}+${sweep}+${hit}+${noise}"
    right="${tone//F/$f2}+${sweep}+0.7*${hit}+${noise}"
    echo "making a ${seconds} s test signal" >&2
    ffmpeg -v error -y -f lavfi -i "aevalsrc=exprs='${left}|${right}':s=44100:d=${seconds}" -c:a pcm_s16le "$wav"
  fi
  echo "making $(basename "$out")" >&2
  lame --quiet -t --cbr -b "$rate" -m j "$wav" "$out.part"
  mv "$out.part" "$out"
done
rm -f "$cache/signal-${seconds}s.wav"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# cold: the first decode in a process; warm: after a short one (see js_bench.mjs).
printf '%-34s %-6s %-16s %10s %8s\n' stream start decoder "CPU s" ratio
for stream in "${streams[@]}"; do
  for mode in cold warm; do
    declare -A times=([tembra]="" [mpg123-decoder]="")
    for ((r = 0; r < repeat; ++r)); do
      for decoder in tembra mpg123-decoder; do
        dir=$package
        [[ $decoder == tembra ]] || dir=$peers
        times[$decoder]+="$(node "$source_dir/bench/js_bench.mjs" "$decoder" "$dir" "$stream" "$mode" | cut -d' ' -f1)"$'\n'
      done
    done
    ours=$(printf '%s' "${times[tembra]}" | median)
    theirs=$(printf '%s' "${times[mpg123-decoder]}" | median)
    printf '%-34s %-6s %-16s %10.3f %8.2f\n' "$(basename "$stream")" $mode tembra "$ours" "$(echo "$ours / $theirs" | bc -l)"
    printf '%-34s %-6s %-16s %10.3f %8.2f\n' "" "" mpg123-decoder "$theirs" 1
  done
done

# What is shipped, each file gzip -9: the module and every JavaScript file of
# the package, against mpg123-decoder's minified bundle (module inside).
ours=0
for f in "$package"/*.js "$package"/tembra.wasm; do ours=$((ours + $(gzip -9c "$f" | wc -c))); done
theirs=$(gzip -9c "$peers/node_modules/mpg123-decoder/dist/mpg123-decoder.min.js" | wc -c)
echo
printf 'shipped, gzip -9: tembra %d bytes (tembra.wasm %d, JavaScript %d), mpg123-decoder %d bytes: ratio %.2f\n' \
  "$ours" "$(gzip -9c "$package/tembra.wasm" | wc -c)" "$((ours - $(gzip -9c "$package/tembra.wasm" | wc -c)))" \
  "$theirs" "$(echo "$ours / $theirs" | bc -l)"
