#!/usr/bin/env python3
"""The settings file where the README, --help and the manual page say it is,
through the program's own lookup: HOME (and XDG_CONFIG_HOME) pointed at a
temporary folder, no KALMO_COM1, and [ports] COM1= naming the simulator's
device in ~/.config/kalmo/kalmo.conf, or in $XDG_CONFIG_HOME/kalmo/kalmo.conf
when that is set (then the one under HOME names a device that is not there).
kalmo --measure must open that device and ask it for channel 1."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import kalmo_e2e as e2e  # noqa: E402


def write_settings(folder, device):
    os.makedirs(os.path.join(folder, "kalmo"), exist_ok=True)
    with open(os.path.join(folder, "kalmo", "kalmo.conf"), "w") as f:
        f.write(f"[ports]\nCOM1={device}\n")


def opens_the_device(args, case, with_xdg):
    out = os.path.join(args.out, case)
    home = os.path.join(out, "home")
    link = os.path.join(out, "com1")  # where the session's simulator links its device
    env = {"KALMO_COM1": None, "HOME": home, "XDG_CONFIG_HOME": None}
    if with_xdg:
        xdg = os.path.join(out, "xdg")
        write_settings(xdg, link)
        write_settings(os.path.join(home, ".config"), os.path.join(out, "no-such-device"))
        env["XDG_CONFIG_HOME"] = xdg
    else:
        write_settings(os.path.join(home, ".config"), link)
    with e2e.Session(args.kalmo, sim=args.sim, start="2004-09-08 10:29:40", out=out, speed=10,
                     kalmo_args=["--measure"], env=env) as s:
        s.wait_for(lambda: s.sim_requests(), 30, f"{case}: no request reached the device")
        s.assert_running()
        journal = s.journal()
        first = s.sim_requests()[0]
    print(f"{case}:\n" + "\n".join(journal))
    e2e.check(first["byte"] == 1, f"{case}: the first request was {first['byte']}")
    e2e.check(any(f"COM1 ({link}) opened" in line for line in journal),
              f"{case}: the journal does not say COM1 ({link}) opened")


def main(args):
    e2e.check(args.out, "--out is needed")
    opens_the_device(args, "home", with_xdg=False)
    opens_the_device(args, "xdg", with_xdg=True)


if __name__ == "__main__":
    e2e.run(main, deadline_s=120)
