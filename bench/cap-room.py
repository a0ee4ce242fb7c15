#!/usr/bin/env python3
"""Room at the connection cap, and the loads from one address that a guard
there must never refuse, on the two programs.

For each build folder given (default: build/bin of this tree), alternated
when there are several (a build of another tree as the reference):
  hold    platewise-database with [Connection] MaxConnections=CAP (128), a
          PostgreSQL data source (tests/database_service/postgres-fixture.sh):
          127.0.0.2 keeps CAP TLS connections each with a query of
          pg_sleep(SLEEP) (30 s) waiting or running, a new one for each that
          is answered; meanwhile 127.0.0.1 asks three look-ups, one after the
          other, each on a new connection. Prints how long each look-up took
          (at most 90 s), and what 127.0.0.2's requests were answered.
  burst   platewise-database with its defaults: 256 look-ups of
          pg_sleep(0.5) over eight connection names sent at once from one
          address, each on its own connection. Prints those answered with
          their row, those refused, and the slowest.
  images  platewise with its defaults: 200 connections of one address post
          events with a 150 KB image for SECONDS (20 s), each naming one
          stHTTPRequest service whose peer answers after 1 s. Prints the
          events accepted and those refused.

  bench/cap-room.py [--cap N] [--sleep S] [--seconds S] [--modes hold,burst,images] [BIN ...]
"""

import argparse
import base64
import hashlib
import http.client
import http.server
import json
import os
import pathlib
import socket
import socketserver
import ssl
import subprocess
import tempfile
import threading
import time

from benchlib import Companion, free_port, run_together, stop, wait_listening

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURE = ROOT / "tests/database_service/postgres-fixture.sh"


class Postgres:
    def __init__(self):
        self.state = tempfile.mktemp(prefix="cap-room-pg-")
        subprocess.run(["bash", str(FIXTURE), "start", self.state], check=True, stdout=subprocess.DEVNULL)
        values = dict(line.split("=", 1) for line in pathlib.Path(self.state).read_text().split())
        self.port = int(values["PLATEWISE_PG_PORT"])

    def close(self):
        subprocess.run(["bash", str(FIXTURE), "stop", self.state], check=False, stdout=subprocess.DEVNULL)


def source(postgres):
    """The data source the companion reads the fixture's PostgreSQL through."""
    return f"[CapPG]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort={postgres.port}\nDatabase=lpr\n"


CONTEXT = ssl._create_unverified_context()


def query_body(name, text):
    return json.dumps({"databaseType": "ODBC", "connectionName": name, "sourceName": "CapPG",
                       "username": "reader@host", "password": "names-pw", "query": text}).encode()


def connect(port, source, timeout):
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=CONTEXT, timeout=timeout,
                                             source_address=(source, 0))
    connection.connect()
    return connection


def ask(connection, name, text):
    """The status and body of one QueryLPR."""
    connection.request("POST", "/PlatewiseDatabase/QueryLPR", body=query_body(name, text),
                       headers={"Content-Type": "application/json"})
    answer = connection.getresponse()
    return answer.status, answer.read()


def hold(binary, postgres, cap, sleep):
    companion = Companion(binary, source(postgres), f"MaxConnections={cap}\n")
    lock = threading.Lock()
    counts = {"waiting": 0, "200": 0, "503": 0, "other": 0, "failed": 0}
    open_connections = set()
    stopping = threading.Event()

    def holder(index):
        while not stopping.is_set():
            connection = None
            try:
                connection = connect(companion.port, "127.0.0.2", sleep + 60)
                with lock:
                    open_connections.add(connection)
                connection.request("POST", "/PlatewiseDatabase/QueryLPR",
                                   body=query_body(f"hold-{index % 8}", f"SELECT pg_sleep({sleep}) AS s"),
                                   headers={"Content-Type": "application/json"})
                with lock:
                    counts["waiting"] += 1
                try:
                    answer = connection.getresponse()
                    answer.read()
                    status = str(answer.status)
                finally:
                    with lock:
                        counts["waiting"] -= 1
                with lock:
                    counts[status if status in ("200", "503") else "other"] += 1
            except (OSError, http.client.HTTPException):
                if not stopping.is_set():
                    with lock:
                        counts["failed"] += 1
                    time.sleep(0.01)
            finally:
                if connection is not None:
                    with lock:
                        open_connections.discard(connection)
                    connection.close()

    threads = [threading.Thread(target=holder, args=(i,), daemon=True) for i in range(cap)]
    try:
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and counts["waiting"] < cap:
            time.sleep(0.05)
        held = counts["waiting"]
        took = []
        for _ in range(3):
            start = time.monotonic()
            try:
                connection = connect(companion.port, "127.0.0.1", 90)
                status, body = ask(connection, "look", "SELECT 1 AS a")
                connection.close()
                why = "" if status == 200 and b'"Data"' in body else f" ({status}: {body[:80]!r})"
            except (OSError, http.client.HTTPException) as error:
                why = f" ({type(error).__name__}: {error})"
            took.append(f"{time.monotonic() - start:.2f} s{why}")
        with lock:
            seen = dict(counts)
    finally:
        stopping.set()
        with lock:
            for connection in list(open_connections):
                try:
                    connection.sock.shutdown(socket.SHUT_RDWR)
                except (OSError, AttributeError):
                    pass
        companion.close()
        for thread in threads:
            thread.join(5)
    print(f"  hold: 127.0.0.2 held {held} of {cap} with pg_sleep({sleep}); 127.0.0.1's look-ups took "
          f"{', '.join(took)}; 127.0.0.2 meanwhile: {seen['503']} answered 503, {seen['200']} answered 200, "
          f"{seen['other']} other, {seen['failed']} connections failed")


