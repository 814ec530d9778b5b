"""The exceptions of tembra, one class per error of the library."""

from __future__ import annotations

import errno as _errno
import os
from typing import Any, Optional

# The library's error codes (enum tembra_error).
ERROR_ARGUMENT = -1
ERROR_OPEN = -2
ERROR_READ = -3
ERROR_NO_AUDIO = -4
ERROR_MEMORY = -5
ERROR_SEEK = -6
ERROR_FORMAT_CHANGED = -7


class Error(Exception):
    """Base class of every error tembra raises.

    ``code`` is the library's error number (a negative ``tembra_error``),
    ``name`` the file name or a description of the source, when known.
    """

    code: int = 0
    name: Optional[str] = None


class ArgumentError(Error, ValueError):
    """An argument the library refuses (out of range, or unusable)."""


class OpenError(Error, OSError):
    """The file could not be opened; ``errno``, ``strerror`` and ``filename`` say why."""


class NotFoundError(OpenError, FileNotFoundError):
    """The file does not exist (also a :class:`FileNotFoundError`)."""


class DirectoryError(OpenError, IsADirectoryError):
    """The path is a directory (also an :class:`IsADirectoryError`)."""


class PermissionDeniedError(OpenError, PermissionError):
    """The file may not be read (also a :class:`PermissionError`)."""


class ReadError(Error, OSError):
    """Reading the source failed; an exception of a file object is the ``__cause__``."""


class NoAudioError(Error):
    """The source holds no MPEG audio frame (empty, text, another format)."""


class SeekError(Error, ValueError):
    """A position past the end, or a backward seek in a source that cannot seek."""


class FormatChangedError(Error):
    """The stream changes its sampling frequency or channel count.

    Decoding ends there. ``partial`` holds what was decoded before the
    change: ``(pcm, sample_rate)`` for :func:`tembra.decode`, the array for
    :meth:`tembra.File.read`, a list of frame arrays for
    :meth:`tembra.Decoder.feed` and :meth:`tembra.Decoder.finish`.
    """

    partial: Any = None


class DamagedError(Error):
    """A damaged frame in a strict reading; ``position`` is its first sample, ``partial`` what came before."""

    position: int = 0
    partial: Any = None


class OutOfMemoryError(Error, MemoryError):
    """The library ran out of memory."""


_CLASSES = {
    ERROR_ARGUMENT: ArgumentError,
    ERROR_OPEN: OpenError,
    ERROR_READ: ReadError,
    ERROR_NO_AUDIO: NoAudioError,
    ERROR_MEMORY: OutOfMemoryError,
    ERROR_SEEK: SeekError,
    ERROR_FORMAT_CHANGED: FormatChangedError,
}


# The system's reasons that have an OSError subclass of their own.
_OPEN_CLASSES = {
    _errno.ENOENT: NotFoundError,
    _errno.EISDIR: DirectoryError,
    _errno.EACCES: PermissionDeniedError,
    _errno.EPERM: PermissionDeniedError,
}


def _error(code: int, text: str, name: Optional[str], os_error: int, cause: Any) -> Error:
    """The exception for a library error (called by the extension)."""
    cls = _CLASSES.get(code, Error)
    if code == ERROR_OPEN and os_error:
        # As Python's own open() says it: "[Errno 2] No such file or directory: 'x'".
        cls = _OPEN_CLASSES.get(os_error, OpenError)
        exc: Error = cls(os_error, os.strerror(os_error), name)
    else:
        where = f": {name!r}" if name is not None else ""
        message = f"{text}{where}"
        if cause is not None:
            message += f" ({type(cause).__name__}: {cause})"
        exc = cls(message)
    exc.code = code
    exc.name = name
    if cause is not None:
        exc.__cause__ = cause
    return exc


def _damaged(name: Optional[str], position: int, partial: Any) -> DamagedError:
    """The exception for a damaged frame met in a strict reading (called by the extension)."""
    where = f": {name!r}" if name is not None else ""
    exc = DamagedError(f"a damaged frame at sample {position}{where}")
    exc.name = name
    exc.position = position
    exc.partial = partial
    return exc


def _format_changed(code: int, text: str, name: Optional[str], partial: Any) -> FormatChangedError:
    """The exception for a stream that changes its format (called by the extension)."""
    exc = _error(code, text, name, 0, None)
    assert isinstance(exc, FormatChangedError)
    exc.partial = partial
    return exc
