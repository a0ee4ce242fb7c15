#!/usr/bin/python3
"""Statements that catch every cancel, against real PostgreSQL and MariaDB
(the test fixtures' servers, started here): 192 of them at once from three
loopback addresses (64 each) with StatementTimeout 2 s, while another address
looks up a row in a loop. For each server and build: how the 192 were
answered, the look-ups answered and failed meanwhile, and the sessions of
theirs still running on the server 10 s after their answers and once the
service has stopped. This build beside a reference build, alternated in one
run.
    bench/cancel-proof.py [--reference PATH-TO-platewise-database] [--rounds N]
The reference defaults to $REFERENCE_BUILD/bin/platewise-database."""

import argparse
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time

import benchlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MARK = "cancel_proof_bench"
TEXTS = {
    "PostgreSQL": " DO $$ BEGIN LOOP BEGIN PERFORM pg_sleep(0.25); EXCEPTION WHEN query_canceled THEN NULL; END; "
                  "END LOOP; END $$ -- " + MARK,
    "MariaDB": " CALL lpr.swallow_cancels()",
}
SOURCES = {"PostgreSQL": "BenchPG", "MariaDB": "BenchMaria"}


def fixture(kind, state, command):
    script = os.path.join(ROOT, "tests/database_service", kind + "-fixture.sh")
    subprocess.run(["bash", script, command, state], check=True, stdout=subprocess.DEVNULL)


def read_state(state):
    values = {}
    with open(state) as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            values[name] = value
    return values


def as_server(args):
    return (["runuser", "-u", "postgres", "--"] + args) if os.geteuid() == 0 else args


def running(server, pg, maria):
    """The bench's statements running on the server now, asked as its administrator."""
    if server == "PostgreSQL":
        sql = ("SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query LIKE '%' || '"
               + MARK + "'")
        out = subprocess.run(as_server(["psql", "-h", pg["PLATEWISE_PG_FOLDER"], "-p", pg["PLATEWISE_PG_PORT"], "-U",
                                        "platewise_admin", "-d", "lpr", "-Atc", sql]),
                             capture_output=True, text=True)
    else:
        sql = "SELECT count(*) FROM information_schema.processlist WHERE info LIKE 'DO SLEEP(0.25)%'"
        out = subprocess.run(["mariadb", "--no-defaults", "--socket=" + maria["PLATEWISE_MARIADB_FOLDER"] +
                              "/mysqld.sock", "-u", "root", "-N", "-e", sql], capture_output=True, text=True)
    try:
        return int(out.stdout.strip())
    except ValueError:
        return -1


