#!/usr/bin/env bash
# Checks that the Python package installs with pip the way a user installs
# it, and decodes as the player does:
#
#   python/tests/pip_install_check.sh WORK_DIR PLAYER
#
# Makes a source distribution (so that MANIFEST.in and lib/sources.txt are
# checked too), installs it with pip into a virtual environment made by
# PYTHON (default /usr/bin/python3, Debian's: numpy, setuptools and the
# pybind11 headers come from the system) and decodes the golden streams
# with it. COMPILER_LAUNCHER (e.g. ccache) prefixes the compilers;
# TEMBRA_BUILD_JOBS (default 2) compilers run at once. The rest of the
# package's tests run on the extension CMake builds (Python.Package).
set -euo pipefail

work=$1
player=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
python=${PYTHON:-/usr/bin/python3}
unset PYTHONPATH

rm -rf "$work"
mkdir -p "$work"
(cd "$source_dir" && "$python" setup.py -q egg_info --egg-base "$work" sdist --dist-dir "$work/dist" \
   >"$work/sdist.log" 2>&1) || { cat "$work/sdist.log"; exit 1; }

# pip from the system, run by the environment's Python, installs into it.
"$python" -m venv --system-site-packages --without-pip "$work/venv"
launcher=${COMPILER_LAUNCHER:-}
if [ -n "$launcher" ]; then
  cc=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("CC"))')
  cxx=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("CXX"))')
  export CC="$launcher $cc" CXX="$launcher $cxx"
fi
export TEMBRA_BUILD_JOBS=${TEMBRA_BUILD_JOBS:-2}
"$work/venv/bin/python" -m pip install -v --no-index --no-build-isolation --no-cache-dir --disable-pip-version-check \
  "$work"/dist/tembra-*.tar.gz >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
# pip -v shows what setup.py said it compiles.
grep -q "tembra: \[ *1/" "$work/pip.log" || { echo "pip's log shows no compile lines" >&2; exit 1; }

cd "$work"
"$work/venv/bin/python" - "$player" "$source_dir/tests/golden/streams" <<'PY'
import os
import subprocess
import sys
from pathlib import Path

import tembra

player, streams = sys.argv[1], Path(sys.argv[2])
installed = Path(tembra.__file__).resolve()
assert installed.is_relative_to(Path(sys.prefix).resolve()), f"tembra imported from {installed}"
count = 0
for stream in sorted(streams.iterdir()):
    subprocess.run([player, "-s", str(stream)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    expected = Path("testout.raw").read_bytes()
    pcm, _ = tembra.decode(stream, always_2d=True)
    if pcm.astype("<i2").tobytes() != expected:
        sys.exit(f"{stream.name}: the installed package decodes otherwise than the player")
    count += 1
print(f"pip installed tembra {tembra.__version__}; {count} streams decode as the player does")
PY
