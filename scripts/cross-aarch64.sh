#!/usr/bin/env bash
# Builds the decoder library and its unit tests for 64-bit ARM with Debian's
# cross compiler, runs the tests under qemu-user, and checks that the ARM
# build decodes every compliance vector and golden stream to the bytes the
# build for this machine writes (the example program decode_to_wav, built
# for both).
#
#   scripts/cross-aarch64.sh [build directory [configured build for this machine]]
#
# The build directory defaults to build-aarch64; decode_to_wav for this
# machine comes from the configured build given (e.g. build, which `make
# check` has built already), or from one of its own under the build directory.
#
# Needs g++-aarch64-linux-gnu, qemu-user and GoogleTest's sources
# (libgtest-dev), which is built for ARM here once.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-build-aarch64}")
host_build=${2:-$out/host}
jobs=${JOBS:-2}
sysroot=/usr/aarch64-linux-gnu
toolchain=$root/cmake/aarch64-linux-gnu.cmake
emulator=(qemu-aarch64 -L "$sysroot")
configure=(cmake -G Ninja -DCMAKE_BUILD_TYPE=Release)
if command -v ccache >/dev/null; then
  configure+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# GoogleTest for ARM, from Debian's sources.
gtest=$out/googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== GoogleTest for aarch64"
  "${configure[@]}" -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
  cmake --build "$gtest/build" -j "$jobs"
  cmake --install "$gtest/build" >/dev/null
fi

echo "== decoder library, unit tests and decode_to_wav for aarch64"
"${configure[@]}" -S . -B "$out/aarch64" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTEMBRA_PLAYER=OFF \
  -DTEMBRA_TUNED_BUILD=OFF -DGTest_DIR="$gtest/install/lib/cmake/GTest" >/dev/null
cmake --build "$out/aarch64" -j "$jobs" --target lib_tests decode_to_wav

echo "== decode_to_wav for this machine"
if [ ! -f "$host_build/CMakeCache.txt" ]; then
  "${configure[@]}" -S . -B "$host_build" -DTEMBRA_PLAYER=OFF -DTEMBRA_TESTS=OFF -DTEMBRA_TUNED_BUILD=OFF >/dev/null
fi
cmake --build "$host_build" -j "$jobs" --target decode_to_wav

echo "== unit tests under qemu-aarch64"
"${emulator[@]}" "$out/aarch64/tests/lib_tests" --gtest_brief=1

echo "== PCM of aarch64 against this machine's"
work=$out/pcm
rm -rf "$work"
mkdir -p "$work"
# The status and the bytes written, whatever the program makes of the stream.
decode() {
  local status=0
  "$@" "$stream" "$work/out.wav" >/dev/null 2>&1 || status=$?
  echo "status $status $( [ -f "$work/out.wav" ] && sha256sum <"$work/out.wav" | cut -d' ' -f1 )"
  rm -f "$work/out.wav"
}
compared=0
differing=0
for stream in tests/vectors/*.bit tests/golden/streams/*; do
  host=$(decode "$host_build/examples/decode_to_wav")
  arm=$(decode "${emulator[@]}" "$out/aarch64/examples/decode_to_wav")
  compared=$((compared + 1))
  if [ "$host" != "$arm" ]; then
    echo "DIFFERENT: $stream: $(uname -m) $host, aarch64 $arm"
    differing=$((differing + 1))
  fi
done
if [ "$compared" -eq 0 ] || [ "$differing" -ne 0 ]; then
  echo "FAILED: $differing of $compared streams decode differently on aarch64"
  exit 1
fi
echo "OK: $compared streams decode to the same bytes on aarch64 and $(uname -m)"
