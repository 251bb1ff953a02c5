# SPDX-License-Identifier: MIT
"""New values in sealed frames, keys as bytes or text, and the method a frame is read with."""
import pytest

import coffer


@pytest.mark.parametrize("seal", ["compressed", "encrypted", "both"])
def test_a_new_value_keeps_the_frames_seal(tmp_path, seal):
    path = tmp_path / "seal.cofr"
    with coffer.Container("EXMP") as box:
        box["T"] = "hello " * 20
        if seal in ("compressed", "both"):
            box.compress(["T"])
        if seal in ("encrypted", "both"):
            box.encrypt(["T"], key=b"k", method="xor")
        box["T"] = "new value"
        assert box["T"] == "new value"
        box.save(path)
    with coffer.load(path, key=b"k") as back:
        frame = back.frame("T")
        assert back["T"] == "new value"
        assert frame.compressed == (seal != "encrypted")
        assert frame.encrypted == (seal != "compressed")


def test_an_encrypted_frame_without_its_key_is_not_rewritten_in_plain(tmp_path):
    path = tmp_path / "secret.cofr"
    with coffer.Container() as box:
        box["T"] = "old"
        box.encrypt(key=b"k", method="xor")
        box.save(path)
    with coffer.load(path) as box:
        with pytest.raises(coffer.WrongKeyError, match="give its key"):
            box["T"] = "in plain?"
        assert box.frame("T").encrypted
        box.set_key(key=b"k")
        box["T"] = "new"
        assert box.frame("T").encrypted and box["T"] == "new"


def test_decrypt_refuses_another_method_than_the_frames():
    with coffer.Container() as box:
        box["T"] = "value"
        box.encrypt(key=b"k", method="xor")
        with pytest.raises(ValueError, match="encrypted with XOR"):
            box.decrypt(key=b"k", method="des")
        assert box.frame("T").encrypted
        box.decrypt(key=b"k", method="xor")
        assert box["T"] == "value"


def test_binary_keys_are_used_byte_for_byte():
    with coffer.Container() as box:
        box["T"] = "value"
        box.encrypt(key=b"\xff\xfe\xfd\xfc", method="xor")
        box.decrypt(key=b"\x80\x80\x80\x80")
        assert box["T"] != "value"


def test_a_text_key_the_ansi_code_page_cannot_keep_is_refused_unless_asked():
    with coffer.Container() as box:
        box["T"] = "value"
        with pytest.raises(ValueError, match="ANSI code page"):
            box.encrypt(key="\u4e2d\u6587", method="xor")
        assert not box.frame("T").encrypted
        box.encrypt(key="\u4e2d\u6587", method="xor", lossy_key=True)
        box.decrypt(key="??", lossy_key=True)  # the same key once converted
        assert box["T"] == "value"
        box.encrypt(key="\u4e2d\u6587")  # AES takes the text as UTF-8
        assert box.frame("T").encrypted


def test_frame_open_streams_a_compressed_and_encrypted_payload(tmp_path):
    text = "line\n" * 100000
    with coffer.Container() as box:
        box["Text"] = text
        stored = box.frame("Text").open().read()  # the text layout, as stored
        box.compress()
        box.encrypt(key=b"k", method="xor")
        box.save(tmp_path / "sealed.cofr")
    with coffer.open(tmp_path / "sealed.cofr", key=b"k") as box:
        with box.frame("Text").open() as stream:
            assert stream.read(5) == stored[:5]
            stream.seek(-7, 2)
            assert stream.read() == stored[-7:]
            stream.seek(0)
            assert stream.read() == stored
    with coffer.open(tmp_path / "sealed.cofr") as box:
        with pytest.raises(coffer.WrongKeyError):
            box.frame("Text").open()
