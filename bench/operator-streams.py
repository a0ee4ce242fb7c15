#!/usr/bin/env python3
"""A site of many operators behind one address, each with its monitoring
stream, on platewise below its connection cap.

For each build folder given (default: build/bin of this tree), alternated
ROUNDS times when there are several (a build of another tree as the
reference): platewise with [Server] MaxConnections=CAP (400) and its other
defaults; OPERATORS (250) clients at 127.0.0.2, each with a session of its
own and its stream open and read, post EVENTS (3) events each (at most 50
posts at once, and no more than half the room the streams leave, so that
the streams and the posts stay below the cap), each
naming one stHTTPRequest service whose loopback peer answers at once. Prints
the streams that ended before the end, and the answers that reached their
operator's stream of those posted and accepted.

With --full instead: one client at 127.0.0.2 opens CAP + 50 streams of one
session (read), and a client at 127.0.0.1 logs in (CreateAuthSession and
UpdateAuthSession, each on a new connection) three times; prints how long
each log-in took (at most 20 s) and the streams open at the end.

With --outsiders slow or hello instead of the events: once the OPERATORS'
streams are open, clients without credentials at OUTSIDER_ADDRESSES (100)
addresses (127.0.3.x) keep OUTSIDER_CONNECTIONS (600) connections for
OUTSIDER_SECONDS (30 s), each opened anew as soon as the server closes it:
slow, to the HTTP port, a head announcing a 100,000-byte body to
/Interfaces/Event, then a byte of it every 2 s; hello, to the HTTPS port, the
first bytes of a TLS hello, then a byte more every 2 s. With --refresh S each
operator also refreshes its session every S seconds (UpdateAuthSession, on a
new connection). Prints the streams that ended and the refreshes that did not
pass.

With BENCH_RECORD set, the figures of the site (streams kept, answers
reached, refreshes) are appended to that file (benchlib.record) for
bench/legitimate-loads.sh.

  bench/operator-streams.py [--cap N] [--operators N] [--events N] [--rounds N] [--full]
                            [--outsiders slow|hello] [--outsider-addresses N] [--outsider-connections N]
                            [--outsider-seconds S] [--refresh S] [BIN ...]
"""

import argparse
import asyncio
import hashlib
import http.server
import json
import os
import pathlib
import socketserver
import subprocess
import tempfile
import threading
import time

from benchlib import free_port, record, stop, wait_listening

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE = "127.0.0.2"
POSTS_AT_ONCE = 50  # at most; fewer when the cap leaves less room beside the streams
ANSWER_WAIT = 30  # seconds after the last post for the answers to arrive


class FastPeer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a delivery that goes before the answer is no matter here


class FastHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


async def exchange(port, request):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(SOURCE, 0))
    try:
        writer.write(request)
        await writer.drain()
        return await asyncio.wait_for(reader.read(), 60)
    finally:
        writer.close()


def body_of(answer):
    return answer.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in answer else b""


class Operator:
    def __init__(self):
        self.query = ""
        self.received = b""
        self.opened = False
        self.ended = False
        self.posted = 0

    def answers(self):
        parts = self.received.count(b"--myBoundary\r\nContent-Type")
        return parts - self.received.count(b'{"Data": "Keep-alive"}')


async def operator_stream(port, operator, done):
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(SOURCE, 0))
    except OSError:
        operator.ended = True
        return
    writer.write(f"GET /Interfaces/Event?{operator.query} HTTP/1.1\r\nHost: h\r\n\r\n".encode())
    await writer.drain()
    while not done.is_set():
        try:
            chunk = await asyncio.wait_for(reader.read(65536), 0.5)
        except asyncio.TimeoutError:
            continue
        except OSError:
            chunk = b""
        if not chunk:
            operator.ended = True
            break
        operator.received += chunk
        operator.opened = True
    writer.close()


