"""What the Python benches share: free loopback ports, the programs they start
and stop, threads run together, and the figures they record for
bench/legitimate-loads.sh. Imported from the bench scripts beside it (their
folder is first on the import path when they run); the shell benches record
through `benchlib.py record ...` (see record_from_arguments)."""

import json
import os
import pathlib
import signal
import socket
import subprocess
import sys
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


class Fixture:
    """A throw-away server of the tests (tests/database_service/KIND-fixture.sh,
    KIND postgres or mariadb), started on entry and removed on exit: values
    holds its state (PLATEWISE_PG_PORT, PLATEWISE_MARIADB_PORT, ...), port its
    TCP port, and admin() runs SQL on it as its administrator."""

    def __init__(self, kind):
        self.kind = kind
        self.folder = tempfile.TemporaryDirectory(prefix="bench-" + kind + "-")
        self.state = os.path.join(self.folder.name, "state")
        self.values = {}
        self.port = 0

    def _script(self, command):
        script = ROOT / "tests/database_service" / (self.kind + "-fixture.sh")
        subprocess.run(["bash", str(script), command, self.state], check=True, stdout=subprocess.DEVNULL)

    def __enter__(self):
        self._script("start")
        with open(self.state) as f:
            self.values = dict(line.strip().partition("=")[::2] for line in f if "=" in line)
        self.port = int(self.values["PLATEWISE_PG_PORT" if self.kind == "postgres" else "PLATEWISE_MARIADB_PORT"])
        return self

    def __exit__(self, *exc):
        self._script("stop")
        self.folder.cleanup()

    def admin(self, sql, database="lpr"):
        """Runs sql as the server's administrator; answers what it printed (unaligned, without headings)."""
        if self.kind == "postgres":
            args = ["psql", "-X", "-q", "-h", self.values["PLATEWISE_PG_FOLDER"], "-p", str(self.port), "-U",
                    "platewise_admin", "-d", database, "-v", "ON_ERROR_STOP=1", "-Atc", sql]
            if os.geteuid() == 0:
                args = ["runuser", "-u", "postgres", "--"] + args
        else:
            args = ["mariadb", "--no-defaults", "--socket=" + self.values["PLATEWISE_MARIADB_FOLDER"] + "/mysqld.sock",
                    "-u", "root", "-N", "-D", database, "-e", sql]
        return subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()


def record(load, binary, answered, of=None, lost=0, unit="rows", median=None, last=None, counted=True):
    """Appends one figure of a run to the file that BENCH_RECORD names, as a
    line of JSON (nothing without it): load names the row (the script and what
    it ran), binary the build's bin folder, answered what was answered of `of`
    (rows, sessions, streams, log-ins; or a rate, with unit ".../s"), lost
    what was refused or failed, median and last the times in seconds where
    they fit. counted says that `of` is fixed by the load, so that a build
    answering fewer than another is a shortfall (False where the count is
    what a fixed time let through, and only lost compares)."""
    path = os.environ.get("BENCH_RECORD")
    if not path:
        return
    line = json.dumps({"load": load, "bin": os.path.realpath(str(binary)), "unit": unit, "answered": answered,
                       "of": of, "lost": lost, "median": median, "last": last, "counted": counted})
    with open(path, "a") as f:
        f.write(line + "\n")


def record_from_arguments(arguments):
    """`benchlib.py record LOAD BIN UNIT ANSWERED OF LOST [MEDIAN [LAST]]`, for the
    shell benches (OF, MEDIAN and LAST may be "-"; UNIT ending in "/s" is a rate,
    whose `of` is not fixed)."""
    load, binary, unit, answered, of, lost = arguments[:6]
    times = [None if value == "-" else float(value) for value in arguments[6:8]] + [None, None]
    record(load, binary, float(answered), None if of == "-" else float(of), float(lost), unit, times[0], times[1],
           counted=not unit.endswith("/s"))


if __name__ == "__main__":
    if sys.argv[1:2] != ["record"] or len(sys.argv) < 8:
        raise SystemExit("usage: benchlib.py record LOAD BIN UNIT ANSWERED OF LOST [MEDIAN [LAST]]")
    record_from_arguments(sys.argv[2:])
