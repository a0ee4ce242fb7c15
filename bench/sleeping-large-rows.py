#!/usr/bin/env python3
"""Large rows of one address whose statements sleep, and another address's
large rows beside them, on the companion's database workers.

For each build folder given (default: build/bin of this tree), alternated
with the others round by round, and for each data source kind:
platewise-database at its defaults against the test fixture's PostgreSQL or
MariaDB (tests/database_service/*-fixture.sh). SLEEPERS clients (8), of
ADDRESSES loopback addresses in turn (1: 127.0.0.1; then 127.0.1.1, 127.0.1.2
...), each on a TLS connection kept for its next request, loop a query of one
1,200,000-byte value that sleeps SLEEP seconds first (15), or the --text given
({sleep} in it the seconds, {pause} the engine's sleep function); once their
first rows have come back (their text is then one the workers know to be
large), a client of 127.0.0.2 asks ROWS times (10), one after the other, for
a row of one 2,000,000-byte value, each with CLIENT_TIMEOUT seconds (30) for
its answer. Prints, per run, that client's rows answered whole, the median and
the slowest time to an answer (an answer that did not come counts as its
time-out), the motives of those refused, and the sleepers' rows answered.
With BENCH_RECORD set, the other address's figures are appended to that file
(benchlib.record) for bench/legitimate-loads.sh.

  bench/sleeping-large-rows.py [--kinds pg,maria] [--rounds 1] [--rows 10] [--sleepers 8] [--addresses 1]
                               [--text "SELECT repeat('x', 2000000) AS v, {pause}({sleep});"] [BIN ...]
"""

import argparse
import http.client
import pathlib
import statistics
import threading
import time

import benchlib
from importlib import import_module

large_values = import_module("large-values")

ROOT = pathlib.Path(__file__).resolve().parent.parent
SLEEPY = "SELECT {pause}({sleep}) AS s, repeat('a', 1200000) AS v"
PAUSE = {"pg": "pg_sleep", "maria": "sleep"}
VICTIM = "SELECT repeat('b', 2000000) AS v"
CONTEXT = large_values.CONTEXT


def post(connection, text):
    connection.request("POST", "/PlatewiseDatabase/QueryLPR", body=large_values.body("large", text),
                       headers={"Content-Type": "application/json"})
    answer = connection.getresponse()
    return answer, answer.read()


def run(binary, server, options):
    companion = large_values.Companion(binary, server)
    stop = threading.Event()
    lock = threading.Lock()
    sleepers_answered = [0]
    first_rows = threading.Event()
    sleepy = (options.text or SLEEPY).format(sleep=options.sleep, pause=PAUSE[server.kind])

    def sleeper(source):
        connection = None
        while not stop.is_set():
            try:
                if connection is None:
                    connection = http.client.HTTPSConnection("127.0.0.1", companion.port, context=CONTEXT,
                                                             timeout=options.sleep + 60,
                                                             source_address=(source, 0))
                answer, data = post(connection, sleepy)
                if answer.status == 200 and data.startswith(b'{"Result":"lrSuccess"') and len(data) > 1200000:
                    with lock:
                        sleepers_answered[0] += 1
                first_rows.set()
                if answer.will_close:
                    connection.close()
                    connection = None
            except (OSError, http.client.HTTPException):
                connection = None
                time.sleep(0.1)

    sources = ["127.0.0.1"] + [f"127.0.1.{n}" for n in range(1, options.addresses)]
    threads = [threading.Thread(target=sleeper, args=(sources[i % len(sources)],), daemon=True)
               for i in range(options.sleepers)]
    times = []
    refused = {}
    try:
        for thread in threads:
            thread.start()
        first_rows.wait(options.sleep + 60)
        # The sleepers have sent their text again by now, and it sleeps.
        time.sleep(1)
        connection = None
        for _ in range(options.rows):
            started = time.monotonic()
            try:
                if connection is None:
                    connection = http.client.HTTPSConnection("127.0.0.1", companion.port, context=CONTEXT,
                                                             timeout=options.client_timeout,
                                                             source_address=("127.0.0.2", 0))
                answer, data = post(connection, VICTIM)
                elapsed = time.monotonic() - started
                if answer.status == 200 and data.startswith(b'{"Result":"lrSuccess"') and len(data) > 2000000:
                    outcome = "answered"
                else:
                    outcome = f"{answer.status}: {large_values.motive_of(data)}"
                if answer.will_close:
                    connection.close()
                    connection = None
            except (OSError, http.client.HTTPException) as error:
                elapsed = options.client_timeout
                outcome = f"transport: {type(error).__name__}"
                connection = None
            times.append(elapsed)
            if outcome != "answered":
                refused[outcome] = refused.get(outcome, 0) + 1
    finally:
        stop.set()
        companion.close()
    answered = len(times) - sum(refused.values())
    print(f"  {server.kind}: 127.0.0.2's 2 MB rows {answered} of {len(times)} answered, median "
          f"{statistics.median(times):.2f} s, slowest {max(times):.2f} s; the sleepers' rows answered: "
          f"{sleepers_answered[0]}", flush=True)
    benchlib.record(f"sleeping-large-rows {server.kind}: another address's rows", binary, answered, len(times),
                    len(times) - answered, "rows", statistics.median(times), max(times))
    for motive, count in sorted(refused.items(), key=lambda item: -item[1]):
        print(f"      not answered {count}: {motive}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kinds", default="pg,maria")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--rows", type=int, default=10)
    parser.add_argument("--sleepers", type=int, default=8)
    parser.add_argument("--sleep", type=int, default=15)
    parser.add_argument("--addresses", type=int, default=1)
    parser.add_argument("--text", default="")
    parser.add_argument("--client-timeout", type=float, default=30)
    parser.add_argument("bins", nargs="*")
    options = parser.parse_args()
    bins = [pathlib.Path(b) for b in options.bins] or [ROOT / "build/bin"]
    for kind in options.kinds.split(","):
        server = large_values.Server(kind)
        try:
            for _ in range(options.rounds):
                for binary in bins:
                    print(binary, flush=True)
                    run(binary, server, options)
        finally:
            server.close()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
