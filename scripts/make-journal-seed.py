#!/usr/bin/python3
# Writes seed inputs for fuzz/fuzz_journal.cc: a small table cut short in its
# rewrite and the sort journal that finishes it, in the layout docs/journal.md
# draws, framed as the fuzz target reads them (4-byte table length, table,
# journal).
#   make-journal-seed.py <output folder>
import os
import struct
import sys
import zlib

out = sys.argv[1]
fields = [(b"K", 4), (b"V", 3)]
rec_len = 1 + sum(l for _, l in fields)
records = [b" dddx01", b" bbbx02", b" cccx03", b" aaax04", b"*eeex05"]
head_len = 32 + 32 * len(fields) + 2
head = bytearray(32)
head[0] = 3
head[1:4] = bytes([124, 1, 2])
head[4:8] = struct.pack("<i", len(records))
head[8:10] = struct.pack("<h", head_len)
head[10:12] = struct.pack("<h", rec_len)
for name, length in fields:
    d = bytearray(32)
    d[: len(name)] = name
    d[11] = ord("C")
    d[16] = length
    head += d
head += b"\r\x00"
original = b"".join(records)
ordered = b"".join(sorted(records, key=lambda r: r[1:5]))
table = bytes(head) + original + b"\x1a"
area_len = len(original)
sums = b""
pos, end = head_len, head_len + area_len
while pos < end:
    nxt = min(end, (pos // 512 + 1) * 512)
    sums += struct.pack("<I", zlib.crc32(original[pos - head_len:nxt - head_len]))
    pos = nxt
name = b"t.dbf"  # the fuzz target's table
area_pos = 64 + head_len + len(name) + len(sums)
jhead = bytearray(64)
jhead[0:8] = b"SORTJRN1"
struct.pack_into("<IIqIIIH", jhead, 8, area_pos, len(table), 0, head_len, area_len,
                 len(sums) // 4, len(name))
body = bytes(jhead) + bytes(head) + name + sums + ordered + b"COMPLETE"
journal = body + struct.pack("<I", zlib.crc32(body)) + b"\x00" * 4
half = bytes(head) + ordered[: 2 * rec_len] + original[2 * rec_len:] + b"\x1a"
os.makedirs(out, exist_ok=True)
for label, t in (("original", table), ("half", half)):
    with open(os.path.join(out, "seed-" + label), "wb") as f:
        f.write(struct.pack("<I", len(t)) + t + journal)
