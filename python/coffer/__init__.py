# SPDX-License-Identifier: MIT
"""Coffer containers from Python.

A container is a tree of named, typed frames in one file. Read one with
``coffer.open(path)`` (payloads stay in the file and are read when asked for) or
``coffer.load(path)`` (everything in memory); make one with ``coffer.Container()``.
Each is a context manager that closes the container at the end::

    with coffer.Container("EXMP") as box:
        box["Album->Title"] = "Blue Train"
        box.set_int16("Album->Year", 1957)
        box.save("album.cofr")
    with coffer.open("album.cofr") as box:
        print(box["Album->Title"], box["Album->Year"])

Values come back as Python objects: str, int, float, datetime.datetime (naive for a
date-time, UTC for a file time), uuid.UUID, bytes, and records for the kinds that hold more
(TextWithDescription, TextWithLanguage, UserURL, UniqueFileID, EmbeddedFile). Assigning a
value stores its natural kind; the set_* methods store the others. Failures raise
coffer.Error or one of its subclasses; a missing frame raises KeyError.
"""

import io as _io
import os as _os

from . import _coffer
from ._errors import (ClosedError, DamagedError, Error, FrameGoneError, NotFoundError,
                      WrongKeyError)
from ._records import (EmbeddedFile, Problem, TextWithDescription, TextWithLanguage,
                       UniqueFileID, UserURL, VerifyReport)

__all__ = [
    "Container", "Frame", "FrameStream", "open", "load", "Error", "DamagedError",
    "WrongKeyError", "NotFoundError", "ClosedError", "FrameGoneError", "TextWithDescription",
    "TextWithLanguage", "UserURL", "UniqueFileID", "EmbeddedFile", "Problem", "VerifyReport",
]

__version__ = _coffer.version
Frame = _coffer.Frame


class FrameStream(_io.RawIOBase):
    """A frame's payload as a read-only binary file, read a block at a time.

    Made by ``frame.open()``; a payload of any size costs no more memory than the reads
    asked for. Reading after the frame or its container is gone raises coffer.Error.
    """

    def __init__(self, reader) -> None:
        super().__init__()
        self._reader = reader
        self._position = 0

    @property
    def size(self) -> int:
        """Bytes in the payload."""
        return self._reader.size

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        self._checkClosed()
        count = self._reader.readinto(buffer)
        self._position += count
        return count

    def seek(self, offset: int, whence: int = _io.SEEK_SET) -> int:
        self._checkClosed()
        self._position = self._reader.seek(offset, whence)
        return self._position

    def tell(self) -> int:
        self._checkClosed()
        return self._position

    def close(self) -> None:
        if not self.closed:
            self._reader.close()
        super().close()


def _frame_open(self, raw: bool = False) -> FrameStream:
    """The payload as a file-like object (io.RawIOBase); wrap it in io.BufferedReader for
    small reads. A compressed or encrypted payload is decoded first (within the container's
    max_inflate_size) unless raw=True asks for the bytes as stored."""
    return FrameStream(self._reader(raw))


Frame.open = _frame_open


class Container(_coffer.Container):
    """A container: a tree of named, typed frames. ``Container(sub_format="EXMP")`` makes
    an empty one; use it as a context manager to close it at the end."""

    def __enter__(self) -> "Container":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def save(self, path) -> None:
        """Writes the container to `path` atomically: a temporary file beside it replaces the
        file in one step, so the old file is never lost. Saving over the file the container
        was read from raises coffer.Error (code 1, "The file changed since it was read.")
        when another program saved over it meanwhile, so that its changes are never lost."""
        super().save(_os.fspath(path))

    def set_file(self, path, file, name=None, mime="application/octet-stream",
                 description=""):
        """Embeds the file at `file` with its name (the file's own by default), MIME type and
        description; answers the frame."""
        return super().set_file(path, _os.fspath(file), name, mime, description)

    def __iter__(self):
        """The top-level frames."""
        return iter(self.frames())

    def __repr__(self) -> str:
        if self.closed:
            return "<coffer.Container (closed)>"
        return f"<coffer.Container {self.sub_format!r}, {len(self)} top-level frames>"

    # ---- queries: frames of one list (the top level, or below `within`) ----
    def filter_int(self, item, key, low, high=None, *, within=None):
        """The frames named `item` whose key frame `key` holds a signed integer equal to
        `low`, or strictly between `low` and `high` when `high` is given."""
        return self._filter("int", item, key, low, high, within)

    def filter_uint(self, item, key, low, high=None, *, within=None):
        """As filter_int, for unsigned integer kinds."""
        return self._filter("uint", item, key, low, high, within)

    def filter_float(self, item, key, low, high=None, *, within=None):
        """As filter_int, for floats."""
        return self._filter("float", item, key, low, high, within)

    def filter_date(self, item, key, low, high=None, *, within=None):
        """As filter_int, for date-times (naive datetime.datetime values)."""
        return self._filter("date", item, key, low, high, within)

    def filter_str(self, item, key, value, *, contains=False, within=None):
        """The frames named `item` whose text key equals `value` (or contains it, ignoring
        letter case, with contains=True)."""
        return self._filter("contains" if contains else "str", item, key, value, None, within)

    def sort(self, key, by="str", *, ascending=True, within=None):
        """The frames of one list ordered by the value at `key` below each ("" sorts by the
        frame's own value): by "str", "int", "uint", "float" or "date". Equal keys keep
        their order; frames without the key come first."""
        return self._sort(by, key, ascending, within)


def _read(path, open_mode, accept_damage, key, key_file, method):
    box = Container()
    box._load(_os.fspath(path), open_mode, accept_damage)
    if key is not None or key_file is not None:
        box.set_key(key=key, key_file=None if key_file is None else _os.fspath(key_file),
                    method=method)
    return box


def open(path, mode="r", *, accept_damage=False, key=None, key_file=None, method=None):
    """Opens the container at `path`: payloads stay in the file and are read when asked for,
    so a container of any size costs memory by its number of frames. The file stays open
    until close(); on POSIX it holds no editor off (an editor's save puts a new file in its
    place, and this container goes on reading the old one), on Windows editors wait for
    close(). Only mode "r" is offered: changes are saved with save() to a file, atomically.

    A damaged container raises coffer.DamagedError unless accept_damage=True, which reads
    what survived (see Container.damage). `key` (bytes or str) or `key_file` is the key
    encrypted values are read with (each frame names its own crypting class)."""
    if mode != "r":
        raise ValueError(f"mode must be 'r', not {mode!r}")
    return _read(path, True, accept_damage, key, key_file, method)


def load(path, *, accept_damage=False, key=None, key_file=None, method=None):
    """Reads the whole container at `path` into memory and closes the file; as open()
    otherwise."""
    return _read(path, False, accept_damage, key, key_file, method)
