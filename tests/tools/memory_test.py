#!/usr/bin/env python3
"""kalmo-plot's memory does not grow with the span: two thousand years over a
folder of two day logs (the CSV, the picture and the figures) peak within a
few megabytes of a week's run, measured as the child's peak resident set
(getrusage's ru_maxrss, from wait4)."""

import os
import subprocess
import sys
import tempfile

PLOT = os.path.abspath(sys.argv[1])
SPAN_MB = 16  # generous: the long run may use this much more than the week


def peak_kb(args, cwd):
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(args, cwd=cwd, stdout=null, stderr=subprocess.PIPE,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        err = p.stderr.read().decode()
    assert p.returncode == 0, (args, p.returncode, err)
    return usage.ru_maxrss


def main():
    with tempfile.TemporaryDirectory() as work:
        logs = os.path.join(work, "logs")
        os.mkdir(logs)
        for name in ("20001230.log", "20001231.log"):
            with open(os.path.join(logs, name), "w", newline="") as f:
                for m in range(1440):
                    f.write(",".join(["%4.1f" % (20 + k + m / 1000) for k in range(9)]) +
                            ",%02d:%02d\r\n" % (m // 60, m % 60))
        outputs = ["--csv", "range.csv", "-o", "range.png", "-d", logs]
        week = peak_kb([PLOT, "--from", "2000-12-25", "--to", "2000-12-31"] + outputs, work)
        years = peak_kb([PLOT, "--from", "0001-01-01", "--to", "2000-12-31"] + outputs, work)
        figures = peak_kb([PLOT, "--from", "0001-01-01", "--to", "2000-12-31", "-s",
                           "-d", logs], work)
        print("peak resident memory: a week %.1f MB, 2000 years %.1f MB, 2000 years' "
              "figures only %.1f MB" % (week / 1024, years / 1024, figures / 1024))
        assert years < week + SPAN_MB * 1024, (week, years)
        assert figures < week + SPAN_MB * 1024, (week, figures)


if __name__ == "__main__":
    main()
