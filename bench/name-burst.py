#!/usr/bin/python3
"""Look-ups of one address on a connection name while a burst of slow queries
of the same address runs on another name, on real platewise-database builds
against the PostgreSQL server of the test fixture (started here): the burst is
BURST queries of pg_sleep(SLEEP) on one name (by default 64, what one address
runs at once at the defaults), sent at once, each on a connection of its own
made beforehand (the name's pooled connections opened before, as a running
bridge finds them); from half a second later (DELAY) until the first of the
burst could end, a look-up of plate 2 on the other name every 100 ms, each on
a kept-alive connection of its own. Prints, per build and
round (the builds alternated), the look-ups' median and worst time and how
many of the burst were answered with a row.
  bench/name-burst.py [--rounds N] [--burst N] [--sleep S] [--delay S] BUILD_BIN [REFERENCE_BIN ...]
Each BUILD_BIN is a folder holding platewise-database (build/bin)."""

import argparse
import http.client
import json
import os
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONTEXT = ssl._create_unverified_context()
LOOK_UP = "SELECT plate FROM plates WHERE id = 2"


def body(name, query):
    return json.dumps({"databaseType": "ODBC", "connectionName": name, "sourceName": name,
                       "username": "platewise_alice", "password": "alice-pw", "query": query})


def post(connection, name, query):
    connection.request("POST", "/PlatewiseDatabase/QueryLPR", body=body(name, query),
                       headers={"Content-Type": "application/json"})
    answer = connection.getresponse().read().decode()
    return '"lrSuccess"' in answer


def one_run(program, pg_port, burst, sleep, delay):
    home = tempfile.mkdtemp(prefix="name-burst-")
    process = None
    try:
        port = benchlib.free_port()
        sources = "".join(f"[{name}]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort={pg_port}\n"
                          f"Database=lpr\n\n" for name in ("BurstPG", "LookUpPG"))
        with open(os.path.join(home, "odbc.ini"), "w") as f:
            f.write(sources)
        os.makedirs(os.path.join(home, "registry"))
        with open(os.path.join(home, "PlatewiseDatabase.ini"), "w") as f:
            f.write(f"[Connection]\nListenPort={port}\n")
        subprocess.run([os.path.join(ROOT, "scripts", "dev-cert.sh"), home], check=True,
                       stdout=subprocess.DEVNULL)
        environment = dict(os.environ, ODBCINI=os.path.join(home, "odbc.ini"),
                           SENTROVA_REGISTRY_DIR=os.path.join(home, "registry"))
        process = subprocess.Popen([program, "--home", home], env=environment,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        benchlib.wait_listening(port, process)
        kept = http.client.HTTPSConnection("127.0.0.1", port, context=CONTEXT, timeout=120)
        for name in ("LookUpPG", "BurstPG"):
            if not post(kept, name, LOOK_UP):
                raise RuntimeError(f"no row from {name}")

        answered = []
        lock = threading.Lock()

        # Each of the burst's connections is made (its TLS handshake done) and
        # the name's pooled connections opened, as a running bridge finds
        # them, by a short query of each at once before any sends its slow
        # one: they all go at once.

        def slow():
            connection = http.client.HTTPSConnection("127.0.0.1", port, context=CONTEXT, timeout=120)
            post(connection, "BurstPG", "SELECT pg_sleep(0.5) AS s")
            warm.wait()
            ready.wait()
            ok = post(connection, "BurstPG", f"SELECT pg_sleep({sleep}) AS s, 'slept' AS x")
            with lock:
                answered.append(ok)

        # The look-ups: one every 100 ms from half a second after the burst
        # (DELAY) until the first of the burst could end, each on a kept
        # connection of its own, made beforehand too.
        count = max(1, int((sleep - delay - 0.5) / 0.1))
        times = [float("inf")] * count

        def look_up(index):
            connection = http.client.HTTPSConnection("127.0.0.1", port, context=CONTEXT, timeout=120)
            post(connection, "LookUpPG", LOOK_UP)
            ready.wait()
            time.sleep(delay + index * 0.1)
            at = time.monotonic()
            if post(connection, "LookUpPG", LOOK_UP):
                times[index] = time.monotonic() - at

        warm = threading.Barrier(burst)
        ready = threading.Barrier(burst + count + 1)
        threads = [threading.Thread(target=slow) for _ in range(burst)]
        lookers = [threading.Thread(target=look_up, args=(i,)) for i in range(count)]
        for t in threads + lookers:
            t.start()
        ready.wait()
        started = time.monotonic()
        for t in threads + lookers:
            t.join()
        return times, sum(answered), time.monotonic() - started
    finally:
        if process is not None:
            benchlib.stop(process)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--burst", type=int, default=64)
    parser.add_argument("--sleep", type=float, default=3)
    parser.add_argument("--delay", type=float, default=0.5, help="seconds between the burst and the first look-up")
    parser.add_argument("builds", nargs="+")
    options = parser.parse_args()
    state = tempfile.mktemp(prefix="name-burst-pg-")
    fixture = os.path.join(ROOT, "tests", "database_service", "postgres-fixture.sh")
    subprocess.run([fixture, "start", state], check=True, stdout=subprocess.DEVNULL)
    try:
        values = dict(line.strip().split("=", 1) for line in open(state) if "=" in line)
        pg_port = int(values["PLATEWISE_PG_PORT"])
        print(f"{options.burst} x pg_sleep({options.sleep}) on one name, look-ups of the same address on another")
        print(f"{'build':<40} {'round':>5} {'look-ups':>8} {'p50 ms':>9} {'max ms':>9} {'burst rows':>10} {'burst s':>8}")
        for round_ in range(1, options.rounds + 1):
            for build in options.builds:
                program = os.path.join(build, "platewise-database")
                times, rows, took = one_run(program, pg_port, options.burst, options.sleep, options.delay)
                p50 = statistics.median(times) * 1000 if times else float("nan")
                worst = max(times) * 1000 if times else float("nan")
                print(f"{build:<40} {round_:>5} {len(times):>8} {p50:>9.1f} {worst:>9.1f} "
                      f"{rows:>6}/{options.burst:<3} {took:>8.2f}", flush=True)
    finally:
        subprocess.run([fixture, "stop", state], stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
