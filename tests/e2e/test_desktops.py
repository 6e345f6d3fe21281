#!/usr/bin/env python3
"""The real kalmo on the desktops people run, one row of a table each:
openbox, kwin and icewm on Xvfb, and weston's headless backend.

On each X11 window manager kalmo starts as it would in a Wayland session with
XWayland (XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY naming a live weston), so
its window shows on X only if it chose X11 itself. There its outer frame must
be centred in the work area, and a title-bar drag, `xdotool windowmove`,
`xdotool windowsize`, `wmctrl -b add,fullscreen` and a maximise each leave it
centred at its own size, in no state, and running. Every action is first done
to a plain window without hints, which must move (grow, go fullscreen): what
kalmo is not seen to do is then kalmo's doing, not the manager's. The
window's icon must come in every size a desktop picks from.

On weston, natively (QT_QPA_PLATFORM=wayland), a preloaded hook does what the
maximise box of Qt's title bar does: the window must be seen maximised, come
back to its size in no state, and kalmo must keep running."""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402
from test_window_manager import client_geometry, find_window, wait_for  # noqa: E402

SCREEN_W, SCREEN_H = 1280, 800
KALMO_SIZE = (766, 506)  # 11484 x 7596 twips
PROBE_TITLE = "movable window"
ICON_SIZES = {16, 22, 24, 32, 48, 64, 128, 256}

# name, command, extra environment, and whether to fight the window too (a
# rule of kalmo's own, the same under every manager: one row shows it).
# kwin_x11 runs on Qt's X11 platform like any KDE program; without
# compositing, which Xvfb cannot do.
DESKTOPS = [
    ("openbox", ["openbox", "--sm-disable"], {}, True),
    ("kwin_x11", ["kwin_x11", "--replace"], {"QT_QPA_PLATFORM": "xcb", "KWIN_COMPOSE": "N"},
     False),
    ("icewm", ["icewm"], {}, False),
    ("weston", None, {}, False),
]
TRIES = 4  # what kalmo tries before it gives up
GIVE_UP = "keeps moving"


