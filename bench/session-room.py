#!/usr/bin/env python3
"""Room among the bridge's sessions, and online guesses at its password.

For each build folder given (default: build/bin of this tree), alternated
when there are several (a build of another tree as the reference):
  site    a site of OPERATORS (100) behind 127.0.0.1, each with its monitoring
          stream open, refreshing its session and posting an event (one
          stHTTPRequest service, a local peer that answers at once) every 2 s,
          while clients with the account log in (a session made and passed)
          from other addresses (127.0.1.x up): 50 addresses at 200 a second
          for 30 s with MaxSessions=1000, then 300 addresses at 300 a second
          for 55 s at the defaults; meanwhile a new operator of the site logs
          in 8 times. Prints, for each load, the operators that lost their
          session (a refresh refused, or a post answered wrSessionNotExist),
          the streams that ended, the new operator's log-ins that passed, and
          the flood's log-ins passed and refused with the rate reached.
  idle    the site's OPERATORS without streams, each refreshing its session
          every 10 s (and logging in again when it was lost), under log-ins
          from 50 addresses at 50 a second for 40 s with MaxSessions=1000,
          then from 300 addresses at 300 a second for 55 s at the defaults.
          Prints the operators that lost their session and how often.
  evict   the idle site's OPERATORS under log-ins from 3 addresses at 120 a
          second for 40 s (MaxSessions=1000): a flood whose log-ins live less
          than the operators wait between their refreshes. Prints as idle.
  halves  two addresses (127.0.7.1, .2) hold 500 sessions each, each with its
          monitoring stream open (MaxSessions=1000), while 20 other addresses
          log in once a second each. Prints the others' log-ins that passed
          and the holders' streams that ended.
  hold    one address (127.0.0.2) holds every session, each checked every
          2 s (MaxSessions=1000) or 4 s (the defaults, 10,000 sessions, eight
          processes), while other addresses log in once a second each, 20 in
          all. Prints the others' log-ins that passed and the holder's
          sessions lost.
  spray   an outsider without the password at 1 or 4 addresses (127.0.5.x)
          makes a session every 0.5 s and sends wrong digests for the ids
          around the latest as fast as it can, while a client at 127.0.0.9
          logs in 100 times, GAP (50 or 100 ms) between its session and its
          check. Prints the client's log-ins that passed.
  guess   the account's password is pw0002000; one address (two threads)
          guesses pw0000000, pw0000001, ... for SECONDS (30 s), each guess a
          log-in, a new session whenever one is dropped; meanwhile a client at
          another address logs in once a second. Prints the guesses sent a
          second, whether and when the password was found, and the other
          client's log-ins that passed.
  refresh a logged-in client's checks as fast as they come: wrk (2 threads,
          32 connections, 5 s) refreshing one kept session, then the same
          while 1,000 other sessions of 100 addresses are kept; the builds
          alternated over ROUNDS (3). Prints the refreshes answered a second.
  memory  SessionTimeout of an hour: one address logs in without pause (eight
          threads) for SECONDS. Prints the log-ins a second and what the
          program's resident memory grew by, per log-in.
  restart the bridge started again under its clients, at the defaults:
          - 40 sessions of 127.0.0.2 logged in, a restart, 60 sessions made at
            127.0.8.1, the 40 old ids refreshed, then 3 log-ins of 127.0.0.2
            with the right password. Prints the old ids' answers and the
            log-ins that passed.
          - a site of OPERATORS (100) behind 127.0.0.1 logging in at once,
            then each refreshing its session every 2 s; the bridge is started
            again while an outsider at 127.0.8.1 makes sessions (60 as it
            listens again, then 20 a second). An operator whose refresh is
            answered otherwise than wrOK logs in anew (a session made and
            passed), trying again 0.5 s after each log-in that does not pass;
            one whose refresh finds no bridge tries at its next turn. Prints,
            for the log-ins at once and for those after the restart, the
            operators in, the log-ins refused and the time until the last is
            in (after the restart: from when the bridge listens again; at
            most 60 s); then the same restart with 2 of the operators
            refreshing their old id every 2 s without end instead of logging
            in anew (the others counted).

  bench/session-room.py [--modes site,idle,evict,halves,hold,spray,guess,refresh,memory,restart] [--seconds S]
                        [--operators N]
                        [--loads 50,300] [--rounds N] [BIN ...]
"""

import argparse
import hashlib
import http.server
import json
import multiprocessing
import os
import pathlib
import resource
import secrets
import socket
import statistics
import socketserver
import subprocess
import tempfile
import threading
import time

