#!/usr/bin/env python3
"""The month's PDF report as an auditor reads it, with Poppler's own tools:
page 1 holds the summary table (a row for every channel) and the conclusion
and says that a day log was changed after its seal; the appendix lists every
day log's SHA-256 (worked out here with hashlib) and seal; the signature
block is on the last page; no channel's heading is left alone at the foot of a
page; fonts are embedded; on A4 and on letter. Rendered
in greyscale (pdftoppm -gray), each channel's line and marker in the legend
are told apart from every other's.

The folder has a long path with a Chinese name in it. The month: a freezer
at -25 °C with a door opening, an oven at 120 °C with an
overshoot, a fridge whose probe gives no reading from 12:00 to 12:09 on one
day, a missing day, minutes without a record, a channel without readings.

Usage: audit_report_test.py KALMO_PLOT [FOLDER]  (FOLDER keeps the month,
its PDF and the pages rendered, for a look)
"""

import csv
import datetime as dt
import hashlib
import itertools
import math
import os
import re
import subprocess
import sys
import tempfile

PLOT = os.path.abspath(sys.argv[1])
FIRST = dt.date(2025, 11, 1)
DAYS = 30
ABSENT = FIRST + dt.timedelta(days=9)     # no day log
DOOR = FIRST + dt.timedelta(days=4)       # the freezer's door stands open 14:00-14:19
OVERSHOOT = FIRST + dt.timedelta(days=11)  # the oven overshoots at 08:00
SILENT = FIRST + dt.timedelta(days=13)    # the fridge's probe silent 12:00-12:09
EDITED = FIRST + dt.timedelta(days=19)    # changed after its seal

SITE = """; The day logs in this folder: one controller, three chambers.
[site]
name=North stability store, building 4
chamber=Freezer F-2, oven O-1, fridge C-3
controller=ZP4417
serial=ZP-2024-0117

[T1]
name=Freezer
location=F-2, rack 2, top shelf, back left
probe=PT100 A-1187
certificate=CAL-2025-0415
calibrated=2025-04-15
due=2026-04-15
low=-30
high=-20
allowed_minutes=10

[T2]
name=Oven
location=O-1, middle shelf
probe=TC-K 0093
certificate=CAL-2025-0188
calibrated=2025-02-01
due=2025-11-20
low=115
high=125
allowed_minutes=5

[T3]
name=Fridge
location=C-3, door shelf
low=2
high=8
"""


def field(v):
    if v is None:
        return "__._"
    s = f"{v:4.1f}"
    return s if len(s) == 4 else f"{v:4.0f}."[:4] if abs(v) >= 100 else s[:4]


def readings(day, m):
    d = (day - FIRST).days
    t1 = -25 + 0.8 * math.sin(m / 97 + d)
    if day == DOOR and 840 <= m < 860:
        t1 = -25 + 13 * math.sin(math.pi * (m - 840) / 20)
    t2 = 120 + 1.6 * math.sin(m / 41 + d)
    if day == OVERSHOOT and 480 <= m < 520:
        t2 = 120 + 8 * math.sin(math.pi * (m - 480) / 40)
    t3 = 5 + 1.5 * math.sin(m / 200 + d)
    if day == SILENT and 720 <= m < 730:
        t3 = None
    rest = [21 + math.sin(m / 300 + k + d) for k in range(5)]
    return [t1, t2, t3] + rest + [None]


def write_month(folder):
    for d in range(DAYS):
        day = FIRST + dt.timedelta(days=d)
        if day == ABSENT:
            continue
        lines = []
        for m in range(1440):
            if day == DOOR and 600 <= m < 604:
                continue  # the logger was off for four minutes
            lines.append(",".join(field(v) for v in readings(day, m)) + f",{m // 60:02d}:{m % 60:02d}\r\n")
        with open(os.path.join(folder, day.strftime("%Y%m%d.log")), "w", newline="") as f:
            f.writelines(lines)
    with open(os.path.join(folder, "kalmo-site.ini"), "w") as f:
        f.write(SITE)


