#!/usr/bin/env python3
"""kalmo --measure with a flapping device, during a minute's polls: lost,
open again a few seconds later, lost again for good within the same minute,
then three minutes without it. The second "lost" comes within the journal's
minute of the first and is held back, but not dropped: when that minute is
over it is written, so the journal ends with the port's real state. The
fake clock runs at ten times real time."""

import datetime as dt
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402


def main(args):
    with e2e.Session(args.kalmo, sim=args.sim, start="2004-09-08 10:29:05", out=args.out,
                     speed=10, kalmo_args=["--measure"]) as s:
        day = dt.date(2004, 9, 8)
        # The poll at 10:30:03 finds it gone, the retry 3 s later finds it
        # back and polls again at once, and the poll after 10:30:10 finds it
        # gone for good.
        s.wait_until_fake_clock(dt.datetime.combine(day, dt.time(10, 30, 2, 300000)))
        s.unplug()
        s.wait_until_fake_clock(dt.datetime.combine(day, dt.time(10, 30, 4)))
        s.start_sim(same_clock=True)
        s.wait_until_fake_clock(dt.datetime.combine(day, dt.time(10, 30, 10)))
        s.unplug()
        s.wait_until_fake("10:33:45")
        s.assert_running()
        journal = s.journal()
        log = s.day_log("20040908.log").decode("latin-1")

    print("records:\n" + log.replace("\r\n", "\n"), end="")
    print("journal:\n" + "\n".join(journal))
    port = [line.split(" kalmo: ", 1)[1] for line in journal if " kalmo: COM1 " in line]
    e2e.check(any("open again" in line for line in port), f"the device never came back: {port}")
    e2e.check(port and " lost: " in port[-1],
              f"the journal's last word on the port is not that it is lost: {port}")
    e2e.check(len(port) <= 4, f"more than one line a minute about the port: {port}")
    e2e.check(not log, "no minute had its nine polls on the device")


if __name__ == "__main__":
    e2e.run(main, deadline_s=120)
