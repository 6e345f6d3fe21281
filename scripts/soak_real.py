#!/usr/bin/env python3
"""Days of measurement on the real program, unattended: the real kalmo on a
private Xvfb, started with --measure and never clicked, zp4417-sim on a
pseudo-terminal with seeded random faults, both under one accelerated
faketime clock.

Every few hours the controller hangs up, and a few times the device is
unplugged (the simulator ends and takes its link along); some minutes later
a new simulator appears on the same link, on a new pseudo-terminal and the
same clock, and kalmo must find it again by itself. Each simulator also
falls silent once for some minutes (the controller switched off behind a
line that stays up), unless it hangs up or is unplugged first. Every sample interval of
fake time the script takes kalmo's open descriptors and threads (the minimum
over one fake minute: the port, its lock and its notifiers come and go every
second), its resident memory and its processor time, and it takes kalmo's
processor time over each stretch without a device. At the end it checks:

  - every minute whose nine requests the simulator's log shows has exactly
    one whole 50-character line in the day log of its date, equal to what
    the simulator answered in that minute, framed by the window's rules: a
    channel without a complete reply is "__._", never an older reading; a
    reading that came too late for its receive window (at 60x that window
    is 18 ms of real time) may show "__._" instead, up to --late-rate of all
    readings, each listed with what the simulator's log shows of it (the
    reading of an earlier channel, too, when its reply left in this
    channel's window);
  - no record of a minute the controller was silent through holds a
    reading, and the journal says of each silence that the controller gave
    no reply, and that it answered again;
  - no line for a minute without its nine requests: not while the device
    was gone, nor for a minute the loop was held up through (no request at
    all, or a sequence it pushed out of its minute), which goes unwritten,
    up to the same rate; a minute whose device went away between its first
    request and its record may go either way;
  - polling resumed after each return of the device;
  - descriptors and threads the same at the end as after the first hour,
    resident memory grown by less than 1 MB since then, processor time per
    hour flat within noise;

and prints one table. Exit status 0 when every check holds, 1 otherwise.

Under the sanitizer build the allocator's quarantine is off and memory is
judged by the sanitizer's heap region: its own bookkeeping outside that
region grows for days while the heap stays flat.

  python3 scripts/soak_real.py --kalmo build/default/kalmo \\
      --sim build/default/sim/zp4417-sim --days 2 --speed 60
"""

import argparse
import datetime as dt
import json
import os
import random
import re
import signal
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kalmo_e2e as e2e  # noqa: E402

MINUTE = dt.timedelta(minutes=1)
NO_READING = "__._"
RECORD = re.compile(rb"^(?:[^,\r\n]{4},){9}(\d\d):(\d\d)$")
HANG_UP = re.compile(r"^(\S+ \S+) hang-up after (\d+) requests$")
SILENCE = re.compile(r"^(\S+ \S+) (silent|answering again) from request (\d+)$")
# Faults whose reply the window keeps out of the box: the box keeps what it
# had, and the minute's record has no reading for the channel.
KEEPS_BOX = {"silent", "trailing", "late"}
# Faults whose reply completes with the wrong length.
WRONG_LENGTH = {"doubled", "stray", "short"}


def text_value(text):
    """The leading-number value of a text, as the window reads one."""
    m = re.match(r"\s*([+-]?(?:\d+\.?\d*|\.\d+))", text)
    if not m:
        return 0.0
    try:
        return float(m.group(1))
    except ValueError:
        return 0.0


def zero_tested(reading):
    return NO_READING if text_value(reading) == 0 else reading


def recorded(request):
    """What the minute's record holds for a channel after its request, by the
    window's framing rules, when the reply came as the simulator's log says
    it was sent: the reading, or "__._" when no complete reply came."""
    if request["channel"] == 0:  # a controller that has hung up answers nothing
        return NO_READING
    fault = request["fault"]
    if fault in KEEPS_BOX or fault in WRONG_LENGTH:
        return NO_READING
    return zero_tested(request["reply"][4:8])


def minute_of(t):
    return t.replace(second=0, microsecond=0)


# ---- sampling -----------------------------------------------------------------


def _proc_status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            out[key] = value.strip()
    return out


# Where AddressSanitizer's allocator keeps the program's heap on x86-64.
SANITIZER_HEAP = (0x600000000000, 0x640000000000)


def sanitizer_heap_kb(pid):
    """Resident size of the sanitizer's heap region: the program's own
    allocations, without the sanitizer's bookkeeping (the stack traces it
    keeps of every allocation site, never freed), which lives elsewhere."""
    total, inside = 0, False
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = re.match(r"^([0-9a-f]+)-[0-9a-f]+ ", line)
            if m:
                inside = SANITIZER_HEAP[0] <= int(m.group(1), 16) < SANITIZER_HEAP[1]
            elif inside and line.startswith("Rss:"):
                total += int(line.split()[1])
    return total


