#!/usr/bin/python3
# Copies the programs of docs/examples/ (and examples/console.h) into
# docs/guide.md, with what each prints: the fenced blocks that follow a line
# "<!-- <path> -->" are replaced by the file and, for a program, its <name>.out.
# The test guide.shows-what-is-compiled fails until the guide agrees.
#   scripts/sync-guide.py
import os
import re

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
guide_path = os.path.join(root, "docs", "guide.md")
guide = open(guide_path, encoding="utf-8").read()


def block(lang, text):
    return "```" + lang + "\n" + text + "```\n"


def expand(match):
    path = match.group(1)
    code = open(os.path.join(root, path), encoding="utf-8").read()
    out = match.group(0)[: match.end(1) - match.start(0)] + " -->\n" + block("cpp", code)
    if path.endswith(".cc"):
        printed = open(os.path.join(root, path[:-3] + ".out"), encoding="utf-8").read()
        out += "\nIt prints:\n\n" + block("text", printed)
    return out


fence = r"```[a-z]*\n.*?```\n"
pattern = re.compile(r"<!-- (\S+) -->\n" + fence + r"(?:\nIt prints:\n\n" + fence + ")?", re.S)
marker = re.compile(r"<!-- (\S+) -->\n(?!```)")
guide = pattern.sub(expand, guide)
guide = marker.sub(expand, guide)
open(guide_path, "w", encoding="utf-8").write(guide)
