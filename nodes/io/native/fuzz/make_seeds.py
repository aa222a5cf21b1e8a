#!/usr/bin/python3
"""Seed inputs of the native data file's fuzz targets, written from the format's byte tables:
a version-3 file (plain, LZ4 frame, stored LZO blocks), a 32-bit version-2 file and a version-1
file for fuzz_native_file (each after the two option bytes), and the bodies for the two framings.
Usage: make_seeds.py OUTDIR (Debian's python3 with python3-lz4)"""
import os
import struct
import sys

import lz4.frame

out = sys.argv[1]
os.makedirs(f"{out}/native", exist_ok=True)
os.makedirs(f"{out}/lz4", exist_ok=True)
os.makedirs(f"{out}/lzo", exist_ok=True)


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def v3_body(rows):
    # Columns S (String) and N (Integer): S at 0, N at 8, bitmap at 16, rows from 20.
    cols = b""
    for name, typ in ((b"S", 5), (b"N", 4)):
        cols += struct.pack("<i", len(name)) + name + struct.pack("<i", -1) + bytes([0, 0, typ])
    block = struct.pack("<II", 8 + len(cols), 2) + cols
    body = pad4(block) + struct.pack("<Iiiq", 2, 0, 8, len(rows))
    for i, (s, n) in enumerate(rows):
        fixed = bytearray(20)
        item = b""
        if s is None:
            fixed[16] |= 1
        elif s == "back":
            struct.pack_into("<q", fixed, 0, -1)
        elif s:
            struct.pack_into("<q", fixed, 0, 20)
            item = struct.pack("<i", len(s)) + s.encode()
        struct.pack_into("<q", fixed, 8, n)
        row = bytes(fixed) + item
        body += struct.pack("<I", len(row)) + row
    return body


def header(version, system, compression):
    return b"QZDATA" + struct.pack("<H", version) + bytes([system, 0, compression, 0, 0, 0, 0, 0])


rows = [("abc", 1), ("back", 2), (None, 3), ("", -4), ("xyzw" * 10, 5)]
body = v3_body(rows)
frame = lz4.frame.compress(body, block_size=lz4.frame.BLOCKSIZE_MAX64KB, block_linked=True,
                           content_checksum=True, store_size=False)
lzo = b""
for k in range(0, len(body), 131072):
    part = body[k:k + 131072]
    lzo += struct.pack("<HH", len(part), 0) + part  # stored blocks (lengths below 0x8000)
seeds = {
    "v3_plain": header(3, 2, 0) + body,
    "v3_lz4": header(3, 2, 3) + frame,
    "v3_lzo": header(3, 2, 1) + lzo,
}
# Version 2, 32-bit layout: an Integer column I at 0 and a String column T at 4 (UTF-16).
name_i, name_t = "I".encode("utf-16-le"), "T".encode("utf-16-le")
cols = (struct.pack("<i", 1) + name_i + struct.pack("<i", -1) + bytes([0, 0, 4]) +
        struct.pack("<i", 1) + name_t + struct.pack("<i", -1) + bytes([0, 0, 5]))
v2 = header(2, 1, 0) + pad4(struct.pack("<II", 8 + len(cols), 2) + cols)
# Layout: String T at 0 (4 bytes), Integer I at 4, bitmap at 8.
v2 += struct.pack("<Iiiq", 2, 4, 0, 2)
for text, n in (("Привет", -1), ("Привет", 7)):
    w = text.encode("utf-16-le")
    row = struct.pack("<ii", 12, n) + b"\0\0\0\0" + struct.pack("<i", len(w) // 2) + w
    v2 += struct.pack("<I", len(row)) + row
seeds["v2_32"] = v2
# Version 1: a String column and an Integer column, 8-bit text.
v1 = b"QZDATA" + struct.pack("<H", 1) + struct.pack("<Hi", 0, 2)
for name, typ in ((b"S", 5), (b"N", 4)):
    v1 += struct.pack("<i", 0) + struct.pack("<i", len(name)) + name + struct.pack("<i", 0) + bytes([0, 0, typ])
v1 += struct.pack("<i", 2) + bytes([5, 4]) + struct.pack("<q", 2)
for text, n in ((b"abc", 1), (b"abc", 2)):
    # Fields of 5 bytes each (flag, value), then the length and the text the offset points at.
    row = bytes([1]) + struct.pack("<i", 14) + bytes([1]) + struct.pack("<i", n)
    row += struct.pack("<i", len(text)) + text
    v1 += struct.pack("<I", len(row)) + row
seeds["v1"] = v1
# Two option bytes: checksums (bit 0); the table's column order reversed (bit 0) and its
# batches of 1 + the other bits rows.
for name, data in seeds.items():
    for option, order in ((0, 0), (1, 0x0B)):
        with open(f"{out}/native/{name}_{option}", "wb") as f:
            f.write(bytes([option, order]) + data)
with open(f"{out}/lz4/frame", "wb") as f:
    f.write(b"\x01" + frame)
with open(f"{out}/lzo/stored", "wb") as f:
    f.write(lzo)
