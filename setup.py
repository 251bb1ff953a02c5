# SPDX-License-Identifier: MIT
"""Builds the Python package coffer: the library's sources and python/coffer_module.cpp in one
extension module, coffer._coffer, beside the package's Python files (python/coffer).

pyproject.toml holds the metadata; this file holds what setuptools cannot say there: the
sources, the generated version header, zlib and the optional ISA-L. The library's sources are
every .cpp of library/src, library/platform and library/crypt, as CMake lists them (a test
compares the two), one file stream per platform.

    pip install .                                  # from this folder, offline with
    python3 -m build --wheel --no-isolation        #   --no-build-isolation --no-index

COFFER_USE_ISAL=ON or OFF decides whether ISA-L's CRC-32 and inflate are linked (libisal-dev);
without it they are when the header and the library are found. COFFER_BUILD_JOBS sets the
number of compilers run at once (every core by default).
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = pathlib.Path(__file__).resolve().parent
LIBRARY_FOLDERS = ("library/src", "library/platform", "library/crypt")


def library_sources(root=ROOT, windows=sys.platform == "win32"):
    """The library's .cpp files relative to root, sorted, with the file stream of the
    platform: the list CMake builds (COFFER_SOURCES)."""
    other_stream = "file_stream_posix.cpp" if windows else "file_stream_win.cpp"
    found = []
    for folder in LIBRARY_FOLDERS:
        found += [p.relative_to(root).as_posix() for p in (root / folder).rglob("*.cpp")
                  if p.name != other_stream]
    return sorted(found)


def project_version(root=ROOT):
    """The one version, from project(Coffer VERSION x.y.z) in CMakeLists.txt."""
    text = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*Coffer\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", text)
    if not match:
        raise RuntimeError("CMakeLists.txt: no project(Coffer VERSION x.y.z)")
    return match.groups()


def _pkg_config(*args):
    if not shutil.which("pkg-config"):
        return None
    done = subprocess.run(["pkg-config", *args], capture_output=True, text=True)
    return done.stdout.split() if done.returncode == 0 else None


def _use_isal():
    wanted = os.environ.get("COFFER_USE_ISAL", "").upper()
    if wanted in ("OFF", "0", "NO", "FALSE"):
        return False
    found = sys.platform != "win32" and (_pkg_config("--exists", "libisal") is not None or
                                         any(pathlib.Path(d, "isa-l.h").exists()
                                             for d in ("/usr/include", "/usr/local/include")))
    if wanted in ("ON", "1", "YES", "TRUE") and not found:
        raise RuntimeError("COFFER_USE_ISAL=ON, but ISA-L was not found (Debian: libisal-dev)")
    return found


class BuildWithVersionHeader(build_ext):
    """Writes coffer/Version.h from cmake/Version.h.in, as CMake's configure_file does,
    into the build folder before compiling."""

    def run(self):
        major, minor, patch = project_version()
        values = {"PROJECT_VERSION_MAJOR": major, "PROJECT_VERSION_MINOR": minor,
                  "PROJECT_VERSION_PATCH": patch, "PROJECT_VERSION": f"{major}.{minor}.{patch}"}
        template = (ROOT / "cmake/Version.h.in").read_text(encoding="utf-8")
        header = re.sub(r"@(\w+)@", lambda m: values[m.group(1)], template)
        generated = pathlib.Path(self.build_temp, "generated")
        target = generated / "coffer/Version.h"
        target.parent.mkdir(parents=True, exist_ok=True)
        if not target.exists() or target.read_text(encoding="utf-8") != header:
            target.write_text(header, encoding="utf-8")
        for ext in self.extensions:
            ext.include_dirs.insert(0, str(generated))
        super().run()


def extension():
    sources = [*library_sources(), "python/coffer_module.cpp"]
    macros = [("COFFER_BUILDING", "1")]
    libraries = []
    if sys.platform == "win32":
        libraries += ["zlib"]
    else:
        libraries += ["z"] + (["dl"] if sys.platform.startswith("linux") else [])
    if _use_isal():
        macros.append(("COFFER_USE_ISAL", "1"))
        libraries.append("isal")
    return Pybind11Extension(
        "coffer._coffer",
        sources,
        include_dirs=["library/include", "library"],
        define_macros=macros,
        libraries=libraries,
        extra_compile_args=[] if sys.platform == "win32" else ["-pthread"],
        extra_link_args=[] if sys.platform == "win32" else ["-pthread"],
        cxx_std=20,
    )


if __name__ == "__main__":
    ParallelCompile("COFFER_BUILD_JOBS").install()
    setup(
        version=".".join(project_version()),
        # Here, not in pyproject.toml: Debian's setuptools marks that table as beta.
        package_dir={"": "python"},
        packages=["coffer"],
        package_data={"coffer": ["py.typed", "*.pyi"]},
        ext_modules=[extension()],
        cmdclass={"build_ext": BuildWithVersionHeader},
    )
