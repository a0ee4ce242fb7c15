#!/usr/bin/python3
"""Loopback peers and clients for bench/resources.sh: many connections that
stay open doing nothing, so that the server's memory, threads and descriptors
per connection can be read from /proc. One process, asyncio, no thread per
connection; its own resources are not measured.

  idle-clients.py streams   PORT TARGET COUNT STATUS   COUNT GETs of TARGET, read forever (monitoring streams)
  idle-clients.py keepalive PORT TARGET COUNT STATUS   COUNT keep-alive GETs, answer read, connection left idle
  idle-clients.py waiting   PORT TARGET COUNT STATUS   COUNT GETs whose answer is waited for (never read)
  idle-clients.py silent    PORT STATUS                a listener that accepts and never answers
  idle-clients.py post      PORT TARGET COUNT BODY     COUNT POSTs of BODY, one after the other (for at
                                                       most 120 s); prints how many were answered 200
                                                       and "wrOk"

STATUS is a file rewritten every 0.2 s with "ready N opened N closed N failed N"
(for silent: "accepted N open N"). Every mode ends by itself after 600 s, or
earlier on SIGTERM.
"""
import asyncio
import http.client
import os
import signal
import sys
import time

LIFETIME = 600  # seconds
POST_TIME = 120  # seconds, at most, for all the posts of "post"
CONNECT_AT_ONCE = 64


class Counts:
    def __init__(self):
        self.values = {}

    def add(self, name, amount=1):
        self.values[name] = self.values.get(name, 0) + amount

    def text(self, names):
        return " ".join(f"{name} {self.values.get(name, 0)}" for name in names)


async def report(path, counts, names):
    while True:
        temporary = path + ".new"
        with open(temporary, "w") as out:
            out.write(counts.text(names) + "\n")
        os.replace(temporary, path)
        await asyncio.sleep(0.2)


async def client(mode, port, target, counts, gate, held):
    # The gate bounds only the connecting and the answer's head, not the idle time.
    async with gate:
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            counts.add("failed")
            return
        connection = "keep-alive" if mode == "keepalive" else "close"
        writer.write(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: {connection}\r\n\r\n".encode())
        counts.add("opened")
        held.append(writer)
        if mode == "waiting":
            return  # the answer is never read; the connection stays open
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
            if not head.startswith(b"HTTP/1.1 200"):
                counts.add("failed")
                return
            if mode == "keepalive":
                length = 0
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":", 1)[1])
                await asyncio.wait_for(reader.readexactly(length), 30)
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError, OSError):
            counts.add("closed")
            return
    counts.add("ready")
    try:
        while await reader.read(65536):  # a stream's parts and keep-alives; nothing on a keep-alive connection
            pass
    except OSError:
        pass
    counts.add("closed")


async def run_clients(mode, port, target, count, status):
    counts = Counts()
    held = []
    gate = asyncio.Semaphore(CONNECT_AT_ONCE)
    reporter = asyncio.create_task(report(status, counts, ["ready", "opened", "closed", "failed"]))
    tasks = [asyncio.create_task(client(mode, port, target, counts, gate, held)) for _ in range(count)]
    await asyncio.gather(*tasks, return_exceptions=True)
    await asyncio.sleep(LIFETIME)  # whatever is still open stays open
    reporter.cancel()


async def run_silent(port, status):
    counts = Counts()
    held = []

    async def accept(reader, writer):
        counts.add("accepted")
        counts.add("open")
        held.append(writer)
        try:
            while await reader.read(65536):  # read and drop the request, never answer
                pass
        except OSError:
            pass
        counts.add("open", -1)

    server = await asyncio.start_server(accept, "127.0.0.1", port, backlog=4096)
    reporter = asyncio.create_task(report(status, counts, ["accepted", "open"]))
    async with server:
        await asyncio.sleep(LIFETIME)
    reporter.cancel()


def run_post(port, target, count, body):
    ok = 0
    other = {}
    deadline = time.monotonic() + POST_TIME
    for _ in range(count):
        if time.monotonic() > deadline:
            other[f"not sent: {POST_TIME} s were over"] = count - sum(other.values()) - ok
            break
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            connection.request("POST", target, body=body, headers={"Content-Type": "application/json"})
            answer = connection.getresponse()
            text = answer.read()
            if answer.status == 200 and b"wrOk" in text:
                ok += 1
            else:
                key = f"{answer.status} {text[:60]!r}"
                other[key] = other.get(key, 0) + 1
        except OSError as error:
            other[str(error)] = other.get(str(error), 0) + 1
        finally:
            connection.close()
    print(f"{ok} of {count} posts answered wrOk" + "".join(f"; {n} x {k}" for k, n in other.items()))


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    mode = sys.argv[1]
    if mode == "silent":
        asyncio.run(run_silent(int(sys.argv[2]), sys.argv[3]))
    elif mode == "post":
        run_post(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5].encode())
    elif mode in ("streams", "keepalive", "waiting"):
        asyncio.run(run_clients(mode, int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
