"""tembra: MPEG audio (Layers I, II and III) decoded to numpy arrays.

    >>> import tembra
    >>> data, rate = tembra.decode("song.mp3")              # int16: (n, 2), or (n,) for one channel
    >>> data, rate = tembra.decode("song.mp3", "float64", start=rate * 60, frames=rate)
    >>> tembra.info("song.mp3")                             # samplerate, channels, frames, duration, ...
    >>> for block in tembra.blocks("song.mp3", 4096, overlap=1024, dtype="float32"): ...
    >>> with tembra.open("song.mp3") as f:                  # seek, read, blocks, tags
    ...     f.seek(44100 * 60)
    ...     block = f.read(4096)
    >>> dec = tembra.Decoder()                              # bytes as they arrive
    >>> for pcm in dec.feed(chunk): ...

A source is a path, a bytes-like object or a binary file object. Positions
and lengths count samples per channel (soundfile's frames), after the
gapless trimming of the encoder's delay and padding (off with
``gapless=False``). dtype: int16 (byte for byte the player's output),
int32 (the same scaled to 32 bits), float32 or float64 (full scale +-1.0,
unclipped). Decoding releases the GIL, so threads decode at once.

Errors, all subclasses of tembra.Error:
    NotFoundError        no such file (also FileNotFoundError and OpenError)
    OpenError            cannot be opened (an OSError: errno, strerror, filename)
    DirectoryError       a directory (also IsADirectoryError and OpenError)
    PermissionDeniedError  not allowed (also PermissionError and OpenError)
    NoAudioError         no MPEG audio frame in the source
    ReadError            the source failed (a file object's exception is the __cause__)
    SeekError            a position past the end, or backward in a pipe
    FormatChangedError   the stream changes its rate or channels (.partial: what came before)
    DamagedError         a damaged frame, with strict=True (.position, .partial: what came before)
    ArgumentError        an argument the library refuses (also ValueError)
    OutOfMemoryError     the library ran out of memory (also MemoryError)
"""

from __future__ import annotations

import io
import operator
import os
from typing import IO, Any, Dict, Iterator, List, Optional, Tuple, Union

import numpy as np
from numpy.typing import NDArray

from . import _tembra
# "X as X": re-exported for type checkers too, though kept out of __all__.
from ._errors import (
    ArgumentError as ArgumentError,
    DamagedError as DamagedError,
    DirectoryError as DirectoryError,
    Error as Error,
    FormatChangedError as FormatChangedError,
    NoAudioError as NoAudioError,
    NotFoundError as NotFoundError,
    OpenError as OpenError,
    OutOfMemoryError as OutOfMemoryError,
    PermissionDeniedError as PermissionDeniedError,
    ReadError as ReadError,
    SeekError as SeekError,
)

# The exceptions are public but kept out of __all__, so that help(tembra)
# lists them in a line each (above) instead of every method OSError has.
__all__ = [
    "decode",
    "info",
    "blocks",
    "open",
    "File",
    "Picture",
    "Info",
    "Decoder",
    "library_version",
    "CHANNELS",
    "__version__",
]
_ERRORS = [
    "Error",
    "ArgumentError",
    "OpenError",
    "NotFoundError",
    "DirectoryError",
    "PermissionDeniedError",
    "ReadError",
    "NoAudioError",
    "SeekError",
    "FormatChangedError",
    "DamagedError",
    "OutOfMemoryError",
]


def __dir__() -> List[str]:
    """The public names: what __all__ lists and the exceptions."""
    return sorted(__all__ + _ERRORS)


#: The version of the library compiled into the extension.
library_version: str = _tembra.version()
__version__: str = library_version

#: Channel selections: keyword ``channels`` of :func:`decode`, :func:`open`
#: and :class:`Decoder`. A single-channel stream always gives one channel.
CHANNELS: Dict[str, int] = {"both": 0, "left": 1, "right": 2, "mono": 3, "stereo": 4}

