# SPDX-License-Identifier: MIT
"""The README's Python example runs as written."""

import os
import pathlib
import re
import subprocess
import sys

import coffer


def test_readme_example_runs_verbatim(source_dir, tmp_path):
    readme = (source_dir / "README.md").read_text(encoding="utf-8")
    section = readme[readme.index("\n## Python\n"):]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    assert len(code.strip().splitlines()) == 5
    env = {**os.environ, "PYTHONPATH": str(pathlib.Path(coffer.__file__).parents[1])}
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                          text=True, timeout=60, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "Blue Train\n"
    assert (tmp_path / "album.cofr").exists()


def test_help_reads_well():
    import pydoc

    text = pydoc.render_doc(coffer, renderer=pydoc.plaintext)
    for documented in ("coffer.open(path)", "class Container", "class Frame", "load(path",
                       "filter_int", "class FrameStream"):
        assert documented in text
