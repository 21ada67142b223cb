#!/usr/bin/python3
# Tables written by other programs, sorted by tabulo, read back by them.
#   peers.py <tabulo executable> <scratch dir>
# Exit status 0: all good; 77: a peer program is missing; anything else: failure.
import os
import shutil
import subprocess
import sys

tabulo, scratch = sys.argv[1], sys.argv[2]
try:
    import dbf
except ImportError:
    sys.exit(77)
for tool in ("dbfcreate", "dbfadd", "dbfdump", "shpcreate", "shpadd", "shpdump"):
    if not shutil.which(tool):
        sys.exit(77)

# The accent-folding weights of code page 852, written out independently of
# the library: accented vowels weigh as their plain letter of the same case.
FOLD = {}
for plain, accented in {"a": "áäâă", "e": "éëě", "i": "őíî", "o": "óöô", "u": "üůúű",
                        "A": "ÄÁĂ", "E": "É", "I": "Í", "O": "ŐÖÓ", "U": "ÜÚŰ"}.items():
    for ch in accented:
        FOLD[ch.encode("cp852")[0]] = ord(plain)


def folded(text):
    return bytes(FOLD.get(b, b) for b in text.encode("cp852"))


def run(path, key):
    out = subprocess.run([tabulo, path, key], capture_output=True, text=True, encoding="latin-1")
    if not out.stdout.endswith("O.K.\n") or out.returncode != 0:
        sys.exit("tabulo failed on %s: %r" % (path, out.stdout))


failures = []

# 1. A table written by python3-dbf, code page 852, a single terminator byte.
names = ["Zala Ágnes", "Ábrahám Ödön", "Abai Éva", "ábel", "Őri Ubul", "Orbán Ákos",
         "Éles Béla", "Elek Ilona", "Úr Ödön", "Ur Aladár", "Kiss Üdvöske", "Kis Ernő",
         "Abai Éva", "zeta", "Zeta"]
path = os.path.join(scratch, "peer1.dbf")
t = dbf.Table(path, "NAME C(20); N N(6,0); BORN D; OK L", dbf_type="db3", codepage="cp852")
t.open(dbf.READ_WRITE)
for i, n in enumerate(names):
    t.append((n, i, None, i % 2 == 0))
dbf.delete(t[3])
t.close()
run(path, "name")
t = dbf.Table(path)
t.open(dbf.READ_ONLY)
got = [(r.name.rstrip(), int(r.n), dbf.is_deleted(r)) for r in t]
t.close()
expected = sorted([(n, i, i == 3) for i, n in enumerate(names)],
                  key=lambda x: folded(x[0].ljust(20)))  # stable: equal keys keep order
if got != expected:
    failures.append("python3-dbf table: %r\n  expected %r" % (got, expected))

# 2. A table written by shapelib's dbfcreate and dbfadd.
path = os.path.join(scratch, "peer2")
subprocess.run(["dbfcreate", path, "-s", "CODE", "6", "-n", "QTY", "8", "2"], check=True)
rows = [("delta", "4.5"), ("alpha", "10"), ("charly", "-2.25"), ("bravo", "0"), ("alpha", "1")]
for code, qty in rows:
    subprocess.run(["dbfadd", path + ".dbf", code, qty], check=True)
run(path + ".dbf", "code+qty")
dump = subprocess.run(["dbfdump", path + ".dbf"], capture_output=True, text=True).stdout.split("\n")
got = [line.split()[0] for line in dump[1:] if line.strip()]
if got != ["alpha", "alpha", "bravo", "charly", "delta"]:
    failures.append("shapelib table: %r" % got)

# 3. A shapefile written by shapelib's tools: its n-th shape belongs to the
# n-th record, so the in-place sort refuses its attribute table and leaves all
# three files as they were; TABULO_SORT_ANYWAY=1 sorts it and says so.
base = os.path.join(scratch, "towns")
subprocess.run(["shpcreate", base, "point"], check=True)
subprocess.run(["dbfcreate", base, "-s", "TOWN", "10"], check=True)
for town, x, y in [("Szeged", "20.1", "46.2"), ("Eger", "20.3", "47.9"), ("Pecs", "18.2", "46.1")]:
    subprocess.run(["shpadd", base, x, y], check=True)
    subprocess.run(["dbfadd", base + ".dbf", town], check=True)
files = [base + ext for ext in (".dbf", ".shp", ".shx")]


def contents():
    return [open(f, "rb").read() for f in files]


before = contents()
out = subprocess.run([tabulo, base + ".dbf", "town"], capture_output=True, text=True,
                     encoding="latin-1")
expected_err = ("tabulo: not sorted: %s.shp (shapefile: its n-th shape belongs to the n-th "
                "record); TABULO_SORT_ANYWAY=1 sorts anyway\n"
                "tabulo: not sorted: %s.shx (shapefile index: its n-th shape belongs to the "
                "n-th record); TABULO_SORT_ANYWAY=1 sorts anyway\n") % (base, base)
if (not out.stdout.endswith("The sort is unsuccesful.\n") or out.returncode != 4
        or out.stderr != expected_err or contents() != before):
    failures.append("shapefile not refused: %r %r %r" % (out.stdout, out.returncode, out.stderr))
out = subprocess.run([tabulo, base + ".dbf", "town"], capture_output=True, text=True,
                     encoding="latin-1", env=dict(os.environ, TABULO_SORT_ANYWAY="1"))
dump = subprocess.run(["dbfdump", base + ".dbf"], capture_output=True, text=True).stdout.split("\n")
got = [line.split()[0] for line in dump[1:] if line.strip()]
if (not out.stdout.endswith("O.K.\n") or out.returncode != 0 or "left as it was: %s.shp" % base
        not in out.stderr or contents()[1:] != before[1:] or got != ["Eger", "Pecs", "Szeged"]):
    failures.append("shapefile sorted anyway: %r %r %r" % (out.stdout, out.stderr, got))

if failures:
    sys.exit("\n".join(failures))
