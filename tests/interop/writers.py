#!/usr/bin/python3
# Tables written by tabulo's library, read back by other .dbf programs
# (python3-dbfread, python3-dbf, shapelib's dbfdump, GDAL's ogrinfo, LibreOffice
# Calc), a packing copy and tables filled by append-from (from a table and
# from a text file) read back by python3-dbfread, a batch of memo texts read
# back by python3-dbf and python3-dbfread, a table sorted by tabulo
# read back by them; tables written by
# python3-dbf, GDAL's ogr2ogr and LibreOffice Calc, sorted and read here.
#   writers.py <table_tool executable> <scratch dir> <tabulo executable>
# Exit status 0: all good; 77: a peer program is missing; anything else: failure.
# Prints how long LibreOffice took.
import csv
import datetime
import os
import shutil
import subprocess
import sys
import time

tool, scratch, tabulo = sys.argv[1], sys.argv[2], sys.argv[3]
try:
    import dbf
    import dbfread
except ImportError:
    sys.exit(77)
soffice = shutil.which("soffice")
if not soffice or not all(shutil.which(t) for t in ("dbfdump", "ogrinfo", "ogr2ogr")):
    sys.exit(77)
started_all = time.monotonic()

# LibreOffice starts slowly: its conversion of a CSV sheet into a table runs
# beside the checks below and is collected at the end. The first row names
# each column's field (name, type, length, decimals); code page 852 out.
sorted_names = ["Zala Ágnes", "Kiss Üdvöske", "Ábrahám Ödön", "Őri Ubul", "Bodó Éva"]
sorted_order = ["Ábrahám Ödön", "Bodó Éva", "Kiss Üdvöske", "Őri Ubul", "Zala Ágnes"]
lo_in = os.path.join(scratch, "lo_in")
os.makedirs(lo_in)
with open(os.path.join(lo_in, "calc.csv"), "w", encoding="utf-8") as f:
    f.write("NAME,C,20;QTY,N,8,2;BORN,D\n")
    for i, n in enumerate(sorted_names):
        f.write("%s;%d.25;2024-02-%02d\n" % (n, i, i + 1))
