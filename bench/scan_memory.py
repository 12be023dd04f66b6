#!/usr/bin/python3
"""Memory of the whole program through a feeder batch.

Starts the real binary headless with a virtual feeder of N A4 sheets (colour, 300 dpi), connects
one WebSocket client, sends "startScan", reads every pushed page and prints the process's VmHWM
(peak resident memory) and VmRSS every few pages and at the end. Then, with --documents, fetches
/pdf twice (first after the scan, and again) and /tiff, with the memory the document adds
and its time against `tiffcp -c lzw:2` copying the same TIFF file; then /tiff again, served
from the kept file, against reading the same bytes from a file.

    /usr/bin/python3 bench/scan_memory.py build/src/shell/tavimo 100 300 [--documents] [--device BIN]

With --device (the device_alone benchmark program), the same profile is also read by the device
alone, right before the whole program scans it, and pages/s are given as a ratio against it.
--delay MS makes the virtual device take that much longer per page, like a slower feeder.

With --paper (the make_pages benchmark program) the pages are realistic scans instead of the
virtual device's clean drawings: tinted paper with sensor noise, a heading, 40 lines of text and a
photo block, made by make_pages into PPM files that the virtual device reads. Each batch is run
--runs times (default 3) in each --mode (colour, grey, bw) (with --clean twice: the program's own
deskew, border detection and blank-page marking off, then on, and the two compared; --crooked
turns each sheet a little and lays it on a dark backing) and prints, per run and as
min/median/max: the disk the run folder takes per page against the raw bitmap, the service's CPU
per page against one libjpeg-turbo quality-90 encode of the same page (make_pages jpeg), with and
without the device's own share (the virtual device reading the PPM files, measured alone), and
pages/s against the device alone (--device is then required).

    /usr/bin/python3 bench/scan_memory.py build-bench/src/shell/tavimo 100 --device build-bench/bench/device_alone \
        --paper build-bench/bench/make_pages [--mode colour grey bw] [--runs 3]

The service's home (settings, page store) is a throw-away folder under ~/.cache, on disk.
"""
import argparse
import asyncio
import json
import os
import resource
import shutil
import signal
import statistics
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


def write_profile(home, sheets, delay_ms, images=None):
    """A virtual feeder of `sheets` pages, each taking at least `delay_ms` to come out (the image
    files in turn when given)."""
    profile = os.path.join(home, "scanners.json")
    device = {"name": "Feeder", "feeder": True, "feederSheets": sheets, "delayMs": delay_ms}
    if images:
        device["images"] = [images[i % len(images)] for i in range(sheets)]
    with open(profile, "w") as f:
        json.dump({"devices": [device]}, f)
    return profile


def device_run(binary, profile, pixel_type=2):
    """Pages, seconds and CPU seconds of the device read on one thread with nothing around it."""
    out = subprocess.run([binary, profile, str(pixel_type)], capture_output=True, text=True,
                         check=True).stdout.split()
    return int(out[0]), float(out[1]), float(out[2])


def device_alone(binary, profile):
    """Pages/s of the device read on one thread with nothing around it."""
    pages, seconds, _ = device_run(binary, profile)
    return pages / seconds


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


def start_retrying(binary, home, profile, attempts=10):
    """start(), again a few times while other instances (tests, other benchmarks) hold the ports."""
    for attempt in range(attempts):
        try:
            return start(binary, home, profile)
        except RuntimeError as e:
            if attempt == attempts - 1:
                raise
            print("  start failed (%s), again" % e, flush=True)
            time.sleep(10)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


# The cleaning steps done by the program itself (the virtual device does none of them).
CLEANING_ON = {"autoDeskew": True, "autoBorderDetection": True, "blankPages": "mark"}
CLEANING_OFF = {"autoDeskew": False, "autoBorderDetection": False, "blankPages": "keep"}


