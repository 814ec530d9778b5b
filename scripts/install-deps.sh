#!/usr/bin/env bash
# Installs the packages a set of tasks needs, on a Debian-like machine; only
# missing packages are installed.
#
#   scripts/install-deps.sh build   building and running the player
#   scripts/install-deps.sh python  building and running the Python package (pip install .)
#   scripts/install-deps.sh js      building the JavaScript package (make js) and its browser test
#   scripts/install-deps.sh test    all of these, the tests, the sanitizers and fuzzing (the default)
set -euo pipefail

set_name=${1:-test}
build_packages=(g++ cmake ninja-build pkg-config make libasound2-dev)
# The Python package: a compiler, Python's headers, pip in a virtual
# environment building without isolation (setuptools, wheel), the pybind11
# headers and numpy.
python_packages=(
  g++ python3-dev python3-venv python3-pip python3-setuptools python3-wheel pybind11-dev python3-numpy
)
# GoogleTest; ALSA's plugins and tools; the encoders and oracle decoders that
# make and check test streams; clang for the fuzz targets; the cross compiler
# and emulator that build and run the library for 64-bit ARM; what the
# Python package's tests and its Dask example use (pytest, soundfile,
# mutagen, dask).
test_packages=(
  python3 libgtest-dev libgmock-dev
  libasound2-plugins alsa-utils
  twolame lame mpg123 ffmpeg sox
  clang libclang-rt-14-dev
  g++-aarch64-linux-gnu qemu-user
  python3-pytest python3-soundfile python3-mutagen python3-dask python3-distributed
)
# The JavaScript package: emscripten (its JavaScript tools need acorn from
# node-acorn), Node and npm, and Chromium for the browser test. Debian's
# nodejs comes without npm; a nodejs that brings its own (NodeSource's)
# conflicts with Debian's npm package, so that one is added only when npm
# is missing.
js_packages=(emscripten node-acorn nodejs chromium)
command -v npm >/dev/null || js_packages+=(npm)
case $set_name in
  build) packages=("${build_packages[@]}") ;;
  python) packages=("${python_packages[@]}") ;;
  js) packages=(cmake ninja-build make "${js_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${python_packages[@]}" "${test_packages[@]}" "${js_packages[@]}") ;;
  *) echo "usage: $0 [build|python|js|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
