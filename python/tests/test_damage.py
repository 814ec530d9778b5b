"""Damage is visible: concealed_frames counts it, strict=True stops at it."""

import numpy as np
import pytest

import tembra
from conftest import GOLDEN

# Streams of frames of one length, each giving 1152 samples (no information
# frame), with a byte of frame k flipped: its silence begins at sample
# 1152 * k. (stream, frame length, k, byte of the frame flipped)
DAMAGED = [
    # The allocation, after the header and the checksum: a checksum failure.
    ("l2-48k-stereo-256-crc.mp2", 768, 0, 7),
    ("l2-48k-stereo-256-crc.mp2", 768, 10, 7),
    ("l2-48k-stereo-256-crc.mp2", 768, 124, 7),  # the last frame
    # The first granule's window switching flag: a block type of 0 with it
    # set is illegal side information.
    ("l3-32k-ms-96-crc.mp3", 432, 20, 12),
]


def damaged(name, frame_bytes, k, byte):
    """(damaged stream, clean stream, first sample of the damaged frame)."""
    clean = (GOLDEN / name).read_bytes()
    data = bytearray(clean)
    data[k * frame_bytes + byte] ^= 0xFF
    return bytes(data), clean, 1152 * k


@pytest.mark.parametrize("case", DAMAGED, ids=lambda c: f"{c[0]}@{c[2]}")
def test_concealed_frames_counts_the_damage(case):
    data, clean, at = damaged(*case)
    with tembra.open(clean) as f:
        whole = f.read()
        assert f.concealed_frames == 0
    with tembra.open(data) as f:
        pcm = f.read()
        assert f.concealed_frames == 1
    assert pcm.shape == whole.shape  # silence of the frame's length: later samples keep their time
    assert np.array_equal(pcm[:at], whole[:at])
    assert not pcm[at:at + 1152].any()


@pytest.mark.parametrize("dtype", ["int16", "float32", "float64", "int32"])
@pytest.mark.parametrize("case", DAMAGED, ids=lambda c: f"{c[0]}@{c[2]}")
def test_strict_raises_at_the_damaged_frame(case, dtype):
    data, clean, at = damaged(*case)
    expected, rate = tembra.decode(clean, dtype)
    with pytest.raises(tembra.DamagedError, match=f"sample {at}\\b") as caught:
        tembra.decode(data, dtype, strict=True)
    e = caught.value
    assert isinstance(e, tembra.Error) and e.position == at
    partial, partial_rate = e.partial
    assert partial_rate == rate and partial.dtype == expected.dtype
    assert np.array_equal(partial, expected[:at])
    # Also when a scan has counted the damage before the reading.
    with tembra.open(data, scan=True, strict=True) as f:
        with pytest.raises(tembra.DamagedError) as caught:
            f.read(dtype=dtype)
        assert caught.value.position == at and f.concealed_frames == 1
    # A clean stream reads the same strictly.
    assert np.array_equal(tembra.decode(clean, dtype, strict=True)[0], expected)


def test_a_strict_file_stops_at_the_damage_each_time_and_reads_on():
    data, clean, at = damaged(*DAMAGED[3])
    repaired, _ = tembra.decode(data)
    with tembra.open(data, strict=True) as f:
        got = [f.read(1000) for _ in range(at // 1000)]
        with pytest.raises(tembra.DamagedError) as caught:
            f.read(5000)
        assert caught.value.position == at == f.tell()
        assert np.array_equal(np.concatenate(got + [caught.value.partial]), repaired[:at])
        assert np.array_equal(f.read(), repaired[at:])  # on through the damaged frame
        # Read again, the frame is met again (counted once).
        f.seek(at - 3000)
        out = np.zeros_like(repaired[:5000])
        with pytest.raises(tembra.DamagedError) as caught:
            f.read(out=out)
        assert caught.value.position == at and f.concealed_frames == 1
        assert np.shares_memory(caught.value.partial, out)
        assert np.array_equal(caught.value.partial, repaired[at - 3000:at])


def test_strict_blocks_give_what_came_before():
    data, clean, at = damaged(*DAMAGED[1])
    blocks = []
    with pytest.raises(tembra.DamagedError) as caught:
        for block in tembra.blocks(data, 4096, overlap=96, strict=True):
            blocks.append(block)
    expected = [b for b in tembra.blocks(clean, 4096, overlap=96, stop=at)]
    assert len(blocks) == len(expected) - 1
    assert np.array_equal(caught.value.partial, expected[-1])
