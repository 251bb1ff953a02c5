# SPDX-License-Identifier: MIT
"""A Python editor beside the coffer tool: a save over a file that the tool changed since it
was read raises coffer.Error and leaves the file as the tool saved it; nothing is lost."""

import sys

import pytest

import coffer

CHANGED = "changed since it was read"
# On Windows an opened container denies writing until close(): the tool waits for it.
READS = [coffer.load] + ([coffer.open] if sys.platform != "win32" else [])


@pytest.fixture
def path(tmp_path, tool):
    path = tmp_path / "edited.cofr"
    tool("set", path, "Base", "--text", "0")
    return path


def value(tool, path, frame):
    done = tool("get", path, frame, check=False)
    return done.stdout.decode().rstrip("\n") if done.returncode == 0 else None


@pytest.mark.parametrize("read", READS, ids=lambda read: read.__name__)
def test_the_tool_saves_first_then_the_stale_python_save_raises(path, tool, read):
    with read(path) as box:
        box["Python"] = "p"
        tool("set", path, "Tool", "--text", "t")  # a Python reader holds no editor off
        with pytest.raises(coffer.Error, match=CHANGED) as raised:
            box.save(path)
        assert raised.value.code == 1
        box.save(path.with_name("copy.cofr"))  # another file is no editor's business
    assert value(tool, path, "Tool") == "t"
    assert value(tool, path, "Python") is None
    # Read again, the Python edit goes in beside the tool's.
    with coffer.load(path) as box:
        box["Python"] = "p"
        box.save(path)
    assert (value(tool, path, "Tool"), value(tool, path, "Python")) == ("t", "p")


@pytest.mark.parametrize("read", READS, ids=lambda read: read.__name__)
def test_python_saves_first_then_the_tool_edits_what_it_saved(path, tool, read):
    with read(path) as box:
        box["Python"] = "p"
        box.save(path)
        box["Again"] = "a"
        box.save(path)  # its own save is no change under its feet
        tool("set", path, "Tool", "--text", "t")
        box["Late"] = "l"
        with pytest.raises(coffer.Error, match=CHANGED):
            box.save(path)
    assert [value(tool, path, f) for f in ("Base", "Python", "Again", "Tool", "Late")] == [
        "0", "p", "a", "t", None]
