"""tembra: MPEG audio (Layers I, II and III) decoded to numpy arrays.

A compiled extension over the tembra decoder library; nothing else is needed
at run time besides numpy. Decoding releases the GIL, so threads decode at
once.

    >>> import tembra
    >>> pcm, rate = tembra.decode("song.mp3")              # int16, (samples, channels)
    >>> pcm, rate = tembra.decode(data, dtype="float32")   # bytes, memoryview, file object
    >>> with tembra.open("song.mp3") as f:
    ...     f.seek(44100 * 60)
    ...     block = f.read(4096)
    >>> dec = tembra.Decoder()                             # bytes as they arrive
    >>> for pcm in dec.feed(chunk): ...

Positions and lengths count samples per channel, after the gapless trimming
of the encoder's delay and padding (off with ``gapless=False``).
"""

from __future__ import annotations

import io
import os
from typing import IO, Any, Dict, Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _tembra
from ._errors import (
    ArgumentError,
    Error,
    FormatChangedError,
    NoAudioError,
    NotFoundError,
    OpenError,
    OutOfMemoryError,
    ReadError,
    SeekError,
)

__all__ = [
    "decode",
    "open",
    "File",
    "Decoder",
    "Error",
    "ArgumentError",
    "OpenError",
    "NotFoundError",
    "ReadError",
    "NoAudioError",
    "SeekError",
    "FormatChangedError",
    "OutOfMemoryError",
    "library_version",
    "CHANNELS",
    "__version__",
]

#: The version of the library compiled into the extension.
library_version: str = _tembra.version()
__version__: str = library_version

#: Channel selections: keyword ``channels`` of :func:`decode`, :func:`open`
#: and :class:`Decoder`. A single-channel stream always gives one channel.
CHANNELS: Dict[str, int] = {"both": 0, "left": 1, "right": 2, "mono": 3, "stereo": 4}

_MODES = ("stereo", "joint stereo", "dual channel", "single channel")

Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, IO[bytes]]
DType = Union[str, type, np.dtype]


def _is_float(dtype: DType) -> bool:
    d = np.dtype(dtype)
    if d == np.int16:
        return False
    if d == np.float32:
        return True
    raise ValueError(f"dtype must be int16 or float32, not {d}")


def _channels_code(channels: str) -> int:
    try:
        return CHANNELS[channels]
    except (KeyError, TypeError):
        raise ValueError(f"channels must be one of {', '.join(map(repr, CHANNELS))}, not {channels!r}") from None


def _gain_value(gain: Optional[float]) -> float:
    g = 32768.0 if gain is None else float(gain)
    if not (g >= 0.0 and g < float("inf")):
        raise ValueError(f"gain must be a finite number >= 0, not {gain!r}")
    return g


def _open_native(source: Source) -> Any:
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        name = path if isinstance(path, str) else os.fsdecode(path)
        return _tembra.File.open_path(os.fsencode(path), name)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _tembra.File.open_buffer(memoryview(source).cast("B"), f"<{len(source)} bytes>")
    if hasattr(source, "read"):
        if isinstance(source, io.TextIOBase):
            raise TypeError("the file object is open in text mode; open it in binary mode ('rb')")
        name = getattr(source, "name", None)
        label = name if isinstance(name, str) else f"<{type(source).__name__}>"
        return _tembra.File.open_fileobj(source, label)
    try:
        view = memoryview(source)  # any other object with the buffer protocol
    except TypeError:
        raise TypeError(
            "source must be a path, a bytes-like object or a binary file object, "
            f"not {type(source).__name__}"
        ) from None
    return _tembra.File.open_buffer(view.cast("B"), f"<{view.nbytes} bytes>")


