#!/usr/bin/python3
# The second pass of the interop check: files as a new user has them. Lower-case
# file names on a case-sensitive file system, Hungarian text in character and
# memo fields, and every peer with its default settings: no encoding for
# python3-dbfread, no code page for python3-dbf, ogrinfo and LibreOffice Calc's
# dBase import as they come (dbfdump has no settings; -m -r only lay out its
# listing). Peers are told nothing about the files but their names.
#
# 1. A table written here (created, appended to by two sessions, a value
#    written back, records deleted, one deleted and recalled), its packing copy
#    and its structure copy, and the table sorted by tabulo: read value for
#    value by python3-dbfread, python3-dbf, dbfdump, ogrinfo and LibreOffice
#    Calc, memo texts included where the peer reads memo files; the date of
#    the last update as python3-dbfread, python3-dbf, ogrinfo and shapelib's
#    DBFOpen read it (shapelib_date.c, compiled here against libshp, prints
#    what DBFOpen reads: dbfdump shows no date).
# 2. Tables written by python3-dbf (with memo texts), ogr2ogr, dbfcreate and
#    dbfadd, and LibreOffice Calc: opened, read, sorted and copied here, value
#    for value, memo texts included; python3-dbf's table of every code page
#    852 character exported here as an HTML page that shows each character
#    as python3-dbfread reads it.
#
# Each failing check names the fault of issue 22 it shows (the header's code
# page mark or year, the memo file's name, the copy's name), found by looking
# at the files themselves. A fault listed in PENDING is not on main yet: its
# checks are printed as expected failures and do not fail the run.
#   defaults.py <table_tool executable> <scratch dir> <tabulo executable>
# Exit status 0: all good; 77: a peer program is missing; anything else: failure.
import csv
import datetime
import html
import html.parser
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
if not soffice or not all(shutil.which(t) for t in ("dbfdump", "ogrinfo", "ogr2ogr", "dbfcreate",
                                                      "dbfadd", "cc")):
    sys.exit(77)

FAULTS = {
    1: "fault 1, memo file names",
    2: "fault 2, copy names",
    3: "fault 3, code page mark",
    4: "fault 4, year of the last update",
    6: "fault 6, recalled records",
}
# Faults whose fixes are not on main yet: their checks are expected to fail.
PENDING = set()

started = time.monotonic()
failures = []  # (faults, message)
checks = 0
today = datetime.datetime.now(datetime.timezone.utc).date()

# shapelib's tools print no date: shapelib_date.c, beside this file, prints
# the date DBFOpen takes from the header. It is built here against the
# installed libshp (libshp-dev, a peer like the others: a build that fails
# fails the run).
shapelib_date = os.path.join(scratch, "shapelib_date")
out = subprocess.run(["cc", "-o", shapelib_date,
                      os.path.join(os.path.dirname(os.path.abspath(__file__)), "shapelib_date.c"),
                      "-lshp"], capture_output=True, text=True)
if out.returncode != 0:
    sys.exit("defaults: shapelib_date.c does not build against libshp: %s" % out.stderr.strip())


def check(ok, faults, message):
    """Counts a check; a failing one is kept with the faults it shows."""
    global checks
    checks += 1
    if not ok:
        failures.append((frozenset(faults), message))
    return ok


def compare(what, faults, got, want):
    """Record by record; the first three records that differ are shown."""
    ok = check(len(got) == len(want), faults, "%s: %d records, want %d" % (what, len(got), len(want)))
    differ = [i for i, (g, w) in enumerate(zip(got, want)) if g != w]
    for i in differ[:3]:
        check(False, faults, "%s, record %d:\n    got  %.160r\n    want %.160r" %
              (what, i, got[i], want[i]))
    if len(differ) > 3:
        check(False, faults, "%s: %d more records differ" % (what, len(differ) - 3))
    return ok and not differ


def hexed(text):
    return text.encode("cp1250").hex() if text else "-"


def unhexed(word):
    return "" if word == "-" else bytes.fromhex(word).decode("cp1250")


