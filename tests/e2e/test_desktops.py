#!/usr/bin/env python3
"""The real kalmo on the desktops people run, one desktop a run (--desktop
NAME; CTest runs each as a test of its own, side by side): openbox, kwin,
icewm, xfwm4 and mutter on Xvfb, weston's headless backend with its X11
manager (Xwayland), and weston natively.

On each X11 window manager kalmo starts as it would in a Wayland session with
XWayland (XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY naming a live weston), so
its window shows on X only if it chose X11 itself. There its outer frame must
be centred in the work area, its first focus drawn on T1, and a title-bar
drag, `xdotool windowmove`, `xdotool windowsize`, `wmctrl -b add,fullscreen`
and a maximise each leave it centred at its own size, in no state, and
running. Every action is first done to a plain window without hints, which
must move (grow, go fullscreen): what kalmo is not seen to do is then kalmo's
doing, not the manager's. The window's icon must come in every size a
desktop picks from. xfwm4 runs kalmo at scale 2, where the window would be
larger than the 1280 x 800 screen: it must come up at scale 1, not
maximised, and say so once.

Under weston's X11 manager, where X11 positions are not screen positions,
the window is found on weston's own screenshots by its chart: it must stand
where it asked to (centred, as a plain window asked for a place gets it),
and be back there after a maximise and after a fullscreen.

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
from kalmo_e2e import wait_for  # noqa: E402
from test_window_manager import allowed_actions, client_geometry, find_window  # noqa: E402

SCREEN_W, SCREEN_H = 1280, 800
KALMO_SIZE = (766, 506)  # 11484 x 7596 twips
PROBE_TITLE = "movable window"
ICON_SIZES = {16, 22, 24, 32, 48, 64, 128, 256}

# The X11 window managers: command, extra environment, whether to fight the
# window too (a rule of kalmo's own, the same under every manager: one row
# shows it) and the scale kalmo is asked for. kwin_x11 runs on Qt's X11
# platform like any KDE program; kwin, xfwm4 and mutter without compositing,
# which Xvfb cannot do well.
X11_DESKTOPS = {
    "openbox": (["openbox", "--sm-disable"], {}, True, None),
    "kwin_x11": (["kwin_x11", "--replace"], {"QT_QPA_PLATFORM": "xcb", "KWIN_COMPOSE": "N"},
                 False, None),
    "icewm": (["icewm"], {}, False, None),
    # The manager that mapped an oversized window maximised and kept it so.
    "xfwm4": (["xfwm4", "--compositor=off", "--sm-client-disable"], {}, False, "2"),
    "mutter": (["mutter", "--x11", "--replace", "--sm-disable"], {}, False, None),
}
DESKTOPS = [*X11_DESKTOPS, "weston_x11", "weston"]
TRIES = 4  # what kalmo tries before it gives up
GIVE_UP = "keeps moving"


# Managers that keep their settings behind the session bus (xfwm4 reads them
# from xfconfd, which the bus starts): they get a private bus of their own.
NEEDS_SESSION_BUS = {"xfwm4"}


class OnX:
    """What every desktop with an X display offers the actions: programs
    run on its display, and the plain window they are first done to."""

    def env(self):
        return dict(os.environ, DISPLAY=self.display)

    def run(self, *args):
        subprocess.run(args, env=self.env(), check=True, timeout=10, capture_output=True)

    def _start_probe(self, timeout=20):
        """A plain window the manager may move and resize at will: xmessage,
        a client that answers its events (kwin moves no window whose client
        does not). Returns its window id."""
        self.probe = subprocess.Popen(
            ["xmessage", "-title", PROBE_TITLE, "-geometry", "240x120+20+20", "movable"],
            env=self.env(), stdin=subprocess.DEVNULL,
            stdout=open(os.path.join(self.out, "probe.out"), "wb"), stderr=subprocess.STDOUT)
        return wait_for(lambda: self.probe.poll() is None and
                        find_window(self.display, PROBE_TITLE), timeout,
                        "the plain window did not appear (see probe.out)")


class X11Desktop(OnX):
    """One Xvfb and one window manager, with helpers to look at windows."""

    def __init__(self, name, command, extra_env, out):
        self.name, self.out = name, out
        self.bus = self.wm = self.probe = None
        self.xvfb, self.display = e2e.start_xvfb(os.path.join(out, "xvfb.out"),
                                                 f"{SCREEN_W}x{SCREEN_H}x24")
        try:
            self._start(command, extra_env)
        except BaseException:
            self.stop()
            raise

    def _start(self, command, extra_env):
        name, out = self.name, self.out
        self.probe_id = self._start_probe()
        home = os.path.join(out, "home")
        os.makedirs(home, exist_ok=True)
        # No user's settings count: a home and configuration of its own.
        env = dict(os.environ, DISPLAY=self.display, HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), **extra_env)
        for name_ in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
            env.pop(name_, None)
        if name in NEEDS_SESSION_BUS:
            self.bus, env["DBUS_SESSION_BUS_ADDRESS"] = e2e.start_session_bus(
                os.path.join(out, "bus.out"))
        else:
            # No session bus: none to be found, and none started for the
            # manager that could outlive the test.
            env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        self.wm = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stdout=open(os.path.join(out, "wm.out"), "wb"),
                                   stderr=subprocess.STDOUT, start_new_session=True)
        # Taken over by the manager as it starts (a window mapped while it
        # starts up could race it): then the manager is up.
        wait_for(lambda: self.wm.poll() is None and
                 e2e.x_property(self.display, self.probe_id, "_NET_FRAME_EXTENTS"), 30,
                 f"{name} did not frame the plain window (see wm.out)")

    def stop(self):
        for proc in (self.probe, self.wm, self.bus, self.xvfb):
            if proc is not None:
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


def look_at_first_focus(desktop, wid, out):
    """The first focus is drawn on T1 from the start, as after a Tab: its
    caption looks as it does when Tab and Shift+Tab bring the focus back,
    and not as it does with the focus on T2. A Space pressed first then
    toggles T1's visibility box, not measurement: T1's indicator changes,
    the measurement switch does not."""
    x, y, w, _ = client_geometry(desktop.display, wid)
    scale = w / KALMO_SIZE[0]
    t1 = (x + 3480 / 15 * scale, y + 240 / 15 * scale, 14 * scale, 12 * scale)  # indicator
    t1_box = (x + 3480 / 15 * scale, y + 240 / 15 * scale, 612 / 15 * scale, 180 / 15 * scale)
    switch = tuple(v / 15 * scale + o for v, o in zip(e2e.PLACES["Command1"], (x, y, 0, 0)))
    start = screen_image(desktop, os.path.join(out, "first-focus.png"))
    desktop.run("xdotool", "key", "Tab")
    time.sleep(0.3)
    away = screen_image(desktop, os.path.join(out, "focus-on-t2.png"))
    desktop.run("xdotool", "key", "shift+Tab")
    time.sleep(0.3)
    back = screen_image(desktop, os.path.join(out, "focus-back-on-t1.png"))
    e2e.check(list(start.pixels(t1_box)) != list(away.pixels(t1_box)),
              f"{desktop.name}: T1 looks the same with and without the first focus "
              "(see first-focus.png)")
    e2e.check(list(start.pixels(t1_box)) == list(back.pixels(t1_box)),
              f"{desktop.name}: the first focus is not drawn as after a Tab "
              "(see first-focus.png, focus-back-on-t1.png)")
    desktop.run("xdotool", "key", "space")
    time.sleep(0.3)
    after = screen_image(desktop, os.path.join(out, "after-space.png"))
    e2e.check(list(back.pixels(t1)) != list(after.pixels(t1)),
              f"{desktop.name}: a first Space did not toggle T1 (see after-space.png)")
    e2e.check(list(back.pixels(switch)) == list(after.pixels(switch)),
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


def x11_row(kalmo_path, name, out, weston_socket, runtime):
    command, extra_env, fight, scale = X11_DESKTOPS[name]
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
        if scale:
            env["QT_SCALE_FACTOR"] = scale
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
        if scale:
            said = [line for line in read(os.path.join(out, "kalmo.out")).splitlines()
                    if "larger than the screen" in line]
            e2e.check(len(said) == 1, f"{name}: at scale {scale} kalmo said {said} about the "
                                      "window's size (see kalmo.out)")
            seen.append(f"asked for scale {scale}: {size[0]}x{size[1]}, not maximised; "
                        f"said: {said[0]}")
        actions = allowed_actions(desktop.display, wid) or set()
        seen.append("fullscreen " + ("offered" if "_NET_WM_ACTION_FULLSCREEN" in actions
                                     else "not offered") + " by the manager")
        time.sleep(0.5)  # past a manager's mapping animation (mutter's fades in)
        desktop.screenshot(os.path.join(out, f"{name}-start.png"))
        look_at_first_focus(desktop, wid, out)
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


def start_weston(out, runtime, socket, xwayland=False):
    """weston on its headless backend; with xwayland, also its X11 manager,
    whose display is returned beside the process (None without)."""
    log = os.path.join(out, "weston.out")
    proc = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={socket}",
         f"--width={SCREEN_W}", f"--height={SCREEN_H}", "--idle-time=0", "--no-config",
         "--debug", *(["--xwayland"] if xwayland else [])],
        env=dict(os.environ, XDG_RUNTIME_DIR=runtime), stdin=subprocess.DEVNULL,
        stdout=open(log, "wb"), stderr=subprocess.STDOUT, start_new_session=True)
    wait_for(lambda: proc.poll() is None and os.path.exists(os.path.join(runtime, socket)), 20,
             "weston did not start (see weston.out)")
    if not xwayland:
        return proc, None
    # weston picks a free display number itself and starts Xwayland on it
    # when the first X11 client connects.
    display = wait_for(
        lambda: (re.findall(r"xserver listening on display (:\d+)", read(log)) or [None])[0], 20,
        "weston started no X server (see weston.out)")
    return proc, display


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


class WestonX11(OnX):
    """weston with its X11 manager: what X11Desktop offers the actions, with
    the screen read from weston's own screenshots."""

    def __init__(self, out):
        self.name, self.out = "weston_x11", out
        self.runtime = os.path.join(out, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self.socket = "kalmo-weston-x11"
        for stale in (self.socket, self.socket + ".lock"):
            if os.path.exists(os.path.join(self.runtime, stale)):
                os.unlink(os.path.join(self.runtime, stale))
        self.weston, self.display = start_weston(out, self.runtime, self.socket, xwayland=True)
        self.probe = None
        try:
            # weston starts Xwayland only for its first X11 client: this one.
            self.probe_id = self._start_probe(timeout=30)
        except BaseException:
            self.stop()
            raise

    def frame(self, wid):
        # The client area is all this manager tells X11 clients of.
        return client_geometry(self.display, wid), None, 0

    def states(self, wid):
        value = e2e.x_property(self.display, wid, "_NET_WM_STATE") or ""
        return {s.strip() for s in value.split(",") if s.strip()}

    def screen(self, name):
        weston_screenshot(self.out, self.runtime, self.socket, name)
        path = os.path.join(self.out, name)
        rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                             check=True, timeout=30).stdout
        return e2e.Image(SCREEN_W, SCREEN_H, rgb, path)

    def stop(self):
        if self.probe is not None:
            e2e.end_process(self.probe)
        e2e.end_process(self.weston)


