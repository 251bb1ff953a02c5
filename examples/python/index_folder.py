#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Indexes a folder of containers into one table with dask.distributed.

Each worker opens its containers (payloads stay in the files) and reads the frames named on
the command line; the table gets one row per container: its file, an error column (empty
when it was read) and one column per frame. A damaged container or a missing frame becomes
a row with its error, never a stopped run.

    index_folder.py FOLDER --frame 'Album->Title' --frame 'Album->Year' -o index.csv
    index_folder.py FOLDER --frame Title -o index.sqlite --scheduler tcp://host:8786

Without --scheduler a LocalCluster of --workers processes runs on this machine.
"""

import argparse
import csv
import datetime
import os
import pathlib
import sqlite3
import sys

import coffer


def text_of(value):
    """A value as `coffer get` prints the simple kinds."""
    if isinstance(value, coffer.Group):  # a frame with sub-frames: its own value
        value = value.value
    if isinstance(value, datetime.datetime) and value.tzinfo is None:
        return value.isoformat(timespec="milliseconds")
    if isinstance(value, float):
        text = repr(value)  # the shortest form that reads back, as the tool prints it
        return text[:-2] if text.endswith(".0") else text
    if isinstance(value, bytes):
        return f"{len(value)} bytes"
    return "" if value is None else str(value)


def read_container(path, frames):
    """One row: the file, an error (or ""), then each frame's value as text."""
    try:
        with coffer.open(path) as box:
            values, missing = [], []
            for name in frames:
                try:
                    values.append(text_of(box[name]))
                except KeyError:
                    values.append("")
                    missing.append(name)
        error = "missing: " + ", ".join(missing) if missing else ""
        return [path, error, *values]
    except Exception as e:  # noqa: BLE001 (every failure becomes the row's error)
        return [path, f"{type(e).__name__}: {e}", *[""] * len(frames)]


def containers_in(folder, pattern):
    return sorted(str(p) for p in pathlib.Path(folder).rglob(pattern) if p.is_file())


def write_table(rows, columns, output):
    if output.suffix in (".sqlite", ".db", ".sqlite3"):
        output.unlink(missing_ok=True)
        with sqlite3.connect(output) as db:
            quoted = ", ".join('"' + c.replace('"', '""') + '" TEXT' for c in columns)
            db.execute(f"CREATE TABLE containers ({quoted})")
            db.executemany(f"INSERT INTO containers VALUES ({', '.join('?' * len(columns))})",
                           rows)
        return
    with open(output, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(columns)
        writer.writerows(rows)


def index_folder(folder, frames, output, scheduler=None, workers=2, pattern="*.cofr",
                 show_progress=True, batch=64):
    """Reads `frames` from every container below `folder` on a dask.distributed cluster and
    writes the table to `output` (.csv, or .sqlite through the standard library). Answers
    the number of rows and of rows with an error."""
    from dask.distributed import Client, LocalCluster, as_completed

    paths = containers_in(folder, pattern)
    cluster = None
    if scheduler is None:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
    try:
        with Client(scheduler or cluster) as client:
            # Tasks of a few dozen files each: one task per small container costs more in
            # scheduling than in reading.
            chunks = [paths[i:i + batch] for i in range(0, len(paths), batch)]
            futures = client.map(lambda chunk: [read_container(p, frames) for p in chunk],
                                 chunks, pure=False)
            bar = None
            if show_progress:
                from tqdm import tqdm
                bar = tqdm(total=len(paths), unit="container", file=sys.stderr)
            rows = []
            for future in as_completed(futures):
                done = future.result()
                rows.extend(done)
                if bar:
                    bar.update(len(done))
            if bar:
                bar.close()
    finally:
        if cluster is not None:
            cluster.close()
    rows.sort(key=lambda row: row[0])
    write_table(rows, ["file", "error", *frames], pathlib.Path(output))
    return len(rows), sum(1 for row in rows if row[1])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--frame", action="append", required=True, dest="frames",
                        help="a frame path to read from each container (repeat)")
    parser.add_argument("-o", "--output", default="index.csv",
                        help="the table: .csv, or .sqlite (default index.csv)")
    parser.add_argument("--scheduler", help="a dask scheduler address (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 2,
                        help="worker processes of the LocalCluster")
    parser.add_argument("--pattern", default="*.cofr", help="file names to index (*.cofr)")
    parser.add_argument("--no-progress", action="store_true")
    args = parser.parse_args(argv)
    rows, failed = index_folder(args.folder, args.frames, args.output, args.scheduler,
                                args.workers, args.pattern, not args.no_progress)
    print(f"{rows} containers indexed, {failed} with errors: {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
