#!/usr/bin/env python3
"""kalmo --measure, never clicked: the controller hangs up in the middle of a
minute and its device is gone for two minutes, then a new simulator appears
on the same path. Measurement stays on, the message box shows the port
failure meanwhile, no minute is recorded while the device is gone, the
records resume by themselves within the minute of the return, and the
program's processor use while it retries is low.

The fake clock runs ten times faster than real time, so the two minutes
without the device take twelve real seconds: the program's timers, its
retries every few seconds and the simulator's replies all follow that
clock. Its processor time is taken per second of that clock, which is what a
PC running at real speed would see."""

import datetime as dt
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402

# Retrying a port every few seconds must cost well under 1 % of a core; the
# bound leaves room for a loaded machine and the sanitizer build. It is per
# second of the program's own clock, SPEED times real time: a loop that spun
# on a whole core would still show as 10 %, over three times the bound.
CPU_BOUND = 0.03
SPEED = 10


def minutes(log):
    return [line[45:50].decode() for line in log.split(b"\r\n") if line]


def main(args):
    # 9 requests for 10:31, then 3 of 10:32: the line dies at about 10:32:03.6.
    # Started 40 fake seconds early: at the faster clock a slow start (the
    # sanitizer build on a busy machine) would otherwise run into 10:31.
    with e2e.Session(args.kalmo, sim=args.sim, sim_args=["--hang-up-after", "12"],
                     start="2004-09-08 10:30:20", out=args.out, speed=SPEED,
                     kalmo_args=["--measure"]) as s:
        text5 = s.box("Text5", inset_px=3)
        up = s.fake_clock()
        e2e.check(up.time() < dt.time(10, 30, 55), f"the window came up only at {up:%H:%M:%S}")
        s.wait_until_fake("10:32:06")
        e2e.check(not s.sim_running(), "the simulator did not hang up")
        e2e.check(minutes(s.read_out_file("20040908.log")) == ["10:31"],
                  "10:31 was not recorded before the hang-up")

        # Two minutes without the device.
        s.wait_until_fake("10:32:10")
        cpu0, t0 = s.kalmo_cpu_seconds(), time.monotonic()
        s.wait_until_fake("10:32:40")
        shot = s.screenshot("device-gone.png")
        e2e.check(shot.count(text5, e2e.is_dark) > 20, "no port message while the device is gone")
        s.wait_until_fake("10:34:00")
        cpu = s.kalmo_cpu_seconds() - cpu0
        real = time.monotonic() - t0
        fake = real * SPEED
        share = cpu / fake
        figure = (f"processor while the device was gone: {cpu:.3f} s in {fake:.1f} s of the "
                  f"program's clock, {real:.1f} s real ({100 * share:.2f} % of a core at real "
                  f"speed)")
        print(figure)
        with open(os.path.join(s.out, "figures.txt"), "w") as f:
            f.write(figure + "\n")
        e2e.check(share < CPU_BOUND, f"kalmo used {100 * share:.2f} % of a core while the "
                  f"device was gone (bound {100 * CPU_BOUND:.0f} %)")
        e2e.check(minutes(s.read_out_file("20040908.log")) == ["10:31"],
                  "a minute was recorded while the device was gone")

        # Back on the same path at 10:34:05, on a new pseudo-terminal, on the
        # program's own clock (its log reads on from the first one's).
        s.wait_until_fake("10:34:05")
        before = len(s.sim_requests())
        back = s.fake_clock()
        s.start_sim(same_clock=True)
        # At real speed the 10:34 record was checked at 10:34:30; the faster
        # clock gets a margin, and no 10:35 record can come before 10:35.
        s.wait_until_fake("10:34:40")
        again = s.sim_requests()[before:]
        got = [r["byte"] for r in again]
        e2e.check(got[:9] == list(range(1, 10)), f"requests {got} after the return, expected 1 to 9")
        first = (again[0]["time"] - back).total_seconds()
        figure = f"first request {first:.1f} s after the device came back"
        print(figure)
        with open(os.path.join(s.out, "figures.txt"), "a") as f:
            f.write(figure + "\n")
        e2e.check(first <= 10, f"polling resumed {first:.1f} s after the device came back")
        log = s.read_out_file("20040908.log")
        e2e.check(minutes(log) == ["10:31", "10:34"],
                  f"records {minutes(log)}, expected 10:31 and then 10:34")
        readings = [r["reply"][4:8] for r in again[:9]]
        expected = (",".join(readings) + ",10:34").encode("latin-1")
        e2e.check(log.split(b"\r\n")[1] == expected,
                  f"day log {log!r}, expected its second line {expected!r}")
        shot = s.screenshot("device-back.png")
        e2e.check(shot.count(text5, e2e.is_dark) == 0, "the message box is not empty")
        journal = s.read_out_file("kalmo.out").decode("utf-8", "replace")
        for what in ("opened", "lost", "open again"):
            e2e.check(f"COM1 ({s.link}) {what}" in journal or f"COM1 {what}" in journal,
                      f"no journal line saying COM1 {what}:\n{journal}")
        s.assert_running()


if __name__ == "__main__":
    e2e.run(main, deadline_s=200)
