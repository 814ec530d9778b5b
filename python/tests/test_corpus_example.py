"""examples/python/corpus_stats.py on a two-worker Dask cluster."""

import csv
import io
import json
import logging
import os
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest

import tembra
from conftest import GOLDEN, REPO

SCRIPT = REPO / "examples" / "python" / "corpus_stats.py"
pytest.importorskip("dask.distributed")


@pytest.fixture
def corpus(tmp_path, streams):
    folder = tmp_path / "corpus"
    (folder / "sub").mkdir(parents=True)
    shutil.copy(streams["cbr"], folder / "a.mp3")
    shutil.copy(GOLDEN / "l2-48k-dual-192.mp2", folder / "sub" / "b.mp2")
    (folder / "broken.mp3").write_bytes(b"ID3 but nothing after it" * 10)
    (folder / "notes.txt").write_text("not audio and not listed")  # not an audio suffix: left out
    return folder


def run(*args):
    done = subprocess.run([sys.executable, str(SCRIPT), *map(str, args)], capture_output=True, text=True,
                          timeout=120)
    return done, list(csv.DictReader(io.StringIO(done.stdout)))


class Processes:
    """A Dask scheduler and workers started as commands, as on a real cluster;
    stopped (each by its own id) at the end."""

    def __init__(self, folder):
        self.folder = folder
        self.started = []
        self.file = folder / "scheduler.json"

    def start(self, command, env=None):
        log = open(self.folder / f"process{len(self.started)}.log", "w")
        self.started.append(subprocess.Popen(command, cwd=self.folder, env=env, stdout=log, stderr=subprocess.STDOUT))
        log.close()
        return self.started[-1]

    def scheduler(self):
        # Debian's `dask` command runs Debian's Python; the scheduler needs no tembra.
        dask = shutil.which("dask")
        command = [dask, "scheduler"] if dask else [sys.executable, "-m", "distributed.cli.dask_scheduler"]
        self.start(command + ["--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                              "--scheduler-file", str(self.file)])
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.file.exists():
                try:
                    return json.loads(self.file.read_text())["address"]
                except (ValueError, KeyError):
                    pass
            time.sleep(0.1)
        raise TimeoutError("the scheduler did not start")

    def workers(self, count, python=sys.executable, env=None):
        # Started by the Python that has tembra, as the README says for a
        # virtual environment's.
        return self.start([python, "-m", "distributed.cli.dask_worker", "--scheduler-file", str(self.file),
                           "--nworkers", str(count), "--nthreads", "1", "--no-dashboard"], env=env)

    def wait_for(self, address, count):
        from dask.distributed import Client

        with Client(address, timeout=60) as client:
            client.wait_for_workers(count, timeout=60)

    def stop(self):
        # The workers first, while their scheduler is there to say goodbye to.
        for process in reversed(self.started):
            process.terminate()
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def check_rows(rows, folder):
    by_name = {r["path"].rsplit("/", 1)[-1]: r for r in rows}
    assert sorted(by_name) == ["a.mp3", "b.mp2", "broken.mp3"]
    assert "NoAudioError" in by_name["broken.mp3"]["error"] and by_name["broken.mp3"]["peak"] == ""
    for name, path in (("a.mp3", folder / "a.mp3"), ("b.mp2", folder / "sub" / "b.mp2")):
        row = by_name[name]
        pcm, rate = tembra.decode(path, dtype="float32")
        assert row["error"] == ""
        assert int(row["sample_rate"]) == rate and int(row["channels"]) == pcm.shape[1]
        assert int(row["samples"]) == len(pcm)
        assert float(row["duration"]) == pytest.approx(len(pcm) / rate, abs=1e-6)
        assert float(row["peak"]) == pytest.approx(float(np.abs(pcm).max()), abs=1e-6)
        rms = float(np.sqrt(np.mean(pcm.astype(np.float64) ** 2)))
        assert float(row["rms"]) == pytest.approx(rms, abs=1e-6)
        assert int(row["clipped"]) == 0


def test_local_cluster_with_a_broken_file(corpus):
    done, rows = run("--workers", 2, "--threads", 1, "--no-processes", corpus)
    assert done.returncode == 1, done.stderr  # one file failed
    assert "3 files, 1 failed" in done.stderr
    check_rows(rows, corpus)


def test_existing_scheduler_and_output_file(corpus, tmp_path):
    from dask.distributed import LocalCluster

    listing = tmp_path / "list.txt"
    listing.write_text(f"# the corpus\n{corpus / 'a.mp3'}\n{corpus / 'sub' / 'b.mp2'}\n{corpus / 'broken.mp3'}\n")
    out = tmp_path / "stats.csv"
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=False, protocol="tcp",
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster:
        done, _ = run("--scheduler", cluster.scheduler_address, "--output", out, f"@{listing}")
    assert done.returncode == 1, done.stderr
    with open(out, newline="") as f:
        check_rows(list(csv.DictReader(f)), corpus)


def test_a_running_scheduler_with_worker_processes(corpus, tmp_path):
    """A scheduler and two worker processes started as commands give the rows of
    one machine; a worker without tembra is named once and left out."""
    alone, _ = run("--workers", 1, "--threads", 1, "--no-processes", "--batch", 1, corpus)
    processes = Processes(tmp_path)
    try:
        address = processes.scheduler()
        processes.workers(2)
        processes.wait_for(address, 2)
        done, rows = run("--scheduler", address, "--batch", 2, corpus)
        assert done.returncode == 1, done.stderr
        assert done.stdout == alone.stdout
        check_rows(rows, corpus)
        assert "cannot import tembra" not in done.stderr

        # A third worker whose Python has no tembra (no PYTHONPATH to it).
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        processes.workers(1, python="/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable,
                          env=env)
        processes.wait_for(address, 3)
        done, rows = run("--scheduler", address, "--batch", 1, corpus)
        assert done.stderr.count("cannot import tembra") == 1, done.stderr
        assert "distributed.cli.dask_worker" in done.stderr
        assert done.stdout == alone.stdout
    finally:
        processes.stop()


def test_a_worker_fault_names_the_worker(corpus):
    # A file the worker cannot read is the worker's view, not the file's fault.
    missing = corpus / "gone.mp3"
    done, rows = run("--workers", 1, "--threads", 1, "--no-processes", corpus / "a.mp3", missing)
    assert done.returncode == 1
    row = {r["path"]: r for r in rows}[str(missing)]
    assert row["error"].startswith("NotFoundError") and "(worker inproc://" in row["error"]