_MODES = ("stereo", "joint stereo", "dual channel", "single channel")
_FORMATS = {1: ("MP1", "MPEG_LAYER_I"), 2: ("MP2", "MPEG_LAYER_II"), 3: ("MP3", "MPEG_LAYER_III")}
# The sample types of the extension (its Kind).
_KINDS = {np.dtype(np.int16): 0, np.dtype(np.float32): 1, np.dtype(np.float64): 2, np.dtype(np.int32): 3}
# Above this many samples per channel a read is made in pieces, so that a
# large `frames` asks for no more memory than the stream fills.
_READ_PIECE = 1 << 20
# The library's gain for unity: full scale maps to the 16-bit range.
_UNITY = 32768.0

Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, IO[bytes]]
DType = Union[str, type, "np.dtype[Any]"]


def _kind(dtype: DType) -> int:
    d = np.dtype(dtype)
    try:
        return _KINDS[d]
    except KeyError:
        raise ValueError(f"dtype must be int16, int32, float32 or float64, not {d}") from None


def _count(value: Any, what: str) -> int:
    """An integer argument; a float is refused rather than truncated."""
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None


def _channels_code(channels: str) -> int:
    try:
        return CHANNELS[channels]
    except (KeyError, TypeError):
        raise ValueError(f"channels must be one of {', '.join(map(repr, CHANNELS))}, not {channels!r}") from None


def _gain_value(gain: float) -> float:
    """The library's gain for a linear factor."""
    g = float(gain)
    if not (g >= 0.0 and g * _UNITY < 3.0e38):
        raise ValueError(f"gain must be a finite number >= 0 (1.0: unchanged), not {gain!r}")
    return g * _UNITY


def _shaped(pcm: NDArray[Any], always_2d: bool) -> NDArray[Any]:
    """(n, 1) as (n,) unless always_2d, as soundfile gives one channel."""
    if not always_2d and pcm.ndim == 2 and pcm.shape[1] == 1:
        return pcm.reshape(len(pcm))
    return pcm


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
        given = getattr(source, "name", None)
        label = given if isinstance(given, str) else f"<{type(source).__name__}>"
        return _tembra.File.open_fileobj(source, label)
    other: Any = source
    try:
        view = memoryview(other)  # any other object with the buffer protocol
    except TypeError:
        raise TypeError(
            "source must be a path, a bytes-like object or a binary file object, "
            f"not {type(source).__name__}"
        ) from None
    return _tembra.File.open_buffer(view.cast("B"), f"<{view.nbytes} bytes>")


class Picture:
    """An attached picture: ``type`` (ID3v2's picture type: 3 is the front cover), ``mime``,
    ``description`` and ``data`` (bytes); also by name or index (``p["mime"]``, ``p[1]``) and
    unpacked as (type, mime, description, data)."""

    __slots__ = ("type", "mime", "description", "data")

    def __init__(self, type: int, mime: str, description: str, data: bytes) -> None:
        self.type, self.mime, self.description, self.data = type, mime, description, data

    def __getitem__(self, key: Union[str, int]) -> Any:
        return getattr(self, key) if isinstance(key, str) else tuple(self)[key]

    def __iter__(self) -> Iterator[Any]:
        return iter((self.type, self.mime, self.description, self.data))

    def __eq__(self, other: object) -> bool:
        return isinstance(other, (Picture, tuple)) and tuple(self) == tuple(other)

    def __repr__(self) -> str:
        return f"Picture(type={self.type}, mime={self.mime!r}, description={self.description!r}, " \
               f"data=<{len(self.data)} bytes>)"


