#!/usr/bin/env python3
"""The real kalmo under a real window manager (openbox) on Xvfb, at scale 1
and 2: the window manager offers neither move nor resize nor maximise, the
window's outer frame is centred on the screen, and the visibility boxes'
captions show their curve colours. A plain X client is looked at first, to see
that this window manager does report move and resize where they are allowed."""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402
from kalmo_e2e import wait_for  # noqa: E402

SCREEN_W, SCREEN_H = 1920, 1200

# Curve colours of T1..T9 and the visibility boxes' places (left, top), twips.
COLOURS = [(192, 0, 0), (192, 64, 0), (192, 192, 0), (0, 192, 0), (0, 192, 192), (0, 0, 192),
           (128, 128, 255), (192, 0, 192), (128, 128, 128)]
CHECK1 = [(3480, 240), (4200, 240), (4920, 240), (5640, 240), (6360, 240), (3480, 480),
          (4200, 480), (4920, 480), (5640, 480)]


def find_window(display, title):
    r = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$"],
        env=dict(os.environ, DISPLAY=display), capture_output=True, text=True, timeout=10)
    ids = r.stdout.split()
    return ids[0] if ids else None


def allowed_actions(display, wid):
    value = e2e.x_property(display, wid, "_NET_WM_ALLOWED_ACTIONS")
    return set(a.strip() for a in value.split(",")) if value else None


def client_geometry(display, wid):
    """(x, y, width, height) of the client area on the screen."""
    out = subprocess.run(["xwininfo", "-id", str(wid)], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, check=True, timeout=10).stdout
    pattern = r"^\s*(Absolute upper-left [XY]|Width|Height):\s*(-?\d+)"
    field = {k: int(v) for k, v in re.findall(pattern, out, re.M)}
    return (field["Absolute upper-left X"], field["Absolute upper-left Y"], field["Width"],
            field["Height"])


NOT_OFFERED = {"_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
               "_NET_WM_ACTION_MAXIMIZE_VERT"}


# A bare X11 window with no hints at all, made through Xlib itself; it lives
# until its standard input closes.
PLAIN_WINDOW = r"""
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
    [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XFlush.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("no display")
w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xFFFFFF)
x.XStoreName(d, w, b"movable")
x.XMapWindow(d, w)
x.XFlush(d)
print(w, flush=True)
sys.stdin.read()
"""


def look_at_plain_client(display, out, start_wm):
    """A window that may be moved and resized: openbox says so. The window is
    mapped before openbox starts, so openbox takes it over while it starts up,
    as it does every window it finds: that is one fixed path, where a window
    mapped during openbox's start-up could race it. Returns openbox."""
    proc = subprocess.Popen([sys.executable, "-c", PLAIN_WINDOW],
                            env=dict(os.environ, DISPLAY=display), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True,
                            stderr=open(os.path.join(out, "plain-window.out"), "wb"))
    wm = None
    try:
        wid = proc.stdout.readline().strip()
        e2e.check(wid.isdigit(), "the plain window was not made (see plain-window.out)")
        wm = start_wm()
        actions = wait_for(lambda: allowed_actions(display, wid), 20,
                           "openbox published no allowed actions for a plain window "
                           f"(openbox {'running' if wm.poll() is None else 'ended'}, "
                           "see openbox.out)")
        e2e.check({"_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE"} <= actions,
                  f"openbox does not report move and resize for a plain window: {sorted(actions)}")
        return wm
    except BaseException:
        if wm is not None:
            wm.kill()
            wm.wait(5)
        raise
    finally:
        proc.stdin.close()
        proc.wait(5)


