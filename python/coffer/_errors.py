# SPDX-License-Identifier: MIT
"""The exceptions the coffer module raises."""


class Error(Exception):
    """A failure of the Coffer library.

    ``code`` is the library's result code where there is one (0..15 for loads and saves,
    the crypting result for a key), else -1; ``message`` is the library's text.
    ``except coffer.Error as e: print(e.code, e.message)``
    """

    def __init__(self, message: str, code: int = -1) -> None:
        super().__init__(message)
        self.message = message
        self.code = code


class DamagedError(Error):
    """The container or a payload is damaged: truncated, corrupt, a CRC mismatch, or a
    compressed payload that inflates past ``max_inflate_size``; ``accept_damage=True`` reads
    what survived: ``coffer.load(path, accept_damage=True)``."""


class WrongKeyError(Error):
    """An encrypted payload could not be decrypted: wrong key, or no key given; open the
    container with its key: ``coffer.load(path, key=b"secret")``."""


class NotFoundError(Error, KeyError):
    """No frame at the path (also a KeyError, as ``box[path]`` raises it):
    ``box.get(path)`` answers None instead."""

    def __str__(self) -> str:  # KeyError would show the message quoted
        return self.message


class ClosedError(Error):
    """The container was closed; its frames, groups and streams raise it from then on:
    ``box.close(); box["A"]`` raises."""


class FrameGoneError(Error):
    """The frame object's frame no longer exists (deleted, or its container reloaded):
    ``frame = box.frame("A"); del box["A"]; frame.value`` raises."""
