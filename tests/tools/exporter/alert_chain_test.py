#!/usr/bin/env python3
"""The whole chain from a hot controller to a person, with the real programs:
zp4417-sim at an afternoon hour, when its channels T8 and T9 read above the
40 degree threshold, the real kalmo logging it (kalmo --measure on Xvfb, under libfaketime, never
clicked), kalmo-exporter on the day logs, a real Prometheus
server with the shipped alert rules, and a real Alertmanager delivering to a
webhook that this test runs. The alert must arrive with its logger and
channel labels; then the controller hangs up, one at a cool morning hour
takes its place on the same device, kalmo goes on measuring by itself, and
the resolution must arrive too.

    alert_chain_test.py --kalmo K --sim S --exporter E [--out DIR]

Only the rules' "for:" durations are shortened (5m to 5s), so the test takes
a minute or two; intervals are one second. Every program is stopped however
the test ends.
"""

import argparse
import datetime as dt
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts"))
import exporter_programs_test as ept  # noqa: E402
import kalmo_e2e as e2e  # noqa: E402

START = "2004-09-08 17:00:50"  # T8 reads about 41.2, T9 about 42.1
COOL = "2004-09-08 05:02:10"   # every channel below 34
SPEED = 2                      # the fake clock's speed, for kalmo and the exporter
LOGGER = "lab-chain"


