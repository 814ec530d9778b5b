"""Float output, and seeking: open + seek + read give slices of a full decode."""

import io

import numpy as np
import pytest

import tembra
from conftest import GOLDEN


def frame_level(path, dtype, **options):
    dec = tembra.Decoder(dtype, **options)
    return dec.decode(path.read_bytes())


FLOAT_STREAMS = ["l3-44k-joint-128.mp3", "l3-48k-mono-64.mp3", "l2-44k-joint-128.mp2", "l2-48k-dual-192.mp2"]


@pytest.mark.parametrize("name", FLOAT_STREAMS)
def test_float_equals_frame_decoder_and_relates_to_int16(name):
    path = GOLDEN / name
    f32, _ = tembra.decode(path, dtype="float32")
    s16, _ = tembra.decode(path)
    assert f32.dtype == np.float32 and f32.shape == s16.shape
    assert np.array_equal(f32, frame_level(path, "float32"))
    assert np.array_equal(s16, frame_level(path, "int16"))
    scaled = f32.astype(np.float64) * 32768.0
    unclipped = (scaled > -32768.0) & (scaled < 32767.0)
    assert unclipped.mean() > 0.99
    # int16 is the synthesis result truncated toward zero; the float is the
    # same result rounded to float32, which may round up to the next integer.
    difference = np.abs(scaled[unclipped] - s16[unclipped])
    assert np.all((difference < 1.0) | ((difference == 1.0) & (scaled[unclipped] == np.round(scaled[unclipped]))))


def test_float_is_unclipped_and_scaled_by_gain():
    path = GOLDEN / "l3-44k-joint-128.mp3"
    f32, _ = tembra.decode(path, dtype="float32")
    loud, _ = tembra.decode(path, dtype="float32", gain=4)
    assert np.allclose(loud, f32 * 4, rtol=1e-5, atol=1e-6)
    assert np.abs(loud).max() > 1.0  # beyond full scale, not clipped
    s16_loud, _ = tembra.decode(path, gain=4)
    assert s16_loud.max() == 32767 and s16_loud.min() == -32768


def test_float_of_options_equals_frame_decoder(streams):
    for options in (dict(channels="mono"), dict(channels="right", gain=20000), dict(gapless=False)):
        a, _ = tembra.decode(streams["vbr"], dtype="float32", **options)
        assert np.array_equal(a, frame_level(streams["vbr"], "float32", **options)), options


@pytest.mark.parametrize("name", ["cbr", "vbr", "noinfo", "mono22", "mp2"])
def test_seek_and_read_equal_slices(streams, name):
    path = streams[name]
    full, _ = tembra.decode(path)
    full32, _ = tembra.decode(path, dtype="float32")
    n = len(full)
    rng = np.random.default_rng(7)
    positions = [0, 1, 575, 576, 1151, 1152, 1153, n // 2, n - 1, n] + list(rng.integers(0, n, 12))
    with tembra.open(path) as f:
        for pos in positions:
            assert f.seek(int(pos)) == pos
            block = f.read(3000)
            assert np.array_equal(block, full[pos:pos + 3000]), pos
            assert f.tell() == pos + len(block)
        # Backwards again, in float, and with whence.
        f.seek(-1000, io.SEEK_END)
        assert np.array_equal(f.read(dtype="float32"), full32[n - 1000:])
        f.seek(10)
        f.seek(100, io.SEEK_CUR)
        assert np.array_equal(f.read(5), full[110:115])
        with pytest.raises(tembra.SeekError):
            f.seek(n + 1)
        assert f.tell() == 115  # unchanged by the failed seek
        assert len(f.read(0)) == 0


def test_blocks_and_read_into_cover_the_stream(streams):
    path = streams["vbr"]
    full, _ = tembra.decode(path, dtype="float32")
    with tembra.open(path) as f:
        blocks = list(f.blocks(4096, dtype="float32"))
        assert all(len(b) == 4096 for b in blocks[:-1])
        assert np.array_equal(np.concatenate(blocks), full)
        f.seek(1000)
        assert np.array_equal(np.concatenate(list(f.blocks(333, dtype="float32", frames=5000))),
                              full[1000:6000])
        out = np.empty((2000, f.channels), np.float32)
        f.seek(len(full) - 500)
        got = f.read(out=out)
        assert len(got) == 500 and np.shares_memory(got, out)
        assert np.array_equal(got, full[-500:])


def test_non_seekable_source_seeks_forward_only(streams):
    path = streams["cbr"]
    full, _ = tembra.decode(path)

    class Pipe(io.RawIOBase):
        def __init__(self, data):
            self._inner = io.BytesIO(data)

        def readable(self):
            return True

        def readinto(self, b):
            return self._inner.readinto(b)

    with tembra.open(Pipe(path.read_bytes())) as f:
        f.seek(50000)
        assert np.array_equal(f.read(1000), full[50000:51000])
        with pytest.raises(tembra.SeekError):
            f.seek(10)


def test_settings_change_while_reading():
    path = GOLDEN / "l2-44k-stereo-192.mp2"
    both, _ = tembra.decode(path)
    left, _ = tembra.decode(path, channels="left")
    with tembra.open(path) as f:
        first = f.read(10000)
        f.set_channels("left")
        assert f.channels == 1
        rest = f.read()
    assert np.array_equal(first, both[:10000])
    assert np.array_equal(rest, left[10000:])
