#!/usr/bin/env python3
"""kalmo-exporter as its users run it, with the real programs around it:
promtool on the exposition, the node exporter reading the textfile, a
short-lived Prometheus server scraping --listen, clients that misbehave, the
day change under libfaketime, and the systemd unit under systemd-analyze.

    exporter_programs_test.py --exporter build/default/kalmo-exporter CASE

runs one case (a unittest class name). Every program a case starts listens on
port 0 and is stopped when the case ends, however it ends.
"""

import argparse
import ctypes
import datetime as dt
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

EXPORTER = None
SANITIZED = False
# The length of each load against a scraping Prometheus, its flood clients
# and its silent connections (the defaults keep make test short; a longer
# run measures).
LOAD_SECONDS = 25
FLOOD_CLIENTS = 8
SILENT_CONNECTIONS = 200
# Whether each flood client connects again after each answer, so that no
# connection lives to be slowed down.
FLOOD_RECONNECT = False
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
RULES = os.path.join(SOURCE, "packaging", "prometheus", "kalmo-alerts.yml")
UNIT = os.path.join(SOURCE, "packaging", "systemd", "kalmo-exporter@.service")
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def record(hhmm, base=20.0, invalid=()):
    """A day-log record, channel k reading base + k / 10, "__._" for the
    channels in `invalid`."""
    fields = ["__._" if k in invalid else "%4.1f" % (base + k / 10) for k in range(1, 10)]
    return ",".join(fields) + "," + hhmm


def day_log_name(day):
    return day.strftime("%Y%m%d") + ".log"


def clear_of_midnight(before=150, after=5 * 60):
    """Waits, when the local clock is less than `before` seconds before
    midnight or less than `after` seconds past it, until `after` seconds past
    midnight. Prometheus and the node exporter keep the real clock (no fake
    one reaches them), so these tests write today's day log on it: a test
    running across midnight would see its records become yesterday's, and
    one just after midnight has no earlier minutes of today to write."""
    now = dt.datetime.now()
    past = (now - dt.datetime.combine(now.date(), dt.time())).total_seconds()
    if past < after:
        wait = after - past
    elif 24 * 3600 - past < before:
        wait = 24 * 3600 - past + after
    else:
        return
    print("waiting %.0f s to be clear of midnight" % wait, flush=True)
    time.sleep(wait)


def wait_for(what, timeout, step=0.05):
    """Calls `what` until it gives something true; that, or None on timeout."""
    end = time.monotonic() + timeout
    while True:
        got = what()
        if got:
            return got
        if time.monotonic() > end:
            return None
        time.sleep(step)


def _die_with_parent():
    # If the test is killed outright, what it started goes too.
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


class Program:
    """A program under test, its standard error in a file, stopped on exit."""

    def __init__(self, argv, scratch, name, env=None):
        self.name = name
        self.err_path = os.path.join(scratch, name + ".err")
        self._err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=self._err,
                                     env=env, preexec_fn=_die_with_parent)

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._err.close()
        return self.proc.returncode

    def listening_port(self, timeout=20):
        """The TCP port the program listens on, from /proc: it was given port 0."""
        def find():
            inodes = set()
            try:
                for fd in os.listdir("/proc/%d/fd" % self.proc.pid):
                    try:
                        link = os.readlink("/proc/%d/fd/%s" % (self.proc.pid, fd))
                    except OSError:
                        continue
                    m = re.fullmatch(r"socket:\[(\d+)\]", link)
                    if m:
                        inodes.add(m.group(1))
            except OSError:
                return None
            for table in ("/proc/net/tcp", "/proc/net/tcp6"):
                with open(table) as f:
                    for line in f.readlines()[1:]:
                        cols = line.split()
                        if cols[3] == "0A" and cols[9] in inodes:  # LISTEN
                            return int(cols[1].split(":")[1], 16)
            return None
        port = wait_for(find, timeout)
        if not port:
            raise AssertionError("%s listens on no port; it said:\n%s" % (self.name, self.stderr()))
        return port

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS")


def bcrypt(password):
    """A bcrypt hash of `password` by the system's crypt, at the least cost,
    so the test stays fast."""
    libcrypt = ctypes.CDLL("libcrypt.so.1")
    libcrypt.crypt_gensalt.restype = ctypes.c_char_p
    libcrypt.crypt.restype = ctypes.c_char_p
    setting = libcrypt.crypt_gensalt(b"$2b$", 4, None, 0)
    return libcrypt.crypt(password.encode(), setting).decode()


def bcrypt_at(password, cost):
    libcrypt = ctypes.CDLL("libcrypt.so.1")
    libcrypt.crypt_gensalt.restype = ctypes.c_char_p
    libcrypt.crypt.restype = ctypes.c_char_p
    setting = libcrypt.crypt_gensalt(b"$2b$", cost, None, 0)
    return libcrypt.crypt(password.encode(), setting).decode()


def make_certificate(folder, cert, key):
    """A throwaway certificate for 127.0.0.1 and its key, made for this run
    only, written beside each other and renamed into place as a renewal
    tool does. Its serial number, in hexadecimal."""
    tmp_cert, tmp_key = os.path.join(folder, ".new.crt"), os.path.join(folder, ".new.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", tmp_key, "-out",
                    tmp_cert, "-days", "2", "-subj", "/CN=kalmo-test", "-addext",
                    "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    serial = subprocess.run(["openssl", "x509", "-noout", "-serial", "-in", tmp_cert],
                            check=True, capture_output=True, text=True).stdout
    os.rename(tmp_cert, os.path.join(folder, cert))
    os.rename(tmp_key, os.path.join(folder, key))
    return serial.strip().split("=")[1].upper()


def prometheus_query(api, q, timeout=5):
    """The result of an instant query to the Prometheus server whose API is
    on port `api`; an error answer raises OSError, as no answer does."""
    url = "http://127.0.0.1:%d/api/v1/query?query=%s" % (api, urllib.parse.quote(q))
    with urllib.request.urlopen(url, timeout=timeout) as r:
        body = json.load(r)
    if body.get("status") != "success":
        raise OSError("%s: %s" % (q, body.get("error")))
    return body["data"]["result"]


def served_serial(port):
    """The serial number of the certificate a new TLS connection is served."""
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw) as s:
            der = s.getpeercert(binary_form=True)
    out = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-serial"], input=der,
                         check=True, capture_output=True).stdout.decode()
    return out.strip().split("=")[1].upper()