def seal(folder):
    """Each day log sealed as the logger seals it; one edited afterwards."""
    for name in sorted(os.listdir(folder)):
        if name.endswith(".log"):
            out = subprocess.run(["sha256sum", name], cwd=folder, check=True, capture_output=True).stdout
            with open(os.path.join(folder, name + ".sha256"), "wb") as f:
                f.write(out)
    path = os.path.join(folder, EDITED.strftime("%Y%m%d.log"))
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data[0:4] = b"-20."  # a reading "mended" by hand
    with open(path, "wb") as f:
        f.write(data)


def tool(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def pgm(path):
    """A binary PGM as (width, height, bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    magic, w, h, maxval, pixels = re.match(rb"(P5)\s+(\d+)\s+(\d+)\s+(\d+)\s(.*)", data, re.S).groups()
    return int(w), int(h), pixels


def legend_samples(pdf, work, dpi=150):
    """Each channel's legend sample on page 1 in greyscale, as a set of its
    dark pixels relative to the sample's corner."""
    words = tool(["pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"])
    boxes = {}
    for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">(T[1-9])</word>', words):
        x, y0, y1, name = float(m[1]), float(m[2]), float(m[3]), m[4]
        if name not in boxes or y0 > boxes[name][1]:  # the legend is the page's lowest "Tk"
            boxes[name] = (x, y0, y1)
    tool(["pdftoppm", "-gray", "-r", str(dpi), "-f", "1", "-l", "1", pdf, os.path.join(work, "grey")])
    w, h, pixels = pgm(os.path.join(work, [n for n in os.listdir(work) if n.startswith("grey")][0]))
    scale = dpi / 72.0
    samples = {}
    for name, (x, y0, y1) in boxes.items():
        # The sample is 34 of the report's pixels (96 to the inch) wide, 5 left of the name.
        right = x - 5 * 0.75
        left = right - 34 * 0.75
        mid = (y0 + y1) / 2
        dark = set()
        for py in range(int((mid - 5) * scale), int((mid + 5) * scale)):
            for px in range(int(left * scale), int(right * scale)):
                if pixels[py * w + px] < 225:  # ink, however light its grey
                    dark.add((px - int(left * scale), py - int((mid - 5) * scale)))
        samples[name] = dark
    return samples


def check_report(pdf, folder, work, failures):
    def check(ok, message):
        if not ok:
            failures.append(f"{os.path.basename(pdf)}: {message}")

    pages = int(re.search(r"Pages:\s+(\d+)", tool(["pdfinfo", pdf]))[1])
    fonts = tool(["pdffonts", pdf]).splitlines()[2:]
    check(fonts and all(line.split()[-5] == "yes" for line in fonts), f"fonts not embedded: {fonts}")
    check(any("UMing" in line for line in fonts), f"the Chinese folder name has its face: {fonts}")

    first = tool(["pdftotext", "-layout", "-f", "1", "-l", "1", pdf, "-"])
    for row in ("T1 Freezer", "T2 Oven", "T3 Fridge", "T4", "T5", "T6", "T7", "T8", "T9"):
        check(re.search(rf"^\s*{row}\s+(-?[\d.]+ to|none)", first, re.M), f"page 1 has no row for {row}")
    check(re.search(r"Conclusion: Not within limits: T1 Freezer \(1 excursion.*T2 Oven \(1 excursion", first),
          "page 1's conclusion")
    check("1 day log was changed after it was sealed: " + EDITED.strftime("%Y%m%d.log") in first,
          "page 1 says a day log was changed")
    check("ΔH/R = 10,000 K" in first, "page 1 states the MKT's constant")
    # The whole folder, wrapped but never cut, its Chinese name too.
    raw = re.sub(r"\s+", "", tool(["pdftotext", "-f", "1", "-l", "1", pdf, "-"]))
    check(re.sub(r"\s+", "", os.path.abspath(folder)) in raw, "page 1 names the whole folder")

    whole = tool(["pdftotext", "-layout", pdf, "-"])
    for name in sorted(n for n in os.listdir(folder) if n.endswith(".log")):
        with open(os.path.join(folder, name), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        seal = "changed after it was sealed" if name == EDITED.strftime("%Y%m%d.log") else "sealed, unchanged"
        check(re.search(rf"^{name}\s+\d+\s+\d+\s+{digest}\s+{seal}$", whole, re.M),
              f"the appendix lists {name} with {digest} and '{seal}'")
    # No digest runs into the seal beside it.
    boxes = tool(["pdftotext", "-bbox", pdf, "-"])
    words = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>', boxes)
    for i, (x0, y0, x1, text) in enumerate(words[:-1]):
        if re.fullmatch(r"[0-9a-f]{64}", text):
            nx0, ny0 = float(words[i + 1][0]), float(words[i + 1][1])
            check(ny0 != float(y0) or nx0 > float(x1), f"the digest {text} runs into '{words[i + 1][3]}'")
    check("2025-11-14T12:00  " in whole.replace("\u00a0", " ") or
          re.search(r"T3 Fridge: \d+ stretch(es)?, \d+ minutes", whole), "the fridge's stretch is listed")
    # A channel's heading over its list of excursions or stretches is on the
    # page of the list's header, never alone at the foot of the page before.
    for number, page in enumerate(whole.split("\f"), 1):
        lines = [line.strip() for line in page.splitlines() if line.strip()]
        for i, line in enumerate(lines):
            if re.search(r": \d+ excursions?, \d+ longer than allowed$|: \d+ stretch(es)?, \d+ minutes$", line):
                check(i + 1 < len(lines) and re.match(r"(Start|From)\b", lines[i + 1]),
                      f"page {number}: '{line}' is not above its list")
    last = tool(["pdftotext", "-layout", "-f", str(pages), "-l", str(pages), pdf, "-"])
    for words in ("Review and approval", "Prepared by", "Reviewed by", "Approved by", "Printed name",
                  "Meaning of the signature", "no electronic signature"):
        check(words in last, f"the last page has '{words}'")

    samples = legend_samples(pdf, work)
    check(sorted(samples) == [f"T{k}" for k in range(1, 10)], f"legend entries {sorted(samples)}")
    for name, dark in samples.items():
        check(len(dark) > 40, f"{name}'s legend sample has ink ({len(dark)} dark pixels)")
    for a, b in itertools.combinations(sorted(samples), 2):
        differ = len(samples[a] ^ samples[b])
        check(differ >= 0.25 * max(len(samples[a]), len(samples[b])),
              f"{a} and {b} look alike in greyscale ({differ} pixels differ)")
    return pages


def main():
    keep = sys.argv[2] if len(sys.argv) > 2 else None
    with tempfile.TemporaryDirectory() as scratch:
        work = keep or scratch
        # A long folder path, with a Chinese name in it.
        folder = os.path.join(work, "實驗室 溫度記錄", "stability-studies-" * 8 + "long-term", "month")
        os.makedirs(folder, exist_ok=True)
        write_month(folder)
        seal(folder)
        failures = []
        span = ["--from", FIRST.isoformat(), "--to", (FIRST + dt.timedelta(days=DAYS - 1)).isoformat(),
                "-d", folder]
        for paper in ("a4", "letter"):
            pdf = os.path.join(work, f"month-{paper}.pdf")
            r = subprocess.run([PLOT] + span + ["-o", pdf, "--paper", paper, "--excursions",
                                                os.path.join(work, "excursions.csv")],
                               capture_output=True, text=True, timeout=120)
            if r.returncode != 0:
                sys.exit(f"FAIL: kalmo-plot ended with {r.returncode}: {r.stderr}")
            if EDITED.strftime("%Y%m%d.log") + ": changed after it was sealed" not in r.stderr:
                failures.append(f"standard error names the changed day log: {r.stderr}")
            render = os.path.join(work, f"render-{paper}")
            os.makedirs(render, exist_ok=True)
            pages = check_report(pdf, folder, render, failures)

        with open(os.path.join(work, "excursions.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        door = [r for r in rows if r["channel"] == "T1"]
        if len(door) != 1 or not door[0]["start"].startswith(DOOR.isoformat()) or door[0]["allowed"] != "no":
            failures.append(f"the freezer's door opening: {door}")

    for f in failures[:30]:
        print("FAIL:", f)
    if failures:
        sys.exit(f"{len(failures)} failures")
    print(f"PASS: {pages} pages on letter; the freezer's excursions: {door}")


if __name__ == "__main__":
    main()
