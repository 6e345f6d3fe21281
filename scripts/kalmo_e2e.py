"""End-to-end test helpers: the real kalmo on a private X display, its clock
set by libfaketime, zp4417-sim on a pseudo-terminal as COM1, clicks made with
xdotool and screenshots read back as pixels.

A test looks like this:

    import kalmo_e2e as e2e

    def main(args):
        with e2e.Session(args.kalmo, sim=args.sim, start="2004-09-08 10:29:50",
                         out=args.out) as s:
            s.click("Command1")
            s.wait_until_fake("10:30:12")
            requests = s.sim_requests()
            ...

    e2e.run(main)      # parses --kalmo, --sim, --out; fails on any exception

Everything the session starts (Xvfb, the simulator, kalmo) is stopped when the
`with` block ends, however it ends; `run` also puts a deadline on the whole
test, so a test never hangs. Kalmo and the simulator run under one faketime
clock (FAKETIME_DONT_RESET), so the simulator's log shows the program's time.
"""

import argparse
import ctypes
import datetime as dt
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

TWIPS_PER_PX = 15

# Places (left, top, width, height) in twips, counted from the client area's
# top-left corner, of the controls a test clicks or looks at. Controls inside
# a frame are given here already shifted by their frame's place.
PLACES = {
    "Command1": (2520, 6720, 1575, 615),   # measurement switch
    "Command2": (4320, 6720, 1575, 615),   # exit
    "Command3": (9360, 240, 1575, 495),    # repaint
    "Command4": (7560, 240, 1575, 495),    # clear curves
    "Text5": (9120, 5160, 2172, 375),      # message box
    "Frame3": (9360, 960, 1815, 3735),     # current readings
    "Chart": (700, 1000, 8000, 4000),      # the chart frame on the canvas
}
for _k in range(9):
    PLACES[f"Text2({_k})"] = (9360 + 600, 960 + 360 + 360 * _k, 615, 270)
for _k in range(8):
    PLACES[f"Option1({_k})"] = (240 + (120 if _k < 4 else 1080),
                               5520 + 360 + 360 * (_k % 4), 855, 252)

WINDOW_TITLE = "DATA_KALMO for ZP4417 Controller"


class E2EError(Exception):
    """A test failure with a message meant for a person."""


def check(condition, message):
    if not condition:
        raise E2EError(message)


def wait_for(what, seconds, message, step=0.05):
    """What `what()` gives as soon as that is true, asked every `step`
    seconds; fails with `message` once `seconds` have gone by."""
    deadline = time.monotonic() + seconds
    while True:
        value = what()
        if value:
            return value
        check(time.monotonic() < deadline, message)
        time.sleep(step)


