#!/usr/bin/env python3
"""What a screen reader reads of the real kalmo: the program on its Xvfb,
with the accessibility bus of a private session bus
(at-spi2-core; QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 as a desktop with a screen
reader on sets it), read with a real AT-SPI client (pyatspi). Every control
of the window is there with its name and role; the controls whose name does
not say what they do have a description; the focus starts on T1; the
measurement switch's name follows its caption; and a reading box reads the
reading the controller sent, as do the clock's boxes the time."""

import datetime as dt
import os
import re
import subprocess
import sys
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402

try:
    import pyatspi  # noqa: F401 (imported again below, once the bus is set)
except ImportError:
    # Debian's AT-SPI client is a package of the system's Python: run there.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and \
            os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    raise

T = [f"T{k}" for k in range(1, 10)]
CURSORS = ["溫度 1", "溫度 2", "時間 1", "時間 2"]
CLOCK = ["年", "月", "日", "時", "分", "秒"]

# (role, name) of every control of the window, as many times as it is there.
EXPECTED = Counter({
    ("frame", "DATA_KALMO for ZP4417 Controller"): 1,
    ("label", "溫度曲線"): 1,
    ("push button", "清除曲線"): 1,
    ("push button", "資料重繪"): 1,
    ("push button", "開始量測"): 1,
    ("push button", "離開程式"): 1,
    ("push button", "載入資料"): 1,
    ("panel", "現在溫度"): 1,
    ("panel", "ComPort 設定"): 1,
    ("panel", "現在時間"): 1,
    ("panel", "查看歷史資料"): 1,
    ("panel", "游標"): 1,
    ("label", "訊息視窗"): 1,
    ("text", "訊息視窗"): 1,
    ("label", "C"): 11,
    **{("check box", t): 1 for t in T},
    **{("label", t): 1 for t in T},
    **{("text", f"{t} 溫度"): 1 for t in T},
    **{("radio button", f"COM{n}"): 1 for n in range(1, 9)},
    # The clock's six boxes and the history date's three, with their labels.
    **{("text", c): (2 if c in CLOCK[:3] else 1) for c in CLOCK},
    **{("label", c): (2 if c in CLOCK[:3] else 1) for c in CLOCK},
    **{("check box", c): 1 for c in CURSORS},
    **{("text", c): 1 for c in CURSORS},
    **{("push button", f"{c} {a}"): 1 for c in CURSORS[:1]
       for a in ("減 1", "減 0.1", "加 0.1", "加 1")},
    **{("push button", f"溫度 2 {a}"): 1 for a in ("減 1", "<", ">", "加 1")},
    **{("push button", f"{c} {a}"): 1 for c in CURSORS[2:]
       for a in ("減 60 分", "減 1 分", "加 1 分", "加 60 分")},
})

# Descriptions a screen reader reads after the name, where the name alone
# does not say what the control does.
DESCRIBED = {
    ("check box", "T1"): "顯示 T1 的曲線",
    ("text", "T1 溫度"): "現在溫度，單位 C",
    ("check box", "溫度 1"): "在圖上畫出這條游標",
    ("text", "溫度 1"): "游標值",
    ("push button", "溫度 2 <"): "沒有作用",
}


def tree(app):
    """Every accessible under the application: (role, name, accessible)."""
    out = []

    def walk(a):
        out.append((a.getRoleName(), a.name, a))
        for child in a:
            if child is not None:
                walk(child)

    walk(app)
    return out


def text_of(accessible):
    t = accessible.queryText()
    return t.getText(0, t.characterCount)


def main(args):
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    bus, address = e2e.start_session_bus(os.path.join(out, "bus.out"))
    # kalmo and this client on the private bus; Qt speaks AT-SPI there even
    # with no screen reader running to ask it to.
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    # The client finds the accessibility bus through the session bus, not
    # through whatever display this test was started on.
    os.environ.pop("DISPLAY", None)
    try:
        with e2e.Session(args.kalmo, sim=args.sim, start="2004-09-08 10:29:50",
                         out=out) as s:
            import pyatspi

            def find_app():
                for a in pyatspi.Registry.getDesktop(0):
                    if a is not None and a.name == "kalmo":
                        return a
                return None

            app = e2e.wait_for(find_app, 20, "kalmo is not on the accessibility bus", step=0.1)
            everything = tree(app)
            seen = Counter((role, name) for role, name, _ in everything)
            missing = EXPECTED - seen
            e2e.check(not missing, f"not read as expected: {sorted(missing.elements())}")
            unnamed = [role for role, name, _ in everything
                       if not name and role not in ("application", "filler")]
            e2e.check(not unnamed, f"controls without a name: {unnamed}")
            by_key = {(role, name): a for role, name, a in everything}
            for key, description in DESCRIBED.items():
                e2e.check(by_key[key].description == description,
                          f"{key} is described as {by_key[key].description!r}")
            print(f"{len(everything)} accessibles, all {sum(EXPECTED.values())} controls "
                  "named and with their roles")

            # Where a screen reader starts, once the window has the keyboard:
            # on T1, ticked.
            wid = subprocess.run(["xdotool", "search", "--name", "^DATA_KALMO"], env=s.env(),
                                 capture_output=True, text=True, timeout=10).stdout.split()[0]
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=s.env(), check=True,
                           timeout=10)
            focused = e2e.wait_for(lambda: pyatspi.findDescendant(
                app, lambda a: a.getState().contains(pyatspi.STATE_FOCUSED)), 10,
                "nothing has the focus", step=0.1)
            e2e.check((focused.getRoleName(), focused.name) == ("check box", "T1") and
                      focused.getState().contains(pyatspi.STATE_CHECKED),
                      f"the focus starts on {focused.getRoleName()} {focused.name!r}")

            # The clock's boxes read the time, the reading boxes what came in.
            year = next(a for role, name, a in everything
                        if (role, name) == ("text", "年") and a.parent.name == "現在時間")
            e2e.wait_for(lambda: text_of(year) == "2004", 5,
                         f"the clock's year box reads {text_of(year)!r}", step=0.1)
            clicked = s.fake_now()
            s.click("Command1")
            e2e.wait_for(lambda: find_named(app, "push button", "停止量測"), 5,
                         "the measurement switch's name does not follow its caption", step=0.1)
            # The first poll after the click, at second 00, and its reply.
            polled = (clicked + dt.timedelta(minutes=1)).replace(second=3, microsecond=0)
            s.wait_until_fake(polled)
            reading = by_key[("text", "T1 溫度")]
            requests = [r for r in s.sim_requests() if r["channel"] == 1]
            e2e.check(requests, "the simulator was not asked for T1")
            sent = re.sub(r"\\.", "", requests[-1]["reply"])[4:8]
            e2e.check(text_of(reading) == sent,
                      f"T1's box reads {text_of(reading)!r}, the controller sent {sent!r}")
            print(f"the focus starts on T1; T1's reading box reads {sent!r}, as the "
                  f"controller sent it; the clock's year box {text_of(year)!r}")
    finally:
        e2e.end_process(bus)


def find_named(app, role, name):
    import pyatspi
    return pyatspi.findDescendant(app, lambda a: a.getRoleName() == role and a.name == name)


if __name__ == "__main__":
    e2e.run(main, deadline_s=90)