# The chart's border, dark grey, 2 pixels wide, its top-left corner 46 and 66
# pixels into the client area (700 and 1000 twips).
CHART_GREY = (100, 100, 100)
CHART_AT = (46, 66)
# weston's panel along the top of its screen, and the title bar of its frames.
PANEL, TITLE = 32, 27


def client_on_screen(desktop, name, seconds=10):
    """The top-left corner of kalmo's client area on weston's screen, from
    screenshots taken until one shows the chart: weston fades a new window
    in, and on a busy machine the border is still lighter than its own grey
    a second after the window appeared."""
    return wait_for(lambda: chart_corner(desktop.screen(name)), seconds,
                    f"no chart on {os.path.join(desktop.out, name)}", step=0.3)


def chart_corner(image):
    """The top-left corner of kalmo's client area on a screenshot, found by
    its chart: the first row and column with a long run of the border; None
    where there is none."""
    grey = re.compile(b"(?=" + re.escape(bytes(CHART_GREY)) + b")")
    stride = 3 * image.width
    per_row = [0] * image.height
    per_col = [0] * image.width
    for m in grey.finditer(image.rgb):
        if m.start() % 3 == 0:
            per_row[m.start() // stride] += 1
            per_col[m.start() % stride // 3] += 1
    rows = [y for y, n in enumerate(per_row) if n >= 400]
    cols = [x for x, n in enumerate(per_col) if n >= 200]
    if not (rows and cols):
        return None
    return cols[0] - CHART_AT[0], rows[0] - CHART_AT[1]


def weston_x11_row(kalmo_path, out):
    """kalmo under weston's X11 manager, as in a weston session: asked for
    its centred place, it gets it, and stands there again after a maximise
    and after a fullscreen."""
    desktop = WestonX11(out)
    kalmo = None
    try:
        env = dict(os.environ, DISPLAY=desktop.display, XDG_SESSION_TYPE="wayland",
                   WAYLAND_DISPLAY=desktop.socket, XDG_RUNTIME_DIR=desktop.runtime)
        env.pop("QT_QPA_PLATFORM", None)
        kalmo = start_kalmo(kalmo_path, out, env)
        wid = wait_for(lambda: kalmo.poll() is None and find_window(desktop.display,
                                                                    e2e.WINDOW_TITLE), 30,
                       "weston_x11: kalmo's window did not appear on X (see kalmo.out)")
        time.sleep(1)  # the first paint, and weston's of its frame
        start = client_on_screen(desktop, "weston_x11-start.png")
        hints = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], env=desktop.env(),
                               capture_output=True, text=True, timeout=10).stdout
        asked = re.search(r"user specified location: (-?\d+), (-?\d+)", hints)
        e2e.check(asked, f"weston_x11: the window asks for no place of its own: {hints}")
        asked = (int(asked.group(1)), int(asked.group(2)))
        off = (start[0] + KALMO_SIZE[0] / 2 - SCREEN_W / 2,
               start[1] + KALMO_SIZE[1] / 2 - SCREEN_H / 2)
        # weston puts its frame's corner where the window asks for its
        # client area: the client stands off centre by that frame's border
        # and title bar, never by more.
        e2e.check(0 <= off[0] <= 10 and 0 <= off[1] <= 40,
                  f"weston_x11: the client area is at {start}, off centre by {off} "
                  "(see weston_x11-start.png)")
        seen = [f"asked for {asked}, client area at {start}: off centre by {off}, "
                "weston's frame border and title bar"]
        for action, do in sorted(ACTIONS, key=lambda a: a[0] != "maximise"):
            if action not in ("maximise", "fullscreen"):
                continue  # no pointer on the headless backend; no program moves a window here
            look_at_probe(desktop, desktop.probe_id, action, do)
            do(desktop, wid)
            wait_for(lambda: not desktop.states(wid) and
                     client_geometry(desktop.display, wid)[2:] == KALMO_SIZE, 5,
                     f"weston_x11: after the {action} the window stays "
                     f"{desktop.states(wid)} at {client_geometry(desktop.display, wid)}")
            time.sleep(1)
            e2e.check(kalmo.poll() is None, f"weston_x11: kalmo ended after the {action}")
            now = client_on_screen(desktop, f"weston_x11-after-{action}.png")
            if action == "maximise":
                e2e.check(now == start, f"weston_x11: after the {action} the client area is "
                                        f"at {now}, not back at {start}")
                seen.append(f"{action}: back at {now} in no state")
            else:
                # weston gives every X11 window back its place less its
                # frame's shadow after a fullscreen (the plain window too),
                # and lets no program move it: all there is to see to is that
                # it is whole on the screen, below the panel.
                e2e.check(now[0] >= 0 and now[1] >= PANEL + TITLE and
                          now[0] + KALMO_SIZE[0] <= SCREEN_W and
                          now[1] + KALMO_SIZE[1] <= SCREEN_H,
                          f"weston_x11: after the {action} the client area is at {now}, "
                          "off the screen or over the panel")
                seen.append(f"{action}: at {now} in no state, {start[0] - now[0]}, "
                            f"{start[1] - now[1]} px up and left of its place, as weston "
                            "returns any X11 window")
        e2e.check(read(os.path.join(out, "kalmo.out")).count(GIVE_UP) == 0,
                  "weston_x11: kalmo gave up (see kalmo.out)")
        return seen
    finally:
        if kalmo is not None:
            e2e.end_process(kalmo)
        desktop.stop()


