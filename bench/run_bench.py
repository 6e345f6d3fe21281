#!/usr/bin/env python3
"""The performance figures of the logger against their budgets, in one table.

Which clock a budget is on: a figure whose code may start threads (Qt's own
included) is budgeted on the processor time of all the process's threads,
never on the wall clock, since threads can buy wall time with processor time
and a loaded machine then takes it back. Google Benchmark measures that when
a benchmark is registered with MeasureProcessCPUTime(); this script budgets
such a benchmark on it and shows its wall time for context. A benchmark
registered without it is budgeted on the wall clock: report_bench's are,
whose process runs one thread from start to end. The processor share while
measuring is the whole process's by nature. Start-up is the exception: it
is the wait the user sees, so it is the wall clock to the window mapped,
with the processor time of all threads up to then shown for context.

Three come from Google Benchmark (kalmo_bench), each a ratio to a floor
measured in the same run, repetitions of all benchmarks randomly interleaved
so that drift on a shared machine touches both sides alike:

  - the full repaint beside its floor: the same picture drawn with plain
    QPainter calls on one thread into a picture of the same size and format
    (background, frame, grid, labels, nine curves of one drawLines() each,
    cursor lines; checked equal pixel for pixel). Shown for context: its
    wall time, both with the caches flushed first, and the nine curves'
    drawLines() alone (the floor before the picture was drawn whole);
  - Load_File of a 1500-line day log beside reading its bytes;
  - Load_File of 100 MB of junk beside the 1500-line figure;
  - (report_bench) kalmo-plot's year of day logs to CSV and figures beside
    reading the year's bytes, the CSV in memory (/dev/shm) as the day logs
    are (the same with the CSV synced to disk is shown for context): a lab's
    year, every day log sealed and every channel with limits it leaves now
    and then, so the seals are checked and the audit's figures worked out;
    and its 31-day range picture beside one day's.

kalmo-plot's peak memory for a year and for one day is shown for context.

One more from the same run is shown for context, with no budget: the same
day drawn by Qt Charts (nine line series of 1440 points rendered into an
image of the chart's size, one frame after the points are set) beside our
full repaint.

Three come from the real program on a private Xvfb:

  - processor while measuring with the window idle: kalmo with zp4417-sim as
    COM1, measurement switched on with a click, /proc/PID/stat sampled over a
    window of wall-clock time that includes the minute record's wait at
    second 15;
  - peak resident memory of the same run (VmHWM);
  - start to window shown: from exec until the window is mapped, kalmo and a
    minimal Qt Widgets window of the same size showing one Traditional
    Chinese caption in the logger's fonts (bench/minimal_window --caption),
    the least any window with such text costs, in turn, the median of each.
    The machine's load drifts over seconds, and a few starts of each swing
    the ratio by more than a tenth from run to run: 200 of each, interleaved
    start by start, kept two full runs within 0.1 x of each other. The same
    window without the caption is timed beside them for context, with no
    budget: it never starts the font system, which no window of ours can
    skip.

Usage: run_bench.py [--build build/default] [--seconds 300] [--starts 200]
                    [--reps 12] [--quick]
Exit status 1 when a figure is over its budget or could not be measured.
"""

import argparse
import datetime as dt
import json
import os
import queue
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import kalmo_e2e  # noqa: E402  (the Xvfb and process helpers of the end-to-end tests)

TWIPS_PER_PX = 15
COMMAND1 = (2520, 6720, 1575, 615)  # measurement switch: left, top, width, height in twips
KALMO_TITLE = "DATA_KALMO for ZP4417 Controller"
MINIMAL_TITLE = "minimal window"

BUDGET_REPAINT = 1.5   # x the same picture drawn by plain QPainter calls
BUDGET_LOAD = 5.0      # x reading the bytes
BUDGET_JUNK = 2.0      # x the 1500-line load
BUDGET_CPU = 0.5       # % of one core
BUDGET_RSS_MB = 80.0   # MB of 10^6 bytes
BUDGET_START = 1.25    # x the minimal window with one Chinese caption
# A year's report now also follows every reading for the mean kinetic
# temperature, the minutes outside the limits, the excursions and the
# stretches without a reading, and checks each day's seal: SHA-256 of the
# whole year alone (libcrypto, SHA instructions) costs 1.3 x the floor. 6 x
# held the CSV and figures before; measured interleaved it is now 7.8 to 8.3 x.
BUDGET_YEAR = 10.0     # x reading the year's bytes
BUDGET_RANGE31 = 5.0   # x the one-day report picture


