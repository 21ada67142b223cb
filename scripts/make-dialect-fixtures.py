#!/usr/bin/python3
# Writes the tables of tests/dialects/ with the programs that write them:
# python3-dbf (dBase III with F fields) and GDAL's ogr2ogr (every real
# number as N 24.15). Run again only to renew them: the tests read the
# committed files, and tests/interop/dialects.py reads them with the peers.
#   make-dialect-fixtures.py [out dir]
import os
import shutil
import subprocess
import sys
import tempfile

import dbf

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "dialects")
os.makedirs(out, exist_ok=True)


def fresh(name):
    for f in os.listdir(out):
        if os.path.splitext(f)[0] == name:
            os.remove(os.path.join(out, f))
    return os.path.join(out, name + ".dbf")


# dBase III with an F field, written by python3-dbf.
t = dbf.Table(fresh("pydbf-float"), "NAME C(10); AMOUNT F(19,6); QTY N(5,0)", dbf_type="db3")
t.open(dbf.READ_WRITE)
for row in [("Zeta", 1.5, 3), ("Alpha", -2.25, 12), ("Mid", 1e10, 7), ("Beta", 0.000001, -4)]:
    t.append(row)
t.close()

# GDAL writes every real number as N 24.15 and integers as N 9.
with tempfile.TemporaryDirectory() as scratch:
    csv = os.path.join(scratch, "gdal-real.csv")
    with open(csv, "w") as f:
        f.write("NAME,REAL,INT,BORN\n")
        f.write("Zeta,3.141592653589793,12,2024-02-29\n")
        f.write("Alpha,-1234567.123456789,-5,1999-12-31\n")
        f.write("Mid,12345678.5,0,\n")
        f.write("Beta,0.1,7,2001-01-01\n")
    with open(os.path.join(scratch, "gdal-real.csvt"), "w") as f:
        f.write('"String(10)","Real","Integer","Date"\n')
    target = fresh("gdal-real")
    subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", target, csv], check=True)
    for ext in (".shp", ".shx", ".prj", ".cpg"):
        p = os.path.splitext(target)[0] + ext
        if os.path.exists(p):
            os.remove(p)

# Visual FoxPro (0x30) with a memo file, every field nullable, written by
# python3-dbf: integers, currency, doubles, datetimes, memo texts and nulls.
import datetime

t = dbf.Table(fresh("vfp-memo"),
              "NAME C(12) null; QTY I null; PRICE Y null; RATE B null; WHEN T null; "
              "BORN D null; OK L null; NOTE M null", dbf_type="vfp", codepage="cp1252")
t.open(dbf.READ_WRITE)
t.append(("Zeta", 3, 12.5, 0.25, datetime.datetime(2024, 2, 29, 13, 45, 10), datetime.date(2024, 2, 29),
          True, "first memo text"))
t.append(("Alpha", -7, -0.0001, -1e100, datetime.datetime(1999, 12, 31, 23, 59, 59),
          datetime.date(1999, 12, 31), False, "x" * 700))
t.append(("Mid", None, None, None, None, None, None, None))
# Nulls are written as nulls only when given as such.
dbf.write(t[2], qty=dbf.Null, price=dbf.Null, rate=dbf.Null, when=dbf.Null, born=dbf.Null,
          ok=dbf.Null, note=dbf.Null)
t.append(("Beta", 2147483646, 12345.6789, 3.141592653589793,
          datetime.datetime(2001, 1, 1, 0, 0, 0), datetime.date(2001, 1, 1), True, "line one\r\nline two"))
t.close()

# FoxPro 2 (0xF5) with its memo file, written by python3-dbf.
t = dbf.Table(fresh("foxpro-memo"), "NAME C(12); AMOUNT N(10,2); RATE F(12,4); BORN D; OK L; NOTE M",
              dbf_type="fp", codepage="cp1252")
t.open(dbf.READ_WRITE)
t.append(("Zeta", 12.5, 0.25, datetime.date(2024, 2, 29), True, "first memo text"))
t.append(("Alpha", -7.25, -1.5, datetime.date(1999, 12, 31), False, "y" * 600))
t.append(("Mid", 0, 0, None, None, ""))
t.append(("Beta", 99.99, 3.1416, datetime.date(2001, 1, 1), True, "line one\r\nline two"))
t.close()


# dBase IV (0x8B) with its memo file, made by hand as dBase IV lays them out:
# the memo file's block length at byte 20, each text behind FF FF 08 00 and
# its length (the 8 bytes included), a 0x1F behind it.
def le(n, size):
    return n.to_bytes(size, "little")