async def open_site(port, operators):
    """The site's operators, each logged in with its stream open (or ended):
    the operators, the event that ends the streams, and their tasks."""
    password = hashlib.md5(b"xpaae").hexdigest().upper()
    site = [Operator() for _ in range(operators)]
    for operator in site:
        session = json.loads(body_of(await exchange(
            port, b"GET /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")))
        digest = hashlib.md5(f"{session['nOnce']}:XPAAE:{password}".encode()).hexdigest().upper()
        operator.query = f"AuthSession={session['id']}&AuthData={digest}"
    done = asyncio.Event()
    streams = [asyncio.create_task(operator_stream(port, operator, done)) for operator in site]
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not all(o.opened or o.ended for o in site):
        await asyncio.sleep(0.05)
    return site, done, streams


async def run_site(port, peer_port, cap, operators, events):
    site, done, streams = await open_site(port, operators)
    event = json.dumps({"Services": [{"ServiceType": "stHTTPRequest", "ServiceName": "Fast",
                                      "Fields": {"ftURL": f"http://127.0.0.1:{peer_port}/",
                                                 "ftHTTPMethod": "GET"}}],
                        "Event": {"licensePlate": "ABC1D23"}}).encode()
    gate = asyncio.Semaphore(max(1, min(POSTS_AT_ONCE, (cap - operators) // 2)))

    async def post(operator):
        async with gate:
            request = (f"POST /Interfaces/Event?{operator.query} HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                       f"Content-Type: application/json\r\nContent-Length: {len(event)}\r\n\r\n").encode() + event
            try:
                answer = await exchange(port, request)
            except (OSError, asyncio.TimeoutError):
                return
            if answer.startswith(b"HTTP/1.1 200 "):
                operator.posted += 1

    await asyncio.gather(*(post(operator) for operator in site for _ in range(events)))
    expected = sum(o.posted for o in site)
    deadline = time.monotonic() + ANSWER_WAIT
    while time.monotonic() < deadline and sum(min(o.answers(), o.posted) for o in site) < expected:
        await asyncio.sleep(0.1)
    ended = sum(o.ended for o in site)
    reached = sum(min(o.answers(), o.posted) for o in site)
    done.set()
    await asyncio.gather(*streams)
    return ended, reached, expected


def outsider_address(index):
    return f"127.0.3.{1 + index % 250}" if index < 250 else f"127.0.{4 + index // 250}.{1 + index % 250}"


async def outsider(kind, port, address, done, counts):
    """One connection of an outsider, opened anew each time the server closes it."""
    head = (b"POST /Interfaces/Event HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
            b"Content-Length: 100000\r\n\r\n{")
    # A TLS handshake record announcing a 512-byte hello, and its first byte.
    hello = b"\x16\x03\x01\x02\x00\x01"
    while not done.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(address, 0))
        except OSError:
            counts["failed"] += 1
            await asyncio.sleep(0.2)
            continue
        counts["opened"] += 1
        try:
            writer.write(head if kind == "slow" else hello)
            while not done.is_set():
                await writer.drain()
                try:
                    if not await asyncio.wait_for(reader.read(4096), 2):
                        break
                except asyncio.TimeoutError:
                    writer.write(b" " if kind == "slow" else b"\x00")
        except OSError:
            pass
        finally:
            writer.close()


async def refresher(port, operator, every, done, counts):
    while not done.is_set():
        try:
            await asyncio.wait_for(done.wait(), every)
            return
        except asyncio.TimeoutError:
            pass
        try:
            answer = await exchange(port, f"GET /Interfaces/UpdateAuthSession?{operator.query} HTTP/1.1\r\n"
                                          f"Host: h\r\nConnection: close\r\n\r\n".encode())
            counts["passed" if b"wrOK" in answer else "refused"] += 1
        except (OSError, asyncio.TimeoutError):
            counts["refused"] += 1


async def run_outsiders(port, https_port, operators, kind, addresses, connections, seconds, refresh):
    site, done, streams = await open_site(port, operators)
    ended_before = sum(o.ended for o in site)
    counts = {"opened": 0, "failed": 0, "passed": 0, "refused": 0}
    target = port if kind == "slow" else https_port
    stop_outsiders = asyncio.Event()
    crowd = [asyncio.create_task(outsider(kind, target, outsider_address(i % addresses), stop_outsiders, counts))
             for i in range(connections)]
    refreshes = [asyncio.create_task(refresher(port, o, refresh, stop_outsiders, counts)) for o in site] if refresh else []
    await asyncio.sleep(seconds)
    ended = sum(o.ended for o in site) - ended_before
    stop_outsiders.set()
    await asyncio.gather(*crowd, *refreshes, return_exceptions=True)
    done.set()
    await asyncio.gather(*streams)
    return ended, ended_before, counts


async def full_cap(port, cap):
    password = hashlib.md5(b"xpaae").hexdigest().upper()
    session = json.loads(body_of(await exchange(
        port, b"GET /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")))
    digest = hashlib.md5(f"{session['nOnce']}:XPAAE:{password}".encode()).hexdigest().upper()
    holder = [Operator() for _ in range(cap + 50)]
    for operator in holder:
        operator.query = f"AuthSession={session['id']}&AuthData={digest}"
    done = asyncio.Event()
    streams = [asyncio.create_task(operator_stream(port, operator, done)) for operator in holder]
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and sum(o.opened or o.ended for o in holder) < cap:
        await asyncio.sleep(0.05)
    times = []
    for _ in range(3):
        started = time.monotonic()

        async def log_in():
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=("127.0.0.1", 0))
            writer.write(b"GET /Interfaces/CreateAuthSession HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
            created = json.loads(body_of(await reader.read()))
            writer.close()
            digest = hashlib.md5(f"{created['nOnce']}:XPAAE:{password}".encode()).hexdigest().upper()
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=("127.0.0.1", 0))
            writer.write(f"GET /Interfaces/UpdateAuthSession?AuthSession={created['id']}&AuthData={digest} "
                         f"HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n".encode())
            answer = await reader.read()
            writer.close()
            return b"wrOK" in answer

        try:
            ok = await asyncio.wait_for(log_in(), 20)
            times.append(f"{time.monotonic() - started:.2f} s" + ("" if ok else " (refused)"))
        except (asyncio.TimeoutError, OSError, ValueError):
            times.append("over 20 s")
    open_streams = sum(o.opened and not o.ended for o in holder)
    done.set()
    for task in streams:
        task.cancel()
    await asyncio.gather(*streams, return_exceptions=True)
    return times, open_streams


def one_run(binary, cap, operators, events, full=False, outsiders=None):
    peer = FastPeer(("127.0.0.1", 0), FastHandler)
    threading.Thread(target=peer.serve_forever, daemon=True).start()
    home = tempfile.TemporaryDirectory()
    port = free_port()
    # The gateways' ports are free ones too: their defaults may be another program's.
    gateway_http, gateway_https = free_port(), free_port()
    gateways = "".join(f"[{section}]\nConnectionPort_HTTP={gateway_http}\nConnectionPort_HTTPS={gateway_https}\n"
                       for section in ("Cortex", "MuralhaPaulista", "MuralhaPaulistaV1_3", "ReceitaFederal"))
    https_port = free_port()
    pathlib.Path(home.name, "Platewise.ini").write_text(
        f"[Server]\nHTTPPort={port}\nHTTPSPort={https_port}\nMaxConnections={cap}\n{gateways}")
    pathlib.Path(home.name, "registry").mkdir()
    subprocess.run(["bash", str(ROOT / "scripts/dev-cert.sh"), home.name], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, SENTROVA_REGISTRY_DIR=str(pathlib.Path(home.name, "registry")))
    errors = open(pathlib.Path(home.name, "stderr.txt"), "w+")
    process = subprocess.Popen([str(binary / "platewise"), "--home", home.name], env=env,
                               stdout=subprocess.DEVNULL, stderr=errors)
    try:
        try:
            wait_listening(port, process)
        except RuntimeError:
            errors.seek(0)
            raise RuntimeError(f"{binary}/platewise did not start: {errors.read()}")
        if full:
            return asyncio.run(full_cap(port, cap))
        if outsiders:
            return asyncio.run(run_outsiders(port, https_port, operators, **outsiders))
        return asyncio.run(run_site(port, peer.server_port, cap, operators, events))
    finally:
        stop(process)
        errors.close()
        home.cleanup()
        peer.shutdown()


def run_retried(*args, **kwargs):
    # A free port may be taken by another program between the look and the
    # start: start again on fresh ports.
    for attempt in range(3):
        try:
            return one_run(*args, **kwargs)
        except RuntimeError:
            if attempt == 2:
                raise


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cap", type=int, default=400)
    parser.add_argument("--operators", type=int, default=250)
    parser.add_argument("--events", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--outsiders", choices=["slow", "hello"])
    parser.add_argument("--outsider-addresses", type=int, default=100)
    parser.add_argument("--outsider-connections", type=int, default=600)
    parser.add_argument("--outsider-seconds", type=float, default=30)
    parser.add_argument("--refresh", type=float, default=0)
    parser.add_argument("bins", nargs="*")
    options = parser.parse_args()
    bins = [pathlib.Path(b) for b in options.bins] or [ROOT / "build/bin"]
    if options.outsiders:
        outsiders = {"kind": options.outsiders, "addresses": options.outsider_addresses,
                     "connections": options.outsider_connections, "seconds": options.outsider_seconds,
                     "refresh": options.refresh}
        what = "slow bodies to the HTTP port" if options.outsiders == "slow" else "stalled TLS hellos"
        print(f"{options.operators} operators at {SOURCE}, a stream each"
              + (f", refreshing every {options.refresh:g} s" if options.refresh else "")
              + f"; {options.outsider_connections} connections of {what} from {options.outsider_addresses} "
              f"addresses for {options.outsider_seconds:g} s, MaxConnections={options.cap}")
        for round_ in range(options.rounds):
            for binary in bins:
                ended, before, counts = run_retried(binary, options.cap, options.operators, options.events,
                                                    outsiders=outsiders)
                refreshed = (f"; refreshes passed {counts['passed']}, not {counts['refused']}"
                             if options.refresh else "")
                print(f"  round {round_ + 1} {binary}: streams ended {ended} of {options.operators - before}"
                      f"{refreshed}; outsiders' connections opened {counts['opened']}", flush=True)
                load = f"operator-streams {options.operators} streams, cap {options.cap}, {options.outsiders}"
                record(f"{load}: streams", binary, options.operators - before - ended, options.operators,
                       before + ended, "streams")
                if options.refresh:
                    record(f"{load}: refreshes", binary, counts["passed"], counts["passed"] + counts["refused"],
                           counts["refused"], "refreshes", counted=False)
        return 0
    if not options.full:
        print(f"{options.operators} operators at {SOURCE}, a stream each, {options.events} events each, "
              f"MaxConnections={options.cap}")
    for round_ in range(0 if options.full else options.rounds):
        for binary in bins:
            ended, reached, expected = run_retried(binary, options.cap, options.operators, options.events)
            print(f"  round {round_ + 1} {binary}: streams ended {ended} of {options.operators}; "
                  f"answers on their operator's stream {reached} of {expected} accepted "
                  f"({options.operators * options.events} posted)", flush=True)
            load = f"operator-streams {options.operators} streams, cap {options.cap}, {options.events} events each"
            record(f"{load}: streams", binary, options.operators - ended, options.operators, ended, "streams")
            posted = options.operators * options.events
            record(f"{load}: answers", binary, reached, posted, posted - reached, "answers")
    if options.full:
        print(f"one session at {SOURCE} opening {options.cap + 50} streams, MaxConnections={options.cap}; "
              f"log-ins from 127.0.0.1")
        for round_ in range(options.rounds):
            for binary in bins:
                times, open_streams = run_retried(binary, options.cap, options.operators, options.events, full=True)
                print(f"  round {round_ + 1} {binary}: log-ins {', '.join(times)}; streams open at the end "
                      f"{open_streams}", flush=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
