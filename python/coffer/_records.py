# SPDX-License-Identifier: MIT
"""Records for the values of kinds that hold more than one string, and for reports."""

from typing import List, NamedTuple


class TextWithDescription(NamedTuple):
    """A text with a description (also a user-defined text):
    ``box["Note"] = coffer.TextWithDescription("mood", "calm")``."""

    description: str
    text: str


class TextWithLanguage(NamedTuple):
    """A text with a description and a language code of up to three characters ("eng"); a
    longer code raises ValueError when stored:
    ``box["Lyrics"] = coffer.TextWithLanguage("eng", "first verse", "...")``."""

    language: str
    description: str
    text: str


class UserURL(NamedTuple):
    """A URL with a description:
    ``box["Home"] = coffer.UserURL("label", "https://example.org")``."""

    description: str
    url: str


class UniqueFileID(NamedTuple):
    """An owner and the identifier it gave:
    ``box["ID"] = coffer.UniqueFileID("owner@example.org", "4711")``."""

    owner: str
    identifier: str


class EmbeddedFile(NamedTuple):
    """An embedded file: its stored name, MIME type, bytes and description:
    ``box["Cover"] = coffer.EmbeddedFile("cover.png", "image/png", data)``."""

    name: str
    mime: str
    data: bytes
    description: str = ""


class Problem(NamedTuple):
    """One finding of ``verify()``: kind ("container_crc", "structure", "frame_crc"),
    where (``"container"`` or a frame path) and what:
    ``[p.where for p in box.verify().problems]``."""

    kind: str
    where: str
    what: str


class VerifyReport(NamedTuple):
    """What ``verify()`` found, as ``coffer verify --json`` reports it:
    ``assert box.verify().ok``."""

    ok: bool
    container_crc: str  # "absent", "valid" or "invalid"
    frames_with_crc: int
    frames_without_crc: int
    problems: List[Problem]


_BY_PARTS = {
    ("description", "text"): TextWithDescription,
    ("language", "description", "text"): TextWithLanguage,
    ("description", "url"): UserURL,
    ("owner", "identifier"): UniqueFileID,
}


def text_record(names, values):
    """The record for a text kind's parts, by the names the library gives them."""
    return _BY_PARTS[tuple(names)](*values)
