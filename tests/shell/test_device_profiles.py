"""The running service against the device profiles of real SANE drivers (tests/platform/scanner/
profiles, served by libsane-tvprofile through SANE's own dll backend and the scanner worker): the
device list names every profile, and for every device with a feeder a duplex batch, an empty
feeder and a jam end as the protocol says, through "startScan" alone."""
import asyncio
import glob
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service import Service, connect, receive  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]
LIBRARY = os.environ["TVPROFILE_LIBRARY_DIR"]
PROFILES = os.environ["TVPROFILE_PROFILES_DIR"]


def run(coro):
    return asyncio.run(coro)


def profiles():
    """(backend, readable name, has a feeder with duplex, reports a jam) for every profile file."""
    found = []
    for path in sorted(glob.glob(os.path.join(PROFILES, "*.json"))):
        with open(path) as f:
            p = json.load(f)
        feeder = p.get("feeder", {})
        duplex = bool(feeder.get("duplexSources") or feeder.get("duplexOption"))
        device = p.get("device", p["backend"])
        name = "%s %s (tvprofile:%s)" % (p["vendor"], p["model"], device)
        found.append((device, name, duplex, "jam" in p.get("status", {})))
    return found


class DeviceProfiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        sane = os.path.join(cls.home, "sane")
        os.makedirs(sane)
        with open(os.path.join(sane, "dll.conf"), "w") as f:
            f.write("tvprofile\n")
        cls.control = os.path.join(cls.home, "control")
        cls.batch = 0
        cls.service = Service(BINARY, env={"SANE_CONFIG_DIR": sane, "LD_LIBRARY_PATH": LIBRARY,
                                           "TVPROFILE_DIR": PROFILES, "TVPROFILE_CONTROL": cls.control},
                              home=cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()

    def load_feeder(self, text):
        type(self).batch += 1
        with open(self.control, "w") as f:
            f.write("batch %d\n%s" % (self.batch, text))

    async def scan(self, ws, config):
        await ws.send(json.dumps({"cmd_type": "startScan", "config": config}))
        pushes = 0
        while True:
            message = json.loads(await receive(ws, 120))
            if message["cmd_type"] == "scanComplete":
                return pushes, message
            pushes += 1

    def test_every_profile_is_listed_and_its_feeder_runs_as_the_driver_reports(self):
        table = profiles()
        self.assertGreaterEqual(len(table), 10)

        async def go():
            ws = await connect()
            await ws.send('{"cmd_type":"getDevicesList"}')
            listed = json.loads(await receive(ws, 60))["devices"]
            self.assertEqual(listed, [name for _, name, _, _ in table])
            for index, (backend, _, duplex, jam) in enumerate(table):
                if not duplex:
                    continue
                with self.subTest(backend=backend):
                    # "startScan" keeps the switches the last probe enabled: choose (and so
                    # probe) the device first.
                    await ws.send(json.dumps({"cmd_type": "selectScanDevice", "deviceIndex": index}))
                    chosen = json.loads(await receive(ws, 60))
                    self.assertEqual(chosen["currentIndex"], index)
                    config = {"deviceIndex": index, "colorMode": "BW", "dpi_x": 50, "dpi_y": 50,
                              "autoFeedEnable": True, "dupxMode": True}
                    # Two sheets, both sides.
                    self.load_feeder("sheets 2\n")
                    pushes, reply = await self.scan(ws, config)
                    self.assertEqual(pushes, 4)
                    self.assertEqual(reply["imageAfterCount"] - reply["imageBeforeCount"], 4)
                    # An empty feeder: the scan ends with no page.
                    self.load_feeder("sheets 0\n")
                    pushes, reply = await self.scan(ws, config)
                    self.assertEqual(pushes, 0)
                    self.assertEqual(reply["imageAfterCount"], reply["imageBeforeCount"])
                    # A jam at the third page: the two pages before it stay.
                    if jam:
                        self.load_feeder("sheets 3\njam 2\n")
                        pushes, reply = await self.scan(ws, config)
                        self.assertEqual(pushes, 2)
                        self.assertEqual(reply["imageAfterCount"] - reply["imageBeforeCount"], 2)
            await ws.close()
        run(go())
        self.assertIsNone(self.service.proc.poll())


if __name__ == "__main__":
    unittest.main()
