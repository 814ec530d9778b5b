#!/usr/bin/env python3
"""Decoding speed and memory of tembra.decode next to other ways of getting an
MP3 into a numpy array, and next to the C library alone.

    bench/python_bench.py [--seconds N] [--repeat N] [--build-dir DIR] [--work DIR]

Makes a stream of N seconds (default 600) with sox and lame (128 kbit/s
joint stereo, 44.1 kHz, with a LAME information frame) unless --work holds
it already, then decodes it in a fresh process per run with:

- tembra.decode, int16 and float32;
- soundfile.read (libsndfile; MP3 from version 1.1.0 on), int16 and float32;
- audioread and pydub when they are installed (both run ffmpeg), else ffmpeg
  writing s16le to a pipe read into numpy, as their stand-in;
- the C library alone: bench/c_decode_loop.c (tembra_open_path and
  tembra_read_s16/f32) linked against DIR/libtembra.a, into one buffer for
  the whole stream (what tembra.decode does, without Python) and into a
  reused buffer of 64 Ki samples; and `tembra -s` (which also writes
  testout.raw).

CPU time is user + system of the decode (a process's start and imports not
counted; for ffmpeg its own time counted), the median of --repeat runs;
peak memory is the process's largest resident set, the interpreter and
numpy included (shown beside the `import only` line). The last column is the
ratio of CPU time to the C program decoding the whole stream into one
buffer of the same sample type.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]


# -- the runs, each in its own process -------------------------------------

def cpu_now():
    t = os.times()
    return t.user + t.system + t.children_user + t.children_system


def peak_rss_mb():
    import resource
    self_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    children_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return max(self_kb, children_kb) / 1024


def run_one(method, path):
    """Decodes path with method in this process; prints a JSON line."""
    import numpy as np

    dtype = "float32" if method.endswith("f32") else "int16"
    if method.startswith("tembra"):
        import tembra
        decode = lambda: tembra.decode(path, dtype=dtype)[0]  # noqa: E731
    elif method.startswith("soundfile"):
        import soundfile
        decode = lambda: soundfile.read(path, dtype=dtype, always_2d=True)[0]  # noqa: E731
    elif method == "audioread":
        import audioread

        def decode():
            with audioread.audio_open(path) as f:
                data = b"".join(f)
                return np.frombuffer(data, np.int16).reshape(-1, f.channels)
    elif method == "pydub":
        import pydub

        def decode():
            seg = pydub.AudioSegment.from_file(path)
            return np.array(seg.get_array_of_samples(), np.int16).reshape(-1, seg.channels)
    elif method == "ffmpeg":
        def decode():
            out = subprocess.run(["ffmpeg", "-v", "quiet", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"],
                                 check=True, stdout=subprocess.PIPE).stdout
            return np.frombuffer(out, np.int16).reshape(-1, 2)
    elif method == "import":
        import tembra  # noqa: F401
        decode = lambda: np.zeros((0, 2), np.int16)  # noqa: E731
    else:
        raise SystemExit(f"unknown method {method}")
    start = cpu_now()
    pcm = decode()
    cpu = cpu_now() - start
    print(json.dumps({"cpu": cpu, "rss": peak_rss_mb(), "samples": int(pcm.shape[0])}))


def measure_python(method, path):
    out = subprocess.run([sys.executable, __file__, "--run", method, str(path)], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def measure_program(command, cwd):
    """CPU time and peak memory of a whole program run (os.wait4)."""
    proc = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    proc.stdout.close()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{command[0]} failed with {proc.returncode}")
    samples = int(out.split()[0]) if out.strip() else None
    return {"cpu": usage.ru_utime + usage.ru_stime, "rss": usage.ru_maxrss / 1024, "samples": samples}


# -- setting up ---------------------------------------------------------------

def make_stream(work, seconds):
    path = work / f"bench-{seconds}s.mp3"
    if path.exists():
        return path
    for tool in ("sox", "lame"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is needed to make the stream (apt-get install {tool})")
    wav = work / "bench.wav"
    print(f"making a {seconds} s stream in {work} ...", file=sys.stderr)
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(wav), "synth", str(seconds),
                    "sine", "200-4000", "pinknoise", "vol", "0.4"], check=True)
    subprocess.run(["lame", "--quiet", "-b", "128", str(wav), str(path)], check=True)
    wav.unlink()
    return path


def build_c_loop(build_dir, work):
    library = build_dir / "libtembra.a"
    if not library.exists():
        print(f"note: {library} not found (build the library: cmake --build {build_dir} --target tembra_decoder); "
              "C loop left out", file=sys.stderr)
        return None
    program = work / "c_decode_loop"
    subprocess.run(["cc", "-O2", "-I", str(SOURCE / "include"), str(SOURCE / "bench" / "c_decode_loop.c"),
                    str(library), "-lstdc++", "-lm", "-o", str(program)], check=True)
    return program


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--run":
        run_one(sys.argv[2], sys.argv[3])
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=int, default=600, help="length of the stream (default 600)")
    parser.add_argument("--repeat", type=int, default=3, help="runs per decoder (median shown, default 3)")
    parser.add_argument("--build-dir", type=Path, default=SOURCE / "build",
                        help="CMake build directory with libtembra.a and tembra (default build/)")
    parser.add_argument("--work", type=Path, help="directory for the stream and programs (kept; default a temporary one)")
    args = parser.parse_args()

    temporary = None
    if args.work is None:
        temporary = tempfile.TemporaryDirectory(prefix="tembra-bench-")
        work = Path(temporary.name)
    else:
        work = args.work.resolve()
        work.mkdir(parents=True, exist_ok=True)
    stream = make_stream(work, args.seconds)
    c_loop = build_c_loop(args.build_dir.resolve(), work)
    player = args.build_dir.resolve() / "tembra"

    methods = [("tembra.decode int16", lambda: measure_python("tembra", stream), "int16"),
               ("tembra.decode float32", lambda: measure_python("tembra-f32", stream), "float32")]
    if c_loop:
        methods += [
            ("C, whole stream into one buffer (s16)",
             lambda: measure_program([str(c_loop), str(stream), "s16", "whole"], work), "int16"),
            ("C, whole stream into one buffer (f32)",
             lambda: measure_program([str(c_loop), str(stream), "f32", "whole"], work), "float32"),
            ("C, 64 Ki samples at a time (s16)", lambda: measure_program([str(c_loop), str(stream)], work), "int16"),
            ("C, 64 Ki samples at a time (f32)", lambda: measure_program([str(c_loop), str(stream), "f32"], work),
             "float32"),
        ]
    if player.exists():
        methods.append(("tembra -s (writes testout.raw)",
                        lambda: measure_program([str(player), "-s", "-q", str(stream)], work), "int16"))
    try:
        import soundfile
        if "MP3" in soundfile.available_formats():
            methods += [(f"soundfile.read int16 (libsndfile {soundfile.__libsndfile_version__})",
                         lambda: measure_python("soundfile", stream), "int16"),
                        ("soundfile.read float32", lambda: measure_python("soundfile-f32", stream), "float32")]
        else:
            print(f"note: libsndfile {soundfile.__libsndfile_version__} does not read MP3 (needs 1.1.0 or later)",
                  file=sys.stderr)
    except ImportError:
        print("note: soundfile is not installed (python3-soundfile)", file=sys.stderr)
    stand_in = True
    for module in ("audioread", "pydub"):
        try:
            __import__(module)
            methods.append((f"{module} (ffmpeg)", lambda m=module: measure_python(m, stream), "int16"))
            stand_in = False
        except ImportError:
            pass
    if stand_in and shutil.which("ffmpeg"):
        methods.append(("ffmpeg pipe to numpy (audioread/pydub stand-in)",
                        lambda: measure_python("ffmpeg", stream), "int16"))
    methods.append(("import only (python, numpy, tembra)", lambda: measure_python("import", stream), None))

    # Round-robin over the methods, so that a drift of the machine's speed
    # falls on all of them alike.
    results = {name: [] for name, _, _ in methods}
    for _ in range(args.repeat):
        for name, measure, _ in methods:
            results[name].append(measure())

    def median_cpu(name):
        return statistics.median(r["cpu"] for r in results[name])

    baseline = {"int16": "C, whole stream into one buffer (s16)", "float32": "C, whole stream into one buffer (f32)"}
    print(f"\n{stream.name}: {args.seconds} s, 128 kbit/s Layer III, 44.1 kHz stereo; median of {args.repeat} runs\n")
    print(f"| {'decoder':<52} | CPU s | peak RSS MiB | CPU / C whole |")
    print(f"|{'-' * 54}|------:|-------------:|--------------:|")
    for name, _, kind in methods:
        cpu = median_cpu(name)
        rss = max(r["rss"] for r in results[name])
        ratio = ""
        if kind and c_loop and results.get(baseline[kind]):
            ratio = f"{cpu / median_cpu(baseline[kind]):.2f}"
        print(f"| {name:<52} | {cpu:5.2f} | {rss:12.0f} | {ratio:>13} |")
    counts = {r["samples"] for rs in results.values() for r in rs if r["samples"]}
    print(f"\nsamples per channel decoded: {', '.join(map(str, sorted(counts)))}")
    if temporary:
        temporary.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
