#!/bin/sh
# SPDX-License-Identifier: MIT
# Peak memory (maximum resident set size, from /usr/bin/time) of the coffer tool on hostile
# and very large containers: one line per case. Each file is built just before its case (by
# the tool, or by the small generator below) and deleted after it, so the disk holds one case
# at a time; at full scale the largest needs about 5 GiB, the compress case 3 GiB.
# Not run by CI.
#
# Usage: bench/peak_memory.sh COFFER_BINARY [SCALE [DIR]]
#   SCALE multiplies every size and count (default 1: the full 1 GiB cases; 0.05 for a quick
#   run). DIR is where the files go (default: a new folder under ${TMPDIR:-/tmp}).
# Needs python3 and GNU time (/usr/bin/time).
set -eu
tool=$1
scale=${2:-1}
if [ $# -ge 3 ]; then
  dir=$3
  mkdir -p "$dir"
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/coffer-peak.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi
export TMPDIR="$dir"  # the tool's temporary files count against the same disk

# n BYTES_OR_COUNT: the figure times SCALE, at least 1.
n() { python3 -c "import sys; print(max(1, int($1 * float(sys.argv[1]))))" "$scale"; }
MiB=1048576

# gen KIND FILE ARGS...: writes a container of UTF-8 names (format 3) holding the case.
gen() {
  python3 - "$@" <<'EOF'
import os, struct, sys, zlib

kind, path, args = sys.argv[1], sys.argv[2], [int(a) for a in sys.argv[3:]]
BLOCK = 1 << 20
TEXT, GEOB, BINARY = 1, 10, 11
DATA_LENGTH, PARENT, COMPRESSED = 0x0001, 0x0002, 0x0008

def head(name, size, flags, kind):
    return name + b"\0" + struct.pack("<QHB", size, flags, kind)

def record(name, payload=b"", kind=BINARY, subs=b""):
    if subs:
        return head(name, 8 + len(payload) + len(subs), PARENT, kind) + \
            struct.pack("<Q", len(subs)) + payload + subs
    return head(name, len(payload), 0, kind) + payload

def filled(out, count, byte):
    block = byte * BLOCK
    while count > 0:
        out.write(block[:count])
        count -= BLOCK

def random_bytes(out, count):
    while count > 0:
        out.write(os.urandom(min(count, BLOCK)))
        count -= BLOCK

with open(path, "wb") as out:
    def header(size):
        out.write(b"COFREXMP\x03\x00\x01\x00" + struct.pack("<Q", size))

    if kind == "bombs":  # count frames, each deflating to size zero bytes
        count, size = args
        z = zlib.compressobj(9)
        packed = b"".join(z.compress(b"\0" * min(BLOCK, size - i)) for i in range(0, size, BLOCK))
        packed += z.flush()
        records = b"".join(
            head(b"B%d" % i, 8 + len(packed), DATA_LENGTH | COMPRESSED, BINARY) +
            struct.pack("<Q", size) + packed for i in range(count))
        header(len(records))
        out.write(records)
    elif kind in ("text", "geob", "binary", "random"):  # one frame of size bytes
        size, = args
        prefix, suffix, ftype, fill = {
            "text": (b"\x03", b"", TEXT, b"a"),
            "geob": (b"\x03text/plain\0", b"\0About\0OBJECT", GEOB, b"n"),
            "binary": (b"", b"", BINARY, b"\0"),
            "random": (b"", b"", BINARY, None),
        }[kind]
        total = len(prefix) + size + len(suffix)
        start = head(b"F", total, 0, ftype)
        header(len(start) + total)
        out.write(start + prefix)
        random_bytes(out, size) if fill is None else filled(out, size, fill)
        out.write(suffix)
    elif kind == "deep":  # levels frames, each the only sub-frame of the one before
        levels, length = args
        records = record(b"d" * length)
        for level in range(levels - 1):
            records = record(b"d" * length, subs=records)
        header(len(records))
        out.write(records)
    elif kind == "wide":  # count frames under one parent
        count, = args
        subs = b"".join(record(b"n%07d" % i, b"\x01") for i in range(count))
        records = record(b"parent", subs=subs)
        header(len(records))
        out.write(records)
    elif kind == "unterminated":  # a frame, then a name of size bytes without its end
        size, = args
        first = record(b"first", b"\x01")
        header(len(first) + size)
        out.write(first)
        filled(out, size, b"n")
    else:
        sys.exit("unknown kind " + kind)
EOF
}

# peak NAME COMMAND...: runs the command once, its output discarded into a file of our own.
peak() {
  label=$1
  shift
  status=0
  /usr/bin/time -f %M -o "$dir/peak" "$@" >"$dir/out" 2>"$dir/err" || status=$?
  kib=$(tail -n 1 "$dir/peak")
  note=$(grep -v '^Command exited' "$dir/err" | head -n 1 | cut -c1-70)
  printf '%-44s %8d MB  exit %d  %s\n' "$label" $((kib / 1024)) "$status" "$note"
}

echo "peak RSS of $tool, scale $scale"
f=$dir/case.cofr

gen bombs "$f" 8 "$(n "1000 * $MiB")"
peak "8 bombs decompress" "$tool" decompress "$f"

gen text "$f" "$(n "1024 * $MiB")"
peak "text ls" "$tool" ls "$f"
peak "text dump" "$tool" dump "$f"
peak "text get" "$tool" get "$f" F

gen geob "$f" "$(n "1024 * $MiB")"
peak "embedded-file header ls --json" "$tool" ls --json "$f"

gen deep "$f" 1000 "$(n 10000)"
peak "1000 levels of long names dump --json" "$tool" dump --json "$f"

gen wide "$f" "$(n 1000000)"
peak "frames under one parent dump --json" "$tool" dump --json "$f"

gen unterminated "$f" "$(n "1024 * $MiB")"
peak "unterminated name info" "$tool" info "$f"
peak "unterminated name ls" "$tool" ls "$f"
peak "unterminated name ls -r" "$tool" ls -r "$f"

gen binary "$f" "$(n "4608 * $MiB")"
peak "set of a small frame in a large container" "$tool" set "$f" Small --int8 1

rm -f "$f"
truncate -s "$(n "1024 * $MiB")" "$dir/object.bin"
"$tool" new "$f"
peak "set --geob of a large file" "$tool" set "$f" Object --geob "$dir/object.bin"
rm -f "$dir/object.bin"

gen random "$f" "$(n "1024 * $MiB")"
peak "compress of a large incompressible frame" "$tool" compress "$f" --force

rm -f "$f" "$dir/out" "$dir/err" "$dir/peak"
