#!/usr/bin/env python3
"""A controller that stops answering behind a line that stays open, on the
real program: zp4417-sim answers 10:30's requests but never channel 9's, is
silent from 10:31 for three minutes, and answers again at 10:34. The records
of the silent minutes hold nine "__._" (the minutes were measured and had no
reading), T9 is "__._" in every record, the other channels hold what the
simulator sent, and the journal says when the controller fell silent and
when it answered again. With --measure, or in the window's own mode after a
click (--mode window). The fake clock runs at ten times real time."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402

NO = "__._"
# Replies a busy machine delays past their receive window (110 ms of real
# time at 10x) show "__._"; the other checks leave no room for it.
LATE_ALLOWED = 2


def main(args):
    mode = args.mode
    kalmo_args = ["--measure"] if mode == "measure" else []
    # 10:30: channels 1 to 8 answer; requests 10 to 36 (10:31 to 10:33)
    # none; 10:34 as 10:30.
    sim_args = ["--silent", "9", "--fall-silent-after", "9", "--silent-for", "27"]
    with e2e.Session(args.kalmo, sim=args.sim, sim_args=sim_args, start="2004-09-08 10:29:05",
                     out=args.out, speed=10, kalmo_args=kalmo_args) as s:
        if mode == "window":
            # After 10:29's second 15, so the first record is 10:30's.
            s.wait_until_fake("10:29:20")
            s.click("Command1")
        s.wait_until_fake("10:32:30")
        s.screenshot("silent.png")  # the boxes still show 10:30's readings
        s.wait_until_fake("10:34:25")
        s.assert_running()
        log = s.day_log("20040908.log").decode("latin-1")
        journal = s.journal()
        requests = s.sim_requests()

    print("records:\n" + log.replace("\r\n", "\n"), end="")
    print("journal:\n" + "\n".join(journal))
    lines = log.split("\r\n")[:-1]
    got = {line[45:50]: line.split(",")[:9] for line in lines}
    e2e.check([line[45:50] for line in lines] == ["10:30", "10:31", "10:32", "10:33", "10:34"],
              "records for 10:30 to 10:34 expected")
    late = 0
    for minute in ("10:30", "10:34"):
        sent = {r["channel"]: r["reply"][4:8] for r in requests
                if r["time"].strftime("%H:%M") == minute and r["fault"] == "none"}
        for ch in range(1, 9):
            field = got[minute][ch - 1]
            e2e.check(field in (sent.get(ch), NO),
                      f"{minute} T{ch} is {field!r}, the simulator sent {sent.get(ch)!r}")
            late += field == NO
        e2e.check(got[minute][8] == NO, f"{minute} T9 is {got[minute][8]!r}, never answered")
    e2e.check(late <= LATE_ALLOWED, f"{late} readings missing in the minutes answered")
    for minute in ("10:31", "10:32", "10:33"):
        e2e.check(got[minute] == [NO] * 9,
                  f"{minute} was silent, but its record holds {got[minute]}")
    said = [line.split(" kalmo: ", 1)[1] for line in journal if " kalmo: COM1: " in line]
    e2e.check(said == ["COM1: no reply from the controller since 10:30",
                       "COM1: the controller answers again"],
              f"the journal says of the controller: {said}")


if __name__ == "__main__":
    e2e.run(main, deadline_s=120,
            add_options=lambda p: p.add_argument(
                "--mode", choices=("measure", "window"), default="measure",
                help="kalmo --measure, or the window's own mode after a click"))
