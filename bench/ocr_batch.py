#!/usr/bin/python3
"""The first searchable /pdf of a scanned batch, against the tesseract command line.

Starts the real binary headless with a virtual feeder that reads N realistic A4 300 dpi pages
(make_pages: tinted paper with noise, a heading, 40 lines of text, a photo block), switches text
recognition on ("setProcessing"; upright pages on, as by default), scans the batch and requests
/pdf right after "scanComplete". The reference, in the same run: the same page files recognised
by `tesseract <page> <out> -l <languages> pdf`, one run per page, one after the other, with
OMP_THREAD_LIMIT=1.

    /usr/bin/python3 bench/ocr_batch.py build-rel/src/shell/tavimo build-rel/bench/make_pages \
        [--pages 20] [--rounds 3] [--languages chi_sim+eng] [--mode RGB|GRAY] [--delay MS]

Prints per round: the /pdf time (request to last byte) against the command lines' total, the
service's CPU for the round (scan and /pdf) against the command lines' CPU, the scan's own time,
the characters pdftotext finds, and the service's peak and present resident memory (VmHWM,
VmRSS). --delay makes each page take that much longer to come out of the feeder (a slower device
leaves the workers more of the recognition to do during the scan). Run it inside `unshare -n`
when other instances may hold the fixed ports.
"""
import argparse
import asyncio
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scan_memory  # noqa: E402


async def scan_batch(languages, mode):
    """Scans the feeder with recognition on; the number of pushes and the scan's seconds."""
    async with websockets.connect("ws://127.0.0.1:%d" % scan_memory.WS_PORT, max_size=None,
                                  ping_interval=None) as ws:
        await ws.send(json.dumps({"cmd_type": "clearAll"}))
        await ws.send(json.dumps({"cmd_type": "setProcessing", "ocr": True, "ocrLanguages": languages,
                                  "autoRotate": True}))
        while True:
            reply = json.loads(await asyncio.wait_for(ws.recv(), 60))
            if reply["cmd_type"] == "setProcessing":
                break
        if "error" in reply:
            raise RuntimeError("setProcessing refused: " + reply["error"])
        started = time.time()
        await ws.send(json.dumps({"cmd_type": "startScan", "config": {
            "deviceIndex": 0, "autoFeedEnable": True, "colorMode": mode, "dpi_x": 300, "dpi_y": 300}}))
        pushes = 0
        while True:
            message = json.loads(await asyncio.wait_for(ws.recv(), 600))
            if message["cmd_type"] == "scanComplete":
                return pushes, time.time() - started
            pushes += message["cmd_type"] == "getImageById"


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def command_lines(pages, languages, folder):
    """Seconds and CPU seconds of one tesseract run per page."""
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    cpu, started = children_cpu(), time.time()
    for i, page in enumerate(pages):
        subprocess.run(["tesseract", page, os.path.join(folder, "page%03d" % i), "-l", languages, "pdf"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.time() - started, children_cpu() - cpu


def characters(pdf, folder):
    path = os.path.join(folder, "ours.pdf")
    with open(path, "wb") as f:
        f.write(pdf)
    text = subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], check=True, capture_output=True,
                          text=True).stdout
    return len("".join(text.split()))


def spread(values):
    values = sorted(values)
    return "%.2f / %.2f / %.2f" % (values[0], statistics.median(values), values[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("make_pages")
    parser.add_argument("--pages", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--languages", default="chi_sim+eng")
    parser.add_argument("--mode", default="RGB", choices=["RGB", "GRAY"])
    parser.add_argument("--delay", type=int, default=0)
    args = parser.parse_args()
    home = tempfile.mkdtemp(prefix="tavimo-ocr-batch-", dir=os.path.expanduser("~/.cache"))
    paper, out = os.path.join(home, "paper"), os.path.join(home, "out")
    os.makedirs(paper)
    os.makedirs(out)
    subprocess.run([args.make_pages, "pages", paper, str(args.pages)], check=True, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    pages = sorted(os.path.join(paper, name) for name in os.listdir(paper))
    profile = scan_memory.write_profile(home, len(pages), args.delay, pages)
    proc = scan_memory.start_retrying(os.path.abspath(args.binary), home, profile)
    ratios, cpu_ratios = [], []
    try:
        for round_ in range(args.rounds):
            reference, reference_cpu = command_lines(pages, args.languages, out)
            cpu = scan_memory.cpu_seconds(proc.pid)
            pushes, scanned = asyncio.run(scan_batch(args.languages, args.mode))
            pdf, seconds = scan_memory.fetch("/pdf")
            cpu = scan_memory.cpu_seconds(proc.pid) - cpu
            if pushes != len(pages):
                raise RuntimeError("%d pushes for %d pages" % (pushes, len(pages)))
            ratios.append(seconds / reference)
            cpu_ratios.append(cpu / reference_cpu)
            print("round %d: /pdf %.2f s after the scan (%.2f s); tesseract x%d %.2f s; ratio %.2f | CPU %.1f s "
                  "against %.1f s, ratio %.2f | %d characters | VmHWM %.0f MiB, VmRSS %.0f MiB"
                  % (round_ + 1, seconds, scanned, len(pages), reference, ratios[-1], cpu, reference_cpu,
                     cpu_ratios[-1], characters(pdf, out), scan_memory.status(proc.pid, "VmHWM"),
                     scan_memory.status(proc.pid, "VmRSS")), flush=True)
    finally:
        scan_memory.stop(proc)
        shutil.rmtree(home, ignore_errors=True)
    print("min / median / max: /pdf ratio %s; CPU ratio %s" % (spread(ratios), spread(cpu_ratios)))


if __name__ == "__main__":
    sys.exit(main())
