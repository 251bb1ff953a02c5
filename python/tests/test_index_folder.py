# SPDX-License-Identifier: MIT
"""The Dask example indexes a few hundred containers with two workers; its table agrees
with `coffer get`, and damaged containers become rows with their error."""

import csv
import random
import sqlite3
import subprocess
import sys

import pytest

import coffer


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("many")
    for i in range(300):
        with coffer.Container() as box:
            box["Album->Title"] = f"Title {i} ✓"
            box.set_int16("Album->Year", 1900 + i % 120)
            if i % 7:
                box["Album->Rating"] = i / 8
            box.save(root / f"{i:03}.cofr")
    (root / "900.cofr").write_bytes(b"COFR broken")
    good = (root / "001.cofr").read_bytes()
    (root / "901.cofr").write_bytes(good[:len(good) // 2])
    return root


def run_example(source_dir, folder, output):
    script = source_dir / "examples" / "python" / "index_folder.py"
    done = subprocess.run(
        [sys.executable, str(script), str(folder), "--frame", "Album->Title", "--frame",
         "Album->Year", "--frame", "Album->Rating", "-o", str(output), "--workers", "2"],
        capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "302 containers indexed, 45 with errors" in done.stdout
    return done


def test_the_table_agrees_with_the_tool(source_dir, folder, tmp_path, tool):
    output = tmp_path / "index.csv"
    run_example(source_dir, folder, output)
    with open(output, newline="", encoding="utf-8") as f:
        rows = {row["file"]: row for row in csv.DictReader(f)}
    assert len(rows) == 302
    assert rows[str(folder / "900.cofr")]["error"].startswith("DamagedError")
    assert "Damaged" in rows[str(folder / "901.cofr")]["error"]
    assert rows[str(folder / "007.cofr")]["error"] == "missing: Album->Rating"
    for name in random.Random(7).sample(sorted(rows), 12) + [str(folder / "299.cofr")]:
        row = rows[name]
        if row["error"].startswith(("DamagedError", "Error")):
            continue
        for frame in ("Album->Title", "Album->Year", "Album->Rating"):
            got = tool("get", name, frame, check=False)
            expected = got.stdout.decode().rstrip("\n") if got.returncode == 0 else ""
            assert row[frame] == expected, (name, frame)


def test_sqlite_output(source_dir, folder, tmp_path):
    output = tmp_path / "index.sqlite"
    run_example(source_dir, folder, output)
    with sqlite3.connect(output) as db:
        assert db.execute("SELECT COUNT(*) FROM containers").fetchone() == (302,)
        assert db.execute('SELECT "Album->Year" FROM containers WHERE file LIKE ?',
                          ("%/010.cofr",)).fetchone() == ("1910",)
