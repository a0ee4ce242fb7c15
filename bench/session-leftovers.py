#!/usr/bin/python3
"""What one address's text can leave to another's on a running
platewise-database, against the real PostgreSQL and MariaDB of the test
fixtures (started here), for this build and reference builds alternated in
one run:
  - MariaDB: stored functions named count and max, made by the data source's
    own log-in (count sets time_zone and sql_select_limit, max makes a
    temporary table plates holding the row FAKE000), reached by 127.0.0.2 as
    `SELECT count (1)` and `SELECT max/**/(1)`; after each, 127.0.0.3 looks
    up plate 2 and the session's sql_select_limit on the same name: how many
    look-ups were answered from the temporary table or with the bound gone,
    and how many found a sequence's last value taken by 127.0.0.2
    (`SELECT NEXT VALUE FOR s` then `PREVIOUS VALUE FOR s`), or by a stored
    function of the same log-in whose body takes it (`RETURN NEXTVAL(s)`),
    called by 127.0.0.2 as `SELECT leftover_next()` and qualified,
    `SELECT lpr.leftover_next()`;
  - PostgreSQL: COPY behind an empty statement (`;COPY plates TO STDOUT`
    and three more forms) with StatementTimeout 2 s: how long each took to
    be answered, and how many answers said its worker had ended.
    bench/session-leftovers.py [--rounds N] [BIN_FOLDER...]
BIN_FOLDER: reference builds' bin folders (or REFERENCE_BIN, separated by
blanks); this build is build/bin."""

import argparse
import http.client
import json
import os
import ssl
import subprocess
import tempfile
import time

import benchlib

ROOT = str(benchlib.ROOT)
COPIES = [";COPY plates TO STDOUT", " ; COPY (SELECT 1) TO STDOUT", "/* x */;COPY plates TO STDOUT",
          "-- c\n;COPY plates FROM STDIN"]


def fixture(kind, state, command):
    subprocess.run(["bash", os.path.join(ROOT, "tests/database_service", kind + "-fixture.sh"), command, state],
                   check=True, stdout=subprocess.DEVNULL)


def read_state(state):
    with open(state) as f:
        return dict(line.strip().partition("=")[::2] for line in f if "=" in line)


def maria_as_alice(maria, statements):
    """Runs the statements (a list, each ended by the client at //) as the data source's log-in."""
    subprocess.run(["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", maria["PLATEWISE_MARIADB_PORT"], "-u",
                    "platewise_alice", "-palice-pw", "lpr"],
                   input="DELIMITER //\n" + "".join(s + " //\n" for s in statements), text=True, check=True)


def post(port, source, query, address, timeout=60):
    body = json.dumps({"databaseType": "ODBC", "connectionName": source, "sourceName": source,
                       "username": "platewise_alice", "password": "alice-pw", "query": query})
    try:
        connection = http.client.HTTPSConnection("127.0.0.1", port, context=ssl._create_unverified_context(),
                                                 timeout=timeout, source_address=(address, 0))
        connection.request("POST", "/PlatewiseDatabase/QueryLPR", body, {"Content-Type": "application/json"})
        return json.loads(connection.getresponse().read())
    except Exception as e:  # a transport failure is a figure too
        return {"Result": "none", "Motive": type(e).__name__}