from benchlib import free_port, record, run_together, stop, wait_listening

ROOT = pathlib.Path(__file__).resolve().parent.parent
PASSWORD_DIGEST = hashlib.md5(b"xpaae").hexdigest().upper()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest().upper()


class Bridge:
    def __init__(self, binary, settings=""):
        # A port just found free may be taken again before the program binds
        # it (other runs share the machine): a start that cannot bind tries
        # again on other ports.
        for attempt in range(5):
            try:
                self.start(binary, settings)
                return
            except RuntimeError as error:
                self.home.cleanup()
                if "Could not bind" not in str(error) or attempt == 4:
                    raise

    def start(self, binary, settings):
        self.binary = binary
        self.home = tempfile.TemporaryDirectory()
        home = self.home.name
        self.port = free_port()
        # The gateway's callback ports too: other runs on the machine may hold the default ones.
        gateway_http, gateway_https = free_port(), free_port()
        gateways = "".join(f"[{section}]\nConnectionPort_HTTP={gateway_http}\nConnectionPort_HTTPS={gateway_https}\n"
                           for section in ("Cortex", "MuralhaPaulista", "MuralhaPaulistaV1_3", "ReceitaFederal"))
        pathlib.Path(home, "Platewise.ini").write_text(
            f"[Server]\nHTTPPort={self.port}\nHTTPSPort={free_port()}\n{gateways}{settings}")
        pathlib.Path(home, "registry").mkdir()
        subprocess.run(["bash", str(ROOT / "scripts/dev-cert.sh"), home], check=True, stdout=subprocess.DEVNULL)
        self.run()

    def run(self):
        home = self.home.name
        env = dict(os.environ, SENTROVA_REGISTRY_DIR=str(pathlib.Path(home, "registry")))
        errors = open(pathlib.Path(home, "stderr.txt"), "wb")
        self.process = subprocess.Popen([str(self.binary / "platewise"), "--home", home], env=env,
                                        stdout=subprocess.DEVNULL, stderr=errors)
        errors.close()
        try:
            wait_listening(self.port, self.process)
        except RuntimeError as error:
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"{error}: {pathlib.Path(home, 'stderr.txt').read_text()[-600:]}") from None

    def restart(self):
        """Stops the program (SIGTERM) and starts it again in the same home, on
        the same ports, as an operator's restart; returns once it listens."""
        stop(self.process)
        self.run()

    def close(self):
        stop(self.process)
        self.home.cleanup()


def exchange(port, source, request, timeout=30):
    """One request on a connection of its own from source; the answer's body."""
    with socket.socket() as s:
        s.settimeout(timeout)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return data.partition(b"\r\n\r\n")[2].decode(errors="replace")


def create(port, source):
    return json.loads(exchange(port, source, b"GET /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: h\r\n\r\n"))


def check(port, source, session_id, nonce, password_digest=PASSWORD_DIGEST):
    digest = md5(f"{nonce}:XPAAE:{password_digest}")
    return exchange(port, source, f"GET /Interfaces/UpdateAuthSession?AuthSession={session_id}&AuthData={digest} "
                                  f"HTTP/1.1\r\nHost: h\r\n\r\n".encode())


def log_in(port, source):
    session = create(port, source)
    return check(port, source, session["id"], session["nOnce"])


def others_log_in(port, others):
    """Log-ins from as many other addresses, one a second: how many passed."""
    passed = 0
    for i in range(others):
        try:
            passed += "wrOK" in log_in(port, f"127.0.6.{1 + i}")
        except (OSError, ValueError):
            pass
        time.sleep(1)
    return passed


class QuickHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    def log_message(self, *args):
        pass


class QuickPeer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 512


