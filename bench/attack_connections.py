#!/usr/bin/python3
"""Peers that ask and never read, against the memory of the whole service: for each binary given
(an old build and a new one, say), a fresh service scans a batch of pages once, then K stalled
peers each ask for every page ("getAllImage") and read nothing while a page's client scans the
same batch again and reads every push. Reported per binary and K: the growth of the service's
peak memory (VmHWM) over the batch, as a ratio against the same batch with no stalled peer (run
first, same binary, same run), whether the page's client was served and in what time against
that reference, and how many stalled peers the service closed.

    /usr/bin/python3 bench/attack_connections.py /work/main/build/src/shell/tavimo build/src/shell/tavimo

Options: --pages N (default 40, pages of 1200 x 900 random pixels), --stalled 20,60.
Uses the fixed ports: run it while no other instance is running."""
import argparse
import asyncio
import json
import os
import shutil
import socket
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "shell"))
os.environ.setdefault("TAVIMO_BIN", "unused")
from service import WS_PORTS, Service, connect, receive  # noqa: E402
from test_limits import close_all, noise_image, peer_closed, text_frame, ws_handshake  # noqa: E402

SITE = "http://127.0.0.1:8000"
LIMIT = 900.0  # seconds the page's client waits for its batch at most


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError("no " + key)


def scan(port, pages):
    """A page's client scans a batch and reads every push: (pushes, seconds)."""
    async def go():
        ws = await connect(port, SITE)
        await ws.send(json.dumps({"cmd_type": "startScan", "config": {"deviceIndex": 0, "autoFeedEnable": True}}))
        pushes = 0
        while True:
            m = json.loads(await receive(ws, LIMIT))
            if m["cmd_type"] == "scanComplete":
                break
            pushes += m["cmd_type"] == "getImageById"
        await ws.close()
        return pushes

    start = time.monotonic()
    try:
        pushes = asyncio.run(asyncio.wait_for(go(), LIMIT))
    except Exception as e:  # refused, reset, timed out: not served
        print("    page's client not served: %r" % e)
        return 0, LIMIT
    return pushes, time.monotonic() - start


def run(binary, pages, stalled_count):
    """One fresh service: (growth of VmHWM in MiB, pushes read, seconds, stalled peers closed)."""
    home = tempfile.mkdtemp(prefix="tavimo-bench-")
    try:
        os.makedirs(os.path.join(home, ".config", "tavimo"))
        with open(os.path.join(home, ".config", "tavimo", "trust.json"), "w") as f:
            json.dump({"sites": {"approved": [SITE], "blocked": []}}, f)
        noise_image(os.path.join(home, "noise.ppm"))
        profile = os.path.join(home, "scanners.json")
        with open(profile, "w") as f:
            json.dump({"devices": [{"name": "Feeder", "feeder": True, "feederSheets": pages,
                                    "images": ["noise.ppm"] * pages}]}, f)
        service = Service(binary, env={"TAVIMO_VIRTUAL_SCANNER": profile}, home=home).start()
        try:
            pid = service.proc.pid
            scan(WS_PORTS[1], pages)  # the pages every stalled peer asks for
            before = status_kib(pid, "VmHWM")
            peers = []
            for _ in range(stalled_count):
                try:
                    peers.append(ws_handshake(WS_PORTS[0], rcvbuf=4096))
                except (AssertionError, OSError) as e:
                    print("    stalled peer refused: %r" % e)
                    break
            for s in peers:
                s.sendall(text_frame(b'{"cmd_type":"getAllImage"}'))
            pushes, seconds = scan(WS_PORTS[1], pages)
            growth = (status_kib(pid, "VmHWM") - before) / 1024.0
            closed = sum(1 for s in peers if peer_closed(s))
            close_all(peers)
            return growth, pushes, seconds, closed
        finally:
            service.stop()
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--pages", type=int, default=40)
    parser.add_argument("--stalled", default="20,60")
    args = parser.parse_args()
    counts = [int(n) for n in args.stalled.split(",")]
    print("%-40s %7s %10s %7s %8s %8s %7s" % ("binary", "stalled", "peak +MiB", "x ref", "pushes", "time x", "closed"))
    for binary in args.binaries:
        ref_growth, ref_pushes, ref_seconds, _ = run(binary, args.pages, 0)
        print("%-40s %7d %10.0f %7s %8d %8s %7s" % (binary[-40:], 0, ref_growth, "1.0", ref_pushes, "1.0", "-"))
        for count in counts:
            growth, pushes, seconds, closed = run(binary, args.pages, count)
            print("%-40s %7d %10.0f %7.1f %8d %8.1f %7d" % (
                binary[-40:], count, growth, growth / max(ref_growth, 1.0), pushes,
                seconds / max(ref_seconds, 0.001), closed))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
