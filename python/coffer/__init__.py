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

A container is a mapping of its top-level frames' names in container order (``list(box)``,
``box.items()``, ``box.get(path, default)``). A frame with sub-frames reads as a
coffer.Group, a mapping of its sub-frames with the same interface
(``box["Album"]["Title"] == box["Album->Title"]``); a frame with a value and sub-frames
reads as a Group too, whose ``value`` is the frame's own. ``box.walk()`` yields
(path, value or Group) for the whole tree.
"""

import collections.abc as _abc
import io as _io
import os as _os

from . import _coffer
from ._errors import (ClosedError, DamagedError, Error, FrameGoneError, NotFoundError,
                      WrongKeyError)
from ._records import (EmbeddedFile, Problem, TextWithDescription, TextWithLanguage,
                       UniqueFileID, UserURL, VerifyReport)

__all__ = [
    "Container", "Group", "Frame", "FrameStream", "open", "load", "Error", "DamagedError",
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
        """Bytes in the payload (decoded, unless opened with raw=True):
        ``frame.open().size``."""
        return self._reader.size

    def readable(self) -> bool:
        """Always True: the payload can be read. ``frame.open().readable()``."""
        return True

    def seekable(self) -> bool:
        """Always True: seek() moves anywhere in the payload."""
        return True

    def readinto(self, buffer) -> int:
        """Reads up to len(buffer) bytes into the writable `buffer` (bytearray, memoryview)
        and answers how many, 0 at the end. Raises ValueError when the stream is closed,
        coffer.FrameGoneError when the frame or its file is gone:
        ``n = stream.readinto(block)``."""
        self._checkClosed()
        count = self._reader.readinto(buffer)
        self._position += count
        return count

    def seek(self, offset: int, whence: int = _io.SEEK_SET) -> int:
        """Moves to `offset` from the start (io.SEEK_SET), the position (io.SEEK_CUR) or the
        end (io.SEEK_END) and answers the new position; ValueError when closed:
        ``stream.seek(-4, io.SEEK_END)``."""
        self._checkClosed()
        self._position = self._reader.seek(offset, whence)
        return self._position

    def tell(self) -> int:
        """The position in the payload; ValueError when closed: ``stream.tell()``."""
        self._checkClosed()
        return self._position

    def close(self) -> None:
        """Frees the stream's decoded copy and ends reading; closing again does nothing.
        ``with frame.open() as stream: ...`` closes at the end."""
        if not self.closed:
            self._reader.close()
        super().close()


def _frame_open(self, raw: bool = False) -> FrameStream:
    """The payload as a file-like object (io.RawIOBase); wrap it in io.BufferedReader for
    small reads. A compressed or encrypted payload is decoded first (within the container's
    max_inflate_size) unless raw=True asks for the bytes as stored.

    Raises coffer.DamagedError for a damaged compressed payload, coffer.WrongKeyError for an
    encrypted one without the right key, coffer.FrameGoneError or coffer.ClosedError when
    the frame or its container is gone. ``data = box.frame("Cover").open().read()``"""
    return FrameStream(self._reader(raw))


Frame.open = _frame_open


def _item_of(box, found):
    is_group, item = found
    return Group(box, item) if is_group else item


class Group(_abc.Mapping):
    """A frame with sub-frames, read as a mapping of its sub-frames' names (in container
    order) to their values, or to Groups for those that have sub-frames in turn.

    ``box["Album"]`` gives one; ``box["Album"]["Title"] == box["Album->Title"]``, and paths
    below the group work too (``group["Disc->Title"]``). A frame that has both a value and
    sub-frames reads as a Group; ``group.value`` is its own value and ``group.frame`` its
    frame object. Assigning and deleting by path below the group change the container.
    Two groups are equal when they show the same frame. A group whose frame was deleted,
    or whose container was closed, raises coffer.FrameGoneError or coffer.ClosedError.
    """

    __slots__ = ("_box", "_frame")

    def __init__(self, box, frame) -> None:
        self._box = box
        self._frame = frame

    @property
    def frame(self):
        """The group's own frame object (coffer.Frame)."""
        return self._frame

    @property
    def name(self) -> str:
        """The group's frame's own name: ``box["Album"].name == "Album"``."""
        return self._frame.name

    @property
    def path(self) -> str:
        """The group's path from the top level: ``box["A"]["B"].path == "A->B"``."""
        return self._frame.path

    @property
    def value(self):
        """The group's frame's own value (None when it holds none), as box[path] reads a
        frame without sub-frames."""
        return self._frame.value

    def __getitem__(self, path):
        """The value or Group at `path` below this group; coffer.NotFoundError (a KeyError)
        when there is none: ``box["Album"]["Title"]``."""
        return _item_of(self._box, self._frame._item(path))

    def __setitem__(self, path, value) -> None:
        """Stores `value` at `path` below this group, as ``box[group.path + "->" + path]``
        would: ``box["Album"]["Year"] = 1957``."""
        self._box[self.path + "->" + path] = value

    def __delitem__(self, path) -> None:
        """Deletes the frame at `path` below this group with its sub-frames; KeyError when
        there is none: ``del box["Album"]["Year"]``."""
        del self._box[self.path + "->" + path]

    def __iter__(self):
        """The sub-frames' names, in container order: ``list(box["Album"])``."""
        return iter(self._frame._names())

    def __len__(self) -> int:
        """The number of sub-frames, one level."""
        return self._frame._count()

    def __contains__(self, path) -> bool:
        """Whether a frame exists at `path` below this group: ``"Title" in box["Album"]``."""
        return isinstance(path, str) and self._frame._has(path)

    def __eq__(self, other) -> bool:
        return isinstance(other, Group) and self._frame == other._frame

    def __ne__(self, other) -> bool:
        return not self == other

    __hash__ = None  # a view of a frame that may change

    def __repr__(self) -> str:
        try:
            return f"<coffer.Group {self.path!r}, {len(self)} sub-frames>"
        except Error:
            return "<coffer.Group (gone)>"


