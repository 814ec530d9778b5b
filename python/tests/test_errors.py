"""Bad input raises a tembra.Error subclass with a clear message; nothing crashes."""

import errno
import io
import os

import numpy as np
import pytest

import tembra
from conftest import GOLDEN, VECTORS


def test_missing_file(tmp_path):
    missing = tmp_path / "no such.mp3"
    with pytest.raises(tembra.NotFoundError) as caught:
        tembra.decode(missing)
    assert isinstance(caught.value, FileNotFoundError)
    assert isinstance(caught.value, tembra.Error)
    assert caught.value.filename == str(missing)
    assert "no such.mp3" in str(caught.value)
    with pytest.raises(FileNotFoundError):
        tembra.open(missing)


@pytest.mark.parametrize("content", [b"", b"Just some words of text.\n" * 200, bytes(70000)],
                         ids=["empty", "text", "zeros"])
def test_no_audio(tmp_path, content):
    path = tmp_path / "not audio.mp3"
    path.write_bytes(content)
    for source in (path, content, io.BytesIO(content)):
        with pytest.raises(tembra.NoAudioError, match="no"):
            tembra.decode(source)


def test_directory(tmp_path):
    for call in (tembra.decode, tembra.open, tembra.info):
        with pytest.raises(IsADirectoryError) as caught:
            call(tmp_path)
        e = caught.value
        assert isinstance(e, tembra.OpenError) and isinstance(e, tembra.Error)
        assert (e.errno, e.strerror, e.filename) == (errno.EISDIR, os.strerror(errno.EISDIR), str(tmp_path))
        assert str(e) == f"[Errno 21] Is a directory: {str(tmp_path)!r}"  # as open() says it


@pytest.mark.parametrize("code,builtin", [(errno.ENOENT, FileNotFoundError), (errno.EISDIR, IsADirectoryError),
                                          (errno.EACCES, PermissionError), (errno.EPERM, PermissionError),
                                          (errno.EMFILE, OSError)])
def test_reasons_to_fail_opening(code, builtin):
    e = tembra._errors._error(tembra._errors.ERROR_OPEN, "cannot open", "x.mp3", code, None)
    assert isinstance(e, builtin) and isinstance(e, tembra.OpenError)
    assert (e.errno, e.strerror, e.filename) == (code, os.strerror(code), "x.mp3")


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their permissions")
def test_no_permission(tmp_path):
    path = tmp_path / "locked.mp3"
    path.write_bytes((GOLDEN / "l2-44k-mono-96.mp2").read_bytes())
    path.chmod(0)
    with pytest.raises(PermissionError) as caught:
        tembra.decode(path)
    assert isinstance(caught.value, tembra.OpenError) and caught.value.errno == errno.EACCES


@pytest.mark.parametrize("pieces", [[b"x" * 10000], [b""], [b"x" * 3000] * 5, [b"ID3" + bytes(7000)]],
                         ids=["text", "nothing", "text in pieces", "a tag alone"])
def test_feed_decoder_says_there_is_no_audio(pieces):
    dec = tembra.Decoder()
    with pytest.raises(tembra.NoAudioError):
        for piece in pieces:
            assert dec.feed(piece) == []
        dec.finish()
    assert dec.ended and dec.finish() == []  # said once
    with pytest.raises(tembra.NoAudioError):
        tembra.Decoder().decode(b"".join(pieces))
    dec.reset()
    assert len(dec.decode((GOLDEN / "l2-44k-mono-96.mp2").read_bytes())) > 0


