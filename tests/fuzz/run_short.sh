#!/usr/bin/env bash
# A short fuzzing run of every target, for continuous integration: builds the
# targets with clang, replays the inputs under tests/regressions, then fuzzes
# each target in turn for SECONDS (default 75). Exits non-zero on any finding.
#
#   tests/fuzz/run_short.sh [SECONDS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds=${1:-75}

build_fuzz_targets
for t in "${targets[@]}"; do
  replay_regressions "$t"
  run_target "$t" "$seconds"
done
