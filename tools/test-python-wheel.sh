#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests the Python package as a user gets it: a source distribution is made from this tree
# (pyproject.toml, setup.py, MANIFEST.in), a wheel is built from it offline with Debian's
# setuptools and pybind11 (python3 -m build --no-isolation), the wheel is installed into a
# fresh virtual environment, and python/tests runs against that install, never against a
# build folder or the sources. The tests run the coffer tool too: BUILD_DIR/cli/coffer is
# used when it is there, else it is built in BUILD_DIR.
#
# Usage: tools/test-python-wheel.sh [BUILD_DIR]   (default build/test-python-wheel)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/test-python-wheel}
python=${COFFER_PYTHON:-/usr/bin/python3}  # Debian's: its setuptools and pybind11
work=$(mktemp -d "${TMPDIR:-/tmp}/coffer-wheel.XXXXXX")
trap 'rm -rf "$work"' EXIT
export PYTHONDONTWRITEBYTECODE=1

fail() {
  echo "test-python-wheel: $*" >&2
  exit 1
}

mkdir -p "$build"
build=$(cd "$build" && pwd)
tool="$build/cli/coffer"
if [ ! -x "$tool" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOFFER_BUILD_TESTS=OFF \
    -DCOFFER_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$build" --target coffer_cli
fi

# The wheel is built from the source distribution, so a file it misses fails here.
rm -rf "$build/python-dist"
"$python" -m build --no-isolation --outdir "$build/python-dist" . >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the sdist or the wheel did not build"; }
wheels=("$build"/python-dist/coffer-*.whl)
[ -f "${wheels[0]}" ] || fail "no wheel in $build/python-dist"
echo "built ${wheels[0]##*/}"

"$python" -m venv --system-site-packages "$work/venv"  # pytest from Debian
"$work/venv/bin/python" -m pip install -q --no-index --no-build-isolation "${wheels[0]}"
installed=$(cd "$work" && "$work/venv/bin/python" -c 'import coffer; print(coffer.__file__)')
case "$installed" in
  "$work/venv/"*) echo "imports $installed" ;;
  *) fail "coffer imports from $installed, not from the virtual environment" ;;
esac

cd "$work"
COFFER_TOOL="$tool" COFFER_SOURCE_DIR="$root" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
