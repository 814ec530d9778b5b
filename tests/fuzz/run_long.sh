#!/usr/bin/env bash
# A long fuzzing run: the targets run side by side (one process each) for
# SECONDS, keeping what they find in build-fuzz/corpus for the next run.
# Exits non-zero when any target fails; the input that failed is in
# build-fuzz/artifacts.
#
#   tests/fuzz/run_long.sh SECONDS [TARGET...]
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds=${1:?usage: run_long.sh SECONDS [TARGET...]}
shift
[ $# -gt 0 ] && targets=("$@")

build_fuzz_targets
pids=()
for t in "${targets[@]}"; do
  replay_regressions "$t"
  run_target "$t" "$seconds" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
