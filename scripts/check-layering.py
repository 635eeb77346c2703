#!/usr/bin/env python3
"""Checks who may include what: the command line (cli/), the window (ui/) and
start-up (app/) include only the engine's public headers, those at the top of
join/; the engine includes nothing of theirs and no wxWidgets; the window's
library does not link the command line's."""
import pathlib
import re
import sys

top = pathlib.Path(__file__).resolve().parent.parent
bad = []
include = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
for folder in ("cli", "ui", "app"):
    for path in sorted((top / folder).rglob("*.[ch]*")):
        for name in include.findall(path.read_text()):
            if name.startswith("join/") and "/" in name[len("join/"):]:
                bad.append(f"{path.relative_to(top)}: includes the engine's inner header {name}")
for path in sorted((top / "join").rglob("*.[ch]*")):
    for name in include.findall(path.read_text()):
        if name.startswith(("wx/", "cli/", "ui/", "app/")):
            bad.append(f"{path.relative_to(top)}: includes {name}")
for path in sorted((top / "ui").rglob("*.[ch]*")):
    for name in include.findall(path.read_text()):
        if name.startswith("cli/"):
            bad.append(f"{path.relative_to(top)}: includes the command line's {name}")
links = re.findall(r"target_link_libraries\(\s*quorvel_ui\b([^)]*)\)", (top / "ui" / "CMakeLists.txt").read_text())
if any("quorvel_cli" in line for line in links):
    bad.append("ui/CMakeLists.txt: quorvel_ui links quorvel_cli")
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
