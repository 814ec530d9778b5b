"""tembra.decode gives the player's PCM, byte for byte, from every kind of source."""

import io
import pathlib

import numpy as np
import pytest

import tembra
from conftest import GOLDEN, VECTORS

REFERENCE_STREAMS = sorted(p for p in VECTORS.glob("*.bit") if p.with_suffix(".pcm").exists())
GOLDEN_STREAMS = sorted(GOLDEN.iterdir())


def as_bytes(pcm: np.ndarray) -> bytes:
    return pcm.astype("<i2", copy=False).tobytes()


@pytest.mark.parametrize("stream", REFERENCE_STREAMS + GOLDEN_STREAMS, ids=lambda p: p.name)
def test_decode_equals_player(player, stream):
    expected, code = player.decode(stream)
    if code == 0:
        pcm, rate = tembra.decode(stream)
        assert pcm.dtype == np.int16
    else:
        # The player stops where the stream switches its channels
        # (l3-he_mode); decode follows the switch, the same samples before it.
        pcm, rate = tembra.decode(stream, always_2d=True)
        pcm = pcm[: len(expected) // (2 * pcm.shape[1])]
        if pcm.shape[1] == 1:
            pcm = pcm[:, 0]
    assert len(expected) > 0
    assert as_bytes(pcm) == expected
    with tembra.open(stream) as f:
        assert rate == f.sample_rate
        # One channel is a 1-D array, as soundfile gives it.
        assert pcm.shape[1:] == ((f.channels,) if f.channels > 1 else ())


OPTION_CASES = [
    ("-l", dict(channels="left")),
    ("-r", dict(channels="right")),
    ("-m", dict(channels="mono")),
    # The player's gain is 32768 for unity, Python's 1.0.
    ("-f 12345", dict(gain=12345 / 32768)),
    ("-f 90000", dict(gain=90000 / 32768)),
    ("-m -f 70000", dict(channels="mono", gain=70000 / 32768)),
]


@pytest.mark.parametrize("stream", ["l3-44k-joint-128.mp3", "l2-48k-dual-192.mp2", "l3-48k-mono-64.mp3"])
@pytest.mark.parametrize("options,kwargs", OPTION_CASES, ids=[c[0] for c in OPTION_CASES])
def test_options_equal_player(player, stream, options, kwargs):
    expected, code = player.decode(GOLDEN / stream, *options.split())
    assert code == 0
    pcm, _ = tembra.decode(GOLDEN / stream, **kwargs)
    assert as_bytes(pcm) == expected
    if kwargs.get("channels", "both") != "both":
        assert pcm.ndim == 1


def test_generated_streams_equal_player(player, streams):
    for name in ("cbr", "vbr", "noinfo", "mono22"):
        expected, code = player.decode(streams[name])
        assert code == 0
        pcm, rate = tembra.decode(streams[name])
        assert as_bytes(pcm) == expected, name
    # Gapless trimming: exactly as long as lame's input (4 s).
    assert tembra.decode(streams["cbr"])[0].shape == (4 * 44100, 2)


def test_gapless_off_keeps_delay_and_padding(streams):
    trimmed, _ = tembra.decode(streams["cbr"])
    with tembra.open(streams["cbr"], gapless=False) as f:
        full = f.read()
        assert f.total_samples == len(full)
    assert len(full) > len(trimmed)
    assert len(full) % 1152 == 0


class NonSeekable(io.RawIOBase):
    """A pipe-like reader: no seek, no tell."""

    def __init__(self, data: bytes):
        self._inner = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, buffer):
        return self._inner.readinto(buffer)


class ReadOnly:
    """An object with only read()."""

    def __init__(self, data: bytes):
        self._inner = io.BytesIO(data)

    def read(self, n=-1):
        return self._inner.read(n)


def test_every_kind_of_source_gives_the_same(streams, tmp_path):
    path = streams["vbr"]
    expected, rate = tembra.decode(str(path))
    data = path.read_bytes()
    prefixed = tmp_path / "prefixed.bin"
    prefixed.write_bytes(b"header of a container" + data)
    with open(prefixed, "rb") as fo:
        fo.seek(len(b"header of a container"))
        from_offset = tembra.decode(fo)[0]  # the source starts at the file object's position
    sources = {
        "PathLike": pathlib.Path(path),
        "bytearray": bytearray(data),
        "memoryview": memoryview(data),
        "numpy": np.frombuffer(data, np.uint8),
        "BytesIO": io.BytesIO(data),
        "open file": open(path, "rb"),
        "unbuffered file": open(path, "rb", buffering=0),
        "non-seekable": NonSeekable(data),
        "read only": ReadOnly(data),
    }
    for label, source in sources.items():
        pcm, r = tembra.decode(source)
        assert r == rate, label
        assert np.array_equal(pcm, expected), label
        if hasattr(source, "close"):
            source.close()
    assert np.array_equal(from_offset, expected)


def test_decode_returns_owned_contiguous_arrays(streams):
    pcm, _ = tembra.decode(streams["noinfo"], dtype="float32")
    assert pcm.dtype == np.float32
    assert pcm.flags.c_contiguous and pcm.flags.writeable
    pcm[0, 0] = 0.5


def test_length_estimate_grows(player, streams):
    # Without an information frame the length is estimated from the size;
    # the array grows past the estimate when needed.
    with tembra.open(streams["noinfo"]) as f:
        estimate = f.total_samples
        exact = f.exact
        f.scan()
        assert f.exact
        scanned = f.total_samples
    pcm, _ = tembra.decode(streams["noinfo"])
    assert len(pcm) == scanned
    if not exact:
        assert abs(estimate - scanned) < scanned // 10


def test_stereo_follows_a_switch_of_channels_as_the_reference():
    # l3-he_mode: 10 frames of one channel, 100 of two, 18 of one; the
    # reference holds each frame with its own channels.
    stream = VECTORS / "l3-he_mode.bit"
    ref = np.fromfile(stream.with_suffix(".pcm"), "<i2").astype(int)
    one, two = 10 * 1152, 100 * 1152
    parts = [ref[:one], ref[one:one + 2 * two].reshape(-1, 2), ref[one + 2 * two:]]
    expected = np.concatenate([np.stack([parts[0]] * 2, 1), parts[1], np.stack([parts[2]] * 2, 1)])
    pcm, _ = tembra.decode(stream, channels="stereo")
    assert pcm.shape == expected.shape
    assert np.abs(pcm.astype(int) - expected).max() <= 1
