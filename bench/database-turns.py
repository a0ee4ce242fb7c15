#!/usr/bin/env python3
"""The bridge's database road under many sessions, against real peers on
loopback: a platewise, two platewise-database companions and PostgreSQL (the
test fixture's server), every program at its defaults (the bridge's
[Requests] Timeout 10 s). Each session keeps its monitoring stream open and
posts events whose database services run `SELECT ..., pg_sleep(S)`; the bench
counts the entries that came back with their row, the time from each post to
its answer on the stream, and samples the statements sleeping at PostgreSQL
(pg_stat_activity) while the load runs.

Each build folder given (a build's bin/ with platewise and
platewise-database) runs each load in turn, the builds alternated round by
round, so that the figures of one round were taken side by side.

  bench/database-turns.py [--rounds N] [--loads a,b,...] BIN [BIN...]

Loads (at the defaults):
  slow4   16 sessions x 8 services of 4 s over 4 connection names
  fast    50 sessions x 8 services of 0.5 s, one connection name
  steady  80 sessions posting every 4 s for 40 s, 4 services of 1 s, two companions
  pairs   64 sessions x 2 services of 3.5 s
  bunch   48 sessions x 4 services of 1.5 s, two connection names, each on two neighbours
  mixed   100 sessions posting every 4 s for 40 s, 2 services of 0.02 s and 2 of 1 s, one companion
  slow6   8 sessions x 8 services of 6 s, one connection name
  event64 1 session, one event of 64 services of 6 s, one connection name
  beside  event64, and 0.5 s after it 50 other sessions' look-ups (one service of 0.02 s, the
          same name) from the event's address; beside2 the same from another address (127.0.0.2)
  besidepair  two sessions of one address, each one event of 32 services of 6 s on one name,
          and 0.5 s after them 50 look-ups from another address (127.0.0.2)
  slow5   16 sessions x 8 services of 5 s over 4 connection names; slow6n4 (slow6x4) the same of 6 s
  fast200 200 sessions x 8 services of 0.2 s, one connection name
  twoways beside2 with the companion spelled two ways: the services name 127.0.0.1 and localhost in turn
  slowname   20 sessions x 4 services of 0.5 s naming the companion by a host name whose name
          server answers in 5 s, and beside them, posted at once, 20 sessions (the same address)
          with the same services naming it 127.0.0.1 (their rows are the look-ups' column)
  slownames8 1 session, one event of 8 services of 0.5 s at 8 such host names
  flood   a client that posts faster than the companion answers: 8 sessions of one address
          (127.0.0.1) post events of 8 services of 2 s, one name, each as soon as the one before
          is accepted, for 60 s, beside one session of another address (127.0.0.2) posting a
          look-up (one service of 0.02 s) every 0.5 s; prints the bridge's resident memory every
          5 s, the flood's entries (rows, given way, other failures) and the look-ups' rows
The slow-name loads run the bridge with a resolver of their own
(tests/peers/with-resolver.sh, which needs root for its mount namespace,
naming tests/peers/slow_dns.py on a loopback address's port 53); without it
they are skipped with a line that says why.
With BENCH_RECORD set, each run's figures are appended to that file
(benchlib.record) for bench/legitimate-loads.sh.
"""

import argparse
import atexit
import http.client
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import hashlib
import random

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ALIAS = "benchturns"
# Further [Requests] lines of the bridge (a bound to compare), ';'-separated.
REQUESTS_LINES = "".join(line + "\n" for line in os.environ.get("BRIDGE_REQUESTS", "").split(";") if line)
TRACE_STEP = int(os.environ.get("TRACE_STEP", "5"))
PART = re.compile(rb"--myBoundary\r\nContent-Type: application/json\r\nContent-Length: (\d+)\r\n\r\n")

