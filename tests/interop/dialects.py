#!/usr/bin/python3
# The tables of tests/dialects/, written by other programs: read here value
# for value as python3-dbfread and python3-dbf read them, values and memo
# texts written back, a record appended and one deleted here (the edited
# record's bytes held against python3-dbf's of the same edit), sorted here,
# and the results read by the peers again (GDAL's ogrinfo too, for the
# dialects it reads); records numbered by an autoincrement field and records
# appended from a dBase III table are read by the peers too.
#   dialects.py <table_tool executable> <scratch dir> <tabulo executable>
# Exit status 0: all good; 77: a peer is missing; anything else: failure.
import decimal
import os
import shutil
import subprocess
import sys

tool, scratch, tabulo = sys.argv[1], sys.argv[2], sys.argv[3]
try:
    import dbf
    import dbfread
except ImportError:
    sys.exit(77)
here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "dialects")
failures = []


def peer_rows(path):
    """Every live record as python3-dbfread reads it, a list of dicts."""
    return [dict(r) for r in dbfread.DBF(path)]


def pydbf_rows(path):
    t = dbf.Table(path)
    t.open(dbf.READ_ONLY)
    rows = []
    for r in t:
        if dbf.is_deleted(r):
            continue
        rows.append({f.upper(): (v.strip() if isinstance(v, str) else v)
                     for f, v in zip(t.field_names, r)})
    t.close()
    return rows


def pydbf_reads(path):
    """Whether python3-dbf reads the table at all: it refuses some tables as
    their writer made them (GDAL's date 00000000 for no date)."""
    try:
        pydbf_rows(path)
        return True
    except Exception:
        return False


def ours(path):
    """Every record as the library reads it: (deleted, [values])."""
    out = subprocess.run([tool, "read", path], capture_output=True, text=True)
    if out.returncode != 0:
        failures.append("%s: table_tool read failed: %s" % (path, out.stderr))
        return []
    rows = []
    for line in out.stdout.splitlines():
        words = line.split()
        rows.append((words[1] == "1",
                     ["" if w == "-" else bytes.fromhex(w).decode("latin-1") for w in words[2:]]))
    return rows


def same(peer, mine):
    """Whether the library's text of a value means what the peer read."""
    text = mine.strip()
    if peer is None or peer is dbf.Null:
        return text in ("", "?") or text.strip("0") == ""
    if isinstance(peer, bytes):
        return text == peer.hex().upper()
    if isinstance(peer, bool):
        return text in ("T", "t", "Y", "y") if peer else text in ("F", "f", "N", "n")
    if isinstance(peer, (int, float, decimal.Decimal)):
        return text != "" and float(decimal.Decimal(text)) == float(peer)
    if hasattr(peer, "hour"):
        return text == peer.strftime("%Y%m%d%H%M%S")
    if hasattr(peer, "strftime"):
        return text == peer.strftime("%Y%m%d")
    return text == peer.rstrip()


# dBase 7 keeps its binary numbers big-endian with the sign bit turned (so
# that their bytes sort); python3-dbfread reads them little-endian, so only
# that dialect's text fields are held against it.
SEVEN_BINARY = "I+O@"


def compare(what, path, with_pydbf=True):
    """The library's live records against python3-dbfread's and python3-dbf's."""
    table = dbfread.DBF(path)
    names = [f.name for f in table.fields]
    skipped = {f.name for f in table.fields if table.dbversion == 0x04 and f.type in SEVEN_BINARY}
    mine = [values for deleted, values in ours(path) if not deleted]
    peers = [("dbfread", peer_rows(path))]
    if with_pydbf:
        peers.append(("python3-dbf", pydbf_rows(path)))
        # python3-dbfread does not read Visual FoxPro's null flags: where
        # python3-dbf reads a null, it is not asked.
        for row, nulls in zip(peers[0][1], peers[1][1]):
            for name, value in nulls.items():
                if value is dbf.Null and name in row:
                    row[name] = None
    for peer_name, rows in peers:
        if len(rows) != len(mine):
            failures.append("%s: %s reads %d records, the library %d"
                            % (what, peer_name, len(rows), len(mine)))
            continue
        for i, (p, m) in enumerate(zip(rows, mine)):
            for k, name in enumerate(names):
                if name in skipped or (peer_name == "python3-dbf" and name not in p):
                    continue
                if not same(p[name], m[k]):
                    failures.append("%s, record %d, %s: %s reads %r, the library %r"
                                    % (what, i + 1, name, peer_name, p[name], m[k]))
    return mine


# The value each type of field takes in the edit of record 2.
EDITS = {"C": "Changed", "N": "-0.5", "F": "-0.5", "I": "-123", "B": "-0.5", "Y": "7.25",
         "T": "20200506070809", "D": "20200506", "L": "T"}


