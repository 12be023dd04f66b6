#!/usr/bin/python3
"""Attacks on the running service and what they cost a normal client, as ratios against the
same client with no attack, measured in the same run; memory as the growth of the service's RSS
against what the attack would make it hold without limits.

    TAVIMO_BIN=build/src/shell/tavimo /usr/bin/python3 bench/attack_limits.py
    /usr/bin/python3 bench/attack_limits.py <path to tavimo> [--only clients|payloads]

The second part ("payloads") loads, with "loadImageFromUrl", small files that declare far more
pixels than they hold (tests/shell/payloads.py: a GIF of 4000 x 4000 x 48 frames, a TIFF of
8 RGB pages of 16384 x 16384, a PDF of 200 pages of 200 x 200 inches), each into a fresh
service, and prints the service's peak memory (VmHWM) before the load (the reference) and after
it, their ratio, the pages loaded and the seconds the command held the queue. Give it an old and
a new build to compare.

Uses the fixed ports: run it while no other instance is running."""
import argparse
import asyncio
import http.server
import json
import os
import statistics
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "shell"))
os.environ.setdefault("TAVIMO_BIN", os.path.join(here, "..", "build", "src", "shell", "tavimo"))
from service import HTTP_PORTS, WS_PORTS, Service, connect, receive  # noqa: E402
import payloads  # noqa: E402
from test_limits import (MIB, PAGES, close_all, http_get, noise_image, open_sockets, rss_mib,  # noqa: E402
                         text_frame, ws_handshake)

LIMIT = 60.0  # seconds a normal client waits at most


def normal_client_seconds(port=WS_PORTS[0]):
    """Time for a normal client to connect and get an answer; LIMIT when it does not."""
    async def go():
        ws = await connect(port)
        await ws.send('{"cmd_type":"getImageCount"}')
        await receive(ws, LIMIT)
        await ws.close()

    start = time.monotonic()
    try:
        asyncio.run(asyncio.wait_for(go(), LIMIT))
        http_get(HTTP_PORTS[0], timeout=LIMIT)
    except Exception as e:  # refused, reset, timed out: not served either way
        print("  normal client not served: %r" % e)
        return LIMIT
    return time.monotonic() - start


def reference():
    return statistics.median(normal_client_seconds() for _ in range(5))


def during_silent_sockets():
    silent = open_sockets(WS_PORTS[0], 1000) + open_sockets(HTTP_PORTS[0], 1000)
    try:
        return normal_client_seconds()
    finally:
        close_all(silent)


def during_slow_headers():
    slow = open_sockets(HTTP_PORTS[0], 1000, b"GET /pdf HTTP/1.1\r\nHost: h\r\n") \
        + open_sockets(WS_PORTS[0], 1000, b"GET / HTTP/1.1\r\nHost: h\r\n")
    stop = threading.Event()

    def trickle():
        while not stop.wait(0.5):
            for s in slow:
                try:
                    s.send(b"X-Slow: 1\r\n")
                except OSError:
                    pass

    thread = threading.Thread(target=trickle)
    thread.start()
    try:
        time.sleep(1)
        return normal_client_seconds()
    finally:
        stop.set()
        thread.join()
        close_all(slow)


def during_flood():
    """The worst wait of a normal client, asked early, midway and late in the flood."""
    frame = text_frame(b'{"cmd_type":"getImageCount","pad":"' + b"a" * (16 * MIB - 64) + b'"}')
    flooder = ws_handshake(WS_PORTS[2])
    flooder.settimeout(300)
    sent = [0]

    def flood():
        try:
            for _ in range(50):
                flooder.sendall(frame)
                sent[0] += 1
        except OSError:
            pass

    thread = threading.Thread(target=flood)
    thread.start()
    try:
        worst = 0.0
        for mark in (5, 20, 35):  # early, midway and late in the flood
            while sent[0] < mark and thread.is_alive():
                time.sleep(0.05)
            worst = max(worst, normal_client_seconds(WS_PORTS[3]))
        return worst
    finally:
        thread.join()
        flooder.close()


def stalled_readers(pid):
    """RSS growth with 10 peers that never read during a scan, and with 30 unread replies."""
    before = rss_mib(pid)
    stalled = [ws_handshake(WS_PORTS[0], rcvbuf=4096) for _ in range(10)]
    peak = {"scan": before, "replies": before}

    async def go():
        ws = await connect(WS_PORTS[1])
        await ws.send(json.dumps({"cmd_type": "startScan", "config": {"deviceIndex": 0, "autoFeedEnable": True}}))
        pushed = 0
        while True:
            text = await receive(ws, 300)
            peak["scan"] = max(peak["scan"], rss_mib(pid))
            if json.loads(text)["cmd_type"] == "scanComplete":
                break
            pushed += len(text)
        for s in stalled[:3]:
            for _ in range(10):
                s.sendall(text_frame(b'{"cmd_type":"getAllImage"}'))
        await ws.send('{"cmd_type":"getAllImage"}')
        reply = await receive(ws, 600)
        for _ in range(30):
            peak["replies"] = max(peak["replies"], rss_mib(pid))
            await asyncio.sleep(0.1)
        await ws.close()
        return pushed, len(reply)

    try:
        pushed, reply = asyncio.run(go())
    finally:
        close_all(stalled)
    return peak["scan"] - before, pushed / MIB, peak["replies"] - peak["scan"], reply / MIB


