#!/usr/bin/python3
"""Runs the README's walk-through as a newcomer would: its own commands,
extracted from README.md, against the built programs on loopback.

    readme_walkthrough.py SOURCE_DIR BUILD_DIR events|database

Each command block of the README that follows a marker
    <!-- walkthrough SCENARIO: KIND -->
belongs to SCENARIO, in README order. KIND is one of
    background WHAT...    a terminal of its own, left running; ready once the
                          ports of WHAT (api, peer, database) listen
    shell                 typed into the one interactive terminal; done when
                          the shell has run it
    shell after-answers N the same, once N combined answers have been printed
    shell after-streams N the same, once the bridge has opened N monitoring
                          streams (its log says so; the README's own wait, for
                          the streams' heads, holds them too)
    file NAME             saved as NAME in the working folder
The blocks run in a scratch folder (with the repository's scripts/ linked into
it), on free ports handed over through the environment variables the README's
commands read, with a program folder of their own (PLATEWISE_HOME). No
network beyond loopback, no root.
"""

import fcntl
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

MARKER = re.compile(r"<!-- walkthrough (\w+): ([^>]*?) -->\n```[a-z]*\n(.*?)\n```", re.S)
ANSWER = '{"Services":'
# Logged once the stream is registered for its session's answers; the bridge's
# "New Monitoring Session" line comes before that, when the request arrives, so
# an answer completed right after it could miss the stream.
STREAM_OPENED = "Interface Events - Monitoring Session Opened: "


def fail(message):
    raise AssertionError(message)


# --- ports, reserved the way tests/support/FreePort.h reserves them --------------

_held = []  # lock files held until this process ends


def _temp_folder():
    for name in ("TMPDIR", "TMP", "TEMP", "TEMPDIR"):
        if os.environ.get(name):
            return os.environ[name]
    return "/tmp"


def free_port():
    """A port outside the kernel's range for outgoing connections, reserved
    among test processes by a lock on a file, and free to bind right now."""
    folder = os.path.join(_temp_folder(), f"sentrova-test-ports-{os.getuid()}")
    os.makedirs(folder, exist_ok=True)
    low, high = 32768, 60999
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ranges:
            low, high = (int(value) for value in ranges.read().split())
    except OSError:
        pass
    if low > 12000:
        first, last = 10000, low - 1
    elif high < 63000:
        first, last = high + 1, 65535
    else:
        fail("no port range outside the outgoing connections' range")
    count = last - first + 1
    start = random.randrange(count)
    for step in range(count):
        port = first + (start + step) % count
        fd = os.open(os.path.join(folder, str(port)), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("0.0.0.0", port))
        except OSError:
            os.close(fd)
            continue
        finally:
            probe.close()
        _held.append(fd)
        return port
    fail("no free TCP port")


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    if not condition():
        fail(f"timed out after {seconds} s waiting for {what}")


# --- the walk-through --------------------------------------------------------------

def blocks(readme, scenario):
    found = [(kind.split(), text) for name, kind, text in MARKER.findall(readme) if name == scenario]
    if not found:
        fail(f"README.md has no walk-through blocks for {scenario}")
    return found


