#!/usr/bin/env python3
"""The week's CSV in a real spreadsheet: LibreOffice, headless, converts it
to ODS as a user's import would take it, and every time cell must be a date,
every reading a number and a missing reading an empty cell; in local time
and with --utc, over the week the clock is set back in Berlin."""

import csv
import datetime
import os
import subprocess
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ET

PLOT = os.path.abspath(sys.argv[1])
NS = {
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
}
OFFICE = "{%s}" % NS["office"]
TABLE = "{%s}" % NS["table"]


def write_week(folder):
    first = datetime.date(2026, 10, 22)
    for d in range(7):
        day = first + datetime.timedelta(days=d)
        if d == 2:
            continue  # no day log
        lines = []
        minutes = list(range(0, 1440, 7))
        if day == datetime.date(2026, 10, 25):
            # The hour from 02:00 twice, as the logger writes it.
            minutes = [m for m in minutes if m < 180] + [m for m in minutes if m >= 120]
        for i, m in enumerate(minutes):
            fields = ["%4.1f" % (15 + (m % 97) / 10 + k) for k in range(9)]
            if i % 11 == 0:
                fields[3] = "__._"
            if i % 13 == 0:
                fields[0] = "-2.5"
            lines.append(",".join(fields) + ",%02d:%02d" % (m // 60, m % 60))
        with open(os.path.join(folder, day.strftime("%Y%m%d.log")), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")


def cells(row):
    """The row's cells as (type, value, text), repeated cells expanded."""
    out = []
    for c in row.findall("table:table-cell", NS):
        n = int(c.get(TABLE + "number-columns-repeated", "1"))
        kind = c.get(OFFICE + "value-type")
        value = c.get(OFFICE + "date-value") if kind == "date" else c.get(OFFICE + "value")
        text = "".join(c.itertext())
        out.extend([(kind, value, text)] * n)
    return out


def check(work, env, utc):
    name = "week_utc.csv" if utc else "week.csv"
    args = [PLOT, "--from", "2026-10-22", "--to", "2026-10-28", "-d", "logs", "--csv", name, "-s"]
    if utc:
        args.append("--utc")
    subprocess.run(args, cwd=work, env=env, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(work, name), newline="") as f:
        rows = list(csv.reader(f))
    profile = "file://" + os.path.join(work, "profile")
    # Comma separated, UTF-8, from line 1, US English, special numbers
    # (dates and times) detected: the import dialog's settings for this file.
    subprocess.run(
        ["soffice", "-env:UserInstallation=" + profile, "--headless",
         "--infilter=CSV:44,34,76,1,,1033,false,true", "--convert-to", "ods",
         "--outdir", os.path.join(work, "ods"), os.path.join(work, name)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
    with zipfile.ZipFile(os.path.join(work, "ods", name[:-4] + ".ods")) as z:
        root = ET.fromstring(z.read("content.xml"))
    sheet = root.find(".//table:table", NS)
    table_rows = []
    for r in sheet.findall("table:table-row", NS):
        n = int(r.get(TABLE + "number-rows-repeated", "1"))
        c = cells(r)
        if all(kind is None and not text for kind, _, text in c):
            continue  # the sheet's empty tail
        table_rows.extend([c] * n)

    assert len(table_rows) == len(rows), (len(table_rows), len(rows))
    header = table_rows[0]
    assert header[0][2] == ("time (UTC)" if utc else "time"), header[0]
    assert [t for _, _, t in header[1:10]] == ["T%d" % k for k in range(1, 10)], header
    repeated = 0
    times = []
    for want, got in zip(rows[1:], table_rows[1:]):
        kind, when, _ = got[0]
        assert kind == "date", (want[0], got[0])
        if "T" not in when:
            when += "T00:00:00"  # midnight is written as the date alone
        assert when == want[0] + ":00", (want[0], when)
        for k in range(1, 10):
            kind, value, _ = got[k] if k < len(got) else (None, None, "")
            if want[k] == "":
                assert kind is None, (want, k, got[k])
            else:
                assert kind == "float" and float(value) == float(want[k]), (want, k, got[k])
        repeated += want[0].startswith("2026-10-25T02:")
        times.append(when)
    # In local time the hour from 02:00 is there twice (eight records each
    # pass); in UTC every time comes after the one before.
    if utc:
        assert all(a < b for a, b in zip(times, times[1:])), "UTC times in order"
    else:
        assert repeated == 16, repeated
    print("%s: %d rows, every time a date, every reading a number" % (name, len(rows) - 1))


def main():
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "logs"))
        write_week(os.path.join(work, "logs"))
        env = dict(os.environ, TZ="Europe/Berlin", QT_QPA_PLATFORM="offscreen")
        check(work, env, utc=False)
        check(work, env, utc=True)


if __name__ == "__main__":
    main()
