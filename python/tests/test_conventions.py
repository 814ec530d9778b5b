"""soundfile's conventions: info, parts by start/stop/frames, one channel as
1-D, the dtypes, blocks with overlap, integer positions.

soundfile itself is the oracle: it reads the PCM that tembra decodes, saved
as a WAV file, with the same arguments."""

import io

import numpy as np
import pytest

import tembra
from conftest import GOLDEN

sf = pytest.importorskip("soundfile")

STEREO = GOLDEN / "l3-44k-joint-128.mp3"   # 133632 samples
MONO = GOLDEN / "l3-48k-mono-64.mp3"


@pytest.fixture(scope="module")
def wav_of(tmp_path_factory):
    folder = tmp_path_factory.mktemp("wav")
    made = {}

    def make(path):
        if path not in made:
            pcm, rate = tembra.decode(path, always_2d=True)
            made[path] = folder / (path.stem + ".wav")
            sf.write(made[path], pcm, rate, subtype="PCM_16")
        return made[path]

    return make


@pytest.mark.parametrize("name", ["cbr", "vbr", "noinfo", "mono22", "mp2"])
def test_info(streams, name):
    path = streams[name]
    facts = tembra.info(path)
    pcm, rate = tembra.decode(path, always_2d=True)
    assert (facts.samplerate, facts.sample_rate, facts.channels) == (rate, rate, pcm.shape[1])
    assert facts.frames == len(pcm) and facts.exact  # counted when no information frame says it
    assert facts.duration == pytest.approx(len(pcm) / rate)
    assert facts.format == ("MP2" if name == "mp2" else "MP3")
    reference = sf.info(str(path))
    assert (facts.samplerate, facts.channels, facts.subtype) == (
        reference.samplerate, reference.channels, reference.subtype)
    assert facts.layer == (2 if name == "mp2" else 3) and facts.version in ("1", "2")
    assert facts.name == str(path) and "samplerate" in repr(facts)
    # The same from bytes and from a file object.
    data = path.read_bytes()
    for source in (data, io.BytesIO(data)):
        assert tembra.info(source).frames == facts.frames


class Pipe(io.RawIOBase):
    """A reader that cannot seek."""

    def __init__(self, data):
        self._inner = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, b):
        return self._inner.readinto(b)


def test_info_without_scan_estimates(streams):
    facts = tembra.info(streams["noinfo"], scan=False)
    assert not facts.exact
    assert abs(facts.frames - tembra.info(streams["noinfo"]).frames) < facts.frames // 10
    # A pipe cannot be read twice: what its start says.
    piped = tembra.info(Pipe(STEREO.read_bytes()))
    assert (piped.samplerate, piped.channels, piped.format) == (44100, 2, "MP3")


# Arguments of tembra.decode and soundfile.read alike.
PARTS = [
    dict(),
    dict(start=1000),
    dict(start=1000, stop=5000),
    dict(frames=777),
    dict(start=1151, frames=1153),
    dict(start=-3000),
    dict(start=-3000, stop=-1000),
    dict(stop=-100),
    dict(start=5000, stop=1000),
    dict(start=10**9),
    dict(start=-50, frames=10**7),
    dict(start=-1000, frames=3000, fill_value=7),
    dict(start=2000, frames=100, always_2d=True),
]


@pytest.mark.parametrize("path", [STEREO, MONO], ids=lambda p: p.name)
@pytest.mark.parametrize("part", PARTS, ids=lambda p: ",".join(f"{k}={v}" for k, v in p.items()) or "all")
def test_decode_parts_as_soundfile_reads_them(wav_of, path, part):
    expected, rate = sf.read(wav_of(path), dtype="int16", **part)
    got, got_rate = tembra.decode(path, "int16", **part)
    assert got_rate == rate
    assert got.shape == expected.shape and got.dtype == np.int16
    assert np.array_equal(got, expected)


def test_parts_of_a_pipe():
    full, _ = tembra.decode(STEREO)
    assert np.array_equal(tembra.decode(Pipe(STEREO.read_bytes()), start=1000, stop=2000)[0], full[1000:2000])
    with pytest.raises(tembra.SeekError):
        tembra.decode(Pipe(STEREO.read_bytes()), start=-100)  # the end is not known before it is read


def test_parts_of_a_pipe_read_only_the_start():
    data = (GOLDEN / "l2-44k-stereo-192.mp2").read_bytes() * 4

    class Counting(io.RawIOBase):
        def __init__(self):
            self.inner = io.BytesIO(data)
            self.read_bytes = 0

        def readable(self):
            return True

        def readinto(self, b):
            n = self.inner.readinto(b)
            self.read_bytes += n
            return n

    source = Counting()
    first, _ = tembra.decode(source, stop=2000)
    assert np.array_equal(first, tembra.decode(data)[0][:2000])
    assert source.read_bytes < len(data) // 2