class File:
    """An open stream: facts, tags, sample-accurate seeking and reading.

    Made by :func:`tembra.open`; a context manager that closes the stream.
    Positions count samples per channel.
    """

    def __init__(self, source: Source, *, channels: str = "both", gain: Optional[float] = None,
                 gapless: bool = True, scan: bool = False) -> None:
        """Opens ``source`` (see :func:`tembra.open`)."""
        code = _channels_code(channels)
        g = _gain_value(gain)
        self._f = _open_native(source)
        try:
            if code != 0:
                self._f.set_channels(code)
            if gain is not None:
                self._f.set_gain(g)
            if not gapless:
                self._f.set_gapless(False)
            if scan:
                self._f.scan()
        except BaseException:
            self._f.close()
            raise

    # -- life --------------------------------------------------------------

    def close(self) -> None:
        """Closes the stream (also at the end of a ``with`` block)."""
        self._f.close()

    @property
    def closed(self) -> bool:
        """True once the stream is closed."""
        return bool(self._f.closed)

    def __enter__(self) -> "File":
        """Returns the file itself."""
        return self

    def __exit__(self, *exc: Any) -> None:
        """Closes the file."""
        self.close()

    def __repr__(self) -> str:
        """Name, layer, rate, channels and duration."""
        if self.closed:
            return f"<tembra.File {self.name!r} closed>"
        return (f"<tembra.File {self.name!r} Layer {self.layer}, {self.sample_rate} Hz, "
                f"{self.channels} ch, {self.duration:.3f} s>")

    # -- facts -------------------------------------------------------------

    @property
    def name(self) -> str:
        """The path, the file object's name, or a description of the buffer."""
        return str(self._f.name)

    @property
    def info(self) -> Dict[str, Any]:
        """Everything the library knows of the stream, as a dict (tembra_stream_info)."""
        return dict(self._f.info())

    @property
    def sample_rate(self) -> int:
        """Samples per second per channel."""
        return int(self._f.info()["sample_rate"])

    @property
    def channels(self) -> int:
        """Channels of the output (after the channel selection): 1 or 2."""
        return int(self._f.info()["channels"])

    @property
    def stream_channels(self) -> int:
        """Channels of the stream itself: 1 or 2."""
        return int(self._f.info()["stream_channels"])

    @property
    def layer(self) -> int:
        """1, 2 or 3."""
        return int(self._f.info()["layer"])

    @property
    def version(self) -> str:
        """"1" (MPEG-1), "2" (MPEG-2 lower rates) or "2.5"."""
        v = int(self._f.info()["version"])
        return "2.5" if v == 25 else str(v)

    @property
    def mode(self) -> str:
        """Channel mode of the first frame: stereo, joint stereo, dual channel or single channel."""
        return _MODES[int(self._f.info()["mode"]) & 3]

    @property
    def bitrate(self) -> int:
        """Average bit rate in kbit/s."""
        return int(self._f.info()["bitrate_kbps"])

    @property
    def vbr(self) -> bool:
        """True when frames have different bit rates (known from an information frame or a scan)."""
        return bool(self._f.info()["vbr"])

    @property
    def total_samples(self) -> int:
        """Samples per channel of the whole stream (see :attr:`exact`)."""
        return int(self._f.info()["total_samples"])

    @property
    def exact(self) -> bool:
        """True when :attr:`total_samples` is exact (information frame or :meth:`scan`), False
        when it is estimated from the size."""
        return bool(self._f.info()["total_samples_exact"])

    @property
    def duration(self) -> float:
        """Seconds: total_samples / sample_rate (exact when :attr:`exact`)."""
        return float(self._f.info()["duration"])

    @property
    def frames(self) -> int:
        """Same as :attr:`total_samples` (the name soundfile uses)."""
        return self.total_samples

    def __len__(self) -> int:
        """:attr:`total_samples`."""
        return self.total_samples

    def scan(self) -> None:
        """Reads all frame headers (no decoding) so that total_samples, bitrate and vbr are exact;
        keeps the position."""
        self._f.scan()

    @property
    def tags(self) -> Dict[str, str]:
        """Tags present in the file: any of title, artist, album, date, track, genre, comment.

        From ID3v2 (2.2, 2.3, 2.4), with APEv2 and then ID3v1 filling gaps.
        """
        return dict(self._f.tags())

    @property
    def picture(self) -> Optional[Tuple[str, bytes]]:
        """The first attached picture as (MIME type, bytes), or None."""
        p = self._f.picture()
        return None if p is None else (str(p[0]), bytes(p[1]))

    @property
    def clipped(self) -> Tuple[int, float]:
        """(samples clipped to 16 bits so far, largest magnitude relative to full scale)."""
        count, peak = self._f.clip_stats()
        return int(count), float(peak)

    # -- settings ----------------------------------------------------------

    def set_channels(self, channels: str) -> None:
        """Changes the channel selection ("both", "left", "right", "mono") from here on."""
        self._f.set_channels(_channels_code(channels))

    def set_gain(self, gain: float) -> None:
        """Changes the gain (32768 maps full scale to the 16-bit range) from here on."""
        self._f.set_gain(_gain_value(gain))

    def set_gapless(self, on: bool) -> None:
        """Turns trimming of encoder delay and padding on or off; reading restarts at the start."""
        self._f.set_gapless(bool(on))

    # -- position and reading ---------------------------------------------

    def seek(self, sample: int, whence: int = io.SEEK_SET) -> int:
        """Moves to a sample (per channel); whence as for files. Returns the new position.

        Sample-accurate: the following reads give exactly what reading from the
        start and dropping that many samples gives. Raises :class:`SeekError`
        past the end (position unchanged).
        """
        if whence == io.SEEK_CUR:
            sample += self.tell()
        elif whence == io.SEEK_END:
            sample += self.total_samples
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence {whence!r}")
        if sample < 0:
            raise SeekError(f"cannot seek before the start (to {sample})")
        self._f.seek(int(sample))
        return self.tell()

    def tell(self) -> int:
        """The position in samples per channel."""
        return int(self._f.tell())

    def read(self, frames: int = -1, dtype: DType = "int16", out: Optional[np.ndarray] = None) -> np.ndarray:
        """Reads up to ``frames`` samples per channel (all that is left for -1).

        Returns an array of shape (n, channels), int16 or float32 (full scale
        +-1.0, unclipped); n is smaller than asked only at the end. With
        ``out`` (a C-contiguous array of shape (m, channels) and the dtype),
        fills its first rows and returns that slice.
        """
        f32 = _is_float(dtype) if out is None else _is_float(out.dtype)
        if out is not None:
            if frames >= 0:
                out = out[:frames]
            n = self._f.read_into(out, f32)
            return out[:n]
        if frames < 0:
            return self._f.read_all(f32)
        return self._f.read(int(frames), f32)

    def blocks(self, blocksize: int = 65536, dtype: DType = "int16", frames: int = -1) -> Iterator[np.ndarray]:
        """Yields arrays of ``blocksize`` samples per channel (the last may be shorter) from the
        position on, up to ``frames`` in all (-1: to the end)."""
        if blocksize <= 0:
            raise ValueError("blocksize must be positive")
        f32 = _is_float(dtype)
        left = frames
        while left != 0:
            want = blocksize if left < 0 else min(blocksize, left)
            block = self._f.read(want, f32)
            if len(block) == 0:
                return
            if left > 0:
                left -= len(block)
            yield block

    def __iter__(self) -> Iterator[np.ndarray]:
        """Blocks of 65536 int16 samples per channel, as :meth:`blocks` with its defaults."""
        return self.blocks()


