"""`tavimo --headless`: the whole service with no window and no tray, started with no display and
QT_QPA_PLATFORM unset, serves a scan from the virtual scanner and the pages as a PDF document."""
import asyncio
import json
import os
import subprocess
import sys
import tempfile
import unittest

import websockets

sys.path.insert(0, os.path.dirname(__file__))
from service import HTTP_PORTS, WS_PORTS, Service, connect, expect_silence, receive  # noqa: E402
from test_scanning import command, get, scan  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]


class HeadlessService(Service):
    """A service started with --headless and nothing that names a display or a Qt platform."""

    def environment(self):
        env = super().environment()
        for key in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(key, None)
        return env


class Headless(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        cls.profile = os.path.join(cls.home, "scanners.json")
        with open(cls.profile, "w") as f:
            json.dump({"devices": [{"name": "Feeder", "feeder": True, "feederSheets": 2, "pageSizeMm": [60, 80]}]}, f)
        cls.service = HeadlessService(BINARY, args=["--headless"], env={"TAVIMO_VIRTUAL_SCANNER": cls.profile},
                                      home=cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()

    def test_1_scan_pushes_every_page_and_the_document_holds_them(self):
        async def go():
            a = await connect(WS_PORTS[0])
            b = await connect(WS_PORTS[1])
            config = {"deviceIndex": 0, "colorMode": "RGB", "dpi_x": 50, "dpi_y": 50,
                      "autoFeedEnable": True, "showUI": True, "showDialog": False}
            pushes, (b_pushes,), reply = await scan(a, [b], config, 2)
            self.assertEqual(reply, {"imageBeforeCount": 0, "cmd_type": "scanComplete",
                                     "imageAfterCount": 2, "imageCount": 2})
            for seen in (pushes, b_pushes):
                self.assertEqual([(p["cmd_type"], p["imageCount"], p["imageIndex"]) for p in seen],
                                 [("getImageById", 1, 0), ("getImageById", 2, 1)])
                self.assertTrue(all(p["imageBase64"] for p in seen))

            # A command's turn needs no viewer: it answers with the turned page and pushes nothing.
            turned = await command(a, {"cmd_type": "rotateImage", "index": 0, "angle": 90})
            self.assertEqual(list(turned), ["cmd_type", "imageCount", "imageIndex", "angle", "imageBase64"])
            self.assertNotEqual(turned["imageBase64"], "")
            self.assertNotEqual(turned["imageBase64"], pushes[0]["imageBase64"])
            self.assertTrue(await expect_silence(b))
            again = await command(a, {"cmd_type": "getImageById", "index": 0})
            self.assertEqual(again["imageBase64"], turned["imageBase64"])
            await a.close()
            await b.close()
        asyncio.run(go())

        head, body = get(HTTP_PORTS[0], "/pdf")
        self.assertEqual(head[0].split(" ")[1], "200")
        self.assertTrue(body.startswith(b"%PDF"))
        with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
            f.write(body)
            f.flush()
            pages = subprocess.run(["qpdf", "--show-npages", f.name], capture_output=True, text=True, timeout=60)
            self.assertEqual(pages.stdout.strip(), "2", pages.stderr)
            # The turned first page is as tall as the scanned page was wide.
            info = subprocess.run(["pdfimages", "-list", f.name], capture_output=True, text=True, timeout=60)
            rows = [line.split() for line in info.stdout.splitlines()[2:]]
            self.assertEqual([(int(r[3]), int(r[4])) for r in rows],
                             [(round(80 / 25.4 * 50), round(60 / 25.4 * 50)),
                              (round(60 / 25.4 * 50), round(80 / 25.4 * 50))])

    def test_2_window_commands_answer_as_a_service_without_window(self):
        async def go():
            ws = await connect()
            await ws.send('{"cmd_type":"setUploadButtonVisible","visible":true}')
            await ws.send('{"cmd_type":"focus"}')
            self.assertEqual(await receive(ws), '{"cmd_type":"focus","success":false}')
            await ws.send('{"cmd_type":"hidden"}')
            self.assertEqual(await receive(ws), '{"cmd_type":"hidden","success":true}')
            # Nobody to choose a file: the command ends as a cancelled choice, and the next runs.
            await ws.send('{"cmd_type":"openClientLocalfile"}')
            self.assertTrue(await expect_silence(ws))
            count = await command(ws, {"cmd_type": "getImageCount"})
            self.assertEqual(count["cmd_type"], "getImageCount")
            await ws.close()
        asyncio.run(go())

    def test_3_an_unknown_site_is_refused_without_a_question(self):
        async def go():
            with self.assertRaises(websockets.exceptions.InvalidStatusCode) as refused:
                await websockets.connect("ws://127.0.0.1:%d" % WS_PORTS[0], origin="https://unknown.example")
            self.assertEqual(refused.exception.status_code, 403)
        asyncio.run(go())
        trust = os.path.join(self.home, ".config", "tavimo", "trust.json")
        self.assertFalse(os.path.exists(trust) and "unknown.example" in open(trust).read())


if __name__ == "__main__":
    unittest.main()