LOADS = {
    # name: sessions, services, seconds, names, companions, period, duration
    "slow4": dict(sessions=16, services=8, seconds="4", names=4, companions=1, period=None, duration=None),
    "fast": dict(sessions=50, services=8, seconds="0.5", names=1, companions=1, period=None, duration=None),
    "steady": dict(sessions=80, services=4, seconds="1", names=4, companions=2, period=4.0, duration=40.0),
    "pairs": dict(sessions=64, services=2, seconds="3.5", names=2, companions=1, period=None, duration=None),
    # Neighbours share a name (A A B B): more than one name's pooled
    # connections (50) would start on A together if the turns went in order.
    "bunch": dict(sessions=48, services=4, seconds="1.5", names=2, companions=1, period=None, duration=None),
    # Two look-ups and two slow statements an event.
    "mixed": dict(sessions=100, services=4, seconds=["0.02", "0.02", "1", "1"], names=4, companions=1, period=4.0,
                  duration=40.0),
    "slow6": dict(sessions=8, services=8, seconds="6", names=1, companions=1, period=None, duration=None),
    "event64": dict(sessions=1, services=64, seconds="6", names=1, companions=1, period=None, duration=None),
    # One session's event of slow statements, and other sessions' look-ups
    # on its name posted 0.5 s later, from its address or another.
    "beside": dict(sessions=1, services=64, seconds="6", names=1, companions=1, period=None, duration=None,
                   lookups=50, lookup_address="127.0.0.1"),
    "beside2": dict(sessions=1, services=64, seconds="6", names=1, companions=1, period=None, duration=None,
                    lookups=50, lookup_address="127.0.0.2"),
    # Two sessions of one address that hold a name's every turn together.
    "besidepair": dict(sessions=2, services=32, seconds="6", names=1, companions=1, period=None, duration=None,
                       lookups=50, lookup_address="127.0.0.2"),
    "slow5": dict(sessions=16, services=8, seconds="5", names=4, companions=1, period=None, duration=None),
    "slow6n4": dict(sessions=16, services=8, seconds="6", names=4, companions=1, period=None, duration=None),
    "fast200": dict(sessions=200, services=8, seconds="0.2", names=1, companions=1, period=None, duration=None),
    # The services name the companion as 127.0.0.1 and localhost in turn.
    "twoways": dict(sessions=1, services=64, seconds="6", names=1, companions=1, period=None, duration=None,
                    lookups=50, lookup_address="127.0.0.2", hosts=["127.0.0.1", "localhost"]),
    # The companion by a host name its resolver answers in 5 s, and the same
    # services naming it 127.0.0.1 from 20 other sessions posted at once.
    "slowname": dict(sessions=20, services=4, seconds="0.5", names=1, companions=1, period=None, duration=None,
                     hosts=["companion.bench"], lookups=20, lookup_address="127.0.0.1", lookup_services=4,
                     lookup_seconds="0.5", lookup_delay=0),
    "slownames8": dict(sessions=1, services=8, seconds="0.5", names=1, companions=1, period=None, duration=None,
                       hosts=[f"companion{i}.bench" for i in range(1, 9)]),
    "flood": dict(sessions=8, services=8, seconds="2", names=1, companions=1, period=None, duration=60.0,
                  flood=True, lookup_address="127.0.0.2", lookup_period=0.5),
}
LOADS["slow6x4"] = LOADS["slow6n4"]
SLOW_NAME_DELAY = 5.0  # glibc's time-out when the first name server is down


