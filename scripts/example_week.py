#!/usr/bin/env python3
"""Writes the example week of day logs that the README's report pictures
show: nine channels of a small laboratory from 2026-12-14 to 2026-12-20, one
record a minute, with what real weeks have: a day the logger was off
(2026-12-17), a morning when the PC was restarted (2026-12-19, 09:10-10:44),
a sensor that dropped out now and then (T6), and readings of a blank or a
sign; and the folder's site file, the README's example of one.

Usage: example_week.py FOLDER
"""

import datetime as dt
import math
import os
import random
import sys

FIRST = dt.date(2026, 12, 14)
OFF_DAY = dt.date(2026, 12, 17)
RESTART = (dt.date(2026, 12, 19), 9 * 60 + 10, 10 * 60 + 44)

SITE = """\
; kalmo-site.ini: what the day logs in this folder measured.
[site]
name=Materials lab, building 2
chamber=Room 2.14 and its cold store
controller=ZP4417
serial=ZP4417-00321
; the channels with a probe (all nine here)
channels=1-9

[T1]
name=Fridge
location=cold store, middle shelf
probe=PT100 A-1187
certificate=CAL-2026-0415
calibrated=2026-04-15
due=2027-04-15
low=2
high=8
allowed_minutes=15

[T2]
name=Office
location=desk by the door

[T3]
name=Outside
location=north wall

[T4]
name=Incubator
location=incubator 1, top shelf
probe=PT100 B-0042
certificate=CAL-2026-0388
calibrated=2026-03-02
due=2027-03-02
low=36.5
high=37.5
allowed_minutes=5

[T5]
name=Bench
[T6]
name=Rack
[T7]
name=Roof
[T8]
name=Cellar
[T9]
name=Boiler
low=40
high=50
"""


def readings(rng, day, minute):
    t = (day * 1440 + minute) / 1440.0  # days since the first
    hour = minute / 60.0
    daylight = math.sin(2 * math.pi * (hour - 9) / 24)
    working = 1.0 if day % 7 < 5 and 8 <= hour < 18 else 0.0
    values = [
        4.0 + 1.2 * math.sin(2 * math.pi * minute / 47) + 0.1 * rng.gauss(0, 1),  # fridge
        19.5 + 2.0 * working + 0.6 * daylight + 0.05 * rng.gauss(0, 1),  # office
        6.0 + 5.0 * daylight + 1.5 * math.sin(t / 1.7) + 0.2 * rng.gauss(0, 1),  # outside
        37.0 + 0.15 * rng.gauss(0, 1),  # incubator
        22.0 + 9.0 * working * (0.5 + 0.5 * math.sin(2 * math.pi * minute / 90)),  # bench
        24.0 + 1.0 * math.sin(t * 2.3) + 0.1 * rng.gauss(0, 1),  # rack
        30.0 + 8.0 * max(0.0, daylight) + 0.3 * rng.gauss(0, 1),  # roof
        12.0 + 0.3 * math.sin(t) + 0.05 * rng.gauss(0, 1),  # cellar
        45.0 + 2.5 * math.sin(2 * math.pi * minute / 180) + 0.2 * rng.gauss(0, 1),  # boiler
    ]
    fields = []
    for ch, v in enumerate(values, start=1):
        if ch == 6 and rng.random() < 0.004:
            fields.append("__._")
        else:
            fields.append(f"{v:4.1f}")
    return fields


def main():
    # An option is not a folder: "--help" made a folder of that name.
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__.strip())
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(4417)
    for d in range(7):
        day = FIRST + dt.timedelta(days=d)
        if day == OFF_DAY:
            continue
        lines = []
        for m in range(1440):
            if day == RESTART[0] and RESTART[1] <= m < RESTART[2]:
                continue
            lines.append(",".join(readings(rng, d, m)) + f",{m // 60:02d}:{m % 60:02d}\r\n")
        with open(os.path.join(folder, day.strftime("%Y%m%d.log")), "w", newline="") as f:
            f.write("".join(lines))
    with open(os.path.join(folder, "kalmo-site.ini"), "w") as f:
        f.write(SITE)


if __name__ == "__main__":
    main()