def table_bytes(version, fields, rows, mark=0x03):
    """A 32-byte-descriptor table: fields (name, type, length, decimals)."""
    head = bytearray(32)
    head[0] = version
    head[1:4] = bytes([124, 1, 2])
    head[4:8] = le(len(rows), 4)
    head[8:10] = le(32 + 32 * len(fields) + 1, 2)
    head[10:12] = le(1 + sum(f[2] for f in fields), 2)
    head[29] = mark
    body = bytes(head)
    for name, typ, length, dec in fields:
        d = bytearray(32)
        d[:len(name)] = name.encode()
        d[11] = ord(typ)
        d[16] = length
        d[17] = dec
        body += bytes(d)
    body += b"\x0d"
    for r in rows:
        body += b" " + b"".join(r)
    return body + b"\x1a"


def dbt4(texts, block=512):
    """A dBase IV memo file; returns its bytes and each text's block number."""
    out = bytearray(block)
    numbers = []
    for text in texts:
        numbers.append(len(out) // block)
        data = b"\xff\xff\x08\x00" + le(len(text) + 8, 4) + text + b"\x1f"
        data += b"\x00" * (-len(data) % block)
        out += data
    out[0:4] = le(len(out) // block, 4)
    out[20:22] = le(block, 2)
    return bytes(out), numbers


texts = [b"first memo text", b"z" * 700, b"line one\r\nline two"]
memo, blocks = dbt4(texts)
rows = [
    [b"Zeta      ", b"    3", b"%10d" % blocks[0]],
    [b"Alpha     ", b"   -7", b"%10d" % blocks[1]],
    [b"Mid       ", b"     ", b"          "],
    [b"Beta      ", b"   12", b"%10d" % blocks[2]],
]
with open(fresh("dbase4-memo"), "wb") as f:
    f.write(table_bytes(0x8B, [("NAME", "C", 10, 0), ("QTY", "N", 5, 0), ("NOTE", "M", 10, 0)], rows))
with open(os.path.join(out, "dbase4-memo.dbt"), "wb") as f:
    f.write(memo)


# dBase 7 (0x04), made by hand: the language driver name behind the header,
# 48-byte field descriptors (an autoincrement field's next value at byte 40); I and + are big-endian with the sign bit turned,
# O and @ big-endian doubles whose bits sort as the numbers (@: milliseconds
# since the start of Julian day 0).
import struct


def seven_long(n):
    return struct.pack(">I", (n & 0xFFFFFFFF) ^ 0x80000000)


def seven_double(x):
    bits = struct.unpack(">Q", struct.pack(">d", x))[0]
    bits = bits ^ 0xFFFFFFFFFFFFFFFF if x < 0 else bits | (1 << 63)
    return struct.pack(">Q", bits)


def seven_stamp(moment):
    julian = moment.toordinal() + 1721425
    ms = ((moment.hour * 60 + moment.minute) * 60 + moment.second) * 1000
    return seven_double(float(julian * 86400000 + ms))


fields7 = [("NAME", "C", 10, 0), ("ID", "+", 4, 0), ("QTY", "I", 4, 0), ("RATE", "O", 8, 0),
           ("WHEN", "@", 8, 0), ("BORN", "D", 8, 0)]
rows7 = [
    [b"Zeta      ", seven_long(1), seven_long(3), seven_double(0.25),
     seven_stamp(datetime.datetime(2024, 2, 29, 13, 45, 10)), b"20240229"],
    [b"Alpha     ", seven_long(2), seven_long(-7), seven_double(-1e100),
     seven_stamp(datetime.datetime(1999, 12, 31, 23, 59, 59)), b"19991231"],
    [b"Mid       ", seven_long(3), b"\0" * 4, b"\0" * 8, b"\0" * 8, b"        "],
    [b"Beta      ", seven_long(4), seven_long(2147483647), seven_double(3.141592653589793),
     seven_stamp(datetime.datetime(2001, 1, 1)), b"20010101"],
]
head = bytearray(32)
head[0] = 0x04
head[1:4] = bytes([124, 1, 2])
head[4:8] = le(len(rows7), 4)
head[8:10] = le(68 + 48 * len(fields7) + 1, 2)
head[10:12] = le(1 + sum(f[2] for f in fields7), 2)
head[29] = 0x57
body = bytes(head) + b"DBWINUS0".ljust(32, b"\0") + b"\0" * 4
for name, typ, length, dec in fields7:
    d = bytearray(48)
    d[:len(name)] = name.encode()
    d[32] = ord(typ)
    d[33] = length
    d[34] = dec
    if typ == "+":
        d[40:44] = le(len(rows7) + 1, 4)  # the autoincrement counter: the next value
    body += bytes(d)
body += b"\x0d"
for r in rows7:
    body += b" " + b"".join(r)
with open(fresh("dbase7"), "wb") as f:
    f.write(body + b"\x1a")
