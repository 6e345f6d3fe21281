#!/usr/bin/env python3
"""kalmo-plot's CSV, figures and excursion list as a spreadsheet user gets
them: read back with Python's csv module, every time and value compared with
the day logs as read here, independently, by the logger's rules: the extremes
and their first minutes, the mean kinetic temperature, the minutes outside the
limits, and each excursion (a minute without a reading does not end one, nor
does midnight).

Usage: csv_read_back.py KALMO_PLOT
"""

import csv
import datetime as dt
import io
import math
import os
import random
import re
import subprocess
import sys
import tempfile

FIRST = dt.date(2025, 1, 27)
DAYS = 10
ABSENT = {FIRST + dt.timedelta(days=4)}
LOW, HIGH, ALLOWED = 10.0, 40.0, 3  # --limits 10:40:3

# A reading as text_value reads a leading number: blanks, a sign, digits with
# at most one point; no digit means no reading.
NUMBER = re.compile(r"[ \t]*([-+]?)(\d+\.?\d*|\.\d+)")
RECORD = re.compile(r"^(?:.{4},){9}([01]\d|2[0-3]):([0-5]\d)$", re.S)


def reading(field):
    m = NUMBER.match(field)
    if not m:
        return None
    v = float(m.group(2))
    return -v if m.group(1) == "-" else v


def lines_of(data):
    """The window's line rules: CR LF, LF or CR; at most 1500 lines."""
    text = data.decode("latin-1")
    out = re.split(r"\r\n|\n|\r", text)
    if out and out[-1] == "" and re.search(r"[\r\n]$", text):
        out.pop()
    if text == "":
        out = []
    return out[:1500]


def day_records(data):
    """Minute -> the readings of its later record."""
    records = {}
    for line in lines_of(data):
        m = RECORD.match(line)
        if m:
            records[int(m.group(1)) * 60 + int(m.group(2))] = [
                reading(line[5 * k:5 * k + 4]) for k in range(9)]
    return records


def random_field(rng):
    roll = rng.random()
    if roll < 0.08:
        return "__._"
    if roll < 0.12:
        return rng.choice([" 9.9", "-1.5", "0.5 ", "09.0", "-.5 ", "2x.5", "    ", "abcd", "+3.0"])
    return f"{rng.uniform(5, 45):4.1f}"


def write_days(folder, rng):
    for d in range(DAYS):
        day = FIRST + dt.timedelta(days=d)
        if day in ABSENT:
            continue
        full = d == 0
        minutes = list(range(1440)) if full else sorted(rng.sample(range(1440), 300))
        lines = []
        for m in minutes:
            fields = [random_field(rng) for _ in range(9)]
            lines.append(",".join(fields) + f",{m // 60:02d}:{m % 60:02d}")
        # A minute logged again later, a note, a line of another width.
        for _ in range(5):
            m = rng.choice(minutes)
            lines.insert(rng.randrange(len(lines) + 1),
                         ",".join(random_field(rng) for _ in range(9)) + f",{m // 60:02d}:{m % 60:02d}")
        lines.insert(rng.randrange(len(lines)), "checked by the night shift")
        lines.insert(rng.randrange(len(lines)), "23.55,23.4,__._,22.9,24.0,23.8,23.1,22.7,23.0,14:07")
        end = rng.choice(["\r\n", "\n"])
        with open(os.path.join(folder, day.strftime("%Y%m%d.log")), "wb") as f:
            f.write(end.join(lines).encode("latin-1") + end.encode())


def mkt(values):
    """Mean kinetic temperature, dH/R = 10,000 K, from the readings in kelvin."""
    mean = sum(math.exp(-10000 / (v + 273.15)) for v in values) / len(values)
    return 10000 / -math.log(mean) - 273.15


def stamp(when):
    return when.strftime("%Y-%m-%dT%H:%M")