def main(args):
    out = os.path.abspath(args.out) if args.out else tempfile.mkdtemp(prefix="kalmo-desktops-")
    os.makedirs(out, exist_ok=True)
    for name in [args.desktop] if args.desktop else DESKTOPS:
        row = os.path.join(out, name) if not args.desktop else out
        os.makedirs(row, exist_ok=True)
        if name == "weston_x11":
            seen = weston_x11_row(args.kalmo, row)
        else:
            # The X11 rows' Wayland session, and the native row's compositor.
            runtime = os.path.join(row, "runtime")
            os.makedirs(runtime, mode=0o700, exist_ok=True)
            socket = "kalmo-desktops"
            for stale in (socket, socket + ".lock"):
                if os.path.exists(os.path.join(runtime, stale)):
                    os.unlink(os.path.join(runtime, stale))
            weston, _ = start_weston(row, runtime, socket)
            try:
                if name == "weston":
                    seen = weston_row(args.kalmo, row, runtime, socket)
                else:
                    seen = x11_row(args.kalmo, name, row, socket, runtime)
            finally:
                e2e.end_process(weston)
        for line in seen:
            print(f"{name}: {line}", flush=True)


if __name__ == "__main__":
    # One desktop ends well within its CTest timeout; all in turn take longer.
    e2e.run(main, deadline_s=100 if "--desktop" in sys.argv else 220,
            add_options=lambda p: p.add_argument("--desktop", choices=DESKTOPS,
                                                 help="one desktop (default: all in turn)"))