def open(source: Source, *, channels: str = "both", gain: Optional[float] = None,
         gapless: bool = True, scan: bool = False) -> File:
    """Opens an MPEG audio stream for reading.

    ``source``: a path (str or os.PathLike), a bytes-like object (bytes,
    bytearray, memoryview, numpy array of bytes: not copied, kept while the
    file is open) or a binary file object (read through ``readinto`` or
    ``read``; seeking and tags at the end need ``seekable()``). ``channels``:
    "both", "left", "right" or "mono" (both mixed); ``gain``: 32768 (the
    default) maps full scale to the 16-bit range; ``gapless``: trim the
    encoder delay and padding that a LAME information frame records;
    ``scan``: read all headers at once so that the length is exact.

    Raises :class:`NotFoundError` (a FileNotFoundError), :class:`OpenError`,
    :class:`NoAudioError` for a source without MPEG audio, :class:`ReadError`.
    """
    return File(source, channels=channels, gain=gain, gapless=gapless, scan=scan)


def decode(source: Source, dtype: DType = "int16", *, channels: str = "both", gain: Optional[float] = None,
           gapless: bool = True) -> Tuple[np.ndarray, int]:
    """Decodes a whole stream: returns (pcm, sample_rate).

    ``pcm`` has shape (samples, channels), int16 or float32 (full scale
    +-1.0, unclipped). The array is sized from the stream's length and
    filled by the library with the GIL released. Options and sources as for
    :func:`open`. A stream that changes its sampling frequency or channel
    count raises :class:`FormatChangedError` with the samples before the
    change in ``partial``.
    """
    f32 = _is_float(dtype)
    with open(source, channels=channels, gain=gain, gapless=gapless) as f:
        rate = f.sample_rate
        try:
            pcm = f._f.read_all(f32)
        except FormatChangedError as e:
            e.partial = (e.partial, rate)
            raise
        return pcm, rate


