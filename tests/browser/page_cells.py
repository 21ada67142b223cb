#!/usr/bin/python3
# Opens an exported page in headless Chromium and checks what the browser
# made of it against the table's values.
#   page_cells.py <page> <expected> [<screenshot.png>]
# <expected>: Windows-1250 text, the title on the first line, then one line per
# record with the field values (as the table gives them) separated by tabs.
# Checks: the title, every header and data cell (text as the DOM holds it; a
# blank value shows as a no-break space), and that the page holds no element
# but the export's own (so no value became a script or an image) and that no
# script changed the document.
# Exit status 0: all good; 77: no browser; anything else: failure.
import html.parser
import os
import shutil
import subprocess
import sys
import tempfile

page, expected_path = sys.argv[1], sys.argv[2]
browser = shutil.which("chromium")
if not browser:
    sys.exit(77)

lines = open(expected_path, "rb").read().decode("cp1250").split("\n")
title, names, rows = lines[0], lines[1].split("\t"), [l.split("\t") for l in lines[2:] if l]

profile = tempfile.mkdtemp()
try:
    common = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile]
    url = "file://" + os.path.abspath(page)
    dom = subprocess.run(common + ["--dump-dom", url], capture_output=True, timeout=120,
                         check=True).stdout.decode("utf-8")
    if len(sys.argv) > 3:
        subprocess.run(common + ["--hide-scrollbars", "--window-size=880,170",
                                 "--screenshot=" + os.path.abspath(sys.argv[3]), url],
                       capture_output=True, timeout=120, check=True)
finally:
    shutil.rmtree(profile, ignore_errors=True)


class Cells(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attributes, self.cells, self.text = set(), [], [], None
        self.title = ""
        self.in_title = False

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag in ("html", "body"):
            self.attributes += attrs
        if tag in ("td", "th"):
            self.text = ""
        self.in_title = tag == "title"

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.cells.append((tag, self.text))
            self.text = None
        self.in_title = False

    def handle_data(self, data):
        if self.text is not None:
            self.text += data
        if self.in_title:
            self.title += data


p = Cells()
p.feed(dom)
failures = []
allowed = {"html", "head", "meta", "title", "body", "table", "caption", "tbody", "tr", "th", "td"}
if p.tags - allowed:
    failures.append("elements that the export did not write: %s" % sorted(p.tags - allowed))
if p.attributes:
    failures.append("a script changed the document: %r" % p.attributes)
if p.title != title:
    failures.append("title %r, expected %r" % (p.title, title))
got_names = [t for tag, t in p.cells if tag == "th"]
if got_names != names:
    failures.append("names %r, expected %r" % (got_names, names))
values = [t for tag, t in p.cells if tag == "td"]
expected = [v if v.strip(" ") else "\xa0" for row in rows for v in row]
if values != expected:
    failures.append("cells %r\n  expected %r" % (values, expected))
if failures:
    sys.exit("\n".join(failures))
