#!/usr/bin/python3
"""A name server on loopback that answers late, for the tests and benchmarks
of what waits for a host name (Python's standard library only).

    slow_dns.py --listen ADDR --port PORT --delay SECONDS --name NAME=ADDR [--name ...] [--log FILE]

Answers DNS queries over UDP on ADDR:PORT (port 53 on a loopback address of
its own, such as 127.0.0.153, is what a resolv.conf can name): an A query of
a NAME given gets its ADDR (several --name lines of one name give it several
addresses, in their order), any other type of query of such a name an answer
with no data, a query of another name NXDOMAIN, anything that is not a
standard query REFUSED. Names are compared without regard to ASCII case and
a trailing dot. Every answer is sent SECONDS after its query came; queries
wait side by side, each for its own delay, so that a resolver that asks many
names at once is answered for each after the same delay. Prints "ready" on
its own line and flushes once bound; runs until killed (its standard input
is not read: a script may start it in the background). With --log, each
query and each answer is a line of FILE as it happens ("asked NAME TYPE",
"answered NAME TYPE RCODE"; TYPE a number: 1 for A, 28 for AAAA), for a
test to see which names were asked, how often, and in what order.
"""

import argparse
import heapq
import ipaddress
import select
import socket
import struct
import time

QTYPE_A = 1
RCODE_NOERROR = 0
RCODE_NXDOMAIN = 3
RCODE_REFUSED = 5


def read_question(packet):
    """The question's name (lower case, no trailing dot), type and the end of
    the question; None when the packet cannot be read as one question."""
    at = 12
    labels = []
    while True:
        if at >= len(packet):
            return None
        length = packet[at]
        at += 1
        if length == 0:
            break
        if length & 0xC0 or at + length > len(packet):
            return None  # a pointer in a question: no resolver sends one
        labels.append(packet[at:at + length].decode("ascii", "replace").lower())
        at += length
    if at + 4 > len(packet):
        return None
    qtype, _qclass = struct.unpack("!HH", packet[at:at + 4])
    return ".".join(labels), qtype, at + 4


def answer(packet, names):
    """The answer to packet and what it was for ("NAME TYPE"), or None when
    it is not worth one (too short, an answer itself)."""
    if len(packet) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if flags & 0x8000:
        return None
    opcode = (flags >> 11) & 0xF
    recursion = flags & 0x0100
    question = read_question(packet) if qdcount == 1 and opcode == 0 else None
    if question is None:
        head = struct.pack("!HHHHHH", ident, 0x8000 | (opcode << 11) | recursion | 0x0080 | RCODE_REFUSED,
                           0, 0, 0, 0)
        return head, "? ?", RCODE_REFUSED
    name, qtype, end = question
    addresses = names.get(name)
    records = b""
    count = 0
    if addresses is None:
        rcode = RCODE_NXDOMAIN
    else:
        rcode = RCODE_NOERROR
        if qtype == QTYPE_A:
            for address in addresses:
                records += struct.pack("!HHHIH", 0xC00C, QTYPE_A, 1, 60, 4) + address
                count += 1
    head = struct.pack("!HHHHHH", ident, 0x8000 | 0x0400 | recursion | 0x0080 | rcode, 1, count, 0, 0)
    return head + packet[12:end] + records, f"{name} {qtype}", rcode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--delay", type=float, required=True)
    parser.add_argument("--name", action="append", default=[], metavar="NAME=ADDR")
    parser.add_argument("--log")
    args = parser.parse_args()
    log = open(args.log, "a", buffering=1) if args.log else None

    names = {}
    for entry in args.name:
        name, _, address = entry.partition("=")
        names.setdefault(name.strip().rstrip(".").lower(), []).append(
            ipaddress.IPv4Address(address.strip()).packed)

    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((args.listen, args.port))
    print("ready", flush=True)

    due = []  # (time, sequence, answer, address)
    sequence = 0
    while True:
        timeout = None
        if due:
            timeout = max(0.0, due[0][0] - time.monotonic())
        readable, _, _ = select.select([server], [], [], timeout)
        if readable:
            try:
                packet, sender = server.recvfrom(4096)
            except OSError:
                packet = b""
            made = answer(packet, names)
            if made is not None:
                reply, what, rcode = made
                if log:
                    log.write(f"asked {what}\n")
                heapq.heappush(due, (time.monotonic() + args.delay, sequence, reply, sender, f"{what} {rcode}"))
                sequence += 1
        now = time.monotonic()
        while due and due[0][0] <= now:
            _, _, reply, sender, what = heapq.heappop(due)
            try:
                server.sendto(reply, sender)
            except OSError:
                pass
            if log:
                log.write(f"answered {what}\n")


if __name__ == "__main__":
    main()
