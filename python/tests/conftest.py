# SPDX-License-Identifier: MIT
import os
import pathlib
import subprocess

import pytest


@pytest.fixture(scope="session")
def tool():
    """Runs the coffer tool (the build's, named by COFFER_TOOL) and answers its stdout."""
    path = os.environ.get("COFFER_TOOL")
    if not path or not os.path.exists(path):
        pytest.fail("COFFER_TOOL must name the built coffer tool")

    def run(*args, check=True):
        done = subprocess.run([path, *map(str, args)], capture_output=True, timeout=120)
        if check and done.returncode != 0:
            raise AssertionError(f"coffer {args}: {done.returncode} {done.stderr.decode()}")
        return done

    run.path = path
    return run


@pytest.fixture(scope="session")
def source_dir():
    return pathlib.Path(os.environ.get("COFFER_SOURCE_DIR",
                                       pathlib.Path(__file__).resolve().parents[2]))