def sample(s, pid, window_s, sanitized=False):
    """kalmo's figures over window_s real seconds (one fake minute): processor
    time at the start, resident memory at the end, threads as the minimum
    seen, and descriptors as the minimum seen while the threads were at that
    minimum and the port was open. Both filters matter: a thread Qt starts for
    a moment brings a descriptor of its own, and the port is closed and
    opened at every request, too quickly to be seen closed every time."""
    at = s.fake_clock()
    cpu = e2e.cpu_seconds(pid)
    readings = []
    end = time.monotonic() + window_s
    while True:
        targets = []
        for name in os.listdir(f"/proc/{pid}/fd"):
            try:
                targets.append(f"{name}->{os.readlink(f'/proc/{pid}/fd/{name}')}")
            except OSError:
                pass  # closed in between
        threads = int(_proc_status(pid)["Threads"])
        port_open = any("->/dev/pts/" in t for t in targets)
        readings.append((threads, port_open, targets))
        if time.monotonic() >= end:
            break
        time.sleep(0.003)
    rss_kb = int(_proc_status(pid)["VmRSS"].split()[0])
    heap_kb = sanitizer_heap_kb(pid) if sanitized else None
    fewest = min(r[0] for r in readings)
    steady = [r[2] for r in readings if r[0] == fewest and r[1]]
    fds = min(steady, key=len) if steady else []
    return {"at": at, "cpu": cpu, "fds": len(fds) if steady else None, "threads": fewest,
            "threads_max": max(r[0] for r in readings), "rss_kb": rss_kb,
            "heap_kb": heap_kb,
            "fds_range": (min(len(r[2]) for r in readings), max(len(r[2]) for r in readings)),
            "fd_names": sorted(fds, key=lambda x: int(x.split("-")[0]))}


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


# ---- the run ----------------------------------------------------------------------


