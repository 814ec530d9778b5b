"""examples/python/corpus_stats.py on a two-worker Dask cluster."""

import csv
import io
import logging
import shutil
import subprocess
import sys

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