def _die_with_parent():
    # If the test itself is killed outright, what it started goes too.
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def _children_of(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            out.append(int(entry))
    return out


def _comm(pid):
    """The program name of a live process; "" for one that is gone or a zombie
    (the simulator is kalmo's child, and kalmo reaps no children)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            head, rest = f.read().rsplit(")", 1)
    except OSError:
        return ""
    return "" if rest.split()[0] in ("Z", "X") else head.split("(", 1)[1]


def cpu_seconds(pid):
    """User plus system processor time a process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Image:
    """A screenshot as RGB pixels."""

    def __init__(self, width, height, rgb, path):
        self.width, self.height, self.rgb, self.path = width, height, rgb, path

    def pixel(self, x, y):
        i = 3 * (int(y) * self.width + int(x))
        return tuple(self.rgb[i:i + 3])

    def pixels(self, box):
        """Every pixel in box = (x, y, w, h), screen pixels."""
        x0, y0, w, h = (int(round(v)) for v in box)
        for y in range(max(0, y0), min(self.height, y0 + h)):
            for x in range(max(0, x0), min(self.width, x0 + w)):
                yield self.pixel(x, y)

    def count(self, box, predicate):
        return sum(1 for p in self.pixels(box) if predicate(p))


def is_dark(p):
    return sum(p) < 3 * 110


def _log_matches(path, pattern):
    """The matches of `pattern` on the lines of a zp4417-sim log (none when
    there is no log yet)."""
    if not os.path.exists(path):
        return
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = pattern.match(line.rstrip("\n"))
            if m:
                yield m


def _log_time(text):
    return dt.datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f")


def read_sim_log(path):
    """The requests in a zp4417-sim log: a list of dicts with time (datetime),
    byte, channel, fault and reply (the reply's bytes as the log escapes them)."""
    pattern = re.compile(r"^(\S+ \S+) request 0x([0-9a-f]{2}) channel (\d+) fault (\S+) "
                         r"reply \"(.*)\"$")
    return [{
        "time": _log_time(m.group(1)),
        "byte": int(m.group(2), 16),
        "channel": int(m.group(3)),
        "fault": m.group(4),
        "reply": m.group(5),
    } for m in _log_matches(path, pattern)]


def read_sim_sends(path):
    """The reply pieces in a zp4417-sim log written with --log-sends: a list of
    dicts with time (datetime), byte (the request answered) and bytes (as the
    log escapes them)."""
    pattern = re.compile(r"^(\S+ \S+) sent for 0x([0-9a-f]{2}) \"(.*)\"$")
    return [{
        "time": _log_time(m.group(1)),
        "byte": int(m.group(2), 16),
        "bytes": m.group(3),
    } for m in _log_matches(path, pattern)]


def end_process(proc, seconds=5):
    """Asks a process to end, and kills it when it has not within `seconds`."""
    proc.terminate()
    try:
        proc.wait(seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(seconds)


def _read_reported_line(fd, timeout):
    """The first line a starting program writes to the pipe `fd` (Xvfb's
    display number, dbus-daemon's address), or what came of it by `timeout`
    seconds or the pipe's end; closes fd."""
    got = b""
    deadline = time.monotonic() + timeout
    while not got.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 256)
        if not chunk:
            break
        got += chunk
    os.close(fd)
    return got


def start_xvfb(log_path, screen="1024x768x24"):
    """A private Xvfb on a display number it chooses itself (-displayfd), so
    runs in parallel never share one: returns (process, ":N")."""
    r, w = os.pipe()
    log = open(log_path, "wb")
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
        pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
        preexec_fn=_die_with_parent)
    os.close(w)
    got = _read_reported_line(r, 20)
    if not got.strip().isdigit():
        proc.kill()
        proc.wait(5)
        raise E2EError(f"Xvfb did not report a display (see {log_path})")
    return proc, ":" + got.decode().strip()


def start_session_bus(log_path, timeout=20):
    """A private D-Bus session bus, such as a desktop session has: returns
    (process, address). What it starts on demand (a settings daemon, the
    accessibility bus) ends when it ends."""
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={w}"],
        pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=open(log_path, "wb"),
        stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
    os.close(w)
    got = _read_reported_line(r, timeout)
    if not got.strip():
        proc.kill()
        proc.wait(5)
        raise E2EError(f"dbus-daemon reported no address (see {log_path})")
    return proc, got.decode().strip()


def start_openbox(display, log_path, timeout=20):
    """openbox managing `display`, with its stock settings (an empty
    configuration folder beside the log, so no user's settings count):
    returns the process once it has taken the screen."""
    home = os.path.join(os.path.dirname(os.path.abspath(log_path)), "openbox-config")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=home)
    log = open(log_path, "wb")
    proc = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdin=subprocess.DEVNULL,
                            stdout=log, stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
    deadline = time.monotonic() + timeout
    while x_property(display, "-root", "_NET_SUPPORTING_WM_CHECK") is None:
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            proc.wait(5)
            raise E2EError(f"openbox did not take the screen (see {log_path})")
        time.sleep(0.05)
    return proc


def x_property(display, window, name):
    """A property of a window (an id, or "-root") as xprop prints its value
    ("NAME(TYPE) = value", or "NAME(WINDOW): window id # 0x..."); None when
    the window does not have it."""
    target = ["-root"] if window == "-root" else ["-id", str(window)]
    r = subprocess.run(["xprop", *target, name], env=dict(os.environ, DISPLAY=display),
                       capture_output=True, text=True, timeout=10)
    m = re.match(r"^[^(]+\([^)]*\)\s*[=:]\s*(.*)$", r.stdout.strip(), re.S)
    if r.returncode != 0 or not m:
        return None
    return m.group(1).strip()


