#!/usr/bin/python3
"""A role whose search_path puts a schema of its own before pg_catalog, on
real platewise-database builds against the PostgreSQL server of the test
fixture (started here): the fixture's role platewise_shadow_reset sets its
search_path so and makes platewise_shadow_reset.pg_advisory_unlock_all(),
which does nothing. Each round, one client (127.0.0.2) takes four advisory
locks on a connection name of that role; another address's client on another
name (platewise_alice) tries the first lock; then a client of a third address
on the first name, handed the same pooled session, counts the advisory locks
its session holds. Prints, per build (the builds alternated), how many of the
locks passed to the next client and how often the other name found the lock
held, over ROUNDS look-ups each.
  bench/shadowed-reset.py [--rounds N] BUILD_BIN [REFERENCE_BIN ...]
Each BUILD_BIN is a folder holding platewise-database (build/bin)."""

import argparse
import http.client
import json
import os
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

CONTEXT = ssl._create_unverified_context()
ROLE = "platewise_shadow_reset"
LOCKS = (7411, 7412, 7413, 7414)


def query(port, address, name, user, password, text):
    body = json.dumps({"databaseType": "ODBC", "connectionName": name, "sourceName": "Bench", "username": user,
                       "password": password, "query": text})
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=CONTEXT, timeout=60,
                                             source_address=(address, 0))
    connection.request("POST", "/PlatewiseDatabase/QueryLPR", body, {"Content-Type": "application/json"})
    answer = json.loads(connection.getresponse().read())
    connection.close()
    return next(iter(answer.get("Data", {}).values()), answer.get("Motive", ""))


def one_run(binary, server, rounds):
    companion = benchlib.Companion(
        binary, f"[Bench]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort={server.port}\nDatabase=lpr\n")
    held = same = other_held = 0
    try:
        for _ in range(rounds):
            locking = query(companion.port, "127.0.0.2", "shadowed", ROLE, "shadow-pw",
                            "SELECT pg_catalog.pg_backend_pid()::text AS pid, "
                            + ", ".join(f"pg_advisory_lock({k})" for k in LOCKS))
            other = query(companion.port, "127.0.0.4", "other", "platewise_alice", "alice-pw",
                          f"SELECT CASE WHEN pg_try_advisory_lock({LOCKS[0]}) THEN 'free' ELSE 'held' END AS l")
            other_held += other == "held"
            nxt = query(companion.port, "127.0.0.3", "shadowed", ROLE, "shadow-pw",
                        "SELECT pg_catalog.pg_backend_pid() || ' ' || (SELECT pg_catalog.count(*) "
                        "FROM pg_catalog.pg_locks WHERE locktype OPERATOR(pg_catalog.=) 'advisory' "
                        "AND pid OPERATOR(pg_catalog.=) pg_catalog.pg_backend_pid()) AS n")
            pid, _, count = nxt.partition(" ")
            if pid == locking:
                same += 1
                held += int(count or 0)
    finally:
        companion.close()
    return {"locks held by the next client": f"{held} of {len(LOCKS) * same}",
            "next client on the same session": f"{same} of {rounds}",
            "another name found the lock held": f"{other_held} of {rounds}"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    with benchlib.Fixture("postgres") as server:
        server.admin(f"ALTER ROLE {ROLE} SET search_path = {ROLE}, pg_catalog, public")
        server.admin(f"SET ROLE {ROLE}; CREATE FUNCTION {ROLE}.pg_advisory_unlock_all() RETURNS void "
                     "LANGUAGE sql AS ''")
        for binary in args.builds:
            print("%-40s %s" % (binary, json.dumps(one_run(binary, server, args.rounds))), flush=True)


if __name__ == "__main__":
    sys.exit(main())
