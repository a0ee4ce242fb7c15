#!/usr/bin/python3
"""An SFTP server on loopback for the tests (Debian's python3-paramiko).

    sftp_peer.py --root DIR --user U --password P [--port N]
                 [--auth keyboard-interactive,password] [--host-key FILE]

Serves DIR as the file system's root ("/") to one user. --auth names the
login methods offered (default: keyboard-interactive only, whose one prompt
takes the password). --host-key keeps the server's ECDSA key in FILE (made
when missing), so that a restarted peer can show the same key or, with
another file, a different one; without it a fresh key is made. Binds the port
given (0, the default: any free one), prints "port N" on its own line and
flushes; runs until killed or until its standard input closes.
"""

import argparse
import errno
import logging
import os
import socket
import sys
import threading

import paramiko
from paramiko import (SFTPAttributes, SFTPHandle, SFTPServer, SFTPServerInterface,
                      ServerInterface, SFTP_OK, SFTP_FAILURE, SFTP_PERMISSION_DENIED)


class Root:
    def __init__(self, folder):
        self.folder = os.path.realpath(folder)

    def local(self, path):
        # Every remote path is read from the root; nothing leaves the folder.
        path = os.path.normpath("/" + path.replace("\\", "/")).lstrip("/")
        full = os.path.realpath(os.path.join(self.folder, path))
        if full != self.folder and not full.startswith(self.folder + os.sep):
            raise PermissionError(errno.EACCES, "outside the root")
        return full


class Handle(SFTPHandle):
    def stat(self):
        try:
            return SFTPAttributes.from_stat(os.fstat(self.readfile.fileno()))
        except OSError as e:
            return SFTPServer.convert_errno(e.errno)

    def chattr(self, attr):
        return SFTP_OK


class FolderServer(SFTPServerInterface):
    root = None

    def __init__(self, server, *args, **kwargs):
        super().__init__(server, *args, **kwargs)

    def _errno(self, e):
        return SFTPServer.convert_errno(e.errno if e.errno else errno.EACCES)

    def canonicalize(self, path):
        path = os.path.normpath("/" + path.replace("\\", "/"))
        return path.replace("//", "/")

    def list_folder(self, path):
        try:
            local = self.root.local(path)
            out = []
            for name in os.listdir(local):
                attr = SFTPAttributes.from_stat(os.stat(os.path.join(local, name)))
                attr.filename = name
                out.append(attr)
            return out
        except OSError as e:
            return self._errno(e)

    def stat(self, path):
        try:
            return SFTPAttributes.from_stat(os.stat(self.root.local(path)))
        except OSError as e:
            return self._errno(e)

    lstat = stat

    def open(self, path, flags, attr):
        try:
            local = self.root.local(path)
            fd = os.open(local, flags, 0o600)
        except OSError as e:
            return self._errno(e)
        if flags & os.O_WRONLY:
            mode = "ab" if flags & os.O_APPEND else "wb"
        elif flags & os.O_RDWR:
            mode = "a+b" if flags & os.O_APPEND else "r+b"
        else:
            mode = "rb"
        try:
            f = os.fdopen(fd, mode)
        except OSError as e:
            return self._errno(e)
        handle = Handle(flags)
        handle.filename = local
        handle.readfile = f
        handle.writefile = f
        return handle

    def remove(self, path):
        try:
            os.remove(self.root.local(path))
        except OSError as e:
            return self._errno(e)
        return SFTP_OK

    def rename(self, oldpath, newpath):
        try:
            os.rename(self.root.local(oldpath), self.root.local(newpath))
        except OSError as e:
            return self._errno(e)
        return SFTP_OK

    posix_rename = rename

    def mkdir(self, path, attr):
        try:
            os.mkdir(self.root.local(path))
        except OSError as e:
            return self._errno(e)
        return SFTP_OK

    def rmdir(self, path):
        try:
            os.rmdir(self.root.local(path))
        except OSError as e:
            return self._errno(e)
        return SFTP_OK

    def chattr(self, path, attr):
        return SFTP_OK


class Login(ServerInterface):
    def __init__(self, user, password, methods):
        self.user = user
        self.password = password
        self.methods = methods

    def get_allowed_auths(self, username):
        return ",".join(self.methods)

    def check_auth_password(self, username, password):
        if "password" in self.methods and username == self.user and password == self.password:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        if "keyboard-interactive" not in self.methods or username != self.user:
            return paramiko.AUTH_FAILED
        query = paramiko.InteractiveQuery("login", "the peer asks", ("Password: ", False))
        return query

    def check_auth_interactive_response(self, responses):
        if len(responses) == 1 and responses[0] == self.password:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def host_key(path):
    if path and os.path.exists(path):
        return paramiko.ECDSAKey(filename=path)
    key = paramiko.ECDSAKey.generate(bits=256)
    if path:
        key.write_private_key_file(path)
    return key


def serve(connection, key, args, methods):
    transport = paramiko.Transport(connection)
    try:
        transport.add_server_key(key)
        transport.set_subsystem_handler("sftp", SFTPServer, FolderServer)
        transport.start_server(server=Login(args.user, args.password, methods))
        while transport.is_active():
            transport.join(1)
    except Exception as e:  # one client's trouble ends its connection only
        logging.warning("connection ended: %s", e)
    finally:
        transport.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--auth", default="keyboard-interactive")
    parser.add_argument("--host-key", default="")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    FolderServer.root = Root(args.root)
    methods = [m.strip() for m in args.auth.split(",") if m.strip()]
    key = host_key(args.host_key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)

    def watch_stdin():
        try:
            sys.stdin.read()
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, key, args, methods), daemon=True).start()


if __name__ == "__main__":
    main()