class Session:
    """Xvfb, then zp4417-sim and kalmo under one faketime clock.

    kalmo: path of the program. sim: path of zp4417-sim, or None to start no
    simulator. sim_args: more simulator options (faults, delay, ...).
    start: the fake clock at start, "YYYY-MM-DD hh:mm:ss". com1: the device
    for KALMO_COM1 when there is no simulator (e.g. a missing path).
    out: folder for logs and screenshots (a temporary one if None); it is
    also kalmo's working directory, so its day logs land there.
    day_logs: {name: bytes} of day logs to lay in the working directory
    before kalmo starts (earlier day logs there are removed first).
    speed: how many times faster than real time the fake clock runs.
    kalmo_args: kalmo's command line, e.g. ["--measure"].
    workdir: kalmo's working directory, a folder of that name in out (made
    if missing) instead of out itself; day_log() reads from it.
    env: more environment for the programs; a value None removes the
    variable (e.g. {"KALMO_COM1": None} to let kalmo find COM1 itself).
    """

    def __init__(self, kalmo, sim=None, sim_args=(), start="2004-09-08 10:29:50", com1=None,
                 out=None, screen="1024x768x24", day_logs=None, speed=1, kalmo_args=(),
                 workdir=None, env=None):
        self.kalmo_path = os.path.abspath(kalmo)
        self.sim_path = os.path.abspath(sim) if sim else None
        self.sim_args = list(sim_args)
        self.start = dt.datetime.strptime(start, "%Y-%m-%d %H:%M:%S")
        self.screen = screen
        self._own_out = out is None
        self.out = os.path.abspath(out) if out else tempfile.mkdtemp(prefix="kalmo-e2e-")
        self.link = os.path.join(self.out, "com1")
        self.com1 = com1 if com1 is not None else self.link
        self.sim_log = os.path.join(self.out, "sim.log")
        self.display = None
        self.window = None  # (x, y, width, height) of the client area, screen pixels
        self._xvfb = None
        self._group = None
        self._launched = None
        self._shots = 0
        self._more_sims = []
        self.day_logs = dict(day_logs or {})
        self.speed = speed
        self.kalmo_args = list(kalmo_args)
        self.workdir = os.path.join(self.out, workdir) if workdir else self.out
        self.extra_env = dict(env or {})

    # ---- lifetime ---------------------------------------------------------

    def __enter__(self):
        try:
            self._prepare_out()
            self._start_xvfb()
            self._start_programs()
            self._find_window()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _prepare_out(self):
        os.makedirs(self.out, exist_ok=True)
        for name in ("sim.log", "sim.out", "kalmo.out", "xvfb.out"):
            path = os.path.join(self.out, name)
            if os.path.exists(path):
                os.unlink(path)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        # Day logs of an earlier run in the same folder would stand in front
        # of this run's records.
        os.makedirs(self.workdir, exist_ok=True)
        for name in os.listdir(self.workdir):
            if re.fullmatch(r"\d{8}\.log(\.sha256)?", name):
                os.unlink(os.path.join(self.workdir, name))
        for name, content in self.day_logs.items():
            with open(os.path.join(self.workdir, name), "wb") as f:
                f.write(content)

    def _start_xvfb(self):
        self._xvfb, self.display = start_xvfb(os.path.join(self.out, "xvfb.out"), self.screen)

    def env(self):
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        env["DISPLAY"] = self.display
        env["FAKETIME_DONT_RESET"] = "1"
        env["KALMO_COM1"] = self.com1
        # No user's settings file names a port here.
        env["XDG_CONFIG_HOME"] = os.path.join(self.out, "config")
        runtime = os.path.join(self.out, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = runtime
        # A sanitizer build would refuse to start with libfaketime preloaded.
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        for name, value in self.extra_env.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    # The simulator (when there is one) goes into the background with the
    # test's pipe as its standard input, so it also ends if the test dies;
    # kalmo then replaces the shell.
    _LAUNCHER = r'''
exec 3<&0
if [ -n "$E2E_SIM" ]; then
  "$E2E_SIM" "$@" <&3 3<&- >"$E2E_OUT/sim.out" 2>&1 &
fi
exec 3<&-
exec "$E2E_KALMO" $E2E_KALMO_ARGS </dev/null
'''

    def _start_programs(self):
        env = self.env()
        env["E2E_KALMO"] = self.kalmo_path
        env["E2E_OUT"] = self.out
        # Word-split by the launcher's shell: options without blanks only.
        check(all(a and not re.search(r"\s", a) for a in self.kalmo_args),
              "kalmo's options must not hold blanks")
        env["E2E_KALMO_ARGS"] = " ".join(self.kalmo_args)
        sim_args = []
        if self.sim_path:
            env["E2E_SIM"] = self.sim_path
            sim_args = ["--link", self.link, "--log", self.sim_log, "--quit-on-eof",
                        *self.sim_args]
        else:
            env.pop("E2E_SIM", None)
        log = open(os.path.join(self.out, "kalmo.out"), "wb")
        self._launched = time.monotonic()
        clock = "@" + self.start.strftime("%Y-%m-%d %H:%M:%S")
        if self.speed != 1:
            clock += f" x{self.speed}"
        self._group = subprocess.Popen(
            ["faketime", "-f", clock,
             "sh", "-c", self._LAUNCHER, "sh", *sim_args],
            env=env, cwd=self.workdir, stdin=subprocess.PIPE, stdout=log,
            stderr=subprocess.STDOUT, start_new_session=True)
        # No parent-death signal here: if this test is killed outright, Xvfb
        # goes (it has one), kalmo ends with its display, the simulator with
        # its input pipe, and faketime then ends normally, removing its
        # shared clock from /dev/shm.
        if self.sim_path:
            self.wait_for(lambda: os.path.lexists(self.link), 15,
                          "the simulator made no link (see sim.out)")

    def _find_window(self):
        # The shell becomes kalmo only when faketime has started it.
        self.wait_for(lambda: self._group.poll() is not None or self.kalmo_pid(), 30,
                      "kalmo did not start (see kalmo.out)")
        deadline = time.monotonic() + 60
        wid = ""
        while time.monotonic() < deadline and not wid:
            self.assert_running()
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                "^" + re.escape(WINDOW_TITLE) + "$"],
                               env=self.env(), capture_output=True, text=True, timeout=10)
            wid = r.stdout.split()[0] if r.stdout.split() else ""
            if not wid:
                time.sleep(0.1)
        check(wid, "kalmo's window did not appear (see kalmo.out)")
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=self.env(),
                           capture_output=True, text=True, timeout=10, check=True)
        g = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
        # Without a window manager the window is its client area.
        self.window = (int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"]))
        # Let the first paint finish before anyone looks or clicks.
        time.sleep(0.5)

    def start_sim(self, sim_args=(), same_clock=False):
        """Starts another simulator on the same link and log, for a controller
        that comes back after the first one hung up. Its clock is set to the
        programs' fake time as estimated here (to within a second), so its log
        reads on from the first one's; with same_clock it joins kalmo's own
        faketime clock instead, exact at any speed."""
        check(self.sim_path, "the session has no simulator")
        check(not os.path.lexists(self.link), "a simulator still holds the link")
        log = open(os.path.join(self.out, f"sim{len(self._more_sims) + 2}.out"), "wb")
        if same_clock:
            command, env = [self.sim_path], self.clock_env()
        else:
            now = self.fake_now().strftime("%Y-%m-%d %H:%M:%S")
            command, env = ["faketime", "-f", "@" + now, self.sim_path], self.env()
        # Its own session; it ends when its input pipe closes (stop()), or
        # with this test.
        sim = subprocess.Popen(
            [*command, "--link", self.link, "--log", self.sim_log, "--quit-on-eof", *sim_args],
            env=env, cwd=self.out, stdin=subprocess.PIPE, stdout=log,
            stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=_die_with_parent)
        self._more_sims.append(sim)
        self.wait_for(lambda: os.path.lexists(self.link), 15,
                      "the new simulator made no link (see its .out file)")
        return sim

    def unplug(self, timeout=15):
        """The device goes away, as an adapter pulled out: the simulator that
        holds the link ends (it closes its pseudo-terminal and removes the
        link). Returns once the link is gone."""
        check(os.path.lexists(self.link), "no simulator holds the link")
        if self._more_sims:
            sim = self._more_sims.pop()
            sim.stdin.close()
            try:
                sim.wait(timeout)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait(5)
        else:
            # The first simulator reads the session's own input pipe.
            self._group.stdin.close()
        self.wait_for(lambda: not os.path.lexists(self.link), timeout,
                      "the simulator did not remove its link")

    def stop(self):
        """Stops kalmo, the simulators and Xvfb; safe to call more than once."""
        sims, self._more_sims = self._more_sims, []
        for sim in sims:
            sim.stdin.close()
            try:
                sim.wait(5)
            except subprocess.TimeoutExpired:
                for pid in self._descendants(sim.pid):
                    try:
                        os.kill(pid, signal.SIGTERM)
                    except ProcessLookupError:
                        pass
                try:
                    sim.wait(5)
                except subprocess.TimeoutExpired:
                    sim.kill()
                    sim.wait(5)
        group, self._group = self._group, None
        if group is not None:
            wrapper = group.pid
            # Stop faketime's children, so faketime itself ends normally and
            # removes its shared clock.
            for pid in self._descendants(wrapper):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            if group.stdin:
                group.stdin.close()
            try:
                group.wait(5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(wrapper, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                group.wait(5)
                for kind in ("shm", "sem"):
                    for name in (f"/dev/shm/faketime_{kind}_{wrapper}",
                                 f"/dev/shm/sem.faketime_{kind}_{wrapper}"):
                        if os.path.exists(name):
                            os.unlink(name)
        xvfb, self._xvfb = self._xvfb, None
        if xvfb is not None:
            end_process(xvfb)
        if self._own_out:
            shutil.rmtree(self.out, ignore_errors=True)
            self._own_out = False

    @staticmethod
    def _descendants(pid):
        out, todo = [], [pid]
        while todo:
            for child in _children_of(todo.pop()):
                out.append(child)
                todo.append(child)
        return out

    # ---- the programs -----------------------------------------------------

    def kalmo_pid(self):
        check(self._group is not None, "the session is not running")
        for pid in self._descendants(self._group.pid):
            if _comm(pid) == "kalmo":
                return pid
        return None

    def sim_running(self):
        return self._group is not None and any(
            _comm(p) == "zp4417-sim" for p in self._descendants(self._group.pid))

    def assert_running(self):
        check(self._group is not None and self._group.poll() is None and self.kalmo_pid(),
              "kalmo is no longer running (see kalmo.out)")

    def kalmo_cpu_seconds(self):
        pid = self.kalmo_pid()
        check(pid, "kalmo is no longer running")
        return cpu_seconds(pid)

    # ---- time -------------------------------------------------------------

    def fake_now(self):
        """The programs' clock, as estimated here (to a few tens of ms of real
        time): for waiting only; take exact times from the simulator's log or
        from fake_clock()."""
        return self.start + dt.timedelta(
            seconds=self.speed * (time.monotonic() - self._launched))

    def clock_env(self):
        """The session's environment with kalmo's own faketime settings: a
        program started with it shares kalmo's fake clock (faketime keeps one
        start time in shared memory for all of them)."""
        if getattr(self, "_clock_env", None):
            return dict(self._clock_env)
        pid = self.kalmo_pid()
        check(pid, "kalmo is not running")
        with open(f"/proc/{pid}/environ", "rb") as f:
            theirs = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
        env = self.env()
        for name, value in theirs.items():
            if name.startswith(b"FAKETIME") or name == b"LD_PRELOAD":
                env[name.decode()] = value.decode()
        # kalmo's environment stays as it started.
        self._clock_env = env
        return dict(env)

    def fake_clock(self):
        """kalmo's fake clock as it reads now, from a program on the same
        clock (exact to the few real milliseconds the program takes)."""
        out = subprocess.run(["date", "+%Y-%m-%d %H:%M:%S.%N"], env=self.clock_env(),
                             capture_output=True, text=True, check=True, timeout=10).stdout
        return dt.datetime.strptime(out.strip()[:26], "%Y-%m-%d %H:%M:%S.%f")

    def wait_until_fake_clock(self, when, margin_s=5):
        """Like wait_until_fake, for a datetime, but ends on the exact clock:
        sleeps on the estimate until about margin_s fake seconds before, then
        asks the clock itself."""
        self.wait_until_fake(when - dt.timedelta(seconds=margin_s))
        while True:
            self.assert_running()
            left = (when - self.fake_clock()).total_seconds()
            if left <= 0:
                return
            time.sleep(min(left / self.speed, 0.2))

    def wait_until_fake(self, when):
        """Sleeps until the fake clock reads `when` ("hh:mm:ss[.fff]" on the
        start day, or a datetime), making sure kalmo keeps running."""
        if isinstance(when, str):
            t = dt.datetime.strptime(when, "%H:%M:%S.%f" if "." in when else "%H:%M:%S").time()
            when = dt.datetime.combine(self.start.date(), t)
        while True:
            self.assert_running()
            left = (when - self.fake_now()).total_seconds()
            if left <= 0:
                return
            time.sleep(min(left, 0.2))

    def wait_for(self, condition, seconds, message):
        wait_for(condition, seconds, message)

    # ---- the window -------------------------------------------------------

    def to_screen(self, x_twips, y_twips):
        """Screen pixel of a point given in the client area's twips."""
        x, y, _, _ = self.window
        return x + x_twips / TWIPS_PER_PX, y + y_twips / TWIPS_PER_PX

    def box(self, name, inset_px=0):
        """Screen box (x, y, w, h) of a control named in PLACES."""
        left, top, width, height = PLACES[name]
        x, y = self.to_screen(left, top)
        return (x + inset_px, y + inset_px, width / TWIPS_PER_PX - 2 * inset_px,
                height / TWIPS_PER_PX - 2 * inset_px)

    def click(self, name):
        """Clicks the middle of a control named in PLACES."""
        x, y, w, h = self.box(name)
        self.click_at(x + w / 2, y + h / 2)

    def click_at(self, x, y):
        self.assert_running()
        x, y = int(x), int(y)
        # "mousemove --sync" waits for the pointer to move, for ever when it
        # is there already (a second click on the same control).
        where = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self.env(),
                               capture_output=True, text=True, check=True, timeout=10).stdout
        at = dict(line.split("=", 1) for line in where.split() if "=" in line)
        move = [] if (at.get("X"), at.get("Y")) == (str(x), str(y)) else \
            ["mousemove", "--sync", str(x), str(y)]
        subprocess.run(["xdotool", *move, "click", "1"], env=self.env(), check=True, timeout=10)

    def screenshot(self, name=None):
        """The whole screen, saved as a PNG in the output folder and returned
        as an Image."""
        self._shots += 1
        path = os.path.join(self.out, name or f"shot{self._shots}.png")
        subprocess.run(["import", "-window", "root", path], env=self.env(), check=True,
                       timeout=30)
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                              text=True, check=True, timeout=30).stdout.split()
        rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                             check=True, timeout=30).stdout
        return Image(int(size[0]), int(size[1]), rgb, path)

    # ---- results ----------------------------------------------------------

    def sim_requests(self):
        return read_sim_log(self.sim_log)

    def read_out_file(self, name, mode="rb"):
        """A file in the output folder (kalmo.out, or a day log when it is
        kalmo's working directory)."""
        with open(os.path.join(self.out, name), mode) as f:
            return f.read()

    def day_log(self, name):
        """A day log in kalmo's working directory, as bytes; b"" when there
        is none."""
        path = os.path.join(self.workdir, name)
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def journal(self):
        """kalmo's journal lines on standard error ("... kalmo: ..."), in order."""
        text = self.read_out_file("kalmo.out").decode("utf-8", "replace")
        return [line for line in text.splitlines() if " kalmo: " in line]


def run(main, deadline_s=150, add_options=None):
    """Runs main(args) with --kalmo, --sim and --out parsed (and the options
    add_options(parser) adds, if given); a failure or an overrun of the
    deadline ends the test with status 1."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--kalmo", required=True)
    parser.add_argument("--sim")
    parser.add_argument("--out")
    if add_options:
        add_options(parser)
    args = parser.parse_args()

    def overrun(signum, frame):
        raise E2EError(f"the test ran longer than {deadline_s} s")

    def stopped(signum, frame):
        raise E2EError(f"stopped by signal {signum}")

    signal.signal(signal.SIGALRM, overrun)
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGHUP, stopped)
    signal.alarm(deadline_s)
    try:
        main(args)
    except E2EError as e:
        print(f"FAIL: {e}", file=sys.stderr)
        if args.out:
            print(f"(logs and screenshots in {args.out})", file=sys.stderr)
        sys.exit(1)
    except Exception:
        traceback.print_exc()
        sys.exit(1)
    finally:
        signal.alarm(0)
    print("PASS")
