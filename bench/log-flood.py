#!/usr/bin/env python3
"""What floods make the two programs' logs write, with the log on.

For each build folder given (default: build/bin of this tree), alternated
when there are several (a build of another tree as the reference):
  - platewise: log-ins that fail from ADDRESSES loopback addresses
    (127.0.1.x, then 127.0.2.x and on), for SECONDS: posts whose query
    credentials do not pass, posts with bad credentials in their body and
    stream requests without any (--kind mix), or requests for documents of
    the event path that differ each time, with bad credentials in their
    query (--kind unknown). As fast as 16 threads send, or with
    --per-minute R each address sends R a minute, spread over the minute
    (40,000 addresses at 1 a minute: 667 requests a second). Prints the
    requests sent, the "Server" log's bytes during the flood (what a day at
    that rate would write beside it), the bytes the stop added (counts held
    until then), and how many of the addresses the log names. With
    --guessers G, G more addresses (127.1.0.x and on) fail beside them, each
    --guess-per-minute R times a minute (30), spread over the minute as the
    others are, and the line says how many of them the log names.
  - platewise-database, ListenAddress=127.0.0.1, no client certificates: for
    SECONDS, look-ups on kept-alive TLS connections from 8 threads, then 20
    look-ups of distinct texts. Prints the look-ups answered, the "Database"
    log's bytes a minute, and how many of the 20 texts it holds.
With --max-mb N the programs' [LOG] MaxMBPerDay is N (a build that reads it:
the flood meets the bound); --programs names the programs to flood (both by
default); --seconds 0 sends only the 20 look-ups.

  bench/log-flood.py [--seconds S] [--addresses N] [--per-minute R] [--kind mix|unknown]
                     [--guessers G] [--guess-per-minute R]
                     [--max-mb N] [--programs P,Q] [--rounds N] [BIN ...]

With several rounds the builds take turns in each (A B A B ...).
"""

import argparse
import http.client
import os
import pathlib
import re
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time

from benchlib import free_port, run_together, stop, wait_listening

ROOT = pathlib.Path(__file__).resolve().parent.parent


def log_bytes(home, source):
    return sum(p.stat().st_size for p in pathlib.Path(home).glob(f"Platewise_{source}_*.txt"))


def log_text(home, source):
    # Bytes: the lines end in CR LF, which text mode would turn into LF.
    return "".join(p.read_bytes().decode(errors="replace")
                   for p in sorted(pathlib.Path(home).glob(f"Platewise_{source}_*.txt")))


def exchange(port, source, request):
    with socket.socket() as s:
        s.settimeout(10)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(request)
        while s.recv(65536):
            pass


