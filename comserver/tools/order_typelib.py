#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Puts the entries of a binary type library in a given order.

widl writes a type where it is first used, so an enumeration used by an interface comes out
ahead of entries declared before it. Clients that walk the library by index expect the order of
the declarations, so this moves the entry records and rewrites every reference to a local entry
(its type handle is the record's offset in the entry table): base interfaces, the implemented
interfaces of classes, user-defined types in the type descriptions, and the back-references of
the GUID and name tables.

widl also types the constants of an enumeration as INT, where automation clients expect I4 (the
type the enumeration's values have everywhere else); they are retyped.

usage: order_typelib.py IN OUT NAME...   (NAME... is the wanted order of all entries)
       order_typelib.py --list IN        (prints the entries in their current order)
"""
import struct
import sys

ENTRY_SIZE = 0x64
HEADER_INTS = 21
SEGMENTS = 15
SEG_TYPEINFO, SEG_IMPINFO, SEG_IMPFILES, SEG_REF, SEG_GUIDHASH, SEG_GUID, SEG_NAMEHASH, SEG_NAME, \
    SEG_STRING, SEG_TYPEDESC = range(10)
TKIND_ENUM, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS, \
    TKIND_ALIAS, TKIND_UNION = range(8)
VT_I4 = 3
VT_INT = 22
VT_USERDEFINED = 29
INLINE_TYPE = 0x80000000  # a simple type stored in place, its VARTYPE in the low word


class TypeLibError(Exception):
    pass


def i32(buf, off):
    if off < 0 or off + 4 > len(buf):
        raise TypeLibError(f"offset {off:#x} outside the file")
    return struct.unpack_from("<i", buf, off)[0]


def put32(buf, off, value):
    struct.pack_into("<i", buf, off, value)


class TypeLib:
    def __init__(self, data):
        self.buf = bytearray(data)
        if self.buf[:4] != b"MSFT":
            raise TypeLibError("not a binary type library (no MSFT signature)")
        self.count = i32(self.buf, 4 * 8)
        if not 0 < self.count < 0x10000:
            raise TypeLibError(f"implausible entry count {self.count}")
        varflags = i32(self.buf, 4 * 5)
        pos = HEADER_INTS * 4 + (4 if varflags & 0x100 else 0)
        self.offsets_pos = pos
        pos += 4 * self.count
        self.segments = []
        for i in range(SEGMENTS):
            self.segments.append((i32(self.buf, pos + 16 * i), i32(self.buf, pos + 16 * i + 4)))
        tab_off, tab_len = self.segments[SEG_TYPEINFO]
        if tab_len != ENTRY_SIZE * self.count:
            raise TypeLibError("entry table size does not match the entry count")
        self.table = tab_off

    def entry(self, index):
        return self.table + ENTRY_SIZE * index

    def name_of(self, index):
        name_off = i32(self.buf, self.entry(index) + 4 * 13)
        seg_off, _ = self.segments[SEG_NAME]
        length = self.buf[seg_off + name_off + 8]
        start = seg_off + name_off + 12
        return self.buf[start:start + length].decode("latin-1")

    def kind_of(self, index):
        return i32(self.buf, self.entry(index)) & 0xF

    def retype_enum_constants(self):
        """Gives every constant of an enumeration the type I4; returns how many it changed."""
        changed = 0
        for i in range(self.count):
            if self.kind_of(i) != TKIND_ENUM:
                continue
            entry = self.entry(i)
            data = i32(self.buf, entry + 4)
            variables = (i32(self.buf, entry + 4 * 6) >> 16) & 0xFFFF
            rec = data + 4
            for _ in range(variables):
                size = struct.unpack_from("<H", self.buf, rec)[0]
                if size < 20:
                    raise TypeLibError(f"variable record of {size} bytes in entry {i}")
                datatype = i32(self.buf, rec + 4) & 0xFFFFFFFF
                if datatype & INLINE_TYPE and datatype & 0xFFFF == VT_INT:
                    struct.pack_into("<H", self.buf, rec + 4, VT_I4)
                    changed += 1
                rec += size
        return changed

    def names(self):
        return [self.name_of(i) for i in range(self.count)]

    def reorder(self, wanted):
        current = self.names()
        if sorted(current) != sorted(wanted) or len(set(wanted)) != len(wanted):
            raise TypeLibError(f"wanted order {wanted} does not name the entries {current}")
        new_index = {i: wanted.index(n) for i, n in enumerate(current)}
        changed = 0

        def remap(off):
            # A local type handle is an entry offset; imported handles have bit 0 set.
            nonlocal changed
            href = i32(self.buf, off)
            if href < 0 or href & 1 or href % ENTRY_SIZE:
                return
            old = href // ENTRY_SIZE
            if old >= self.count:
                raise TypeLibError(f"type handle {href:#x} names no entry")
            if new_index[old] != old:
                put32(self.buf, off, new_index[old] * ENTRY_SIZE)
                changed += 1

        # Base interface of each interface.
        for i in range(self.count):
            if self.kind_of(i) in (TKIND_INTERFACE, TKIND_DISPATCH):
                remap(self.entry(i) + 4 * 22)
        # Implemented interfaces of classes: records of 16 bytes, the handle first.
        off, length = self.segments[SEG_REF]
        for rec in range(off, off + max(length, 0), 16):
            remap(rec)
        # Type descriptions: 8 bytes each; a user-defined one carries the handle second.
        off, length = self.segments[SEG_TYPEDESC]
        for rec in range(off, off + max(length, 0), 8):
            if i32(self.buf, rec) & 0xFFFF == VT_USERDEFINED:
                remap(rec + 4)
        # GUID table: 24-byte records, GUID then the handle of the entry that owns it.
        off, length = self.segments[SEG_GUID]
        for rec in range(off, off + max(length, 0), 24):
            remap(rec + 16)
        # Name table: variable records, handle, hash link, length byte, then the padded name.
        off, length = self.segments[SEG_NAME]
        rec = off
        while rec < off + length:
            remap(rec)
            n = self.buf[rec + 8]
            rec += 12 + ((n + 3) & ~3)
        # Finally move the entry records themselves.
        old = [bytes(self.buf[self.entry(i):self.entry(i) + ENTRY_SIZE]) for i in range(self.count)]
        for i, rec in enumerate(old):
            dst = self.entry(new_index[i])
            self.buf[dst:dst + ENTRY_SIZE] = rec
        return changed


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "--list":
            with open(argv[2], "rb") as f:
                lib = TypeLib(f.read())
            for i, n in enumerate(lib.names()):
                print(i, n)
            return 0
        if len(argv) < 4:
            print(__doc__.strip(), file=sys.stderr)
            return 2
        with open(argv[1], "rb") as f:
            lib = TypeLib(f.read())
        changed = lib.reorder(argv[3:])
        retyped = lib.retype_enum_constants()
        with open(argv[2], "wb") as f:
            f.write(lib.buf)
        print(f"order_typelib: {changed} references rewritten, {retyped} constants retyped")
        return 0
    except (OSError, TypeLibError, IndexError, struct.error) as e:
        print(f"order_typelib: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