class X11Desktop:
    """One Xvfb and one window manager, with helpers to look at windows."""

    def __init__(self, name, command, extra_env, out):
        self.name, self.out = name, out
        self.xvfb, self.display = e2e.start_xvfb(os.path.join(out, "xvfb.out"),
                                                 f"{SCREEN_W}x{SCREEN_H}x24")
        self.probe = None
        self.probe_id = self._start_probe()
        home = os.path.join(out, "home")
        os.makedirs(home, exist_ok=True)
        # No user's settings count: a home and configuration of its own.
        env = dict(os.environ, DISPLAY=self.display, HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), **extra_env)
        for name_ in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name_, None)
        self.wm = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stdout=open(os.path.join(out, "wm.out"), "wb"),
                                   stderr=subprocess.STDOUT, start_new_session=True)
        # Taken over by the manager as it starts (a window mapped while it
        # starts up could race it): then the manager is up.
        wait_for(lambda: self.wm.poll() is None and
                 e2e.x_property(self.display, self.probe_id, "_NET_FRAME_EXTENTS"), 30,
                 f"{name} did not frame the plain window (see wm.out)")

    def _start_probe(self):
        """A plain window the manager may move and resize at will: xmessage,
        a client that answers its events (kwin moves no window whose client
        does not)."""
        self.probe = subprocess.Popen(
            ["xmessage", "-title", PROBE_TITLE, "-geometry", "240x120+20+20", "movable"],
            env=self.env(), stdin=subprocess.DEVNULL,
            stdout=open(os.path.join(self.out, "probe.out"), "wb"), stderr=subprocess.STDOUT)
        return wait_for(lambda: self.probe.poll() is None and
                        find_window(self.display, PROBE_TITLE), 20,
                        "the plain window did not appear (see probe.out)")

    def env(self):
        return dict(os.environ, DISPLAY=self.display)

    def run(self, *args):
        subprocess.run(args, env=self.env(), check=True, timeout=10, capture_output=True)

    def stop(self):
        if self.probe is not None:
            e2e.end_process(self.probe)
        for proc in (self.wm, self.xvfb):
            e2e.end_process(proc)

    def frame(self, wid):
        """(x, y, w, h) of the window's outer frame and (w, h) of its client area."""
        extents = e2e.x_property(self.display, wid, "_NET_FRAME_EXTENTS")
        left, right, top, bottom = (int(v) for v in extents.split(",")) if extents else (0,) * 4
        x, y, w, h = client_geometry(self.display, wid)
        return (x - left, y - top, w + left + right, h + top + bottom), (w, h), top

    def work_area(self):
        value = e2e.x_property(self.display, "-root", "_NET_WORKAREA")
        if value:
            return tuple(int(v) for v in value.split(",")[:4])
        return (0, 0, SCREEN_W, SCREEN_H)

    def states(self, wid):
        value = e2e.x_property(self.display, wid, "_NET_WM_STATE") or ""
        return {s.strip() for s in value.split(",") if s.strip()}

    def placement(self, wid):
        """How far the frame's centre is from the work area's, the client
        size, and the size-changing states the window is in."""
        (fx, fy, fw, fh), size, _ = self.frame(wid)
        ax, ay, aw, ah = self.work_area()
        off = (fx + fw / 2 - (ax + aw / 2), fy + fh / 2 - (ay + ah / 2))
        big = {s for s in self.states(wid) if "FULLSCREEN" in s or "MAXIMIZED" in s}
        return off, size, big

    def drag_title(self, wid, dx, dy):
        """Drags the window by its title bar, by (dx, dy) towards the middle
        of the screen (edges resist)."""
        (fx, fy, fw, fh), _, top = self.frame(wid)
        x, y = fx + fw // 2, fy + max(top // 2, 1)
        dx = abs(dx) if fx + fw / 2 < SCREEN_W / 2 else -abs(dx)
        dy = abs(dy) if fy + fh / 2 < SCREEN_H / 2 else -abs(dy)
        self.run("xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1")
        for step in range(1, 6):
            time.sleep(0.05)
            self.run("xdotool", "mousemove", str(x + dx * step // 5), str(y + dy * step // 5))
        time.sleep(0.1)
        self.run("xdotool", "mouseup", "1")

    def screenshot(self, path):
        self.run("import", "-window", "root", path)


def in_place(placement):
    (dx, dy), size, big = placement
    return abs(dx) <= 1 and abs(dy) <= 1 and size == KALMO_SIZE and not big


# What is done to the windows: a name and how, given the desktop and a
# window; each must visibly change the plain window.
ACTIONS = [
    ("title-bar drag", lambda d, w: d.drag_title(w, -240, -150)),
    ("windowmove", lambda d, w: d.run("xdotool", "windowmove", w, "40", "30")),
    ("windowsize", lambda d, w: d.run("xdotool", "windowsize", w, "420", "300")),
    ("fullscreen", lambda d, w: d.run("wmctrl", "-i", "-r", w, "-b", "add,fullscreen")),
    ("maximise", lambda d, w: d.run("wmctrl", "-i", "-r", w, "-b",
                                    "add,maximized_vert,maximized_horz")),
]


def look_at_probe(desktop, probe, action, do):
    before = desktop.frame(probe)[:2]
    do(desktop, probe)
    wait_for(lambda: desktop.frame(probe)[:2] != before, 5,
             f"{desktop.name}: {action} did nothing to a plain window, so it shows nothing "
             "about kalmo")
    # Back to an ordinary window at a place of its own for the next action.
    desktop.run("wmctrl", "-i", "-r", probe, "-b", "remove,fullscreen")
    desktop.run("wmctrl", "-i", "-r", probe, "-b", "remove,maximized_vert,maximized_horz")


def look_at_kalmo(desktop, kalmo, wid, action, do):
    """Does the action, then watches the window for 1.5 s: it must end (and
    stay) in place. Returns what was seen: how long the window was away."""
    do(desktop, wid)
    start = time.monotonic()
    away_until, seen_away = None, []
    while time.monotonic() - start < 1.5:
        e2e.check(kalmo.poll() is None, f"{desktop.name}: kalmo ended after the {action}")
        p = desktop.placement(wid)
        if not in_place(p):
            away_until = time.monotonic() - start
            seen_away.append(p)
        time.sleep(0.02)
    last = desktop.placement(wid)
    e2e.check(in_place(last), f"{desktop.name}: after the {action} the window stays off its "
                              f"place: off centre by {last[0]}, size {last[1]}, states {last[2]}")
    if away_until is None:
        return "never seen away"
    return (f"away {1000 * away_until:.0f} ms (e.g. off centre by {seen_away[0][0]}, "
            f"size {seen_away[0][1]}, {sorted(seen_away[0][2]) or 'no state'})")


def screen_image(desktop, path):
    desktop.screenshot(path)
    rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                         check=True, timeout=30).stdout
    return e2e.Image(SCREEN_W, SCREEN_H, rgb, path)


def look_at_first_space(desktop, wid, out):
    """A Space pressed first toggles T1's visibility box, not measurement:
    T1's indicator changes, the measurement switch does not."""
    x, y, _, _ = client_geometry(desktop.display, wid)
    t1 = (x + 3480 / 15, y + 240 / 15, 14, 12)  # the box's indicator
    switch = (x + e2e.PLACES["Command1"][0] / 15, y + e2e.PLACES["Command1"][1] / 15,
              e2e.PLACES["Command1"][2] / 15, e2e.PLACES["Command1"][3] / 15)
    before = screen_image(desktop, os.path.join(out, "before-space.png"))
    desktop.run("xdotool", "key", "space")
    time.sleep(0.3)
    after = screen_image(desktop, os.path.join(out, "after-space.png"))
    e2e.check(list(before.pixels(t1)) != list(after.pixels(t1)),
              f"{desktop.name}: a first Space did not toggle T1 (see after-space.png)")
    e2e.check(list(before.pixels(switch)) == list(after.pixels(switch)),
              f"{desktop.name}: a first Space changed the measurement switch")
    desktop.run("xdotool", "key", "space")  # T1's curve back on


def icon_sizes(display, wid):
    # All of it: xprop reads only the first 64 kB of a property by default.
    out = subprocess.run(["xprop", "-len", "4000000", "-id", str(wid), "_NET_WM_ICON"],
                         env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                         timeout=30).stdout
    return {int(w) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out) if w == h}