def excursions(readings):
    """(start, end, minutes, peak, peak_time) of each run of readings outside
    the limits, from (when, value) in time order."""
    out = []
    run = None
    for when, v in readings:
        # In thousandths, so a tie between a peak below and one above is exact.
        milli, low, high = round(v * 1000), round(LOW * 1000), round(HIGH * 1000)
        off = low - milli if milli < low else milli - high if milli > high else None
        if off is None:
            if run:
                out.append(run)
            run = None
            continue
        if run is None:
            run = [when, when, off, v, when]
        elif off > run[2]:
            run[2:5] = [off, v, when]
        run[1] = when
    if run:
        out.append(run)
    return [(a, b, int((b - a).total_seconds()) // 60 + 1, peak, at) for a, b, _, peak, at in out]


def check_row(check, row, readings, minutes):
    """One row of figures against (when, value) of its channel's readings."""
    values = [v for _, v in readings]
    check(int(row["readings"]) == len(values), f"readings {row}")
    check(int(row["minutes_without_reading"]) == minutes - len(values), f"without {row}")
    if not values:
        check(row["min"] == row["max"] == row["mean"] == row["mkt"] == "" and
              row["status"] == "no readings", f"no figures {row}")
        return
    lo, hi = min(values), max(values)
    check(float(row["min"]) == lo and float(row["max"]) == hi, f"min/max {row}")
    check(row["min_time"] == stamp(next(w for w, v in readings if v == lo)) and
          row["max_time"] == stamp(next(w for w, v in readings if v == hi)), f"min/max times {row}")
    check(math.isclose(float(row["mean"]), sum(values) / len(values), abs_tol=0.0051),
          f"mean {row} want {sum(values) / len(values)}")
    check(math.isclose(float(row["mkt"]), mkt(values), abs_tol=0.0051), f"mkt {row} want {mkt(values)}")
    check(int(row["minutes_below"]) == sum(v < LOW for v in values) and
          int(row["minutes_above"]) == sum(v > HIGH for v in values), f"below/above {row}")
    found = excursions(readings)
    check(int(row["excursions"]) == len(found), f"excursions {row} want {len(found)}")
    want = ("within limits" if not found else
            "excursion" if any(e[2] > ALLOWED for e in found) else "allowed excursion")
    check(row["status"] == want, f"status {row} want {want}")


def run(plot, args, cwd):
    r = subprocess.run([plot] + args, cwd=cwd, capture_output=True, timeout=120)
    if r.returncode != 0:
        sys.exit(f"FAIL: kalmo-plot {' '.join(args)} ended with {r.returncode}:\n"
                 f"{r.stderr.decode(errors='replace')}")
    return r.stdout.decode()


def main():
    plot = os.path.abspath(sys.argv[1])
    rng = random.Random(4417)
    failures = []

    def check(ok, message):
        if not ok:
            failures.append(message)

    with tempfile.TemporaryDirectory() as work:
        logs = os.path.join(work, "logs")
        os.mkdir(logs)
        write_days(logs, rng)
        last = FIRST + dt.timedelta(days=DAYS - 1)
        span = ["--from", FIRST.isoformat(), "--to", last.isoformat(), "--dir", logs]
        run(plot, span + ["--csv", "out.csv"], work)

        expected = []
        for d in range(DAYS):
            day = FIRST + dt.timedelta(days=d)
            path = os.path.join(logs, day.strftime("%Y%m%d.log"))
            if os.path.exists(path):
                with open(path, "rb") as f:
                    recs = day_records(f.read())
                for m in sorted(recs):
                    expected.append((dt.datetime.combine(day, dt.time(m // 60, m % 60)), recs[m]))

        with open(os.path.join(work, "out.csv"), "rb") as f:
            raw = f.read()
        check(raw.count(b"\n") == raw.count(b"\r\n"), "every line of the CSV ends in CR LF")
        with open(os.path.join(work, "out.csv"), newline="") as f:
            rows = list(csv.reader(f, strict=True))
        check(rows[0] == ["time"] + [f"T{k}" for k in range(1, 10)], f"header {rows[0]}")
        check(len(rows) - 1 == len(expected), f"{len(rows) - 1} rows, want {len(expected)}")
        for row, (when, values) in zip(rows[1:], expected):
            got_time = dt.datetime.fromisoformat(row[0])
            got = [float(v) if v != "" else None for v in row[1:]]
            check(got_time == when and got == values and len(row[0]) == 16,
                  f"row {row} != {when.isoformat()} {values}")

        # The figures and the excursions, through the same reader.
        limits = ["--limits", f"{LOW:g}:{HIGH:g}:{ALLOWED}"]
        out = run(plot, span + limits + ["-s", "--format", "csv", "--excursions", "exc.csv"], work)
        table = list(csv.DictReader(io.StringIO(out, newline="")))
        check(len(table) == 9 * (DAYS + 1), f"{len(table)} figure rows")
        per_day = {}
        for when, values in expected:
            per_day.setdefault(when.date(), []).append((when, values))
        for row in table:
            k = int(row["channel"][1:]) - 1
            if row["date"] == "":
                readings = [(w, v[k]) for w, v in expected if v[k] is not None]
                check_row(check, row, readings, 1440 * DAYS)
                check(int(row["missing_minutes"]) == 1440 * DAYS - len(expected), f"missing {row}")
            else:
                day = per_day.get(dt.date.fromisoformat(row["date"]), [])
                readings = [(w, v[k]) for w, v in day if v[k] is not None]
                check_row(check, row, readings, 1440)
                check(int(row["missing_minutes"]) == 1440 - len(day), f"missing minutes {row}")

        # The excursion list: channel by channel, joined over midnight.
        with open(os.path.join(work, "exc.csv"), newline="") as f:
            listed = list(csv.reader(f, strict=True))
        check(listed[0] == "channel,name,start,end,minutes,peak,peak_time,allowed".split(","),
              f"excursion header {listed[0]}")
        want = []
        for k in range(9):
            for a, b, minutes, peak, at in excursions([(w, v[k]) for w, v in expected if v[k] is not None]):
                want.append([f"T{k + 1}", f"T{k + 1}", stamp(a), stamp(b), str(minutes), None, stamp(at),
                             "yes" if minutes <= ALLOWED else "no", peak])
        check(len(listed) - 1 == len(want), f"{len(listed) - 1} excursions, want {len(want)}")
        for got, w in zip(listed[1:], want):
            check(got[:5] + got[6:] == w[:5] + w[6:8] and float(got[5]) == w[8], f"excursion {got} want {w}")

    for f in failures[:20]:
        print("FAIL:", f)
    if failures:
        sys.exit(f"{len(failures)} failures")
    print(f"PASS: {len(expected)} CSV rows, {len(table)} figure rows and {len(listed) - 1} "
          "excursions read back")


if __name__ == "__main__":
    main()
