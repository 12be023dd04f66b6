"""SANE in the worker process, on the running service: a worker killed or stopped in the middle of
a feeder batch costs that scan only; and a scan through SANE's `net` backend from a real `saned`
that exports the `test` backend on the loopback."""
import asyncio
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service import Service, connect, port_open, receive  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]
STALL_MS = 1500


def run(coro):
    return asyncio.run(coro)


def workers(pid):
    """Process ids of the service's scanner workers (its children in worker mode)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if parent == pid and b"--scanner-worker" in args:
            found.append(int(entry))
    return found


async def devices(ws):
    await ws.send('{"cmd_type":"getDevicesList"}')
    return json.loads(await receive(ws, 60))


async def scan(ws, config, on_push=None):
    """Starts a scan; returns (pushes, reply, seconds from the last push to the reply)."""
    await ws.send(json.dumps({"cmd_type": "startScan", "config": config}))
    pushes = []
    last = time.monotonic()
    while True:
        message = json.loads(await receive(ws, 120))
        if message["cmd_type"] == "scanComplete":
            return pushes, message, time.monotonic() - last
        pushes.append(message)
        last = time.monotonic()
        if on_push:
            on_push(len(pushes))


def sane_config(folder, backends, **files):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "dll.conf"), "w") as f:
        f.write("\n".join(backends) + "\n")
    for name, text in files.items():
        with open(os.path.join(folder, name + ".conf"), "w") as f:
            f.write(text)
    return folder


FEEDER = {"deviceIndex": 0, "colorMode": "GRAY", "dpi_x": 50, "dpi_y": 50, "autoFeedEnable": True}


class WorkerFaults(unittest.TestCase):
    """A slow test device (small reads with a delay after each): the batch runs for seconds, so the
    test acts on the worker while it scans."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        sane = sane_config(os.path.join(cls.home, "sane"), ["test"], test=(
            "number_of_devices 1\ngeometry_max 300.0\nbr_x 100.0\nbr_y 120.0\n"
            "read-limit true\nread-limit-size 4096\nread-delay true\nread-delay-duration 10000\n"))
        cls.service = Service(BINARY, env={"SANE_CONFIG_DIR": sane, "TAVIMO_DRIVER_STALL_MS": str(STALL_MS),
                                           "TAVIMO_DRIVER_CANCEL_MS": "1500"}, home=cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()

    def check_fault(self, sig):
        pid = self.service.proc.pid

        async def go():
            ws = await connect()
            self.assertEqual(len((await devices(ws))["devices"]), 1)
            before = (await scan(ws, {**FEEDER, "autoFeedEnable": False}))[1]["imageAfterCount"]
            (worker,) = workers(pid)

            def fault(n):
                if n == 2:
                    os.kill(worker, sig)
            pushes, reply, wait = await scan(ws, FEEDER, fault)
            # The scan ends as a failed scan does: its reply, with the pages delivered before.
            self.assertGreaterEqual(len(pushes), 2)
            self.assertLess(len(pushes), 10)
            self.assertEqual(reply["imageBeforeCount"], before)
            self.assertEqual(reply["imageAfterCount"], before + len(pushes))
            self.assertLess(wait, STALL_MS / 1000 + 5)
            self.assertEqual(workers(pid), [])
            # The next commands work: the list, and a whole batch in a new worker.
            self.assertEqual(len((await devices(ws))["devices"]), 1)
            again, reply2, _ = await scan(ws, FEEDER)
            self.assertEqual(len(again), 10)
            self.assertEqual(reply2["imageBeforeCount"], reply["imageAfterCount"])
            self.assertEqual(reply2["imageAfterCount"], reply["imageAfterCount"] + 10)
            self.assertNotIn(worker, workers(pid))
            await ws.close()
        run(go())
        self.assertIsNone(self.service.proc.poll())

    def test_worker_killed_in_the_middle_of_a_batch(self):
        self.check_fault(signal.SIGKILL)

    def test_driver_that_never_returns_from_a_read(self):
        self.check_fault(signal.SIGSTOP)


class NetBackend(unittest.TestCase):
    """saned on the loopback (its default port: the test runs in a network namespace of its own)
    exports the `test` backend; the service sees it through SANE's `net` backend only."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("saned") and not os.path.exists("/usr/sbin/saned"):
            raise unittest.SkipTest("saned (sane-utils) is not installed")
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        exported = sane_config(os.path.join(cls.home, "saned"), ["test"], saned="127.0.0.1\n", test=(
            "number_of_devices 1\ngeometry_max 300.0\nbr_x 60.0\nbr_y 80.0\ntest-picture \"Color pattern\"\n"))
        env = dict(os.environ, SANE_CONFIG_DIR=exported)
        saned = shutil.which("saned") or "/usr/sbin/saned"
        cls.saned = subprocess.Popen([saned, "-l", "-d", "1", "-p", "6566"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 20
        while not port_open(6566):
            if cls.saned.poll() is not None or time.time() > deadline:
                raise RuntimeError("saned did not listen: %s" % cls.saned.stderr.read().decode(errors="replace"))
            time.sleep(0.05)
        client = sane_config(os.path.join(cls.home, "sane"), ["net"], net="connect_timeout = 5\n127.0.0.1\n")
        cls.service = Service(BINARY, env={"SANE_CONFIG_DIR": client}, home=cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()
        cls.saned.terminate()
        cls.saned.wait(20)
        cls.saned.stderr.close()

    def test_scan_through_the_net_backend(self):
        async def go():
            ws = await connect()
            listed = await devices(ws)
            self.assertEqual(len(listed["devices"]), 1, listed)
            self.assertIn("(net:127.0.0.1:test:0)", listed["devices"][0])
            pushes, reply, _ = await scan(ws, {**FEEDER, "colorMode": "RGB"})
            self.assertEqual(len(pushes), 10)
            self.assertEqual(reply["imageAfterCount"], reply["imageBeforeCount"] + 10)
            flat, reply, _ = await scan(ws, {**FEEDER, "autoFeedEnable": False, "colorMode": "BW"})
            self.assertEqual(len(flat), 1)
            await ws.close()
        run(go())


if __name__ == "__main__":
    unittest.main(verbosity=2)