def start_kalmo(kalmo, out, env):
    env = dict(env, KALMO_COM1=os.path.join(out, "no-such-device"))
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    return subprocess.Popen([os.path.abspath(kalmo)], env=env, cwd=out,
                            stdin=subprocess.DEVNULL,
                            stdout=open(os.path.join(out, "kalmo.out"), "wb"),
                            stderr=subprocess.STDOUT)


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def look_at_fight(desktop, kalmo, wid, out):
    """Another program moves the window away five times a second for three
    seconds: kalmo puts it back a few times, then gives up, says so once and
    lets it be; after a quiet spell the next move is put right again."""
    start = time.monotonic()
    returns, was_home = 0, True
    while time.monotonic() - start < 3:
        desktop.run("xdotool", "windowmove", wid, "60", "50")
        until = time.monotonic() + 0.2
        while time.monotonic() < until:
            home = in_place(desktop.placement(wid))
            returns += home and not was_home
            was_home = home
            time.sleep(0.02)
    said = read(os.path.join(out, "kalmo.out")).count(GIVE_UP)
    e2e.check(said == 1, f"{desktop.name}: kalmo said it gave up {said} times (see kalmo.out)")
    e2e.check(returns <= TRIES, f"{desktop.name}: kalmo put the window back {returns} times "
                                f"against a fight, more than its {TRIES} tries")
    e2e.check(not in_place(desktop.placement(wid)), f"{desktop.name}: kalmo won the fight")
    time.sleep(3.5)
    after = look_at_kalmo(desktop, kalmo, wid, "windowmove after the fight",
                          lambda d, w: d.run("xdotool", "windowmove", w, "40", "30"))
    return (f"a program moving it 5 times a second for 3 s: put back {returns} times, then "
            f"left (said so once); after 3.5 s quiet, the next windowmove: {after}")


def x11_row(kalmo_path, name, command, extra_env, fight, out, weston_socket, runtime):
    desktop = X11Desktop(name, command, extra_env, out)
    kalmo = None
    seen = []
    try:
        probe = desktop.probe_id
        # As in a Wayland session with XWayland: the window shows on this
        # display only if kalmo chose X11 by itself.
        env = dict(os.environ, DISPLAY=desktop.display, XDG_SESSION_TYPE="wayland",
                   WAYLAND_DISPLAY=weston_socket, XDG_RUNTIME_DIR=runtime)
        env.pop("QT_QPA_PLATFORM", None)
        kalmo = start_kalmo(kalmo_path, out, env)
        wid = wait_for(lambda: kalmo.poll() is None and find_window(desktop.display,
                                                                    e2e.WINDOW_TITLE), 30,
                       f"{name}: kalmo's window did not appear on X (see kalmo.out)")
        # Centred once the manager has framed it (kwin tells the frame only then).
        wait_for(lambda: in_place(desktop.placement(wid)), 5,
                 f"{name}: the frame is not centred: {desktop.placement(wid)}")
        frame, size, _ = desktop.frame(wid)
        seen.append(f"frame {frame[2]}x{frame[3]}+{frame[0]}+{frame[1]} centred in the work "
                    f"area {desktop.work_area()}")
        desktop.screenshot(os.path.join(out, f"{name}-start.png"))
        look_at_first_space(desktop, wid, out)
        sizes = icon_sizes(desktop.display, wid)
        e2e.check(ICON_SIZES <= sizes, f"{name}: the window icon comes in {sorted(sizes)} only")

        for action, do in ACTIONS:
            look_at_probe(desktop, probe, action, do)
            seen.append(f"{action}: {look_at_kalmo(desktop, kalmo, wid, action, do)}")
        desktop.screenshot(os.path.join(out, f"{name}-end.png"))
        # Nothing the manager did made kalmo give up.
        e2e.check(read(os.path.join(out, "kalmo.out")).count(GIVE_UP) == 0,
                  f"{name}: kalmo gave up (see kalmo.out)")
        if fight:
            seen.append(look_at_fight(desktop, kalmo, wid, out))
        return seen
    finally:
        if kalmo is not None:
            e2e.end_process(kalmo)
        desktop.stop()


