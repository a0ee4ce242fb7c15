"""What the Python benches share: free loopback ports, the programs they start
and stop, and threads run together. Imported from the bench scripts beside it
(their folder is first on the import path when they run)."""

import os
import pathlib
import signal
import socket
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process, limit=30):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the program ended at start")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the program did not listen")


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Companion:
    """platewise-database of the bin folder binary in a program folder of its
    own (a development certificate, a registry folder), its data sources the
    odbc.ini text given, listening on a free port, more [Connection] lines in
    settings; close() stops it and removes the folder."""

    def __init__(self, binary, odbc_ini, settings=""):
        self.home = tempfile.TemporaryDirectory()
        home = pathlib.Path(self.home.name)
        (home / "odbc.ini").write_text(odbc_ini)
        (home / "registry").mkdir()
        env = dict(os.environ, ODBCINI=str(home / "odbc.ini"), SENTROVA_REGISTRY_DIR=str(home / "registry"))
        self.port = free_port()
        (home / "PlatewiseDatabase.ini").write_text(f"[Connection]\nListenPort={self.port}\n{settings}")
        subprocess.run(["bash", str(ROOT / "scripts/dev-cert.sh"), str(home)], check=True, stdout=subprocess.DEVNULL)
        self.process = subprocess.Popen([str(pathlib.Path(binary) / "platewise-database"), "--home", str(home)],
                                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port, self.process)

    def close(self):
        stop(self.process)
        self.home.cleanup()


def run_together(threads):
    """Starts the threads, waits for them all, and answers the seconds they took."""
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return max(time.monotonic() - started, 0.001)
