#!/usr/bin/env python3
"""A KALMO_COM1 naming a missing device: at the first poll tick measurement is
switched off, all port options are enabled again and the message box shows the
failure, without a crash and without keeping the processor busy."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402


def main(args):
    missing = os.path.join(args.out or "/nonexistent", "no-such-device")
    with e2e.Session(args.kalmo, start="2004-09-08 10:29:52", com1=missing, out=args.out) as s:
        text5 = s.box("Text5", inset_px=3)
        com2 = s.box("Option1(1)")
        idle = s.screenshot("idle.png")
        s.click("Command1")
        s.wait_until_fake("10:29:58")
        measuring = s.screenshot("measuring.png")
        e2e.check(measuring.count(text5, e2e.is_dark) == 0, "the message box is not empty")
        e2e.check(list(measuring.pixels(com2)) != list(idle.pixels(com2)),
                  "COM2 was not locked while measuring")

        s.wait_until_fake("10:30:03")
        failed = s.screenshot("failed.png")
        e2e.check(failed.count(text5, e2e.is_dark) > 20, "no message in the message box")
        e2e.check(list(failed.pixels(com2)) == list(idle.pixels(com2)),
                  "COM2 is not enabled again: measurement still on?")

        # Idle again: a busy loop would use the whole five seconds.
        used = s.kalmo_cpu_seconds()
        s.wait_until_fake("10:30:08")
        used = s.kalmo_cpu_seconds() - used
        e2e.check(used < 1.0, f"kalmo used {used:.2f} s of processor time in 5 s")
        s.assert_running()


if __name__ == "__main__":
    e2e.run(main)
