#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Runs every ```vbscript example of the server's README under the script host as a user
# would paste it, and compares what it prints with the ```text block that follows it, so that
# the README cannot drift from the server.
# usage: run_readme.py EMULATOR README WORK-DIR
import pathlib
import re
import subprocess
import sys

emulator, readme, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
blocks = re.findall(r"^```(\w*)\n(.*?)^```$", readme.read_text(encoding="utf-8"), re.M | re.S)
examples = []
for i, (language, body) in enumerate(blocks):
    if language == "vbscript":
        follows = blocks[i + 1] if i + 1 < len(blocks) else ("", "")
        if follows[0] != "text":
            sys.exit(f"{readme}: example {len(examples) + 1} has no ```text block of its output")
        examples.append((body, follows[1]))
if not examples:
    sys.exit(f"{readme}: no ```vbscript example")

failed = 0
work.mkdir(parents=True, exist_ok=True)
for n, (script, expected) in enumerate(examples, 1):
    # The script host reads Windows-1252 text with CRLF line ends; it goes by its bare name
    # from its own folder, since a path starting with "/" would read as a host option.
    name = f"readme_{n}.vbs"
    (work / name).write_bytes(script.replace("\n", "\r\n").encode("cp1252"))
    run = subprocess.run([emulator, "cscript", "//nologo", name], cwd=work, capture_output=True,
                         timeout=240)
    got = run.stdout.decode("cp1252").replace("\r\n", "\n").strip()
    if got != expected.strip() or run.returncode != 0:
        failed += 1
        print(f"FAIL example {n} (exit {run.returncode}):\n--- expected\n{expected.strip()}\n"
              f"--- printed\n{got}\n--- stderr\n{run.stderr.decode('cp1252', 'replace')}")
    else:
        print(f"example {n}: {got}")
sys.exit(1 if failed else 0)
