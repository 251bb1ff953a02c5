# SPDX-License-Identifier: MIT
"""Failures reach Python as exceptions with the library's code and text; frames of a closed
container or deleted frames raise; hostile files raise and never crash."""

import json
import struct
import threading

import pytest

import coffer


@pytest.fixture
def album(tmp_path):
    path = tmp_path / "album.cofr"
    with coffer.Container() as box:
        box["Album->Title"] = "Blue Train"
        box.set_int16("Album->Year", 1957)
        box["Album->Notes"] = "PAYLOAD-" * 8
        box.save(path)
    return path


def test_error_classes():
    assert issubclass(coffer.NotFoundError, KeyError)
    for cls in (coffer.DamagedError, coffer.WrongKeyError, coffer.NotFoundError,
                coffer.ClosedError, coffer.FrameGoneError):
        assert issubclass(cls, coffer.Error)


@pytest.mark.parametrize("content, error, code", [
    (None, coffer.Error, 4),                    # no such file
    (b"", coffer.Error, None),
    (b"not a container at all", coffer.DamagedError, None),
    (b"COFREXMP\x09\x00\x00\x00" + bytes(8), coffer.DamagedError, 8),  # unknown version
])
def test_files_that_are_not_containers(tmp_path, content, error, code):
    path = tmp_path / "x.cofr"
    if content is not None:
        path.write_bytes(content)
    for read in (coffer.open, coffer.load):
        with pytest.raises(error) as raised:
            read(path)
        assert raised.value.message and (code is None or raised.value.code == code)
        assert raised.type is not coffer.NotFoundError


def test_a_truncated_container_is_refused_unless_damage_is_accepted(tmp_path):
    path = tmp_path / "cut.cofr"
    with coffer.Container() as box:
        box["First"] = "kept"
        box["Second"] = "lost " * 20
        box.save(path)
    path.write_bytes(path.read_bytes()[:-20])
    with pytest.raises(coffer.DamagedError, match="accept_damage"):
        coffer.open(path)
    with coffer.open(path, accept_damage=True) as box:
        assert box.damage and box["First"] == "kept"
        assert not box.verify().ok


def test_every_cut_of_a_container_raises_or_reads_what_survived(album):
    data = album.read_bytes()
    for end in range(len(data)):
        album.write_bytes(data[:end])
        for read in (coffer.open, coffer.load):
            try:
                with read(album, accept_damage=True) as box:
                    for frame in box.walk_frames():
                        frame.value
            except coffer.Error:
                pass


def test_a_compression_bomb_raises_past_the_inflation_limit(tmp_path):
    path = tmp_path / "bomb.cofr"
    with coffer.Container() as box:
        box["Bomb"] = bytes(16 << 20)
        box.compress()
        assert box.frame("Bomb").size < 64 << 10
        box.save(path)
    with coffer.open(path) as box:
        box.max_inflate_size = 1 << 20
        frame = box.frame("Bomb")
        for read in (lambda: box["Bomb"], lambda: frame.value, frame.open, box.decompress):
            with pytest.raises(coffer.DamagedError, match="max_inflate_size"):
                read()
        assert frame.compressed  # nothing changed
        box.max_inflate_size = 32 << 20
        assert box["Bomb"] == bytes(16 << 20)


def test_a_damaged_compressed_payload_raises(tmp_path):
    path = tmp_path / "z.cofr"
    with coffer.Container() as box:
        box["Z"] = b"abc" * 1000
        box.compress()
        box.save(path)
    data = bytearray(path.read_bytes())
    data[-8:] = b"\xff" * 8  # the end of the zlib stream
    path.write_bytes(bytes(data))
    with coffer.load(path) as box:
        with pytest.raises(coffer.DamagedError):
            box["Z"]


@pytest.mark.parametrize("method", ["aes", "des", "xor"])
def test_keys_from_bytes_and_files_and_the_tool_agree(tmp_path, tool, method):
    path, key_file = tmp_path / "secret.cofr", tmp_path / "key"
    key_file.write_bytes("schlüssel\n".encode())  # one trailing line break is not the key
    with coffer.Container() as box:
        box["Secret"] = "meet at noon"
        box["Open"] = "hello"
        box.encrypt(["Secret"], key="schlüssel".encode(), method=method)
        assert box.frame("Secret").encrypted and box["Secret"] == "meet at noon"
        box.save(path)
    with coffer.open(path, key_file=key_file) as box:  # each frame names its class
        assert box["Secret"] == "meet at noon" and box["Open"] == "hello"
    with coffer.open(path) as box:
        with pytest.raises(coffer.WrongKeyError):
            box["Secret"]
        assert "schl" not in repr(box)
    tool("decrypt", path, "Secret", "--method", method, "--key-file", key_file)
    assert tool("get", path, "Secret").stdout.decode().strip() == "meet at noon"