class Postgres:
    """The fixture's throw-away server, and a psql kept open to sample it."""

    def __init__(self, work):
        self.state = os.path.join(work, "pg.state")
        subprocess.run(["bash", os.path.join(ROOT, "tests/database_service/postgres-fixture.sh"), "start",
                        self.state], check=True, stdout=subprocess.DEVNULL)
        values = dict(line.split("=", 1) for line in open(self.state).read().split())
        self.port = int(values["PLATEWISE_PG_PORT"])
        self.folder = values["PLATEWISE_PG_FOLDER"]
        pg_bin = "/usr/lib/postgresql/" + sorted(os.listdir("/usr/lib/postgresql"))[-1] + "/bin"
        as_server = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []
        # Two companions each keep up to 64 statements and 64 idle connections
        # per worker pair: more than the fixture's 200 connections.
        subprocess.run(as_server + [f"{pg_bin}/pg_ctl", "-D", f"{self.folder}/data", "-w", "-t", "60", "-o",
                                    f"-p {self.port} -k {self.folder} -c listen_addresses=127.0.0.1 -c fsync=off "
                                    "-c max_connections=600", "restart"], check=True, stdout=subprocess.DEVNULL)
        command = [f"{pg_bin}/psql", "-X", "-q", "-A", "-t", "-h", self.folder, "-p",
                   str(self.port), "-U", "platewise_admin", "-d", "lpr"]
        command = as_server + command
        self.psql = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lock = threading.Lock()

    def sleeping(self):
        with self.lock:
            self.psql.stdin.write("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep' "
                                  f"AND query LIKE '%AS {ALIAS}%';\n")
            self.psql.stdin.flush()
            return int(self.psql.stdout.readline().strip() or 0)

    def stop(self):
        self.psql.stdin.close()
        self.psql.wait()
        subprocess.run(["bash", os.path.join(ROOT, "tests/database_service/postgres-fixture.sh"), "stop",
                        self.state], stdout=subprocess.DEVNULL)


_taken_ports = set()


def distinct_port():
    """A free port not handed out before in this run, below the system's
    ephemeral range: a port the kernel hands out for outgoing connections
    may be taken by another process's connection before a program binds it
    (the machine is shared with other loads)."""
    low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
    while True:
        port = random.randrange(max(1024, low - 12000), low)
        if port in _taken_ports:
            continue
        try:
            with socket.socket() as probe:
                probe.bind(("0.0.0.0", port))
        except OSError:
            continue
        _taken_ports.add(port)
        return port