def end_leftovers(pg, maria):
    subprocess.run(as_server(["psql", "-h", pg["PLATEWISE_PG_FOLDER"], "-p", pg["PLATEWISE_PG_PORT"], "-U",
                              "platewise_admin", "-d", "lpr", "-Atc",
                              "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                              "WHERE usename = 'platewise_alice'"]), capture_output=True)
    ids = subprocess.run(["mariadb", "--no-defaults", "--socket=" + maria["PLATEWISE_MARIADB_FOLDER"] + "/mysqld.sock",
                          "-u", "root", "-N", "-e",
                          "SELECT id FROM information_schema.processlist WHERE user = 'platewise_alice'"],
                         capture_output=True, text=True).stdout.split()
    for i in ids:
        subprocess.run(["mariadb", "--no-defaults", "--socket=" + maria["PLATEWISE_MARIADB_FOLDER"] + "/mysqld.sock",
                        "-u", "root", "-e", "KILL CONNECTION " + i], capture_output=True)


def post(port, source, query, address, timeout):
    context = ssl._create_unverified_context()
    body = json.dumps({"databaseType": "ODBC", "connectionName": source, "sourceName": source,
                       "username": "platewise_alice", "password": "alice-pw", "query": query})
    try:
        connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=timeout,
                                                 source_address=(address, 0))
        connection.request("POST", "/PlatewiseDatabase/QueryLPR", body, {"Content-Type": "application/json"})
        return json.loads(connection.getresponse().read())
    except Exception as e:  # a transport failure is a figure too
        return {"Result": "none", "Motive": type(e).__name__}


def kind_of(answer):
    motive = answer.get("Motive", "")
    if motive.startswith("The database worker running this request ended"):
        return "worker ended"
    if motive.startswith("The statement was stopped"):
        return "stopped"
    if "no connection" in motive or "were in use" in motive:
        return "no connection in time"
    if answer.get("Result") == "none":
        return "no answer"
    return motive[:60]


def one_run(program, server, pg, maria):
    home = tempfile.mkdtemp(prefix="cancel-proof-")
    port = benchlib.free_port()
    with open(os.path.join(home, "odbc.ini"), "w") as f:
        f.write("[BenchPG]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=%s\nDatabase=lpr\n\n"
                "[BenchMaria]\nDriver=MariaDB Unicode\nSERVER=127.0.0.1\nPORT=%s\nDATABASE=lpr\n"
                % (pg["PLATEWISE_PG_PORT"], maria["PLATEWISE_MARIADB_PORT"]))
    with open(os.path.join(home, "PlatewiseDatabase.ini"), "w") as f:
        f.write("[Connection]\nListenPort=%d\nStatementTimeout=2000\n" % port)
    os.makedirs(os.path.join(home, "registry"))
    subprocess.run(["bash", os.path.join(ROOT, "scripts/dev-cert.sh"), home], check=True, stdout=subprocess.DEVNULL)
    environment = dict(os.environ, ODBCINI=os.path.join(home, "odbc.ini"),
                       SENTROVA_REGISTRY_DIR=os.path.join(home, "registry"))
    process = subprocess.Popen([program, "--home", home], env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    source = SOURCES[server]
    try:
        benchlib.wait_listening(port, process)
        answers, lookups, stop = [], {"ok": 0, "failed": 0}, threading.Event()

        def look_up():
            while not stop.is_set():
                answer = post(port, source, "SELECT plate FROM plates WHERE id = 2", "127.0.0.1", 60)
                lookups["ok" if answer.get("Result") == "lrSuccess" else "failed"] += 1

        looker = threading.Thread(target=look_up)
        looker.start()
        senders = [threading.Thread(target=lambda a=address: answers.append(post(port, source, TEXTS[server], a, 120)))
                   for address in ("127.0.0.2", "127.0.0.3", "127.0.0.4") for _ in range(64)]
        benchlib.run_together(senders)
        answered = time.monotonic()
        while time.monotonic() < answered + 10:
            time.sleep(0.2)
        left_after_10s = running(server, pg, maria)
        stop.set()
        looker.join()
        benchlib.stop(process)
        left_after_stop = running(server, pg, maria)
        kinds = {}
        for answer in answers:
            kinds[kind_of(answer)] = kinds.get(kind_of(answer), 0) + 1
        return {"answers": kinds, "look-ups": dict(lookups), "running 10 s after": left_after_10s,
                "running after the stop": left_after_stop}
    finally:
        if process.poll() is None:
            benchlib.stop(process)
        end_leftovers(pg, maria)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reference", default=os.path.join(os.environ.get("REFERENCE_BUILD", ""), "bin",
                                                            "platewise-database"))
    parser.add_argument("--this", default=os.path.join(ROOT, "build/bin/platewise-database"))
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="cancel-proof-servers-")
    pg_state, maria_state = os.path.join(folder, "pg.state"), os.path.join(folder, "maria.state")
    fixture("postgres", pg_state, "start")
    fixture("mariadb", maria_state, "start")
    try:
        pg, maria = read_state(pg_state), read_state(maria_state)
        for round_ in range(args.rounds):
            for server in ("PostgreSQL", "MariaDB"):
                for name, program in (("this build", args.this), ("reference", args.reference)):
                    figures = one_run(program, server, pg, maria)
                    print("round %d %-10s %-10s %s" % (round_ + 1, server, name, json.dumps(figures)), flush=True)
    finally:
        fixture("postgres", pg_state, "stop")
        fixture("mariadb", maria_state, "stop")
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
