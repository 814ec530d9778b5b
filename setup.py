"""Builds the tembra Python package: the extension tembra._tembra with the
decoder library's sources compiled in, so that nothing else is needed at run
time. The rest of the metadata is in pyproject.toml.

The library is compiled with the flags the CMake build gives it (C++20,
Release optimisation, no contraction of floating-point operations, no fast
maths), so that the PCM is the same as the player's.

Environment:
  TEMBRA_BUILD_JOBS     compiler processes at once (default: the processors)
  TEMBRA_BUILD_DIR      where setuptools puts objects (default: build/python)
"""

import glob
import os
import platform
import re
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
def library_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*tembra\s+VERSION\s+([0-9.]+)", f.read())
    if not m:
        raise RuntimeError("no project version in CMakeLists.txt")
    return m.group(1)


def library_list():
    """The library's sources (the x86-64 kernels only on x86-64) and its own
    compiler options, from lib/sources.txt, the list every build reads."""
    sections = {"options": [], "sources": []}
    section = None
    path = os.path.join(HERE, "lib", "sources.txt")
    if not os.path.exists(path):
        raise RuntimeError("the library's sources are missing: build from a clone of the repository")
    x86_64 = platform.machine().lower() in ("x86_64", "amd64")
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
            elif section == "sources":
                if re.search(r"_(sse2|avx2|avx512)\.cpp$", line) and not x86_64:
                    continue
                sections["sources"].append(os.path.join("lib", line))
            elif section == "options":
                sections["options"].append(line)
    return sections["sources"], sections["options"]


def pybind11_include():
    try:
        import pybind11  # the package index's pybind11; Debian's pybind11-dev is in /usr/include
    except ImportError:
        return []
    return [pybind11.get_include()]


class ParallelBuildExt(build_ext):
    """build_ext compiling the sources of one extension in parallel."""

    def build_extension(self, ext):
        jobs = int(os.environ.get("TEMBRA_BUILD_JOBS", "0")) or os.cpu_count() or 1
        compiler = self.compiler
        # setuptools passes C++ sources to the C compiler command; flags
        # meant for C++ only are fine with it (GCC and clang pick the
        # language from the suffix).
        if jobs > 1:
            def compile_parallel(sources, output_dir=None, macros=None, include_dirs=None, debug=0,
                                 extra_preargs=None, extra_postargs=None, depends=None):
                macros, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
                    output_dir, macros, include_dirs, sources, depends, extra_postargs)
                cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)

                def one(obj):
                    src, ext_ = build[obj]
                    compiler._compile(obj, src, ext_, cc_args, extra_postargs, pp_opts)

                with ThreadPoolExecutor(jobs) as pool:
                    list(pool.map(one, objects))
                return objects

            compiler.compile = compile_parallel
        super().build_extension(ext)


FLAGS = [
    "-std=c++20", "-O3", "-DNDEBUG", "-g0", "-ffp-contract=off", "-fno-fast-math", "-fvisibility=hidden",
    "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Wconversion", "-Wno-sign-conversion",
]

extension = Extension(
    "tembra._tembra",
    sources=["python/src/tembra_module.cpp"] + library_list()[0],
    include_dirs=["lib/include", "lib"] + pybind11_include(),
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
    options={"build": {"build_base": os.environ.get("TEMBRA_BUILD_DIR", os.path.join("build", "python"))}},
)