async def scan(pid, sheets, color_mode="RGB", quiet=False, extra=None):
    ws = await websockets.connect("ws://127.0.0.1:%d" % WS_PORT, max_size=None, ping_interval=None)
    config = {"deviceIndex": 0, "autoFeedEnable": True, "autoFeed": True, "colorMode": color_mode,
              "dpi_x": 300, "dpi_y": 300}
    config.update(extra or {})
    await ws.send(json.dumps({"cmd_type": "startScan", "config": config}))
    pages, started, step = 0, time.time(), max(1, sheets // 10)
    while True:
        message = json.loads(await asyncio.wait_for(ws.recv(), 600))
        if message["cmd_type"] == "scanComplete":
            break
        if message["cmd_type"] == "getImageById":
            pages += 1
            if pages % step == 0 and not quiet:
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
    # The same work from outside: LZW with the horizontal predictor, as the service writes
    # grey and colour pages (tiffcp also has to decode the strips it copies).
    subprocess.run(["tiffcp", "-c", "lzw:2", path, os.path.join(home, "copy.tiff")], check=True)
    tiffcp = time.time() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    print("  /tiff %.2f s, +%.0f MiB peak; tiffcp -c lzw:2 %.2f s (max RSS %.0f MiB); ratio %.2f"
          % (seconds, extra, tiffcp, after.ru_maxrss / 1024.0, seconds / tiffcp), flush=True)
    # An unchanged list again: served from the kept file, against reading that many bytes
    # from a file of the same size here.
    again, again_seconds = fetch("/tiff")
    started = time.time()
    with open(path, "rb") as f:
        plain = f.read()
    read_seconds = time.time() - started
    print("  /tiff again %.3f s (%s); reading the same bytes from a file %.3f s; ratio %.1f"
          % (again_seconds, "same bytes" if again == plain else "DIFFERENT BYTES", read_seconds,
             again_seconds / max(read_seconds, 1e-6)), flush=True)


MODES = {"colour": ("RGB", 2), "grey": ("GRAY", 1), "bw": ("BW", 0)}


def raw_bytes(width, height, mode):
    """The bitmap's size in memory: rows padded to 32 bits as QImage keeps them."""
    bits = {"colour": 24, "grey": 8, "bw": 1}[mode]
    return (width * bits + 31) // 32 * 4 * height


def ppm_size(path):
    with open(path, "rb") as f:
        fields = f.read(64).split()
    return int(fields[1]), int(fields[2])


def folder_bytes(folder, prefix=""):
    total = 0
    for d, _, names in os.walk(folder):
        total += sum(os.path.getsize(os.path.join(d, n)) for n in names if n.startswith(prefix))
    return total


def settled_store(store, timeout=120):
    """Waits until the page files stop changing (the writer has caught up); their total size."""
    last, since, deadline = -1, time.time(), time.time() + timeout
    while time.time() < deadline:
        size = folder_bytes(store)
        if size != last:
            last, since = size, time.time()
        elif time.time() - since > 1.5:
            break
        time.sleep(0.25)
    return last


def spread(values):
    values = sorted(values)
    return "%s / %s / %s" % tuple("%.3g" % v for v in (values[0], statistics.median(values), values[-1]))


def realistic(args):
    """Batches of realistic scans: disk, CPU and pages/s per mode, over several runs."""
    base = os.path.join(os.path.expanduser("~"), ".cache")
    os.makedirs(base, exist_ok=True)
    pages_dir = tempfile.mkdtemp(prefix="tavimo-paper-", dir=base)
    try:
        subprocess.run([os.path.abspath(args.paper), "pages", pages_dir, str(args.distinct), str(args.noise)]
                       + (["crooked"] if args.crooked else []),
                       check=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        images = sorted(os.path.join(pages_dir, n) for n in os.listdir(pages_dir))
        width, height = ppm_size(images[0])
        for mode in args.mode:
            color_mode, pixel_type = MODES[mode]
            jpeg_ms = statistics.median(float(subprocess.run(
                [os.path.abspath(args.paper), "jpeg", image, mode], capture_output=True, text=True, check=True,
                env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout) for image in images[:3])
            raw = raw_bytes(width, height, mode)
            for sheets in args.pages:
                rows = []
                print("%d realistic %s%s pages (%dx%d, noise %.1f), libjpeg-turbo q90 encode %.1f ms, raw %.1f MiB:"
                      % (sheets, "crooked " if args.crooked else "", mode, width, height, args.noise, jpeg_ms, raw / 1048576.0), flush=True)
                cleaning = [CLEANING_OFF, CLEANING_ON] if args.clean else [None]
                pairs = []
                for run, extra in ((r, e) for r in range(args.runs) for e in cleaning):
                    home = tempfile.mkdtemp(prefix="tavimo-bench-", dir=base)
                    try:
                        profile = write_profile(home, sheets, args.delay, images)
                        d_pages, d_seconds, d_cpu = device_run(os.path.abspath(args.device), profile, pixel_type)
                        proc = start_retrying(os.path.abspath(args.binary), home, profile)
                        try:
                            cpu = cpu_seconds(proc.pid)
                            pages, seconds, _ = asyncio.run(scan(proc.pid, sheets, color_mode, quiet=True,
                                                                 extra=extra))
                            store = os.path.join(home, ".cache", "tavimo")
                            total = settled_store(store)
                            cpu = cpu_seconds(proc.pid) - cpu
                            page_files = folder_bytes(store, "page-")
                            if args.documents:
                                documents(proc.pid, home)
                        finally:
                            stop(proc)
                    finally:
                        shutil.rmtree(home, ignore_errors=True)
                    n = max(pages, 1)
                    row = {"disk": total / n / raw, "files": page_files / n / raw,
                           "mib": total / n / 1048576.0,
                           "cpu": 1000.0 * cpu / n / jpeg_ms,
                           "own": (1000.0 * cpu / n - 1000.0 * d_cpu / max(d_pages, 1)) / jpeg_ms,
                           "cpu_ms": 1000.0 * cpu / n, "device_ms": 1000.0 * d_cpu / max(d_pages, 1),
                           "rate": (pages / seconds) / (d_pages / d_seconds), "pps": pages / seconds}
                    rows.append(row)
                    if extra is not None:
                        print("  cleaning %s:" % ("on" if extra is CLEANING_ON else "off"), end="")
                        if extra is CLEANING_ON:
                            pairs.append((rows[-2], row))
                    print("  run %d: %d pages; disk %.2f MiB/page = %.3f× raw (page files %.3f×); CPU %.0f ms/page "
                          "= %.2f JPEG encodes (device's share %.0f ms: service alone %.2f); %.2f pages/s = %.2f× "
                          "the device alone" % (run + 1, pages, row["mib"], row["disk"], row["files"], row["cpu_ms"],
                                                row["cpu"], row["device_ms"], row["own"], row["pps"], row["rate"]),
                          flush=True)
                print("  min / median / max: disk × raw %s; page files × raw %s; CPU in JPEG encodes %s "
                      "(service alone %s); pages/s × device alone %s"
                      % (spread([r["disk"] for r in rows]), spread([r["files"] for r in rows]),
                         spread([r["cpu"] for r in rows]), spread([r["own"] for r in rows]),
                         spread([r["rate"] for r in rows])), flush=True)
                if pairs:
                    # Each run's batch with deskew, border and blank pages on against the same
                    # batch with them off, run right before it.
                    print("  cleaning on / off, min / median / max: pages/s %s; CPU ms per page added %s"
                          " (%s JPEG encodes)"
                          % (spread([on["pps"] / off["pps"] for off, on in pairs]),
                             spread([on["cpu_ms"] - off["cpu_ms"] for off, on in pairs]),
                             spread([(on["cpu_ms"] - off["cpu_ms"]) / jpeg_ms for off, on in pairs])), flush=True)
    finally:
        shutil.rmtree(pages_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("pages", type=int, nargs="+")
    parser.add_argument("--documents", action="store_true")
    parser.add_argument("--device", help="the device_alone program: pages/s as a ratio against it")
    parser.add_argument("--delay", type=int, default=0, help="ms the virtual device takes per page (a slower feeder)")
    parser.add_argument("--paper", help="the make_pages program: realistic scans instead of drawn pages")
    parser.add_argument("--mode", nargs="+", default=["colour"], choices=sorted(MODES), help="with --paper")
    parser.add_argument("--runs", type=int, default=3, help="with --paper: runs of each batch")
    parser.add_argument("--distinct", type=int, default=10, help="with --paper: different pages, used in turn")
    parser.add_argument("--noise", type=float, default=2.5, help="with --paper: sensor noise (standard deviation)")
    parser.add_argument("--crooked", action="store_true",
                        help="with --paper: sheets turned by 0.5 to 3 degrees on a dark backing")
    parser.add_argument("--clean", action="store_true",
                        help="with --paper: each run twice, deskew/border/blank pages off and on, compared")
    args = parser.parse_args()
    if args.paper:
        if not args.device:
            parser.error("--paper needs --device")
        return realistic(args)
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
