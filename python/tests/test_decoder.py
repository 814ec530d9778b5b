"""The frame-level Decoder: the same samples however the bytes arrive."""

import numpy as np
import pytest

import tembra
from conftest import GOLDEN


@pytest.mark.parametrize("name", ["l3-44k-vbr-v2.mp3", "l2-32k-mono-32.mp2"])
def test_any_split_gives_the_same(name):
    data = (GOLDEN / name).read_bytes()
    whole, _ = tembra.decode(data)
    rng = np.random.default_rng(3)
    for sizes in ([1], [7, 300], [4096], [65536 * 2]):
        dec = tembra.Decoder()
        frames, pos, i = [], 0, 0
        while pos < len(data):
            step = sizes[i % len(sizes)] + int(rng.integers(0, 3))
            frames += dec.feed(data[pos:pos + step])
            pos += step
            i += 1
        frames += dec.finish()
        assert dec.ended
        assert all(f.shape[1:] == whole.shape[1:] for f in frames)
        assert np.array_equal(np.concatenate(frames), whole), sizes
        assert dec.samples == len(whole)


def test_frames_facts_and_reset():
    data = (GOLDEN / "l2-48k-dual-192.mp2").read_bytes()
    dec = tembra.Decoder("float32", channels="mono")
    frames = dec.feed(data)
    assert frames and all(f.shape == (1152,) and f.dtype == np.float32 for f in frames)
    assert dec.sample_rate == 48000 and dec.channels == 1
    assert dec.last_frame()["layer"] == 2
    assert dec.buffered < len(data)
    frames += dec.finish()
    dec.reset()
    again = dec.decode(data)
    assert np.array_equal(again, np.concatenate(frames))
    assert np.array_equal(again, tembra.decode(data, dtype="float32", channels="mono")[0])


def test_junk_is_counted_however_the_bytes_arrive():
    stream = (GOLDEN / "l2-44k-mono-96.mp2").read_bytes()
    data = b"not audio " * 40 + stream + b"\x00" * 300
    counts = set()
    for step in (1, 333, len(data)):
        dec = tembra.Decoder()
        for pos in range(0, len(data), step):
            dec.feed(data[pos:pos + step])
        dec.finish()
        counts.add(dec._d.junk_bytes)
        assert dec.sample_rate == 44100 and dec.last_frame()["status_text"] == "ok"  # of the last frame
    assert len(counts) == 1 and counts.pop() >= 400