def run_tool(path, commands, faults=()):
    out = subprocess.run([tool, "write", path], input="\n".join(commands) + "\n", text=True,
                         capture_output=True)
    check(out.returncode == 0, faults, "table_tool on %s: %s" % (path, out.stderr.strip()))
    return out.stdout.strip()


def sort_here(path, faults=()):
    out = subprocess.run([tabulo, path, "name"], capture_output=True, text=True, encoding="latin-1")
    check(out.returncode == 0 and out.stdout.endswith("O.K.\n"), faults,
          "tabulo on %s: %r %r" % (path, out.stdout[-40:], out.stderr))


def read_here(path, faults=()):
    """Each record as the library reads it: deletion mark, then the values
    (memo texts in place of their block numbers), texts without fill."""
    out = subprocess.run([tool, "read", path], capture_output=True, text=True)
    check(out.returncode == 0, faults, "table_tool read %s: %r" % (path, out.stderr))
    return [[w == "1" for w in line.split(" ")[1:2]] + [unhexed(w).strip(" ") for w in
                                                      line.split(" ")[2:]]
            for line in out.stdout.splitlines()]


def as_date(text, form):
    return datetime.datetime.strptime(text, form).date() if text else None


# The accent-folding weights of the default order: accented vowels weigh as
# their plain letter (the names below differ in their first letters).
FOLD = {}
for plain, accented in {"a": "áäâă", "e": "éëě", "i": "íî", "o": "óöô", "u": "üůúű",
                        "A": "ÄÁĂ", "E": "É", "I": "Í", "O": "ŐÖÓ", "U": "ÜÚŰ"}.items():
    for ch in accented:
        FOLD[ch] = plain


def sort_key(name):
    return FOLD.get(name[:1], name[:1]) if name else " "


# What the files show of the faults: the code page mark and the year of the
# last update in the header, the memo file under the table's own spelling,
# a copy's name that ends in the table's extension.
def header_faults(path, memo):
    faults = set()
    with open(path, "rb") as f:
        head = f.read(32)
    if head[29] != 0x64:
        faults.add(3)
    if 1900 + head[1] != today.year:
        faults.add(4)
    if memo and path.lower().endswith(".dbf"):
        # x.dbf has x.dbt, X.DBF has X.DBT, and no other spelling beside it.
        own = path[:-1] + ("t" if path[-1] == "f" else "T")
        others = [n for n in os.listdir(os.path.dirname(path))
                  if n.lower() == os.path.basename(own).lower() and n != os.path.basename(own)]
        if not os.path.exists(own) or others:
            faults.add(1)
    return faults


def check_header(path, memo):
    found = header_faults(path, memo)
    with open(path, "rb") as f:
        head = f.read(32)
    check(3 not in found, {3}, "%s: code page mark 0x%02X, want 0x64 (code page 852)" %
          (path, head[29]))
    check(4 not in found, {4}, "%s: year byte %d, read as %d by most peers, want %d" %
          (path, head[1], 1900 + head[1], today.year))
    if memo:
        check(1 not in found, {1}, "%s: no memo file of the table's own spelling beside it: %r" %
              (path, sorted(os.listdir(os.path.dirname(path)))))
    return found


# ---- Peers reading a table: the live records, in file order, each as
# (NAME, QTY, CNT, BORN, OK, NOTES); None where the peer shows no value.

def peer_dbfread(path):
    t = dbfread.DBF(path)
    records = [(r["NAME"], None if r["QTY"] is None else float(r["QTY"]), r["CNT"], r["BORN"],
                r["OK"], r.get("NOTES") or "") for r in t]
    return records, t.date


def peer_dbf(path):
    t = dbf.Table(path)
    t.open(dbf.READ_ONLY)
    try:
        marks = [dbf.is_deleted(r) for r in t]
        records = []
        for r in t:
            if dbf.is_deleted(r):
                continue
            notes = r.notes if "notes" in t.field_names else ""
            records.append((r.name.rstrip(), None if r.qty is None else float(r.qty), r.cnt,
                            r.born or None, r.ok, notes or ""))
        return records, marks, t.last_update
    finally:
        t.close()