class Run:
    def __init__(self, args, s, rng):
        self.args, self.s, self.rng = args, s, rng
        self.samples = []
        self.outages = []     # each: kind, gone (fake), back (fake), cpu_s, real_s
        self.hang_ups_seen = 0
        self.unplugs_done = 0
        self.silences_planned = 0
        self.unplug_at = None  # fake time of the next unplug

    def save(self, stop):
        """What the check needs besides the logs, for --check-only."""
        with open(os.path.join(self.s.out, "run.json"), "w") as f:
            json.dump({"start": self.s.start.isoformat(), "stop": stop.isoformat(),
                       "outages": [dict(o, gone=o["gone"].isoformat(), back=o["back"].isoformat())
                                   for o in self.outages],
                       "samples": [dict(x, at=x["at"].isoformat()) for x in self.samples]},
                      f, indent=1)

    def load(self):
        with open(os.path.join(self.s.out, "run.json")) as f:
            saved = json.load(f)
        self.s.start = dt.datetime.fromisoformat(saved["start"])
        self.outages = [dict(o, gone=dt.datetime.fromisoformat(o["gone"]),
                             back=dt.datetime.fromisoformat(o["back"]))
                        for o in saved["outages"]]
        self.samples = [dict(x, at=dt.datetime.fromisoformat(x["at"])) for x in saved["samples"]]
        return dt.datetime.fromisoformat(saved["stop"])

    def sim_args(self, started):
        """A new simulator's options; `started` is the fake time it starts,
        from which its unplug (if one is due) is planned."""
        a = self.args
        args = ["--random-faults", str(a.fault_rate), "--seed", str(self.rng.randrange(1 << 30)),
                "--log-sends", "--quiet"]
        if a.hang_ups < 0 or self.hang_ups_seen < a.hang_ups:
            lo, hi = a.hang_up_hours
            # The simulator counts requests, nine a measured minute.
            args += ["--hang-up-after", str(int(self.rng.uniform(lo, hi) * 60 * 9))]
        if a.silences < 0 or self.silences_planned < a.silences:
            # The controller off behind a live line, once in the simulator's
            # life (unless it hangs up or is unplugged first).
            self.silences_planned += 1
            after = int(self.rng.uniform(*a.silence_hours) * 60 * 9)
            length = max(9, int(self.rng.uniform(*a.silent_minutes) * 9))
            args += ["--fall-silent-after", str(after), "--silent-for", str(length)]
        self.unplug_at = None
        if a.unplugs < 0 or self.unplugs_done < a.unplugs:
            lo, hi = a.unplug_hours
            self.unplug_at = started + dt.timedelta(hours=self.rng.uniform(lo, hi))
        return args

    def go(self):
        a, s = self.args, self.s
        window_s = 60.0 / a.speed  # one fake minute
        interval = dt.timedelta(minutes=a.sample_minutes)
        end = s.start + dt.timedelta(hours=a.hours)
        # Each sample starts at second 30 of a minute, between the minute's
        # marks, so every sample sees the same part of the minute.
        marks = []
        t = s.start + interval
        while t <= end:
            marks.append(t.replace(second=30, microsecond=0))
            t += interval
        e2e.check(marks, "the run is shorter than one sample interval")

        pid = s.kalmo_pid()
        gone = None  # the outage under way
        while marks:
            e2e.check(alive(pid), "kalmo is no longer running (see kalmo.out)")
            now = s.fake_now()
            if gone is None and not os.path.lexists(s.link):
                self.hang_ups_seen += 1
                gone = {"kind": "hang-up", "gone": s.fake_clock()}
            elif gone is None and self.unplug_at is not None and now >= self.unplug_at:
                self.unplugs_done += 1
                at = s.fake_clock()
                s.unplug()
                gone = {"kind": "unplug", "gone": at}
            elif gone is not None and "back_at" not in gone:
                # From here on the program has no device: its processor time
                # until the device is back is what the retrying costs.
                lo, hi = a.back_minutes
                gone["back_at"] = gone["gone"] + dt.timedelta(minutes=self.rng.uniform(lo, hi))
                gone["cpu0"], gone["t0"] = e2e.cpu_seconds(pid), time.monotonic()
            elif gone is not None and now >= gone["back_at"]:
                cpu, real = e2e.cpu_seconds(pid) - gone["cpu0"], time.monotonic() - gone["t0"]
                back = s.fake_clock()
                s.start_sim(self.sim_args(back), same_clock=True)
                self.outages.append({"kind": gone["kind"], "gone": gone["gone"], "back": back,
                                     "cpu_s": cpu, "real_s": real})
                print(f"{gone['gone']:%Y-%m-%d %H:%M:%S} {gone['kind']}; device back at "
                      f"{back:%H:%M:%S}; kalmo used {cpu:.2f} s of processor in {real:.1f} s "
                      f"without it ({100 * cpu / real:.2f} % of a core)", flush=True)
                gone = None
            elif gone is None and now >= marks[0] - dt.timedelta(seconds=10):
                # Late marks (after an outage) wait for the next second 30.
                at = max(marks[0], s.fake_clock())
                if at.second > 30:
                    at = at.replace(second=30, microsecond=0) + MINUTE
                s.wait_until_fake_clock(at.replace(second=30, microsecond=0))
                # A sample with an outage inside it would mix two states.
                taken = sample(s, pid, window_s, a.sanitized)
                if os.path.lexists(s.link) and taken["fds"] is not None:
                    self.samples.append(taken)
                    while marks and marks[0] <= taken["at"]:
                        marks.pop(0)
                    heap = "" if taken["heap_kb"] is None else f" (heap {taken['heap_kb']} kB)"
                    print(f"{taken['at']:%Y-%m-%d %H:%M:%S} fds {taken['fds']} threads "
                          f"{taken['threads']} rss {taken['rss_kb']} kB{heap} cpu "
                          f"{taken['cpu']:.2f} s", flush=True)
                continue
            time.sleep(0.02)
        stop = s.fake_clock()
        if gone is not None:
            # The run ends without the device.
            cpu0, t0 = gone.get("cpu0"), gone.get("t0")
            real = time.monotonic() - t0 if t0 else 0.0
            self.outages.append({"kind": gone["kind"], "gone": gone["gone"], "back": stop,
                                 "cpu_s": e2e.cpu_seconds(pid) - cpu0 if t0 else 0.0,
                                 "real_s": real})
        e2e.check(20 <= stop.second <= 57,
                  f"the run ended at {stop:%H:%M:%S}, too near a minute mark to tell "
                  "which minutes it measured")
        return stop


# ---- the checks -------------------------------------------------------------------


def read_day_logs(folder):
    """{minute: [line, ...]} over every day log in folder, and the faults of
    form: torn or malformed lines, a file without a final line end."""
    lines, faults = {}, []
    for name in sorted(os.listdir(folder)):
        m = re.fullmatch(r"(\d{4})(\d\d)(\d\d)\.log", name)
        if not m:
            continue
        day = dt.datetime(int(m.group(1)), int(m.group(2)), int(m.group(3)))
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if data and not data.endswith(b"\r\n"):
            faults.append(f"{name} does not end in CR LF (a torn last line)")
        for n, raw in enumerate(data.split(b"\r\n")[:-1] if data else [], 1):
            rec = RECORD.match(raw)
            if not rec or len(raw) != 50:
                faults.append(f"{name} line {n} is not a whole record: {raw!r}")
                continue
            when = day.replace(hour=int(rec.group(1)), minute=int(rec.group(2)))
            lines.setdefault(when, []).append(raw.decode("latin-1"))
    return lines, faults