def record_bytes(path, number):
    with open(path, "rb") as f:
        data = f.read()
    head = int.from_bytes(data[8:10], "little")
    length = int.from_bytes(data[10:12], "little")
    return data[head + (number - 1) * length: head + number * length]


def pydbf_reference(folder, name, fields):
    """Record 2 after the same edit (its memo left alone) through python3-dbf,
    on a copy: the bytes the library must write."""
    import datetime
    copy = os.path.join(folder, "reference")
    os.makedirs(copy)
    for f in os.listdir(folder):
        if os.path.isfile(os.path.join(folder, f)):
            shutil.copy(os.path.join(folder, f), copy)
    path = os.path.join(copy, name)
    values = {"C": "Changed", "N": -0.5, "F": -0.5, "I": -123, "B": -0.5,
              "Y": decimal.Decimal("7.25"), "T": datetime.datetime(2020, 5, 6, 7, 8, 9),
              "D": datetime.date(2020, 5, 6), "L": True}
    t = dbf.Table(path)
    t.open(dbf.READ_WRITE)
    changes = {}
    for f in fields:
        if f.type in values:
            changes[f.name.lower()] = values[f.type]
            if f.type in "NF" and f.decimal_count == 0:
                changes[f.name.lower()] = -5
    dbf.write(t[1], **changes)
    t.close()
    return record_bytes(path, 2)


def ogr_compare(what, path):
    """The library's live records against GDAL's ogrinfo, which reads the
    text, number, date and logical fields of dBase IV and FoxPro 2 tables."""
    out = subprocess.run(["ogrinfo", "-ro", "-al", "-q", path], capture_output=True)
    features = []
    for line in out.stdout.decode("latin-1").splitlines():
        if line.startswith("OGRFeature("):
            features.append({})
        elif " = " in line and features:
            left, value = line.strip().split(" = ", 1)
            features[-1][left.split(" ")[0]] = None if value == "(null)" else value
    mine = [values for deleted, values in ours(path) if not deleted]
    if len(features) != len(mine):
        failures.append("%s: ogrinfo reads %d records, the library %d" % (what, len(features), len(mine)))
        return
    for i, (f, m) in enumerate(zip(features, mine)):
        for k, field in enumerate(dbfread.DBF(path).fields):
            peer, text = f.get(field.name), m[k].strip()
            if field.type == "D":
                good = text == ("" if peer is None else peer.replace("/", ""))
            elif field.type in "NF":
                good = text == "" if peer is None else text != "" and float(peer) == float(text)
            elif field.type == "L":
                good = text in ("", "?") if peer is None else peer == text
            elif field.type == "C":
                good = text == (peer or "")
            else:
                continue
            if not good:
                failures.append("%s, record %d, %s: ogrinfo reads %r, the library %r"
                                % (what, i + 1, field.name, peer, text))


def run_tool(path, commands):
    r = subprocess.run([tool, "write", path], input=commands, capture_output=True, text=True)
    if r.returncode != 0:
        failures.append("%s: table_tool write failed: %s" % (path, r.stderr))


for name in sorted(os.listdir(fixtures)):
    if not name.endswith(".dbf"):
        continue
    base = os.path.splitext(name)[0]
    folder = os.path.join(scratch, base)
    os.makedirs(folder)
    for f in os.listdir(fixtures):
        if os.path.splitext(f)[0] == base:
            shutil.copy(os.path.join(fixtures, f), folder)
    path = os.path.join(folder, name)
    with open(path, "rb") as f:
        version = f.read(1)[0]
    if version in (0x04, 0x8C):
        # No peer here reads dBase 7's 48-byte field descriptors: its table
        # is made by hand and read in table/dialect/fixtures_test.cc.
        continue
    with_pydbf = pydbf_reads(path)
    compare(name + " as written", path, with_pydbf)

    # Written back, appended, deleted here: the peers read the result.
    numbers = [i for i, f in enumerate(dbfread.DBF(path).fields) if f.type in "NF"]
    hexed = lambda s: s.encode("latin-1").hex()
    if version in (0x03, 0x83):
        if numbers:
            k = numbers[0]
            run_tool(path, "O\nG 2\nF %d %s\nA %s\nG 1\nD\n" % (k, hexed("-0.5"), hexed("Appended")))
        compare(name + " changed here", path, with_pydbf)
    else:
        # Another program's dialect is written as its program writes it:
        # record 2 changed field by field, a memo text, a record appended, and
        # record 1 deleted; the peers read every value back.
        fields = dbfread.DBF(path).fields
        commands = "O\nG 2\n"
        for k, f in enumerate(fields):
            value = EDITS.get(f.type)
            if f.type in "NF" and f.decimal_count == 0:
                value = "-5"
            if value is not None:
                commands += "F %d %s\n" % (k, hexed(value))
            if f.type == "M":
                commands += "M %d %s\n" % (k, hexed("a memo text written here " * 30))
        commands += "A %s\nG 1\nD\n" % hexed("Appended")
        reference = None
        if with_pydbf:
            reference = pydbf_reference(folder, name, fields)
        run_tool(path, commands)
        compare(name + " written here", path, with_pydbf)
        if version in (0x8B, 0xF5):
            ogr_compare(name + " written here", path)
        if reference is not None:
            # The memo field names another block here (python3-dbf's edit
            # left the text alone): all but its bytes are the same.
            mine = record_bytes(path, 2)
            at = 1
            for f in fields:
                if f.type == "M":
                    mine = mine[:at] + reference[at:at + f.length] + mine[at + f.length:]
                at += f.length
            if mine != reference:
                failures.append("%s: record 2 written here differs from python3-dbf's:\n  %r\n  %r"
                                % (name, mine, reference))

    # Sorted here by its first field: the peers read the records in order.
    first = dbfread.DBF(path).fields[0].name
    before = peer_rows(path)
    # In byte order: a deleted record's fill (0xFE) in a table of a code page
    # this library does not weigh refuses the weighted orders.
    r = subprocess.run([tabulo, path, first], capture_output=True, text=True,
                       env=dict(os.environ, TABULO_ORDER="bytes"))
    if r.returncode != 0:
        failures.append("%s: the sort failed: %s %s" % (name, r.stdout, r.stderr))
    after = peer_rows(path)
    want = sorted(before, key=lambda row: str(row[first]).encode("latin-1"))
    if after != want:
        failures.append("%s sorted: dbfread reads\n  %r\nwant\n  %r" % (name, after, want))
    compare(name + " sorted", path, with_pydbf)
    if version in (0x8B, 0xF5):
        ogr_compare(name + " sorted", path)