class Programs:
    """A bridge and its companions from one build, each in a folder of its own."""

    def __init__(self, bin_dir, work, pg_port, companions, wrapper=(), host_names=()):
        self.work = tempfile.mkdtemp(dir=work)
        certs = os.path.join(self.work, "certs")
        if host_names:
            # The development certificate's names, and the host names the services give the companion.
            os.makedirs(certs)
            names = ",".join(["DNS:localhost", "IP:127.0.0.1"] + [f"DNS:{name}" for name in host_names])
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext", f"subjectAltName={names}",
                            "-keyout", os.path.join(certs, "SSLKey"), "-out", os.path.join(certs, "SSLCert")],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.copy(os.path.join(certs, "SSLCert"), os.path.join(certs, "SSLRootCert"))
        subprocess.run(["bash", os.path.join(ROOT, "scripts/dev-cert.sh"), certs], check=True,
                       stdout=subprocess.DEVNULL)
        self.processes = []
        self.companion_ports = []
        for index in range(companions):
            home = os.path.join(self.work, f"companion{index}")
            os.makedirs(os.path.join(home, "registry"))
            for name in ("SSLKey", "SSLCert", "SSLRootCert"):
                shutil.copy(os.path.join(certs, name), home)
            port = distinct_port()
            with open(os.path.join(home, "PlatewiseDatabase.ini"), "w") as f:
                f.write(f"[Connection]\nListenPort={port}\n")
            with open(os.path.join(home, "odbc.ini"), "w") as f:
                f.write(f"[PlatewisePG]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort={pg_port}\n"
                        "Database=lpr\n")
            env = dict(os.environ, ODBCINI=os.path.join(home, "odbc.ini"),
                       SENTROVA_REGISTRY_DIR=os.path.join(home, "registry"))
            process = subprocess.Popen([os.path.join(bin_dir, "platewise-database"), "--home", home], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.processes.append(process)
            try:
                benchlib.wait_listening(port, process)
            except RuntimeError:
                self.stop_processes()
                raise
            self.companion_ports.append(port)
        home = os.path.join(self.work, "bridge")
        os.makedirs(os.path.join(home, "registry"))
        self.port = distinct_port()
        gateways = "".join(f"[{section}]\nConnectionPort_HTTP={distinct_port()}\n"
                           f"ConnectionPort_HTTPS={distinct_port()}\n"
                           for section in ("Cortex", "MuralhaPaulista", "MuralhaPaulistaV1_3", "ReceitaFederal"))
        with open(os.path.join(home, "Platewise.ini"), "w") as f:
            f.write(f"[Server]\nHTTPPort={self.port}\nHTTPSPort={distinct_port()}\n{gateways}"
                    f"[Requests]\nCaFile={os.path.join(certs, 'SSLRootCert')}\n" + REQUESTS_LINES)
        subprocess.run(["bash", os.path.join(ROOT, "scripts/dev-cert.sh"), home], check=True,
                       stdout=subprocess.DEVNULL)
        env = dict(os.environ, SENTROVA_REGISTRY_DIR=os.path.join(home, "registry"))
        with open(os.path.join(self.work, "platewise.err"), "w") as errors:
            process = subprocess.Popen(list(wrapper) + [os.path.join(bin_dir, "platewise"), "--home", home], env=env,
                                       stdout=subprocess.DEVNULL, stderr=errors)
        self.processes.append(process)
        try:
            benchlib.wait_listening(self.port, process)
        except RuntimeError:
            self.stop_processes()
            raise RuntimeError("platewise did not start: " +
                               open(os.path.join(self.work, "platewise.err")).read()[-500:])

    def stop_processes(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                benchlib.stop(process)

    def stop(self):
        self.stop_processes()
        shutil.rmtree(self.work, ignore_errors=True)


class Session:
    """A session of the built-in account with its monitoring stream read on a thread."""

    def __init__(self, port, address="127.0.0.1"):
        self.port = port
        source = (address, 0)
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=source)
        connection.request("GET", "/Interfaces/CreateAuthSession")
        session = json.loads(connection.getresponse().read())
        connection.close()
        password = hashlib.md5(b"xpaae").hexdigest().upper()
        digest = hashlib.md5(f"{session['nOnce']}:XPAAE:{password}".encode()).hexdigest().upper()
        self.query = f"AuthSession={session['id']}&AuthData={digest}"
        self.answers = {}  # seq: (time, answer)
        self.opened = threading.Event()
        self.stream = http.client.HTTPConnection("127.0.0.1", port, timeout=600, source_address=source)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.poster = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=source)

    def read(self):
        try:
            self.stream.request("GET", "/Interfaces/Event?" + self.query)
            response = self.stream.getresponse()
            self.opened.set()
            received = b""
            while True:
                chunk = response.read1(65536)
                if not chunk:
                    return
                received += chunk
                while True:
                    match = PART.search(received)
                    if not match or len(received) - match.end() < int(match.group(1)):
                        break
                    end = match.end() + int(match.group(1))
                    part = received[match.end():end]
                    received = received[end:]
                    if part != b'{"Data": "Keep-alive"}':
                        answer = json.loads(part)
                        self.answers[answer.get("CustomData", {}).get("seq")] = (time.monotonic(), answer)
        except Exception:
            self.opened.set()

    def post(self, body):
        self.poster.request("POST", "/Interfaces/Event?" + self.query, body=body,
                            headers={"Content-Type": "application/json"})
        response = self.poster.getresponse()
        text = response.read()
        if response.status != 200:
            raise RuntimeError(f"the event was refused: {response.status} {text!r}")

    def close(self):
        self.stream.close()
        self.poster.close()


