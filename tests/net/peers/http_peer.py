"""An HTTP peer for the transport's client tests, for what nginx cannot do.

    http_peer.py --answers DIR --log FILE

Listens on 127.0.0.1 (a free port) and prints "port N" once it listens.
Every request head it receives is appended to FILE, followed by a line
"-----". Paths:
  /answer/NAME     the bytes of DIR/NAME.http exactly, then the connection closes
  /echo            200 whose body is the request's head and body, byte for byte
  /digest/MODE     Digest authentication (user "ana", password "s3cret"): MODE
                   "plain" (no qop), "qop" (qop="auth,auth-int"), "sess"
                   (MD5-sess with qop auth), "authint" (qop="auth-int" only);
                   200 "digest ok" when the Authorization answers the
                   challenge, else 401 with it
  /always401       401 with a Digest and a Basic challenge, every time
  /basic           Basic authentication (ana / s3cret): 200 "basic ok" or 401
  /redirect?to=U   302 to U
  /whoami          200 "auth=[<the Authorization header>]"
  /silent          reads the request and never answers
  /kept            200 "kept" with "Connection: keep-alive", then reads the
                   next request on the connection (logged as any) and closes
                   it unanswered: a server whose idle time-out ends as the
                   request arrives
  /kept-hold       as /kept, but the next request is left unanswered on the
                   open connection until the client closes it
  /big-header      a header that never ends, 11 MiB of lines, then silence
Each answer but /answer, /kept and /kept-hold closes the connection
("Connection: close"). Ends when its standard input closes.
"""
import argparse
import base64
import hashlib
import os
import socket
import sys
import threading
import time
from urllib.parse import unquote, urlsplit, parse_qs

USER, PASSWORD, REALM, NONCE, OPAQUE = "ana", "s3cret", "peer realm, with comma", "abc123", "op4que"
log_lock = threading.Lock()
args = None


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def parse_digest(value):
    """The name=value pairs of a Digest Authorization value."""
    if not value.lower().startswith("digest "):
        return {}
    text, pairs, i = value[7:], {}, 0
    while i < len(text):
        while i < len(text) and text[i] in " ,":
            i += 1
        eq = text.find("=", i)
        if eq < 0:
            break
        name = text[i:eq].strip().lower()
        i = eq + 1
        if i < len(text) and text[i] == '"':
            i += 1
            val = ""
            while i < len(text):
                if text[i] == '"':
                    if i + 1 < len(text) and text[i + 1] == '"':
                        val += '"'
                        i += 2
                        continue
                    i += 1
                    break
                val += text[i]
                i += 1
        else:
            end = text.find(",", i)
            end = len(text) if end < 0 else end
            val = text[i:end].strip()
            i = end
        pairs[name] = val
    return pairs


def digest_ok(mode, method, header):
    p = parse_digest(header)
    if p.get("username") != USER or p.get("realm") != REALM or p.get("nonce") != NONCE:
        return False
    ha1 = md5("%s:%s:%s" % (USER, REALM, PASSWORD))
    ha2 = md5("%s:%s" % (method, p.get("uri", "")))
    if mode == "plain":
        return p.get("response") == md5("%s:%s:%s" % (ha1, NONCE, ha2))
    if p.get("qop") != "auth" or "nc" not in p or "cnonce" not in p:
        return False
    if mode == "sess":
        if p.get("algorithm", "").lower() != "md5-sess":
            return False
        ha1 = md5("%s:%s:%s" % (ha1, NONCE, p["cnonce"]))
    expected = md5("%s:%s:%s:%s:auth:%s" % (ha1, NONCE, p["nc"], p["cnonce"], ha2))
    return p.get("response") == expected and p.get("opaque") == OPAQUE


def challenge(mode):
    base = 'Digest realm="%s", nonce="%s", opaque="%s"' % (REALM, NONCE, OPAQUE)
    if mode == "qop":
        return base + ', qop="auth,auth-int"'
    if mode == "sess":
        return base + ', qop="auth", algorithm=MD5-sess'
    if mode == "authint":
        return base + ', qop="auth-int"'
    return base


def answer(status, body, extra=()):
    reason = {200: "OK", 302: "Found", 401: "Unauthorized", 404: "Not Found"}.get(status, "X")
    head = ["HTTP/1.1 %d %s" % (status, reason), "Content-Length: %d" % len(body), "Connection: close"]
    head.extend(extra)
    return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body


def read_head(conn):
    """The next request head and what followed it; None at the end."""
    buffer = b""
    while b"\r\n\r\n" not in buffer:
        data = conn.recv(65536)
        if not data:
            return None
        buffer += data
    return buffer.partition(b"\r\n\r\n")[::2]


def log_head(head):
    with log_lock:
        with open(args.log, "ab") as log:
            log.write(head + b"\r\n-----\r\n")


def handle(conn):
    read = read_head(conn)
    if read is None:
        return
    head, rest = read
    lines = head.split(b"\r\n")
    method, target = lines[0].decode("latin-1").split(" ")[:2]
    headers = {}
    for line in lines[1:]:
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or "0")
    if length < 1000000:
        while len(rest) < length:
            data = conn.recv(65536)
            if not data:
                break
            rest += data
    log_head(head)
    parts = urlsplit(target)
    path = unquote(parts.path)
    auth = headers.get("authorization", "")
    if path.startswith("/answer/"):
        name = os.path.basename(path[len("/answer/"):])
        with open(os.path.join(args.answers, name + ".http"), "rb") as f:
            conn.sendall(f.read())
        return
    if path == "/echo":
        conn.sendall(answer(200, head + b"\r\n\r\n" + rest[:length]))
    elif path.startswith("/digest/"):
        mode = path[len("/digest/"):]
        if auth and digest_ok(mode, method, auth):
            conn.sendall(answer(200, b"digest ok"))
        else:
            conn.sendall(answer(401, b"", ["WWW-Authenticate: " + challenge(mode)]))
    elif path == "/always401":
        conn.sendall(answer(401, b"no", ["WWW-Authenticate: " + challenge("qop"), 'WWW-Authenticate: Basic realm="b"']))
    elif path == "/basic":
        good = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        if auth == good:
            conn.sendall(answer(200, b"basic ok"))
        else:
            conn.sendall(answer(401, b"", ['WWW-Authenticate: Basic realm="peer"']))
    elif path == "/redirect":
        conn.sendall(answer(302, b"", ["Location: " + parse_qs(parts.query)["to"][0]]))
    elif path == "/whoami":
        conn.sendall(answer(200, ("auth=[%s]" % auth).encode("latin-1")))
    elif path in ("/kept", "/kept-hold"):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nkept")
        read = read_head(conn)
        if read is not None:
            log_head(read[0])
            if path == "/kept-hold":
                while conn.recv(65536):
                    pass
    elif path == "/silent":
        while conn.recv(65536):
            pass
    elif path == "/big-header":
        conn.sendall(b"HTTP/1.1 200 OK\r\n")
        line = b"X-Filler: " + b"f" * 1000 + b"\r\n"
        try:
            for _ in range(11 * 1024):
                conn.sendall(line)
            while conn.recv(65536):
                pass
        except OSError:
            pass
    else:
        conn.sendall(answer(404, b"unknown"))


def serve(conn):
    try:
        handle(conn)
    except OSError:
        pass
    finally:
        try:
            conn.shutdown(socket.SHUT_WR)
            conn.settimeout(2)
            while conn.recv(65536):
                pass
        except OSError:
            pass
        conn.close()


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--answers", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("port %d" % listener.getsockname()[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
