#!/usr/bin/env python3
"""The controller hangs up in the middle of a minute: kalmo closes the dead line
instead of spinning on its errors, the next poll tick reports the port, and
measurement stops. When the controller is back, starting measurement works
again: the next minute is asked for and logged.

The fake clock runs SPEED times faster than real time, so the minute's wait
for the next record takes seconds; the program's timers and the simulator's
replies follow that clock."""

import datetime as dt
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402

SPEED = 10
# A program that kept a dead line open would spin on its errors, at a whole
# core of real time whatever the clock's speed: the bound is on real time.
CPU_SHARE_BOUND = 0.2


def main(args):
    # Started early enough that the window is up, at the faster clock, well
    # before the user's click at 10:29:52.
    with e2e.Session(args.kalmo, sim=args.sim, sim_args=["--hang-up-after", "3"],
                     start="2004-09-08 10:29:20", out=args.out, speed=SPEED) as s:
        text5 = s.box("Text5", inset_px=3)
        up = s.fake_clock()
        e2e.check(up.time() < dt.time(10, 29, 50), f"the window came up only at {up:%H:%M:%S}")
        s.wait_until_fake("10:29:52")
        s.click("Command1")
        # The third request goes out at about 10:30:03 and the line dies
        # about 0.6 s later; the fourth poll tick finds no device.
        s.wait_until_fake("10:30:05")
        e2e.check(not s.sim_running(), "the simulator did not hang up")
        got = [r["byte"] for r in s.sim_requests()]
        e2e.check(got == [1, 2, 3], f"requests {got}, expected 1, 2, 3 before the hang-up")

        used, t0 = s.kalmo_cpu_seconds(), time.monotonic()
        s.wait_until_fake("10:30:10")
        used, real = s.kalmo_cpu_seconds() - used, time.monotonic() - t0
        e2e.check(used < CPU_SHARE_BOUND * real,
                  f"kalmo used {used:.2f} s of processor time in {real:.2f} s "
                  f"(5 s of its clock)")
        shot = s.screenshot("after-hang-up.png")
        e2e.check(shot.count(text5, e2e.is_dark) > 20, "no port message after the hang-up")
        # Measurement was off by second 15: no record for 10:30.
        s.wait_until_fake("10:30:22")
        e2e.check(not os.path.exists(os.path.join(s.out, "20040908.log")),
                  "a record was written after the port failed")

        # The controller is back; the user starts measurement again.
        s.start_sim(same_clock=True)
        s.click("Command1")
        # The 10:31 record is in at second 15; the next minute's requests
        # start only at 10:32.
        s.wait_until_fake("10:31:30")
        again = s.sim_requests()[3:]
        got = [r["byte"] for r in again]
        e2e.check(got == list(range(1, 10)), f"requests {got} after the return, expected 1 to 9")
        readings = [r["reply"][4:8] for r in again]
        line = s.read_out_file("20040908.log")
        expected = (",".join(readings) + ",10:31\r\n").encode("latin-1")
        e2e.check(line == expected, f"day log {line!r}, expected {expected!r}")
        shot = s.screenshot("after-return.png")
        e2e.check(shot.count(text5, e2e.is_dark) == 0, "the message box is not empty")
        s.assert_running()


if __name__ == "__main__":
    e2e.run(main)
