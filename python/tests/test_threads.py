"""Threads decoding at once give the same arrays as one thread."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import tembra
from conftest import GOLDEN


def test_threads_decode_the_same(streams):
    paths = [streams["cbr"], streams["vbr"], streams["mono22"], GOLDEN / "l2-48k-stereo-256-crc.mp2"] * 3
    jobs = [(p, dt) for p in paths for dt in ("int16", "float32")]
    alone = [tembra.decode(p, dtype=dt)[0] for p, dt in jobs]
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda job: tembra.decode(job[0], dtype=job[1])[0], jobs))
    for a, b in zip(alone, together):
        assert a.dtype == b.dtype and np.array_equal(a, b)


def test_threads_share_one_file_safely(streams):
    # One File used by several threads at once is serialised, not corrupted:
    # all the blocks together are the stream.
    full, _ = tembra.decode(streams["vbr"])
    with tembra.open(streams["vbr"]) as f:
        with ThreadPoolExecutor(3) as pool:
            blocks = list(pool.map(lambda _: f.read(4096), range(len(full) // 4096 + 3)))
    assert sum(len(b) for b in blocks) == len(full)


def test_file_objects_from_threads(streams):
    # Callbacks into Python take the GIL back while others decode.
    def run(path):
        with open(path, "rb") as fo:
            return tembra.decode(fo)[0]

    paths = [streams["cbr"], streams["noinfo"]] * 4
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(run, paths))
    for p, r in zip(paths, results):
        assert np.array_equal(r, tembra.decode(p)[0])


def test_facts_while_another_thread_reads_through_callbacks(streams):
    # A reader waiting for the GIL in a callback while another thread asks
    # for the position must not deadlock.
    import io
    import threading
    import time

    class Slow(io.RawIOBase):
        def __init__(self, data):
            self._inner = io.BytesIO(data)

        def readable(self):
            return True

        def readinto(self, b):
            time.sleep(0.002)
            return self._inner.readinto(b[:4096])

    full, _ = tembra.decode(streams["vbr"])
    f = tembra.open(Slow(streams["vbr"].read_bytes()))
    result = {}
    reader = threading.Thread(target=lambda: result.setdefault("pcm", f.read()), daemon=True)
    reader.start()
    while reader.is_alive():
        f.tell()
        f.tags
        f.clipped
    reader.join(60)
    assert not reader.is_alive()
    assert np.array_equal(result["pcm"], full)
    f.close()