def polled_minutes(requests):
    """{minute: [request, ...]} of the channel requests (bytes 1 to 9) the
    simulator's log shows."""
    out = {}
    for r in requests:
        if 1 <= r["byte"] <= 9:
            out.setdefault(minute_of(r["time"]), []).append(r)
    return out


def whole(reqs):
    """The minute's nine polls ran: requests for channels 1 to 9 in order."""
    got = [r["byte"] for r in reqs]
    return any(got[i:i + 9] == list(range(1, 10)) for i in range(len(got) - 8))


def explain(requests_by_minute, sends, minute, ch):
    """What the simulator's log shows of the reply for channel ch in minute,
    and of the one before it: when each piece left and when the requests
    came, counted from this channel's request. Returns (text, explained,
    landed): explained when the log shows bytes that belonged to one
    receive window able to land in another, or a window cut short; landed
    are the readings of earlier channels whose replies left in this
    channel's window (the window's rules then show them as this channel's)."""
    reqs = requests_by_minute.get(minute, [])
    mine = [r for r in reqs if r["byte"] == ch]
    if not mine:
        return "no request for the channel in the simulator's log", False, []
    r = mine[0]
    nxt = [q for q in reqs if q["time"] > r["time"]]
    until = nxt[0]["time"] if nxt else r["time"] + dt.timedelta(milliseconds=1100)
    ms = lambda t: int(round((t - r["time"]).total_seconds() * 1000))  # noqa: E731
    pieces = [p for p in sends if p["byte"] == ch and r["time"] <= p["time"] <
              until + dt.timedelta(seconds=2)]
    prev = [q for q in reqs if q["byte"] == ch - 1 and q["time"] < r["time"]]
    prev_pieces = []
    if prev:
        prev_pieces = [p for p in sends if p["byte"] == ch - 1 and
                       prev[0]["time"] <= p["time"] < until]
    text = (f"request {ch} at {r['time']:%H:%M:%S.%f}"[:-3] + f" fault {r['fault']}, pieces at "
            + (", ".join(f"{ms(p['time']):+d} ms" for p in pieces) or "none")
            + f", next request at {ms(until):+d} ms")
    if prev:
        text += (f"; request {ch - 1} at {ms(prev[0]['time']):+d} ms fault {prev[0]['fault']}"
                 + ", its pieces at " + (", ".join(f"{ms(p['time']):+d} ms" for p in prev_pieces)
                                         or "none"))
    one_second = lambda a, b: 0.95 <= (b - a).total_seconds() <= 1.05  # noqa: E731
    # This channel's window cut short or run long: kalmo's loop was held up.
    held_up = bool(nxt) and not one_second(r["time"], until)
    prev_cut = bool(prev) and not one_second(prev[0]["time"], r["time"])
    # A piece of the channel before that left near or after this request (a
    # reply that arrives between the port's reopening and the request is read
    # in the new window; the simulator logs the request a real millisecond
    # or so after kalmo reopened, which is 60 fake ones), or one of this
    # reply after the next request.
    near = dt.timedelta(milliseconds=100)
    prev_late = any(p["time"] >= r["time"] - near for p in prev_pieces)
    # After a held-up loop several poll ticks can come at once: the reply of
    # any channel before then lands in this one's window.
    landed = [q["reply"][4:8] for q in reqs if q["byte"] < ch and q["time"] < r["time"] and any(
        p["byte"] == q["byte"] and q["time"] <= p["time"] and r["time"] - near <= p["time"] < until
        for p in sends)]
    # A window cut short by a held-up loop never read its reply; where those
    # bytes then land depends on when the kernel hands them over, against
    # the reopening for the next request.
    if prev_cut and prev_pieces and prev[0]["reply"][4:8] not in landed:
        landed.append(prev[0]["reply"][4:8])
    own_late = any(p["time"] >= until - near for p in pieces)
    # The minute's record holds what the boxes show at second 15: a reply
    # that left then or after it (a poll a held-up loop pushed that late)
    # reaches the box only after the line was written.
    mark = minute + dt.timedelta(seconds=15)
    after_record = any(p["time"] >= mark - near for p in pieces)
    multi = r["fault"] in ("late", "echo", "split") or \
        (bool(prev) and prev[0]["fault"] in ("late", "echo", "split"))
    explained = held_up or prev_cut or prev_late or own_late or after_record or multi
    return text, explained or bool(landed), landed