class Info:
    """What :func:`tembra.info` tells of a stream, with soundfile's names.

    ``samplerate`` (also ``sample_rate``), ``channels``, ``frames``
    (samples per channel), ``duration`` (seconds), ``format`` ("MP1",
    "MP2", "MP3"), ``subtype`` ("MPEG_LAYER_III", ...), ``exact`` (frames
    counted, not estimated), and the stream's facts: ``layer``,
    ``version``, ``channel_mode``, ``stream_channels``, ``bitrate``
    (kbit/s), ``vbr``, ``encoder_delay``, ``encoder_padding``,
    ``has_info_frame``, ``emphasis``, ``copyright``, ``original``, ``crc``.
    """

    name: str
    samplerate: int
    channels: int
    frames: int
    duration: float
    format: str
    subtype: str
    exact: bool
    layer: int
    version: str
    channel_mode: str
    stream_channels: int
    bitrate: int
    vbr: bool
    encoder_delay: int
    encoder_padding: int
    has_info_frame: bool
    emphasis: int
    copyright: bool
    original: bool
    crc: bool

    def __init__(self, name: str, facts: Dict[str, Any]) -> None:
        """From the name and the extension's dict of the stream's facts."""
        layer = int(facts["layer"])
        version = int(facts["version"])
        self.name = name
        self.samplerate = int(facts["sample_rate"])
        self.channels = int(facts["channels"])
        self.frames = int(facts["total_samples"])
        self.duration = float(facts["duration"])
        self.format, self.subtype = _FORMATS.get(layer, ("MPEG", "MPEG"))
        self.exact = bool(facts["total_samples_exact"])
        self.layer = layer
        self.version = "2.5" if version == 25 else str(version)
        self.channel_mode = _MODES[int(facts["mode"]) & 3]
        self.stream_channels = int(facts["stream_channels"])
        self.bitrate = int(facts["bitrate_kbps"])
        self.vbr = bool(facts["vbr"])
        self.encoder_delay = int(facts["encoder_delay"])
        self.encoder_padding = int(facts["encoder_padding"])
        self.has_info_frame = bool(facts["has_info_frame"])
        self.emphasis = int(facts["emphasis"])
        self.copyright = bool(facts["copyright"])
        self.original = bool(facts["original"])
        self.crc = bool(facts["crc"])

    @property
    def sample_rate(self) -> int:
        """The same as :attr:`samplerate`."""
        return self.samplerate

    def __repr__(self) -> str:
        """The facts a line each, as soundfile shows its info."""
        length = "" if self.exact else " (estimated)"
        return "\n".join([
            self.name,
            f"samplerate: {self.samplerate} Hz",
            f"channels: {self.channels}",
            f"duration: {self.duration:.3f} s{length}",
            f"frames: {self.frames}{length}",
            f"format: {self.format} (MPEG-{self.version} Layer {'I' * self.layer if self.layer < 3 else 'III'})",
            f"subtype: {self.subtype}",
            f"channel mode: {self.channel_mode}",
            f"bitrate: {self.bitrate} kbit/s{' (VBR)' if self.vbr else ''}",
        ])


def info(source: Source, *, scan: bool = True) -> Info:
    """The facts of a stream without decoding it: an :class:`Info`.

    ``frames`` and ``duration`` are exact: from an information frame, or
    else counted by reading every frame header (no decoding). With
    ``scan=False`` a stream without an information frame has them
    estimated from its size instead (``exact`` False), reading only its
    start and end; so is a source that cannot seek (a pipe), which cannot be
    read twice.
    """
    with open(source, scan=False) as f:
        if scan and not f.exact:
            try:
                f.scan()
            except SeekError:
                pass  # a pipe: what the start of the stream says
        return Info(f.name, f._f.info())


