#!/usr/bin/env python3
"""Level statistics of a corpus of MPEG audio files, decoded on a Dask cluster.

    corpus_stats.py [options] PATH...

Each PATH is a file, a folder (searched recursively for .mp1/.mp2/.mp3/.mpa/
.bit files) or, with a leading @, a text file listing one path per line.
Every file is decoded by tembra on a worker of a Dask distributed cluster;
one CSV row per file goes to standard output (or --output), in the order the
files were given:

    path, error, sample_rate, channels, layer, duration, samples, peak,
    peak_dbfs, rms, rms_dbfs, clipped, title, artist, album, date, track,
    genre, comment

duration is seconds of decoded sound; peak and rms are relative to full
scale (1.0), from the unclipped float output; clipped counts samples beyond
the 16-bit range. A file that cannot be decoded gets a row with the error
and empty figures; the run goes on and exits with 1 when any file failed.

By default a LocalCluster on this machine runs the tasks (--workers,
--threads, --no-processes shape it); --scheduler tcp://host:8786 uses a
running cluster whose workers have tembra installed.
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


def file_stats(path):
    """The row of one file (runs on a worker). Never raises for a bad file."""
    import numpy as np
    import tembra

    row = {"path": path, "error": ""}
    try:
        with tembra.open(path) as f:
            row.update(sample_rate=f.sample_rate, channels=f.channels, layer=f.layer)
            tags = f.tags
            peak = 0.0
            squares = 0.0
            clipped = 0
            samples = 0
            # Blocks of float32 keep the memory small whatever the file's length.
            for block in f.blocks(BLOCK, dtype="float32"):
                magnitude = np.abs(block)
                peak = max(peak, float(magnitude.max()))
                squares += float(np.dot(block.ravel().astype(np.float64), block.ravel().astype(np.float64)))
                clipped += int(np.count_nonzero((block >= 32767.0 / 32768.0) | (block < -1.0)))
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
        row["error"] = f"{type(e).__name__}: {e}"
    return row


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
        return Client(args.scheduler), None
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=args.threads, processes=args.processes,
                           dashboard_address=None, silence_logs=logging.ERROR)
    return Client(cluster), cluster


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="+", help="files, folders, or @list files")
    parser.add_argument("-o", "--output", help="CSV file to write (default: standard output)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", type=int, default=None, help="LocalCluster workers (default: Dask's choice)")
    parser.add_argument("--threads", type=int, default=None, help="threads per LocalCluster worker")
    parser.add_argument("--no-processes", dest="processes", action="store_false",
                        help="LocalCluster workers as threads of this process (tembra releases the GIL)")
    args = parser.parse_args(argv)

    files = expand(args.paths)
    if not files:
        parser.error("no audio files found")
    # A running cluster's workers may have another working directory: they
    # get absolute paths (and need the files at the same place).
    sent = [os.path.abspath(p) for p in files] if args.scheduler else files

    start = time.monotonic()
    client, cluster = make_client(args)
    try:
        futures = client.map(file_stats, sent, pure=False)
        rows = []
        for path, future in zip(files, futures):
            try:
                row = future.result()
            except Exception as e:  # the task itself failed (a worker lost, tembra missing there)
                row = {"path": path, "error": f"{type(e).__name__}: {e}"}
            row["path"] = path
            rows.append(row)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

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