def peer_dbfdump(path):
    dump = subprocess.run(["dbfdump", "-m", "-r", path], capture_output=True).stdout
    got = []
    for line in dump.decode("cp852").splitlines():
        if line.startswith("Record:"):
            got.append({})
        elif line == "(DELETED)":
            got[-1]["deleted"] = True
        elif ": " in line and got:
            field, value = line.split(": ", 1)
            got[-1][field] = value.strip()
    marks = [g.get("deleted", False) for g in got]
    records = [(g["NAME"], float(g["QTY"]) if g["QTY"] else None,
                int(g["CNT"]) if g["CNT"] else None, as_date(g["BORN"], "%Y%m%d"),
                {"T": True, "F": False}.get(g["OK"])) for g in got if not g.get("deleted")]
    return records, marks


def peer_ogrinfo(path):
    out = subprocess.run(["ogrinfo", "-ro", "-al", "-q", path], capture_output=True)
    features, updated = [], None
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        if line.strip().startswith("DBF_DATE_LAST_UPDATE="):
            updated = line.strip().split("=", 1)[1]
        elif line.startswith("OGRFeature("):
            features.append({})
        elif " = " in line and features:
            left, value = line.strip().split(" = ", 1)
            features[-1][left.split(" ")[0]] = None if value == "(null)" else value
    records = [(f.get("NAME") or "", float(f["QTY"]) if f.get("QTY") else None,
                int(f["CNT"]) if f.get("CNT") else None, as_date(f.get("BORN"), "%Y/%m/%d"),
                {"T": True, "F": False}.get(f.get("OK"))) for f in features]
    return records, updated


# LibreOffice starts slowly: each of its conversions runs beside the checks
# and is collected at the end, one at a time (they share one profile).
calc_jobs = []
calc_profile = "file://" + os.path.join(scratch, "lo-profile")


def calc_convert(path, outdir, args, collect):
    os.makedirs(outdir, exist_ok=True)
    calc_jobs.append((path, outdir, args, collect))


def run_calc_jobs():
    for path, outdir, args, collect in calc_jobs:
        out = subprocess.run([soffice, "--headless", "-env:UserInstallation=" + calc_profile] +
                             args + ["--outdir", outdir, path], capture_output=True, text=True)
        collect(out)


def peer_calc(path, what, want, faults):
    outdir = os.path.join(scratch, "calc-" + what.replace(" ", "-"))
    csv_path = os.path.join(outdir, os.path.splitext(os.path.basename(path))[0] + ".csv")

    def collect(out):
        try:
            with open(csv_path, encoding="utf-8", newline="") as f:
                rows = list(csv.reader(f))[1:]
        except OSError:
            check(False, faults, "LibreOffice, %s: no sheet from %s: %r" % (what, path, out.stderr))
            return
        got = [(name, float(qty) if qty else None, int(cnt) if cnt else None,
                as_date(born, "%m/%d/%y"), {"TRUE": True, "FALSE": False}.get(ok),
                notes.replace("\r\n", "\n")) for name, qty, cnt, born, ok, notes in rows]
        # Calc's dBase import as it comes reads code page 850 whatever the
        # table's mark says (0x64, 0x1F, 0x22, 0xC8 and none alike, python3-
        # dbf's tables too): it cannot show ő, ű, Ő, Ű. The texts are compared
        # as the code page 852 bytes written, read in code page 850.
        def as850(text):
            return text.encode("cp852").decode("cp850")

        compare("LibreOffice, " + what, faults, got,
                [(as850(w[0]),) + w[1:5] + (as850(w[5]).replace("\r\n", "\n"),) for w in want])

    calc_convert(path, outdir, ["--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76"],
                 collect)