class File:
    """An open stream: facts, tags, sample-accurate seeking and reading.

    Made by :func:`tembra.open`; a context manager that closes the stream.
    Positions count samples per channel (soundfile's frames).
    """

    def __init__(self, source: Source, *, channels: str = "both", gain: float = 1.0,
                 gapless: bool = True, scan: bool = False, strict: bool = False) -> None:
        """Opens ``source`` (see :func:`tembra.open`)."""
        code = _channels_code(channels)
        g = _gain_value(gain)
        self._f = _open_native(source)
        try:
            if strict:
                self._f.set_strict(True)
            if code != 0:
                self._f.set_channels(code)
            if g != _UNITY:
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
    def mode(self) -> str:
        """'r', as soundfile's: files are read. The stream's mode is :attr:`channel_mode`."""
        return "r"

    @property
    def info(self) -> Dict[str, Any]:
        """Everything the library knows of the stream, as a dict (tembra_stream_info)."""
        return dict(self._f.info())

    @property
    def sample_rate(self) -> int:
        """Samples per second per channel."""
        return int(self._f.info()["sample_rate"])

    @property
    def samplerate(self) -> int:
        """The same as :attr:`sample_rate` (soundfile's name)."""
        return self.sample_rate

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
    def format(self) -> str:
        """"MP1", "MP2" or "MP3", as soundfile names the formats."""
        return _FORMATS.get(self.layer, ("MPEG", "MPEG"))[0]

    @property
    def subtype(self) -> str:
        """"MPEG_LAYER_I", "MPEG_LAYER_II" or "MPEG_LAYER_III", as soundfile names them."""
        return _FORMATS.get(self.layer, ("MPEG", "MPEG"))[1]

    @property
    def version(self) -> str:
        """"1" (MPEG-1), "2" (MPEG-2 lower rates) or "2.5"."""
        v = int(self._f.info()["version"])
        return "2.5" if v == 25 else str(v)

    @property
    def channel_mode(self) -> str:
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

    def seekable(self) -> bool:
        """True: every source seeks (one that cannot seek itself, forward only)."""
        return True

    def scan(self) -> None:
        """Reads all frame headers (no decoding) so that total_samples, bitrate and vbr are exact;
        keeps the position."""
        self._f.scan()

    @property
    def tags(self) -> Dict[str, str]:
        """Tags present in the file: any of title, artist, album, date, track, genre, comment,
        albumartist, disc, composer, replaygain_track_gain, replaygain_track_peak,
        replaygain_album_gain, replaygain_album_peak; several values joined with "/".

        From ID3v2 (2.2, 2.3, 2.4), with APEv2 and then ID3v1 filling gaps (ReplayGain last from
        the LAME information frame).
        """
        return dict(self._f.tags())

    @property
    def tag_frames(self) -> Dict[str, List[str]]:
        """Every text, URL, comment and lyrics frame of the ID3v2 tag with all its values, by
        ID3v2.4 name ("TIT2", "TPE1"); TXXX, WXXX, COMM and USLT as "TXXX:description"."""
        return {str(k): [str(v) for v in values] for k, values in self._f.tag_frames().items()}

    @property
    def pictures(self) -> List["Picture"]:
        """Every attached picture (the ID3v2 tag's, then the APEv2 tag's covers)."""
        return [Picture(int(t), str(m), str(d), bytes(b)) for t, m, d, b in self._f.pictures()]

    @property
    def picture(self) -> Optional[Tuple[str, bytes]]:
        """The front cover (else the first attached picture) as (MIME type, bytes), or None."""
        p = self._f.picture()
        return None if p is None else (str(p[0]), bytes(p[1]))

    @property
    def clipped(self) -> Tuple[int, float]:
        """(samples clipped to 16 bits so far, largest magnitude relative to full scale)."""
        count, peak = self._f.clip_stats()
        return int(count), float(peak)

    @property
    def concealed_frames(self) -> int:
        """Damaged frames met so far (read, or passed by a seek or scan), each silence of its length
        instead of its sound; 0 for a clean stream."""
        return int(self._f.concealed_frames)

    # -- settings ----------------------------------------------------------

    def set_channels(self, channels: str) -> None:
        """Changes the channel selection ("both", "left", "right", "mono") from here on."""
        self._f.set_channels(_channels_code(channels))

    def set_gain(self, gain: float) -> None:
        """Changes the gain, a linear factor (1.0: unchanged), from here on."""
        self._f.set_gain(_gain_value(gain))

    def set_gapless(self, on: bool) -> None:
        """Turns trimming of encoder delay and padding on or off; reading restarts at the start."""
        self._f.set_gapless(bool(on))

    # -- position and reading ---------------------------------------------

    def seek(self, frames: int, whence: int = io.SEEK_SET) -> int:
        """Moves to a sample (per channel); whence as for files. Returns the new position.

        Sample-accurate: the following reads give exactly what reading from the
        start and dropping that many samples gives. Raises :class:`SeekError`
        past the end (position unchanged), TypeError for a position that is
        not an integer.
        """
        sample = _count(frames, "the position")
        whence = _count(whence, "whence")
        if whence == io.SEEK_CUR:
            sample += self.tell()
        elif whence == io.SEEK_END:
            sample += self.total_samples
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence {whence!r}")
        if sample < 0:
            raise SeekError(f"cannot seek before the start (to {sample})")
        self._f.seek(sample)
        return self.tell()

    def tell(self) -> int:
        """The position in samples per channel."""
        return int(self._f.tell())

    def read(self, frames: int = -1, dtype: DType = "int16", always_2d: bool = False,
             fill_value: Optional[float] = None, out: Optional[NDArray[Any]] = None) -> NDArray[Any]:
        """Reads up to ``frames`` samples per channel (-1: all that is left), as soundfile's read.

        Returns an array of shape (n, channels), or (n,) for one channel
        unless ``always_2d``; int16, int32, float32 or float64. n is smaller
        than asked only at the end, unless ``fill_value`` is given: then the
        rest is that value. ``out`` (a C-contiguous array of the dtype, with
        a row per sample) is filled instead of a new array; ``frames``
        defaults to its length, and the filled part is returned (all of
        ``out`` with ``fill_value``). Opened with ``strict``, a damaged frame
        raises :class:`DamagedError` (``partial``: the samples before it); the
        file then stands at the frame, and a read goes on through it.
        """
        frames = _count(frames, "frames")
        if out is not None:
            return self._read_into(out, frames, fill_value)
        kind = _kind(dtype)
        pieces: List[NDArray[Any]] = []
        try:
            if frames < 0:
                return _shaped(self._f.read_all(kind), always_2d)
            if frames <= _READ_PIECE:
                pcm = self._f.read(frames, kind)
            else:
                left = frames
                while left > 0:
                    piece = self._f.read(min(left, _READ_PIECE), kind)
                    pieces.append(piece)
                    left -= len(piece)
                    if len(piece) < _READ_PIECE:
                        break
                pcm = np.concatenate(pieces)
        except DamagedError as e:
            e.partial = _shaped(np.concatenate(pieces + [e.partial]), always_2d)
            raise
        if fill_value is not None and len(pcm) < frames:
            filled = np.full((frames, pcm.shape[1]), fill_value, pcm.dtype)
            filled[:len(pcm)] = pcm
            pcm = filled
        return _shaped(pcm, always_2d)

    def _read_into(self, out: NDArray[Any], frames: int, fill_value: Optional[float]) -> NDArray[Any]:
        kind = _kind(out.dtype)
        rows = len(out) if frames < 0 else min(frames, len(out))
        target = out[:rows]
        if out.ndim == 1:
            target = target.reshape(rows, 1)  # one channel; a view, as out is contiguous
        try:
            got = self._f.read_into(target, kind)
        except DamagedError as e:
            e.partial = out[:len(e.partial)]
            raise
        if fill_value is not None:
            out[got:rows] = fill_value
            return out[:rows]
        return out[:got]

    def _prepare_read(self, start: Optional[int], stop: Optional[int], frames: int) -> int:
        """Moves to ``start`` and gives the samples to read (-1: to the end), as soundfile's
        read takes start, stop and frames: negative positions count from the end, positions
        past it are the end."""
        frames = _count(frames, "frames")
        if frames >= 0 and stop is not None:
            raise TypeError("only one of frames and stop may be given")
        first = None if start is None else _count(start, "start")
        last = None if stop is None else _count(stop, "stop")
        if (first is not None and first < 0) or (last is not None and last < 0):
            if not self.exact:
                self.scan()
            first, end, _ = slice(first, last).indices(self.total_samples)
            last = None if last is None else end
        if first is not None and first != self.tell():
            self._seek_clamped(first)
        if last is not None:
            return max(last - self.tell(), 0)
        return frames

    def _seek_clamped(self, sample: int) -> None:
        try:
            self._f.seek(sample)
        except SeekError:
            # Past the end: at the end, with nothing left to read.
            if not self.exact:
                self.scan()
            if sample < self.total_samples:
                raise
            self._f.seek(self.total_samples)

    def blocks(self, blocksize: int = 65536, overlap: int = 0, frames: int = -1, start: Optional[int] = None,
               stop: Optional[int] = None, dtype: DType = "int16", always_2d: bool = False,
               fill_value: Optional[float] = None) -> Iterator[NDArray[Any]]:
        """Yields blocks of ``blocksize`` samples per channel, as soundfile's blocks.

        From ``start`` (default: the position) up to ``stop`` or ``frames``
        samples in all (-1: to the end). Each block begins ``blocksize -
        overlap`` samples after the one before, so that ``overlap`` samples
        appear in both. The last block is shorter, unless ``fill_value``
        fills it up. Shapes and dtypes as :meth:`read`.
        """
        blocksize = _count(blocksize, "blocksize")
        overlap = _count(overlap, "overlap")
        if blocksize <= 0:
            raise ValueError("blocksize must be positive")
        if not 0 <= overlap < blocksize:
            raise ValueError("overlap must be at least 0 and less than blocksize")
        kind = _kind(dtype)
        left = self._prepare_read(start, stop, frames)
        kept: Optional[NDArray[Any]] = None
        while left != 0:
            want = blocksize - (0 if kept is None else overlap)
            if left > 0:
                want = min(want, left)
                left -= want
            try:
                new = self._f.read(want, kind)
            except DamagedError as e:
                if kept is not None:
                    e.partial = np.concatenate((kept, e.partial))
                e.partial = _shaped(e.partial, always_2d)
                raise
            if len(new) == 0:
                return
            block = new if kept is None else np.concatenate((kept, new))
            if overlap:
                kept = block[len(block) - overlap:].copy()
            if len(new) < want:
                left = 0  # the end of the stream
            if fill_value is not None and len(block) < blocksize:
                filled = np.full((blocksize, block.shape[1]), fill_value, block.dtype)
                filled[:len(block)] = block
                block = filled
            yield _shaped(block, always_2d)

    def __iter__(self) -> Iterator[NDArray[Any]]:
        """Blocks of 65536 int16 samples per channel, as :meth:`blocks` with its defaults."""
        return self.blocks()