def test_truncated_streams_decode_what_is_there(player, tmp_path):
    data = (GOLDEN / "l3-44k-joint-128.mp3").read_bytes()
    for cut in (3, 200, 417, 1000, 5000, len(data) // 2, len(data) - 1):
        path = tmp_path / f"cut{cut}.mp3"
        path.write_bytes(data[:cut])
        expected, code = player.decode(path)
        if not expected:
            with pytest.raises(tembra.NoAudioError):
                tembra.decode(path)
            continue
        pcm, _ = tembra.decode(path)
        assert pcm.astype("<i2").tobytes() == expected, cut


@pytest.mark.parametrize("stream", sorted(VECTORS.glob("ILL*.bit")) + sorted(VECTORS.glob("l3-nonstandard*.bit")),
                         ids=lambda p: p.name)
def test_damaged_vectors_give_an_array_or_an_error(stream):
    try:
        pcm, rate = tembra.decode(stream)
    except tembra.Error:
        return
    assert pcm.ndim in (1, 2) and rate > 0
    pcm32, _ = tembra.decode(stream, dtype="float32")
    assert pcm32.shape == pcm.shape


class Failing(io.RawIOBase):
    """Reads until fail_after bytes are read, then fails."""

    def __init__(self, data, fail_after, seekable=True):
        self._inner = io.BytesIO(data)
        self._fail_after = fail_after
        self._seekable = seekable

    def readable(self):
        return True

    def seekable(self):
        return self._seekable

    def seek(self, offset, whence=0):
        return self._inner.seek(offset, whence)

    def tell(self):
        return self._inner.tell()

    def readinto(self, b):
        if self._inner.tell() >= self._fail_after:
            raise OSError("the disk went away")
        return self._inner.readinto(b)


def test_a_read_that_fails():
    data = (GOLDEN / "l2-48k-stereo-256-crc.mp2").read_bytes()
    with pytest.raises(tembra.ReadError) as caught:
        tembra.decode(Failing(data, 0))
    assert isinstance(caught.value.__cause__, OSError)
    assert "disk went away" in str(caught.value)
    # Failing in the middle of a pipe: the samples before are read, then the error.
    full, _ = tembra.decode(data)
    got = []
    with tembra.open(Failing(data, 70000, seekable=False)) as f:
        with pytest.raises(tembra.ReadError):
            while True:
                block = f.read(10000)
                assert len(block)
                got.append(block)
    assert 0 < sum(map(len, got)) < len(full)
    assert np.array_equal(np.concatenate(got), full[:sum(map(len, got))])
    with pytest.raises(tembra.ReadError):
        tembra.decode(Failing(data, 70000, seekable=False))


def test_bad_arguments(tmp_path):
    path = GOLDEN / "l2-44k-mono-96.mp2"
    with pytest.raises(ValueError):
        tembra.decode(path, dtype="uint8")
    with pytest.raises(ValueError):
        tembra.decode(path, channels="middle")
    with pytest.raises(ValueError):
        tembra.decode(path, gain=-1)
    with pytest.raises(TypeError):
        tembra.decode(12345)
    text = tmp_path / "t.txt"
    text.write_text("x")
    with open(text) as fo, pytest.raises(TypeError, match="binary"):
        tembra.decode(fo)
    f = tembra.open(path)
    f.close()
    with pytest.raises(ValueError, match="closed"):
        f.read(10)
    with pytest.raises(ValueError):
        f.seek(0)
    assert f.closed


def test_format_change_keeps_what_came_before():
    # Another sampling frequency that stays: the stream ends there.
    first = (GOLDEN / "l2-48k-dual-192.mp2").read_bytes()
    joined = first + (GOLDEN / "l2-32k-mono-32.mp2").read_bytes()
    with pytest.raises(tembra.FormatChangedError) as caught:
        tembra.decode(joined)
    pcm, rate = caught.value.partial
    assert rate == 48000 and np.array_equal(pcm, tembra.decode(first)[0])
    # The frame decoder ends at a switch of channels too.
    stream = VECTORS / "l3-he_mode.bit"
    with pytest.raises(tembra.FormatChangedError) as caught:
        tembra.Decoder().decode(stream.read_bytes())
    assert np.array_equal(np.concatenate(caught.value.partial), tembra.decode(stream)[0][: 10 * 1152])


def test_damaged_bytes_never_crash():
    # Streams with bytes flipped, cut or repeated: an array or a tembra.Error.
    rng = np.random.default_rng(11)
    originals = [(GOLDEN / n).read_bytes() for n in ("l3-44k-vbr-v2.mp3", "l2-32k-mono-32.mp2")]
    for i in range(60):
        data = bytearray(originals[i % 2][: 4000 + int(rng.integers(0, 20000))])
        for at in rng.integers(0, len(data), int(rng.integers(1, 60))):
            data[at] = int(rng.integers(0, 256))
        if i % 3 == 0:
            cut = int(rng.integers(0, len(data)))
            data = data[:cut] + data[cut // 2:]
        for dtype in ("int16", "float32"):
            try:
                pcm, _ = tembra.decode(bytes(data), dtype=dtype)
                assert pcm.ndim in (1, 2)
            except tembra.Error:
                pass
        try:
            frames = tembra.Decoder().decode(bytes(data))
            assert frames.ndim in (1, 2)
        except (tembra.FormatChangedError, tembra.NoAudioError):
            pass
