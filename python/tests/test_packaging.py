# SPDX-License-Identifier: MIT
"""What the Python package is built from and where cmake --install puts it."""

import importlib.util
import os
import re
import subprocess
import sys
import sysconfig

import pytest

import coffer


def load_source(source_dir, name):
    found = importlib.util.spec_from_file_location(f"_coffer_{name}", source_dir / f"{name}.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_the_wheel_builds_the_library_sources_cmake_builds(source_dir):
    pytest.importorskip("pybind11.setup_helpers")
    setup = load_source(source_dir, "setup")
    cmake = (source_dir / "CMakeLists.txt").read_text(encoding="utf-8")
    listed = re.search(r"set\(COFFER_SOURCES\n(.*?)\)", cmake, re.S).group(1).split()
    for windows, stream in ((False, "posix"), (True, "win")):
        expected = sorted(listed + [f"library/platform/file_stream_{stream}.cpp"])
        assert setup.library_sources(source_dir, windows=windows) == expected
    assert ".".join(setup.project_version(source_dir)) == coffer.__version__


def site_dir(source_dir, prefix):
    done = subprocess.run([sys.executable, str(source_dir / "python/site_dir.py"), prefix],
                          capture_output=True, text=True, timeout=60, check=True)
    return done.stdout.strip()


def test_cmake_installs_where_the_interpreter_looks(source_dir, tmp_path):
    prefixes = [sys.prefix]
    if "deb_system" in sysconfig.get_scheme_names() and sys.prefix == sys.base_prefix:
        prefixes += [sys.base_prefix, os.path.join(sys.base_prefix, "local")]
    for prefix in prefixes:
        assert site_dir(source_dir, prefix) in sys.path, prefix
    # Any other prefix: a folder below it, named as the interpreter names one.
    other = site_dir(source_dir, str(tmp_path))
    assert other.startswith(str(tmp_path) + os.sep)
    assert other.endswith(("site-packages", "dist-packages"))
    assert subprocess.run([sys.executable, str(source_dir / "python/site_dir.py")],
                          capture_output=True).returncode != 0
