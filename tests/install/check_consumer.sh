#!/bin/sh
# Builds examples/decode_to_wav.c against an installed prefix and checks that
# its WAV files hold exactly the PCM that `tembra -s` writes. The ways of
# building it:
#   pkg-config         cc and `pkg-config --cflags --libs tembra` alone: the
#                      shared library, with no C++ runtime and no libm
#   pkg-config-static  the same with `--static`, taking the archive
#   shared-object      the archive linked into a shared object (-fPIC), which
#                      a loader opens and calls
#   cmake              a C-only CMake project with find_package(tembra)
#
#   check_consumer.sh WAY PREFIX WORK_DIR C_COMPILER EXAMPLE TEMBRA STREAM...
set -eu
how=$1 prefix=$2 work=$3 cc=$4 example=$5 tembra=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work/reference"
pc=$(find "$prefix" -name tembra.pc)
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir tembra)

# Fails when a linked file needs the C++ runtime or libm.
needs_no_runtime() {
  if readelf -d "$1" | grep -E 'NEEDED.*(libstdc\+\+|libm\.)'; then
    echo "$1 needs the C++ runtime or the maths library" >&2
    exit 1
  fi
}

case $how in
  pkg-config)
    # shellcheck disable=SC2046
    "$cc" -std=c99 -Wall -Wextra -Werror -o "$work/decode_to_wav" "$example" $(pkg-config --cflags --libs tembra)
    readelf -d "$work/decode_to_wav" | grep -q 'NEEDED.*libtembra\.so\.1' || {
      echo "decode_to_wav is not linked against libtembra.so.1" >&2
      exit 1
    }
    needs_no_runtime "$work/decode_to_wav"
    run_example() { LD_LIBRARY_PATH="$libdir" "$work/decode_to_wav" "$@"; }
    ;;
  pkg-config-static)
    # The linker takes the archive even beside the shared library.
    # shellcheck disable=SC2046
    "$cc" -std=c99 -Wall -Wextra -Werror -o "$work/decode_to_wav" "$example" $(pkg-config --cflags tembra) \
      $(pkg-config --libs-only-L tembra) -Wl,-Bstatic $(pkg-config --static --libs-only-l tembra) -Wl,-Bdynamic
    if readelf -d "$work/decode_to_wav" | grep -q 'NEEDED.*libtembra'; then
      echo "decode_to_wav is linked against the shared library" >&2
      exit 1
    fi
    needs_no_runtime "$work/decode_to_wav"
    run_example() { "$work/decode_to_wav" "$@"; }
    ;;
  shared-object)
    # The example's main becomes the shared object's entry point; every
    # symbol is resolved when it is linked.
    # shellcheck disable=SC2046
    "$cc" -std=c99 -Wall -Wextra -Werror -fPIC -shared -Dmain=decode_to_wav_main -Wl,--no-undefined \
      -o "$work/decode_to_wav.so" "$example" $(pkg-config --cflags tembra) \
      $(pkg-config --libs-only-L tembra) -Wl,-Bstatic $(pkg-config --static --libs-only-l tembra) -Wl,-Bdynamic
    if readelf -d "$work/decode_to_wav.so" | grep -q 'NEEDED.*libtembra'; then
      echo "decode_to_wav.so is linked against the shared library" >&2
      exit 1
    fi
    needs_no_runtime "$work/decode_to_wav.so"
    "$cc" -std=c99 -Wall -Wextra -Werror -o "$work/load_and_run" "$here/load_and_run.c" -ldl
    run_example() { "$work/load_and_run" "$work/decode_to_wav.so" decode_to_wav_main "$@"; }
    ;;
  cmake)
    cmake -S "$here/consumer" -B "$work/build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE_SOURCE="$example" > "$work/configure.log"
    cmake --build "$work/build" > "$work/build.log"
    run_example() { "$work/build/decode_to_wav" "$@"; }
    ;;
  *) echo "unknown way of building: $how" >&2; exit 2 ;;
esac

# A little-endian 32-bit field of a file.
field() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

for stream in "$@"; do
  name=$(basename "$stream")
  (cd "$work/reference" && rm -f testout.raw && "$tembra" -s -q "$stream")
  run_example "$stream" "$work/out.wav"
  tail -c +45 "$work/out.wav" > "$work/out.pcm"
  if ! cmp -s "$work/out.pcm" "$work/reference/testout.raw"; then
    echo "$name: the WAV data differ from tembra -s" >&2
    exit 1
  fi
  size=$(wc -c < "$work/out.wav")
  if [ "$(field "$work/out.wav" 4)" -ne $((size - 8)) ] || [ "$(field "$work/out.wav" 40)" -ne $((size - 44)) ]; then
    echo "$name: the sizes in the WAV header are wrong" >&2
    exit 1
  fi
  echo "$name: $((size - 44)) bytes of PCM, the same as tembra -s"
done