class SlowNames:
    """The name server of the slow-name loads (tests/peers/slow_dns.py), on
    port 53 of a loopback address of its own, answering every name of the
    loads (names) as 127.0.0.1 after SLOW_NAME_DELAY, and the resolv.conf
    naming it; wrapper is the command that runs a program with that
    resolver, or empty with why saying what stops it. The companions of
    these loads have a certificate that carries the names."""

    def __init__(self, work):
        self.process = None
        self.wrapper = ()
        self.why = ""
        names = sorted({host for spec in LOADS.values() for host in spec.get("hosts", []) if slow_host(host)})
        self.names = names
        peer = os.path.join(ROOT, "tests/peers/slow_dns.py")
        # Another run on the machine may hold port 53 of one address: the next.
        for octet in random.sample(range(1, 250), 8):
            address = f"127.0.53.{octet}"
            process = subprocess.Popen([sys.executable, peer, "--listen", address, "--port", "53", "--delay",
                                        str(SLOW_NAME_DELAY)] + [f"--name={name}=127.0.0.1" for name in names],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if process.stdout.readline().strip() == "ready":
                self.process = process
                break
            said = process.stderr.read().strip().splitlines()
            self.why = "the name server did not start: " + (said[-1] if said else "no answer")
            process.wait()
        if self.process is None:
            return
        atexit.register(self.stop)
        conf = os.path.join(work, "resolv.conf")
        with open(conf, "w") as f:
            f.write(f"nameserver {address}\noptions timeout:30 attempts:1\n")
        wrapper = [os.path.join(ROOT, "tests/peers/with-resolver.sh"), conf, "--"]
        trial = subprocess.run(wrapper + ["true"], capture_output=True, text=True)
        if trial.returncode != 0:
            self.why = trial.stderr.strip() or f"with-resolver.sh ended with {trial.returncode}"
            return
        self.wrapper = wrapper

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def slow_host(host):
    """Whether the services' host is one of the slow name server's names."""
    return not host[0].isdigit() and host != "localhost"


def needs_resolver(load):
    return any(slow_host(host) for host in LOADS[load].get("hosts", []))


def service(index, companion_port, name, seconds, host="127.0.0.1"):
    return {"ServiceType": "stDatabase", "ServiceName": f"Sleeper {index}",
            "Fields": {"ftHost": host, "ftPort": companion_port, "ftDatabaseType": "ODBC",
                       "ftConnectionName": name, "ftSourceName": "PlatewisePG", "ftUsername": "reader@host",
                       "ftPassword": "names-pw",
                       "ftDatabaseQuery": f"SELECT 'ABC1234' AS plate, pg_sleep({seconds})::text AS {ALIAS}"}}


def run_load(programs, postgres, load):
    spec = LOADS[load]
    services = []
    for i in range(spec["services"]):
        companion = programs.companion_ports[i * spec["companions"] // spec["services"]]
        # Every session lists the same services in the same order; a name for
        # each group of neighbours.
        name = f"bench-{i * spec['names'] // spec['services']}"
        seconds = spec["seconds"][i] if isinstance(spec["seconds"], list) else spec["seconds"]
        hosts = spec.get("hosts", ["127.0.0.1"])
        services.append(service(i, companion, name, seconds, hosts[i % len(hosts)]))
    sessions = [Session(programs.port) for _ in range(spec["sessions"])]
    lookups = [Session(programs.port, spec["lookup_address"]) for _ in range(spec.get("lookups", 0))]
    for session in sessions + lookups:
        session.opened.wait(30)
    posted = {}  # (session, seq): time
    samples = []
    stop_sampling = threading.Event()

    def sample():
        while not stop_sampling.is_set():
            samples.append((time.monotonic(), postgres.sleeping()))
            stop_sampling.wait(0.1)

    sampler = threading.Thread(target=sample, daemon=True)
    started = time.monotonic()
    sampler.start()

    def poster(index, session):
        rounds = 1 if spec["period"] is None else int(spec["duration"] / spec["period"])
        offset = 0.0 if spec["period"] is None else spec["period"] * index / spec["sessions"]
        for seq in range(rounds):
            due = started + offset + (0 if spec["period"] is None else seq * spec["period"])
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            body = json.dumps({"Services": services, "Event": {"licensePlate": "ABC1234", "cameraName": "Gate 1"},
                               "CustomData": {"seq": seq}})
            posted[(index, seq)] = time.monotonic()
            session.post(body)

    threads = [threading.Thread(target=poster, args=(i, s)) for i, s in enumerate(sessions)]
    lookup_posted = {}  # index: time
    # The other sessions' services: one look-up of 0.02 s unless the load says otherwise.
    lookup_services = [service(i, programs.companion_ports[0], "bench-0", spec.get("lookup_seconds", "0.02"))
                       for i in range(spec.get("lookup_services", 1))]

    def lookup(index, session):
        body = json.dumps({"Services": lookup_services,
                           "Event": {"licensePlate": "ABC1234", "cameraName": "Gate 1"}, "CustomData": {"seq": 0}})
        lookup_posted[index] = time.monotonic()
        session.post(body)

    lookup_threads = [threading.Thread(target=lookup, args=(i, s)) for i, s in enumerate(lookups)]
    if lookups and spec.get("lookup_delay", 0.5) == 0:
        benchlib.run_together(threads + lookup_threads)
    else:
        benchlib.run_together(threads)
        if lookups:
            time.sleep(spec.get("lookup_delay", 0.5))
            benchlib.run_together(lookup_threads)
    expected = len(posted)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and (sum(len(s.answers) for s in sessions) < expected or
                                           sum(len(s.answers) for s in lookups) < len(lookups)):
        time.sleep(0.2)
    stop_sampling.set()
    sampler.join()
    rows = entries = 0
    latencies = []
    last = 0.0
    reasons = {}
    for index, session in enumerate(sessions):
        for seq, (at, answer) in session.answers.items():
            latencies.append(at - posted[(index, seq)])
            last = max(last, at - started)
            for entry in answer.get("Services", []):
                entries += 1
                if '"Value":"ABC1234"' in json.dumps(entry.get("Data", []), separators=(",", ":")):
                    rows += 1
                else:
                    reason = re.sub(r"\d+", "N", str(entry.get("Error", entry)))[:90]
                    reasons[reason] = reasons.get(reason, 0) + 1
        session.close()
    busy = [count for at, count in samples if at <= started + last]
    lookup_rows = 0
    lookup_latencies = []
    lookup_last = 0.0
    for index, session in enumerate(lookups):
        for seq, (at, answer) in session.answers.items():
            lookup_latencies.append(at - lookup_posted[index])
            lookup_last = max(lookup_last, at - started)
            lookup_rows += sum('"Value":"ABC1234"' in json.dumps(entry.get("Data", []), separators=(",", ":"))
                               for entry in answer.get("Services", []))
        session.close()
    return {
        "lookup_rows": lookup_rows,
        "lookup_of": len(lookups) * len(lookup_services),
        "lookup_median": statistics.median(lookup_latencies) if lookup_latencies else None,
        "lookup_last": lookup_last,
        "lookups": (f"; look-ups {lookup_rows}/{len(lookups) * len(lookup_services)} rows, median "
                    f"{statistics.median(lookup_latencies) if lookup_latencies else float('nan'):.2f} s, "
                    f"answered {len(lookup_latencies)}") if lookups else "",
        "rows": rows,
        "of": expected * spec["services"],
        "median": statistics.median(latencies) if latencies else float("nan"),
        "last": last,
        "running_mean": statistics.mean(busy) if busy else 0.0,
        "running_max": max(busy) if busy else 0,
        "reasons": reasons,
        "trace": " ".join(str(count) for at, count in samples[::TRACE_STEP]),
    }


def resident_mib(pid):
    """The resident memory of process pid, in MiB; 0 once it has gone."""
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def run_flood(programs, load):
    """The flood load: the bridge's resident memory while one address posts
    as fast as it is accepted, and what another address's look-ups get."""
    spec = LOADS[load]
    port = programs.companion_ports[0]
    services = [service(i, port, "bench-0", spec["seconds"]) for i in range(spec["services"])]
    lookup_services = [service(0, port, "bench-0", "0.02")]
    flooders = [Session(programs.port) for _ in range(spec["sessions"])]
    other = Session(programs.port, spec["lookup_address"])
    for session in flooders + [other]:
        session.opened.wait(30)
    bridge = programs.processes[-1].pid
    started = time.monotonic()
    until = started + spec["duration"]
    memory = []  # (seconds, MiB)
    posted = [0] * len(flooders)
    refused = [0] * len(flooders)
    lookup_posted = {}
    done = threading.Event()

    def sample():
        while not done.is_set():
            memory.append((time.monotonic() - started, resident_mib(bridge)))
            done.wait(1.0)

    def flood(index, session):
        seq = 0
        while time.monotonic() < until:
            body = json.dumps({"Services": services, "Event": {"licensePlate": "ABC1234", "cameraName": "Gate 1"},
                               "CustomData": {"seq": seq}})
            try:
                session.post(body)
                posted[index] += 1
            except Exception:
                refused[index] += 1
                time.sleep(0.01)
                try:
                    session.poster.close()
                except Exception:
                    pass
                session.poster = http.client.HTTPConnection("127.0.0.1", programs.port, timeout=30,
                                                            source_address=("127.0.0.1", 0))
            seq += 1

    def lookups():
        seq = 0
        while time.monotonic() < until:
            body = json.dumps({"Services": lookup_services,
                               "Event": {"licensePlate": "ABC1234", "cameraName": "Gate 1"},
                               "CustomData": {"seq": seq}})
            lookup_posted[seq] = time.monotonic()
            try:
                other.post(body)
            except Exception:
                del lookup_posted[seq]
            seq += 1
            time.sleep(max(0.0, started + seq * spec["lookup_period"] - time.monotonic()))

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    threads = [threading.Thread(target=flood, args=(i, s)) for i, s in enumerate(flooders)]
    threads.append(threading.Thread(target=lookups))
    benchlib.run_together(threads)
    # The look-ups posted last get their answers; the flood's backlog is not waited for.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and len(other.answers) < len(lookup_posted):
        time.sleep(0.2)
    done.set()
    sampler.join()
    rows = gave_way = failed = 0
    reasons = {}
    for session in flooders:
        for _, (_, answer) in list(session.answers.items()):
            for entry in answer.get("Services", []):
                if '"Value":"ABC1234"' in json.dumps(entry.get("Data", []), separators=(",", ":")):
                    rows += 1
                elif "gave way" in str(entry.get("Error", "")):
                    gave_way += 1
                else:
                    failed += 1
                    reason = re.sub(r"\d+", "N", str(entry.get("Error", entry)))[:90]
                    reasons[reason] = reasons.get(reason, 0) + 1
        session.close()
    latencies = []
    lookup_rows = 0
    for seq, (at, answer) in list(other.answers.items()):
        if seq in lookup_posted:
            latencies.append(at - lookup_posted[seq])
        lookup_rows += sum('"Value":"ABC1234"' in json.dumps(entry.get("Data", []), separators=(",", ":"))
                           for entry in answer.get("Services", []))
    other.close()
    return {
        "events": sum(posted),
        "calls": sum(posted) * spec["services"],
        "refused": sum(refused),
        "rows": rows,
        "gave_way": gave_way,
        "failed": failed,
        "reasons": reasons,
        "lookup_rows": lookup_rows,
        "lookup_of": len(lookup_posted),
        "lookup_median": statistics.median(latencies) if latencies else float("nan"),
        "lookup_max": max(latencies) if latencies else float("nan"),
        "memory": memory,
    }


def start_programs(bin_dir, work, pg_port, companions, wrapper=(), host_names=()):
    """Programs, started again on fresh ports when one did not start (a port
    another process took meanwhile: the machine is shared)."""
    for attempt in range(3):
        try:
            return Programs(bin_dir, work, pg_port, companions, wrapper, host_names)
        except RuntimeError as error:
            print(f"  (start {attempt + 1} failed: {error}; again)", flush=True)
    return Programs(bin_dir, work, pg_port, companions, wrapper, host_names)


def main():
    global SLOW_NAME_DELAY
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--loads", default="slow4,fast,steady,pairs")
    parser.add_argument("--trace", action="store_true", help="print the statements sleeping every 0.5 s")
    parser.add_argument("--resolver-delay", type=float, default=SLOW_NAME_DELAY,
                        help="seconds the name server takes to answer the host names of slowname and slownames8")
    parser.add_argument("bins", nargs="+")
    args = parser.parse_args()
    SLOW_NAME_DELAY = args.resolver_delay
    loads = args.loads.split(",")
    unknown = [load for load in loads if load not in LOADS]
    if unknown:
        parser.error(f"unknown loads {','.join(unknown)} (known: {','.join(LOADS)})")
    work = tempfile.mkdtemp(prefix="database-turns-")
    slow_names = SlowNames(work) if any(needs_resolver(load) for load in loads) else None
    if slow_names is not None and not slow_names.wrapper:
        skipped = [load for load in loads if needs_resolver(load)]
        print(f"{','.join(skipped)} skipped: {slow_names.why}", flush=True)
        loads = [load for load in loads if not needs_resolver(load)]
    postgres = Postgres(work)
    results = {}
    try:
        for load in loads:
            for round_ in range(args.rounds):
                for bin_dir in args.bins:
                    wrapper, host_names = (slow_names.wrapper, slow_names.names) if needs_resolver(load) else ((), ())
                    programs = start_programs(bin_dir, work, postgres.port, LOADS[load]["companions"], wrapper,
                                              host_names)
                    if LOADS[load].get("flood"):
                        try:
                            figure = run_flood(programs, load)
                        finally:
                            programs.stop()
                        results.setdefault((load, bin_dir), []).append(figure)
                        trace = " ".join(f"{at:.0f}s:{mib:.0f}" for at, mib in figure["memory"][::5])
                        peak = max((mib for _, mib in figure["memory"]), default=0.0)
                        print(f"{load:7} {bin_dir}: {figure['events']} events ({figure['calls']} calls) posted in "
                              f"{LOADS[load]['duration']:.0f} s ({figure['refused']} posts refused); flood entries "
                              f"{figure['rows']} rows, {figure['gave_way']} gave way, {figure['failed']} failed "
                              f"otherwise; look-ups {figure['lookup_rows']}/{figure['lookup_of']} rows, median "
                              f"{figure['lookup_median']:.2f} s, max {figure['lookup_max']:.2f} s; bridge resident "
                              f"MiB peak {peak:.0f}, at s: {trace}"
                              + (f"; failed: {figure['reasons']}" if figure["reasons"] else ""), flush=True)
                        benchlib.record(f"database-turns {load} (others)", bin_dir, figure["lookup_rows"],
                                        figure["lookup_of"], figure["lookup_of"] - figure["lookup_rows"], "rows",
                                        figure["lookup_median"], figure["lookup_max"])
                        continue
                    try:
                        figure = run_load(programs, postgres, load)
                    finally:
                        programs.stop()
                    results.setdefault((load, bin_dir), []).append(figure)
                    benchlib.record(f"database-turns {load}", bin_dir, figure["rows"], figure["of"],
                                    figure["of"] - figure["rows"], "rows", figure["median"], figure["last"])
                    if figure["lookup_of"]:
                        benchlib.record(f"database-turns {load} (others)", bin_dir, figure["lookup_rows"],
                                        figure["lookup_of"], figure["lookup_of"] - figure["lookup_rows"], "rows",
                                        figure["lookup_median"], figure["lookup_last"])
                    print(f"{load:7} {bin_dir}: {figure['rows']}/{figure['of']} rows, event median "
                          f"{figure['median']:.2f} s, last {figure['last']:.2f} s, sleeping at PostgreSQL mean "
                          f"{figure['running_mean']:.1f} max {figure['running_max']}" + figure["lookups"]
                          + (f"; failed: {figure['reasons']}" if figure["reasons"] else ""), flush=True)
                    if args.trace:
                        print(f"  sleeping every 0.5 s: {figure['trace']}", flush=True)
    finally:
        postgres.stop()
        if slow_names is not None:
            slow_names.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("\nload    | " + " | ".join(args.bins))
    for load in loads:
        if LOADS[load].get("flood"):
            continue
        cells = []
        for bin_dir in args.bins:
            figures = results.get((load, bin_dir), [])
            cells.append(", ".join(f"{f['rows']}/{f['of']} med {f['median']:.2f}s last {f['last']:.1f}s "
                                   f"pg {f['running_mean']:.0f}/{f['running_max']}{f['lookups']}" for f in figures))
        print(f"{load:7} | " + " | ".join(cells))


if __name__ == "__main__":
    main()