def burst(binary, postgres, count=256):
    companion = Companion(binary, source(postgres))
    results = []
    lock = threading.Lock()
    ready = threading.Barrier(count)

    def one(index):
        try:
            connection = connect(companion.port, "127.0.0.1", 120)
            ready.wait(60)
            start = time.monotonic()
            status, body = ask(connection, f"burst-{index % 8}", "SELECT pg_sleep(0.5) AS s")
            outcome = "row" if status == 200 and b'"Data"' in body else str(status)
            took = time.monotonic() - start
            connection.close()
        except (OSError, http.client.HTTPException, threading.BrokenBarrierError) as error:
            outcome, took = type(error).__name__, 0.0
        with lock:
            results.append((outcome, took))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    try:
        run_together(threads)
    finally:
        companion.close()
    rows = sum(1 for outcome, _ in results if outcome == "row")
    refused = sum(1 for outcome, _ in results if outcome == "503")
    slowest = max((took for outcome, took in results if outcome == "row"), default=0.0)
    print(f"  burst: {count} look-ups at once from one address: {rows} answered with their row, {refused} refused "
          f"503, {count - rows - refused} otherwise; the slowest answered in {slowest:.2f} s")


class SlowPeer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a delivery the bridge gave up on


class SlowHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        time.sleep(1)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


def images(binary, seconds, connections=200):
    peer = SlowPeer(("127.0.0.1", 0), SlowHandler)
    threading.Thread(target=peer.serve_forever, daemon=True).start()
    home = tempfile.TemporaryDirectory()
    port = free_port()
    pathlib.Path(home.name, "Platewise.ini").write_text(f"[Server]\nHTTPPort={port}\nHTTPSPort={free_port()}\n")
    pathlib.Path(home.name, "registry").mkdir()
    subprocess.run(["bash", str(ROOT / "scripts/dev-cert.sh"), home.name], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, SENTROVA_REGISTRY_DIR=str(pathlib.Path(home.name, "registry")))
    process = subprocess.Popen([str(binary / "platewise"), "--home", home.name], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = {"200": 0, "503": 0, "other": 0, "failed": 0}
    lock = threading.Lock()
    try:
        wait_listening(port, process)
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        connection.request("GET", "/Interfaces/CreateAuthSession")
        session = json.loads(connection.getresponse().read())
        password = hashlib.md5(b"xpaae").hexdigest().upper()
        digest = hashlib.md5(f"{session['nOnce']}:XPAAE:{password}".encode()).hexdigest().upper()
        target = f"/Interfaces/Event?AuthSession={session['id']}&AuthData={digest}"
        image = base64.b64encode(os.urandom(150 * 1024 * 3 // 4)).decode()
        event = json.dumps({"Services": [{"ServiceType": "stHTTPRequest", "ServiceName": "Slow",
                                          "Fields": {"ftURL": f"http://127.0.0.1:{peer.server_port}/",
                                                     "ftHTTPMethod": "GET"}}],
                            "Event": {"licensePlate": "ABC1D23", "imageBase64": image}}).encode()
        end = time.monotonic() + seconds

        def poster():
            connection = None
            while time.monotonic() < end:
                try:
                    if connection is None:
                        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
                    connection.request("POST", target, body=event, headers={"Content-Type": "application/json"})
                    answer = connection.getresponse()
                    answer.read()
                    status = str(answer.status)
                    with lock:
                        counts[status if status in ("200", "503") else "other"] += 1
                    if answer.will_close:
                        connection.close()
                        connection = None
                except (OSError, http.client.HTTPException):
                    with lock:
                        counts["failed"] += 1
                    connection = None

        threads = [threading.Thread(target=poster) for _ in range(connections)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        stop(process)
        home.cleanup()
        peer.shutdown()
    print(f"  images: {connections} connections of one address for {seconds:.0f} s, events of a 150 KB image: "
          f"{counts['200']} accepted, {counts['503']} refused 503, {counts['other']} other answers, "
          f"{counts['failed']} failed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cap", type=int, default=128)
    parser.add_argument("--sleep", type=float, default=30)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--modes", default="hold,burst,images")
    parser.add_argument("bins", nargs="*")
    options = parser.parse_args()
    bins = [pathlib.Path(b) for b in options.bins] or [ROOT / "build/bin"]
    modes = options.modes.split(",")
    postgres = Postgres() if {"hold", "burst"} & set(modes) else None
    try:
        for binary in bins:
            print(binary)
            if "hold" in modes:
                hold(binary, postgres, options.cap, options.sleep)
            if "burst" in modes:
                burst(binary, postgres)
            if "images" in modes:
                images(binary, options.seconds)
    finally:
        if postgres:
            postgres.close()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