class Operator:
    """One operator of the site: its session, its stream read on a thread of
    its own, and a refresh and a post every 2 s."""

    def __init__(self, bridge, peer_port, stop_event):
        self.port = bridge.port
        self.stop_event = stop_event
        session = create(self.port, "127.0.0.1")
        self.id = session["id"]
        self.digest = md5(f"{session['nOnce']}:XPAAE:{PASSWORD_DIGEST}")
        self.query = f"AuthSession={self.id}&AuthData={self.digest}"
        assert "wrOK" in exchange(self.port, "127.0.0.1",
                                  f"GET /Interfaces/UpdateAuthSession?{self.query} HTTP/1.1\r\nHost: h\r\n\r\n".encode())
        self.event = json.dumps({"Services": [{"ServiceType": "stHTTPRequest", "ServiceName": "Quick",
                                               "Fields": {"ftURL": f"http://127.0.0.1:{peer_port}/",
                                                          "ftHTTPMethod": "GET"}}],
                                 "Event": {"licensePlate": "ABC1D23"}}).encode()
        self.lost = None  # what first showed the session gone
        self.stream_ended = False
        self.stream_open = threading.Event()
        self.stream = socket.create_connection(("127.0.0.1", self.port))
        self.stream.sendall(f"GET /Interfaces/Event?{self.query} HTTP/1.1\r\nHost: h\r\n\r\n".encode())
        self.reader = threading.Thread(target=self.read_stream, daemon=True)
        self.reader.start()
        self.worker = threading.Thread(target=self.work, daemon=True)

    def read_stream(self):
        self.stream.settimeout(1)
        while True:
            try:
                chunk = self.stream.recv(65536)
            except socket.timeout:
                if self.stop_event.is_set():
                    return
                continue
            except OSError:
                chunk = b""
            if not chunk:
                if not self.stop_event.is_set():
                    self.stream_ended = True
                return
            self.stream_open.set()

    def work(self):
        while not self.stop_event.wait(2):
            try:
                refresh = exchange(self.port, "127.0.0.1",
                                   f"GET /Interfaces/UpdateAuthSession?{self.query} HTTP/1.1\r\nHost: h\r\n\r\n"
                                   .encode())
                if "wrOK" not in refresh and self.lost is None:
                    self.lost = "refresh: " + refresh
                head = (f"POST /Interfaces/Event?{self.query} HTTP/1.1\r\nHost: h\r\n"
                        f"Content-Type: application/json\r\nContent-Length: {len(self.event)}\r\n\r\n").encode()
                post = exchange(self.port, "127.0.0.1", head + self.event)
                if "wrSessionNotExist" in post and self.lost is None:
                    self.lost = "post: " + post
            except OSError as error:
                if self.lost is None:
                    self.lost = f"failed: {error}"


