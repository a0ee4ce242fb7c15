"""A TLS peer for the transport's tests: answers each connection with the
server name (SNI) the client sent, then echoes.

    tls_peer.py --cert FILE --key FILE

Listens on 127.0.0.1 and ::1 (free ports) and prints one line
"port N port6 M" once it listens. Each connection, after its handshake,
first receives "SNI=<name>\\n" ("SNI=-" when the client sent none), then
every byte it sends comes back. Ends when its standard input closes.
"""
import argparse
import socket
import ssl
import sys
import threading

seen = threading.local()


def remember(sslobject, server_name, context):
    seen.name = server_name


def serve(connection, context):
    seen.name = None
    try:
        with context.wrap_socket(connection, server_side=True) as tls:
            tls.sendall(("SNI=%s\n" % (seen.name or "-")).encode())
            while True:
                data = tls.recv(65536)
                if not data:
                    break
                tls.sendall(data)
    except (OSError, ssl.SSLError):
        pass


def accept(listener, context):
    while True:
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(connection, context), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.sni_callback = remember
    v4 = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    v4.bind(("127.0.0.1", 0))
    v4.listen(64)
    v6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    v6.bind(("::1", 0))
    v6.listen(64)
    for listener in (v4, v6):
        threading.Thread(target=accept, args=(listener, context), daemon=True).start()
    print("port %d port6 %d" % (v4.getsockname()[1], v6.getsockname()[1]), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
