#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reading one named value from each of many small containers, three ways: the coffer module
in one process, `coffer get` in a shell loop, and examples/python/index_folder.py on a
dask.distributed LocalCluster of two workers. Run by hand from a build with the module:

    PYTHONPATH=build/plain/python /usr/bin/python3 bench/python_many.py \
        --tool build/plain/cli/coffer [--count 10000]

Each line gives a time and its ratio to the module in one process, measured in the same run.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import coffer

HERE = pathlib.Path(__file__).resolve().parent


def make_containers(folder, count):
    for i in range(count):
        with coffer.Container() as box:
            box["Album->Title"] = f"Title {i}"
            box.set_int16("Album->Year", 1900 + i % 120)
            box.save(folder / f"{i:05}.cofr")


def module_loop(paths):
    for path in paths:
        with coffer.open(path) as box:
            box["Album->Title"]


def shell_loop(tool, folder):
    script = f'for f in "$1"/*.cofr; do "{tool}" get "$f" "Album->Title"; done >/dev/null'
    subprocess.run(["sh", "-c", script, "sh", str(folder)], check=True)


def dask_run(folder, workers):
    sys.path.insert(0, str(HERE.parent / "examples" / "python"))
    from index_folder import index_folder
    index_folder(folder, ["Album->Title"], folder / "index.csv", workers=workers,
                 show_progress=False)


def timed(fn, *args):
    start = time.perf_counter()
    fn(*args)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--tool", default=os.environ.get("COFFER_TOOL", "coffer"))
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        make_containers(folder, args.count)
        paths = sorted(str(p) for p in folder.glob("*.cofr"))
        module_loop(paths[:100])  # warm the page cache and the imports
        base = timed(module_loop, paths)
        shell = timed(shell_loop, args.tool, folder)
        dask = timed(dask_run, folder, args.workers)
    n = args.count
    print(f"module, one process:      {base:8.2f} s  {n / base:10.0f} containers/s  1.00x")
    print(f"coffer get, shell loop:   {shell:8.2f} s  {n / shell:10.0f} containers/s"
          f"  {shell / base:.2f}x the module's time")
    print(f"dask, {args.workers} workers (with start): {dask:8.2f} s  {n / dask:10.0f}"
          f" containers/s  {dask / base:.2f}x the module's time")


if __name__ == "__main__":
    main()
