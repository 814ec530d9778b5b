#!/usr/bin/env python3
"""Level statistics of a corpus of MPEG audio files, decoded on a Dask cluster.

    corpus_stats.py [options] PATH...

Each PATH is a file, a folder (searched recursively for .mp1/.mp2/.mp3/.mpa/
.bit files) or, with a leading @, a text file listing one path per line.
Every file is decoded by tembra on a worker of a Dask distributed cluster,
--batch files per task; one CSV row per file goes to standard output (or
--output), in the order the files were given:

    path, error, sample_rate, channels, layer, duration, samples, peak,
    peak_dbfs, rms, rms_dbfs, clipped, title, artist, album, date, track,
    genre, comment

duration is seconds of decoded sound; peak and rms are relative to full
scale (1.0), from the unclipped float output; clipped counts samples beyond
the 16-bit range. A file that cannot be decoded gets a row with the error
and empty figures (naming the worker when the fault is the worker's rather
than the file's); the run goes on and exits with 1 when any file failed.

By default a LocalCluster on this machine runs the tasks (--workers,
--threads, --no-processes shape it); --scheduler tcp://host:8786 uses a
running cluster. Its workers need tembra: start them with the Python that
has it (a virtual environment's: VENV/bin/python -m distributed.cli.dask_worker
tcp://host:8786). Workers without it are named once and left out; with
none that has it the run ends with exit code 2.
"""

import argparse
import csv
import logging
import math
import os
import sys
import time

TAG_FIELDS = ["title", "artist", "album", "date", "track", "genre", "comment"]
COLUMNS = ["path", "error", "sample_rate", "channels", "layer", "duration", "samples", "peak", "peak_dbfs",
           "rms", "rms_dbfs", "clipped"] + TAG_FIELDS
SUFFIXES = (".mp1", ".mp2", ".mp3", ".mpa", ".bit")
BLOCK = 1 << 16
# Tasks per worker thread when --batch is not given: enough to even out
# files of different lengths, few enough that each task is worth sending.
TASKS_PER_THREAD = 4
MAX_AUTO_BATCH = 64


def worker_name():
    """The address of the worker running the task, or "" outside a worker."""
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return ""


def file_stats(path):
    """The row of one file (runs on a worker). Never raises for a bad file."""
    row = {"path": path, "error": ""}
    try:
        import numpy as np
        import tembra

        with tembra.open(path) as f:
            row.update(sample_rate=f.samplerate, channels=f.channels, layer=f.layer)
            tags = f.tags
            peak = 0.0
            squares = 0.0
            clipped = 0
            samples = 0
            # Blocks of float32 keep the memory small whatever the file's length.
            for block in f.blocks(BLOCK, dtype="float32", always_2d=True):
                flat = block.ravel()
                peak = max(peak, float(np.abs(flat).max()))
                wide = flat.astype(np.float64)
                squares += float(np.dot(wide, wide))
                clipped += int(np.count_nonzero((flat >= 32767.0 / 32768.0) | (flat < -1.0)))
                samples += len(block)
        values = samples * row["channels"]
        rms = math.sqrt(squares / values) if values else 0.0
        row.update(
            duration=round(samples / row["sample_rate"], 6),
            samples=samples,
            peak=round(peak, 6),
            peak_dbfs=round(20 * math.log10(peak), 2) if peak > 0 else "-inf",
            rms=round(rms, 6),
            rms_dbfs=round(20 * math.log10(rms), 2) if rms > 0 else "-inf",
            clipped=clipped,
        )
        row.update({k: tags.get(k, "") for k in TAG_FIELDS})
    except Exception as e:  # a bad file is a row, not a failed job
        row = {"path": path, "error": describe(e)}
    return row


def describe(e):
    """The error of a row. A fault of the file reads the same on any machine;
    any other (a missing module, a file the worker cannot see, no memory)
    names the worker."""
    text = f"{type(e).__name__}: {e}"
    tembra = sys.modules.get("tembra")
    own_fault = tembra is not None and isinstance(e, tembra.Error) and not isinstance(e, OSError)
    where = "" if own_fault else worker_name()
    return f"{text} (worker {where})" if where else text


def batch_stats(paths):
    """The rows of several files: one task."""
    return [file_stats(p) for p in paths]


def probe():
    """What a worker says of its tembra: (version or None, the error, its Python)."""
    try:
        import tembra

        return tembra.__version__, "", sys.executable
    except Exception as e:
        return None, f"{type(e).__name__}: {e}", sys.executable


