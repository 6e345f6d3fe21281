#!/usr/bin/env python3
"""Broken replies on a real pseudo-terminal: each channel's box, as the minute's
record logs it, holds what the framing rules make of its reply. A reply in two
pieces is joined; stray bytes in front, a doubled reply and a short one give
"__._", as do 0.0 and a reading that is no number; -5.0 is shown as sent; a
late reply lands in the next channel's box, here a silent one's."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402

FAULTS = ["--split", "1", "--stray", "2", "--doubled", "3", "--short", "4", "--zero", "5",
          "--negative", "6", "--non-numeric", "7", "--late", "8", "--silent", "9"]


def main(args):
    with e2e.Session(args.kalmo, sim=args.sim, sim_args=FAULTS, start="2004-09-08 10:29:50",
                     out=args.out) as s:
        s.click("Command1")
        s.wait_until_fake("10:30:18")
        requests = s.sim_requests()
        got = [(r["byte"], r["fault"]) for r in requests]
        faults = ["split", "stray", "doubled", "short", "zero", "negative", "non-numeric",
                  "late", "silent"]
        e2e.check(got == list(zip(range(1, 10), faults)), f"requests and faults {got}")

        def reading(channel):
            reply = requests[channel - 1]["reply"]
            e2e.check(reply.startswith(f"CH{channel} "), f"reply {reply!r} of channel {channel}")
            return reply[4:8]

        no = "__._"
        boxes = [reading(1), no, no, no, no, "-5.0", no, no, reading(8)]
        expected = (",".join(boxes) + ",10:30\r\n").encode("latin-1")
        line = s.read_out_file("20040908.log")
        e2e.check(line == expected, f"day log {line!r}, expected {expected!r}")
        s.assert_running()


if __name__ == "__main__":
    e2e.run(main)
