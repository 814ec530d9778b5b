#!/usr/bin/env bash
# Installs the tembra package into a virtual environment and runs its tests:
#
#   python/tests/run_in_venv.sh VENV_DIR PLAYER [PYTEST_ARGS...]
#
# VENV_DIR is made with the system's Python (PYTHON, default /usr/bin/python3:
# Debian's, which has numpy, pybind11, pytest, mutagen and dask) and its
# packages; the package is built without build isolation and reinstalled only
# when a source is newer than the last install. PLAYER is the tembra program
# the tests compare with. COMPILER_LAUNCHER (e.g. ccache) prefixes the
# compiler; TEMBRA_BUILD_JOBS (default 2) compiler processes run at once.
set -euo pipefail

venv=$1
player=$2
shift 2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
python=${PYTHON:-/usr/bin/python3}

if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv --system-site-packages "$venv"
fi

stamp=$venv/tembra-installed.stamp
newer=""
if [ -f "$stamp" ]; then
  sources=()
  for p in setup.py pyproject.toml python/src python/tembra include tables cpu frame synthesis layer12 layer3 decoder; do
    [ -e "$source_dir/$p" ] && sources+=("$p")
  done
  newer=$(cd "$source_dir" && find "${sources[@]}" -newer "$stamp" -type f | head -1)
fi
if [ ! -f "$stamp" ] || [ -n "$newer" ]; then
  launcher=${COMPILER_LAUNCHER:-}
  if [ -n "$launcher" ]; then
    cc=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_config_var("CC"))')
    cxx=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_config_var("CXX"))')
    export CC="$launcher $cc" CXX="$launcher $cxx"
  fi
  export TEMBRA_BUILD_DIR=$venv/build TEMBRA_BUILD_JOBS=${TEMBRA_BUILD_JOBS:-2}
  touch "$stamp.new"
  (cd "$source_dir" && "$venv/bin/python" -m pip install --quiet --no-index --no-build-isolation \
     --disable-pip-version-check .)
  mv "$stamp.new" "$stamp"
fi

# Run from outside the source tree, so that `import tembra` finds the
# installed package and not python/tembra without its extension.
cd "$venv"
export TEMBRA_BINARY=$player
exec "$venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir "$source_dir" \
  -c "$source_dir/pyproject.toml" "$source_dir/python/tests" "$@"