def expand(paths):
    """Files of the arguments: files as given, folders searched, @lists read."""
    files = []
    for p in paths:
        if p.startswith("@"):
            with open(p[1:], encoding="utf-8") as listing:
                files += expand([line.strip() for line in listing if line.strip() and not line.startswith("#")])
        elif os.path.isdir(p):
            for root, dirs, names in os.walk(p):
                dirs.sort()
                files += [os.path.join(root, n) for n in sorted(names) if n.lower().endswith(SUFFIXES)]
        else:
            files.append(p)
    return files


def make_client(args):
    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler, timeout=args.timeout)
        client.wait_for_workers(1, timeout=args.timeout)
        return client, None
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=args.threads, processes=args.processes,
                           dashboard_address=None, silence_logs=logging.ERROR)
    return Client(cluster), cluster


def usable_workers(client, scheduler):
    """The workers that can import tembra; says once which cannot, and how to start them."""
    answers = client.run(probe)
    good = sorted(w for w, (version, _, _) in answers.items() if version is not None)
    for worker, (version, error, python) in sorted(answers.items()):
        if version is None:
            print(f"corpus_stats: worker {worker} cannot import tembra ({error}); its Python is {python}. "
                  f"Start workers with a Python that has tembra, e.g. "
                  f"VENV/bin/python -m distributed.cli.dask_worker {scheduler or 'SCHEDULER'}"
                  + ("; it is left out." if good else "."), file=sys.stderr)
    return good


def erred_workers(client, keys):
    """The workers a failed task failed on, as the scheduler recorded them."""
    def ask(dask_scheduler=None):
        tasks = dask_scheduler.tasks
        return {k: sorted(getattr(tasks[k], "erred_on", ())) for k in keys if k in tasks}

    try:
        return client.run_on_scheduler(ask)
    except Exception:
        return {}


def run_batches(client, batches, workers):
    """The rows of every batch, in order. A task that fails as a whole (its
    worker died, say) gives its files rows with the error and the worker."""
    futures = client.map(batch_stats, batches, pure=False, workers=workers, allow_other_workers=False)
    rows = []
    for batch, future in zip(batches, futures):
        try:
            rows += future.result()
        except Exception as e:
            where = ", ".join(erred_workers(client, [future.key]).get(future.key, []))
            error = f"{type(e).__name__}: {e}" + (f" (worker {where})" if where else "")
            rows += [{"path": p, "error": error} for p in batch]
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="+", help="files, folders, or @list files")
    parser.add_argument("-o", "--output", help="CSV file to write (default: standard output)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler, e.g. tcp://host:8786")
    parser.add_argument("--batch", type=int, default=None,
                        help=f"files per task (default: about {TASKS_PER_THREAD} tasks per worker thread, "
                             f"at most {MAX_AUTO_BATCH} files each)")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds to wait for the scheduler and its first worker (default 60)")
    parser.add_argument("--workers", type=int, default=None, help="LocalCluster workers (default: Dask's choice)")
    parser.add_argument("--threads", type=int, default=None, help="threads per LocalCluster worker")
    parser.add_argument("--no-processes", dest="processes", action="store_false",
                        help="LocalCluster workers as threads of this process (tembra releases the GIL)")
    args = parser.parse_args(argv)
    if args.batch is not None and args.batch < 1:
        parser.error("--batch must be at least 1")

    files = expand(args.paths)
    if not files:
        parser.error("no audio files found")
    # A running cluster's workers may have another working directory: they
    # get absolute paths (and need the files at the same place).
    sent = [os.path.abspath(p) for p in files] if args.scheduler else files

    start = time.monotonic()
    client, cluster = make_client(args)
    try:
        workers = usable_workers(client, args.scheduler)
        if not workers:
            print("corpus_stats: no worker can import tembra; nothing was decoded", file=sys.stderr)
            return 2
        batch = args.batch
        if batch is None:
            threads = sum(n for w, n in client.nthreads().items() if w in workers) or 1
            batch = max(1, min(MAX_AUTO_BATCH, math.ceil(len(files) / (TASKS_PER_THREAD * threads))))
        batches = [sent[i:i + batch] for i in range(0, len(sent), batch)]
        rows = run_batches(client, batches, workers)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for path, row in zip(files, rows):
        row["path"] = path

    out = open(args.output, "w", newline="", encoding="utf-8") if args.output else sys.stdout
    try:
        writer = csv.DictWriter(out, fieldnames=COLUMNS, restval="", lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    finally:
        if out is sys.stdout:
            out.flush()
        else:
            out.close()
    failed = sum(1 for r in rows if r["error"])
    seconds = sum(float(r.get("duration") or 0) for r in rows)
    print(f"{len(rows)} files, {failed} failed, {seconds:.1f} s of sound in {time.monotonic() - start:.1f} s",
          file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