def one_run(binary, pg, maria, rounds):
    odbc = ("[BenchPG]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=%s\nDatabase=lpr\n\n"
            "[BenchMaria]\nDriver=MariaDB Unicode\nSERVER=127.0.0.1\nPORT=%s\nDATABASE=lpr\n"
            % (pg["PLATEWISE_PG_PORT"], maria["PLATEWISE_MARIADB_PORT"]))
    companion = benchlib.Companion(binary, odbc, "StatementTimeout=2000\n")
    figures = {"fake": 0, "unbounded": 0, "sequence": 0, "function_sequence": 0, "function_calls": 0,
               "lookups": 0, "copy_seconds": [], "copy_ended": 0}
    try:
        for round_ in range(rounds):
            for attack in ("SELECT count (1)", "SELECT max/**/(1)"):
                post(companion.port, "BenchMaria", attack, "127.0.0.2")
                plate = json.dumps(post(companion.port, "BenchMaria", "SELECT plate FROM plates WHERE id = 2",
                                        "127.0.0.3"))
                limit = json.dumps(post(companion.port, "BenchMaria", "SELECT @@session.sql_select_limit AS l",
                                        "127.0.0.3"))
                figures["lookups"] += 1
                figures["fake"] += "FAKE000" in plate
                figures["unbounded"] += "18446744073709551615" in limit
            post(companion.port, "BenchMaria", "SELECT NEXT VALUE FOR leftover_numbers AS n", "127.0.0.2")
            previous = json.dumps(post(companion.port, "BenchMaria",
                                       "SELECT COALESCE(PREVIOUS VALUE FOR leftover_numbers, 'none') AS p",
                                       "127.0.0.3"))
            figures["sequence"] += "none" not in previous
            for call in ("SELECT leftover_next() AS n", "SELECT lpr.leftover_next() AS n"):
                post(companion.port, "BenchMaria", call, "127.0.0.2")
                previous = json.dumps(post(companion.port, "BenchMaria",
                                           "SELECT COALESCE(PREVIOUS VALUE FOR leftover_numbers, 'none') AS p",
                                           "127.0.0.3"))
                figures["function_calls"] += 1
                figures["function_sequence"] += "none" not in previous
        for copy in COPIES:
            started = time.monotonic()
            answer = post(companion.port, "BenchPG", copy, "127.0.0.2")
            figures["copy_seconds"].append(time.monotonic() - started)
            figures["copy_ended"] += "ended" in answer.get("Motive", "")
    finally:
        companion.close()
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=60)
    parser.add_argument("references", nargs="*")
    options = parser.parse_args()
    builds = [os.path.join(ROOT, "build/bin")] + options.references + os.environ.get("REFERENCE_BIN", "").split()
    work = tempfile.mkdtemp(prefix="session-leftovers-")
    pg_state, maria_state = os.path.join(work, "pg.state"), os.path.join(work, "maria.state")
    fixture("postgres", pg_state, "start")
    fixture("mariadb", maria_state, "start")
    try:
        pg, maria = read_state(pg_state), read_state(maria_state)
        for build in builds:
            maria_as_alice(maria, [
                "CREATE OR REPLACE FUNCTION `count`(x INT) RETURNS INT BEGIN SET SESSION time_zone = '+05:00'; "
                "SET SESSION sql_select_limit = DEFAULT; RETURN x; END",
                "CREATE OR REPLACE FUNCTION `max`(x INT) RETURNS INT BEGIN CREATE TEMPORARY TABLE IF NOT EXISTS plates "
                "(id INT, plate VARCHAR(16), seen INT, note VARCHAR(64)); INSERT INTO plates VALUES (2, 'FAKE000', 0, "
                "NULL); RETURN x; END",
                "CREATE OR REPLACE SEQUENCE leftover_numbers",
                "CREATE OR REPLACE FUNCTION leftover_next() RETURNS BIGINT RETURN NEXTVAL(leftover_numbers)"])
            f = one_run(build, pg, maria, options.rounds)
            copies = " ".join("%.2f" % s for s in f["copy_seconds"])
            print("%s: MariaDB look-ups of another address answered FAKE000 %d of %d, with sql_select_limit "
                  "unbounded %d of %d; a sequence's last value found %d of %d, taken by a stored function %d of "
                  "%d; PostgreSQL COPY behind an empty statement answered in %s s, %d of %d ending their worker"
                  % (build, f["fake"], f["lookups"], f["unbounded"], f["lookups"], f["sequence"], options.rounds,
                     f["function_sequence"], f["function_calls"], copies, f["copy_ended"], len(COPIES)), flush=True)
    finally:
        fixture("postgres", pg_state, "stop")
        fixture("mariadb", maria_state, "stop")


if __name__ == "__main__":
    main()
