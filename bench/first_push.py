#!/usr/bin/python3
"""The first page of a one-page SANE scan: from "startScan" to its push read by a WebSocket
client, against the same page made by hand: `scanimage` of the SANE `test` backend piped into
`cjpeg -quality 90` (the device read plus one JPEG encode, nothing else).

    /usr/bin/python3 bench/first_push.py build-bench/src/shell/tavimo [--dpi 300] [--runs 3]

The service and scanimage share one SANE configuration (the `test` backend, A4, "Color
pattern"). Each run scans one colour page; the service stays up between runs, as it would for a
user. Prints each run and min / median / max of both and of their ratio (aim: at most 1.2).
Run it inside `unshare -n` when other instances may hold the fixed ports.
"""
import argparse
import asyncio
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scan_memory  # noqa: E402


def sane_config(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "dll.conf"), "w") as f:
        f.write("test\n")
    with open(os.path.join(folder, "test.conf"), "w") as f:
        f.write('geometry_max 300.0\nbr_x 210.0\nbr_y 297.0\ntest-picture "Color pattern"\n')


def start(binary, home, sane):
    env = dict(os.environ)
    env.pop("TAVIMO_VIRTUAL_SCANNER", None)
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_RUNTIME_DIR": os.path.join(home, "run"),
                "TMPDIR": os.path.join(home, "tmp"), "QT_QPA_PLATFORM": "offscreen", "SANE_CONFIG_DIR": sane})
    for key in ("XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"):
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 60
    while time.time() < deadline:
        ports = scan_memory.listening_ports(proc.pid)
        if ports & set(scan_memory.WS_PORTS):
            time.sleep(0.5)
            return proc, min(scan_memory.listening_ports(proc.pid) & set(scan_memory.WS_PORTS))
        time.sleep(0.05)
    scan_memory.stop(proc)
    raise RuntimeError("service did not listen")


async def first_push(port, dpi):
    async with websockets.connect("ws://127.0.0.1:%d" % port, max_size=None, ping_interval=None) as ws:
        await ws.send('{"cmd_type":"getDevicesList"}')
        await asyncio.wait_for(ws.recv(), 60)
        started = time.time()
        await ws.send(json.dumps({"cmd_type": "startScan", "config": {
            "deviceIndex": 0, "autoFeedEnable": False, "colorMode": "RGB", "dpi_x": dpi, "dpi_y": dpi}}))
        first = None
        while True:
            message = json.loads(await asyncio.wait_for(ws.recv(), 120))
            if message["cmd_type"] == "getImageById" and first is None:
                first = time.time() - started
            if message["cmd_type"] == "scanComplete":
                return first


def by_hand(sane, dpi):
    env = dict(os.environ, SANE_CONFIG_DIR=sane)
    started = time.time()
    subprocess.run("scanimage -d test:0 --mode Color --resolution %d -l 0 -t 0 -x 210 -y 297 --format=pnm"
                   " | cjpeg -quality 90 > /dev/null" % dpi, shell=True, check=True, env=env,
                   stderr=subprocess.DEVNULL)
    return time.time() - started


def spread(values):
    values = sorted(values)
    return "%.3f / %.3f / %.3f" % (values[0], statistics.median(values), values[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--dpi", type=int, default=300)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    home = tempfile.mkdtemp(prefix="tavimo-first-push-")
    sane = os.path.join(home, "sane")
    sane_config(sane)
    proc, port = start(os.path.abspath(args.binary), home, sane)
    ours, hand = [], []
    try:
        for run in range(args.runs):
            hand.append(by_hand(sane, args.dpi))
            ours.append(asyncio.run(first_push(port, args.dpi)))
            print("run %d: first push %.3f s; scanimage | cjpeg %.3f s; ratio %.2f"
                  % (run + 1, ours[-1], hand[-1], ours[-1] / hand[-1]), flush=True)
    finally:
        scan_memory.stop(proc)
        shutil.rmtree(home, ignore_errors=True)
    print("min / median / max: first push %s s; scanimage | cjpeg %s s; ratio %s"
          % (spread(ours), spread(hand), spread([o / h for o, h in zip(ours, hand)])))


if __name__ == "__main__":
    sys.exit(main())