@pytest.mark.parametrize("method", [None, "des"])  # None: the default, AES-256-GCM
def test_a_wrong_key_raises(tmp_path, method):
    path = tmp_path / "secret.cofr"
    with coffer.Container() as box:
        box["Secret"] = "meet at noon"
        box.encrypt(key=b"right", **({} if method is None else {"method": method}))
        box.save(path)
    with coffer.open(path, key=b"wrong") as box:
        with pytest.raises(coffer.WrongKeyError) as raised:
            box["Secret"]
        assert raised.value.code == -4 and "Secret" in raised.value.message
    with coffer.load(path) as box:
        with pytest.raises(coffer.WrongKeyError):
            box.decrypt(key=b"wrong")
        box.decrypt(key=b"right")
        assert box["Secret"] == "meet at noon" and not box.frame("Secret").encrypted


@pytest.mark.parametrize("kwargs, error", [({}, ValueError), ({"key": b""}, ValueError),
                                           ({"key": b"k", "method": "rot13"}, ValueError)])
def test_bad_crypting_arguments(kwargs, error):
    with coffer.Container() as box:
        box["A"] = "a"
        with pytest.raises(error):
            box.encrypt(**kwargs)
        assert not box.frame("A").encrypted


def test_frames_of_a_closed_container_or_deleted_frames_raise(album):
    box = coffer.load(album)
    title, year = box.frame("Album->Title"), box.frame("Album->Year")
    stream = box.frame("Album->Notes").open()
    del box["Album->Title"]
    for access in (lambda: title.value, lambda: title.name, title.delete, title.open):
        with pytest.raises(coffer.FrameGoneError):
            access()
    assert "gone" in repr(title) and year.value == 1957
    box.close()
    for access in (lambda: year.value, lambda: stream.read(4), lambda: box["Album->Year"],
                   lambda: len(box), lambda: box.save(album)):
        with pytest.raises(coffer.ClosedError):
            access()
    with coffer.open(album) as opened:
        kept = opened.frame("Album->Notes")
    with pytest.raises(coffer.ClosedError):
        kept.open()


def test_verify_reports_what_the_tool_reports(album, tool):
    with coffer.load(album) as box:
        box.set_write_crc(True)
        box.container_crc = True
        box.save(album)
    assert coffer.open(album).verify() == coffer.VerifyReport(True, "valid", 4, 0, [])
    data = bytearray(album.read_bytes())
    at = data.index("PAYLOAD-".encode("utf-16-le"))
    data[at] ^= 0x20
    album.write_bytes(bytes(data))
    with coffer.open(album) as box:
        report = box.verify()
    expected = json.loads(tool("verify", album, "--json", check=False).stdout)
    assert not report.ok and report.container_crc == expected["container_crc"] == "invalid"
    assert ([(p.kind, p.where) for p in report.problems]
            == [(p["kind"], p["where"]) for p in expected["problems"]])
    assert report.problems[-1].where == "Album->Notes"


def test_threads_share_a_container_and_read_many_at_once(tmp_path):
    paths = []
    for i in range(4):
        paths.append(tmp_path / f"{i}.cofr")
        with coffer.Container() as box:
            box["Data"] = bytes([i]) * (4 << 20)
            box.set_write_crc(True)
            box.save(paths[-1])
    shared = coffer.load(paths[0])
    errors = []

    def work(path):
        try:
            for _ in range(5):
                with coffer.open(path) as box:
                    assert box.verify().ok and box["Data"][-1] == int(path.stem)
                assert shared["Data"][0] == 0 and len(shared) == 1
        except Exception as e:  # noqa: BLE001 (reported below)
            errors.append(e)

    threads = [threading.Thread(target=work, args=(p,)) for p in paths]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


@pytest.mark.parametrize("method, text", [
    ("aes", "Error: the crypto library with AES-256-GCM is not loaded."),
    ("des", "Error: IdSSLOpenSSLHeaders are not loaded."),
])
def test_without_the_crypto_library_the_error_says_what_to_provide(tmp_path, method, text):
    missing = str(tmp_path / "missing-libcrypto")
    coffer._coffer._set_crypto_library_path(missing)
    try:
        with coffer.Container() as box:
            box["Title"] = "Blue Train"
            with pytest.raises(coffer.Error) as raised:
                box.encrypt(key="k", method=method)
            assert box["Title"] == "Blue Train"
    finally:
        coffer._coffer._set_crypto_library_path("")
    assert raised.value.message == \
        f"{text} (provide {missing}, the crypto library this program is pointed at)"