def start_weston(out, runtime, socket):
    proc = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={socket}",
         f"--width={SCREEN_W}", f"--height={SCREEN_H}", "--idle-time=0", "--no-config",
         "--debug"],
        env=dict(os.environ, XDG_RUNTIME_DIR=runtime), stdin=subprocess.DEVNULL,
        stdout=open(os.path.join(out, "weston.out"), "wb"), stderr=subprocess.STDOUT,
        start_new_session=True)
    wait_for(lambda: proc.poll() is None and os.path.exists(os.path.join(runtime, socket)), 20,
             "weston did not start (see weston.out)")
    return proc


def weston_screenshot(out, runtime, socket, name):
    before = set(os.listdir(out))
    subprocess.run(["weston-screenshooter"], cwd=out, check=True, timeout=20,
                   env=dict(os.environ, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket),
                   capture_output=True)
    made = [f for f in set(os.listdir(out)) - before if f.endswith(".png")]
    e2e.check(made, "weston-screenshooter made no picture")
    os.rename(os.path.join(out, made[0]), os.path.join(out, name))


def weston_row(kalmo_path, out, runtime, socket):
    hook = os.environ.get("KALMO_MAXIMISE_HOOK")
    e2e.check(hook and os.path.exists(hook), "KALMO_MAXIMISE_HOOK names no hook library")
    env = dict(os.environ, QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY=socket,
               XDG_RUNTIME_DIR=runtime, LD_PRELOAD=hook, KALMO_HOOK_MAXIMISE_MS="1500")
    env.pop("DISPLAY", None)
    kalmo = start_kalmo(kalmo_path, out, env)
    log = os.path.join(out, "kalmo.out")

    def hook_lines():
        with open(log, errors="replace") as f:
            return re.findall(r"^hook: (\w+) states=(\d+) size=(\d+)x(\d+)$", f.read(), re.M)

    try:
        wait_for(lambda: any(w == "before" for w, *_ in hook_lines()), 20,
                 "weston: kalmo's window did not come up (see kalmo.out)")
        weston_screenshot(out, runtime, socket, "weston-start.png")
        wait_for(lambda: kalmo.poll() is not None or
                 any(w == "settled" for w, *_ in hook_lines()), 20,
                 "weston: the hook never settled (see kalmo.out)")
        e2e.check(kalmo.poll() is None,
                  f"weston: kalmo ended (status {kalmo.returncode}) after the maximise request "
                  "(see kalmo.out)")
        lines = hook_lines()
        maximised = [(int(w), int(h)) for what, s, w, h in lines if int(s) & 2]
        e2e.check(maximised, f"weston: the request never maximised the window: {lines}")
        settled = [(int(s), (int(w), int(h))) for what, s, w, h in lines if what == "settled"]
        e2e.check(settled[-1] == (0, KALMO_SIZE),
                  f"weston: the window settled as {settled[-1]}, not {KALMO_SIZE} in no state")
        weston_screenshot(out, runtime, socket, "weston-end.png")
        time.sleep(0.5)
        e2e.check(kalmo.poll() is None, "weston: kalmo ended (see kalmo.out)")
        return [f"maximise box: seen maximised at {max(maximised)}, settled at "
                f"{settled[-1][1]} in no state, still running"]
    finally:
        e2e.end_process(kalmo)


def main(args):
    out = os.path.abspath(args.out) if args.out else tempfile.mkdtemp(prefix="kalmo-desktops-")
    os.makedirs(out, exist_ok=True)
    runtime = os.path.join(out, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    socket = "kalmo-desktops"
    for stale in (socket, socket + ".lock"):
        if os.path.exists(os.path.join(runtime, stale)):
            os.unlink(os.path.join(runtime, stale))
    weston = start_weston(out, runtime, socket)
    report = []
    try:
        for name, command, extra_env, fight in DESKTOPS:
            row = os.path.join(out, name)
            os.makedirs(row, exist_ok=True)
            if command is None:
                seen = weston_row(args.kalmo, row, runtime, socket)
            else:
                seen = x11_row(args.kalmo, name, command, extra_env, fight, row, socket,
                               runtime)
            report.append((name, seen))
            for line in seen:
                print(f"{name}: {line}", flush=True)
    finally:
        e2e.end_process(weston)


if __name__ == "__main__":
    e2e.run(main, deadline_s=220)