calc_writer = subprocess.Popen(
    [soffice, "--headless", "-env:UserInstallation=file://" + lo_in + "/profile",
     "--infilter=CSV:59,34,76,1", "--convert-to", "dbf:dBase:25", "--outdir", lo_in,
     os.path.join(lo_in, "calc.csv")], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

failures = []


def compare(what, got, want):
    if len(got) != len(want):
        failures.append("%s: %d records, want %d" % (what, len(got), len(want)))
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            failures.append("%s, record %d:\n  got  %.300r\n  want %.300r" % (what, i, g, w))


def hexed(text):
    return text.encode("cp1250").hex() if text else "-"


def unhexed(word):
    return "" if word == "-" else bytes.fromhex(word).decode("cp1250")


# Every field type, Hungarian text in names and memo texts (code page 852 on
# disk), memo texts short, at the one-block limit, just over it, long, with
# line breaks; some records deleted, some changed after they were written.
long_text = ("Árvíztűrő tükörfúrógép, ŐRÜLT ÜGYVÉD; " * 90).strip()
rows = [
    # name, qty, count, born, ok, memo
    ("Őri Ubul", "12.50", "3", "20240229", "T", "rövid"),
    ("Ábrahám Ödön", "-0.75", "0", "19991231", "F", "á" * 510),
    ("Kiss Üdvöske", "100000.00", "99999", "", "T", "é" * 511),
    ("Zala Ágnes", "", "", "20000101", "", long_text),
    ("Éles Béla", "3.14", "42", "19700102", "F", "első sor\r\nmásodik sor"),
    ("Törölt Tódor", "1.00", "1", "20010101", "T", "törölt szöveg"),
    ("Gyűrű Győző", "7.00", "7", "20070707", "T", ""),
]
deleted = {5}
names = {i: r[0] for i, r in enumerate(rows)}

table = os.path.join(scratch, "PEERS.DBF")
commands = ["C NAME C 25 0 QTY N 10 2 CNT N 5 0 BORN D 8 0 OK L 1 0 NOTES M 10 0"]
for i, (name, qty, cnt, born, ok, memo) in enumerate(rows):
    commands.append("A " + " ".join(hexed(v) for v in (name, qty, cnt, born, ok)))
    if memo:
        commands.append("M 5 " + hexed(memo))
    if i in deleted:
        commands.append("D")
# A value changed in the last record and written back over it.
commands.append("F 0 " + hexed("Gyűrű Győzőné"))
names[len(rows) - 1] = "Gyűrű Győzőné"
out = subprocess.run([tool, "write", table], input="\n".join(commands) + "\n", text=True,
                     capture_output=True)
if out.returncode != 0:
    sys.exit("table_tool write failed: " + out.stderr)


def expected_live():
    for i, (name, qty, cnt, born, ok, memo) in enumerate(rows):
        if i in deleted:
            continue
        yield i, {
            "NAME": names[i],
            "QTY": float(qty) if qty else None,
            "CNT": int(cnt) if cnt else None,
            "BORN": datetime.date(int(born[:4]), int(born[4:6]), int(born[6:])) if born else None,
            "OK": {"T": True, "F": False}.get(ok),
            "NOTES": memo,
        }


expected = list(expected_live())

# python3-dbfread: the live records with their values and memo texts; the
# deleted ones by their mark (the deleted records' bytes are 0xFE, which
# dbfread's number parser refuses, so they are counted raw).
got = [dict(r) for r in dbfread.DBF(table, encoding="cp852")]
want = [e for _, e in expected]
for g, w in zip(got, want):
    g["NAME"] = g["NAME"].rstrip()
    if g["QTY"] is not None:
        g["QTY"] = float(g["QTY"])
    g["NOTES"] = g["NOTES"] or ""  # an empty memo field reads as None
compare("dbfread", got, want)
raw = dbfread.DBF(table, encoding="cp852", raw=True, load=True)
if len(raw.deleted) != len(deleted) or len(raw.records) != len(rows) - len(deleted):
    failures.append("dbfread deletion marks: %d live, %d deleted" %
                    (len(raw.records), len(raw.deleted)))

# python3-dbf: every record, its deletion flag, the live values.
t = dbf.Table(table, codepage="cp852")
t.open(dbf.READ_ONLY)
marks = [dbf.is_deleted(r) for r in t]
live = [r for r in t if not dbf.is_deleted(r)]
got = [{"NAME": r.name.rstrip(), "QTY": None if r.qty is None else float(r.qty),
        "CNT": None if r.cnt is None else int(r.cnt), "BORN": r.born or None, "OK": r.ok,
        "NOTES": r.notes} for r in live]
t.close()
if marks != [i in deleted for i in range(len(rows))]:
    failures.append("python3-dbf deletion marks: %r" % marks)
compare("python3-dbf", got, want)

# A packing copy of that table and tables filled by append-from, read by
# python3-dbfread value for value, memo texts included. dbfread looks for the
# memo file under <name>.dbt, so a copy's files are read under plain names.
def run_tool(path, commands, what):
    out = subprocess.run([tool, "write", path], input="\n".join(commands) + "\n", text=True,
                         capture_output=True)
    if out.returncode != 0:
        failures.append("table_tool %s failed: %s" % (what, out.stderr))
    return out.stdout


def dbfread_records(path):
    """The live records as python3-dbfread reads them, texts without their fill."""
    records = []
    for r in dbfread.DBF(path, encoding="cp852"):
        r = dict(r)
        for k, v in r.items():
            if isinstance(v, str):
                r[k] = v.rstrip()
            elif isinstance(v, (int, float)) and not isinstance(v, bool):
                r[k] = float(v)
        if "NOTES" in r:
            r["NOTES"] = r["NOTES"] or ""  # an empty memo field reads as None
        records.append(r)
    return records


# Values pass through fieldGet and fieldPut, so a blank number becomes 0 and a
# blank logical value F, the normal forms of their types.
float_want = [dict(w, QTY=float(w["QTY"] or 0), CNT=float(w["CNT"] or 0), OK=bool(w["OK"]))
              for w in want]
before = set(os.listdir(scratch))
copy_name = run_tool(table, ["O", "P"], "packing copy").strip()
packed = os.path.join(scratch, "packed.dbf")
if copy_name:
    # The copy's memo file is the other file the copy made, whatever its name.
    made = set(os.listdir(scratch)) - before - {os.path.basename(copy_name)}
    shutil.copy(copy_name, packed)
    if len(made) != 1:
        failures.append("packing copy %s made %r beside it, want one memo file" %
                        (copy_name, sorted(made)))
    for memo in made:
        shutil.copy(os.path.join(scratch, memo), os.path.join(scratch, "packed.dbt"))
    compare("packing copy, dbfread", dbfread_records(packed), float_want)
    raw = dbfread.DBF(packed, encoding="cp852", raw=True, load=True)
    if raw.deleted:
        failures.append("packing copy keeps %d deleted records" % len(raw.deleted))

# Append-from: the table's records into a table of other field order with a
# field of its own (CITY, left blank), the deleted record passed over; then
# fixed-width text lines in code page 852, a short one among them.
filled = os.path.join(scratch, "filled.dbf")
lines = [("Szőke Tímea", "12.25", "20240301", "T", "7", "Győr"),
         ("Öreg Ödön", "-3.50", "19000101", "F", "12345", "Pécs"),
         ("Rövid Réka", None, None, None, None, None)]
with open(os.path.join(scratch, "lines.txt"), "wb") as f:
    for name, qty, born, ok, cnt, city in lines:
        line = " " * 10 + (qty or "").rjust(10) + name.ljust(25)
        if qty is not None:
            line += born + ok + cnt.rjust(5) + city.ljust(12)
        f.write(line.encode("cp852") + b"\r\n")
run_tool(filled, ["C NOTES M 10 0 QTY N 10 2 NAME C 25 0 BORN D 8 0 OK L 1 0 CNT N 5 0 "
                  "CITY C 12 0", "S SET_DELETED 1", "I " + hexed(table),
                  "I " + hexed(os.path.join(scratch, "lines.txt"))], "append-from")
filled_want = [dict(w, CITY="") for w in float_want]
for name, qty, born, ok, cnt, city in lines:
    filled_want.append({
        "NOTES": "", "QTY": float(qty or 0), "NAME": name,
        "BORN": datetime.date(int(born[:4]), int(born[4:6]), int(born[6:])) if born else None,
        "OK": ok == "T", "CNT": float(cnt or 0), "CITY": city or ""})
compare("append-from, dbfread", dbfread_records(filled), filled_want)

# A batch of memo texts (the tool's T and B: every text in one write, the
# records that name them last), read by python3-dbf and python3-dbfread:
# texts at the one-block limit, just over it, long, with line breaks, a text
# given twice in the batch and one over a text memoPut stored.
batched = os.path.join(scratch, "BATCH.DBF")
batch_texts = {2: "á" * 510, 3: "é" * 511, 4: long_text, 5: "első sor\r\nmásodik sor",
               1: "rövid", 6: "új szöveg"}
batch_commands = ["C NAME C 10 0 NOTES M 10 0"]
batch_commands += ["A " + hexed("név %d" % r) for r in range(1, 7)]
batch_commands.append("M 1 " + hexed("régi szöveg"))  # record 6, the current one
batch_commands.append("T 1 1 " + hexed("elsőként"))
batch_commands += ["T %d 1 %s" % (r, hexed(text)) for r, text in batch_texts.items()]
batch_commands.append("B")
run_tool(batched, batch_commands, "memo batch")
batch_want = [("név %d" % r, batch_texts[r]) for r in range(1, 7)]
t = dbf.Table(batched, codepage="cp852")
t.open(dbf.READ_ONLY)
got = [(r.name.rstrip(), r.notes) for r in t]
t.close()
compare("memo batch, python3-dbf", got, batch_want)
got = [(r["NAME"].rstrip(), r["NOTES"] or "") for r in dbfread.DBF(batched, encoding="cp852")]
compare("memo batch, dbfread", got, batch_want)

# LibreOffice Calc: the table converted to CSV, code page 852 in, UTF-8 out.
# Calc looks for the memo file under a lower-case .dbt extension.
lo = os.path.join(scratch, "lo")
os.makedirs(lo)
shutil.copy(table, os.path.join(lo, "peers.dbf"))
shutil.copy(os.path.join(scratch, "PEERS.DBT"), os.path.join(lo, "peers.dbt"))
started = time.monotonic()
out = subprocess.run([soffice, "--headless", "-env:UserInstallation=file://" + lo + "/profile",
                      "--infilter=dBase:25", "--convert-to",
                      "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", lo,
                      os.path.join(lo, "peers.dbf")], capture_output=True, text=True)
print("LibreOffice conversion: %.1f s" % (time.monotonic() - started))
try:
    with open(os.path.join(lo, "peers.csv"), encoding="utf-8", newline="") as f:
        lines = list(csv.reader(f))[1:]
except OSError:
    lines = None
if lines is None:
    failures.append("LibreOffice made no CSV: %r %r" % (out.stdout, out.stderr))
else:
    got = []
    for name, qty, cnt, born, ok, notes in lines:
        got.append({
            "NAME": name,
            "QTY": float(qty) if qty else None,
            "CNT": int(cnt) if cnt else None,
            "BORN": datetime.datetime.strptime(born, "%m/%d/%y").date() if born else None,
            "OK": {"TRUE": True, "FALSE": False}.get(ok),
            "NOTES": notes,
        })
    lo_want = [dict(w, NOTES=w["NOTES"].replace("\r\n", "\n")) for w in want]
    got = [dict(g, NOTES=g["NOTES"].replace("\r\n", "\n")) for g in got]
    compare("LibreOffice", got, lo_want)

# The other way: python3-dbf writes a table with memo texts; the library
# reads it.
theirs = os.path.join(scratch, "THEIRS.DBF")
t = dbf.Table(theirs, "NAME C(20); NOTES M; N N(6,2); D D; L L", dbf_type="db3",
              codepage="cp852")
t.open(dbf.READ_WRITE)
their_rows = [("Őri Ubul", "rövid szöveg", 1.5, datetime.date(2024, 2, 29), True),
              ("Ábel", long_text, -2.25, None, False),
              ("Üres", "", 0, datetime.date(1999, 12, 31), None),
              ("Sortörés", "egy\r\nkettő", 10, None, True)]
for r in their_rows:
    t.append(r)
dbf.delete(t[2])
t.close()
out = subprocess.run([tool, "read", theirs], capture_output=True, text=True)
if out.returncode != 0:
    failures.append("table_tool read failed: %r" % out.stderr)
got = []
for line in out.stdout.splitlines():
    words = line.split(" ")
    got.append((words[1] == "1", unhexed(words[2]).rstrip(), unhexed(words[3]),
                float(unhexed(words[4])), unhexed(words[5]).strip(), unhexed(words[6]).strip()))
want = []
for i, (name, notes, n, d, l) in enumerate(their_rows):
    want.append((i == 2, name, notes, float(n), d.strftime("%Y%m%d") if d else "",
                 {True: "T", False: "F", None: "?"}[l]))
# A deleted record's values stay as python3-dbf left them; compare its mark.
compare("python3-dbf table read here, marks", [g[0] for g in got], [w[0] for w in want])
compare("python3-dbf table read here", [g for g in got if not g[0]], [w for w in want if not w[0]])

# shapelib's dbfdump, one line a field, raw: the live records' values as written
# (code page 852); a deleted record is followed by its mark, and its bytes are
# 0xFE, so only the mark is compared.
dump = subprocess.run(["dbfdump", "-m", "-r", table], capture_output=True).stdout.decode("cp852")
got = []
for line in dump.splitlines():
    if line.startswith("Record:"):
        got.append({})
    elif line == "(DELETED)":
        got[-1]["deleted"] = True
    elif ":" in line and got:
        field, value = line.split(":", 1)
        got[-1][field] = None if value.strip() in ("", "(NULL)") else value.strip()
if [g.get("deleted", False) for g in got] != [i in deleted for i in range(len(rows))]:
    failures.append("dbfdump deletion marks: %r" % got)
got = [(g["NAME"], float(g["QTY"]) if g["QTY"] else None, int(g["CNT"]) if g["CNT"] else None,
        g["BORN"]) for g in got if not g.get("deleted")]
compare("dbfdump", got, [(e["NAME"], e["QTY"], e["CNT"],
                          e["BORN"].strftime("%Y%m%d") if e["BORN"] else None)
                         for _, e in expected])

def ogr_features(path):
    """The live records as GDAL's ogrinfo lists them, code page 852."""
    out = subprocess.run(["ogrinfo", "-ro", "-al", "-q", "-oo", "ENCODING=CP852", path],
                         capture_output=True, text=True)
    features = []
    for line in out.stdout.splitlines():
        if line.startswith("OGRFeature("):
            features.append({})
        elif " = " in line and features:
            left, value = line.strip().split(" = ", 1)
            features[-1][left.split(" ")[0]] = None if value == "(null)" else value
    return features


# GDAL's ogrinfo: the live records' names, numbers and dates.
got = [(f["NAME"], float(f["QTY"]) if f.get("QTY") else None,
        int(f["CNT"]) if f.get("CNT") else None, f.get("BORN")) for f in ogr_features(table)]
compare("ogrinfo", got, [(e["NAME"], e["QTY"], e["CNT"],
                          e["BORN"].strftime("%Y/%m/%d") if e["BORN"] else None)
                         for _, e in expected])


def sort_here(path):
    out = subprocess.run([tabulo, path, "name"], capture_output=True, text=True,
                         encoding="latin-1")
    if out.returncode != 0 or not out.stdout.endswith("O.K.\n"):
        failures.append("tabulo failed on %s: %r %r" % (path, out.stdout, out.stderr))


def read_here(path):
    """Each record as the library reads it: deletion mark, then the field values."""
    out = subprocess.run([tool, "read", path], capture_output=True, text=True)
    if out.returncode != 0:
        failures.append("table_tool read failed on %s: %r" % (path, out.stderr))
    return [[w == "1" for w in line.split(" ")[1:2]] + [unhexed(w).strip() for w in
                                                      line.split(" ")[2:]]
            for line in out.stdout.splitlines()]


# A table written here and sorted by tabulo, read back in key order by
# python3-dbfread, dbfdump and ogrinfo.
mine = os.path.join(scratch, "SORTED.DBF")
commands = ["C NAME C 20 0 N N 4 0"]
commands += ["A %s %s" % (hexed(n), hexed(str(i))) for i, n in enumerate(sorted_names)]
subprocess.run([tool, "write", mine], input="\n".join(commands) + "\n", text=True, check=True)
sort_here(mine)
want = [(n, sorted_names.index(n)) for n in sorted_order]
got = [(r["NAME"].rstrip(), int(r["N"])) for r in dbfread.DBF(mine, encoding="cp852")]
compare("sorted here, read by dbfread", got, want)
dump = subprocess.run(["dbfdump", "-m", mine], capture_output=True).stdout.decode("cp852")
got = [line.split(":", 1)[1].strip() for line in dump.splitlines() if line.startswith("NAME:")]
compare("sorted here, read by dbfdump", got, sorted_order)
got = [(f["NAME"], int(f["N"])) for f in ogr_features(mine)]
compare("sorted here, read by ogrinfo", got, want)

# GDAL's ogr2ogr writes a table (code page 852, from a CSV sheet with its
# column types); sorted and read here.
with open(os.path.join(scratch, "gdal.csv"), "w", encoding="utf-8") as f:
    f.write("NAME,QTY,BORN\n")
    for i, n in enumerate(sorted_names):
        f.write("%s,%d,2024-02-%02d\n" % (n, i, i + 1))
with open(os.path.join(scratch, "gdal.csvt"), "w") as f:
    f.write('"String(20)","Integer(6)","Date"\n')
gdal_table = os.path.join(scratch, "gdal.dbf")
subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", "-lco", "ENCODING=CP852", gdal_table,
                os.path.join(scratch, "gdal.csv")], check=True, capture_output=True)
sort_here(gdal_table)
i_of = {n: i for i, n in enumerate(sorted_names)}
compare("ogr2ogr table sorted here", read_here(gdal_table),
        [[False, n, str(i_of[n]), "202402%02d" % (i_of[n] + 1)] for n in sorted_order])

# LibreOffice Calc's table (started above), sorted and read here.
lo_out, lo_err = calc_writer.communicate()
calc_table = os.path.join(lo_in, "calc.dbf")
if not os.path.exists(calc_table):
    failures.append("LibreOffice wrote no table: %r %r" % (lo_out, lo_err))
else:
    sort_here(calc_table)
    compare("LibreOffice table sorted here", read_here(calc_table),
            [[False, n, "%d.25" % i_of[n], "202402%02d" % (i_of[n] + 1)] for n in sorted_order])
print("Interop checks: %.1f s" % (time.monotonic() - started_all))

if failures:
    sys.exit("\n".join(failures))