class Container(_coffer.Container):
    """A container: a tree of named, typed frames. ``Container(sub_format="EXMP")`` makes
    an empty one (ValueError for a sub-format of more than 4 characters); coffer.open() and
    coffer.load() read one. Use it as a context manager to close it at the end.

    It is a mapping of its top-level frames' names, in container order: ``list(box)``,
    keys(), values(), items(), get(), ``len(box)``; ``box[path]`` and ``path in box`` take
    paths ("Album->Title"). A frame with sub-frames reads as a Group (its own value is
    ``group.value``); walk() yields the whole tree.
    ``with coffer.Container() as box: box["Album->Title"] = "Blue Train"``"""

    def __enter__(self) -> "Container":
        """The container itself, closed by __exit__."""
        return self

    def __exit__(self, *exc) -> None:
        """Closes the container (see close())."""
        self.close()

    def save(self, path) -> None:
        """Writes the container to `path` (str or os.PathLike) atomically: a temporary file
        beside it replaces the file in one step, so the old file is never lost. Raises
        coffer.Error with the library's result code when the file cannot be written, and
        (code 1, "The file changed since it was read.") when saving over the file the
        container was read from after another program saved over it meanwhile, so that its
        changes are never lost; coffer.ClosedError after close(). ``box.save("album.cofr")``"""
        super().save(_os.fspath(path))

    def set_file(self, path, file, name=None, mime="application/octet-stream",
                 description=""):
        """Embeds the file at `file` (str or os.PathLike) at `path` with its name (the
        file's own by default), MIME type and description; answers the frame. Raises
        coffer.Error when the file cannot be read, ValueError for a bad path.
        ``box.set_file("Cover", "cover.jpg", mime="image/jpeg")``"""
        return super().set_file(path, _os.fspath(file), name, mime, description)

    # ---- the mapping: top-level names in, values and groups out ----
    def __getitem__(self, path):
        """The value at `path` ("Album->Title"), or a Group when that frame has sub-frames
        (the frame's own value is then ``group.value``). Raises coffer.NotFoundError (a
        KeyError) when there is no such frame, coffer.WrongKeyError for an encrypted value
        without the right key. ``box["Album"]["Title"] == box["Album->Title"]``."""
        return _item_of(self, self._item(path))

    def __contains__(self, path) -> bool:
        """Whether a frame exists at `path`, a name or a path below the top level (False for
        what is not a str): ``"Album->Title" in box``. Raises coffer.ClosedError after
        close()."""
        return isinstance(path, str) and super().__contains__(path)

    def __iter__(self):
        """The top-level frames' names, in container order (a name may repeat):
        ``list(box) == ["Album"]``."""
        return iter(self._names())

    def keys(self):
        """The top-level frames' names, in container order: ``list(box.keys())``.
        ``in`` on the view takes paths, as on the container."""
        return _abc.KeysView(self)

    def values(self):
        """The top-level items (a value, or a Group for a frame with sub-frames), in
        container order: ``list(box.values())``."""
        return _abc.ValuesView(self)

    def items(self):
        """The top-level (name, value or Group) pairs, in container order:
        ``dict(box.items())``."""
        return _abc.ItemsView(self)

    def get(self, path, default=None):
        """``box[path]``, or `default` when there is no frame at `path`:
        ``box.get("Album->Year", 0)``. Other failures (a wrong key) still raise."""
        try:
            return self[path]
        except KeyError:
            return default

    def walk(self):
        """Yields (path, value or Group) for every frame of the tree, each frame before its
        sub-frames, in container order; a value is read when its pair is yielded:
        ``for path, item in box.walk(): print(path)``."""
        for path, frame, parent in self._walk():
            yield path, Group(self, frame) if parent else frame.value

    def walk_frames(self):
        """Every frame object (coffer.Frame) of the tree in the order of walk(), for the
        frames' kinds, sizes and seals: ``[f.kind for f in box.walk_frames()]``."""
        return [frame for _, frame, _ in self._walk()]

    def __repr__(self) -> str:
        if self.closed:
            return "<coffer.Container (closed)>"
        return f"<coffer.Container {self.sub_format!r}, {len(self)} top-level frames>"

    # ---- queries: frames of one list (the top level, or below `within`) ----
    def filter_int(self, item, key, low, high=None, *, within=None):
        """The frames named `item` of one list (the top level, or the sub-frames of the
        frame at `within`) whose key frame `key` (a path below each) holds a signed integer
        equal to `low`, or strictly between `low` and `high` when `high` is given: a list of
        coffer.Frame. Raises coffer.NotFoundError when `within` is missing.
        ``box.filter_int("Album", "Year", 1950, 1960)``"""
        return self._filter("int", item, key, low, high, within)

    def filter_uint(self, item, key, low, high=None, *, within=None):
        """As filter_int, for the unsigned integer kinds: the frames named `item` whose `key`
        equals `low` or lies strictly between `low` and `high`.
        ``box.filter_uint("Track", "Number", 3)``"""
        return self._filter("uint", item, key, low, high, within)

    def filter_float(self, item, key, low, high=None, *, within=None):
        """As filter_int, for float32 and float64 keys: the frames named `item` whose `key`
        equals `low` or lies strictly between `low` and `high`.
        ``box.filter_float("Album", "Rating", 4.0, 5.0)``"""
        return self._filter("float", item, key, low, high, within)

    def filter_date(self, item, key, low, high=None, *, within=None):
        """As filter_int, for date-time keys, compared with naive datetime.datetime values
        `low` and `high`. ``box.filter_date("Album", "Added", datetime(2020, 1, 1),
        datetime(2021, 1, 1))``"""
        return self._filter("date", item, key, low, high, within)

    def filter_str(self, item, key, value, *, contains=False, within=None):
        """The frames named `item` whose text key `key` equals `value` (or contains it,
        ignoring letter case, with contains=True), in one list as filter_int; raises
        coffer.NotFoundError when `within` is missing.
        ``box.filter_str("Album", "Title", "blue", contains=True)``"""
        return self._filter("contains" if contains else "str", item, key, value, None, within)

    def sort(self, key, by="str", *, ascending=True, within=None):
        """The frames of one list (the top level, or below `within`) ordered by the value at
        `key` below each ("" sorts by the frame's own value): by "str", "int", "uint",
        "float" or "date", ascending unless ascending=False. Equal keys keep their order;
        frames without the key come first. Raises coffer.Error for another `by`,
        coffer.NotFoundError when `within` is missing.
        ``[f.name for f in box.sort("Year", by="int", within="Albums")]``"""
        return self._sort(by, key, ascending, within)


# A mapping by its methods; the C++ base's metaclass keeps it from deriving from the ABC.
_abc.Mapping.register(Container)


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
    encrypted values are read with (each frame names its own crypting class).

    Raises ValueError for another mode, coffer.Error when the file cannot be read (its
    ``code`` says why), coffer.DamagedError as said. ``with coffer.open("a.cofr") as box:``"""
    if mode != "r":
        raise ValueError(f"mode must be 'r', not {mode!r}")
    return _read(path, True, accept_damage, key, key_file, method)


def load(path, *, accept_damage=False, key=None, key_file=None, method=None):
    """Reads the whole container at `path` into memory and closes the file; the container
    CRC is checked while reading. Arguments and errors as open() (no mode).
    ``box = coffer.load("album.cofr", key=b"secret")``"""
    return _read(path, False, accept_damage, key, key_file, method)