def open(source: Source, *, channels: str = "both", gain: float = 1.0,
         gapless: bool = True, scan: bool = False, strict: bool = False) -> File:
    """Opens an MPEG audio stream for reading: a :class:`File`.

    ``source``: a path (str or os.PathLike), a bytes-like object (bytes,
    bytearray, memoryview, numpy array of bytes: not copied, kept while the
    file is open) or a binary file object (read through ``readinto`` or
    ``read``; seeking and tags at the end need ``seekable()``). ``channels``:
    "both", "left", "right" or "mono" (both mixed); ``gain``: a linear factor
    (1.0, the default, leaves the level as it is); ``gapless``: trim the
    encoder delay and padding that a LAME information frame records;
    ``scan``: read all headers at once so that the length is exact;
    ``strict``: reads raise :class:`DamagedError` at a damaged frame instead
    of giving silence of its length (see :attr:`File.concealed_frames`).

    Raises :class:`NotFoundError` (a FileNotFoundError), :class:`DirectoryError`
    (an IsADirectoryError), :class:`PermissionDeniedError` (a PermissionError),
    all three :class:`OpenError`; :class:`NoAudioError` for a source without
    MPEG audio; :class:`ReadError`.
    """
    return File(source, channels=channels, gain=gain, gapless=gapless, scan=scan, strict=strict)


