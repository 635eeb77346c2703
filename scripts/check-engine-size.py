#!/usr/bin/env python3
"""Checks the code's limits: no file in join/ (subfolders included) over 400
lines, no function over 80 lines in join/, cli/, ui/ or app/, no include cycle
among join/'s headers. A function is a body opened by a line holding only
"{" after its signature; its length counts the signature's first line to the
closing brace."""
import pathlib
import re
import sys

MAX_FILE, MAX_FUNCTION = 400, 80
top = pathlib.Path(__file__).resolve().parent.parent
root = top / "join"
bad = []
sources = [p for folder in ("join", "cli", "ui", "app") for p in sorted((top / folder).rglob("*.[ch]*"))]
for path in sources:
    name = str(path.relative_to(top))
    lines = path.read_text().splitlines()
    if root in path.parents and len(lines) > MAX_FILE:
        bad.append(f"{name}: {len(lines)} lines")
    for i, line in enumerate(lines):
        if line.strip() != "{" or i == 0:
            continue
        # The signature starts after the last line that ends a statement or block.
        start = i - 1
        while start > 0 and not re.search(r"[;{}]\s*$|^\s*(//|#)|^\s*$", lines[start - 1]):
            start -= 1
        if re.match(r"\s*(namespace|struct|class|enum|union|extern)\b", lines[start]) or "=" in lines[i - 1].split("//")[0][-3:]:
            continue
        depth, end = 0, i
        for end in range(i, len(lines)):
            depth += lines[end].count("{") - lines[end].count("}")
            if depth == 0:
                break
        if end - start + 1 > MAX_FUNCTION:
            bad.append(f"{name}:{start + 1}: function of {end - start + 1} lines: {lines[start].strip()}")
includes = {}
for path in sorted(root.rglob("*.h")):
    includes[str(path.relative_to(root))] = re.findall(r'#include "join/([^"]+)"', path.read_text())


def cycle_from(name, trail):
    if name in trail:
        return trail[trail.index(name):] + [name]
    for other in includes.get(name, []):
        found = cycle_from(other, trail + [name])
        if found:
            return found
    return None


for name in includes:
    found = cycle_from(name, [])
    if found:
        bad.append("include cycle: " + " -> ".join(found))
        break
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