def look_at_kalmo(kalmo, display, out, scale):
    env = dict(os.environ, DISPLAY=display, QT_SCALE_FACTOR=scale,
               KALMO_COM1=os.path.join(out, "no-such-device"))
    env.pop("QT_QPA_PLATFORM", None)
    runtime = os.path.join(out, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env["XDG_RUNTIME_DIR"] = runtime
    work = os.path.join(out, f"scale{scale}")
    os.makedirs(work, exist_ok=True)
    proc = subprocess.Popen([os.path.abspath(kalmo)], env=env, cwd=work, stdin=subprocess.DEVNULL,
                            stdout=open(os.path.join(work, "kalmo.out"), "wb"),
                            stderr=subprocess.STDOUT)
    try:
        wid = wait_for(lambda: proc.poll() is None and find_window(display, e2e.WINDOW_TITLE),
                       30, f"kalmo's window did not appear at scale {scale}")
        actions = wait_for(lambda: allowed_actions(display, wid), 20,
                           "openbox published no allowed actions for kalmo")
        offered = sorted(NOT_OFFERED & actions)
        e2e.check(not offered, f"scale {scale}: the window manager offers {offered}")
        e2e.check({"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE"} <= actions,
                  f"scale {scale}: minimise or close not offered: {sorted(actions)}")

        # The outer frame, from the client area and the frame's extents.
        extents = wait_for(lambda: e2e.x_property(display, wid, "_NET_FRAME_EXTENTS"), 20,
                           "openbox gave the window no frame extents")
        left, right, top, bottom = (int(v) for v in extents.split(","))
        time.sleep(0.5)  # let the first paint finish
        x, y, w, h = client_geometry(display, wid)
        fx, fy, fw, fh = x - left, y - top, w + left + right, h + top + bottom
        dx = fx + fw / 2 - SCREEN_W / 2
        dy = fy + fh / 2 - SCREEN_H / 2
        print(f"scale {scale}: client {w}x{h}+{x}+{y}, frame {fw}x{fh}+{fx}+{fy}, "
              f"off centre by ({dx:+.1f}, {dy:+.1f}) px; allowed: {sorted(actions)}")
        e2e.check(abs(dx) <= 2 and abs(dy) <= 2,
                  f"scale {scale}: the frame is off centre by ({dx:+.1f}, {dy:+.1f}) px")

        shot = os.path.join(out, f"openbox-scale{scale}.png")
        subprocess.run(["import", "-window", "root", shot], env=env, check=True, timeout=30)
        rgb = subprocess.run(["convert", shot, "-depth", "8", "rgb:-"], capture_output=True,
                             check=True, timeout=30).stdout
        image = e2e.Image(SCREEN_W, SCREEN_H, rgb, shot)
        s = float(scale)
        for k, (cl, ct) in enumerate(CHECK1):
            # The caption: right of the 12-pixel indicator, to the box's end.
            box = (x + (cl / 15 + 14) * s, y + ct / 15 * s, (612 / 15 - 14) * s, 180 / 15 * s)
            darkest = min(image.pixels(box), key=lambda p: 299 * p[0] + 587 * p[1] + 114 * p[2])
            off = max(abs(a - b) for a, b in zip(darkest, COLOURS[k]))
            print(f"scale {scale}: T{k + 1} darkest caption pixel #{bytes(darkest).hex()}, "
                  f"colour table #{bytes(COLOURS[k]).hex()}, off by {off}")
            e2e.check(off <= 40, f"scale {scale}: T{k + 1}'s caption is off its colour by {off}")
    finally:
        e2e.end_process(proc)


def main(args):
    out = os.path.abspath(args.out) if args.out else tempfile.mkdtemp(prefix="kalmo-wm-")
    os.makedirs(out, exist_ok=True)
    xvfb, display = e2e.start_xvfb(os.path.join(out, "xvfb.out"), f"{SCREEN_W}x{SCREEN_H}x24")
    wm = None
    try:
        wm = look_at_plain_client(
            display, out, lambda: e2e.start_openbox(display, os.path.join(out, "openbox.out")))
        for scale in ("1", "2"):
            look_at_kalmo(args.kalmo, display, out, scale)
    finally:
        for proc in (wm, xvfb):
            if proc is not None:
                e2e.end_process(proc)


if __name__ == "__main__":
    e2e.run(main)