class BenchError(Exception):
    pass


# Whatever this script starts goes when the script goes, even if killed.
_die_with_parent = kalmo_e2e._die_with_parent


def stop(proc, seconds=5):
    """Ends one process this script started, by its own id."""
    if proc is None or proc.poll() is not None:
        return
    kalmo_e2e.end_process(proc, seconds)


def cpu_ticks(pid):
    """utime + stime of a process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise BenchError("no VmHWM in /proc/PID/status")


# ---- Google Benchmark ------------------------------------------------------

def plot_peak_rss(plot, days, out):
    """Peak resident memory (MB) of kalmo-plot writing the CSV and figures of
    `days` full day logs from 2025-01-01, written here first."""
    logs = os.path.join(out, "year")
    os.makedirs(logs, exist_ok=True)
    first = dt.date(2025, 1, 1)
    for d in range(days):
        name = os.path.join(logs, (first + dt.timedelta(days=d)).strftime("%Y%m%d.log"))
        if not os.path.exists(name):
            with open(name, "wb") as f:
                f.write(b"".join(b"23.5,24.1,__._,22.9,24.0,23.8,23.1,22.7,23.0,%02d:%02d\r\n"
                                 % (m // 60, m % 60) for m in range(1440)))
    last = first + dt.timedelta(days=days - 1)
    proc = subprocess.Popen([plot, "--from", first.isoformat(), "--to", last.isoformat(), "--dir",
                             logs, "--csv", os.path.join(out, "year.csv")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise BenchError(f"kalmo-plot ended with {proc.returncode} on {days} days")
    return usage.ru_maxrss * 1024 / 1e6


def run_kalmo_bench(exe, reps, out_json):
    cmd = [exe, f"--benchmark_repetitions={reps}", "--benchmark_enable_random_interleaving=true",
           "--benchmark_min_time=0.2", "--benchmark_display_aggregates_only=true",
           f"--benchmark_out={out_json}", "--benchmark_out_format=json"]
    print("==", " ".join(cmd), flush=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    subprocess.run(cmd, check=True, env=env)
    with open(out_json) as f:
        report = json.load(f)
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    times = {}
    for b in report["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        # "BM_Repaint/0/process_time" is BM_Repaint/0, timed by the processor
        # time of all threads; without /process_time, by the wall clock.
        parts = b.get("run_name", b["name"]).split("/")
        name = "/".join(p for p in parts if p not in ("process_time", "real_time"))
        unit = scale[b["time_unit"]]
        budgeted = b["cpu_time"] if "process_time" in parts else b["real_time"]
        times.setdefault(name, []).append(budgeted * unit)
        times.setdefault(name + ":wall", []).append(b["real_time"] * unit)
    return {name: statistics.median(v) for name, v in times.items()}


# ---- the real program ------------------------------------------------------

class Display:
    """A private Xvfb, and xev watching the root window for windows mapped."""

    def __init__(self, out):
        self.out = out
        self.name = None
        self.xvfb = None
        self.xev = None
        self.maps = queue.Queue()

    def __enter__(self):
        try:
            self._start_xvfb()
            self._start_xev()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        stop(self.xev)
        stop(self.xvfb)
        return False

    def _start_xvfb(self):
        try:
            self.xvfb, self.name = kalmo_e2e.start_xvfb(os.path.join(self.out, "xvfb.out"))
        except kalmo_e2e.E2EError as e:
            raise BenchError(str(e)) from None

    def env(self):
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        env["DISPLAY"] = self.name
        runtime = os.path.join(self.out, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = runtime
        return env

    def _start_xev(self):
        # Without a window manager a program's top-level window is a child of
        # the root, so its MapNotify arrives here the moment it is shown.
        self.xev = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-root", "-event", "substructure"], env=self.env(),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, bufsize=1, preexec_fn=_die_with_parent)
        ready = threading.Event()

        def read():
            pending = False
            ready.set()
            for line in self.xev.stdout:
                now = time.monotonic()
                if line.startswith("MapNotify event"):
                    pending = True
                elif pending:
                    pending = False
                    m = re.search(r"window (0x[0-9a-f]+), override (\w+)", line)
                    if m and m.group(2) == "NO":
                        self.maps.put((now, m.group(1)))

        threading.Thread(target=read, daemon=True).start()
        ready.wait(5)
        time.sleep(0.3)  # let xev select its events before anything maps

    def drain(self):
        while not self.maps.empty():
            self.maps.get_nowait()

    def wait_map(self, seconds, proc):
        deadline = time.monotonic() + seconds
        while True:
            if proc.poll() is not None:
                raise BenchError(f"{proc.args[0]} ended before showing its window")
            try:
                return self.maps.get(timeout=min(0.2, max(0.01, deadline - time.monotonic())))
            except queue.Empty:
                if time.monotonic() > deadline:
                    raise BenchError(f"{proc.args[0]} showed no window in {seconds} s")

    def geometry(self, title):
        r = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                            "^" + re.escape(title) + "$"], env=self.env(), capture_output=True,
                           text=True, timeout=30)
        ids = r.stdout.split()
        if not ids:
            raise BenchError(f"no window named {title!r}")
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]], env=self.env(),
                           capture_output=True, text=True, timeout=10, check=True)
        g = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
        return int(g["X"]), int(g["Y"])

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", "--sync", str(int(x)), str(int(y)), "click", "1"],
                       env=self.env(), check=True, timeout=10)


def launch(display, argv, cwd, extra_env=None, log_name="program.out", tied=True):
    """tied: the program also ends if this script is killed. That costs a
    little Python in the child before exec, so timed starts go untied (they
    are stopped within a second anyway)."""
    env = display.env()
    env.update(extra_env or {})
    log = open(os.path.join(cwd, log_name), "ab")
    return subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT,
                            preexec_fn=_die_with_parent if tied else None)


def start_times(display, programs, runs, out):
    """Median seconds from exec to the window mapped, for each command line of
    `programs` (name -> argv) in turn, and (name + ":cpu") the median
    processor time of all its threads until it was killed on being mapped."""
    work = os.path.join(out, "start")
    os.makedirs(work, exist_ok=True)
    samples = {key: [] for name in programs for key in (name, name + ":cpu")}
    # One unmeasured start each first: the font and shader caches are warm
    # for every measured one.
    for i in range(runs + 1):
        for name, argv in programs.items():
            display.drain()
            t0 = time.monotonic()
            proc = launch(display, argv, work, {"KALMO_COM1": os.path.join(work, "no-port")},
                          f"{name}.out", tied=False)
            try:
                t1, _ = display.wait_map(30, proc)
            except BaseException:
                stop(proc)
                raise
            # Killed, it does no more work to count: its usage is its start.
            proc.kill()
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            if i > 0:
                samples[name].append(t1 - t0)
                samples[name + ":cpu"].append(usage.ru_utime + usage.ru_stime)
    return ({key: statistics.median(v) for key, v in samples.items()}, samples)


def wait_for(condition, seconds, message):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise BenchError(message)
        time.sleep(0.05)


def idle_run(display, kalmo, sim, seconds, out):
    """kalmo measuring with the simulator as COM1: processor share over
    `seconds` of wall-clock time, peak resident memory, requests answered."""
    work = os.path.join(out, "idle")
    os.makedirs(work, exist_ok=True)
    link = os.path.join(work, "com1")
    sim_log = os.path.join(work, "sim-requests.txt")  # not .log: day logs are counted
    sim_proc = None
    if sim:
        sim_proc = subprocess.Popen(
            [sim, "--link", link, "--log", sim_log, "--quiet", "--quit-on-eof"],
            stdin=subprocess.PIPE, stdout=open(os.path.join(work, "sim.out"), "wb"),
            stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
        wait_for(lambda: os.path.lexists(link), 15, "zp4417-sim made no link (see sim.out)")
    proc = None
    try:
        # A window shorter than a minute is placed so that it holds the
        # polling from second 00 and the minute record's wait from second 15.
        if seconds < 60:
            while dt.datetime.now().second != 53:
                time.sleep(0.2)
        display.drain()
        proc = launch(display, [kalmo], work, {"KALMO_COM1": link}, "kalmo.out")
        display.wait_map(30, proc)
        x, y = display.geometry(KALMO_TITLE)
        time.sleep(0.5)  # the first paint
        left, top, width, height = COMMAND1
        display.click(x + (left + width / 2) / TWIPS_PER_PX, y + (top + height / 2) / TWIPS_PER_PX)
        time.sleep(1.0)  # the switch's own repaint is not idling

        hz = os.sysconf("SC_CLK_TCK")
        t0, c0 = time.monotonic(), cpu_ticks(proc.pid)
        requests0 = count_requests(sim_log)
        worst, last_t, last_c = 0.0, t0, c0
        print(f"== sampling kalmo's processor time for {seconds} s", flush=True)
        while time.monotonic() - t0 < seconds:
            time.sleep(min(1.0, max(0.0, seconds - (time.monotonic() - t0))))
            if proc.poll() is not None:
                raise BenchError("kalmo ended while measuring (see idle/kalmo.out)")
            t, c = time.monotonic(), cpu_ticks(proc.pid)
            if t > last_t:
                worst = max(worst, (c - last_c) / hz / (t - last_t))
            last_t, last_c = t, c
        wall = last_t - t0
        cpu = (last_c - c0) / hz
        rss = peak_rss_kib(proc.pid)
        requests = count_requests(sim_log) - requests0
        return {"wall_s": wall, "cpu_s": cpu, "cpu_pct": 100 * cpu / wall,
                "worst_second_pct": 100 * worst, "peak_rss_mb": rss * 1024 / 1e6,
                "requests": requests, "records": count_records(work)}
    finally:
        stop(proc)
        if sim_proc is not None:
            sim_proc.stdin.close()  # --quit-on-eof
            try:
                sim_proc.wait(5)
            except subprocess.TimeoutExpired:
                stop(sim_proc)


def count_records(folder):
    """Lines in the day logs the program wrote (the run starts in an empty
    folder, so every line is one minute record of this run)."""
    n = 0
    for name in os.listdir(folder):
        if name.endswith(".log"):
            with open(os.path.join(folder, name), "rb") as f:
                n += f.read().count(b"\n")
    return n


def count_requests(path):
    try:
        with open(path, encoding="latin-1") as f:
            return sum(1 for line in f if " request " in line)
    except OSError:
        return 0


# ---- the table -------------------------------------------------------------

def fmt_time(s):
    if s >= 1:
        return f"{s:.2f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.2f} ms"
    return f"{s * 1e6:.0f} us"


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = " ".join(f"{v:.2f}" for v in os.getloadavg())
    return f"{os.cpu_count()} cores ({model or 'unknown processor'}), load average {load}"


def print_table(rows, header):
    cols = ["figure", "measured", "compared with", "ratio", "budget", "result"]
    table = [cols] + [[r[c] for c in cols] for r in rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(cols))]
    print()
    print(header)
    line = "  ".join("-" * w for w in widths)
    print(line)
    for k, row in enumerate(table):
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
        if k == 0:
            print(line)
    print(line)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build/default", help="the build folder")
    ap.add_argument("--seconds", type=float, default=300,
                    help="wall-clock seconds of measuring to sample (default 300)")
    ap.add_argument("--starts", type=int, default=200, help="measured starts of each program")
    ap.add_argument("--reps", type=int, default=12, help="repetitions of each benchmark")
    ap.add_argument("--quick", action="store_true",
                    help="30 s of measuring, 30 starts, 6 repetitions")
    ap.add_argument("--out", help="folder for logs and the JSON results (default: a new one "
                    "under the build folder)")
    args = ap.parse_args()
    if args.quick:
        args.seconds, args.starts, args.reps = min(args.seconds, 30), 30, 6

    build = os.path.abspath(args.build)
    kalmo = os.path.join(build, "kalmo")
    bench = os.path.join(build, "bench", "kalmo_bench")
    minimal = os.path.join(build, "bench", "minimal_window")
    report_bench = os.path.join(build, "bench", "report_bench")
    plot = os.path.join(build, "kalmo-plot")
    sim = os.path.join(build, "sim", "zp4417-sim")
    for exe in (kalmo, bench, minimal, report_bench, plot):
        if not os.access(exe, os.X_OK):
            raise BenchError(f"{exe} is not built")
    if not os.access(sim, os.X_OK):
        print(f"!! {sim} is not built: the processor figure cannot be measured", flush=True)
        sim = None
    for tool in ("Xvfb", "xdotool", "xev", "stdbuf"):
        if not shutil.which(tool):
            raise BenchError(f"{tool} is missing (scripts/install-deps installs it)")

    out = os.path.abspath(args.out) if args.out else os.path.join(build, "bench", "results")
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)

    medians = run_kalmo_bench(bench, args.reps, os.path.join(out, "kalmo_bench.json"))
    medians.update(run_kalmo_bench(report_bench, args.reps, os.path.join(out, "report_bench.json")))
    print("== kalmo-plot's peak memory, one day and a year to CSV", flush=True)
    plot_rss = {days: plot_peak_rss(plot, days, out) for days in (1, 365)}
    with Display(out) as display:
        print(f"== start to window shown, {args.starts} starts of each program", flush=True)
        starts, start_samples = start_times(
            display, {"kalmo": [kalmo], "minimal": [minimal], "caption": [minimal, "--caption"]},
            args.starts, out)
        idle = idle_run(display, kalmo, sim, args.seconds, out)

    rows = []

    def row(figure, measured, compared, ratio, budget, ok):
        """ok None: a figure shown for context, with no budget."""
        result = "context" if ok is None else "pass" if ok else "FAIL"
        rows.append({"figure": figure, "measured": measured, "compared with": compared,
                     "ratio": ratio, "budget": budget, "result": result})

    repaint, floor = medians["BM_Repaint/0"], medians["BM_RepaintFloor/0"]
    r = repaint / floor
    row("full repaint (Command3), 1440 lines, 9 curves, 4 cursors, processor time",
        fmt_time(repaint), f"the same picture by plain QPainter calls {fmt_time(floor)}",
        f"{r:.2f} x", f"<= {BUDGET_REPAINT} x", r <= BUDGET_REPAINT)
    r = medians["BM_Repaint/0:wall"] / medians["BM_RepaintFloor/0:wall"]
    row("the same repaint, wall clock", fmt_time(medians["BM_Repaint/0:wall"]),
        f"the plain picture {fmt_time(medians['BM_RepaintFloor/0:wall'])}", f"{r:.2f} x", "", None)
    r = medians["BM_Repaint/1"] / medians["BM_RepaintFloor/1"]
    row("the same repaint, caches flushed first", fmt_time(medians["BM_Repaint/1"]),
        f"the plain picture so {fmt_time(medians['BM_RepaintFloor/1'])}", f"{r:.2f} x", "", None)
    r = repaint / medians["BM_CurvesDrawLines"]
    row("the same repaint, against the old floor", fmt_time(repaint),
        f"the curves' drawLines alone {fmt_time(medians['BM_CurvesDrawLines'])}", f"{r:.2f} x",
        "", None)
    r = medians["BM_QtChartsDay"] / repaint
    row("the same day drawn by Qt Charts, 9 series of 1440 points",
        fmt_time(medians["BM_QtChartsDay"]), f"our full repaint {fmt_time(repaint)}",
        f"{r:.2f} x", "", None)
    r = medians["BM_Load1500"] / medians["BM_LoadFloor"]
    row("Load_File, 1500-line day log", fmt_time(medians["BM_Load1500"]),
        f"read bytes floor {fmt_time(medians['BM_LoadFloor'])}", f"{r:.2f} x",
        f"<= {BUDGET_LOAD} x", r <= BUDGET_LOAD)
    r = medians["BM_LoadJunk100MB"] / medians["BM_Load1500"]
    row("Load_File, 100 MB of junk", fmt_time(medians["BM_LoadJunk100MB"]),
        f"1500-line load {fmt_time(medians['BM_Load1500'])}", f"{r:.2f} x",
        f"<= {BUDGET_JUNK} x", r <= BUDGET_JUNK)
    r = medians["BM_YearCsvFigures"] / medians["BM_YearFloor"]
    row("kalmo-plot: a year to CSV and figures (365 full day logs)",
        fmt_time(medians["BM_YearCsvFigures"]),
        f"reading the year's bytes, counting line ends {fmt_time(medians['BM_YearFloor'])}",
        f"{r:.2f} x", f"<= {BUDGET_YEAR} x", r <= BUDGET_YEAR)
    r = medians["BM_YearCsvFiguresDisk"] / medians["BM_YearFloor"]
    row("the same, the CSV synced to the build's disk", fmt_time(medians["BM_YearCsvFiguresDisk"]),
        f"reading the year's bytes {fmt_time(medians['BM_YearFloor'])}", f"{r:.2f} x", "", None)
    r = medians["BM_Range31Picture"] / medians["BM_DayPicture"]
    row("kalmo-plot: report picture of a 31-day range", fmt_time(medians["BM_Range31Picture"]),
        f"one day's report picture {fmt_time(medians['BM_DayPicture'])}", f"{r:.2f} x",
        f"<= {BUDGET_RANGE31} x", r <= BUDGET_RANGE31)
    row("kalmo-plot: peak memory, a year to CSV and figures", f"{plot_rss[365]:.1f} MB",
        f"one day {plot_rss[1]:.1f} MB", f"{plot_rss[365] / plot_rss[1]:.2f} x", "", None)
    # A window of 27 s or more holds a minute record (see idle_run).
    measuring = (sim is not None and idle["requests"] > 0
                 and (idle["records"] > 0 or args.seconds < 27))
    note = (f"{idle['cpu_s']:.2f} s in {idle['wall_s']:.0f} s, {idle['requests']} requests, "
            f"{idle['records']} records" if measuring else
            f"not measuring: {idle['requests']} requests, {idle['records']} records")
    row("processor while measuring, window idle", f"{idle['cpu_pct']:.3f} % of one core", note,
        "", f"<= {BUDGET_CPU} %", measuring and idle["cpu_pct"] <= BUDGET_CPU)
    row("peak resident memory while measuring", f"{idle['peak_rss_mb']:.1f} MB",
        "VmHWM", "", f"<= {BUDGET_RSS_MB:.0f} MB",
        measuring and idle["peak_rss_mb"] <= BUDGET_RSS_MB)
    r = starts["kalmo"] / starts["caption"]
    row("start to window shown (median)", fmt_time(starts["kalmo"]),
        f"minimal window, one Chinese caption {fmt_time(starts['caption'])}", f"{r:.2f} x",
        f"<= {BUDGET_START} x", r <= BUDGET_START)
    r = starts["kalmo:cpu"] / starts["caption:cpu"]
    row("the same start, processor time of all threads", fmt_time(starts["kalmo:cpu"]),
        f"minimal window, one Chinese caption {fmt_time(starts['caption:cpu'])}", f"{r:.2f} x",
        "", None)
    r = starts["kalmo"] / starts["minimal"]
    row("start to window shown (median)", fmt_time(starts["kalmo"]),
        f"empty minimal window {fmt_time(starts['minimal'])}", f"{r:.2f} x", "", None)

    header = (f"kalmo performance, {dt.datetime.now():%Y-%m-%d %H:%M}, machine: {machine()}\n"
              f"benchmarks: median of {args.reps} interleaved repetitions; starts: median of "
              f"{args.starts} interleaved; processor: {idle['wall_s']:.0f} s of measuring")
    print_table(rows, header)
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump({"machine": machine(), "cores": os.cpu_count(), "benchmarks_s": medians,
                   "starts_s": start_samples, "idle": idle, "table": rows}, f, indent=2)
    print(f"(logs and JSON in {out})")
    return 0 if all(r["result"] != "FAIL" for r in rows) else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as e:
        print(f"run_bench: {e}", file=sys.stderr)
        sys.exit(1)