class Walkthrough:
    def __init__(self, source, build, scenario):
        self.source, self.build, self.scenario = source, build, scenario
        self.folder = tempfile.mkdtemp(prefix=f"readme-walkthrough-{scenario}-")
        self.work = os.path.join(self.folder, "work")
        self.home = os.path.join(self.folder, "home")
        os.makedirs(self.work)
        os.makedirs(self.home)
        # The README's commands start from the repository's folder.
        os.symlink(os.path.join(source, "scripts"), os.path.join(self.work, "scripts"))
        self.ports = {name: free_port() for name in ("http", "https", "gateway_http", "gateway_https")}
        self.ports["peer"] = free_port()
        self.ports["database"] = free_port()
        settings = (f"[Server]\nHTTPPort={self.ports['http']}\nHTTPSPort={self.ports['https']}\n"
                    "[LOG]\nLogActivated=1\n")
        for section in ("Cortex", "MuralhaPaulista", "MuralhaPaulistaV1_3", "ReceitaFederal"):
            settings += (f"[{section}]\nConnectionPort_HTTP={self.ports['gateway_http']}\n"
                         f"ConnectionPort_HTTPS={self.ports['gateway_https']}\n")
        with open(os.path.join(self.home, "Platewise.ini"), "w") as ini:
            ini.write(settings)
        # The programs are built already, and other tests run them meanwhile:
        # run.sh starts them as built (a build here could relink them under
        # those tests, as a new commit's build identity does).
        self.env = dict(os.environ,
                        BUILD_DIR=build,
                        PLATEWISE_RUN_AS_BUILT="1",
                        PLATEWISE_HOME=self.home,
                        PLATEWISE_URL=f"http://127.0.0.1:{self.ports['http']}",
                        PEER_PORT=str(self.ports["peer"]),
                        PLATEWISE_DATABASE_PORT=str(self.ports["database"]))
        self.env.pop("ODBCINI", None)
        self.terminals = []  # (kinds, process, output path) of the background terminals
        self.shell = None
        self.shell_output = os.path.join(self.folder, "shell.txt")
        self.done = 0

    # The terminals.

    def background(self, what, text):
        output = os.path.join(self.folder, f"terminal-{len(self.terminals) + 1}.txt")
        process = subprocess.Popen(["bash", "-c", text], cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=open(output, "wb"), stderr=subprocess.STDOUT, start_new_session=True)
        self.terminals.append((what, process, output))
        ports = {"api": ["http", "https"], "peer": ["peer"], "database": ["database"]}
        for name in what:
            for port in ports[name]:
                wait_for(lambda: listening(self.ports[port]) or process.poll() is not None, 300,
                         f"{name} to listen on {self.ports[port]}")
                if process.poll() is not None:
                    fail(f"the terminal running\n{text}\nended with {process.returncode}")

    def shell_text(self):
        with open(self.shell_output, "rb") as output:
            return output.read().decode("utf-8", "replace")

    def server_log(self):
        text = ""
        for name in sorted(os.listdir(self.home)):
            if name.startswith("Platewise_Server_"):
                with open(os.path.join(self.home, name), "rb") as log:
                    text += log.read().decode("utf-8", "replace")
        return text

    def type(self, text):
        if self.shell is None:
            self.shell = subprocess.Popen(["bash"], cwd=self.work, env=self.env, stdin=subprocess.PIPE,
                                          stdout=open(self.shell_output, "wb"), stderr=subprocess.STDOUT,
                                          start_new_session=True)
        self.done += 1
        mark = f"__walkthrough_block_{self.done}_done__"
        self.shell.stdin.write((text + f"\necho {mark}\n").encode())
        self.shell.stdin.flush()
        wait_for(lambda: mark in self.shell_text() or self.shell.poll() is not None, 120, f"the shell to run\n{text}")
        if self.shell.poll() is not None:
            fail(f"the shell ended while running\n{text}")

    def run(self, readme):
        for kind, text in blocks(readme, self.scenario):
            if kind[0] == "background":
                self.background(kind[1:], text)
            elif kind[0] == "file":
                with open(os.path.join(self.work, kind[1]), "w") as saved:
                    saved.write(text + "\n")
            elif kind[0] == "shell":
                if len(kind) == 3 and kind[1] == "after-answers":
                    count = int(kind[2])
                    wait_for(lambda: self.shell_text().count(ANSWER) >= count, 60, f"{count} answers on the stream")
                elif len(kind) == 3 and kind[1] == "after-streams":
                    count = int(kind[2])
                    wait_for(lambda: self.server_log().count(STREAM_OPENED) >= count, 60,
                             f"{count} monitoring streams to open")
                elif len(kind) != 1:
                    fail(f"unknown walk-through block kind {kind}")
                self.type(text)
            else:
                fail(f"unknown walk-through block kind {kind}")

    def stop(self):
        """Ends every terminal; answers the background terminals' outputs."""
        if self.shell is not None and self.shell.poll() is None:
            self.shell.stdin.close()
            try:
                self.shell.wait(10)
            except subprocess.TimeoutExpired:
                pass
        for group in [self.shell] + [process for _, process, _ in self.terminals]:
            if group is None:
                continue
            try:
                os.killpg(group.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        codes = {}
        for what, process, _ in self.terminals:
            try:
                codes[" ".join(what)] = process.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                codes[" ".join(what)] = "still running after 30 s"
        if self.shell is not None:
            try:
                self.shell.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.shell.pid, signal.SIGKILL)
        return codes

    def outputs(self):
        texts = {}
        for what, _, path in self.terminals:
            with open(path, "rb") as output:
                texts[" ".join(what)] = output.read().decode("utf-8", "replace")
        return texts

    def report(self):
        print(f"--- the shell ({self.shell_output}):\n{self.shell_text() if os.path.exists(self.shell_output) else ''}")
        for what, text in self.outputs().items():
            print(f"--- the terminal running {what}:\n{text}")
        for name in sorted(os.listdir(self.home)):
            if name.startswith("Platewise_"):
                with open(os.path.join(self.home, name), "rb") as log:
                    print(f"--- {name}:\n{log.read().decode('utf-8', 'replace')}")


