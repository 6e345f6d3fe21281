#!/usr/bin/env python3
"""The real kalmo asks a controller on a pseudo-terminal for channels 1 to 9,
one a second, within seconds 01 to 10 of the first minute after measurement is
switched on, and shows the readings."""

import datetime as dt
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402


def main(args):
    with e2e.Session(args.kalmo, sim=args.sim, start="2004-09-08 10:29:50", out=args.out) as s:
        before = s.screenshot("before.png")
        s.click("Command1")
        e2e.check(s.fake_now() < dt.datetime(2004, 9, 8, 10, 29, 59),
                  "kalmo started too slowly: the click came after second 59")
        s.wait_until_fake("10:30:12")
        after = s.screenshot("after.png")
        requests = s.sim_requests()

        got = [r["byte"] for r in requests]
        e2e.check(got == list(range(1, 10)), f"requests {got}, expected bytes 1 to 9 in order")
        minute = dt.datetime(2004, 9, 8, 10, 30, 0)
        for r in requests:
            offset = (r["time"] - minute).total_seconds()
            e2e.check(1.0 <= offset < 10.0,
                      f"request {r['byte']} at {r['time']:%H:%M:%S.%f}, outside seconds 01 to 10")
        for a, b in zip(requests, requests[1:]):
            gap = (b["time"] - a["time"]).total_seconds()
            e2e.check(0.7 <= gap <= 1.3, f"requests {a['byte']} and {b['byte']} {gap:.3f} s apart")

        # Each reading box shows something other than its start-up "__._".
        for k in range(9):
            box = s.box(f"Text2({k})", inset_px=2)
            e2e.check(list(before.pixels(box)) != list(after.pixels(box)),
                      f"the box of T{k + 1} still shows what it showed before measuring")
        s.assert_running()


if __name__ == "__main__":
    e2e.run(main)
