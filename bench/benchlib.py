"""What the Python benches share: free loopback ports, the programs they start
and stop, and threads run together. Imported from the bench scripts beside it
(their folder is first on the import path when they run)."""

import signal
import socket
import subprocess
import time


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


def run_together(threads):
    """Starts the threads, waits for them all, and answers the seconds they took."""
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return max(time.monotonic() - started, 0.001)