def check_run(run, stop):
    s = run.s
    requests = [r for r in s.sim_requests()]
    sends = e2e.read_sim_sends(s.sim_log)
    hang_ups = []
    with open(s.sim_log, encoding="latin-1") as f:
        for line in f:
            m = HANG_UP.match(line.rstrip("\n"))
            if m:
                hang_ups.append(dt.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f"))
    lines, faults = read_day_logs(s.out)
    failures = list(faults)
    by_minute = {}
    for r in requests:
        by_minute.setdefault(minute_of(r["time"]), []).append(r)
    polled = polled_minutes(requests)

    # When the device went away: a hang-up at the time the simulator's log
    # gives, an unplug when the script began it; and when it was back.
    spans = []
    for o in run.outages:
        began = o["gone"]
        if o["kind"] == "hang-up":
            began = max((h for h in hang_ups if h <= o["gone"] + MINUTE), default=began)
        spans.append((began, o["back"]))
    losses = sorted(b for b, _ in spans)
    first = minute_of(s.start) + MINUTE
    last = minute_of(stop) - MINUTE  # the minute the run ends in may or may not be written
    expected, either, held, without = [], [], [], []
    m = first
    while m <= last:
        reqs = polled.get(m, [])
        # A loss between the minute's first request and its record (late
        # records come up to the end of the minute) may go either way.
        lost = reqs and any(reqs[0]["time"] - dt.timedelta(seconds=1) <= h < m + MINUTE
                            for h in losses)
        # The device was away over the minute's record, or over its polls.
        gone = any(b - MINUTE <= m <= e for b, e in spans)
        if lost:
            either.append(m)
        elif reqs and whole(reqs):
            expected.append(m)
        elif gone:
            without.append(m)
        else:
            # No request at all (second 00 passed while the loop was held
            # up), or a sequence cut short without a loss: the window's rules
            # then write nothing for the minute.
            what = ("no request at all" if not reqs else
                    "requests " + ",".join(str(r["byte"]) for r in reqs))
            held.append(f"{m:%Y-%m-%d %H:%M}: no line; {what} in the minute "
                        "(the loop was held up)")
        m += MINUTE

    doubled = sorted(m for m, ls in lines.items() if len(ls) > 1)
    missing = [m for m in expected if m not in lines]
    allowed = set(expected) | set(either) | {minute_of(stop)}
    extra = sorted(m for m in lines if m not in allowed)
    for m in doubled:
        failures.append(f"{len(lines[m])} lines for {m:%Y-%m-%d %H:%M}")
    for m in missing[:20]:
        failures.append(f"no line for the measured minute {m:%Y-%m-%d %H:%M}")
    for m in extra[:20]:
        why = "while the device was gone" if m in set(without) else "without its nine requests"
        failures.append(f"a line for {m:%Y-%m-%d %H:%M}, {why}")
    if len(missing) > 20 or len(extra) > 20:
        failures.append(f"({len(missing)} missing and {len(extra)} extra minutes in all)")
    # After each return the program must poll again by itself.
    resumed = []
    for o in run.outages:
        after = [r for r in requests if r["time"] >= o["back"] and 1 <= r["byte"] <= 9]
        if not after:
            failures.append(f"no request after the device came back at {o['back']:%H:%M:%S}")
            continue
        resumed.append((after[0]["time"] - o["back"]).total_seconds())
    expected = sorted(set(expected) | {m for m in either if m in lines} |
                      {m for m in lines if m == minute_of(stop)})

    # Each measured minute's record, request by request: a poll sequence
    # (channel 1's request) starts it with no reading, and each request
    # gives its channel what its reply makes of it. Nothing carries over
    # from one minute to the next.
    fields_now = [NO_READING] * 9
    late = []
    wrong = []
    pending = list(requests)
    for m in expected:
        # A late record holds what came in once the minute's last reply is
        # in or its receive window (1.1 s) has closed.
        reqs = polled.get(m, [])
        mark = m + dt.timedelta(seconds=15)
        if reqs and reqs[-1]["time"] > mark - dt.timedelta(seconds=1):
            mark = reqs[-1]["time"] + dt.timedelta(milliseconds=1200)
        while pending and pending[0]["time"] < mark:
            r = pending.pop(0)
            if r["byte"] == 1:
                fields_now = [NO_READING] * 9
            if 1 <= r["byte"] <= 9:
                fields_now[r["byte"] - 1] = recorded(r)
        want = ",".join(fields_now) + f",{m:%H:%M}"
        got = lines.get(m, [None])[0]
        if got is None or got == want:
            continue
        fields = got.split(",")[:9]
        for k in range(9):
            if fields[k] == fields_now[k]:
                continue
            text, explained, landed = explain(by_minute, sends, m, k + 1)
            what = f"{m:%Y-%m-%d %H:%M} T{k + 1} {fields[k]!r} for {fields_now[k]!r}: {text}"
            if (fields[k] == NO_READING or fields[k] in landed) and explained:
                late.append(what)
            else:
                wrong.append(what)
        if got[45:] != want[45:]:
            wrong.append(f"{m:%Y-%m-%d %H:%M}: line {got!r}, expected {want!r}")

    # The controller's silences: measured minutes whose nine requests all
    # went unanswered, grouped while no reply came between them. None may
    # have a record holding a reading, and the journal must say of each one
    # that the controller gave no reply, and that it answered again.
    silences, quiet_minutes, in_silence, replied_since = [], [], False, False
    for m in expected:
        reqs = polled.get(m, [])
        silent = bool(reqs) and all(r["fault"] == "silent" for r in reqs)
        if silent:
            if not in_silence or replied_since:
                silences.append([m])
            else:
                silences[-1].append(m)
            quiet_minutes.append(m)
            line = lines.get(m, [None])[0]
            if line is not None and line[:45] != ",".join([NO_READING] * 9) + ",":
                failures.append(f"the record of {m:%Y-%m-%d %H:%M} holds a reading, though "
                                f"the controller was silent: {line!r}")
        in_silence = silent or (in_silence and not reqs)
        replied_since = False
        for r in reqs:
            if r["fault"] != "silent" and r["channel"] != 0:
                replied_since, in_silence = True, False
    said = journal_lines(s.out)
    no_reply = [t for t, text in said if "no reply from the controller" in text]
    again = [t for t, text in said if "the controller answers again" in text]
    for group in silences:
        if not any(group[0] <= t < group[0] + 2 * MINUTE for t in no_reply):
            failures.append(f"no journal line of the silence from {group[0]:%Y-%m-%d %H:%M}")
    answered_after = [g for g in silences if any(
        r["time"] > g[-1] + MINUTE and r["fault"] != "silent" and r["channel"] != 0 and
        1 <= r["byte"] <= 9 for r in requests)]
    if len(no_reply) != len(silences) or len(again) != len(answered_after):
        failures.append(f"{len(silences)} silences ({len(answered_after)} answered again "
                        f"after), but the journal says no reply {len(no_reply)} times and "
                        f"answers again {len(again)} times")
    for w in wrong[:20]:
        failures.append("wrong reading " + w)
    if len(wrong) > 20:
        failures.append(f"({len(wrong)} wrong readings in all)")
    readings = 9 * len(expected)
    if readings and len(late) > run.args.late_rate * readings:
        failures.append(f"{len(late)} late readings of {readings}, more than "
                        f"{run.args.late_rate:.2%}")
    if len(held) > run.args.late_rate * len(expected):
        failures.append(f"{len(held)} minutes skipped by a held-up loop, more than "
                        f"{run.args.late_rate:.2%} of {len(expected)}")

    # Resources, from the first sample at or after the first hour to the last.
    samples = run.samples
    base = next((x for x in samples if x["at"] - s.start >= dt.timedelta(minutes=59)), None)
    endv = samples[-1] if samples else None
    cpu_rates = []
    if base is not None:
        after = [x for x in samples if x["at"] >= base["at"]]
        for a, b in zip(after, after[1:]):
            hours = (b["at"] - a["at"]).total_seconds() / 3600
            cpu_rates.append((b["cpu"] - a["cpu"]) / hours)
    if base is None or endv is base:
        failures.append("too few samples after the first hour to compare")
    else:
        if endv["fds"] != base["fds"]:
            failures.append(f"open descriptors {base['fds']} after the first hour, "
                            f"{endv['fds']} at the end: {' '.join(base['fd_names'])} then "
                            f"{' '.join(endv['fd_names'])}")
        if endv["threads"] != base["threads"]:
            failures.append(f"threads {base['threads']} after the first hour, "
                            f"{endv['threads']} at the end")
        # Under the sanitizer the program's memory is its heap region; the
        # rest of its resident size is the sanitizer's own bookkeeping.
        key = "heap_kb" if base.get("heap_kb") is not None else "rss_kb"
        what = "the sanitizer heap" if key == "heap_kb" else "resident memory"
        if endv[key] - base[key] >= 1024:
            failures.append(f"{what} grew by {endv[key] - base[key]} kB after the first hour")
        if len(cpu_rates) >= 2:
            half = len(cpu_rates) // 2
            first = sum(cpu_rates[:half]) / half
            second = sum(cpu_rates[half:]) / (len(cpu_rates) - half)
            # Noise: the hang-up hours measure a few minutes less, and the
            # machine is shared; a cost per minute that grows with the run
            # (a day log read whole at every repaint, say) shows as far more.
            if second > 1.25 * first + 0.5:
                failures.append(f"processor time per hour grew from {first:.2f} s to "
                                f"{second:.2f} s")

    faults = {}
    for r in requests:
        if r["fault"] != "none":
            faults[r["fault"]] = faults.get(r["fault"], 0) + 1
    survived = sum(1 for h in losses if any(m > h for m in lines))
    table = {
        "days": run.args.hours / 24, "speed": run.args.speed,
        "minutes": len(expected), "logged": sum(len(v) for v in lines.values()),
        "held": len(held), "without": len(without), "outages": run.outages,
        "resumed": resumed, "journal": journal_counts(s.out),
        "readings": readings, "late": len(late), "faults": faults,
        "requests": sum(1 for r in requests if 1 <= r["byte"] <= 9),
        "silences": silences, "quiet_minutes": len(quiet_minutes),
        "no_reply_lines": len(no_reply), "again_lines": len(again),
        "hang_ups": len(hang_ups), "losses": len(losses), "survived": survived,
        "base": base, "end": endv, "cpu_rates": cpu_rates, "first": samples[0] if samples else None,
    }
    return table, late + held, failures


def journal_lines(folder):
    """kalmo's journal lines on standard error: (the time they give, the text)."""
    out = []
    path = os.path.join(folder, "kalmo.out")
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) kalmo: (.*)$", line.rstrip("\n"))
            if m:
                out.append((dt.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S"), m.group(2)))
    return out


def journal_counts(folder):
    """kalmo's journal lines on standard error, counted by what they say."""
    counts = {}
    path = os.path.join(folder, "kalmo.out")
    if not os.path.exists(path):
        return counts
    kinds = [("will not open", "will not open"), (" lost:", "lost"), ("open again", "reopened"),
             (" opened", "opened"), ("written late", "late record"),
             ("could not be written", "write failed"), ("writing works again", "write again"),
             ("no reply from the controller", "no reply"),
             ("the controller answers again", "answers again")]
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if " kalmo: " not in line:
                continue
            for key, name in kinds:
                if key in line:
                    counts[name] = counts.get(name, 0) + 1
                    break
    return counts


def print_table(t, out):
    def row(name, value):
        out.append(f"| {name} | {value} |")

    out.append("| figure | value |")
    out.append("|---|---|")
    hours = t["days"] * 24
    span = f"{t['days']:g} day" + ("s" if t["days"] != 1 else "") if hours >= 24 else f"{hours:g} hours"
    row("virtual time (speed)", f"{span} ({t['speed']} times real time)")
    row("minutes measured / lines logged", f"{t['minutes']} / {t['logged']}")
    row("minutes without a device (no line)", t["without"])
    row("minutes unpolled by a held-up loop (no line)", t["held"])
    row("requests answered", t["requests"])
    faults = ", ".join(f"{k} {v}" for k, v in sorted(t["faults"].items()))
    row("faults injected", f"{sum(t['faults'].values())} ({faults})")
    quiet = t["silences"]
    row("controller silences on an open port (minutes)",
        f"{len(quiet)} ({t['quiet_minutes']} minutes, each recorded as nine \"__._\"); "
        f"journal: no reply {t['no_reply_lines']}, answers again {t['again_lines']}")
    row("late readings (\"__._\")",
        f"{t['late']} of {t['readings']}" + (f" ({t['late'] / t['readings']:.3%})"
                                           if t["readings"] else ""))
    unplugs = t["losses"] - t["hang_ups"]
    row("hang-ups and unplugs recovered from, without a click",
        f"{t['survived']} of {t['losses']} ({t['hang_ups']} hang-ups, {unplugs} unplugs)")
    for o in t["outages"]:
        row(f"{o['kind']} at {o['gone']:%Y-%m-%d %H:%M:%S}",
            f"device back at {o['back']:%H:%M:%S}; processor {o['cpu_s']:.2f} s in "
            f"{o['real_s']:.1f} s without it ({100 * o['cpu_s'] / o['real_s']:.2f} % of a core)"
            if o["real_s"] else "")
    if t["resumed"]:
        row("first request after the device came back (virtual seconds)",
            ", ".join(f"{x:.1f}" for x in t["resumed"]))
    if t["journal"]:
        row("journal lines (standard error)",
            ", ".join(f"{k} {v}" for k, v in sorted(t["journal"].items())))
    b, e = t["base"], t["end"]
    if b and e:
        row("open descriptors, after hour 1 / end", f"{b['fds']} / {e['fds']}")
        row("threads, after hour 1 / end", f"{b['threads']} / {e['threads']}")
        row("resident memory, after hour 1 / end",
            f"{b['rss_kb'] / 1024:.1f} MB / {e['rss_kb'] / 1024:.1f} MB "
            f"({e['rss_kb'] - b['rss_kb']:+d} kB)")
        if b.get("heap_kb") is not None:
            row("of which the sanitizer heap, after hour 1 / end",
                f"{b['heap_kb'] / 1024:.1f} MB / {e['heap_kb'] / 1024:.1f} MB "
                f"({e['heap_kb'] - b['heap_kb']:+d} kB)")
    r = t["cpu_rates"]
    if r:
        row("processor time per virtual hour, first / last / min..max",
            f"{r[0]:.2f} s / {r[-1]:.2f} s / {min(r):.2f}..{max(r):.2f} s")


def pair(text):
    lo, _, hi = text.partition(":")
    return float(lo), float(hi or lo)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--kalmo", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--out", help="folder for the logs (kept); a temporary one if not given")
    p.add_argument("--days", type=float, default=2)
    p.add_argument("--hours", type=float, help="the run's length in hours, instead of --days")
    p.add_argument("--speed", type=int, default=60)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--fault-rate", type=float, default=0.02,
                   help="probability of a random fault per request")
    p.add_argument("--hang-up-hours", type=pair, default=(2.0, 5.0),
                   help="LO:HI, measured hours from a (re)start to the controller's hang-up")
    p.add_argument("--back-minutes", type=pair, default=(2.0, 10.0),
                   help="LO:HI, minutes until the controller is back")
    p.add_argument("--hang-ups", type=int, default=-1, help="at most this many (-1: no limit)")
    p.add_argument("--unplug-hours", type=pair, default=(1.0, 6.0),
                   help="LO:HI, hours from a (re)start of the device to its unplugging")
    p.add_argument("--unplugs", type=int, default=3, help="at most this many (-1: no limit)")
    p.add_argument("--silence-hours", type=pair, default=(0.5, 1.5),
                   help="LO:HI, measured hours from a (re)start to the controller's silence")
    p.add_argument("--silent-minutes", type=pair, default=(2.0, 10.0),
                   help="LO:HI, how long the controller stays silent")
    p.add_argument("--silences", type=int, default=-1, help="at most this many (-1: no limit)")
    p.add_argument("--sample-minutes", type=float, default=60)
    p.add_argument("--late-rate", type=float, default=0.02,
                   help="the share of readings that may come too late for their window")
    p.add_argument("--check-only", action="store_true",
                   help="check the run already in --out again, without running")
    p.add_argument("--start", default="2004-09-08 23:02:00",
                   help="the fake clock at the start (the first hour ends past midnight)")
    args = p.parse_args()
    if args.hours is None:
        args.hours = 24 * args.days

    real_s = args.hours * 3600 / args.speed
    deadline = int(real_s * 1.5 + 300)

    def overrun(signum, frame):
        raise e2e.E2EError(f"the run took longer than {deadline} s")

    def stopped(signum, frame):
        raise e2e.E2EError(f"stopped by signal {signum}")

    signal.signal(signal.SIGALRM, overrun)
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGHUP, stopped)
    signal.alarm(deadline)
    with open(args.kalmo, "rb") as f:
        args.sanitized = sanitized = b"libasan.so" in f.read()
    if sanitized and "quarantine_size_mb" not in os.environ.get("ASAN_OPTIONS", ""):
        # The sanitizer keeps freed memory out of use (256 MB of it by
        # default) and its resident size grows for hours as that fills:
        # without the quarantine the memory figure is the program's own.
        # Every access is still checked.
        old = os.environ.get("ASAN_OPTIONS", "")
        os.environ["ASAN_OPTIONS"] = (old + ":" if old else "") + \
            "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
    if args.out is None:
        # Kept after the run: the logs are what a failure is read from.
        args.out = tempfile.mkdtemp(prefix="kalmo-soak-")
    rng = random.Random(args.seed)
    try:
        run = Run(args, None, rng)
        if args.check_only:
            s = types.SimpleNamespace(out=args.out, sim_log=os.path.join(args.out, "sim.log"))
            s.sim_requests = lambda: e2e.read_sim_log(s.sim_log)
            run.s = s
            stop = run.load()
            ok = report(run, stop)
        else:
            print(f"soak: {args.hours:g} virtual hours at {args.speed}x, about "
                  f"{real_s / 60:.0f} real minutes; logs in {args.out}", flush=True)
            start = dt.datetime.strptime(args.start, "%Y-%m-%d %H:%M:%S")
            first_sim = run.sim_args(start)
            # Measuring from the start, and never a click.
            with e2e.Session(args.kalmo, sim=args.sim, sim_args=first_sim, start=args.start,
                             out=args.out, speed=args.speed, kalmo_args=["--measure"]) as s:
                run.s = s
                stop = run.go()
                s.stop()
                run.save(stop)
                ok = report(run, stop)
    except e2e.E2EError as e:
        print(f"FAIL: {e}", file=sys.stderr)
        print(f"(logs in {args.out})", file=sys.stderr)
        sys.exit(1)
    finally:
        signal.alarm(0)
    if not ok:
        sys.exit(1)
    print("PASS")


def report(run, stop):
    table, late, failures = check_run(run, stop)
    out = []
    print_table(table, out)
    text = "\n".join(out)
    print(text)
    for what in late:
        print("late: " + what)
    with open(os.path.join(run.s.out, "table.md"), "w") as f:
        f.write(text + "\n")
    for what in failures:
        print("FAIL: " + what, file=sys.stderr)
    if failures:
        print(f"(logs in {run.s.out})", file=sys.stderr)
    return not failures


if __name__ == "__main__":
    main()
