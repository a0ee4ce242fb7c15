#!/usr/bin/python3
# A stand-in for a platewise-database worker (database_service/DatabaseWorker.h)
# that speaks its frames (DatabaseWorkerFrames.h) and answers every request
# with one row, {"plate": "FAKE1"}, for tests of the main process's side
# (DatabaseWorkersTest.cpp). Its start is told by the file named in
# FAKE_WORKER_FOLDER: the first worker started closes each channel once its
# first answer has gone (then writes "closed" there) and exits a second
# later, as a worker that ends while its channel waits for the next request;
# every later one serves for as long as the main process keeps it.
import os
import socket
import struct
import sys
import threading
import time

HEAD = struct.Struct("<IBQ")
CONTROL = socket.socket(fileno=3)
folder = os.environ["FAKE_WORKER_FOLDER"]
starts = os.path.join(folder, "starts")
with open(starts, "a") as f:
    f.write("start\n")
with open(starts) as f:
    first = sum(1 for _ in f) == 1
write_lock = threading.Lock()


def read_exactly(sock, size):
    data = b""
    while len(data) < size:
        part = sock.recv(size - len(data))
        if not part:
            return None
        data += part
    return data


def read_frame(sock):
    head = read_exactly(sock, HEAD.size)
    if head is None:
        return None
    length, kind, request = HEAD.unpack(head)
    payload = read_exactly(sock, length) if length else b""
    return kind, request, payload


def text(value):
    value = value.encode()
    return struct.pack("<I", len(value)) + value


def answer(request):
    payload = (struct.pack("<BBB", 1, 0, 0) + text("Success") + text("") + struct.pack("<BQI", 1, 17, 1) +
               text("plate") + text("FAKE1") + struct.pack("<B", 1))
    return HEAD.pack(len(payload), 17, request) + payload


def serve(channel):
    frame = read_frame(channel)
    if frame is None:
        return
    channel.sendall(answer(frame[1]))
    if first:
        channel.close()
        with open(os.path.join(folder, "closed"), "w") as f:
            f.write("closed\n")
        time.sleep(1)
        os._exit(0)
    while True:
        frame = read_frame(channel)
        if frame is None:
            return
        channel.sendall(answer(frame[1]))


read_frame(CONTROL)  # the settings
with write_lock:
    CONTROL.sendall(HEAD.pack(0, 16, 0))  # ready
while True:
    head, fds, _, _ = socket.recv_fds(CONTROL, HEAD.size, 4)
    if len(head) < HEAD.size:
        os._exit(0)
    length, kind, request = HEAD.unpack(head)
    if length:
        read_exactly(CONTROL, length)
    if kind == 6 and fds:
        threading.Thread(target=serve, args=(socket.socket(fileno=fds[0]),), daemon=True).start()