def flood_bridge(binary, seconds, addresses, max_mb, per_minute=0, kind="mix", guessers=0, guess_per_minute=30):
    with tempfile.TemporaryDirectory() as home:
        http_port, https_port = free_port(), free_port()
        log = "[LOG]\nLogActivated=1\n" + (f"MaxMBPerDay={max_mb}\n" if max_mb else "")
        pathlib.Path(home, "Platewise.ini").write_text(
            f"[Server]\nHTTPPort={http_port}\nHTTPSPort={https_port}\n{log}")
        subprocess.run(["bash", str(ROOT / "scripts/dev-cert.sh"), home], check=True, stdout=subprocess.DEVNULL)
        process = subprocess.Popen([str(binary / "platewise"), "--home", home],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_listening(http_port, process)
            time.sleep(0.5)
            before = log_bytes(home, "Server")
            body = b'{"id":1,"authData":"X"}'
            requests = [
                b"POST /Interfaces/Event?AuthSession=1&AuthData=X HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
                b"POST /Interfaces/Event?AuthData=X HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body,
                b"GET /Interfaces/Event HTTP/1.1\r\nHost: h\r\n\r\n",
            ]

            def request(turn):
                if kind == "unknown":
                    # A document of its own each time, as long as the log line keeps of it.
                    document = f"/Interfaces/Event/{turn:012d}" + "x" * 100
                    return (f"GET {document}?AuthSession=1&AuthData=X HTTP/1.1\r\nHost: h\r\n\r\n").encode()
                return requests[turn % len(requests)]

            sources = [f"127.0.1.{1 + i % 250}" if i < 250 else f"127.0.{2 + i // 250}.{1 + i % 250}"
                       for i in range(addresses)]
            sent = [0]
            lock = threading.Lock()
            start = time.monotonic()
            end = start + seconds
            # With per_minute, request k is due at start + k / rate, from
            # address k % addresses: each address once every 60 / per_minute s.
            rate = addresses * per_minute / 60.0
            next_turn = [0]

            def paced_turn(counter, pace):
                """The counter's next turn once it is due (start + turn / pace), None when that is past the end."""
                with lock:
                    turn = counter[0]
                    counter[0] += 1
                due = start + turn / pace
                if due >= end:
                    return None
                # Read once: the time passes between a look and a second one.
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                return turn

            def work(index):
                count = 0
                turn = index
                while time.monotonic() < end:
                    if rate:
                        turn = paced_turn(next_turn, rate)
                        if turn is None:
                            break
                    try:
                        exchange(http_port, sources[turn % len(sources)], request(turn))
                        count += 1
                    except OSError:
                        pass
                    if not rate:
                        turn += 16
                with lock:
                    sent[0] += count

            guessing = [f"127.1.{i // 250}.{1 + i % 250}" for i in range(guessers)]
            guess_rate = guessers * guess_per_minute / 60.0
            next_guess = [0]

            def guess():
                count = 0
                while (turn := paced_turn(next_guess, guess_rate)) is not None:
                    try:
                        exchange(http_port, guessing[turn % guessers], request(turn))
                        count += 1
                    except OSError:
                        pass
                with lock:
                    sent[0] += count

            threads = [threading.Thread(target=work, args=(i,)) for i in range(16)]
            threads += [threading.Thread(target=guess) for _ in range(8 if guessers else 0)]
            elapsed = run_together(threads)
            # A minute that ended during the flood is told within a second or two.
            time.sleep(2)
            during = log_bytes(home, "Server") - before
        finally:
            stop(process)
        after = log_bytes(home, "Server") - before
        text = log_text(home, "Server")
        named = set(re.findall(r"from (127\.\d+\.\d+\.\d+): ", text))
        pace = f"{per_minute} a minute from each of" if per_minute else "as fast as they go from"
        print(f"  platewise ({kind}, {pace} {addresses} addresses): {sent[0]} failed log-ins in {elapsed:.0f} s; "
              f"Server log {during:,} bytes during the flood ({during * 86400 / elapsed / 2**30:,.2f} GiB a day "
              f"at that rate), {after - during:,} bytes more at the stop; "
              f"{len(named & set(sources))} of the {addresses} addresses named"
              + (f"; {len(named & set(guessing))} of the {guessers} guessers at {guess_per_minute:g} a minute named"
                 if guessers else ""))


def flood_companion(binary, seconds, max_mb):
    with tempfile.TemporaryDirectory() as home:
        database = pathlib.Path(home, "lpr.db")
        with sqlite3.connect(database) as db:
            db.execute("CREATE TABLE plates (id INTEGER PRIMARY KEY, plate TEXT, seen INTEGER, note TEXT)")
            db.execute("INSERT INTO plates VALUES (2, 'ABC1234', 3, '')")
        pathlib.Path(home, "odbc.ini").write_text(f"[FloodLite]\nDriver=SQLite3\nDatabase={database}\n")
        registry = pathlib.Path(home, "registry")
        registry.mkdir()
        env = dict(os.environ, ODBCINI=str(pathlib.Path(home, "odbc.ini")), SENTROVA_REGISTRY_DIR=str(registry))
        port = free_port()
        pathlib.Path(home, "PlatewiseDatabase.ini").write_text(
            f"[Connection]\nListenPort={port}\nListenAddress=127.0.0.1\n")
        pathlib.Path(home, "Platewise.ini").write_text(
            "[LOG]\nLogActivated=1\n" + (f"MaxMBPerDay={max_mb}\n" if max_mb else ""))
        subprocess.run(["bash", str(ROOT / "scripts/dev-cert.sh"), home], check=True, stdout=subprocess.DEVNULL)
        process = subprocess.Popen([str(binary / "platewise-database"), "--home", home], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        context = ssl._create_unverified_context()

        def body(query):
            return ('{"databaseType":"ODBC","connectionName":"flood","sourceName":"FloodLite","query":"'
                    + query + '"}').encode()

        def query(connection, text):
            connection.request("POST", "/PlatewiseDatabase/QueryLPR", body=body(text),
                               headers={"Content-Type": "application/json"})
            return connection.getresponse().read()

        try:
            wait_listening(port, process)
            time.sleep(0.5)
            before = log_bytes(home, "Database")
            answered = [0]
            lock = threading.Lock()
            end = time.monotonic() + seconds

            def work():
                count = 0
                connection = None
                while time.monotonic() < end:
                    try:
                        if connection is None:
                            connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
                        if b"lrSuccess" in query(connection, "SELECT plate, seen, note FROM plates WHERE id = 2"):
                            count += 1
                    except (OSError, http.client.HTTPException):
                        connection = None
                with lock:
                    answered[0] += count

            threads = [threading.Thread(target=work) for _ in range(8)]
            elapsed = run_together(threads)
            time.sleep(1)
            during = log_bytes(home, "Database") - before
            connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
            texts = [f"SELECT plate FROM plates WHERE id = {5000 + i}" for i in range(20)]
            for text in texts:
                query(connection, text)
            time.sleep(1)
        finally:
            stop(process)
        log = log_text(home, "Database")
        present = sum(1 for text in texts if text + "\r\n" in log)
        print(f"  platewise-database: {answered[0]} look-ups in {elapsed:.0f} s; Database log "
              f"{during * 60 / elapsed:,.0f} bytes a minute during the flood ({during:,} bytes); "
              f"{present} of 20 look-up texts in the log afterwards")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--addresses", type=int, default=200)
    parser.add_argument("--max-mb", type=int, default=0)
    parser.add_argument("--per-minute", type=float, default=0)
    parser.add_argument("--kind", choices=["mix", "unknown"], default="mix")
    parser.add_argument("--guessers", type=int, default=0)
    parser.add_argument("--guess-per-minute", type=float, default=30)
    parser.add_argument("--programs", default="platewise,platewise-database")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("bins", nargs="*")
    options = parser.parse_args()
    bins = [pathlib.Path(b) for b in options.bins] or [ROOT / "build/bin"]
    for _ in range(options.rounds):
        for binary in bins:
            print(binary)
            if "platewise" in options.programs.split(","):
                flood_bridge(binary, options.seconds, options.addresses, options.max_mb, options.per_minute,
                             options.kind, options.guessers, options.guess_per_minute)
            if "platewise-database" in options.programs.split(","):
                flood_companion(binary, options.seconds, options.max_mb)
    return 0


if __name__ == "__main__":
    sys.exit(main())
