"""Editing over the wire on the running service: "rotateImage" turns the named page only and
answers with it; the other pages stay as they were."""
import asyncio
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service import WS_PORTS, Service, connect, expect_silence, receive  # noqa: E402
from test_scanning import command, decode_page  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]


def jpeg_size(data):
    """(width, height) from the frame header of a JPEG."""
    i = 2
    while i < len(data):
        marker = data[i + 1]
        length = int.from_bytes(data[i + 2:i + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return int.from_bytes(data[i + 7:i + 9], "big"), int.from_bytes(data[i + 5:i + 7], "big")
        i += 2 + length
    raise AssertionError("no frame header")


class RotateImage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        profile = os.path.join(cls.home, "scanners.json")
        with open(profile, "w") as f:
            json.dump({"devices": [{"name": "Feeder", "feeder": True, "feederSheets": 3,
                                    "pageSizeMm": [60, 80]}]}, f)
        cls.service = Service(BINARY, env={"TAVIMO_VIRTUAL_SCANNER": profile}, home=cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()

    def test_rotate_image(self):
        async def go():
            ws = await connect(WS_PORTS[0])
            other = await connect(WS_PORTS[1])
            await ws.send(json.dumps({"cmd_type": "startScan", "config": {
                "deviceIndex": 0, "colorMode": "RGB", "dpi_x": 50, "dpi_y": 50,
                "autoFeedEnable": True, "showDialog": False}}))
            while json.loads(await receive(ws, 120))["cmd_type"] != "scanComplete":
                pass
            for _ in range(3):
                await receive(other, 30)
            before = [(await command(ws, {"cmd_type": "getImageById", "index": i}))["imageBase64"]
                      for i in range(3)]
            w, h = jpeg_size(decode_page(before[1]))
            self.assertNotEqual(w, h)
            # The viewer shows page 2 (the last scanned); page 1 is turned, and only page 1.
            reply = await command(ws, {"cmd_type": "rotateImage", "index": 1, "angle": 90})
            self.assertEqual(list(reply), ["cmd_type", "imageCount", "imageIndex", "angle", "imageBase64"])
            self.assertEqual((reply["cmd_type"], reply["imageCount"], reply["imageIndex"], reply["angle"]),
                             ("rotateImage", 3, 1, 90))
            self.assertEqual(jpeg_size(decode_page(reply["imageBase64"])), (h, w))
            now = [(await command(ws, {"cmd_type": "getImageById", "index": i}))["imageBase64"] for i in range(3)]
            self.assertEqual(now[1], reply["imageBase64"])
            self.assertEqual((now[0], now[2]), (before[0], before[2]))
            count = await command(ws, {"cmd_type": "getImageCount"})
            self.assertEqual(count["currentSelected"], 1)
            # Turning back gives the page as it was, to the byte.
            reply = await command(ws, {"cmd_type": "rotateImage", "index": 1, "angle": -90})
            self.assertEqual(reply["imageBase64"], before[1])
            # Angle 0 still answers with the page.
            reply = await command(ws, {"cmd_type": "rotateImage", "index": 0, "angle": 0})
            self.assertEqual((reply["imageIndex"], reply["angle"], reply["imageBase64"]), (0, 0, before[0]))
            # Outside the list: an empty page text, nothing turned, the selection kept.
            for index in (3, -1):
                reply = await command(ws, {"cmd_type": "rotateImage", "index": index, "angle": 90})
                self.assertEqual((reply["imageCount"], reply["imageIndex"], reply["imageBase64"]), (3, index, ""))
            count = await command(ws, {"cmd_type": "getImageCount"})
            self.assertEqual(count["currentSelected"], 0)
            every = await command(ws, {"cmd_type": "getAllImage"})
            self.assertEqual(every["images"], before)
            # A rotation by command answers the one who asked; nothing is pushed to the others.
            self.assertTrue(await expect_silence(other))
            await ws.close()
            await other.close()
        asyncio.run(go())


if __name__ == "__main__":
    unittest.main()
