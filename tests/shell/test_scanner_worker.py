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


SANED = {}


def start_saned():
    """saned on the loopback (its default port: the test runs in a network namespace of its own),
    exporting one `test` device; started once for the tests that need it."""
    if SANED:
        return
    saned = shutil.which("saned") or "/usr/sbin/saned"
    if not os.path.exists(saned):
        raise unittest.SkipTest("saned (sane-utils) is not installed")
    SANED["home"] = tempfile.mkdtemp(prefix="tavimo-saned-")
    exported = sane_config(os.path.join(SANED["home"], "saned"), ["test"], saned="127.0.0.1\n", test=(
        "number_of_devices 1\ngeometry_max 300.0\nbr_x 60.0\nbr_y 80.0\ntest-picture \"Color pattern\"\n"))
    proc = subprocess.Popen([saned, "-l", "-d", "1", "-p", "6566"], env=dict(os.environ, SANE_CONFIG_DIR=exported),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    SANED["proc"] = proc
    deadline = time.time() + 20
    while not port_open(6566):
        if proc.poll() is not None or time.time() > deadline:
            raise RuntimeError("saned did not listen: %s" % proc.stderr.read().decode(errors="replace"))
        time.sleep(0.05)


def tearDownModule():
    if SANED:
        SANED["proc"].terminate()
        SANED["proc"].wait(20)
        SANED["proc"].stderr.close()
        shutil.rmtree(SANED["home"], ignore_errors=True)


class NetBackend(unittest.TestCase):
    """The service sees the exported device through SANE's `net` backend only."""

    @classmethod
    def setUpClass(cls):
        start_saned()
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        client = sane_config(os.path.join(cls.home, "sane"), ["net"], net="connect_timeout = 5\n127.0.0.1\n")
        cls.service = Service(BINARY, env={"SANE_CONFIG_DIR": client}, home=cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()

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


class DeviceIdentity(unittest.TestCase):
    """A saved choice across a restart, with the shared scanner of saned."""

    @classmethod
    def setUpClass(cls):
        start_saned()

    def test_saved_device_found_after_a_restart_with_another_order_and_id(self):
        """Chosen: the shared scanner, seen as net:127.0.0.1:test:0 beside a local test device.
        After a restart the backends are listed the other way round and the same shared scanner
        is net:localhost:test:0: the saved index points at the local device, the saved key at
        the shared one."""
        home = tempfile.mkdtemp(prefix="tavimo-home-")
        first = sane_config(os.path.join(home, "sane1"), ["net", "test"], net="127.0.0.1\n",
                            test="number_of_devices 1\n")
        second = sane_config(os.path.join(home, "sane2"), ["test", "net"], net="localhost\n",
                             test="number_of_devices 1\n")

        def shared(listed, host):
            found = [i for i, name in enumerate(listed["devices"]) if "(net:%s:test:0)" % host in name]
            self.assertEqual(len(found), 1, listed)
            return found[0]

        async def choose(host):
            ws = await connect()
            index = shared(await devices(ws), host)
            await ws.send(json.dumps({"cmd_type": "selectScanDevice", "deviceIndex": index}))
            await receive(ws, 60)
            listed = await devices(ws)
            await ws.close()
            return index, listed

        async def listed_now():
            ws = await connect()
            listed = await devices(ws)
            await ws.close()
            return listed
        try:
            service = Service(BINARY, env={"SANE_CONFIG_DIR": first}, home=home).start()
            try:
                chosen, listed = run(choose("127.0.0.1"))
            finally:
                service.stop()
            self.assertEqual(len(listed["devices"]), 2, listed)
            self.assertEqual(listed["currentIndex"], chosen)
            service = Service(BINARY, env={"SANE_CONFIG_DIR": second}, home=home).start()
            try:
                listed = run(listed_now())
            finally:
                service.stop()
            now = shared(listed, "localhost")
            self.assertNotEqual(now, chosen)          # the saved index alone would be wrong
            self.assertEqual(listed["currentIndex"], now)
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
