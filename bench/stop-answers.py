#!/usr/bin/python3
"""Requests in flight when platewise-database stops, on real builds against
the PostgreSQL (or MariaDB) server of the test fixture (started here): 192
statements that sleep 30 s, from three loopback addresses (64 each), each on a
connection of its own, all sent and the server's share of them running, then
SIGTERM. Prints, per build and round (the builds alternated), how the 192
were answered (by motive; "no answer": the connection closed without one),
when the last answer came after the SIGTERM and when the service had ended.
  bench/stop-answers.py [--rounds N] [--server postgres|mariadb] BUILD_BIN [REFERENCE_BIN ...]
Each BUILD_BIN is a folder holding platewise-database (build/bin)."""

import argparse
import http.client
import json
import os
import signal
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

CONTEXT = ssl._create_unverified_context()
MARK = "stop_answers_bench"
SLEEPS = {"postgres": "SELECT pg_sleep(30) AS s -- " + MARK, "mariadb": "SELECT SLEEP(30) AS s -- " + MARK}
RUNNING = {
    "postgres": "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" + MARK + "%' "
                "AND pid <> pg_backend_pid()",
    "mariadb": "SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%" + MARK + "%' "
               "AND id <> CONNECTION_ID()",
}
SOURCES = {"postgres": "[Bench]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort={port}\nDatabase=lpr\n",
           "mariadb": "[Bench]\nDriver=MariaDB Unicode\nSERVER=127.0.0.1\nPORT={port}\nDATABASE=lpr\n"}
ADDRESSES = ("127.0.0.2", "127.0.0.3", "127.0.0.4")
EACH = 64


def kind_of(motive):
    if motive.startswith("The database worker running this request ended"):
        return "worker ended"
    return motive[:60]


def one_run(binary, server):
    companion = benchlib.Companion(binary, SOURCES[server.kind].format(port=server.port))
    body = json.dumps({"databaseType": "ODBC", "connectionName": "Bench", "sourceName": "Bench",
                       "username": "platewise_alice", "password": "alice-pw", "query": SLEEPS[server.kind]})
    answers, sent, lock = [], [0], threading.Lock()
    stopped_at = [None]

    def client(address):
        try:
            connection = http.client.HTTPSConnection("127.0.0.1", companion.port, context=CONTEXT, timeout=90,
                                                     source_address=(address, 0))
            connection.request("POST", "/PlatewiseDatabase/QueryLPR", body, {"Content-Type": "application/json"})
        except OSError as e:
            with lock:
                answers.append(("not sent: " + type(e).__name__, None))
            return
        with lock:
            sent[0] += 1
        try:
            motive = json.loads(connection.getresponse().read()).get("Motive", "")
        except Exception:  # the connection closed without an answer
            motive = "no answer"
        with lock:
            answers.append((kind_of(motive), time.monotonic()))

    threads = [threading.Thread(target=client, args=(a,)) for a in ADDRESSES for _ in range(EACH)]
    try:
        for t in threads:
            t.start()
        # Every request sent, and the server's share of them running (the
        # same count twice, a second apart).
        last, deadline = -1, time.monotonic() + 60
        while time.monotonic() < deadline:
            running = int(server.admin(RUNNING[server.kind]))
            with lock:
                all_sent = sent[0] + len(answers) >= len(threads)
            if all_sent and running > 0 and running == last:
                break
            last = running
            time.sleep(1)
        stopped_at[0] = time.monotonic()
        companion.process.send_signal(signal.SIGTERM)
        companion.process.wait(60)
        ended = time.monotonic() - stopped_at[0]
        for t in threads:
            t.join()
    finally:
        companion.close()
    kinds = {}
    for kind, _ in answers:
        kinds[kind] = kinds.get(kind, 0) + 1
    times = [at - stopped_at[0] for kind, at in answers if at is not None and kind != "no answer"]
    return {"running at the stop": last, "answers": kinds,
            "last answer after SIGTERM (s)": round(max(times), 2) if times else None,
            "service ended after (s)": round(ended, 2)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--server", choices=("postgres", "mariadb"), default="postgres")
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    with benchlib.Fixture(args.server) as server:
        for round_ in range(args.rounds):
            for binary in args.builds:
                figures = one_run(binary, server)
                print("round %d %-40s %s" % (round_ + 1, binary, json.dumps(figures)), flush=True)
                # Sessions a build left behind end before the next build's run.
                if args.server == "postgres":
                    server.admin("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                 "WHERE usename = 'platewise_alice'")


if __name__ == "__main__":
    sys.exit(main())
