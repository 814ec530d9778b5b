# Shared by run_short.sh and run_long.sh: builds the fuzz targets with clang,
# makes the seed corpora and runs one target for a given time.
#
# TEMBRA_FUZZ_BUILD: build directory (default: build-fuzz in the source tree).

fuzz_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$fuzz_dir/../.." && pwd)
build_dir=${TEMBRA_FUZZ_BUILD:-$source_dir/build-fuzz}
targets=(stream split stream_file play_list tag_reader)

build_fuzz_targets() {
  local cxx
  cxx=$(command -v clang++ || command -v clang++-14 || true)
  if [ -z "$cxx" ]; then
    echo "fuzz: clang++ not found (install clang and libclang-rt-14-dev)" >&2
    exit 1
  fi
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEMBRA_FUZZ=ON -DTEMBRA_TESTS=OFF > /dev/null
  cmake --build "$build_dir" -j 2 --target fuzz_stream fuzz_split fuzz_stream_file fuzz_play_list fuzz_tag_reader
  rm -rf "$build_dir/seeds"
  "$fuzz_dir/make_corpus.sh" "$build_dir/seeds"
  # The split target and the stream interface start from the streams of the
  # frame decoder.
  ln -s stream "$build_dir/seeds/split"
  cp -r "$build_dir/seeds/stream" "$build_dir/seeds/stream_file"
  mkdir -p "$build_dir/artifacts" "$build_dir/tmp"
  for t in "${targets[@]}"; do mkdir -p "$build_dir/corpus/$t"; done
}

# Options per target: the longest input and the dictionary.
target_options() {
  case $1 in
    stream | split | stream_file) echo "-max_len=16384 -dict=$fuzz_dir/stream.dict" ;;
    play_list) echo "-max_len=8192 -dict=$fuzz_dir/play_list.dict" ;;
    tag_reader) echo "-max_len=16384 -dict=$fuzz_dir/tag_reader.dict" ;;
  esac
}

# Where a target's regression inputs are: the split target shares the
# stream target's.
regression_dir() {
  case $1 in
    split) echo "$source_dir/tests/regressions/stream" ;;
    *) echo "$source_dir/tests/regressions/$1" ;;
  esac
}

# Runs the inputs that once made a target fail; each must now pass.
replay_regressions() {
  local t=$1 inputs=() dir
  dir=$(regression_dir "$t")
  [ -d "$dir" ] || return 0
  mapfile -t inputs < <(find "$dir" -type f | sort)
  [ ${#inputs[@]} -eq 0 ] && return 0
  echo "fuzz_$t: replaying ${#inputs[@]} regression inputs"
  (cd "$build_dir" && TMPDIR="$build_dir/tmp" "./tests/fuzz/fuzz_$t" -close_fd_mask=3 -timeout=30 \
      "${inputs[@]}" > "$build_dir/replay-$t.log" 2>&1) || {
    cat "$build_dir/replay-$t.log" >&2
    return 1
  }
}

# Fuzzes one target for the given number of seconds; new inputs go to
# build-fuzz/corpus/TARGET, failing ones to build-fuzz/artifacts. Prints the
# final statistics line (executions, coverage and features).
run_target() {
  local t=$1 seconds=$2 log="$build_dir/fuzz-$1.log" status=0
  # shellcheck disable=SC2046
  (cd "$build_dir" && TMPDIR="$build_dir/tmp" "./tests/fuzz/fuzz_$t" $(target_options "$t") \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/$t-" \
      "$build_dir/corpus/$t" "$build_dir/seeds/$t" > "$log" 2>&1) || status=$?
  if [ $status -ne 0 ]; then
    echo "fuzz_$t: FAILED (exit $status); log: $log" >&2
    grep -E "ERROR|runtime error|SUMMARY|Test unit written|deadly|timeout" "$log" | head -20 >&2
    return $status
  fi
  echo "fuzz_$t: $(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1)"
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" |
    sed "s/^/fuzz_$t: /"
}