def read_by_peers(path, what, want, marks, found):
    """`want`: the live records in file order; `marks`: every record's
    deletion mark; `found`: the faults the files show. Each peer reads the
    table with its default settings; a check that fails names the faults it
    can come from (its text's code page, its memo file, its name) among those
    found, and the year of the last update."""
    no_memo = [w[:5] for w in want]
    try:
        got, updated = peer_dbfread(path)
        compare("python3-dbfread, " + what, found & {1, 2, 3}, got, want)
        check(updated == today, found & {4}, "python3-dbfread, %s: last update %s, want %s" %
              (what, updated, today))
    except Exception as e:  # a peer that refuses the table
        check(False, found & {1, 2, 3}, "python3-dbfread, %s: %.200r" % (what, e))
    try:
        got, got_marks, updated = peer_dbf(path)
        check(got_marks == marks, found & {1, 2, 3}, "python3-dbf, %s: deletion marks %r, want %r" %
              (what, got_marks, marks))
        compare("python3-dbf, " + what, found & {1, 2, 3}, got, want)
        check(updated == today, found & {4}, "python3-dbf, %s: last update %s, want %s" %
              (what, updated, today))
    except Exception as e:
        check(False, found & {1, 2, 3}, "python3-dbf, %s: %.200r" % (what, e))
    try:
        got, got_marks = peer_dbfdump(path)
        check(got_marks == marks, found & {2}, "dbfdump, %s: deletion marks %r, want %r" %
              (what, got_marks, marks))
        compare("dbfdump, " + what, found & {2}, got, no_memo)
    except Exception as e:
        check(False, found & {2}, "dbfdump, %s: %.200r" % (what, e))
    # shapelib's DBFOpen: the year as 1900 + the byte, the month, the day.
    out = subprocess.run([shapelib_date, path], capture_output=True, text=True)
    if check(out.returncode == 0, found & {2}, "shapelib, %s: DBFOpen refuses it: %s" %
             (what, out.stderr.strip())):
        check(out.stdout.strip() == today.isoformat(), found & {4},
              "shapelib, %s: last update %s, want %s" % (what, out.stdout.strip(), today))
    try:
        got, updated = peer_ogrinfo(path)
        compare("ogrinfo, " + what, found & {2, 3}, got, no_memo)
        check(updated == today.isoformat(), found & {2, 4},
              "ogrinfo, %s: last update %s, want %s" % (what, updated, today))
    except Exception as e:
        check(False, found & {2, 3}, "ogrinfo, %s: %.200r" % (what, e))
    # LibreOffice Calc's dBase import as it comes shows no date of the last
    # update: not in a cell, not in the document's properties. Its reading of
    # the year cannot be checked; the values are.
    peer_calc(path, what, want, found & {1, 2})


# ---- 1. A table written here, its copies, and the table sorted here.

long_text = ("Árvíztűrő tükörfúrógép, ŐRÜLT ÜGYVÉD, győző vőfély; " * 12).strip()
rows = [
    # NAME, QTY, CNT, BORN, OK, NOTES
    ("Zala Ágnes", "12.50", "3", "20240229", "T", "Árvíztűrő tükörfúrógép"),
    ("Ábrahám Ödön", "-0.75", "0", "19991231", "F", "első sor\r\nmásodik sor, ő és ű"),
    ("Kiss Üdvöske", "100000.00", "99999", "", "T", long_text),
    ("Éles Béla", "3.14", "42", "19700102", "F", ""),
    ("Törölt Tődör", "1.00", "1", "20010101", "T", "törölt szöveg"),
    ("Bodó Éva", "2.00", "2", "20020202", "T", "visszahívott"),
]
appended = [
    ("Gyűrű Győző", "7.00", "7", "20070707", "T", "ŐRÜLT ÜGYVÉD"),
    ("Úr Ubul", "", "", "", "", "ű" * 600),
]
DELETED, RECALLED = 4, 5

work = os.path.join(scratch, "here")
os.makedirs(work)
table = os.path.join(work, "vevok.dbf")
commands = ["C NAME C 25 0 QTY N 10 2 CNT N 5 0 BORN D 8 0 OK L 1 0 NOTES M 10 0"]
for i, row in enumerate(rows):
    commands.append("A " + " ".join(hexed(v) for v in row[:5]))
    if row[5]:
        commands.append("M 5 " + hexed(row[5]))
    if i in (DELETED, RECALLED):
        commands.append("D")
    if i == RECALLED:
        commands.append("U")