def decode(source: Source, dtype: DType = "int16", start: Optional[int] = None, stop: Optional[int] = None,
           frames: int = -1, always_2d: bool = False, fill_value: Optional[float] = None,
           out: Optional[NDArray[Any]] = None, *, channels: str = "both", gain: float = 1.0,
           gapless: bool = True, strict: bool = False) -> Tuple[NDArray[Any], int]:
    """Decodes a stream, or part of it: returns (data, samplerate), as soundfile's read.

    ``data`` has shape (samples, channels), or (samples,) for one channel
    unless ``always_2d``; int16 (byte for byte the player's), int32, float32
    or float64 (full scale +-1.0, unclipped). ``start`` and ``stop`` (or
    ``frames``, a count) choose a part in samples per channel; negative
    positions count from the end. Only that part is decoded: the file seeks
    to ``start``. ``fill_value`` and ``out`` as for :meth:`File.read`.
    Options and sources as for :func:`open`. A stream that changes its
    sampling frequency or channel count raises :class:`FormatChangedError`,
    a damaged frame with ``strict`` :class:`DamagedError`, each with
    ``(data, samplerate)`` of what came before in ``partial``.
    """
    if out is None:
        _kind(dtype)  # refused before the file is opened
    with open(source, channels=channels, gain=gain, gapless=gapless, strict=strict) as f:
        rate = f.sample_rate
        n = f._prepare_read(start, stop, frames)
        try:
            data = f.read(n, dtype, always_2d, fill_value, out)
        except FormatChangedError as e:
            e.partial = (_shaped(e.partial, always_2d), rate)
            raise
        except DamagedError as e:
            e.partial = (e.partial, rate)
            raise
        return data, rate