def tls_get(port, ca_file, user, password, timeout=10):
    """GET /metrics on a new TLS connection: the status (None when it
    failed) and the seconds it took."""
    import base64
    import ssl
    context = ssl.create_default_context(cafile=ca_file)
    started = time.monotonic()
    try:
        c = http.client.HTTPSConnection("127.0.0.1", port, timeout=timeout, context=context)
        auth = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        c.request("GET", "/metrics", headers={"Authorization": "Basic " + auth})
        r = c.getresponse()
        r.read()
        status = r.status
        c.close()
    except (OSError, http.client.HTTPException):
        status = None
    return status, time.monotonic() - started


def http_get(port, path="/metrics", method="GET", timeout=10):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request(method, path)
        r = c.getresponse()
        return r.status, dict(r.getheaders()), r.read().decode("utf-8")
    finally:
        c.close()


def sample(text, name, **labels):
    """The value of the sample of `name` with exactly these labels (in any
    order, as the node exporter sorts them), or None."""
    for line in text.splitlines():
        m = re.fullmatch(r"(\w+)\{(.*)\} (\S+)", line)
        if m and m.group(1) == name:
            got = dict(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', m.group(2)))
            if got == labels:
                return float(m.group(3))
    return None


class Case(unittest.TestCase):
    # Whether the case writes day logs for today on the real clock.
    REAL_CLOCK = True

    def setUp(self):
        if self.REAL_CLOCK:
            clear_of_midnight()
        self.scratch = tempfile.mkdtemp(prefix="kalmo-exporter-test-")
        self.programs = []
        self.logs = os.path.join(self.scratch, "logs")

    def tearDown(self):
        for p in reversed(self.programs):
            p.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def start(self, argv, name, env=None):
        p = Program(argv, self.scratch, name, env)
        self.programs.append(p)
        return p

    def exporter(self, *args, env=None):
        return self.start([EXPORTER, "--dir", self.logs] + list(args), "kalmo-exporter", env)

    def served_port(self, exporter, scheme="http", timeout=20):
        """The port kalmo-exporter says it serves on."""
        m = wait_for(lambda: re.search(r"serving %s://127\.0\.0\.1:(\d+)/metrics" % scheme,
                                       exporter.stderr()), timeout)
        self.assertTrue(m, "no 'serving' line; stderr:\n" + exporter.stderr())
        return int(m.group(1))

    def prometheus(self, config):
        """A Prometheus server with the configuration file `config`, its
        storage in the scratch folder; the program and its API's port."""
        prom = self.start(["prometheus", "--config.file=" + config,
                           "--storage.tsdb.path=" + os.path.join(self.scratch, "tsdb"),
                           "--web.listen-address=127.0.0.1:0"], "prometheus")
        return prom, prom.listening_port(timeout=60)

    def write_log(self, day, text, mode="w"):
        os.makedirs(self.logs, exist_ok=True)
        with open(os.path.join(self.logs, day_log_name(day)), mode, newline="") as f:
            f.write(text)

    def recent_records(self, n, base=20.0):
        """n records of today's minutes before now (n at most 5, the minutes
        clear_of_midnight leaves)."""
        now = dt.datetime.now()
        m = now.hour * 60 + now.minute
        return "".join(record("%02d:%02d" % divmod(x, 60), base) + "\r\n"
                       for x in range(max(0, m - n), m))


class ExpositionCheck(Case):
    """promtool reads the exposition, and the refusals of the command line."""

    def test_promtool_check_metrics(self):
        now = dt.datetime.now()
        m = now.hour * 60 + now.minute
        self.write_log(now.date(), record("%02d:%02d" % divmod(max(0, m - 1), 60),
                                          invalid=(3, 7)) + "\r\n" + "12.5,1")
        out = subprocess.run([EXPORTER, "--dir", self.logs, "--logger", 'lab "A"\\2\nx'],
                             capture_output=True, check=True).stdout
        self.assertIn(b'kalmo_reading_valid{logger="lab \\"A\\"\\\\2\\nx",channel="T3"} 0', out)
        check = subprocess.run(["promtool", "check", "metrics"], input=out, capture_output=True)
        # Parsed, and not a remark from its naming lint either.
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, b""))

    def test_refusals(self):
        os.makedirs(self.logs)
        cases = [  # arguments, exit status, what the message says
            (["--dir", os.path.join(self.scratch, "none")], 1, "does not exist"),
            (["--dir", self.logs, "--textfile", os.path.join(self.scratch, "none")], 1,
             "no folder"),
            (["--dir", self.logs, "--once", "--listen", "0"], 2, "do not go together"),
            (["--dir", self.logs, "--listen", "::1:80"], 2, "no ADDRESS:PORT"),
            (["--dir", self.logs, "--listen", "127.0.0.1:65536"], 2, "no ADDRESS:PORT"),
            (["--dir", self.logs, "--logger", ""], 2, "logger name is empty"),
            (["--dir", self.logs, "--bogus"], 2, "bogus"),
            (["--dir", self.logs, "stray"], 2, "stray"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                r = subprocess.run([EXPORTER] + args, capture_output=True, timeout=30)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr.decode())
        r = subprocess.run([EXPORTER, "--help"], capture_output=True, check=True)
        self.assertTrue(r.stdout.startswith(b"Usage: kalmo-exporter [options]\n"), r.stdout[:80])
        r = subprocess.run([EXPORTER, "--version"], capture_output=True, check=True)
        self.assertRegex(r.stdout.decode(), r"^kalmo-exporter \d+\.\d+\.\d+\n$")


class NodeExporterTextfile(Case):
    """The textfile through a real node exporter, following the folder."""

    def test_new_records_show_within_five_seconds(self):
        textfiles = os.path.join(self.scratch, "textfile")
        os.makedirs(textfiles)
        # The logger has not made its folder yet.
        exporter = self.exporter("--logger", "lab-1", "--textfile", textfiles)
        node = self.start(["prometheus-node-exporter", "--web.listen-address=127.0.0.1:0",
                           "--collector.disable-defaults", "--collector.textfile",
                           "--collector.textfile.directory=" + textfiles], "node-exporter")
        port = node.listening_port()

        def scrape():
            return http_get(port)[2]

        self.assertTrue(wait_for(lambda: sample(scrape(), "kalmo_records_today",
                                                logger="lab-1") == 0, 10), scrape())

        def shows(base):
            def check():
                text = scrape()
                return sample(text, "kalmo_temperature_celsius", logger="lab-1",
                              channel="T1") == base + 0.1 and text
            return check

        today = dt.date.today()
        started = time.monotonic()
        self.write_log(today, self.recent_records(3, base=21))
        text = wait_for(shows(21), 5)
        first = time.monotonic() - started
        self.assertTrue(text, "the first record did not show within 5 s:\n" + scrape())
        self.assertEqual(sample(text, "kalmo_temperature_celsius", logger="lab-1",
                                channel="T9"), 21.9)
        self.assertEqual(sample(text, "kalmo_reading_valid", logger="lab-1", channel="T5"), 1)

        # A torn last line is passed over; the logger ends it before its next
        # record, as it does after a crash.
        self.write_log(today, "33.3,33", mode="a")
        time.sleep(1.5)
        self.assertEqual(sample(scrape(), "kalmo_temperature_celsius", logger="lab-1",
                                channel="T1"), 21.1)
        started = time.monotonic()
        now = dt.datetime.now()
        self.write_log(today, "\r\n" + record(now.strftime("%H:%M"), base=30) + "\r\n", mode="a")
        text = wait_for(shows(30), 5)
        second = time.monotonic() - started
        self.assertTrue(text, "the appended record did not show within 5 s:\n" + scrape())
        self.assertEqual(sample(text, "kalmo_records_today", logger="lab-1"),
                         min(3, now.hour * 60 + now.minute) + 1)
        print("record to node exporter's /metrics: %.2f s, then %.2f s" % (first, second))

        # Only the finished file is there for the collector to read.
        self.assertEqual(os.listdir(textfiles), ["kalmo_lab-1.prom"])
        self.assertTrue(exporter.alive(), exporter.stderr())
        self.assertEqual(exporter.stop(), 0, exporter.stderr())


class PrometheusScrape(Case):
    """A real Prometheus server scraping --listen once a second."""

    def test_query_returns_the_day_logs_readings(self):
        now = dt.datetime.now()
        m = now.hour * 60 + now.minute
        self.write_log(now.date(), self.recent_records(2, base=10) +
                       record("%02d:%02d" % divmod(max(0, m - 1), 60), base=24, invalid=(2,)) +
                       "\r\n")
        exporter = self.exporter("--logger", "lab-1", "--listen", "127.0.0.1:0")
        port = self.served_port(exporter)
        config = os.path.join(self.scratch, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "rule_files:\n  - %s\n"
                    "scrape_configs:\n  - job_name: kalmo\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % (RULES, port))
        prom, api = self.prometheus(config)

        def query(q):
            try:
                return prometheus_query(api, q)
            except OSError:
                return []  # not up yet

        got = wait_for(lambda: len(query("kalmo_temperature_celsius")) == 8 and
                       query("kalmo_temperature_celsius"), 60, step=0.5)
        self.assertTrue(got, "no readings in Prometheus; it said:\n" + prom.stderr()[-3000:])
        readings = {r["metric"]["channel"]: float(r["value"][1]) for r in got}
        self.assertEqual(readings, {"T%d" % k: 24 + k / 10 for k in range(1, 10) if k != 2})
        for r in got:
            self.assertEqual((r["metric"]["logger"], r["metric"]["job"]), ("lab-1", "kalmo"))
        valid = {r["metric"]["channel"]: r["value"][1] for r in query("kalmo_reading_valid")}
        self.assertEqual(valid["T2"], "0")
        self.assertEqual(valid["T1"], "1")
        self.assertEqual([r["value"][1] for r in query("kalmo_records_today")],
                         [str(min(2, m) + 1)])
        # The server loaded the shipped rules, and a fresh logger alerts on nothing.
        url = "http://127.0.0.1:%d/api/v1/rules" % api
        with urllib.request.urlopen(url, timeout=5) as r:
            groups = {g["name"]: g for g in json.load(r)["data"]["groups"]}
        self.assertEqual(set(groups), {"kalmo-alerts"})
        self.assertEqual([r["type"] for r in groups["kalmo-alerts"]["rules"]],
                         ["recording"] * 2 + ["alerting"] * 3 + ["recording"] + ["alerting"] * 2)
        self.assertEqual(query('ALERTS{alertname="KalmoLoggerStale"}'), [])
        self.assertTrue(exporter.alive(), exporter.stderr())


class BadClients(Case):
    """Clients that misbehave on --listen; the next good request still works
    and memory comes back."""

    def test_stays_up_with_bounded_memory(self):
        self.write_log(dt.date.today(), self.recent_records(5))
        exporter = self.exporter("--logger", "lab-1", "--listen", "127.0.0.1:0")
        port = self.served_port(exporter)

        def good():
            status, _, body = http_get(port)
            self.assertEqual(status, 200)
            self.assertIn('kalmo_records_today{logger="lab-1"}', body)

        for _ in range(20):
            good()
        # Anything but GET /metrics.
        status, headers, _ = http_get(port, method="POST")
        self.assertEqual(status, 405)
        self.assertEqual(headers.get("Allow"), "GET, HEAD")
        self.assertEqual(http_get(port, method="DELETE")[0], 405)
        self.assertEqual(http_get(port, path="/")[0], 404)
        self.assertEqual(http_get(port, path="/metrics/x")[0], 404)
        self.assertEqual(http_get(port, path="/../etc/passwd")[0], 404)
        rss_start = exporter.rss_kib()

        def connect():
            s = socket.create_connection(("127.0.0.1", port), timeout=20)
            return s

        def closed_by_server(s, timeout=20):
            """True when the exporter closes `s` (or resets it) in time."""
            s.settimeout(timeout)
            try:
                while s.recv(65536):
                    pass
                return True
            except (ConnectionResetError, BrokenPipeError):
                return True
            except socket.timeout:
                return False

        def send_until_refused(s, data):
            s.settimeout(20)
            try:
                s.sendall(data)
            except (ConnectionResetError, BrokenPipeError, socket.timeout):
                pass

        # 1 MB of junk as a request.
        s = connect()
        send_until_refused(s, os.urandom(1 << 20))
        self.assertTrue(closed_by_server(s), "junk connection left open")
        s.close()
        good()

        # A request line of 100 KB.
        s = connect()
        send_until_refused(s, b"GET /" + b"a" * 100_000 + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(closed_by_server(s), "long request line left open")
        s.close()
        good()

        # A body that claims a gigabyte and sends 8 MB of it.
        s = connect()
        send_until_refused(s, b"POST /metrics HTTP/1.1\r\nHost: x\r\n"
                              b"Content-Length: 1000000000\r\n\r\n" + b"x" * (8 << 20))
        s.close()
        good()

        # A client that sends requests and never reads the replies.
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", port))
        send_until_refused(s, b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n" * 20000)
        rss_unread = exporter.rss_kib()
        good()
        s.close()

        # 500 connections left open, half of them with a request begun.
        idle = []
        for i in range(500):
            c = connect()
            if i % 2:
                c.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
            idle.append(c)
        rss_idle = exporter.rss_kib()
        good()  # a good request gets through the flood
        for c in idle:
            c.close()

        time.sleep(1.5)
        for _ in range(20):
            good()
        rss_end = exporter.rss_kib()
        print("resident memory (KiB): %d at the start, %d with a client not reading, "
              "%d with 500 connections open, %d after them" %
              (rss_start, rss_unread, rss_idle, rss_end))
        self.assertTrue(exporter.alive(), exporter.stderr())
        # The sanitizer build holds freed memory in quarantine on purpose, so
        # only the normal build tells how much memory comes back.
        if not SANITIZED:
            self.assertLess(rss_idle - rss_start, 16 * 1024)
            self.assertLess(rss_end - rss_start, 4 * 1024)
        # A clean exit: in the sanitizer build, no leak and no error either.
        self.assertEqual(exporter.stop(), 0, exporter.stderr())

    def test_idle_connections_are_closed(self):
        self.write_log(dt.date.today(), self.recent_records(1))
        exporter = self.exporter("--listen", "127.0.0.1:0")
        port = self.served_port(exporter)
        s = socket.create_connection(("127.0.0.1", port))
        started = time.monotonic()
        s.settimeout(30)
        self.assertEqual(s.recv(100), b"")
        waited = time.monotonic() - started
        self.assertGreater(waited, 5)  # a scrape has its time to send its request
        s.close()
        self.assertEqual(http_get(port)[0], 200)


def exchange(port, data, wait=1.5, timeout=10):
    """Sends `data` on a fresh connection (all of it, or as much as the
    exporter takes), then reads until the exporter closes the connection or
    sends nothing more for `wait` seconds. The bytes read, and whether the
    exporter closed the connection."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.settimeout(timeout)
        try:
            s.sendall(data)
        except (ConnectionResetError, BrokenPipeError, socket.timeout):
            pass
        got = b""
        s.settimeout(wait)
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return got, False
            except ConnectionResetError:
                return got, True
            if not chunk:
                return got, True
            got += chunk
    finally:
        s.close()


def responses(raw, request):
    """(status, headers, body) of each HTTP response in `raw`, in order, for
    the requests in `request`: the reply to a HEAD has no body."""
    heads = [m == b"HEAD" for m in re.findall(rb"(?:^|\n)([A-Z]+) [^ \r\n]* HTTP", request)]
    out = []
    while raw:
        head_request = heads[len(out)] if len(out) < len(heads) else False
        end = raw.find(b"\r\n\r\n")
        if end < 0:
            out.append((None, {}, raw))
            break
        lines = raw[:end].decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        raw = raw[end + 4:]
        length = 0 if head_request else int(headers.get("content-length", 0))
        out.append((status, headers, raw[:length]))
        raw = raw[length:]
    return out


class HttpDetails(Case):
    """HTTP as clients expect it, each request over a raw socket."""

    def test_raw_socket_table(self):
        self.write_log(dt.date.today(), self.recent_records(3))
        exporter = self.exporter("--logger", "lab-1", "--listen", "127.0.0.1:0")
        port = self.served_port(exporter)
        get = b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
        _, headers, body = responses(exchange(port, get)[0], get)[0]
        length = int(headers["content-length"])
        self.assertEqual(len(body), length)
        big = b"a" * 100_000
        # What is sent; the statuses answered, in order; whether the last
        # one has the metrics as its body (None: no body at all); whether the
        # exporter closes the connection after them.
        cases = [
            ("GET", get, [200], True, False),
            ("HEAD", b"HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", [200], None, False),
            ("Connection: close", b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
             [200], True, True),
            ("HTTP/1.0", b"GET /metrics HTTP/1.0\r\n\r\n", [200], True, True),
            ("HTTP/1.0 keep-alive", b"GET /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
             [200], True, False),
            ("Expect: 100-continue, no body",
             b"GET /metrics HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n", [200], True,
             False),
            ("Expect: 100-continue, a body",
             b"POST /metrics HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
             b"Content-Length: 1000\r\n\r\n", [405], False, True),
            ("Expect: other", b"GET /metrics HTTP/1.1\r\nHost: x\r\nExpect: tea\r\n\r\n", [417],
             False, True),
            ("two requests at once", get + b"HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n" + get,
             [200, 200, 200], True, False),
            ("LF line ends", b"GET /metrics HTTP/1.1\nHost: x\n\n", [200], True, False),
            ("request line of 100 KB", b"GET /" + big + b" HTTP/1.1\r\nHost: x\r\n\r\n", [414],
             False, True),
            ("header of 100 KB", b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + big +
             b"\r\n\r\n", [431], False, True),
            ("junk", b"hello\r\n\r\n", [400], False, True),
            ("folded header", b"GET /metrics HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", [400], False,
             True),
            ("HTTP/2.0", b"GET /metrics HTTP/2.0\r\n\r\n", [505], False, True),
            ("POST", b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", [405], False,
             False),
            ("other path", b"GET /metricsx HTTP/1.1\r\nHost: x\r\n\r\n", [404], False, False),
            ("no Host, then a good one", b"GET /metrics HTTP/1.1\r\n\r\n" + get, [400], False,
             True),
            ("unknown method", b"BREW /metrics HTTP/1.1\r\nHost: x\r\n\r\n" + get, [501], False,
             True),
            ("query", b"GET /metrics?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", [200], True, False),
        ]
        table = []
        for name, data, statuses, metrics, closes in cases:
            with self.subTest(name):
                started = time.monotonic()
                raw, closed = exchange(port, data)
                took = time.monotonic() - started
                got = responses(raw, data)
                table.append("%-32s %-16s %s" % (name, " ".join(str(g[0]) for g in got),
                                                  "closed in %.2f s" % took if closed else "open"))
                self.assertEqual([g[0] for g in got], statuses, raw[:300])
                self.assertEqual(closed, closes)
                status, headers, body = got[-1]
                self.assertIn("date", headers)
                if metrics is None:
                    self.assertEqual(int(headers["content-length"]), length)
                    self.assertFalse(raw.endswith(b"\n\n") and b"kalmo_" in raw)
                elif metrics:
                    self.assertIn(b'kalmo_records_today{logger="lab-1"}', body)
                if closes:
                    self.assertEqual(headers.get("connection"), "close")
                if status == 405:
                    self.assertEqual(headers.get("allow"), "GET, HEAD")
        print("request                          statuses         connection\n" +
              "\n".join(table))
        self.assertTrue(exporter.alive(), exporter.stderr())

    def test_a_burst_of_200_is_all_answered(self):
        self.write_log(dt.date.today(), self.recent_records(3))
        exporter = self.exporter("--logger", "lab-1", "--listen", "127.0.0.1:0")
        port = self.served_port(exporter)
        socks = []
        for _ in range(200):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            socks.append(s)
        for s in socks:
            s.setblocking(True)
            s.settimeout(30)
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
        statuses = []
        started = time.monotonic()
        for s in socks:
            got = b""
            try:
                while b"\r\n\r\n" not in got:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    got += chunk
            except OSError:
                pass
            statuses.append(got.split(b" ", 2)[1] if got.startswith(b"HTTP/1.1 ") else None)
            s.close()
        print("200 connections at once: %d answered 200 in %.2f s" %
              (statuses.count(b"200"), time.monotonic() - started))
        self.assertEqual(statuses, [b"200"] * 200)
        self.assertTrue(exporter.alive(), exporter.stderr())


class JournalFlood(Case):
    """Clients that send requests and never read the replies, reconnecting in
    a loop: the exporter writes only a few lines, however long it goes on."""

    def test_lines_written_under_a_flood(self):
        self.write_log(dt.date.today(), self.recent_records(3))
        exporter = self.exporter("--logger", "lab-1", "--listen", "127.0.0.1:0")
        port = self.served_port(exporter)
        before = exporter.stderr().count("\n")
        requests = b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n" * 200
        connections = 0
        end = time.monotonic() + 5
        while time.monotonic() < end:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(2)
            try:
                s.connect(("127.0.0.1", port))
                s.sendall(requests)
            except OSError:
                pass
            # Gone with the replies unread: the kernel resets the connection.
            s.close()
            connections += 1
        self.assertEqual(http_get(port)[0], 200)
        lines = exporter.stderr().count("\n") - before
        print("%d connections in 5 s that did not read their replies: %d lines written" %
              (connections, lines))
        self.assertLessEqual(lines, 5, exporter.stderr()[-2000:])
        self.assertTrue(exporter.alive(), exporter.stderr())


class TlsScrape(Case):
    """A real Prometheus server scraping over TLS with basic authentication:
    the right password, a wrong one, and plain HTTP to the TLS port."""

    def test_prometheus_over_tls_with_a_password(self):
        import secrets
        keys = os.path.join(self.scratch, "keys")
        os.makedirs(keys)
        make_certificate(keys, "exporter.crt", "exporter.key")
        password = secrets.token_urlsafe(16)
        hashed = bcrypt(password)
        web = os.path.join(keys, "web.yml")
        with open(web, "w") as f:
            f.write("tls_server_config:\n  cert_file: exporter.crt\n  key_file: exporter.key\n"
                    "basic_auth_users:\n  prometheus: '%s'\n" % hashed)
        self.write_log(dt.date.today(), self.recent_records(2, base=24))
        exporter = self.exporter("--logger", "lab-1", "--listen", "127.0.0.1:0",
                                 "--web-config", web)
        port = self.served_port(exporter, "https")
        config = os.path.join(self.scratch, "prometheus.yml")
        job = ("  - job_name: %s\n    scheme: %s\n    tls_config:\n      ca_file: %s\n"
               "    basic_auth:\n      username: prometheus\n      password: '%s'\n"
               "    static_configs:\n      - targets: ['127.0.0.1:%d']\n")
        crt = os.path.join(keys, "exporter.crt")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n" +
                    job % ("right", "https", crt, password, port) +
                    job % ("wrong", "https", crt, password + "x", port) +
                    job % ("plain", "http", crt, password, port))
        prom, api = self.prometheus(config)

        def targets():
            url = "http://127.0.0.1:%d/api/v1/targets" % api
            try:
                with urllib.request.urlopen(url, timeout=5) as r:
                    active = json.load(r)["data"]["activeTargets"]
            except OSError:
                return None
            got = {t["labels"]["job"]: t for t in active}
            return got if len(got) == 3 and all(t["health"] != "unknown" for t in got.values()) \
                else None

        got = wait_for(targets, 60, step=0.5)
        self.assertTrue(got, prom.stderr()[-3000:])
        health = {job: (t["health"], t["lastError"]) for job, t in got.items()}
        print("targets: %s" % health)
        self.assertEqual(health["right"], ("up", ""))
        self.assertEqual(health["wrong"][0], "down")
        self.assertIn("401", health["wrong"][1])
        self.assertEqual(health["plain"][0], "down")

        def query(q):
            return prometheus_query(api, q)

        self.assertEqual({x["metric"]["job"]: x["value"][1] for x in query("up")},
                         {"right": "1", "wrong": "0", "plain": "0"})
        result = query('kalmo_temperature_celsius{job="right",channel="T1"}')
        self.assertEqual([float(x["value"][1]) for x in result], [24.1])
        self.assertEqual(query('kalmo_temperature_celsius{job!="right"}'), [])

        # Plain HTTP to the TLS port gets no HTTP answer at all, and the
        # port goes on serving TLS.
        raw, closed = exchange(port, b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(closed)
        self.assertFalse(raw.startswith(b"HTTP/"), raw[:100])
        self.assertTrue(exporter.alive(), exporter.stderr())

    def test_tls_offers_forward_secrecy_and_aead_only(self):
        """What openssl s_client gets, with an RSA certificate: no RSA key
        exchange, no CBC, no TLS 1.0 or 1.1; ECDHE with GCM or ChaCha20, and
        TLS 1.3."""
        keys = os.path.join(self.scratch, "keys")
        os.makedirs(keys)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        os.path.join(keys, "k.pem"), "-out", os.path.join(keys, "c.pem"), "-days",
                        "2", "-subj", "/CN=kalmo-test"], check=True, capture_output=True)
        web = os.path.join(keys, "web.yml")
        with open(web, "w") as f:
            f.write("tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n")
        os.makedirs(self.logs)
        exporter = self.exporter("--listen", "127.0.0.1:0", "--web-config", web)
        port = self.served_port(exporter, "https")
        cases = [  # s_client's arguments, the cipher agreed (None: refused)
            (["-tls1_2", "-cipher", "AES128-GCM-SHA256"], None),
            (["-tls1_2", "-cipher", "AES256-SHA256"], None),
            (["-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA256"], None),
            (["-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384"], None),
            (["-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"], "ECDHE-RSA-AES128-GCM-SHA256"),
            (["-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"], "ECDHE-RSA-CHACHA20-POLY1305"),
            (["-tls1_3"], "TLS_AES_256_GCM_SHA384"),
            (["-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"], None),
        ]
        for args, agreed in cases:
            with self.subTest(args=args):
                r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port] + args,
                                   input=b"", capture_output=True, timeout=30)
                # A refusal is the server's only when the client did try a
                # handshake ("Cipher is (NONE)"); a client that would not
                # even try (a cipher or version it lacks) proves nothing.
                m = re.search(rb"Cipher is (\S+)", r.stdout)
                got = m.group(1).decode() if m else "no handshake tried: " + r.stderr.decode()
                self.assertEqual(None if got == "(NONE)" else got, agreed)
        self.assertTrue(exporter.alive(), exporter.stderr())

    def test_a_wrong_web_config_is_refused_at_start(self):
        os.makedirs(self.logs)
        web = os.path.join(self.scratch, "web.yml")
        with open(web, "w") as f:
            f.write("tls_server_config:\n  cert_file: none.crt\n  key_file: none.key\n")
        r = subprocess.run([EXPORTER, "--dir", self.logs, "--listen", "0", "--web-config", web],
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn((web + ":2: cannot read cert_file").encode(), r.stderr)


class CertificateRenewal(Case):
    """Certificate and key renewed in place, and the web config read again
    on SIGHUP: served without a restart; a file gone wrong is told and the
    last good one kept."""

    def test_new_serial_without_a_restart(self):
        keys = os.path.join(self.scratch, "keys")
        os.makedirs(keys)
        first = make_certificate(keys, "exporter.crt", "exporter.key")
        web = os.path.join(keys, "web.yml")

        def write_web(cert, key, password):
            with open(web + ".new", "w") as f:
                f.write("tls_server_config:\n  cert_file: %s\n  key_file: %s\n"
                        "basic_auth_users:\n  prometheus: '%s'\n" % (cert, key, bcrypt(password)))
            os.rename(web + ".new", web)

        write_web("exporter.crt", "exporter.key", "one")
        self.write_log(dt.date.today(), self.recent_records(2))
        exporter = self.exporter("--listen", "127.0.0.1:0", "--web-config", web)
        port = self.served_port(exporter, "https")
        self.assertEqual(served_serial(port), first)

        # Renewed in place: served from the next handshake a second on.
        second = make_certificate(keys, "exporter.crt", "exporter.key")
        started = time.monotonic()
        self.assertTrue(wait_for(lambda: served_serial(port) == second, 5, step=0.2),
                        exporter.stderr())
        print("renewed certificate served %.1f s after the files were replaced" %
              (time.monotonic() - started))
        crt = os.path.join(keys, "exporter.crt")
        self.assertEqual(tls_get(port, crt, "prometheus", "one")[0], 200)

        # A certificate file gone wrong: told, the last good one served.
        with open(crt, "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\nbm90aGluZw==\n-----END CERTIFICATE-----\n")
        self.assertTrue(wait_for(lambda: served_serial(port) == second and
                                 "the certificate in use is kept" in exporter.stderr(), 5,
                                 step=0.2), exporter.stderr())

        # SIGHUP: another pair of files and another password from the web
        # config, at once.
        third = make_certificate(keys, "other.crt", "other.key")
        write_web("other.crt", "other.key", "two")
        exporter.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_for(lambda: "web config '%s' read again" % web in exporter.stderr(),
                                 5), exporter.stderr())
        self.assertEqual(served_serial(port), third)
        other = os.path.join(keys, "other.crt")
        self.assertEqual(tls_get(port, other, "prometheus", "two")[0], 200)
        self.assertEqual(tls_get(port, other, "prometheus", "one")[0], 401)

        # A web config gone wrong: told, the one in use kept.
        with open(web, "w") as f:
            f.write("tls_server_config:\n  cert_file: none.crt\n  key_file: none.key\n")
        exporter.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_for(lambda: "the web config in use is kept" in exporter.stderr(), 5),
                        exporter.stderr())
        self.assertEqual(served_serial(port), third)
        self.assertEqual(tls_get(port, other, "prometheus", "two")[0], 200)
        self.assertTrue(exporter.alive(), exporter.stderr())
        self.assertEqual(exporter.stop(), 0, exporter.stderr())


class UnderLoad(Case):
    """A real Prometheus scraping the TLS endpoint with a password, at 15 s
    and at 2 s, while a load runs for LOAD_SECONDS; then Prometheus's own
    record of the scrapes. A fresh request with the right password is made
    every second beside them."""

    def run_load(self, load):
        import base64
        import threading
        keys = os.path.join(self.scratch, "keys")
        os.makedirs(keys)
        make_certificate(keys, "exporter.crt", "exporter.key")
        crt = os.path.join(keys, "exporter.crt")
        web = os.path.join(keys, "web.yml")
        # bcrypt at the cost htpasswd -B uses, so a check costs what it does
        # on a site.
        with open(web, "w") as f:
            f.write("tls_server_config:\n  cert_file: exporter.crt\n  key_file: exporter.key\n"
                    "basic_auth_users:\n  prometheus: '%s'\n" % bcrypt_at("right", 10))
        self.write_log(dt.date.today(), self.recent_records(2, base=24))
        exporter = self.exporter("--logger", "lab-1", "--listen", "127.0.0.1:0",
                                 "--web-config", web)
        port = self.served_port(exporter, "https")
        config = os.path.join(self.scratch, "prometheus.yml")
        job = ("  - job_name: %s\n    scrape_interval: %s\n    scrape_timeout: %s\n"
               "    scheme: https\n    tls_config:\n      ca_file: %s\n"
               "    basic_auth:\n      username: prometheus\n      password: right\n"
               "    static_configs:\n      - targets: ['127.0.0.1:%d']\n")
        with open(config, "w") as f:
            f.write("scrape_configs:\n" + job % ("s15", "15s", "10s", crt, port) +
                    job % ("s2", "2s", "2s", crt, port))
        prom, api = self.prometheus(config)

        def query(q):
            result = prometheus_query(api, q, timeout=10)
            return float(result[0]["value"][1]) if result else 0.0

        def cpu_seconds():
            with open("/proc/%d/stat" % exporter.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        stop = threading.Event()
        probes = []

        def probe():
            while not stop.wait(1.0):
                probes.append(tls_get(port, crt, "prometheus", "right", timeout=30))

        cpu_before = cpu_seconds()
        started = time.monotonic()
        threads = [threading.Thread(target=load, args=(port, crt, stop)),
                   threading.Thread(target=probe)]
        for t in threads:
            t.start()
        try:
            time.sleep(LOAD_SECONDS)
        finally:
            stop.set()
            for t in threads:
                t.join(60)
        took = time.monotonic() - started
        cpu = cpu_seconds() - cpu_before
        window = "[%ds]" % (int(took) + 1)
        figures = {}
        for name in ("s15", "s2"):
            sel = '{job="%s"}' % name
            figures[name] = (int(query("count_over_time(up%s%s)" % (sel, window))),
                             int(query("sum_over_time(up%s%s)" % (sel, window))),
                             query("max_over_time(scrape_duration_seconds%s%s)" % (sel, window)))
        fresh = [p for p in probes if p[0] == 200]
        print("%s for %.0f s (load %.1f): exporter processor time %.1f s; "
              "scrapes at 15 s: %d, up %d, slowest %.3f s; at 2 s: %d, up %d, slowest %.3f s; "
              "fresh requests: %d of %d answered 200, slowest %.2f s" %
              (self.__class__.__name__, took, os.getloadavg()[0], cpu, *figures["s15"],
               *figures["s2"], len(fresh), len(probes), max([p[1] for p in probes] or [0])))
        self.assertTrue(exporter.alive(), exporter.stderr())
        for name, (count, up, _) in figures.items():
            self.assertGreater(count, 0, name)
            self.assertEqual(up, count, "%s: scrapes that failed under the load" % name)
        self.assertEqual([p[0] for p in probes], [200] * len(probes))
        self.assertEqual(exporter.stop(), 0, exporter.stderr())


def wrong_password_flood(port, ca_file, stop):
    """FLOOD_CLIENTS clients, each with 64 pipelined requests with a
    well-formed, wrong password in one write, about 1.5 KB/s, reading what
    comes back and connecting again when dropped."""
    import base64
    import ssl
    import threading
    auth = base64.b64encode(b"prometheus:wrong").decode()
    batch = ("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic %s\r\n\r\n" %
             auth).encode() * 64
    pace = len(batch) / 1500.0
    context = ssl.create_default_context(cafile=ca_file)

    def client():
        while not stop.is_set():
            try:
                with context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=5),
                                         server_hostname="127.0.0.1") as s:
                    while not stop.is_set():
                        s.settimeout(5)
                        s.sendall(batch)
                        s.settimeout(0.2)
                        next_write = time.monotonic() + pace
                        while time.monotonic() < next_write and not stop.is_set():
                            try:
                                if not s.recv(65536):
                                    raise ConnectionError("closed")
                                if FLOOD_RECONNECT:
                                    raise ConnectionError("again")
                            except socket.timeout:
                                pass
            except (OSError, ssl.SSLError):
                if not FLOOD_RECONNECT:
                    stop.wait(0.1)

    clients = [threading.Thread(target=client) for _ in range(FLOOD_CLIENTS)]
    for c in clients:
        c.start()
    for c in clients:
        c.join()


def silent_connections(port, _ca_file, stop):
    """SILENT_CONNECTIONS connections that never start a TLS handshake, each
    opened again as soon as the exporter closes it."""
    import selectors
    sel = selectors.DefaultSelector()

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_READ)

    for _ in range(SILENT_CONNECTIONS):
        open_one()
    while not stop.is_set():
        for key, _ in sel.select(0.1):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                s.close()
                open_one()
    for key in list(sel.get_map().values()):
        key.fileobj.close()


class Flood(UnderLoad):
    """Clients without the password flooding it with checks."""

    def test_no_scrape_fails(self):
        self.run_load(wrong_password_flood)


class SilentConnections(UnderLoad):
    """Connections to the TLS port that never say anything."""

    def test_no_scrape_fails(self):
        self.run_load(silent_connections)


class DayChange(Case):
    """Midnight under libfaketime: yesterday's record until today's first."""

    REAL_CLOCK = False

    def test_yesterdays_record_until_todays_first(self):
        yesterday, today = dt.date(2026, 12, 21), dt.date(2026, 12, 22)
        self.write_log(yesterday, record("23:58", 10) + "\r\n" + record("23:59", 11) + "\r\n")
        textfiles = os.path.join(self.scratch, "textfile")
        os.makedirs(textfiles)
        env = dict(os.environ, TZ="CST-8", LD_PRELOAD=FAKETIME_LIB,
                   FAKETIME="@2026-12-21 23:59:56", FAKETIME_NO_CACHE="1")
        # In the sanitizer build libfaketime comes before the ASan runtime.
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        exporter = self.exporter("--logger", "lab-1", "--textfile", textfiles, env=env)
        prom = os.path.join(textfiles, "kalmo_lab-1.prom")

        def published(**want):
            def check():
                try:
                    with open(prom) as f:
                        text = f.read()
                except OSError:
                    return None
                return all(sample(text, name, logger="lab-1") == v
                           for name, v in want.items()) and text
            return check

        # 23:59:56 at eight hours east of UTC.
        before = 1797868740  # 2026-12-21 23:59
        self.assertTrue(wait_for(published(kalmo_last_record_timestamp_seconds=before,
                                           kalmo_records_today=2), 10), exporter.stderr())
        text = wait_for(published(kalmo_last_record_timestamp_seconds=before,
                                  kalmo_records_today=0, kalmo_missing_records_today=0), 15)
        self.assertTrue(text, "no day change in the textfile")
        self.assertEqual(sample(text, "kalmo_temperature_celsius", logger="lab-1",
                                channel="T1"), 11.1)
        self.write_log(today, record("00:00", 12) + "\r\n")
        text = wait_for(published(kalmo_last_record_timestamp_seconds=before + 60,
                                  kalmo_records_today=1), 5)
        self.assertTrue(text, "today's first record did not show")
        self.assertEqual(sample(text, "kalmo_temperature_celsius", logger="lab-1",
                                channel="T1"), 12.1)
        self.assertTrue(exporter.alive(), exporter.stderr())


def syscall_groups():
    """systemd's groups of system calls, each expanded to the names in it."""
    text = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager"],
                          capture_output=True, text=True, check=True).stdout
    groups, current = {}, None
    for line in text.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), [])
        elif line.strip() and not line.strip().startswith("#") and current is not None:
            current.append(line.strip())

    def expand(name, seen=()):
        out = set()
        for item in groups.get(name, []):
            out |= expand(item, seen + (name,)) if item.startswith("@") else {item}
        return out
    return {name: expand(name) for name in groups}


class SystemdUnit(Case):
    """The packaged unit, checked by systemd-analyze, and the program kept
    inside the unit's filters under strace."""

    def test_unit_verifies(self):
        units = os.path.join(self.scratch, "units")
        os.makedirs(units)
        with open(UNIT) as f:
            text = f.read()
        self.assertIn("ExecStart=/usr/bin/kalmo-exporter --dir %f ", text)
        self.assertIn("ExecReload=/bin/kill -HUP $MAINPID\n", text)
        self.assertNotIn("CAP_DAC_READ_SEARCH", text)
        # The installed path is not there in a build tree: the built binary
        # stands in for it.
        instance = os.path.join(units, "kalmo-exporter@srv-kalmo.service")
        with open(instance, "w") as f:
            f.write(text.replace("/usr/bin/kalmo-exporter", os.path.abspath(EXPORTER)))
        r = subprocess.run(["systemd-analyze", "verify", "--man=no", instance],
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_the_program_stays_inside_the_units_filters(self):
        """Every system call, socket family and memory mapping of a run
        with TLS, passwords, a reload and a stop is one the unit allows: a
        call outside SystemCallFilter would fail in the service, a mapping
        both writable and executable would be refused by
        MemoryDenyWriteExecute."""
        if SANITIZED:
            self.skipTest("the sanitizer runtime makes calls of its own")
        with open(UNIT) as f:
            text = f.read()
        groups = syscall_groups()
        allowed, denied = set(groups["@default"]), set()
        for line in text.splitlines():
            if line.startswith("SystemCallFilter="):
                value = line.split("=", 1)[1]
                deny = value.startswith("~")
                for name in value.lstrip("~").split():
                    names = groups[name] if name.startswith("@") else {name}
                    (denied if deny else allowed).update(names)
        allowed -= denied
        families = re.search(r"^RestrictAddressFamilies=(.*)$", text, re.M).group(1).split()

        keys = os.path.join(self.scratch, "keys")
        os.makedirs(keys)
        make_certificate(keys, "exporter.crt", "exporter.key")
        web = os.path.join(keys, "web.yml")
        with open(web, "w") as f:
            f.write("tls_server_config:\n  cert_file: exporter.crt\n  key_file: exporter.key\n"
                    "basic_auth_users:\n  prometheus: '%s'\n" % bcrypt("right"))
        textfiles = os.path.join(self.scratch, "textfile")
        os.makedirs(textfiles)
        self.write_log(dt.date.today(), self.recent_records(2))
        trace = os.path.join(self.scratch, "trace")
        env = dict(os.environ)
        for line in text.splitlines():
            if line.startswith("Environment="):
                name, _, value = line.split("=", 1)[1].partition("=")
                env[name] = value
        exporter = self.start(["strace", "-f", "-qq", "-o", trace, EXPORTER, "--dir", self.logs,
                               "--textfile", textfiles, "--listen", "127.0.0.1:0",
                               "--web-config", web], "kalmo-exporter", env=env)

        # The signals go to the traced program, strace ends with it; and
        # the program goes however the test ends (strace leaves it running
        # when stopped itself).
        def child():
            try:
                with open("/proc/%d/task/%d/children" % ((exporter.proc.pid,) * 2)) as f:
                    return int(f.read().split()[0])
            except (OSError, IndexError, ValueError):
                return None
        traced = wait_for(child, 20)
        self.assertTrue(traced, exporter.stderr())

        def kill_traced():
            # Only while that process id is still this test's program.
            try:
                with open("/proc/%d/cmdline" % traced, "rb") as f:
                    if self.scratch.encode() in f.read():
                        os.kill(traced, signal.SIGKILL)
            except OSError:
                pass
        self.addCleanup(kill_traced)
        port = self.served_port(exporter, "https", timeout=30)
        crt = os.path.join(keys, "exporter.crt")
        self.assertEqual(tls_get(port, crt, "prometheus", "right")[0], 200)
        self.assertEqual(tls_get(port, crt, "prometheus", "wrong")[0], 401)
        time.sleep(1.1)
        make_certificate(keys, "exporter.crt", "exporter.key")
        self.assertEqual(tls_get(port, crt, "prometheus", "right")[0], 200)
        os.kill(traced, signal.SIGHUP)
        self.assertTrue(wait_for(lambda: "web config '%s' read again" % web in exporter.stderr(),
                                 10), exporter.stderr())
        os.kill(traced, signal.SIGTERM)
        self.assertEqual(exporter.proc.wait(20), 0, exporter.stderr())

        calls, bad_families, bad_maps = set(), set(), []
        with open(trace) as f:
            for line in f:
                m = re.match(r"\d+\s+(?:<\.\.\. )?(\w+)[( ]", line)
                if not m or "resumed>" in line and not line.split()[1].startswith("<..."):
                    continue
                call = m.group(1)
                calls.add(call)
                if call == "socket":
                    family = re.match(r"\d+\s+socket\((\w+)", line).group(1)
                    if family not in families:
                        bad_families.add(family)
                if call in ("mmap", "mprotect", "pkey_mprotect"):
                    prot = re.search(r"PROT_[A-Z_|]+", line)
                    prot = prot.group(0) if prot else ""
                    if "PROT_EXEC" in prot and (call != "mmap" or "PROT_WRITE" in prot):
                        bad_maps.append(line.strip())
        self.assertTrue(calls >= {"accept4", "read", "write"}, sorted(calls))
        self.assertEqual(sorted(calls - allowed - {"execve"}), [])
        # A refused family is answered EAFNOSUPPORT: only what is needed.
        self.assertEqual(bad_families - {"AF_NETLINK"}, set())
        self.assertEqual(bad_maps, [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--sanitized", action="store_true",
                        help="the exporter is built with AddressSanitizer")
    parser.add_argument("--load-seconds", type=int, default=LOAD_SECONDS)
    parser.add_argument("--flood-clients", type=int, default=FLOOD_CLIENTS)
    parser.add_argument("--silent-connections", type=int, default=SILENT_CONNECTIONS)
    parser.add_argument("--flood-reconnect", action="store_true")
    args, rest = parser.parse_known_args()
    EXPORTER = os.path.abspath(args.exporter)
    SANITIZED = args.sanitized
    LOAD_SECONDS = args.load_seconds
    FLOOD_CLIENTS = args.flood_clients
    SILENT_CONNECTIONS = args.silent_connections
    FLOOD_RECONNECT = args.flood_reconnect
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