run_tool(table, commands)
# A second session appends to the table and writes a value back.
commands = ["O"]
for row in appended:
    commands.append("A " + " ".join(hexed(v) for v in row[:5]))
    commands.append("M 5 " + hexed(row[5]))
commands += ["G 1", "F 0 " + hexed("Zala Ágnesné")]
run_tool(table, commands)


def value(row):
    name, qty, cnt, born, ok, notes = row
    return (name, float(qty) if qty else None, int(cnt) if cnt else None,
            as_date(born, "%Y%m%d"), {"T": True, "F": False}.get(ok), notes)


all_rows = [list(value(r)) for r in rows + appended]
all_rows[0][0] = "Zala Ágnesné"
all_rows[RECALLED] = ["", None, None, None, None, ""]  # the deletion took its values
all_rows = [tuple(r) for r in all_rows]
marks = [i == DELETED for i in range(len(all_rows))]
live = [r for i, r in enumerate(all_rows) if not marks[i]]

faults = check_header(table, memo=True)
with open(table, "rb") as f:
    data = f.read()
record_length = data[10] | data[11] << 8
recalled_at = (data[8] | data[9] << 8) + record_length * RECALLED
check(b"\xfe" not in data[recalled_at:recalled_at + record_length], {6},
      "%s: the recalled record holds the deletion's 0xFE fill" % table)
read_by_peers(table, "written here", live, marks, faults)

# The packing copy: the live records, memo texts included, under a name of
# its own beside the table; every peer must find the copy's own memo texts.
copy = run_tool(table, ["O", "P"])
if copy:
    copy_faults = set(faults)
    if not copy.endswith(".dbf"):
        copy_faults.add(2)
    check(copy.endswith(".dbf"), {2},
          "packing copy %s: not a name that ends in the table's extension" % copy)
    copy_faults |= check_header(copy, memo=True)
    # Values pass through fieldGet and fieldPut: a blank number becomes 0,
    # a blank logical value F, the normal forms of their types.
    packed = [(n, q or 0.0, c or 0, b, bool(o), t) for n, q, c, b, o, t in live]
    read_by_peers(copy, "packing copy", packed, [False] * len(packed), copy_faults)
    compare("packing copy read here", copy_faults & {1, 2},
            [r[1:] for r in read_here(copy, copy_faults & {1, 2})],
            [[n, "%.2f" % q, str(c), b.strftime("%Y%m%d") if b else "", "T" if o else "F", t]
             for n, q, c, b, o, t in packed])

# The structure copy: the fields, no records.
structure = run_tool(table, ["O", "K"])
if structure:
    s_faults = set(faults)
    if not structure.endswith(".dbf"):
        s_faults.add(2)
    check(structure.endswith(".dbf"), {2},
          "structure copy %s: not a name that ends in the table's extension" % structure)
    s_faults |= check_header(structure, memo=True)
    read_by_peers(structure, "structure copy", [], [], s_faults)

# The table sorted here by its names, in a folder of its own.
sorted_dir = os.path.join(scratch, "sorted")
os.makedirs(sorted_dir)
for name in os.listdir(work):
    if name.startswith("vevok.") and "." not in name[len("vevok."):]:
        shutil.copy(os.path.join(work, name), sorted_dir)
sorted_table = os.path.join(sorted_dir, "vevok.dbf")
sort_here(sorted_table)
order = sorted(range(len(all_rows)), key=lambda i: (marks[i], sort_key(all_rows[i][0])))
sorted_faults = faults | check_header(sorted_table, memo=True)
read_by_peers(sorted_table, "sorted here", [all_rows[i] for i in order if not marks[i]],
              [marks[i] for i in order], sorted_faults)


# ---- 2. Tables written by the peers, used here.

