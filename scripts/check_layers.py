#!/usr/bin/env python3
"""The layers of the code, and a check that every #include points down.

The table below is the one place where the layers are written down; the
diagram in CONTRIBUTING.md draws it. Bottom up:

  1  the base library, the toolkit, the day-log library, the window's pure
     helpers
  2  the window: KALMO_form and its procedures
  3  the tools' libraries: report, exporter
  4  programs: the window's (main, tests, benchmarks, fuzz targets), the
     tools beside it, the simulator

A file may include its own group and the groups its row names. Only the
window's procedures, the files that define KALMO_form's members, include the
window's header; everything else that lives in the window's folders is a
pure helper and includes no window.

  check_layers.py [SOURCE_DIR]            exit 1 on an include that points up
  check_layers.py --folders [SOURCE_DIR]  the include graph, folder to folder
  check_layers.py --groups [SOURCE_DIR]   the same, group to group
  check_layers.py --lean PROGRAM...       exit 1 when a program needs Qt Widgets
                                          or Qt Gui (readelf -d)
  check_layers.py --no-widgets PROGRAM... the same for Qt Widgets and X11 alone,
                                          for a program that paints (kalmo-plot)
"""

import collections
import fnmatch
import os
import re
import subprocess
import sys

# Group, layer, the files it holds (first match wins, paths from the source
# folder), the other groups its files may include.
GROUPS = [
    # What the window and the headless tools share, below everything else.
    ("base", 1, ["src/base/*"], []),
    ("toolkit", 1, ["src/toolkit/*"], []),
    ("day log", 1,
     ["src/daylog/day_log_format.*", "src/daylog/day_log_scan.*", "src/daylog/day_seal.*",
      "src/daylog/text.*", "src/daylog/text_stream.*"],
     []),
    # Which of these folders' files are the window's is told by what they
    # define (window_procedure below); the rest are its pure helpers.
    ("window", 2, ["src/app/kalmo_form.h"], ["base", "toolkit", "day log", "window's helpers"]),
    ("window's programs", 4, ["src/app/main.cpp", "tests/*", "bench/*", "fuzz/*"],
     ["base", "toolkit", "day log", "window's helpers", "window", "tools' libraries",
      "tools and simulator"]),
    ("window's helpers", 1,
     ["src/app/*", "src/link/*", "src/daylog/*", "src/chart/*", "src/review/*"],
     ["base", "toolkit", "day log"]),
    ("tools' libraries", 3, ["src/report/*", "src/exporter/*"],
     ["base", "toolkit", "day log", "window's helpers"]),
    ("tools and simulator", 4, ["tools/*", "sim/*"],
     ["base", "toolkit", "day log", "window's helpers", "tools' libraries"]),
]

# Includes that point the wrong way today, each with why it may stay for now.
# Nothing else is let through.
KNOWN: set = set()

SCANNED = ["src", "tools", "sim", "bench", "fuzz", "tests"]
# Where a quoted include is looked for after the including file's folder.
INCLUDE_ROOTS = ["src", "tests", "sim", "tools"]
SOURCE = re.compile(r"\.(h|hpp|cpp|cc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
MEMBER = re.compile(r"\bKALMO_form::~?\w+\s*\(")


def source_files(root):
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d != "corpus")
            for name in sorted(files):
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(folder, name), root)


def window_procedure(path, text):
    """A file of the window's folders that defines KALMO_form's members."""
    return path.startswith("src/") and MEMBER.search(text) is not None


def group_of(path, text):
    if window_procedure(path, text):
        return "window"
    for name, _, patterns, _ in GROUPS:
        if any(fnmatch.fnmatchcase(path, p) for p in patterns):
            return name
    return None


def resolve(root, path, include):
    for base in [os.path.dirname(path)] + INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(base, include))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def read_tree(root):
    texts = {}
    for path in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            texts[path] = f.read()
    return texts


def check(root):
    texts = read_tree(root)
    allowed = {name: set(may) | {name} for name, _, _, may in GROUPS}
    layer = {name: n for name, n, _, _ in GROUPS}
    problems = []
    used_known = set()
    for path, text in texts.items():
        group = group_of(path, text)
        if group is None:
            problems.append(f"{path}: in no group of the layer table (scripts/check_layers.py)")
            continue
        for include in INCLUDE.findall(text):
            target = resolve(root, path, include)
            if target is None:
                problems.append(f'{path}: includes "{include}", which is no file of the tree')
                continue
            target_group = group_of(target, texts.get(target, ""))
            if target_group in allowed[group]:
                continue
            if (path, target) in KNOWN:
                used_known.add((path, target))
                continue
            if target_group == "window":
                why = "only the window's procedures include the window"
            elif layer[target_group] > layer[group]:
                why = f"layer {layer[group]} includes layer {layer[target_group]}, above it"
            else:
                why = f"the {group} includes nothing of the {target_group}"
            problems.append(f"{path} ({group}) includes {target} ({target_group}): {why}")
    for path, target in sorted(KNOWN - used_known):
        problems.append(f"{path} no longer includes {target}: take it out of KNOWN")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{len(texts)} files, every include points down")
    return 1 if problems else 0


def graph(root, by_group):
    """Folder -> folder (or group -> group) include counts, own ones left out;
    "UP" marks an arrow that the table does not allow."""
    texts = read_tree(root)
    allowed = {name: set(may) | {name} for name, _, _, may in GROUPS}
    edges = collections.Counter()
    for path, text in texts.items():
        for include in INCLUDE.findall(text):
            target = resolve(root, path, include)
            if target is None:
                continue
            if by_group:
                a, b = group_of(path, text), group_of(target, texts.get(target, ""))
            else:
                a, b = os.path.dirname(path), os.path.dirname(target)
            if a != b:
                edges[(a, b)] += 1
    for (a, b), n in sorted(edges.items(), key=lambda e: (str(e[0][0]), str(e[0][1]))):
        up = by_group and a in allowed and b not in allowed[a]
        print(f"{a} -> {b} ({n}){'  UP' if up else ''}")
    return 0


def lean(programs, gui_allowed=False):
    heavy = re.compile(r"\[(libQt6(Widgets|OpenGL)\S*|libX11\S*|libxcb\S*)\]" if gui_allowed else
                       r"\[(libQt6(Widgets|Gui|OpenGL)\S*|libX11\S*|libxcb\S*)\]")
    status = 0
    for program in programs:
        out = subprocess.run(["readelf", "-d", program], capture_output=True, text=True,
                             check=True).stdout
        found = heavy.findall(out)
        if found:
            print(f"{program} needs {', '.join(f[0] for f in found)}")
            status = 1
        else:
            print(f"{program}: no window libraries")
    return status


def main(argv):
    if argv[:1] == ["--lean"]:
        return lean(argv[1:])
    if argv[:1] == ["--no-widgets"]:
        return lean(argv[1:], gui_allowed=True)
    if argv[:1] in (["--folders"], ["--groups"]):
        return graph(argv[1] if len(argv) > 1 else ".", argv[0] == "--groups")
    return check(argv[0] if argv else os.path.join(os.path.dirname(__file__), ".."))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
