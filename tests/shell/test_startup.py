"""The start-up argument key=value&key=value, seen through the protocol."""
import asyncio
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service import Service, connect, receive  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]


def profile_env(home):
    path = os.path.join(home, "scanners.json")
    with open(path, "w") as f:
        json.dump({"devices": [{"name": "Feeder", "feeder": True}, {"name": "Flatbed Only"}]}, f)
    return {"TAVIMO_VIRTUAL_SCANNER": path}


def state(args):
    """(currentIndex, colorMode) after starting with these arguments, and what went to stderr."""
    home = tempfile.mkdtemp(prefix="tavimo-home-")
    service = Service(BINARY, args=args, env=profile_env(home), home=home).start()
    try:
        async def go():
            ws = await connect()
            await ws.send('{"cmd_type":"getDevicesList"}')
            current = json.loads(await receive(ws))["currentIndex"]
            # selecting the same scanner again keeps the colour buttons as they are
            await ws.send(json.dumps({"cmd_type": "selectScanDevice", "deviceIndex": max(current, 0)}))
            mode = json.loads(await receive(ws)).get("colorMode")
            await ws.close()
            return current, mode
        result = asyncio.run(go())
    finally:
        err = service.stop()
        service.cleanup()
    return result, err


class StartupParameters(unittest.TestCase):
    def test_table(self):
        cases = [
            (["DEVNAME=flatbed only&Color=GRAY&dpix=300&dpiy=300"], (1, "GRAY")),
            (["devname=&color=BW"], (0, "BW")),
            (["devname=nosuch"], (-1, "RGB")),
            (["color=color"], (0, "RGB")),
            (["color=gray", "second"], (0, "RGB")),   # two arguments: none applied
            (["color=gray&&=x&noequals"], (0, "GRAY")),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                got, err = state(args)
                self.assertEqual(got, expected)
                self.assertEqual(err, "")

    def test_bad_resolution_shows_the_error_and_stops_there(self):
        got, err = state(["color=gray&dpix=abc&color=bw"])
        self.assertEqual(got, (0, "GRAY"))
        self.assertIn("'abc' is not a valid integer value", err)


class BrokenSettingsFile(unittest.TestCase):
    """Something at the settings path that is no settings file never keeps the service from
    starting: it is moved aside and the defaults apply."""

    def test_service_starts_and_answers(self):
        def fifo(path):
            os.mkfifo(path)

        def huge(path):
            with open(path, "wb") as f:
                f.write(b"[lastuse]\nxdpi=300\n")
                f.truncate(100 * 1024 * 1024)

        for name, make in (("fifo", fifo), ("100 MB file", huge)):
            with self.subTest(name):
                home = tempfile.mkdtemp(prefix="tavimo-home-")
                folder = os.path.join(home, ".config", "tavimo")
                os.makedirs(folder)
                path = os.path.join(folder, "bracfg.ini")
                make(path)
                service = Service(BINARY, env=profile_env(home), home=home).start()
                try:
                    async def go():
                        ws = await connect()
                        await ws.send('{"cmd_type":"getImageCount"}')
                        reply = await receive(ws)
                        await ws.close()
                        return reply
                    reply = asyncio.run(go())
                    self.assertEqual(reply, '{"cmd_type":"getImageCount","imageCount":0,"currentSelected":-1}')
                    self.assertTrue(os.path.exists(path + ".bad"))
                    # the settings written since are an ordinary file again
                    self.assertTrue(os.path.isfile(path))
                    with open(path) as f:
                        self.assertIn("deviceIndex=0", f.read())
                finally:
                    service.stop()
                    service.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
