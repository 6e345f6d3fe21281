#!/usr/bin/env python3
"""The day-log folder deleted and made again while kalmo --measure runs in
it (as a share or a disk mounted again): the records of the minutes without
it are lost, and the journal says where and why; the next minute's record
after the folder is back is in the new folder, without a restart, and the
journal says writing works again. The fake clock runs at ten times real
time."""

import datetime as dt
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402


def main(args):
    with e2e.Session(args.kalmo, sim=args.sim, start="2004-09-08 10:29:05", out=args.out,
                     speed=10, kalmo_args=["--measure"], workdir="logs") as s:
        day = dt.date(2004, 9, 8)
        folder = s.workdir
        s.wait_until_fake_clock(dt.datetime.combine(day, dt.time(10, 30, 30)))
        e2e.check(s.day_log("20040908.log")[45:52] == b"10:30\r\n", "no record of 10:30")
        shutil.rmtree(folder)
        s.wait_until_fake_clock(dt.datetime.combine(day, dt.time(10, 32, 30)))
        e2e.check(not os.path.exists(folder), "kalmo made the folder again itself")
        os.mkdir(folder)
        s.wait_until_fake("10:33:25")
        s.assert_running()
        log = s.day_log("20040908.log").decode("latin-1")
        journal = s.journal()

    print("records in the new folder:\n" + log.replace("\r\n", "\n"), end="")
    print("journal:\n" + "\n".join(journal))
    e2e.check([line[45:50] for line in log.split("\r\n")[:-1]] == ["10:33"],
              "the new folder should hold the record of 10:33 alone")
    said = [line.split(" kalmo: ", 1)[1] for line in journal if "record of" in line]
    gone = f"could not be written to 20040908.log in {folder}: no such folder"
    e2e.check(said == [f"the record of 10:31 {gone}", f"the record of 10:32 {gone}",
                       f"the record of 10:33 is written to 20040908.log in {folder}: "
                       "writing works again"],
              f"the journal says of the records: {said}")


if __name__ == "__main__":
    e2e.run(main, deadline_s=120)