class Decoder:
    """Frame-level decoder for bytes as they arrive (a network stream, a pipe).

        dec = tembra.Decoder()
        for chunk in chunks:
            for pcm in dec.feed(chunk):
                play(pcm)                      # one array per frame, (samples, channels)
        for pcm in dec.finish():               # the frames the last bytes complete
            play(pcm)

    Decodes the same samples however the input is split. Tags and junk between
    frames are stepped over; damaged frames are skipped or silent as the
    library decides (see :meth:`last_frame`).
    """

    def __init__(self, dtype: DType = "int16", *, channels: str = "both", gain: Optional[float] = None,
                 gapless: bool = True) -> None:
        """``dtype`` int16 or float32; the options as for :func:`open`."""
        self._dtype = np.dtype(np.float32 if _is_float(dtype) else np.int16)
        self._d = _tembra.Decoder(_channels_code(channels), _gain_value(gain), bool(gapless),
                                  self._dtype == np.float32)

    def feed(self, data: Union[bytes, bytearray, memoryview]) -> List[np.ndarray]:
        """Adds bytes of the stream; returns the frames decoded so far, one array each."""
        return list(self._d.feed(memoryview(data).cast("B")))

    def finish(self) -> List[np.ndarray]:
        """Marks the end of the input; returns the frames left in the buffered bytes."""
        return list(self._d.finish())

    def decode(self, data: Union[bytes, bytearray, memoryview]) -> np.ndarray:
        """Feeds ``data`` as the whole rest of the stream; returns all of it as one array."""
        frames = self.feed(data) + self.finish()
        if not frames:
            return np.zeros((0, 1), self._dtype)
        return np.concatenate(frames)

    def reset(self) -> None:
        """Forgets the stream (buffered bytes included) to start a new one; keeps the options."""
        self._d.reset()

    def last_frame(self) -> Dict[str, Any]:
        """What the library said of the last frame: sample_rate, channels, layer, bitrate_kbps,
        status, status_text, frame_bytes, junk_bytes, tag_bytes."""
        return dict(self._d.last_frame())

    @property
    def dtype(self) -> np.dtype:
        """int16 or float32."""
        return self._dtype

    @property
    def sample_rate(self) -> int:
        """Of the last frame (0 before the first)."""
        return int(self._d.last_frame()["sample_rate"])

    @property
    def channels(self) -> int:
        """Of the last frame's output (0 before the first)."""
        return int(self._d.last_frame()["channels"])

    @property
    def frames(self) -> int:
        """Frames decoded so far."""
        return int(self._d.frames)

    @property
    def samples(self) -> int:
        """Samples per channel given so far."""
        return int(self._d.samples)

    @property
    def buffered(self) -> int:
        """Bytes fed and not yet decoded."""
        return int(self._d.buffered)

    @property
    def ended(self) -> bool:
        """True after :meth:`finish`, or once the stream has no further frame."""
        return bool(self._d.ended)

    @property
    def clipped(self) -> Tuple[int, float]:
        """(samples clipped to 16 bits so far, largest magnitude relative to full scale)."""
        count, peak = self._d.clip_stats()
        return int(count), float(peak)
