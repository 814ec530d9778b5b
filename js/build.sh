#!/usr/bin/env bash
# Builds the npm package with Debian's emscripten: js/build.sh [BUILD_DIR]
# (default build/js) leaves the package in BUILD_DIR/package and
# BUILD_DIR/tembra-VERSION.tgz. Needs emscripten, node-acorn (emscripten's
# JavaScript tools load acorn from Node's module path) and npm; 
# scripts/install-deps.sh js installs them.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/js}
for tool in emcc em++ emcmake node npm; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps.sh js installs it" >&2; exit 1; }
done
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
# emscripten's wrapper runs the python3 first on PATH; Debian's is the one it is packaged for.
[ -x /usr/bin/python3 ] && export EMSDK_PYTHON=${EMSDK_PYTHON:-/usr/bin/python3}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  emcmake cmake -S "$source_dir/js" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" -j "${JOBS:-2}"
