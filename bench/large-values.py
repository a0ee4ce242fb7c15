#!/usr/bin/env python3
"""Many large values at once on the companion's database workers.

For each build folder given (default: build/bin of this tree), alternated
with the others in one run (a build of another tree as the reference), and
for each data source kind and each number of clients: platewise-database at
its defaults against the test fixture's PostgreSQL or MariaDB
(tests/database_service/*-fixture.sh); CLIENTS clients of 127.0.0.1, each on
a TLS connection kept for its next request, loop a query of one large row
for SECONDS (15 s); meanwhile a client of 127.0.0.2 loops the look-up of one
plate on another connection name. The rows are of SIZES MB, one size a
client in turn (16: four values of 4,000,000 bytes, 16 MB as written; 1 to
4: one value of that many million bytes), so that --sizes 1,2,3,4,16 mixes
rows of 1-4 MB with rows of 16 MB. Prints, per run, the large rows answered
whole, those refused and the motives they were refused with, the workers
that ended (from the service's children), and the look-ups answered and
failed. With BENCH_RECORD set, the figures are appended to that file
(benchlib.record) for bench/legitimate-loads.sh; as the counts are what the
time let through, only the refusals and failures compare there.

  bench/large-values.py [--clients 12,20] [--seconds 15] [--kinds pg,maria] [--sizes 16] [BIN ...]
"""

import argparse
import collections
import http.client
import json
import pathlib
import re
import ssl
import subprocess
import tempfile
import threading
import time

import benchlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = {"pg": ("postgres-fixture.sh", "PLATEWISE_PG_PORT"), "maria": ("mariadb-fixture.sh", "PLATEWISE_MARIADB_PORT")}


def large_text(megabytes):
    """The query of one row of that many MB (the same text on both servers)."""
    if megabytes == 16:
        return ("SELECT repeat('x', 4000000) AS c1, repeat('y', 4000000) AS c2, repeat('z', 4000000) AS c3, "
                "repeat('w', 4000000) AS c4")
    return f"SELECT repeat('x', {megabytes * 1000000}) AS c1"

LOOK_UP = "SELECT plate, seen, note FROM plates WHERE id = 2"
CONTEXT = ssl._create_unverified_context()


class Server:
    def __init__(self, kind):
        script, variable = FIXTURES[kind]
        self.script = ROOT / "tests/database_service" / script
        self.state = tempfile.mktemp(prefix=f"large-values-{kind}-")
        subprocess.run(["bash", str(self.script), "start", self.state], check=True, stdout=subprocess.DEVNULL)
        values = dict(line.split("=", 1) for line in pathlib.Path(self.state).read_text().split())
        self.port = int(values[variable])
        self.kind = kind

    def source(self):
        if self.kind == "pg":
            return f"[Large]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort={self.port}\nDatabase=lpr\n"
        return f"[Large]\nDriver=MariaDB Unicode\nSERVER=127.0.0.1\nPORT={self.port}\nDATABASE=lpr\n"

    def close(self):
        subprocess.run(["bash", str(self.script), "stop", self.state], check=False, stdout=subprocess.DEVNULL)


class Companion(benchlib.Companion):
    def __init__(self, binary, server):
        super().__init__(binary, server.source())

    def children(self):
        pids = set()
        try:
            for task in pathlib.Path(f"/proc/{self.process.pid}/task").iterdir():
                pids.update(int(p) for p in (task / "children").read_text().split())
        except OSError:
            pass
        return pids


def body(name, text):
    return json.dumps({"databaseType": "ODBC", "connectionName": name, "sourceName": "Large",
                       "username": "platewise_alice", "password": "alice-pw", "query": text}).encode()


def motive_of(data):
    """The motive of an answer, its numbers made '#', so that alike refusals are counted together."""
    found = re.search(rb'"Motive":"((?:[^"\\]|\\.)*)"', data[:4096])
    text = found.group(1).decode(errors="replace") if found else data[:120].decode(errors="replace")
    return re.sub(r"\d+", "#", text)[:160]


def run(binary, server, clients, seconds, sizes):
    companion = Companion(binary, server)
    lock = threading.Lock()
    large = collections.Counter()
    looks = collections.Counter()
    look_failures = collections.Counter()
    seen_workers = set(companion.children())
    first_workers = len(seen_workers)
    end = time.monotonic() + seconds

    def loop(source, name, text, tally, failures=None, megabytes=0):
        connection = None
        while time.monotonic() < end:
            try:
                if connection is None:
                    connection = http.client.HTTPSConnection("127.0.0.1", companion.port, context=CONTEXT,
                                                             timeout=60, source_address=(source, 0))
                connection.request("POST", "/PlatewiseDatabase/QueryLPR", body=body(name, text),
                                   headers={"Content-Type": "application/json"})
                answer = connection.getresponse()
                data = answer.read()
                if answer.status == 200 and data.startswith(b'{"Result":"lrSuccess"'):
                    # A large row is whole only with its four values: a success
                    # without them would be a failure written as a row.
                    whole = text == LOOK_UP or len(data) > megabytes * 1000000
                    outcome = "answered" if whole else "lrSuccess without its values"
                else:
                    outcome = f"{answer.status}: {motive_of(data)}"
                if answer.will_close:
                    connection.close()
                    connection = None
            except (OSError, http.client.HTTPException) as error:
                outcome = f"transport: {type(error).__name__}"
                connection = None
            with lock:
                tally[outcome] += 1
                if failures is not None and outcome != "answered":
                    failures[outcome] += 1

    threads = [threading.Thread(target=loop, args=("127.0.0.1", "large", large_text(sizes[i % len(sizes)]), large),
                                kwargs={"megabytes": sizes[i % len(sizes)]})
               for i in range(clients)]
    threads.append(threading.Thread(target=loop, args=("127.0.0.2", "look", LOOK_UP, looks, look_failures)))
    try:
        for thread in threads:
            thread.start()
        while any(thread.is_alive() for thread in threads):
            seen_workers |= companion.children()
            time.sleep(0.05)
        for thread in threads:
            thread.join()
    finally:
        companion.close()
    answered = large.pop("answered", 0)
    print(f"  {server.kind} {clients} clients: {answered} of {answered + sum(large.values())} large rows answered, "
          f"{len(seen_workers) - first_workers} worker ends; look-ups of 127.0.0.2: {looks['answered']} answered, "
          f"{sum(look_failures.values())} failed", flush=True)
    benchlib.record(f"large-values {server.kind} {clients} clients: large rows", binary, answered,
                    answered + sum(large.values()), sum(large.values()), "rows", counted=False)
    benchlib.record(f"large-values {server.kind} {clients} clients: look-ups", binary, looks["answered"],
                    sum(looks.values()), sum(look_failures.values()), "rows", counted=False)
    for motive, count in large.most_common():
        print(f"      refused {count}: {motive}", flush=True)
    for motive, count in look_failures.most_common():
        print(f"      look-up failed {count}: {motive}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--clients", default="12,20")
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--kinds", default="pg,maria")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--sizes", default="16")
    parser.add_argument("bins", nargs="*")
    options = parser.parse_args()
    bins = [pathlib.Path(b) for b in options.bins] or [ROOT / "build/bin"]
    for kind in options.kinds.split(","):
        server = Server(kind)
        try:
            for clients in (int(c) for c in options.clients.split(",")):
                for _ in range(options.rounds):
                    for binary in bins:
                        print(binary, flush=True)
                        run(binary, server, clients, options.seconds, [int(m) for m in options.sizes.split(",")])
        finally:
            server.close()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
