#!/usr/bin/python3
"""Start cost of both programs: the time from exec until the port accepts a
connection, and the idle memory 1 s after (VmRSS; its anonymous part, the
memory the program itself holds, the rest being pages of mapped files such as
its own code) and threads. Each build given is run in turn, RUNS times,
interleaved so that the noise of a shared machine hits each alike; give the
build to compare with as the reference (another build folder's bin/, e.g. the
main tree's), and read the ratio of the medians.
  bench/program-start.py RUNS LABEL=BINDIR [LABEL=BINDIR ...]
e.g. bench/program-start.py 9 reference=../main/build/bin this=build/bin
Each run uses a temporary program folder with a development certificate and
free loopback ports; nothing is left behind."""
import os, socket, statistics, subprocess, sys, tempfile, time, signal, shutil

DEVCERT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "dev-cert.sh")

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def home_for(program):
    home = tempfile.mkdtemp(prefix="startcost-")
    subprocess.run(["bash", DEVCERT, home], check=True, stdout=subprocess.DEVNULL)
    if program == "platewise":
        p = [free_port() for _ in range(4)]
        text = "[Server]\nHTTPPort=%d\nHTTPSPort=%d\n" % (p[0], p[1])
        for s in ("Cortex", "MuralhaPaulista", "MuralhaPaulistaV1_3", "ReceitaFederal"):
            text += "[%s]\nConnectionPort_HTTP=%d\nConnectionPort_HTTPS=%d\n" % (s, p[2], p[3])
        text += "[Authentication]\nUserName=u\nPassword=p\n[LOG]\nLogActivated=0\n"
        open(os.path.join(home, "Platewise.ini"), "w").write(text)
        port = p[0]
    else:
        port = free_port()
        open(os.path.join(home, "PlatewiseDatabase.ini"), "w").write(
            "[Connection]\nListenPort=%d\nListenAddress=127.0.0.1\n" % port)
    return home, port

def status(pid):
    rss = threads = anonymous = 0
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"): rss = int(line.split()[1])
        if line.startswith("Threads:"): threads = int(line.split()[1])
    for line in open("/proc/%d/smaps_rollup" % pid):
        if line.startswith("Anonymous:"): anonymous = int(line.split()[1])
    return rss, threads, anonymous

def one(binary, program):
    home, port = home_for(program)
    t0 = time.perf_counter()
    proc = subprocess.Popen([binary, "--home", home], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = None
    while time.perf_counter() - t0 < 20:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.05):
                elapsed = time.perf_counter() - t0
                break
        except OSError:
            if proc.poll() is not None: break
            time.sleep(0.0005)
    time.sleep(1.0)
    rss, threads, anonymous = status(proc.pid) if proc.poll() is None else (0, 0, 0)
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)
    shutil.rmtree(home, ignore_errors=True)
    return elapsed, rss, threads, anonymous

def main():
    runs = int(sys.argv[1])
    builds = [a.split("=", 1) for a in sys.argv[2:]]
    results = {}
    for _ in range(runs):
        for label, folder in builds:
            for program in ("platewise", "platewise-database"):
                r = one(os.path.join(folder, program), program)
                results.setdefault((label, program), []).append(r)
    for (label, program), rs in sorted(results.items(), key=lambda kv: (kv[0][1], kv[0][0])):
        ok = [r for r in rs if r[0] is not None]
        if not ok:
            print("%-10s %-20s failed to start" % (label, program)); continue
        print("%-10s %-20s start median %6.1f ms (min %6.1f)  RSS median %6d kB (anonymous %5d kB)  threads %d  (%d runs)" % (
            label, program, 1000 * statistics.median(r[0] for r in ok), 1000 * min(r[0] for r in ok),
            statistics.median(r[1] for r in ok), statistics.median(r[3] for r in ok),
            statistics.median(r[2] for r in ok), len(ok)))

main()