def test_one_channel_is_one_dimensional(streams):
    pcm, _ = tembra.decode(MONO)
    assert pcm.ndim == 1
    wide, _ = tembra.decode(MONO, always_2d=True)
    assert wide.shape == (len(pcm), 1) and np.array_equal(wide[:, 0], pcm)
    assert tembra.decode(STEREO, channels="left")[0].ndim == 1
    assert tembra.decode(STEREO)[0].ndim == 2
    with tembra.open(MONO) as f:
        assert f.read(100).shape == (100,)
        assert f.read(100, always_2d=True).shape == (100, 1)
        out = np.zeros(300, np.float32)
        got = f.read(out=out)
        assert np.shares_memory(got, out) and got.shape == (300,)
        assert all(b.ndim == 1 for b in f.blocks(1000))
    frames = tembra.Decoder().feed(MONO.read_bytes())
    assert frames and all(f.ndim == 1 for f in frames)
    assert all(f.ndim == 2 for f in tembra.Decoder(always_2d=True).feed(MONO.read_bytes()))


@pytest.mark.parametrize("path", [STEREO, MONO], ids=lambda p: p.name)
def test_float64_and_int32(path):
    s16, _ = tembra.decode(path)
    f32, _ = tembra.decode(path, dtype="float32")
    f64, _ = tembra.decode(path, dtype=np.float64)
    s32, _ = tembra.decode(path, dtype="int32")
    assert f64.dtype == np.float64 and np.array_equal(f64, f32.astype(np.float64))
    assert s32.dtype == np.int32 and np.array_equal(s32, s16.astype(np.int32) << 16)
    with tembra.open(path) as f:
        f.seek(5000)
        assert np.array_equal(f.read(3000, dtype="float64"), f64[5000:8000])
        out = np.empty((2000,) + f64.shape[1:], np.float64)
        assert np.array_equal(f.read(out=out), f64[8000:10000])
        assert np.array_equal(np.concatenate(list(f.blocks(4096, dtype="int32"))), s32[10000:])
    dec = tembra.Decoder("float64")
    assert np.array_equal(dec.decode(path.read_bytes()), f64)


# Arguments of tembra.blocks and soundfile.blocks alike.
BLOCKS = [
    dict(blocksize=4096),
    dict(blocksize=4096, overlap=1024),
    dict(blocksize=1000, overlap=999, start=50000, stop=53000),
    dict(blocksize=4096, frames=10000, start=500),
    dict(blocksize=3000, overlap=500, fill_value=0),
    dict(blocksize=50000, overlap=100, start=-70000),
    dict(blocksize=2048, overlap=512, always_2d=True),
]


@pytest.mark.parametrize("path", [STEREO, MONO], ids=lambda p: p.name)
@pytest.mark.parametrize("args", BLOCKS, ids=lambda a: ",".join(f"{k}={v}" for k, v in a.items()))
def test_blocks_as_soundfile_gives_them(wav_of, path, args):
    expected = list(sf.blocks(wav_of(path), dtype="int16", **args))
    got = list(tembra.blocks(path, dtype="int16", **args))
    assert [b.shape for b in got] == [b.shape for b in expected]
    assert all(np.array_equal(a, b) for a, b in zip(got, expected))


def test_file_blocks_go_on_from_the_position():
    full, _ = tembra.decode(STEREO)
    with tembra.open(STEREO) as f:
        f.seek(1234)
        blocks = list(f.blocks(1000, overlap=200, frames=2700))
        assert [len(b) for b in blocks] == [1000, 1000, 1000, 300]
        assert np.array_equal(blocks[1], full[1234 + 800:1234 + 1800])
        assert np.array_equal(blocks[3], full[1234 + 2400:1234 + 2700])
        assert f.tell() == 1234 + 2700
        assert np.array_equal(next(f.blocks(10, start=5, stop=12)), full[5:12])
    with pytest.raises(ValueError):
        next(tembra.blocks(STEREO, 100, overlap=100))


def test_positions_are_integers():
    full, _ = tembra.decode(STEREO)
    with tembra.open(STEREO) as f:
        with pytest.raises(TypeError):
            f.seek(1.5)
        assert f.tell() == 0
        assert f.seek(np.int64(1000)) == 1000
        with pytest.raises(TypeError):
            f.read(2.0)
        assert np.array_equal(f.read(np.uint16(5)), full[1000:1005])
    with pytest.raises(TypeError):
        tembra.decode(STEREO, start=0.5)
    with pytest.raises(TypeError):
        tembra.decode(STEREO, frames=10, stop=20)


def test_facts_under_soundfile_names():
    with tembra.open(STEREO, scan=True) as f:
        assert f.mode == "r" and f.channel_mode == "joint stereo"
        assert (f.samplerate, f.frames, f.format, f.subtype) == (44100, 133632, "MP3", "MPEG_LAYER_III")
        assert f.seekable()
    with tembra.open(GOLDEN / "l2-48k-dual-192.mp2") as f:
        assert (f.format, f.channel_mode) == ("MP2", "dual channel")
