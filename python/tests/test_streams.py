# SPDX-License-Identifier: MIT
"""Payloads as streams and buffers: bounded memory whatever the size, and no copy where the
bytes already lie in memory."""

import ctypes
import io
import os
import struct
import subprocess
import sys
import textwrap

import pytest

import coffer

GiB = 1 << 30


def write_sparse_container(path, name, size):
    """A version-3 container holding one bytes frame of `size` zero bytes, written as a hole:
    the header, the record's name, size, flags and type, then the file is extended."""
    record = (name + "\0").encode("utf-16-le") + struct.pack("<QHB", size, 0, 11)
    header = b"COFREXMP" + bytes([3, 0, 0, 0]) + struct.pack("<Q", len(record) + size)
    with open(path, "wb") as f:
        f.write(header + record)
        f.truncate(len(header) + len(record) + size)


@pytest.mark.large
def test_a_2_gib_payload_streams_in_bounded_memory(tmp_path):
    path = tmp_path / "big.cofr"
    write_sparse_container(path, "Big", 2 * GiB)
    # A process of its own, so that its peak resident size is the stream's alone.
    script = textwrap.dedent("""
        import resource, sys, coffer
        block, zeros, total = bytearray(1 << 20), bytes(1 << 20), 0
        with coffer.open(sys.argv[1]) as box:
            frame = box.frame("Big")
            with frame.open() as stream:
                while n := stream.readinto(block):
                    assert block[:n] == zeros[:n]
                    total += n
        print(total, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
    """)
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                          text=True, timeout=120, env=os.environ)
    assert done.returncode == 0, done.stderr
    total, peak = map(int, done.stdout.split())
    assert total == 2 * GiB
    print(f"peak RSS streaming 2 GiB: {peak / 2**20:.1f} MiB")
    assert peak < 200 * 2**20


def test_stream_reads_seeks_and_wraps(tmp_path):
    data = bytes(range(256)) * 1000
    with coffer.Container() as box:
        box["Data"] = data
        box.save(tmp_path / "d.cofr")
    for read in (coffer.load, coffer.open):
        with read(tmp_path / "d.cofr") as box:
            with box.frame("Data").open() as raw:
                assert isinstance(raw, io.RawIOBase) and raw.size == len(data)
                assert raw.read(10) == data[:10]
                assert raw.seek(-5, io.SEEK_END) == len(data) - 5 and raw.tell() == len(data) - 5
                assert raw.read() == data[-5:] and raw.read(1) == b""
                raw.seek(1000)
                assert io.BufferedReader(raw).read(300) == data[1000:1300]


def test_memoryview_shows_a_loaded_payload_and_holds_changes_off(tmp_path):
    with coffer.Container() as box:
        box["Data"] = b"payload bytes"
        box["Empty"] = b""
        frame = box.frame("Data")
        view = memoryview(frame)
        assert view.readonly and view.tobytes() == b"payload bytes"
        assert memoryview(box.frame("Empty")).nbytes == 0
        # The view shows the payload where it lies: nothing may move it meanwhile.
        for change in (lambda: box.__delitem__("Data"), lambda: box.set_int8("Data", 1),
                       lambda: box.compress(), box.close):
            with pytest.raises(BufferError):
                change()
        with pytest.raises(TypeError):
            ctypes.c_char.from_buffer(frame)  # a writable view is refused, and holds nothing
        view.release()
        del box["Data"]
        box.save(tmp_path / "o.cofr")


def test_an_opened_payload_is_streamed_not_viewed(tmp_path):
    with coffer.Container() as box:
        box["Data"] = b"x" * 100
        box.save(tmp_path / "o.cofr")
    with coffer.open(tmp_path / "o.cofr") as box:
        with pytest.raises(BufferError, match="open"):
            memoryview(box.frame("Data"))
        assert box.frame("Data").open().read() == b"x" * 100


def test_sealed_payloads_stream_decoded_or_as_stored(tmp_path):
    text = b"compress me " * 1000
    with coffer.Container() as box:
        box["Data"] = text
        box.compress(["Data"])
        frame = box.frame("Data")
        assert frame.compressed and frame.size < len(text)
        assert frame.open().read() == text
        assert len(frame.open(raw=True).read()) == frame.size


def test_running_out_of_memory_raises_memory_error(tmp_path):
    path = tmp_path / "big.cofr"
    write_sparse_container(path, "Big", 2 * GiB)
    # Reading the whole value is asked for; with 1 GiB of address space it cannot be had.
    script = textwrap.dedent("""
        import resource, sys, coffer
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        with coffer.open(sys.argv[1]) as box:
            try:
                box["Big"]
            except MemoryError:
                print("MemoryError", box.frame("Big").size)
    """)
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["MemoryError", str(2 * GiB)]