PAYLOADS = (
    ("gif 4000x4000 x 48 frames", "frames.gif", payloads.gif_frames),
    ("tiff 16384x16384 RGB x 8 pages", "pages.tif", payloads.tiff_pages),
    ("pdf 200 pages of 200x200 in", "pages.pdf", payloads.pdf_pages),
)


class PayloadHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    files = {}

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = self.files.get(self.path.lstrip("/"), b"")
        self.send_response(200 if body else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def vm_hwm_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    raise RuntimeError("no VmHWM")


def load_peak(binary, url, timeout):
    """Peak memory of a fresh service before and after one load; the pages and seconds it took."""
    async def go():
        ws = await connect()
        try:
            await ws.send(json.dumps({"cmd_type": "loadImageFromUrl", "url": url}))
            return json.loads(await receive(ws, timeout))["imageCount"]
        finally:
            await ws.close()

    service = Service(binary).start()
    try:
        pid = service.proc.pid
        time.sleep(1.0)
        idle = vm_hwm_mib(pid)
        started = time.monotonic()
        try:
            count = asyncio.run(go())
        except asyncio.TimeoutError:
            count = "timeout"
        except Exception as e:  # the connection dropped (the service ended, or was killed for memory)
            count = type(e).__name__[:6]
        seconds = time.monotonic() - started
        try:
            return idle, vm_hwm_mib(pid), count, seconds
        except OSError:
            return idle, float("nan"), "ended", seconds
    finally:
        service.cleanup()


def payload_peaks(binary, timeout):
    for _, name, make in PAYLOADS:
        PayloadHandler.files[name] = make()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PayloadHandler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d/" % server.server_address[1]
    print("%-32s %8s %9s %9s %6s %6s %8s" % ("payload", "file KiB", "idle MiB", "peak MiB", "ratio", "pages",
                                           "seconds"))
    try:
        for label, name, _ in PAYLOADS:
            idle, peak, count, seconds = load_peak(binary, base + name, timeout)
            print("%-32s %8.0f %9.0f %9.0f %6.1f %6s %8.1f" % (label, len(PayloadHandler.files[name]) / 1024, idle,
                                                             peak, peak / idle, count, seconds), flush=True)
    finally:
        server.shutdown()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", nargs="?", default=os.environ["TAVIMO_BIN"])
    parser.add_argument("--only", choices=("clients", "payloads"))
    parser.add_argument("--timeout", type=float, default=900, help="seconds to wait for one payload's load")
    args = parser.parse_args()
    os.environ["TAVIMO_BIN"] = args.binary
    print("binary: %s" % os.path.abspath(args.binary))
    if args.only != "payloads":
        clients()
    if args.only != "clients":
        payload_peaks(args.binary, args.timeout)


def clients():
    home = tempfile.mkdtemp(prefix="tavimo-bench-")
    noise_image(os.path.join(home, "noise.ppm"))
    profile = os.path.join(home, "scanners.json")
    with open(profile, "w") as f:
        json.dump({"devices": [{"name": "Feeder", "feeder": True, "images": ["noise.ppm"] * PAGES}]}, f)
    service = Service(os.environ["TAVIMO_BIN"], env={"TAVIMO_VIRTUAL_SCANNER": profile}, home=home).start()
    try:
        ref = reference()
        print("normal client, no attack: %.3f s (reference)" % ref)
        scan, pushed, replies, reply = stalled_readers(service.proc.pid)
        print("10 stalled peers during a scan: RSS +%.0f MiB = %.2f x the %.0f MiB pushed (a copy each: 10 x)"
              % (scan, scan / pushed, pushed))
        print("30 unread replies of %.0f MiB: RSS +%.0f MiB = %.1f x one reply (all held: 30 x)"
              % (reply, replies, replies / reply))
        # The unread requests are still worked off after their peers left: wait until idle.
        deadline = time.monotonic() + 120
        while normal_client_seconds() > 3 * ref and time.monotonic() < deadline:
            time.sleep(1)
        for name, attack in (("1000 silent sockets per listener", during_silent_sockets),
                             ("1000 slow-header peers per listener", during_slow_headers),
                             ("800 MiB inbound flood", during_flood)):
            seconds = attack()
            if seconds >= LIMIT:
                print("normal client during %s: not served (refused, reset or no answer in %.0f s)" % (name, LIMIT))
            else:
                print("normal client during %s: %.2f s = %.0f x reference" % (name, seconds, seconds / ref))
    finally:
        service.cleanup()


if __name__ == "__main__":
    main()