# --- what each scenario must have shown ------------------------------------------------

def answers_in(text):
    """The combined answers printed by the README's stream reader. Its line may
    follow curl's raw part on the same line: no line break ends a part."""
    found = []
    for line in text.splitlines():
        if "answer: " in line:
            found.append(json.loads(line[line.index("answer: ") + len("answer: "):]))
    return found


def check_events(walk, codes):
    shell = walk.shell_text()
    api = walk.outputs()["api"]
    ports = walk.ports
    for line in (f"platewise: listening on 0.0.0.0:{ports['http']} (HTTP, API)",
                 f"platewise: listening on 0.0.0.0:{ports['https']} (HTTPS, API)",
                 "platewise: warning: the built-in account (XPAAE / xpaae) is in effect"):
        if line not in api:
            fail(f"the bridge's terminal lacks: {line}")
    for text in ('"nOnce":"', '{"Response":"wrOK"}', '{"Response":"wrOk"}',
                 "stHTTPRequest ['ftURL', 'ftHTTPMethod', 'ftHTTPHeaders', 'ftUsername', 'ftPassword', "
                 "'ftHTTPData', 'ftFieldsFilter']"):
        if text not in shell:
            fail(f"the shell lacks: {text}")
    # The shell's digest and the Python one agree.
    digest = re.search(r"__digest=([0-9A-F]{32})", shell)
    if not digest or shell.count(digest.group(1)) < 2:
        fail("the Python digest differs from the shell's")
    expected = {"Services": [{"ServiceType": "stHTTPRequest", "ServiceName": "Consulta",
                              "Data": [{"Key": "placa", "Value": "ABC1D23"},
                                       {"Key": "situacao", "Value": "sem restricao"}]}],
                "CustomData": {"RecordNumber": 1}}
    if answers_in(shell) != [expected]:
        fail(f"the stream reader printed {answers_in(shell)}, not {[expected]}")
    # curl shows the raw part: the delimiter line, the two headers, and the body.
    body = json.dumps(expected, separators=(",", ":"))
    raw = f"--myBoundary\r\nContent-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n"
    if raw not in shell or body not in shell:
        fail("curl did not show the raw part of the answer")
    if codes.get("api") != 0:
        fail(f"the bridge did not stop cleanly on SIGTERM: {codes.get('api')}")


def check_database(walk, codes):
    shell = walk.shell_text()
    api = walk.outputs()["api database"]
    line = (f"platewise-database: listening on 127.0.0.1:{walk.ports['database']} "
            "(HTTPS, /PlatewiseDatabase/QueryLPR and TestConnection)")
    for text in (line, "run.sh: set [Requests] CaFile=SSLRootCert in "):
        if text not in api:
            fail(f"the terminal of run.sh --with-database lacks: {text}")
    for text in ('{"Result":"Connected"}', '{"Response":"wrOk"}',
                 '{"Services":[{"ServiceType":"stDatabase","ServiceName":"lpr"}]}',
                 '{"Services":[{"ServiceType":"stDatabase","ServiceName":"lpr","Data":'
                 '[{"Key":"plate","Value":"ABC1D23"},{"Key":"camera","Value":"Gate 1"}]}]}'):
        if text not in shell:
            fail(f"the shell lacks: {text}")
    for program in ("platewise", "platewise-database"):
        heard = api.count(f"{program}: SIGTERM received, stopping")
        if heard != 1:
            fail(f"{program} reported the stop {heard} times, not once")
    if codes.get("api database") == "still running after 30 s":
        fail("run.sh --with-database did not stop")
    if "run.sh: took [Requests] CaFile=SSLRootCert out of " not in api:
        fail("run.sh --with-database left CaFile=SSLRootCert in Platewise.ini")


def main():
    source, build, scenario = sys.argv[1:4]
    with open(os.path.join(source, "README.md")) as readme_file:
        readme = readme_file.read()
    walk = Walkthrough(os.path.abspath(source), os.path.abspath(build), scenario)
    ok = False
    try:
        walk.run(readme)
        if scenario == "events":
            walk.type('echo "__digest=$digest"')
        codes = walk.stop()
        {"events": check_events, "database": check_database}[scenario](walk, codes)
        ok = True
        print(f"the README's {scenario} walk-through reached its combined answers")
    finally:
        if not ok:
            walk.stop()
            walk.report()
        shutil.rmtree(walk.folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
