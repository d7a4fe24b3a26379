#!/usr/bin/env python3
"""Writes the hostile save files beside this script, one for each way a file
can try to break the reader. Each has a sound header and checksums (unless
breaking those is its point), so it reaches the checks behind them.
hostile_test.cpp restores every *.sav here: each must be refused, or
restored consistently, within bounded memory. The structures the files
name (HOSTILE_CELL, HOSTILE_WIDE) are defined by that test."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
MAGIC = b"\x89ZYMHV\r\n"
T_BYTE, T_LONG, T_STRING, T_STRUCT, T_PTR, T_OBJREF = 1, 3, 7, 8, 10, 11
V_ARRAY, V_STRUCT = 0x04, 0x20
DEF_ANON, DEF_RECORD, DEF_CLASS = 0, 1, 2


def crc32c(data):
    c = 0xFFFFFFFF
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
    return c ^ 0xFFFFFFFF


def u8(v): return struct.pack("<B", v)
def u32(v): return struct.pack("<I", v)
def text(s): return u32(len(s)) + s
def value(t, flags=0): return u8(t) + u8(flags)


def sealed(body, version=2, body_crc=None, header_size=None):
    h = MAGIC + u32(version) + u32(0) + struct.pack("<Q", len(body) if header_size is None else header_size)
    h += u32(crc32c(body) if body_crc is None else body_crc)
    return h + u32(crc32c(h)) + body


SDEF, HEAP, VALS, NAME = b"SDEF", b"HEAP", b"VALS", b"NAME"
NO_DEFS = SDEF + u32(0)
NO_HEAP = HEAP + u32(0) + VALS
CELL = SDEF + u32(1) + u8(DEF_RECORD) + text(b"HOSTILE_CELL") + u32(2) + text(b"A") + u8(T_LONG) + text(b"B") + u8(T_BYTE)
FRESH = SDEF + u32(1) + u8(DEF_RECORD) + text(b"HOSTILE_FRESH") + u32(1) + text(b"B") + u8(T_BYTE)
ANON = SDEF + u32(1) + u8(DEF_ANON) + text(b"") + u32(1) + text(b"B") + u8(T_BYTE)


def named(*pairs):
    return NAME + u32(len(pairs)) + b"".join(text(n) + v for n, v in pairs)


def struct_value(flags, count, elements=b""):
    return value(T_STRUCT, flags) + u32(0) + u32(count) + elements


files = {
    # A structure value that is not an array must hold exactly one element.
    "struct_scalar_empty_anonymous": sealed(ANON + NO_HEAP + named((b"s", struct_value(V_STRUCT, 0)))),
    "struct_scalar_empty_file_defined": sealed(FRESH + NO_HEAP + named((b"s", struct_value(V_STRUCT, 0)))),
    "struct_scalar_several": sealed(CELL + NO_HEAP + named((b"s", struct_value(V_STRUCT, 3, (u32(1) + u8(1)) * 3)))),
    "heap_struct_scalar_empty": sealed(CELL + HEAP + u32(1) + u32(9) + u8(T_PTR) + u8(0) + VALS +
                                       struct_value(V_STRUCT, 0) + named((b"p", value(T_PTR) + u32(1)))),
    "struct_not_marked": sealed(CELL + NO_HEAP + named((b"s", struct_value(V_ARRAY, 1, u32(1) + u8(1))))),
    # Small files whose values would take far more memory than the file.
    "costly_fields_not_saved": sealed(
        SDEF + u32(1) + u8(DEF_RECORD) + text(b"HOSTILE_WIDE") + u32(0) + HEAP + u32(64) +
        b"".join(u32(i) + u8(T_PTR) + u8(0) for i in range(1, 65)) + VALS +
        struct_value(V_STRUCT | V_ARRAY, 65536) * 64 + named((b"a", value(T_PTR, V_ARRAY) + u32(64) +
                                                               b"".join(u32(i) for i in range(1, 65))))),
    "costly_narrow_saved_fields": sealed(
        SDEF + u32(1) + u8(DEF_RECORD) + text(b"HOSTILE_WIDE") + u32(1) + text(b"F0") + u8(T_BYTE) + NO_HEAP +
        named((b"w", struct_value(V_STRUCT | V_ARRAY, 20000, b"\x01" * 20000)))),
    "costly_endless_empty_elements": sealed(
        SDEF + u32(1) + u8(DEF_ANON) + text(b"") + u32(0) + NO_HEAP + named((b"e", struct_value(V_STRUCT | V_ARRAY, 0xFFFFFFFF)))),
    # Counts and lengths beyond what the file holds.
    "count_beyond_file": sealed(NO_DEFS + NO_HEAP + named((b"a", value(T_LONG, V_ARRAY) + u32(0x40000000) + u32(1)))),
    "string_beyond_file": sealed(NO_DEFS + NO_HEAP + named((b"s", value(T_STRING) + u32(0xFFFFFFF0)))),
    "definitions_beyond_file": sealed(SDEF + u32(0xFFFFFFFF)),
    "heap_entries_beyond_file": sealed(NO_DEFS + HEAP + u32(0x7FFFFFFF)),
    "name_beyond_limit": sealed(NO_DEFS + NO_HEAP + NAME + u32(1) + u32(5000) + b"n" * 5000 + value(T_BYTE) + u8(1)),
    # Damage the header or the checksums show.
    "truncated": sealed(NO_DEFS + NO_HEAP + named((b"v", value(T_BYTE) + u8(1))))[:-3],
    "body_checksum_wrong": sealed(NO_DEFS + NO_HEAP + named((b"v", value(T_BYTE) + u8(1))), body_crc=0x12345678),
    "future_version": sealed(NO_DEFS + NO_HEAP + named(), version=3),
    "trailing_bytes": sealed(NO_DEFS + NO_HEAP + named() + b"\x00\x00"),
    "size_claims_more": sealed(NO_DEFS + NO_HEAP + named(), header_size=1 << 40),
    # Inconsistent contents behind sound checksums.
    "reference_beyond_table": sealed(NO_DEFS + NO_HEAP + named((b"p", value(T_PTR) + u32(5)))),
    "unknown_type_code": sealed(NO_DEFS + NO_HEAP + named((b"v", value(9) + u32(0)))),
    "heap_out_of_order": sealed(NO_DEFS + HEAP + u32(2) + u32(7) + u8(T_PTR) + u8(0) + u32(3) + u8(T_PTR) + u8(0)),
    "dangling_with_flags": sealed(NO_DEFS + HEAP + u32(1) + u32(7) + u8(0) + u8(0x40) + VALS + named()),
    "object_holding_a_number": sealed(NO_DEFS + HEAP + u32(1) + u32(3) + u8(T_OBJREF) + u8(0) + VALS +
                                      value(T_LONG) + u32(4) + named()),
    "object_of_undefined_class": sealed(SDEF + u32(1) + u8(DEF_CLASS) + text(b"HOSTILE_NO_SUCH_CLASS") + u32(0)),
    "variable_name_with_nul": sealed(NO_DEFS + NO_HEAP + named((b"a\x00b", value(T_BYTE) + u8(1)))),
    "structure_name_with_nul": sealed(SDEF + u32(1) + u8(DEF_RECORD) + text(b"HOSTILE\x00X") + u32(0) + NO_HEAP + named()),
    "variable_saved_twice": sealed(NO_DEFS + NO_HEAP + named((b"v", value(T_BYTE) + u8(1)), (b"v", value(T_BYTE) + u8(2)))),
    # Well formed, and odd: restored, consistently.
    "pointer_to_itself": sealed(NO_DEFS + HEAP + u32(1) + u32(0xFFFFFFF0) + u8(T_PTR) + u8(0) + VALS +
                                value(T_PTR) + u32(1) + named((b"p", value(T_PTR) + u32(1)))),
    "empty_array_and_structures": sealed(CELL + NO_HEAP + named((b"none", value(T_LONG, V_ARRAY) + u32(0)),
                                                                (b"cells", struct_value(V_STRUCT | V_ARRAY, 0)))),
}

for name, data in files.items():
    with open(os.path.join(HERE, name + ".sav"), "wb") as f:
        f.write(data)
