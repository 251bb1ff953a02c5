# SPDX-License-Identifier: MIT
"""A container is a mapping of its top-level names, a frame with sub-frames a Group with the
same interface, and walk() the whole tree in container order: in memory, loaded and opened."""

import pytest

import coffer

# Names out of alphabetical order, so that an order the container does not keep shows.
TREE = [
    ("Zed->Title", "Blue Train"),
    ("Zed->Year", 1957),
    ("Zed->Tracks->2", "Moment's Notice"),
    ("Zed->Tracks->1", "Blue Train"),
    ("Amy", 4.5),
]
WALK = ["Zed", "Zed->Title", "Zed->Year", "Zed->Tracks", "Zed->Tracks->2", "Zed->Tracks->1",
        "Amy"]


def build(box):
    for path, value in TREE:
        box[path] = value
    box["Zed"] = "a frame with a value and sub-frames"


def plain(item):
    """A Group as nested dicts, to compare whole trees."""
    if isinstance(item, coffer.Group):
        return {name: plain(value) for name, value in item.items()}
    return item


@pytest.fixture(params=["memory", "load", "open"])
def box(request, tmp_path):
    made = coffer.Container("TEST")
    build(made)
    if request.param == "memory":
        yield made
    else:
        made.save(tmp_path / "tree.cofr")
        made.close()
        read = coffer.load if request.param == "load" else coffer.open
        with read(tmp_path / "tree.cofr") as back:
            yield back
    made.close()


def test_the_container_maps_top_level_names_in_container_order(box):
    assert list(box) == list(box.keys()) == ["Zed", "Amy"]
    assert len(box) == 2
    assert "Zed" in box and "Zed->Tracks->1" in box and "Bob" not in box and 2 not in box
    assert "Zed->Tracks" in box.keys() and "Bob" not in box.keys()
    values = list(box.values())
    assert isinstance(values[0], coffer.Group) and values[1] == 4.5
    assert plain(dict(box.items())["Zed"]) == {
        "Title": "Blue Train", "Year": 1957,
        "Tracks": {"2": "Moment's Notice", "1": "Blue Train"}}
    assert list(dict(box.items())) == ["Zed", "Amy"]


def test_a_frame_with_sub_frames_is_a_group(box):
    group = box["Zed"]
    assert isinstance(group, coffer.Group)
    assert (group.name, group.path, group.frame.path) == ("Zed", "Zed", "Zed")
    assert group.value == "a frame with a value and sub-frames"
    assert list(group) == ["Title", "Year", "Tracks"] and len(group) == 3
    assert group["Title"] == box["Zed->Title"] == "Blue Train"
    assert group["Tracks"] == box["Zed->Tracks"] and group["Tracks"] != group
    assert group["Tracks"]["1"] == group["Tracks->1"] == box["Zed->Tracks->1"]
    assert group["Tracks"].path == "Zed->Tracks" and group["Tracks"].value is None
    assert "Tracks->2" in group and "Amy" not in group and 2 not in group


@pytest.mark.parametrize("lookup", [
    lambda box: box["Bob"],
    lambda box: box["Zed->Bob"],
    lambda box: box["Zed"]["Bob"],
    lambda box: box["Zed"]["Tracks"]["3"],
])
def test_a_missing_name_raises_key_error_naming_the_whole_path(box, lookup):
    with pytest.raises(KeyError) as raised:
        lookup(box)
    assert isinstance(raised.value, coffer.NotFoundError)
    assert "Bob" in str(raised.value) or "Zed->Tracks->3" in str(raised.value)


def test_get_answers_the_default_for_a_missing_frame_only(box):
    assert box.get("Zed->Year") == 1957 and box.get("Zed->Bob") is None
    assert box.get("Bob", 7) == 7 and box["Zed"].get("Bob", 7) == 7
    assert box["Zed"].get("Tracks")["2"] == "Moment's Notice"


def test_get_does_not_hide_a_wrong_key(tmp_path):
    path = tmp_path / "secret.cofr"
    with coffer.Container() as box:
        box["S->T"] = "secret"
        box.encrypt(key=b"k", method="xor")
        box.save(path)
    with coffer.load(path) as box:
        with pytest.raises(coffer.WrongKeyError):
            box.get("S->T")
        with pytest.raises(coffer.WrongKeyError):
            box["S"].get("T")


def test_walk_yields_every_path_with_its_value_or_group_in_container_order(box):
    walked = list(box.walk())
    assert [path for path, _ in walked] == WALK
    assert [f.path for f in box.walk_frames()] == WALK
    for path, item in walked:
        if isinstance(item, coffer.Group):
            assert item.path == path and item == box[path]
        else:
            assert item == box[path]
    assert dict(walked)["Zed->Tracks->2"] == "Moment's Notice"


def test_a_group_changes_the_container_and_outlives_nothing(tmp_path):
    with coffer.Container() as box:
        build(box)
        group = box["Zed"]
        group["Label"] = "Blue Note"
        group["Tracks"]["3"] = "Locomotion"
        del group["Year"]
        assert list(group) == ["Title", "Tracks", "Label"]
        assert box["Zed->Tracks->3"] == "Locomotion"
        with pytest.raises(KeyError):
            del group["Year"]
        tracks = group["Tracks"]
        del box["Zed"]
        with pytest.raises(coffer.FrameGoneError):
            list(tracks)
        assert repr(tracks) == "<coffer.Group (gone)>"
    with pytest.raises(coffer.ClosedError):
        group.value