# An autoincrement field: Visual FoxPro's table with its QTY field flagged
# as one (next value 100, step 7) gets two records appended here; the peers
# read the numbers the counter gave, and the counter stands behind them.
folder = os.path.join(scratch, "autoincrement")
os.makedirs(folder)
for f in ("vfp-memo.dbf", "vfp-memo.fpt"):
    shutil.copy(os.path.join(fixtures, f), folder)
path = os.path.join(folder, "vfp-memo.dbf")
with open(path, "r+b") as f:
    data = bytearray(f.read())
    qty = 32 + 32  # the second field's descriptor
    data[qty + 18] |= 0x0C
    data[qty + 19:qty + 23] = (100).to_bytes(4, "little")
    data[qty + 23] = 7
    f.seek(0)
    f.write(data)
hexed = lambda s: s.encode("latin-1").hex()
run_tool(path, "O\nA %s\nA %s\n" % (hexed("Auto1"), hexed("Auto2")))
numbers = [r["QTY"] for r in peer_rows(path)][-2:]
if numbers != [100, 107]:
    failures.append("autoincrement: dbfread reads the appended numbers %r, not [100, 107]" % numbers)
with open(path, "rb") as f:
    counter = int.from_bytes(f.read()[qty + 19:qty + 23], "little")
if counter != 114:
    failures.append("autoincrement: the counter reads %d after two appends, not 114" % counter)
compare("vfp-memo.dbf with an autoincrement field", path)

# appendFrom: a dBase III table with a memo text, made here, appended into
# the dialects the peers read; they read the new records value for value.
folder = os.path.join(scratch, "append-source")
os.makedirs(folder)
source = os.path.join(folder, "src.dbf")
run_tool(source, "C NAME C 10 0 QTY N 6 0 BORN D 8 0 OK L 1 0 NOTE M 10 0\n"
         "A %s %s %s %s\nM 4 %s\nA %s %s\n"
         % (hexed("Src1"), hexed("5"), hexed("20240302"), hexed("T"),
            hexed("a memo text appended from a table"), hexed("Src2"), hexed("-3")))
for base, memo in (("vfp-memo", "fpt"), ("foxpro-memo", "fpt"), ("dbase4-memo", "dbt")):
    folder = os.path.join(scratch, "append-" + base)
    os.makedirs(folder)
    for ext in ("dbf", memo):
        shutil.copy(os.path.join(fixtures, base + "." + ext), folder)
    path = os.path.join(folder, base + ".dbf")
    run_tool(path, "O\nI %s\n" % hexed(source))
    new = [(r["NAME"], r["NOTE"]) for r in peer_rows(path)][-2:]
    if new[0] != ("Src1", "a memo text appended from a table") or new[1][0] != "Src2" or new[1][1] not in (None, ""):
        failures.append("%s appended from a table: dbfread reads the new records as %r" % (base, new))
    with_pydbf = pydbf_reads(path)
    compare(base + ".dbf appended from a table", path, with_pydbf)
    if base != "vfp-memo":
        ogr_compare(base + ".dbf appended from a table", path)

if failures:
    print("dialects: %d failures" % len(failures))
    for f in failures:
        print("  " + f)
    sys.exit(1)
print("dialects: every table of tests/dialects reads the same here and in the peers")
