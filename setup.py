"""Builds the tembra Python package: the extension tembra._tembra with the
decoder library's sources compiled in, so that nothing else is needed at run
time. The rest of the metadata is in pyproject.toml.

The library's sources and its own compiler options come from
lib/sources.txt, the list every build reads; the kernels for x86-64
instruction sets are compiled only for x86-64, those for WebAssembly SIMD
never (the extension is not built for WebAssembly). Everything is compiled with
the flags the CMake build gives it (C++20, Release optimisation, no
contraction of floating-point operations, no fast maths), so that the PCM is
the same as the player's; the library's objects also without exceptions,
run-time type information or guarded statics, as in libtembra.a. The
extension itself needs exceptions (pybind11).

The sources are compiled several at a time, each named as it starts
(`pip install -v .` shows the lines).

Environment:
  TEMBRA_BUILD_JOBS     compilers at once (default: one per processor)
  TEMBRA_BUILD_DIR      where setuptools puts objects (default: build/setuptools)
"""

import os
import re
import struct
import sysconfig
import time
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE_SOURCE = os.path.join("python", "src", "tembra_module.cpp")
X86_64_KERNEL = re.compile(r"_(sse2|avx2|avx512)\.cpp$")
WASM_SIMD128_KERNEL = re.compile(r"_simd128\.cpp$")

FLAGS = [
    "-std=c++20", "-O3", "-DNDEBUG", "-g0", "-ffp-contract=off", "-fno-fast-math", "-fvisibility=hidden",
    "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Wconversion", "-Wno-sign-conversion",
]


def library_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*tembra\s+VERSION\s+([0-9.]+)", f.read())
    if not m:
        raise RuntimeError("no project version in CMakeLists.txt")
    return m.group(1)


def targets_x86_64():
    """True when the extension is built for x86-64 (the interpreter's platform, 64-bit)."""
    machine = sysconfig.get_platform().rsplit("-", 1)[-1].lower()
    return machine in ("x86_64", "amd64") and struct.calcsize("P") == 8


def library_list():
    """The library's sources (paths from the top of the tree) and its own
    compiler options, as lib/sources.txt lists them."""
    path = os.path.join(HERE, "lib", "sources.txt")
    if not os.path.exists(path):
        raise RuntimeError("lib/sources.txt is missing: build from a clone or a source distribution")
    x86_64 = targets_x86_64()
    sources, options = [], []
    section = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
            elif section == "options":
                options.append(line)
            elif section == "sources":
                if not os.path.exists(os.path.join(HERE, "lib", line)):
                    raise RuntimeError(f"lib/sources.txt:{number} names {line}, which does not exist")
                if X86_64_KERNEL.search(line) and not x86_64:
                    continue
                if WASM_SIMD128_KERNEL.search(line):  # WebAssembly only
                    continue
                sources.append(os.path.join("lib", line))
            else:
                raise RuntimeError(f"lib/sources.txt:{number}: a line outside [options] and [sources]")
    if not sources:
        raise RuntimeError("lib/sources.txt lists no sources")
    return sources, options


def pybind11_include():
    try:
        import pybind11  # the package index's pybind11; Debian's pybind11-dev is in /usr/include
    except ImportError:
        return []
    return [pybind11.get_include()]


LIBRARY_SOURCES, LIBRARY_OPTIONS = library_list()


class ParallelBuildExt(build_ext):
    """build_ext compiling the sources of the extension several at a time,
    the library's with its own options, and saying what it does."""

    def build_extension(self, ext):
        jobs = int(os.environ.get("TEMBRA_BUILD_JOBS", "0")) or os.cpu_count() or 1
        compiler = self.compiler
        library = set(LIBRARY_SOURCES)

        def compile_parallel(sources, output_dir=None, macros=None, include_dirs=None, debug=0,
                             extra_preargs=None, extra_postargs=None, depends=None):
            macros, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)
            todo = [obj for obj in objects if obj in build]
            width = len(str(len(todo)))
            started = time.monotonic()
            print(f"tembra: compiling the library ({len(library)} sources) and the extension, "
                  f"{jobs} at a time", flush=True)
            count = iter(range(1, len(todo) + 1))

            def one(obj):
                src, ext_ = build[obj]
                # Compilers start in turn; next() under the GIL numbers them.
                print(f"tembra: [{next(count):{width}}/{len(todo)}] {src}", flush=True)
                post = extra_postargs + (LIBRARY_OPTIONS if os.path.normpath(src) in library else [])
                compiler._compile(obj, src, ext_, cc_args, post, pp_opts)

            with ThreadPoolExecutor(jobs) as pool:
                list(pool.map(one, todo))
            print(f"tembra: compiled in {time.monotonic() - started:.0f} s; linking", flush=True)
            return objects

        compiler.compile = compile_parallel
        super().build_extension(ext)


extension = Extension(
    "tembra._tembra",
    sources=[MODULE_SOURCE] + LIBRARY_SOURCES,
    include_dirs=[os.path.join("lib", "include"), "lib"] + pybind11_include(),
    define_macros=[("TEMBRA_VERSION", '"%s"' % library_version())],
    extra_compile_args=FLAGS,
    language="c++",
)

setup(
    version=library_version(),
    package_dir={"": "python"},
    packages=["tembra"],
    package_data={"tembra": ["py.typed", "*.pyi"]},
    zip_safe=False,
    ext_modules=[extension],
    cmdclass={"build_ext": ParallelBuildExt},
    options={"build": {"build_base": os.environ.get("TEMBRA_BUILD_DIR", os.path.join("build", "setuptools"))}},
)
