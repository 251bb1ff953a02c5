# SPDX-License-Identifier: MIT
"""Every kind written by the module and read by the tool, and written by the tool and read by
the module (loaded and opened): the same value and the same text both ways."""

import datetime
import uuid

import pytest

import coffer

GUID = uuid.UUID("12345678-9abc-def0-1234-56789abcdef0")
WHEN = datetime.datetime(2020, 1, 2, 3, 4, 5, 6000)
UTC_WHEN = datetime.datetime(2021, 6, 7, 8, 9, 10, tzinfo=datetime.timezone.utc)


def natural(value):
    return lambda box, path: box.__setitem__(path, value)


def setter(name, *args, **kwargs):
    return lambda box, path: getattr(box, name)(path, *args, **kwargs)


# id, the module's write, the tool's `set` options (None: the tool has none), the value read
# back, the kind's name, the text `coffer get` prints
CASES = [
    ("text", natural("Grüße ✓ 𝄞"), ["--text", "Grüße ✓ 𝄞"], "Grüße ✓ 𝄞", "text", "Grüße ✓ 𝄞"),
    ("text-utf8", setter("set_text", "naïve ✓", encoding="utf-8"), ["--text-utf8", "naïve ✓"],
     "naïve ✓", "text", "naïve ✓"),
    ("text-ansi", setter("set_text", "café", encoding="ansi"), ["--text-ansi", "café"], "café",
     "text", "café"),
    ("url", setter("set_url", "https://example.org/a"), ["--url", "https://example.org/a"],
     "https://example.org/a", "url", "https://example.org/a"),
    ("int8", setter("set_int8", -128), ["--int8", "-128"], -128, "int8", "-128"),
    ("uint8", setter("set_uint8", 255), ["--uint8", "255"], 255, "uint8", "255"),
    ("int16", setter("set_int16", -1234), ["--int16", "-1234"], -1234, "int16", "-1234"),
    ("uint16", setter("set_uint16", 65535), ["--uint16", "65535"], 65535, "uint16", "65535"),
    ("int32", setter("set_int32", -2**31), ["--int32", str(-2**31)], -2**31, "int32",
     str(-2**31)),
    ("uint32", setter("set_uint32", 2**32 - 1), ["--uint32", str(2**32 - 1)], 2**32 - 1,
     "uint32", str(2**32 - 1)),
    ("int64", natural(-2**63), ["--int64", str(-2**63)], -2**63, "int64", str(-2**63)),
    ("uint64", setter("set_uint64", 2**64 - 1), ["--uint64", str(2**64 - 1)], 2**64 - 1,
     "uint64", str(2**64 - 1)),
    ("uint64-natural", natural(2**63), ["--uint64", str(2**63)], 2**63, "uint64", str(2**63)),
    ("float32", setter("set_float32", 1.5), ["--float32", "1.5"], 1.5, "float", "1.5"),
    ("float64", natural(0.1), ["--float64", "0.1"], 0.1, "float", "0.1"),
    ("datetime", natural(WHEN), ["--datetime", "2020-01-02T03:04:05.006"], WHEN, "date-time",
     "2020-01-02T03:04:05.006"),
    ("filetime", natural(UTC_WHEN), None, UTC_WHEN, "file time", "2021-06-07 08:09:10 UTC"),
    ("guid", natural(GUID), ["--guid", "{" + str(GUID).upper() + "}"], GUID, "guid",
     "{" + str(GUID).upper() + "}"),
    ("bytes", natural(b"\x00\x01\xfe"), ["--bytes-from", "@bytes"], b"\x00\x01\xfe", "bytes",
     "3 bytes"),
    ("info", natural(coffer.TextWithDescription("mood", "calm")), ["--info", "mood", "calm"],
     coffer.TextWithDescription("mood", "calm"), "described text", "mood: calm"),
    ("comment", setter("set_comment", "fine", "eng", "note"), ["--comment", "eng", "note", "fine"],
     coffer.TextWithLanguage("eng", "note", "fine"), "language text", "eng: note: fine"),
    ("user-url", natural(coffer.UserURL("home", "https://example.org")),
     ["--wxxx", "home", "https://example.org"], coffer.UserURL("home", "https://example.org"),
     "described url", "home: https://example.org"),
    ("ufid", natural(coffer.UniqueFileID("me", "42")), ["--ufid", "me", "42"],
     coffer.UniqueFileID("me", "42"), "file identifier", "me: 42"),
    ("file", natural(coffer.EmbeddedFile("note.txt", "text/plain", b"hello", "a note")),
     ["--geob", "@note.txt", "--mime", "text/plain", "--description", "a note"],
     coffer.EmbeddedFile("note.txt", "text/plain", b"hello", "a note"), "embedded file",
     "note.txt (text/plain, 5 bytes): a note"),
]
IDS = [c[0] for c in CASES]