class Webhook:
    """Alertmanager's webhook receiver: every notification, with the time it
    came."""

    def __init__(self):
        self.got = []
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with outer.lock:
                    outer.got.append((time.monotonic(), json.loads(body)))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def alerts(self, status, name):
        """(time, labels) of each alert named `name` with `status` received."""
        with self.lock:
            return [(t, a["labels"]) for t, n in self.got for a in n["alerts"]
                    if a["status"] == status and a["labels"].get("alertname") == name]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def main(args):
    scratch = tempfile.mkdtemp(prefix="kalmo-chain-")
    programs = []
    hook = Webhook()

    def start(argv, name, env=None):
        p = ept.Program(argv, scratch, name, env)
        programs.append(p)
        return p

    try:
        # The shipped rules, with their waits shortened.
        with open(ept.RULES) as f:
            rules = f.read()
        e2e.check("for: 5m" in rules, "the shipped rules have no 'for: 5m'")
        rules = re.sub(r"for: (\d+)m", r"for: \1s", rules)
        rules_path = os.path.join(scratch, "kalmo-alerts.yml")
        with open(rules_path, "w") as f:
            f.write(rules)

        am_config = os.path.join(scratch, "alertmanager.yml")
        with open(am_config, "w") as f:
            f.write("route:\n  receiver: hook\n  group_by: [alertname, logger, channel]\n"
                    "  group_wait: 1s\n  group_interval: 1s\n  repeat_interval: 1h\n"
                    "receivers:\n  - name: hook\n    webhook_configs:\n"
                    "      - url: http://127.0.0.1:%d/alerts\n        send_resolved: true\n"
                    % hook.port)
        am = start(["prometheus-alertmanager", "--config.file=" + am_config,
                    "--storage.path=" + os.path.join(scratch, "am"),
                    "--web.listen-address=127.0.0.1:0", "--cluster.listen-address="],
                   "alertmanager")
        am_port = am.listening_port(timeout=60)

        with e2e.Session(args.kalmo, sim=args.sim, sim_args=["--hang-up-after", "10"],
                         start=START, out=args.out, speed=SPEED,
                         kalmo_args=["--measure"]) as s:
            # The exporter on kalmo's own clock, so it reads the day log of
            # kalmo's date.
            exporter = start([args.exporter, "--dir", s.out, "--logger", LOGGER,
                              "--listen", "127.0.0.1:0"], "kalmo-exporter", env=s.clock_env())
            m = ept.wait_for(lambda: re.search(r"serving http://127\.0\.0\.1:(\d+)/metrics",
                                               exporter.stderr()), 20)
            e2e.check(m, "the exporter serves nothing: " + exporter.stderr())
            prom_config = os.path.join(scratch, "prometheus.yml")
            with open(prom_config, "w") as f:
                f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                        "  evaluation_interval: 1s\n"
                        "rule_files:\n  - %s\n"
                        "alerting:\n  alertmanagers:\n    - static_configs:\n"
                        "        - targets: ['127.0.0.1:%d']\n"
                        "scrape_configs:\n  - job_name: kalmo\n    static_configs:\n"
                        "      - targets: ['127.0.0.1:%s']\n" % (rules_path, am_port, m.group(1)))
            start(["prometheus", "--config.file=" + prom_config,
                   "--storage.tsdb.path=" + os.path.join(scratch, "tsdb"),
                   "--web.listen-address=127.0.0.1:0"], "prometheus")

            log = os.path.join(s.out, "20040908.log")
            # The 17:01 record, written at 17:01:15.
            s.wait_for(lambda: os.path.exists(log) and os.path.getsize(log) >= 52, 60,
                       "kalmo wrote no record (see kalmo.out)")
            hot_at = time.monotonic()
            record = s.read_out_file("20040908.log").decode("latin-1")
            e2e.check(record.endswith(",17:01\r\n"), "unexpected day log %r" % record)
            readings = [float(x) for x in record.split(",")[:9]]
            e2e.check(readings[7] > 40 and readings[8] > 40 and max(readings[:7]) < 40,
                      "T8 and T9 alone should be too hot: %r" % record)

            s.wait_for(lambda: hook.alerts("firing", "KalmoTemperatureHigh"), 90,
                       "no KalmoTemperatureHigh at the webhook; Prometheus said:\n" +
                       programs[-1].stderr()[-2000:])
            time.sleep(1)  # both channels' groups
            firing = hook.alerts("firing", "KalmoTemperatureHigh")
            fired_in = firing[0][0] - hot_at
            got = sorted({(a["logger"], a["channel"]) for _, a in firing})
            e2e.check(got == [(LOGGER, "T8"), (LOGGER, "T9")], "alerts for %r" % got)
            e2e.check(all(a["severity"] == "warning" and a["job"] == "kalmo" for _, a in firing),
                      "labels %r" % firing)
            e2e.check(not hook.alerts("resolved", "KalmoTemperatureHigh"),
                      "resolved while still hot")

            # The hot controller hangs up after the first request of 17:02;
            # one reading the cool of the morning takes its place.
            s.wait_for(lambda: not s.sim_running(), 90, "the simulator did not hang up")
            e2e.check(not os.path.lexists(s.link), "the simulator's link is still there")
            # kalmo finds the line dead at its next poll tick, keeps
            # measuring and tries the device again every few seconds.
            s.wait_until_fake("17:02:06")
            sim_log = open(os.path.join(s.out, "sim2.out"), "wb")
            sim = subprocess.Popen(
                ["faketime", "-f", "@%s x%d" % (COOL, SPEED), s.sim_path, "--link", s.link,
                 "--log", os.path.join(s.out, "sim2.log"), "--quit-on-eof"],
                env=s.env(), cwd=s.out, stdin=subprocess.PIPE, stdout=sim_log,
                stderr=subprocess.STDOUT, start_new_session=True,
                preexec_fn=e2e._die_with_parent)
            s._more_sims.append(sim)  # stopped with the session
            s.wait_for(lambda: os.path.lexists(s.link), 15, "the new simulator made no link")
            def cool_record():
                lines = s.read_out_file("20040908.log").decode("latin-1").splitlines()
                return [line for line in lines if max(float(x) for x in line.split(",")[:9]) < 40]

            # kalmo is back on the new controller within seconds; every record
            # after the hot one of 17:01 holds the new controller's readings,
            # none the old one's from before the hang-up.
            s.wait_for(cool_record, 150, "no cool record after the return (see kalmo.out)")
            cool_at = time.monotonic()
            lines = s.read_out_file("20040908.log").decode("latin-1").splitlines()
            e2e.check(lines[0].endswith(",17:01") and lines[1:] == cool_record(),
                      "records after the hang-up %r" % lines)

            s.wait_for(lambda: len({a["channel"] for _, a in
                                    hook.alerts("resolved", "KalmoTemperatureHigh")}) == 2, 90,
                       "no resolution at the webhook")
            resolved = hook.alerts("resolved", "KalmoTemperatureHigh")
            resolved_in = resolved[0][0] - cool_at
            got = sorted({(a["logger"], a["channel"]) for _, a in resolved})
            e2e.check(got == [(LOGGER, "T8"), (LOGGER, "T9")], "resolved %r" % got)
            print("too hot (record written) -> alert at the webhook: %.1f s" % fired_in)
            print("heat gone (record written) -> resolved at the webhook: %.1f s" % resolved_in)
            e2e.check(exporter.alive(), "the exporter stopped: " + exporter.stderr())
    finally:
        for p in reversed(programs):
            p.stop()
        hook.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--kalmo", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--out")
    args = parser.parse_args()
    args.exporter = os.path.abspath(args.exporter)
    # The session's own helper: a deadline for the whole test, a message on
    # failure.
    sys.argv = [sys.argv[0], "--kalmo", args.kalmo, "--sim", args.sim] + \
        (["--out", args.out] if args.out else [])
    e2e.run(lambda _: main(args), deadline_s=280)