def use_here(path, what, want, memo):
    """Reads the peer's table here (`want`: every record, mark first), sorts
    it by NAME and reads it again, and makes a packing copy of it and reads
    that: value for value, memo texts included. A memo file made beside the
    peer's under another spelling shows fault 1."""
    got = read_here(path)
    base = os.path.splitext(os.path.basename(path))[0]
    others = [n for n in os.listdir(os.path.dirname(path))
              if memo and n.lower() == base + ".dbt" and n != base + ".dbt"]
    found = {1} if others else set()
    check(not others, {1}, "%s: a memo file %s was made beside %s.dbt" % (what, others, base))
    compare(what + ", read here", found, got, want)
    sort_here(path, found)
    ordered = sorted(want, key=lambda r: sort_key(r[1]))  # stable: deleted records keep order
    compare(what + ", sorted here", found, read_here(path, found), ordered)
    copy = run_tool(path, ["O", "P"], found)
    if copy:
        copy_found = found | ({2} if not copy.endswith(".dbf") else set())
        compare(what + ", packing copy made here", copy_found, read_here(copy, copy_found),
                [r for r in ordered if not r[0]])


# python3-dbf, with memo texts; code page 852 (the code page it is asked to
# write, which it marks in the header).
peer_dir = os.path.join(scratch, "theirs")
os.makedirs(peer_dir)
py_table = os.path.join(peer_dir, "pydbf.dbf")
t = dbf.Table(py_table, "NAME C(20); NOTES M; QTY N(6,2); BORN D", dbf_type="db3",
              codepage="cp852")
t.open(dbf.READ_WRITE)
py_rows = [("Őri Ubul", "rövid szöveg, ő és ű", 1.5, datetime.date(2024, 2, 29)),
           ("Ábel", long_text, -2.25, None),
           ("Üres Ödön", "", 0, datetime.date(1999, 12, 31)),
           ("Sortörés", "egy\r\nkettő", 10, None),
           ("Éva", "ŰŐ" * 300, 3, datetime.date(2001, 1, 1))]
for r in py_rows:
    t.append(r)
dbf.delete(t[2])
t.close()
use_here(py_table, "python3-dbf table",
         [[i == 2, n, notes, "%.2f" % q, d.strftime("%Y%m%d") if d else ""]
          for i, (n, notes, q, d) in enumerate(py_rows)], memo=True)

# Every character of code page 852 from 0x20 on, in a table of python3-dbf's,
# exported here as an HTML page: each cell shows what python3-dbfread reads.
chars_table = os.path.join(peer_dir, "betuk.dbf")
t = dbf.Table(chars_table, "V C(3)", dbf_type="db3", codepage="cp852")
t.open(dbf.READ_WRITE)
for b in range(0x20, 0x100):
    t.append(("[" + bytes([b]).decode("cp852") + "]",))
t.close()
page_path = os.path.join(peer_dir, "betuk.html")
run_tool(chars_table, ["O", "H " + page_path.encode("cp1250").hex()])


class Cells(html.parser.HTMLParser):
    """The cells of a page, numeric references read as a browser reads them
    (Python's own reading drops control characters such as &#127;)."""

    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.cells, self.inside = [], False

    def handle_starttag(self, tag, attrs):
        if tag == "td":
            self.inside = True
            self.cells.append("")

    def handle_endtag(self, tag):
        self.inside = self.inside and tag != "td"

    def handle_data(self, data):
        if self.inside:
            self.cells[-1] += data

    def handle_charref(self, name):
        self.handle_data(chr(int(name[1:], 16) if name[0] in "xX" else int(name)))

    def handle_entityref(self, name):
        self.handle_data(html.unescape("&%s;" % name))


cells = Cells()
try:
    with open(page_path, encoding="iso8859-2") as f:
        cells.feed(f.read())
except OSError as e:
    check(False, (), "HTML export: %r" % e)
compare("HTML export of code page 852 text, against python3-dbfread", set(), cells.cells,
        [r["V"] for r in dbfread.DBF(chars_table)])

