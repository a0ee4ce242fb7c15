#!/usr/bin/python3
"""An FTP server on loopback for the tests (Debian's python3-pyftpdlib).

    ftp_peer.py --root DIR --user U --password P [--port N]

Serves DIR to one user with full rights, passive mode on loopback. Binds the
port given (0, the default: any free one), then prints "port N" on its own
line and flushes, so that the test knows where to connect; runs until killed
or until its standard input closes (the test went away).
"""

import argparse
import logging
import sys
import threading
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.masquerade_address = None
    handler.permit_foreign_addresses = False
    server = FTPServer(("127.0.0.1", args.port), handler)
    server.max_cons = 32

    def watch_stdin():
        # The test's end closes our standard input: stop with it.
        try:
            sys.stdin.read()
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print("port %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