def flood(port, addresses, rate, seconds, base_octet=1):
    """Log-ins from addresses (127.0.<base_octet + i // 250>.<1 + i % 250>) at
    rate a second for seconds; answers (passed, refused, other, rate reached)."""
    counts = {"passed": 0, "refused": 0, "other": 0}
    lock = threading.Lock()
    workers = 16
    start = time.monotonic()
    end = start + seconds

    def run(index):
        sent = 0
        while True:
            due = start + (sent * workers + index) / rate
            now = time.monotonic()
            if due >= end:
                return
            if due > now:
                time.sleep(due - now)
            i = (sent * workers + index) % addresses
            source = f"127.0.{base_octet + i // 250}.{1 + i % 250}"
            sent += 1
            try:
                answer = log_in(port, source)
                key = "passed" if "wrOK" in answer else "refused" if "wrSessionNotExist" in answer else "other"
            except (OSError, ValueError):
                key = "other"
            with lock:
                counts[key] += 1

    threads = [threading.Thread(target=run, args=(i,)) for i in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    took = time.monotonic() - start
    total = sum(counts.values())
    return counts, total / took


def site(binary, operators, label, settings, addresses, rate, seconds):
    peer = QuickPeer(("127.0.0.1", 0), QuickHandler)
    threading.Thread(target=peer.serve_forever, daemon=True).start()
    bridge = Bridge(binary, settings)
    stop_event = threading.Event()
    try:
        team = [Operator(bridge, peer.server_port, stop_event) for _ in range(operators)]
        for member in team:
            member.stream_open.wait(5)
        for member in team:
            member.worker.start()
        time.sleep(2)
        newcomer = {"passed": 0, "tried": 0}

        def new_operator():
            # The site's new or returning operator, 8 times spread over the flood.
            for i in range(8):
                time.sleep(seconds / 9)
                try:
                    answer = log_in(bridge.port, "127.0.0.1")
                except (OSError, ValueError):
                    answer = ""
                newcomer["tried"] += 1
                newcomer["passed"] += "wrOK" in answer

        arrival = threading.Thread(target=new_operator)
        arrival.start()
        counts, reached = flood(bridge.port, addresses, rate, seconds)
        arrival.join()
        time.sleep(3)  # a refresh and a post of each operator after the flood; a stream ends within 1 s
        stop_event.set()
        lost = [m for m in team if m.lost is not None]
        ended = sum(1 for m in team if m.stream_ended)
        print(f"  site, {label}: {len(lost)} of {operators} operators lost their session, {ended} streams ended; "
              f"the new operator logged in {newcomer['passed']} of {newcomer['tried']} times; "
              f"log-ins {counts['passed']} passed, {counts['refused']} refused, {counts['other']} other "
              f"({reached:.0f}/s)" + (f"; first lost: {lost[0].lost[:80]}" if lost else ""))
        record(f"session-room site {addresses}: sessions", binary, operators - len(lost), operators, len(lost),
               "sessions")
        record(f"session-room site {addresses}: streams", binary, operators - ended, operators, ended, "streams")
        record(f"session-room site {addresses}: new operator", binary, newcomer["passed"], newcomer["tried"],
               newcomer["tried"] - newcomer["passed"], "log-ins")
        for member in team:
            member.worker.join(10)
            member.stream.close()
    finally:
        stop_event.set()
        bridge.close()
        peer.shutdown()


class IdleOperator:
    """An operator of the site without a stream: a refresh every 10 s, a new
    log-in whenever the session was lost."""

    def __init__(self, port, stop_event, offset):
        self.port = port
        self.stop_event = stop_event
        self.offset = offset
        self.losses = 0
        self.log_in()
        self.worker = threading.Thread(target=self.work, daemon=True)

    def log_in(self):
        session = create(self.port, "127.0.0.1")
        self.query = f"AuthSession={session['id']}&AuthData={md5(session['nOnce'] + ':XPAAE:' + PASSWORD_DIGEST)}"
        assert "wrOK" in self.refresh()

    def refresh(self):
        return exchange(self.port, "127.0.0.1",
                        f"GET /Interfaces/UpdateAuthSession?{self.query} HTTP/1.1\r\nHost: h\r\n\r\n".encode())

    def work(self):
        if self.stop_event.wait(self.offset):
            return
        while True:
            try:
                if "wrSessionNotExist" in self.refresh():
                    self.losses += 1
                    self.log_in()
            except (OSError, ValueError, AssertionError):
                pass
            if self.stop_event.wait(10):
                return


def idle_site(binary, operators, label, settings, addresses, rate, seconds):
    bridge = Bridge(binary, settings)
    stop_event = threading.Event()
    try:
        team = [IdleOperator(bridge.port, stop_event, 10 * i / operators) for i in range(operators)]
        for member in team:
            member.worker.start()
        counts, reached = flood(bridge.port, addresses, rate, seconds)
        time.sleep(10)  # every operator's refresh after the flood
        stop_event.set()
        for member in team:
            member.worker.join(10)
        lost = [m for m in team if m.losses]
        print(f"  idle, {label}: {len(lost)} of {operators} operators lost their session "
              f"({sum(m.losses for m in team)} times); log-ins {counts['passed']} passed, "
              f"{counts['refused']} refused, {counts['other']} other ({reached:.0f}/s)")
        record(f"session-room idle {addresses}: sessions", binary, operators - len(lost), operators, len(lost),
               "sessions")
    finally:
        stop_event.set()
        bridge.close()


def hold_part(port, queries, every, seconds, out):
    """One process of the holder: checks each of queries every `every` s for
    seconds, on threads; puts (checks, sessions lost) on out."""
    stop_at = time.monotonic() + seconds
    lost = set()
    checks = [0]
    lock = threading.Lock()
    workers = 16

    def run(index):
        mine = queries[index::workers]
        start = time.monotonic()
        n = 0
        while True:
            due = start + (n // max(len(mine), 1)) * every + (n % max(len(mine), 1)) * every / max(len(mine), 1)
            if due >= stop_at:
                return
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            query = mine[n % len(mine)]
            n += 1
            try:
                answer = exchange(port, "127.0.0.2",
                                  f"GET /Interfaces/UpdateAuthSession?{query} HTTP/1.1\r\nHost: h\r\n\r\n".encode())
            except OSError:
                continue
            with lock:
                checks[0] += 1
                if "wrSessionNotExist" in answer:
                    lost.add(query)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(workers) if queries[i::workers]]
    run_together(threads)
    out.put((checks[0], len(lost)))


def hold(binary, label, settings, sessions, every, processes, others):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    bridge = Bridge(binary, settings)
    try:
        queries = []
        lock = threading.Lock()

        def make(count):
            for _ in range(count):
                session = create(bridge.port, "127.0.0.2")
                query = f"AuthSession={session['id']}&AuthData={md5(session['nOnce'] + ':XPAAE:' + PASSWORD_DIGEST)}"
                if "wrOK" in exchange(bridge.port, "127.0.0.2",
                                      f"GET /Interfaces/UpdateAuthSession?{query} HTTP/1.1\r\nHost: h\r\n\r\n".encode()):
                    with lock:
                        queries.append(query)

        run_together([threading.Thread(target=make, args=(sessions // 16 + (i < sessions % 16),)) for i in range(16)])
        seconds = others + 6
        out = multiprocessing.Queue()
        parts = [multiprocessing.Process(target=hold_part, args=(bridge.port, queries[i::processes], every, seconds, out))
                 for i in range(processes)]
        for part in parts:
            part.start()
        time.sleep(3)  # every session checked once: all in use
        passed = others_log_in(bridge.port, others)
        results = [out.get() for _ in parts]
        for part in parts:
            part.join()
        checks = sum(r[0] for r in results)
        lost = sum(r[1] for r in results)
        print(f"  hold, {label}: another address's log-ins {passed} of {others} passed; the holder's "
              f"{len(queries)} sessions: {lost} lost ({checks / seconds:.0f} checks/s)")
        record(f"session-room hold {sessions}: others' log-ins", binary, passed, others, others - passed, "log-ins")
        record(f"session-room hold {sessions}: holder's sessions", binary, len(queries) - lost, sessions,
               sessions - len(queries) + lost, "sessions")
    finally:
        bridge.close()


def halves(binary, per=500, holders=("127.0.7.1", "127.0.7.2"), others=20):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    bridge = Bridge(binary, "[Authentication]\nMaxSessions=1000\n")
    streams = []
    lock = threading.Lock()
    try:
        def hold(source, count):
            for _ in range(count):
                session = create(bridge.port, source)
                query = f"AuthSession={session['id']}&AuthData={md5(session['nOnce'] + ':XPAAE:' + PASSWORD_DIGEST)}"
                if "wrOK" not in exchange(bridge.port, source,
                                          f"GET /Interfaces/UpdateAuthSession?{query} HTTP/1.1\r\nHost: h\r\n\r\n"
                                          .encode()):
                    continue
                stream = socket.socket()
                stream.bind((source, 0))
                stream.connect(("127.0.0.1", bridge.port))
                stream.sendall(f"GET /Interfaces/Event?{query} HTTP/1.1\r\nHost: h\r\n\r\n".encode())
                with lock:
                    streams.append(stream)

        run_together([threading.Thread(target=hold, args=(h, per // 4)) for h in holders for _ in range(4)])
        time.sleep(6)  # every check older than 5 s: only the streams keep the sessions in use
        passed = others_log_in(bridge.port, others)
        ended = 0
        for stream in streams:
            stream.setblocking(False)
            try:
                while True:
                    chunk = stream.recv(1 << 20)
                    if not chunk:
                        ended += 1
                        break
            except BlockingIOError:
                pass
            except OSError:
                ended += 1
        print(f"  halves, {len(holders)} addresses holding {per} sessions each with streams, MaxSessions=1000: "
              f"others' log-ins {passed} of {others} passed; the holders' streams: {ended} of {len(streams)} ended")
    finally:
        for stream in streams:
            stream.close()
        bridge.close()


def spray(binary, addresses, gap, count=100):
    bridge = Bridge(binary)
    stop_event = threading.Event()
    latest = {}
    sent = [0]

    def maker(source):
        while not stop_event.is_set():
            try:
                latest[source] = create(bridge.port, source)["id"]
            except (OSError, ValueError):
                pass
            stop_event.wait(0.5)

    def sprayer(source, index):
        while not stop_event.is_set():
            around = latest.get(source)
            if around is None:
                time.sleep(0.01)
                continue
            for session_id in range(around - 2, around + 12):
                if stop_event.is_set():
                    return
                try:
                    exchange(bridge.port, source, f"GET /Interfaces/UpdateAuthSession?AuthSession={session_id}&"
                                                  f"AuthData={secrets.token_hex(16).upper()} HTTP/1.1\r\nHost: h\r\n\r\n"
                                                  .encode())
                    sent[0] += 1
                except OSError:
                    pass

    sources = [f"127.0.5.{1 + i}" for i in range(addresses)]
    threads = [threading.Thread(target=maker, args=(s,)) for s in sources]
    threads += [threading.Thread(target=sprayer, args=(s, i)) for s in sources for i in range(2)]
    try:
        for thread in threads:
            thread.start()
        time.sleep(1)
        passed = 0
        started = time.monotonic()
        for _ in range(count):
            try:
                session = create(bridge.port, "127.0.0.9")
                time.sleep(gap)
                passed += "wrOK" in check(bridge.port, "127.0.0.9", session["id"], session["nOnce"])
            except (OSError, ValueError):
                pass
        took = time.monotonic() - started
        stop_event.set()
        for thread in threads:
            thread.join()
        print(f"  spray, {addresses} address{'es' if addresses > 1 else ''}, {gap * 1000:.0f} ms between session "
              f"and check: {passed} of {count} log-ins passed ({sent[0] / took:.0f} wrong digests/s sprayed)")
    finally:
        stop_event.set()
        bridge.close()


def guess(binary, seconds):
    password_index = 2000
    bridge = Bridge(binary, f"[Authentication]\nUserName=XPAAE\nPassword=pw{password_index:07d}\n")
    lock = threading.Lock()
    state = {"next": 0, "sent": 0, "found": None, "other": 0, "other_passed": 0}
    start = time.monotonic()
    end = start + seconds

    def guesser():
        session = None
        while time.monotonic() < end:
            with lock:
                if state["found"] is not None:
                    return
                candidate = state["next"]
                state["next"] += 1
            try:
                if session is None:
                    session = create(bridge.port, "127.0.2.1")
                answer = check(bridge.port, "127.0.2.1", session["id"], session["nOnce"],
                               md5(f"pw{candidate:07d}"))
            except (OSError, ValueError):
                continue
            with lock:
                state["sent"] += 1
                if "wrOK" in answer:
                    state["found"] = (candidate, time.monotonic() - start)
            if "wrSessionNotExist" in answer or "wrOK" in answer:
                session = None  # dropped: a new one

    def other_client():
        while time.monotonic() < end:
            try:
                session = create(bridge.port, "127.0.2.2")
                answer = check(bridge.port, "127.0.2.2", session["id"], session["nOnce"],
                               md5(f"pw{password_index:07d}"))
            except (OSError, ValueError):
                answer = ""
            with lock:
                state["other"] += 1
                state["other_passed"] += "wrOK" in answer
            time.sleep(1)

    threads = [threading.Thread(target=guesser) for _ in range(2)] + [threading.Thread(target=other_client)]
    try:
        run_together(threads)
    finally:
        bridge.close()
    took = time.monotonic() - start
    found = state["found"]
    guessing = found[1] if found else took
    print(f"  guess: {state['sent'] / guessing:.0f} guesses/s from one address; " +
          (f"pw{found[0]:07d} found after {found[1]:.1f} s" if found else
           f"pw{password_index:07d} not found in {took:.0f} s ({state['sent']} guesses)") +
          f"; the other address's log-ins: {state['other_passed']} of {state['other']} passed")


def resident_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def memory(binary, seconds):
    bridge = Bridge(binary, "[Authentication]\nSessionTimeout=3600000\n")
    counts = {"passed": 0, "other": 0}
    lock = threading.Lock()
    marks = []
    try:
        for _ in range(200):  # the threads and pools a log-in uses exist before the first figure
            log_in(bridge.port, "127.0.3.1")
        marks.append((0, resident_kib(bridge.process.pid)))
        started = time.monotonic()
        end = started + seconds

        def run():
            while time.monotonic() < end:
                try:
                    key = "passed" if "wrOK" in log_in(bridge.port, "127.0.3.1") else "other"
                except (OSError, ValueError):
                    key = "other"
                with lock:
                    counts[key] += 1

        threads = [threading.Thread(target=run) for _ in range(8)]
        for thread in threads:
            thread.start()
        # Halfway: the sessions kept (MaxSessions) are there by then.
        time.sleep(seconds / 2)
        with lock:
            marks.append((counts["passed"] + counts["other"], resident_kib(bridge.process.pid)))
        for thread in threads:
            thread.join()
        took = time.monotonic() - started
        marks.append((counts["passed"] + counts["other"], resident_kib(bridge.process.pid)))
    finally:
        bridge.close()
    total = marks[-1][0]
    halves = [(marks[i + 1][1] - marks[i][1], marks[i + 1][0] - marks[i][0]) for i in range(2)]
    print(f"  memory: {total / took:.0f} log-ins/s from one address for {took:.0f} s ({counts['passed']} passed, "
          f"{counts['other']} refused), SessionTimeout=3600000: resident memory " +
          ", ".join(f"{label} +{kib / 1024:.1f} MiB ({kib * 1024 / max(n, 1):.0f} bytes a log-in)"
                    for label, (kib, n) in zip(("first half", "second half"), halves)))


def stale_ids(binary, site=40, outsider=60, log_ins=3):
    bridge = Bridge(binary)
    try:
        old = []
        for _ in range(site):
            session = create(bridge.port, "127.0.0.2")
            if "wrOK" in check(bridge.port, "127.0.0.2", session["id"], session["nOnce"]):
                old.append(session)
        bridge.restart()
        for _ in range(outsider):
            create(bridge.port, "127.0.8.1")
        answers = {}
        for session in old:
            body = check(bridge.port, "127.0.0.2", session["id"], session["nOnce"])
            key = json.loads(body).get("Response", body) if body.startswith("{") else body
            answers[key] = answers.get(key, 0) + 1
        passed = sum("wrOK" in log_in(bridge.port, "127.0.0.2") for _ in range(log_ins))
    finally:
        bridge.close()
    told = ", ".join(f"{count} {key}" for key, count in sorted(answers.items()))
    print(f"  restart, old ids: {len(old)} sessions of one address, a restart, {outsider} sessions of another, "
          f"the {len(old)} old ids refreshed ({told}): {passed} of {log_ins} right log-ins passed")
    record("session-room restart: right log-ins after old ids checked", binary, passed, log_ins, log_ins - passed,
           "log-ins")


class RestartOperator:
    """An operator of the site in the restart load: logs in, then refreshes
    every 2 s; when a refresh is answered otherwise than wrOK it logs in anew
    (unless it is stuck, refreshing its old id without end)."""

    def __init__(self, port, stop_event, offset, counts, lock):
        self.port = port
        self.stop_event = stop_event
        self.offset = offset
        self.counts = counts  # {"refused": log-ins that did not pass}
        self.lock = lock
        self.query = None
        self.stuck = False
        self.back = 0.0  # when it logged in last (time.monotonic()); 0 before its first

    def log_in(self):
        while not self.stop_event.is_set():
            try:
                session = create(self.port, "127.0.0.1")
                query = f"AuthSession={session['id']}&AuthData={md5(session['nOnce'] + ':XPAAE:' + PASSWORD_DIGEST)}"
                answer = exchange(self.port, "127.0.0.1",
                                  f"GET /Interfaces/UpdateAuthSession?{query} HTTP/1.1\r\nHost: h\r\n\r\n".encode())
            except (OSError, ValueError):
                answer = ""  # no bridge to answer: not a log-in refused
            if "wrOK" in answer:
                self.query = query
                self.back = time.monotonic()
                return
            if answer:
                with self.lock:
                    self.counts["refused"] += 1
            self.stop_event.wait(0.5)

    def work(self):
        if self.stop_event.wait(self.offset):
            return
        while True:
            try:
                answer = exchange(self.port, "127.0.0.1",
                                  f"GET /Interfaces/UpdateAuthSession?{self.query} HTTP/1.1\r\nHost: h\r\n\r\n"
                                  .encode())
                if answer and "wrOK" not in answer and not self.stuck:
                    self.log_in()
            except OSError:
                pass  # no bridge to answer: the session may live on, tried again at the next turn
            if self.stop_event.wait(2):
                return


def restart_site(binary, operators, stuck, limit=60):
    """The site's log-ins at once, then again after a restart beside an
    outsider making sessions; stuck operators refresh their old id without end."""
    bridge = Bridge(binary)
    stop_event = threading.Event()
    lock = threading.Lock()
    try:
        counts = {"refused": 0}
        team = [RestartOperator(bridge.port, stop_event, 2 * i / operators, counts, lock) for i in range(operators)]
        took = run_together([threading.Thread(target=member.log_in) for member in team])
        first = (sum(m.back > 0 for m in team), counts["refused"], took)
        workers = [threading.Thread(target=member.work, daemon=True) for member in team]
        for worker in workers:
            worker.start()
        time.sleep(3)  # every operator has refreshed once
        for member in team[:stuck]:
            member.stuck = True
        with lock:
            counts["refused"] = 0
        restarted = [None]

        def outsider():
            # As soon as the bridge listens again: 60 sessions, then 20 a second.
            while restarted[0] is None and not stop_event.is_set():
                time.sleep(0.001)
            made = 0
            while not stop_event.is_set():
                try:
                    create(bridge.port, "127.0.8.1")
                except (OSError, ValueError):
                    pass
                made += 1
                if made >= 60:
                    stop_event.wait(0.05)

        making = threading.Thread(target=outsider, daemon=True)
        making.start()
        stopping = time.monotonic()
        bridge.restart()
        restarted[0] = time.monotonic()
        counted = team[stuck:]
        deadline = restarted[0] + limit
        while time.monotonic() < deadline and not all(m.back > stopping for m in counted):
            time.sleep(0.05)
        back = [m for m in counted if m.back > stopping]
        last = max((m.back for m in back), default=restarted[0]) - restarted[0]
        refused = counts["refused"]
        stop_event.set()
        making.join(10)
        for worker in workers:
            worker.join(10)
    finally:
        stop_event.set()
        bridge.close()
    if not stuck:
        print(f"  restart, a site of {operators} logging in at once: {first[0]} of {operators} in, "
              f"{first[1]} log-ins refused, the last in {first[2]:.2f} s")
        record("session-room restart: log-ins at once (lost: refused)", binary, first[0], operators, first[1],
               "operators", None, first[2])
    label = (f"with {stuck} of them refreshing their old id without end" if stuck else
             "again after a restart beside an outsider making sessions")
    print(f"  restart, the site {label}: {len(back)} of {len(counted)} back, {refused} log-ins refused, "
          f"the last {last:.2f} s after the bridge listened again" +
          ("" if len(back) == len(counted) else f" (the others not within {limit} s)"))
    # The operators back, and as lost the right log-ins refused on the way.
    record(f"session-room restart: log-ins after a restart, {stuck} stuck (lost: refused)", binary, len(back),
           len(counted), refused, "operators", None, last)


def refresh_rate(binary, kept):
    bridge = Bridge(binary)
    try:
        for i in range(kept):
            log_in(bridge.port, f"127.0.4.{1 + i % 100}")
        session = create(bridge.port, "127.0.0.1")
        digest = md5(f"{session['nOnce']}:XPAAE:{PASSWORD_DIGEST}")
        url = f"http://127.0.0.1:{bridge.port}/Interfaces/UpdateAuthSession?AuthSession={session['id']}&AuthData={digest}"
        output = subprocess.run(["wrk", "-t2", "-c32", "-d5s", "-H", "Connection: close", url],
                                check=True, capture_output=True, text=True).stdout
    finally:
        bridge.close()
    for line in output.splitlines():
        if line.startswith("Requests/sec:"):
            return float(line.split()[1])
    return 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--modes", default="site,guess")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--operators", type=int, default=100)
    parser.add_argument("--loads", default="50,300", help="site loads to run: 50 (MaxSessions=1000), 300 (defaults)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("bins", nargs="*")
    options = parser.parse_args()
    bins = [pathlib.Path(b) for b in options.bins] or [ROOT / "build/bin"]
    modes = options.modes.split(",")
    loads = options.loads.split(",")
    if "refresh" in modes:
        rates = {(b, k): [] for b in bins for k in (0, 1000)}
        for _ in range(options.rounds):
            for kept in (0, 1000):
                for binary in bins:
                    rates[(binary, kept)].append(refresh_rate(binary, kept))
        for binary in bins:
            print(binary)
            for kept in (0, 1000):
                figures = ", ".join(f"{r:.0f}" for r in rates[(binary, kept)])
                print(f"  refresh: one kept session, {kept} others kept: {figures} refreshes/s")
    for binary in bins:
        if not set(modes) - {"refresh"}:
            break
        print(binary)
        if "site" in modes:
            if "50" in loads:
                site(binary, options.operators, "50 addresses at 200/s for 30 s, MaxSessions=1000",
                     "[Authentication]\nMaxSessions=1000\n", 50, 200, 30)
            if "300" in loads:
                site(binary, options.operators, "300 addresses at 300/s for 55 s, the defaults", "", 300, 300, 55)
        if "idle" in modes:
            if "50" in loads:
                idle_site(binary, options.operators, "50 addresses at 50/s for 40 s, MaxSessions=1000",
                          "[Authentication]\nMaxSessions=1000\n", 50, 50, 40)
            if "300" in loads:
                idle_site(binary, options.operators, "300 addresses at 300/s for 55 s, the defaults", "", 300, 300, 55)
        if "evict" in modes:
            idle_site(binary, options.operators, "3 addresses at 120/s for 40 s, MaxSessions=1000",
                      "[Authentication]\nMaxSessions=1000\n", 3, 120, 40)
        if "halves" in modes:
            halves(binary)
        if "hold" in modes:
            if "50" in loads:
                hold(binary, "1,000 sessions checked every 2 s, MaxSessions=1000", "[Authentication]\nMaxSessions=1000\n",
                     1000, 2, 1, 20)
            if "300" in loads:
                hold(binary, "10,000 sessions checked every 4 s, the defaults", "", 10000, 4, 8, 20)
        if "spray" in modes:
            for addresses, gap in ((1, 0.05), (4, 0.05), (4, 0.1)):
                spray(binary, addresses, gap)
        if "guess" in modes:
            guess(binary, options.seconds)
        if "memory" in modes:
            memory(binary, options.seconds)
        if "restart" in modes:
            stale_ids(binary)
            restart_site(binary, options.operators, 0)
            restart_site(binary, options.operators, 2)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