@pytest.mark.parametrize("case", CASES, ids=IDS)
def test_module_writes_tool_reads(case, tmp_path, tool):
    _, write, _, value, kind, text = case
    path = tmp_path / "box.cofr"
    with coffer.Container("EXMP") as box:
        write(box, "Album->Value")
        assert box["Album->Value"] == value
        box.save(path)
    assert tool("get", path, "Album->Value").stdout.decode().rstrip("\n") == text
    for read in (coffer.load, coffer.open):
        with read(path) as box:
            frame = box.frame("Album->Value")
            assert (frame.value, frame.kind, frame.path) == (value, kind, "Album->Value")
            assert box["Album->Value"] == value


@pytest.mark.parametrize("case", [c for c in CASES if c[2]], ids=[c[0] for c in CASES if c[2]])
def test_tool_writes_module_reads(case, tmp_path, tool):
    _, _, options, value, kind, _ = case
    (tmp_path / "bytes").write_bytes(b"\x00\x01\xfe")
    (tmp_path / "note.txt").write_bytes(b"hello")
    options = [str(tmp_path / o[1:]) if o.startswith("@") else o for o in options]
    path = tmp_path / "box.cofr"
    tool("set", path, "Album->Value", *options)
    with coffer.open(path) as box:
        assert box["Album->Value"] == value
        assert box.frame("Album->Value").kind == kind


def test_float32_keeps_its_width():
    with coffer.Container() as box:
        box.set_float32("F", 0.1)
        assert box["F"] != 0.1 and abs(box["F"] - 0.1) < 1e-7


@pytest.mark.parametrize("setter_name, bad", [("set_int8", 128), ("set_uint8", -1),
                                              ("set_uint16", 65536), ("set_int64", 2**63),
                                              ("set_uint64", 2**64)])
def test_integer_setters_refuse_values_out_of_range(setter_name, bad):
    with coffer.Container() as box:
        with pytest.raises(ValueError):
            getattr(box, setter_name)("N", bad)
        assert "N" not in box


@pytest.mark.parametrize("value, error", [(object(), TypeError), (True, TypeError),
                                          (2**64, ValueError), (-2**63 - 1, ValueError)])
def test_values_without_a_natural_kind_are_refused(value, error):
    with coffer.Container() as box:
        with pytest.raises(error):
            box["X"] = value
        assert len(box) == 0


def test_tree_access_walk_and_delete(tmp_path):
    with coffer.Container("TEST") as box:
        for i, name in enumerate(["Ann", "Bob", "Cy"]):
            box[f"People->{name}->Age"] = 30 + 10 * i
        box["Other"] = "x"
        assert len(box) == 2 and "People->Bob->Age" in box and "People->Zed" not in box
        assert [f.name for f in box.frames("People")] == ["Ann", "Bob", "Cy"]
        assert [f.path for f in box.walk_frames()] == [
            "People", "People->Ann", "People->Ann->Age", "People->Bob", "People->Bob->Age",
            "People->Cy", "People->Cy->Age", "Other"]
        del box["People->Bob"]
        assert [f.name for f in box.frame("People").frames()] == ["Ann", "Cy"]
        with pytest.raises(KeyError):
            del box["People->Bob"]
        with pytest.raises(KeyError):
            box["Nope->Age"]
        box.save(tmp_path / "t.cofr")
    with coffer.load(tmp_path / "t.cofr") as back:
        assert back.sub_format == "TEST" and not back.open_mode
        assert back["People->Cy->Age"] == 50


def test_queries_and_sorts():
    with coffer.Container() as box:
        for i, (name, age, score) in enumerate([("Ann", 35, 2.5), ("bob", 41, 1.0),
                                                ("Cy", 30, 9.0), ("Dee", 39, 5.0)]):
            person = f"P{i}"
            box[f"{person}->Name"] = name
            box[f"{person}->Age"] = age
            box[f"{person}->Score"] = score
        names = lambda frames: [box[f.path + "->Name"] for f in frames]  # noqa: E731
        assert names(box.filter_int("P1", "Age", 41)) == ["bob"]
        assert names(box.filter_float("P3", "Score", 4.0, 6.0)) == ["Dee"]
        assert names(box.sort("Age", "int")) == ["Cy", "Ann", "Dee", "bob"]
        assert names(box.sort("Name", ascending=False)) == ["Dee", "Cy", "bob", "Ann"]
        assert names(box.sort("Score", "float")) == ["bob", "Ann", "Dee", "Cy"]


def test_filters_on_item_lists():
    with coffer.Container() as box:
        for i, (title, year) in enumerate([("A", 1957), ("B", 1960), ("C", 1901), ("D", 1999)]):
            box.set_int16(f"Albums->X{i}->Year", year)
            box[f"Albums->X{i}->Title"] = title
        # a range excludes both ends
        kept = box.filter_int("X0", "Year", 1900, 1960, within="Albums")
        assert [box[f.path + "->Title"] for f in kept] == ["A"]
        assert [f.name for f in box.filter_str("X3", "Title", "d", contains=True,
                                               within="Albums")] == ["X3"]
