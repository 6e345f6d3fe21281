#!/usr/bin/env python3
"""zp4417-sim on its own: its options, its replies and faults on the
pseudo-terminal, its log, and its ways of ending."""

import argparse
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402

check = e2e.check


class Sim:
    def __init__(self, path, folder, *options):
        self.link = os.path.join(folder, "com1")
        self.log = os.path.join(folder, "sim.log")
        for p in (self.link, self.log):
            if os.path.lexists(p):
                os.unlink(p)
        self.proc = subprocess.Popen([path, "--link", self.link, "--log", self.log, "--quiet",
                                      "--quit-on-eof", *options],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.device = self.proc.stdout.readline().decode().strip()
        check(self.device.startswith("/dev/pts/"), f"no device path printed: {self.device!r}")
        check(os.readlink(self.link) == self.device, "the link does not name the device")
        self.fd = None
        self.reopen()

    def reopen(self):
        # The logger closes and opens the port before every request.
        if self.fd is not None:
            os.close(self.fd)
        self.fd = os.open(self.link, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def ask(self, byte, listen=0.8):
        """Sends one byte; returns the (arrival seconds, bytes) pieces heard."""
        os.write(self.fd, bytes([byte]))
        sent = time.monotonic()
        pieces = []
        while time.monotonic() - sent < listen:
            if select.select([self.fd], [], [], 0.02)[0]:
                try:
                    data = os.read(self.fd, 256)
                except OSError:
                    break
                if not data:
                    break
                pieces.append((time.monotonic() - sent, data))
        return pieces

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)


def joined(pieces):
    return b"".join(p for _, p in pieces)


def test_replies(sim_path, folder):
    sim = Sim(sim_path, folder, "--delay", "150")
    try:
        for ch in range(1, 10):
            pieces = sim.ask(ch)
            reply = joined(pieces)
            check(len(reply) == 11 and reply.endswith(b"\n") and reply.count(b"\n") == 1,
                  f"channel {ch}: reply {reply!r}")
            check(reply[:4] == f"CH{ch} ".encode(), f"channel {ch}: reply {reply!r}")
            float(reply[4:8])
            check(0.14 <= pieces[0][0] < 0.5, f"channel {ch}: answered after {pieces[0][0]:.3f} s")
            sim.reopen()
        check(sim.ask(0x31, listen=0.4) == [], "a byte that is no channel was answered")
        lines = open(sim.log).read().splitlines()
        check(len(lines) == 10, f"{len(lines)} log lines for 10 requests")
        requests = e2e.read_sim_log(sim.log)
        check([r["byte"] for r in requests] == [1, 2, 3, 4, 5, 6, 7, 8, 9, 0x31],
              "the log does not list the requests in order")
        check(all(a["time"] <= b["time"] for a, b in zip(requests, requests[1:])),
              "log times go backwards")
        check(requests[-1]["channel"] == 0 and requests[-1]["reply"] == "",
              "the log line of a non-channel byte")
    finally:
        sim.close()


# option -> what channel 2's answer must look like
FAULTS = {
    "silent": lambda p, r: r == b"",
    "split": lambda p, r: len(p) == 2 and r.endswith(b"\n") and len(r) == 11
    and p[1][0] - p[0][0] > 0.15,
    "doubled": lambda p, r: len(r) == 22 and r[:11] == r[11:],
    "stray": lambda p, r: len(r) == 13 and r.startswith(b"\xfe\x00"),
    "trailing": lambda p, r: len(r) == 13 and r.endswith(b"\n\xfe\x00"),
    "late": lambda p, r: len(r) == 11 and p[0][0] > 1.1,
    "echo": lambda p, r: len(p) == 2 and p[0][1] == p[1][1] and p[1][0] - p[0][0] > 0.3,
    "short": lambda p, r: len(r) == 10 and r.endswith(b"\n"),
    "zero": lambda p, r: r[4:8] == b" 0.0",
    "negative": lambda p, r: r[4:8] == b"-5.0",
    "non-numeric": lambda p, r: r[4:8] == b"----",
}


def test_faults(sim_path, folder):
    for option, ok in FAULTS.items():
        sim = Sim(sim_path, folder, f"--{option}", "2")
        try:
            normal = joined(sim.ask(1))
            check(len(normal) == 11, f"--{option} 2 spoiled channel 1: {normal!r}")
            pieces = sim.ask(2, listen=1.6)
            check(ok(pieces, joined(pieces)), f"--{option} 2: channel 2 answered {pieces!r}")
            fault = e2e.read_sim_log(sim.log)[-1]["fault"]
            check(fault == option, f"--{option}: logged as fault {fault}")
        finally:
            sim.close()


def test_random_faults_follow_the_seed(sim_path, folder):
    def run(seed):
        sim = Sim(sim_path, folder, "--random-faults", "0.5", "--seed", str(seed), "--delay", "0")
        try:
            for ch in range(1, 10):
                sim.ask(ch, listen=0.05)
            return [r["fault"] for r in e2e.read_sim_log(sim.log)]
        finally:
            sim.close()

    a = run(4)
    check(a == run(4), "the same seed gave other faults")
    check(a != run(5) or a != run(6), "other seeds gave the same faults")
    check(any(f != "none" for f in a), "no fault at rate 0.5")


def test_hang_up_and_endings(sim_path, folder):
    sim = Sim(sim_path, folder, "--hang-up-after", "2")
    try:
        check(len(joined(sim.ask(1))) == 11, "first reply")
        check(len(joined(sim.ask(2))) == 11, "the last reply before the hang-up must go out")
        check(sim.proc.wait(5) == 0, "the simulator did not end after hanging up")
        check(not os.path.lexists(sim.link), "the link outlived the hang-up")
        check("hang-up after 2 requests" in open(sim.log).read(), "no hang-up in the log")
    finally:
        sim.close()

    sim = Sim(sim_path, folder)
    sim.proc.stdin.close()
    check(sim.proc.wait(5) == 0, "--quit-on-eof: did not end with its input")
    check(not os.path.lexists(sim.link), "the link outlived the end of input")
    sim.close()

    sim = Sim(sim_path, folder)
    sim.proc.send_signal(signal.SIGTERM)
    check(sim.proc.wait(5) == 0, "did not end on SIGTERM")
    check(not os.path.lexists(sim.link), "the link outlived SIGTERM")
    sim.close()


def test_silence(sim_path, folder):
    """The controller off behind a live line: the line stays, nothing answers
    for a stretch of requests, and the log marks where it began and ended."""
    sim = Sim(sim_path, folder, "--fall-silent-after", "1", "--silent-for", "2")
    try:
        got = [len(joined(sim.ask(b))) for b in (1, 2, 3, 4)]
        check(got == [11, 0, 0, 11], f"reply lengths {got}, expected 11, none, none, 11")
        check(sim.proc.poll() is None and os.path.lexists(sim.link), "the line went down")
        log = open(sim.log).read()
        check(re.search(r" silent from request 2\n.*channel 3 fault silent.* answering again "
                        r"from request 4\n", log, re.S), f"the silence is not in the log:\n{log}")
    finally:
        sim.close()


def test_command_line(sim_path, folder):
    r = subprocess.run([sim_path, "--help"], capture_output=True, text=True, timeout=10)
    check(r.returncode == 0 and "--hang-up-after" in r.stdout and "--link" in r.stdout,
          "--help")
    for bad in (["--silent", "10"], ["--delay", "soon"], ["--bogus"], ["--silent"],
                ["--random-faults", "2"], ["extra"], ["--silent-for", "3"]):
        r = subprocess.run([sim_path, *bad], capture_output=True, text=True, timeout=10)
        check(r.returncode == 2 and "zp4417-sim:" in r.stderr, f"{bad}: {r.returncode} {r.stderr}")
    # A file that is not a link is never replaced.
    target = os.path.join(folder, "precious")
    open(target, "w").write("keep")
    r = subprocess.run([sim_path, "--link", target], capture_output=True, text=True, timeout=10)
    check(r.returncode != 0 and open(target).read() == "keep", "--link replaced a file")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--out")
    args = parser.parse_args()
    signal.alarm(120)
    folder = args.out or tempfile.mkdtemp(prefix="zp4417-sim-test-")
    os.makedirs(folder, exist_ok=True)
    for test in (test_command_line, test_replies, test_faults, test_random_faults_follow_the_seed,
                 test_hang_up_and_endings, test_silence):
        try:
            test(os.path.abspath(args.sim), folder)
        except e2e.E2EError as e:
            print(f"FAIL {test.__name__}: {e}", file=sys.stderr)
            sys.exit(1)
        print(f"ok {test.__name__}")
    print("PASS")


if __name__ == "__main__":
    main()