# ogr2ogr, from a CSV sheet with its column types, code page 852 (its
# default is ISO-8859-1, which has no ő or ű).
gdal_rows = [("Zala Ágnes", 0, "2024-02-01"), ("Kiss Üdvöske", 1, "2024-02-02"),
             ("Ábrahám Ödön", 2, "2024-02-03"), ("Őri Ubul", 3, "2024-02-04"),
             ("Bodó Éva", 4, "2024-02-05")]
with open(os.path.join(peer_dir, "gdal.csv"), "w", encoding="utf-8") as f:
    f.write("NAME,QTY,BORN\n")
    for n, q, d in gdal_rows:
        f.write("%s,%d,%s\n" % (n, q, d))
with open(os.path.join(peer_dir, "gdal.csvt"), "w") as f:
    f.write('"String(20)","Integer(6)","Date"\n')
gdal_table = os.path.join(peer_dir, "ogr.dbf")
subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", "-lco", "ENCODING=CP852", gdal_table,
                os.path.join(peer_dir, "gdal.csv")], check=True, capture_output=True)
use_here(gdal_table, "ogr2ogr table",
         [[False, n, str(q), d.replace("-", "")] for n, q, d in gdal_rows], memo=False)

# shapelib's dbfcreate and dbfadd: they mark no code page of their own
# choosing (always ISO-8859-1), so their table holds plain ASCII text.
shp_table = os.path.join(peer_dir, "shp.dbf")
subprocess.run(["dbfcreate", shp_table[:-4], "-s", "NAME", "12", "-n", "QTY", "8", "2"],
               check=True)
shp_rows = [("Delta", "4.50"), ("Alpha", "10.00"), ("Charly", "-2.25"), ("Bravo", "0.00")]
for n, q in shp_rows:
    subprocess.run(["dbfadd", shp_table, n, q], check=True)
use_here(shp_table, "dbfcreate table", [[False, n, q] for n, q in shp_rows], memo=False)

# LibreOffice Calc, a sheet saved as a dBase table in code page 852 (its
# default is UTF-8, which no dBase reader takes). Collected at the end.
calc_dir = os.path.join(scratch, "calc-writer")
os.makedirs(calc_dir)
calc_rows = gdal_rows
with open(os.path.join(calc_dir, "munka.csv"), "w", encoding="utf-8") as f:
    f.write("NAME,C,20;QTY,N,8,2;BORN,D\n")
    for n, q, d in calc_rows:
        f.write("%s;%d.25;%s\n" % (n, q, d))


def calc_table_here(out):
    calc_table = os.path.join(calc_dir, "munka.dbf")
    if not check(os.path.exists(calc_table), (), "LibreOffice wrote no table: %r" % out.stderr):
        return
    use_here(calc_table, "LibreOffice table",
             [[False, n, "%d.25" % q, d.replace("-", "")] for n, q, d in calc_rows], memo=False)


calc_convert(os.path.join(calc_dir, "munka.csv"), calc_dir,
             ["--infilter=CSV:59,34,76,1", "--convert-to", "dbf:dBase:25"], calc_table_here)

run_calc_jobs()

expected = [(f, m) for f, m in failures if f and f <= PENDING]
unexpected = [(f, m) for f, m in failures if not f or not f <= PENDING]


def label(faults):
    return "; ".join(FAULTS[f] for f in sorted(faults)) if faults else "no known fault"


if PENDING:
    print("defaults: pending (not on main yet, expected to fail): %s" %
          "; ".join(FAULTS[f] for f in sorted(PENDING)))
for f, m in expected:
    print("EXPECTED FAILURE [%s] %s" % (label(f), m))
for f in sorted(PENDING):
    if not any(f in faults for faults, _ in failures):
        print("defaults: %s is pending but no check shows it: take it off PENDING" % FAULTS[f])
print("defaults: %d checks, %d failed (%d expected), %.1f s" %
      (checks, len(failures), len(expected), time.monotonic() - started))
if unexpected:
    sys.exit("\n".join("FAILED [%s] %s" % (label(f), m) for f, m in unexpected))