def blocks(source: Source, blocksize: int = 65536, overlap: int = 0, frames: int = -1, start: int = 0,
           stop: Optional[int] = None, dtype: DType = "int16", always_2d: bool = False,
           fill_value: Optional[float] = None, *, channels: str = "both", gain: float = 1.0,
           gapless: bool = True, strict: bool = False) -> Iterator[NDArray[Any]]:
    """Yields blocks of a stream, as soundfile's blocks: see :meth:`File.blocks`.

    The stream is open while the blocks are taken; options and sources as
    for :func:`open`.
    """
    with open(source, channels=channels, gain=gain, gapless=gapless, strict=strict) as f:
        yield from f.blocks(blocksize, overlap, frames, start, stop, dtype, always_2d, fill_value)


class Decoder:
    """Frame-level decoder for bytes as they arrive (a network stream, a pipe).

        dec = tembra.Decoder()
        for chunk in chunks:
            for pcm in dec.feed(chunk):
                play(pcm)                      # one array per frame
        for pcm in dec.finish():               # the frames the last bytes complete
            play(pcm)

    Decodes the same samples however the input is split. Tags and junk between
    frames are stepped over; damaged frames are skipped or silent as the
    library decides (see :meth:`last_frame`). Input that ends without an audio
    frame raises :class:`NoAudioError`.
    """

    def __init__(self, dtype: DType = "int16", *, channels: str = "both", gain: float = 1.0,
                 gapless: bool = True, always_2d: bool = False) -> None:
        """``dtype`` int16, int32, float32 or float64; ``always_2d`` and the options as for
        :func:`decode`."""
        kind = _kind(dtype)
        self._dtype = np.dtype(dtype)
        self._always_2d = bool(always_2d)
        self._d = _tembra.Decoder(_channels_code(channels), _gain_value(gain), bool(gapless),
                                  kind in (1, 2))

    def _frames(self, frames: List[NDArray[Any]]) -> List[NDArray[Any]]:
        if self._dtype == np.int32:
            frames = [f.astype(np.int32) << 16 for f in frames]
        elif self._dtype == np.float64:
            frames = [f.astype(np.float64) for f in frames]
        return [_shaped(f, self._always_2d) for f in frames]

    def _run(self, call: Any, *args: Any) -> List[NDArray[Any]]:
        try:
            return self._frames(list(call(*args)))
        except FormatChangedError as e:
            e.partial = self._frames(list(e.partial))
            raise

    def feed(self, data: Union[bytes, bytearray, memoryview]) -> List[NDArray[Any]]:
        """Adds bytes of the stream; returns the frames decoded so far, one array each."""
        return self._run(self._d.feed, memoryview(data).cast("B"))

    def finish(self) -> List[NDArray[Any]]:
        """Marks the end of the input; returns the frames left in the buffered bytes."""
        return self._run(self._d.finish)

    def decode(self, data: Union[bytes, bytearray, memoryview]) -> NDArray[Any]:
        """Feeds ``data`` as the whole rest of the stream; returns all of it as one array."""
        frames = self.feed(data) + self.finish()
        if not frames:
            channels = max(self.channels, 1)
            return _shaped(np.zeros((0, channels), self._dtype), self._always_2d)
        return np.concatenate(frames)

    def reset(self) -> None:
        """Forgets the stream (buffered bytes included) to start a new one; keeps the options."""
        self._d.reset()

    def last_frame(self) -> Dict[str, Any]:
        """What the library said of the last frame: sample_rate, channels, layer, bitrate_kbps,
        status, status_text, frame_bytes, junk_bytes, tag_bytes."""
        return dict(self._d.last_frame())

    @property
    def dtype(self) -> "np.dtype[Any]":
        """The dtype of the arrays."""
        return self._dtype

    @property
    def sample_rate(self) -> int:
        """Of the last frame (0 before the first)."""
        return int(self._d.last_frame()["sample_rate"])

    @property
    def samplerate(self) -> int:
        """The same as :attr:`sample_rate`."""
        return self.sample_rate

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
