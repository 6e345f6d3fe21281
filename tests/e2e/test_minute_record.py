#!/usr/bin/env python3
"""One measured minute on the real program: at second 15 the day log gets
exactly the line the controller's replies make, byte for byte, after the
lines that were there, and a few seconds later the chart shows the day's
curves in their colours."""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402

# Curve colours of T1 to T9 as the screen shows them (red, green, blue).
COLOURS = [(192, 0, 0), (192, 64, 0), (192, 192, 0), (0, 192, 0), (0, 192, 192),
           (0, 0, 192), (128, 128, 255), (192, 0, 192), (128, 128, 128)]


def earlier_minutes():
    """00:00 to 10:29 of the day, nine curves 4 degrees apart, so that each
    colour has a stretch of chart of its own."""
    lines = []
    for m in range(10 * 60 + 30):
        fields = [f"{8 + 4 * ch + 1.5 * math.sin(m / 90 + ch):04.1f}" for ch in range(9)]
        lines.append(",".join(fields) + f",{m // 60:02d}:{m % 60:02d}\r\n")
    return "".join(lines).encode("ascii")


def main(args):
    log_name = "20040908.log"
    before = earlier_minutes()
    with e2e.Session(args.kalmo, sim=args.sim, start="2004-09-08 10:29:50", out=args.out,
                     day_logs={log_name: before}) as s:
        s.click("Command1")
        s.wait_until_fake("10:30:24")
        shot = s.screenshot("after_record.png")
        requests = s.sim_requests()
        log = s.read_out_file(log_name)
        s.assert_running()

    got = [r["byte"] for r in requests]
    e2e.check(got == list(range(1, 10)), f"requests {got}, expected bytes 1 to 9")
    e2e.check(all(r["fault"] == "none" for r in requests), "the simulator injected a fault")
    readings = [r["reply"][4:8] for r in requests]
    expected = before + (",".join(readings) + ",10:30\r\n").encode("ascii")
    e2e.check(log == expected,
              f"day log ends {log[len(before):]!r}, expected {expected[len(before):]!r}")

    # The chart, from 0 h to 10.5 h, inside the frame.
    x0, y0 = s.to_screen(700, 1000)
    x1, y1 = s.to_screen(700 + 630 * 8000 / 1440, 5000)
    chart = (int(x0) + 2, int(y0) + 2, int(x1 - x0) - 4, int(y1 - y0) - 4)
    for ch, colour in enumerate(COLOURS, start=1):
        n = shot.count(chart, lambda p, c=colour: tuple(p) == c)
        e2e.check(n >= 50, f"the curve of T{ch} shows {n} pixels of its colour {colour}")


if __name__ == "__main__":
    e2e.run(main)
