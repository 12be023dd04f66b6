"""Cleaning scanned pages on the running service: a virtual duplex feeder that can neither
straighten nor crop delivers turned sheets on a dark backing with blank backs; asked for deskew,
border detection and blank-page removal, the pushes are the fronts only, straight and cut to the
sheet, and "scanComplete" counts them. Without the request, every side comes through as scanned."""
import asyncio
import base64
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service import Service, connect, receive  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]
DPI = 100
SHEET = (472, 630)          # 120 mm x 160 mm at 100 dpi
BORDER = 45                 # backing around the sheet, pixels
TURNS = [3.0, -2.5, 4.0]    # each front's turn, degrees clockwise as seen


def side(turn, printed):
    """A sheet turned by turn degrees on a dark backing, as binary PPM: with lines of 'words'
    (short black bars) when printed, plain paper when not."""
    w, h = SHEET[0] + 2 * BORDER, SHEET[1] + 2 * BORDER
    a = math.radians(turn)
    c, s = math.cos(a), math.sin(a)
    cx, cy = w / 2, h / 2
    rows = bytearray()
    for y in range(h):
        for x in range(w):
            # Back to the sheet's own coordinates.
            dx, dy = x - cx, y - cy
            sx = c * dx + s * dy + SHEET[0] / 2
            sy = -s * dx + c * dy + SHEET[1] / 2
            if 0 <= sx < SHEET[0] and 0 <= sy < SHEET[1]:
                ink = (printed and 60 <= sx < SHEET[0] - 60 and 60 <= sy < SHEET[1] - 60
                       and (int(sy) - 60) % 14 < 4 and int(sx) % 37 < 31)
                level = 25 if ink else 248
            else:
                level = 40 + (x * 7 + y * 13) % 11   # the backing, a little uneven
            rows += bytes((level, level, level))
    return b"P6\n%d %d\n255\n" % (w, h) + bytes(rows)


def decode(text):
    """The pushed page's pixels as (width, height, grey rows) through djpeg."""
    jpeg = base64.b64decode("".join(text.split("\r\n")), validate=True)
    out = subprocess.run(["djpeg", "-grayscale", "-pnm"], input=jpeg, capture_output=True, check=True).stdout
    parts = out.split(b"\n", 3)
    w, h = map(int, parts[1].split())
    return w, h, parts[3]


def skew(w, h, pixels):
    """The dominant angle of the dark pixels' lines (degrees), by row projections: 0 when straight."""
    points = [(x - w / 2, y) for y in range(h) for x in range(0, w, 2) if pixels[y * w + x] < 100]
    best, best_score = 0.0, -1
    for step in range(-60, 61):
        a = math.radians(step / 10)
        c, s = math.cos(a), math.sin(a)
        bins = {}
        for x, y in points:
            k = int(y * c - x * s)
            bins[k] = bins.get(k, 0) + 1
        score = sum(n * n for n in bins.values())
        if score > best_score:
            best, best_score = step / 10, score
    return best


async def scan(ws, config):
    await ws.send(json.dumps({"cmd_type": "startScan", "config": config}))
    pushes = []
    while True:
        message = json.loads(await receive(ws, 180))
        if message["cmd_type"] == "scanComplete":
            return pushes, message
        pushes.append(message)


class Cleaning(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        files = []
        for i, turn in enumerate(TURNS):
            for printed in (True, False):
                path = os.path.join(cls.home, "side%d%s.ppm" % (i, "a" if printed else "b"))
                with open(path, "wb") as f:
                    f.write(side(turn if printed else -turn, printed))
                files.append(path)
        profile = os.path.join(cls.home, "scanners.json")
        with open(profile, "w") as f:
            json.dump({"devices": [{"name": "Duplex feeder", "flatbed": False, "feeder": True, "duplex": True,
                                    "feederSheets": 3, "resolution": DPI, "images": files}]}, f)
        cls.service = Service(BINARY, env={"TAVIMO_VIRTUAL_SCANNER": profile}, home=cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()

    CONFIG = {"deviceIndex": 0, "colorMode": "GRAY", "dpi_x": DPI, "dpi_y": DPI, "showDialog": False,
              "autoFeedEnable": True, "autoFeed": True, "dupxMode": True}

    def test_1_as_scanned_without_the_request(self):
        async def go():
            ws = await connect()
            await ws.send('{"cmd_type":"clearAll"}')
            pushes, reply = await scan(ws, dict(self.CONFIG, autoDeskew=False, autoBorderDetection=False))
            self.assertEqual(reply, {"imageBeforeCount": 0, "cmd_type": "scanComplete",
                                     "imageAfterCount": 6, "imageCount": 6})
            self.assertEqual([p["imageIndex"] for p in pushes], list(range(6)))
            for p in pushes:
                w, h, _ = decode(p["imageBase64"])
                self.assertEqual((w, h), (SHEET[0] + 2 * BORDER, SHEET[1] + 2 * BORDER))
            await ws.close()
        asyncio.run(go())

    def test_2_straight_cut_and_without_blank_backs(self):
        async def go():
            ws = await connect()
            await ws.send('{"cmd_type":"clearAll"}')
            config = dict(self.CONFIG, autoDeskew=True, autoBorderDetection=True, blankPages="remove")
            pushes, reply = await scan(ws, config)
            self.assertEqual(reply, {"imageBeforeCount": 0, "cmd_type": "scanComplete",
                                     "imageAfterCount": 3, "imageCount": 3})
            self.assertEqual([(p["imageCount"], p["imageIndex"]) for p in pushes], [(1, 0), (2, 1), (3, 2)])
            for p in pushes:
                w, h, pixels = decode(p["imageBase64"])
                self.assertLessEqual(abs(w - SHEET[0]), 0.01 * SHEET[0], (w, h))
                self.assertLessEqual(abs(h - SHEET[1]), 0.01 * SHEET[1], (w, h))
                self.assertLessEqual(abs(skew(w, h, pixels)), 0.2)
                # No backing left along the edges.
                edges = [pixels[x] for x in range(w)] + [pixels[(h - 1) * w + x] for x in range(w)]
                edges += [pixels[y * w] for y in range(h)] + [pixels[y * w + w - 1] for y in range(h)]
                self.assertGreater(min(edges), 128)
            # The setting stays for the next scan, as the window shows it.
            await ws.close()
        asyncio.run(go())
        with open(os.path.join(self.home, ".config", "tavimo", "bracfg.ini"), encoding="utf-8") as f:
            self.assertIn("blankPages=remove", f.read())


if __name__ == "__main__":
    unittest.main()
