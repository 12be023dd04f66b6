#!/usr/bin/python3
"""Memory of the whole program through a feeder batch.

Starts the real binary headless with a virtual feeder of N A4 sheets (colour, 300 dpi), connects
one WebSocket client, sends "startScan", reads every pushed page and prints the process's VmHWM
(peak resident memory) and VmRSS every few pages and at the end. Then, with --documents, fetches
/pdf twice (first after the scan, and again) and /tiff once, with the memory the document adds
and its time against `tiffcp -c lzw` copying the same TIFF file.

    /usr/bin/python3 bench/scan_memory.py build/src/shell/tavimo 100 300 [--documents] [--device BIN]

With --device (the device_alone benchmark program), the same profile is also read by the device
alone, right before the whole program scans it, and pages/s are given as a ratio against it.
--delay MS makes the virtual device take that much longer per page, like a slower feeder.

The service's home (settings, page store) is a throw-away folder under ~/.cache, on disk.
"""
import argparse
import asyncio
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import websockets

WS_PORTS = (1001, 2001, 3001, 4001, 5001)
HTTP_PORTS = (1034, 1134, 2134, 3134, 4134)
WS_PORT = HTTP_PORT = 0   # the first of each list that this process bound (others may run)


def status(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0   # MiB
    return 0.0


def cpu_seconds(pid):
    """User and system CPU time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def listening_ports(pid):
    """The TCP ports the process listens on."""
    out = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
    ports = set()
    for line in out.splitlines():
        if "pid=%d," % pid in line:
            ports.add(int(line.split()[3].rsplit(":", 1)[1]))
    return ports


def write_profile(home, sheets, delay_ms):
    """A virtual feeder of `sheets` pages, each taking at least `delay_ms` to come out."""
    profile = os.path.join(home, "scanners.json")
    with open(profile, "w") as f:
        json.dump({"devices": [{"name": "Feeder", "feeder": True, "feederSheets": sheets, "delayMs": delay_ms}]}, f)
    return profile


def device_alone(binary, profile):
    """Pages/s of the device read on one thread with nothing around it."""
    out = subprocess.run([binary, profile], capture_output=True, text=True, check=True).stdout.split()
    return int(out[0]) / float(out[1])


def start(binary, home, profile):
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_RUNTIME_DIR": os.path.join(home, "run"),
                "TMPDIR": os.path.join(home, "tmp"), "QT_QPA_PLATFORM": "offscreen",
                "TAVIMO_VIRTUAL_SCANNER": profile})
    for key in ("XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"):
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 60
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("service ended: " + proc.stderr.read().decode(errors="replace"))
        ports = listening_ports(proc.pid)
        if ports & set(WS_PORTS) and ports & set(HTTP_PORTS):
            time.sleep(0.5)   # the last binds
            global WS_PORT, HTTP_PORT
            ports = listening_ports(proc.pid)
            WS_PORT = min(ports & set(WS_PORTS))
            HTTP_PORT = min(ports & set(HTTP_PORTS))
            return proc
        time.sleep(0.05)
    stop(proc)
    raise RuntimeError("service did not listen (are other instances holding every port?)")


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


async def scan(pid, sheets):
    ws = await websockets.connect("ws://127.0.0.1:%d" % WS_PORT, max_size=None, ping_interval=None)
    await ws.send(json.dumps({"cmd_type": "startScan", "config": {
        "deviceIndex": 0, "autoFeedEnable": True, "autoFeed": True, "colorMode": "RGB",
        "dpi_x": 300, "dpi_y": 300}}))
    pages, started, step = 0, time.time(), max(1, sheets // 10)
    while True:
        message = json.loads(await asyncio.wait_for(ws.recv(), 600))
        if message["cmd_type"] == "scanComplete":
            break
        if message["cmd_type"] == "getImageById":
            pages += 1
            if pages % step == 0:
                print("  %5d pages  VmHWM %7.0f MiB  VmRSS %7.0f MiB  %.1f s"
                      % (pages, status(pid, "VmHWM"), status(pid, "VmRSS"), time.time() - started), flush=True)
    seconds = time.time() - started
    await ws.close()
    return pages, seconds, message


def fetch(path):
    started = time.time()
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (HTTP_PORT, path), timeout=600) as r:
        body = r.read()
    return body, time.time() - started


def reset_peak(pid):
    # Writing 5 to clear_refs resets VmHWM to the current RSS (Linux 4.0+).
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def documents(pid, home):
    for name in ("first", "again"):
        body, seconds = fetch("/pdf")
        print("  /pdf %-5s %.3f s  %.1f MiB" % (name, seconds, len(body) / 1048576.0), flush=True)
    rss = status(pid, "VmRSS")
    reset_peak(pid)
    body, seconds = fetch("/tiff")
    extra = status(pid, "VmHWM") - rss
    path = os.path.join(home, "doc.tiff")
    with open(path, "wb") as f:
        f.write(body)
    del body
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.time()
    subprocess.run(["tiffcp", "-c", "lzw", path, os.path.join(home, "copy.tiff")], check=True)
    tiffcp = time.time() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    print("  /tiff %.2f s, +%.0f MiB peak; tiffcp -c lzw %.2f s (max RSS %.0f MiB); ratio %.2f"
          % (seconds, extra, tiffcp, after.ru_maxrss / 1024.0, seconds / tiffcp), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("pages", type=int, nargs="+")
    parser.add_argument("--documents", action="store_true")
    parser.add_argument("--device", help="the device_alone program: pages/s as a ratio against it")
    parser.add_argument("--delay", type=int, default=0, help="ms the virtual device takes per page (a slower feeder)")
    args = parser.parse_args()
    base = os.path.join(os.path.expanduser("~"), ".cache")
    os.makedirs(base, exist_ok=True)
    for sheets in args.pages:
        home = tempfile.mkdtemp(prefix="tavimo-bench-", dir=base)
        profile = write_profile(home, sheets, args.delay)
        alone = device_alone(os.path.abspath(args.device), profile) if args.device else 0
        for attempt in range(3):
            try:
                proc = start(os.path.abspath(args.binary), home, profile)
                break
            except RuntimeError as e:   # another instance may hold the ports for a moment
                print("  start failed (%s), again" % e, flush=True)
                time.sleep(5)
        else:
            continue
        try:
            print("%d A4 colour pages at 300 dpi:" % sheets, flush=True)
            cpu = cpu_seconds(proc.pid)
            pages, seconds, reply = asyncio.run(scan(proc.pid, sheets))
            cpu = cpu_seconds(proc.pid) - cpu
            hwm = status(proc.pid, "VmHWM")
            store = os.path.join(home, ".cache", "tavimo")
            files = [f for d in os.listdir(store) for f in os.listdir(os.path.join(store, d))]
            print("  page store: %d bitmap files, %d form files"
                  % (sum(f.startswith("page-") for f in files), sum(f.startswith("form-") for f in files)))
            print("  done: %d pages in %.1f s (%.2f pages/s); VmHWM %.0f MiB, %.2f MiB per page; VmRSS %.0f MiB"
                  % (pages, seconds, pages / seconds, hwm, hwm / max(pages, 1), status(proc.pid, "VmRSS")),
                  flush=True)
            print("  CPU time %.0f ms per page (%.2f cores busy on average)"
                  % (1000.0 * cpu / max(pages, 1), cpu / seconds), flush=True)
            if alone:
                print("  device alone %.2f pages/s; the whole program %.2f× that" % (alone, pages / seconds / alone),
                      flush=True)
            if args.documents:
                documents(proc.pid, home)
        finally:
            stop(proc)
            err = proc.stderr.read().decode(errors="replace")
            if proc.returncode not in (0, -signal.SIGTERM):
                print("  service ended with %s: %s" % (proc.returncode, err[-2000:]))
            left = os.path.join(home, ".cache", "tavimo")
            if os.path.isdir(left) and os.listdir(left):
                print("  left in the page store folder:", os.listdir(left))
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
