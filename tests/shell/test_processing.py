"""Text recognition on the running service: "setProcessing" and "getImageText" over a real
WebSocket, and the text of the service's own PDF, for a page of known text loaded by URL."""
import asyncio
import base64
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from service import HTTP_PORTS, Service, connect, receive  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]
DRAW_TEXT_PAGE = os.environ["TAVIMO_DRAW_TEXT_PAGE"]
SETTINGS = ["cmd_type", "ocr", "ocrLanguages", "autoRotate", "pdfA", "blankPages"]


def run(coro):
    return asyncio.run(coro)


async def command(ws, obj, timeout=60):
    await ws.send(json.dumps(obj))
    return json.loads(await receive(ws, timeout))


def error_rate(reference, recognised):
    """Edit distance over the reference's length, every run of white space counted as a space."""
    a, b = " ".join(reference.split()), " ".join(recognised.split())
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return row[-1] / len(a)


def fetch_pdf():
    with urllib.request.urlopen("http://127.0.0.1:%d/pdf" % HTTP_PORTS[0], timeout=120) as r:
        return r.read()


def pdf_text(pdf, folder):
    path = os.path.join(folder, "doc.pdf")
    with open(path, "wb") as f:
        f.write(pdf)
    return subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], check=True, capture_output=True,
                          text=True).stdout


def grey_pixels(command, data=None):
    """(width, height, bytes) of the 8-bit grey PNM that command writes."""
    pnm = subprocess.run(command, input=data, check=True, capture_output=True).stdout
    fields, end = [], 0
    while len(fields) < 4:   # magic, width, height, maximum; white space between
        while pnm[end:end + 1].isspace():
            end += 1
        start = end
        while not pnm[end:end + 1].isspace():
            end += 1
        fields.append(pnm[start:end])
    assert fields[0] == b"P5" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), pnm[end + 1:]


def difference(a, b, step=7):
    """Mean absolute difference of two grey images of one size, over every step-th pixel."""
    assert a[:2] == b[:2], (a[:2], b[:2])
    pixels = range(0, len(a[2]), step)
    return sum(abs(a[2][i] - b[2][i]) for i in pixels) / len(pixels)


class Files(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    files = {}

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = self.files.get(self.path.rsplit("/", 1)[-1], b"")
        self.send_response(200 if body else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Processing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        cls.work = os.path.join(cls.home, "work")
        os.makedirs(cls.work)
        page, lines = os.path.join(cls.work, "page.png"), os.path.join(cls.work, "lines.txt")
        subprocess.run([DRAW_TEXT_PAGE, page, lines], check=True)
        with open(page, "rb") as f:
            Files.files["page.png"] = f.read()
        turned = os.path.join(cls.work, "turned.png")
        subprocess.run([DRAW_TEXT_PAGE, turned, lines, "180"], check=True)
        with open(turned, "rb") as f:
            Files.files["turned.png"] = f.read()
        with open(lines, encoding="utf-8") as f:
            cls.lines = f.read()
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
        cls.server.daemon_threads = True
        cls.base = "http://127.0.0.1:%d/" % cls.server.server_address[1]
        cls.url = cls.base + "page.png"
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        # started as a desktop session starts it: without a thread limit for tesseract
        os.environ.pop("OMP_THREAD_LIMIT", None)
        profile = os.path.join(cls.home, "scanners.json")
        # the second device feeds the page upside down, then upright
        with open(profile, "w") as f:
            json.dump({"devices": [{"name": "Feeder", "feeder": True, "feederSheets": 3, "pageSizeMm": [60, 80]},
                                   {"name": "Sheets", "feeder": True, "resolution": 300,
                                    "images": [turned, page]}]}, f)
        cls.grey = {name: grey_pixels(["pngtopnm", os.path.join(cls.work, name + ".png")])
                    for name in ("page", "turned")}
        cls.service = Service(BINARY, env={"TAVIMO_VIRTUAL_SCANNER": profile}, home=cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()
        cls.server.shutdown()

    def test_1_settings_change_and_refusals_change_nothing(self):
        async def go():
            ws = await connect()
            on = await command(ws, {"cmd_type": "setProcessing", "ocr": True, "ocrLanguages": "eng"})
            self.assertEqual(list(on), SETTINGS)
            self.assertEqual(on, {"cmd_type": "setProcessing", "ocr": True, "ocrLanguages": "eng",
                                  "autoRotate": True, "pdfA": False, "blankPages": "keep"})
            refused = [
                {"ocrLanguages": "xx_none"},          # not installed
                {"ocrLanguages": "../eng"},           # not a language name
                {"ocrLanguages": 5},
                {"blankPages": "sometimes"},
                {"pdfA": "yes"},
                {"ocr": None},
                {"pdfA": True, "ocrLanguages": "eng+"},   # one bad value refuses all
            ]
            for change in refused:
                reply = await command(ws, dict({"cmd_type": "setProcessing"}, **change))
                self.assertEqual(list(reply), SETTINGS + ["error"], change)
                self.assertIsInstance(reply["error"], str)
                del reply["error"]
                self.assertEqual(reply, on, change)
            # nothing to change: the settings as they are
            self.assertEqual(await command(ws, {"cmd_type": "setProcessing"}), on)
            await ws.close()
        run(go())

    def test_2_page_text_and_words(self):
        async def go():
            ws = await connect()
            await command(ws, {"cmd_type": "setProcessing", "ocr": True, "ocrLanguages": "eng"})
            loaded = await command(ws, {"cmd_type": "loadImageFromUrl", "url": self.url})
            self.assertEqual(loaded["imageCount"], 1)
            reply = await command(ws, {"cmd_type": "getImageText", "index": 0})
            self.assertEqual(list(reply), ["cmd_type", "imageCount", "imageIndex", "text", "words"])
            self.assertEqual((reply["cmd_type"], reply["imageCount"], reply["imageIndex"]), ("getImageText", 1, 0))
            self.assertLessEqual(error_rate(self.lines, reply["text"]), 0.02, reply["text"])
            self.assertEqual(reply["text"].count("\n"), self.lines.count("\n"))
            words = reply["words"]
            self.assertEqual(" ".join(w["text"] for w in words), " ".join(reply["text"].split()))
            for w in words:
                self.assertEqual(list(w), ["text", "x", "y", "w", "h", "conf"])
                self.assertTrue(0 <= w["x"] and w["x"] + w["w"] <= 2480 and w["w"] > 0 and w["h"] > 0, w)
                self.assertTrue(0 <= w["conf"] <= 100, w)
            # out of range: what "getImageById" answers there, with an empty text
            for index in (1, -1, 99):
                by_id = await command(ws, {"cmd_type": "getImageById", "index": index})
                text = await command(ws, {"cmd_type": "getImageText", "index": index})
                self.assertEqual((by_id["imageCount"], by_id["imageIndex"], by_id["imageBase64"]), (1, index, ""))
                self.assertEqual(text, {"cmd_type": "getImageText", "imageCount": 1, "imageIndex": index,
                                        "text": "", "words": []})
            await ws.close()
        run(go())

    def test_3_pdf_has_the_text_only_with_recognition_on(self):
        async def go():
            ws = await connect()
            await command(ws, {"cmd_type": "setProcessing", "ocr": True, "ocrLanguages": "eng"})
            with_text = fetch_pdf()
            self.assertLessEqual(error_rate(self.lines, pdf_text(with_text, self.work)), 0.02)
            await command(ws, {"cmd_type": "setProcessing", "ocr": False})
            plain = fetch_pdf()
            self.assertEqual(pdf_text(plain, self.work).strip(), "")
            self.assertNotIn(b"/Font", plain)
            self.assertTrue(plain.startswith(b"%PDF-1.4\n"))
            await command(ws, {"cmd_type": "setProcessing", "ocr": True, "pdfA": True})
            archive = fetch_pdf()
            self.assertTrue(archive.startswith(b"%PDF-1.7\n"))
            self.assertIn(b"<pdfaid:part>2</pdfaid:part>", archive)
            self.assertLessEqual(error_rate(self.lines, pdf_text(archive, self.work)), 0.02)
            await command(ws, {"cmd_type": "setProcessing", "ocr": False, "pdfA": False})
            await ws.close()
        run(go())

    def test_4_a_page_upside_down_is_turned_upright(self):
        async def go():
            ws = await connect()
            await command(ws, {"cmd_type": "setProcessing", "ocr": True, "ocrLanguages": "eng", "autoRotate": True})
            self.assertEqual((await command(ws, {"cmd_type": "loadImageFromUrl", "url": self.base + "turned.png"}))
                             ["imageCount"], 1)
            # the page is turned on the workers, after it entered the list: its image changes
            first = (await command(ws, {"cmd_type": "getImageById", "index": 0}))["imageBase64"]
            for _ in range(300):
                now = (await command(ws, {"cmd_type": "getImageById", "index": 0}))["imageBase64"]
                if now != first:
                    break
                await asyncio.sleep(0.1)
            self.assertNotEqual(now, first, "the page was not turned")
            reply = await command(ws, {"cmd_type": "getImageText", "index": 0})
            self.assertLessEqual(error_rate(self.lines, reply["text"]), 0.02, reply["text"])
            self.assertEqual((await command(ws, {"cmd_type": "getImageCount"}))["imageCount"], 1)
            await ws.close()
        run(go())

    def test_5_a_scanned_batch_right_after_the_scan(self):
        async def go():
            ws = await connect()
            await command(ws, {"cmd_type": "setProcessing", "ocr": True, "ocrLanguages": "eng", "autoRotate": False})
            await ws.send(json.dumps({"cmd_type": "startScan", "config": {"autoFeedEnable": True, "colorMode": "RGB"}}))
            pushed = 0
            while True:
                message = json.loads(await receive(ws, 120))
                if message["cmd_type"] == "scanComplete":
                    break
                pushed += message["cmd_type"] == "getImageById"
            self.assertEqual(pushed, 3)
            with_layer = fetch_pdf()   # waits for the pages still being recognised
            await command(ws, {"cmd_type": "setProcessing", "ocr": False})
            plain = fetch_pdf()
            await ws.close()
            return with_layer, plain
        with_layer, plain = run(go())
        paths = {}
        for name, pdf in (("layer", with_layer), ("plain", plain)):
            paths[name] = os.path.join(self.work, name + ".pdf")
            with open(paths[name], "wb") as f:
                f.write(pdf)
            check = subprocess.run(["qpdf", "--check", paths[name]], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn(b"/FontFile2", with_layer)
        self.assertNotIn(b"/Font", plain)
        # the same pages: the layer changes nothing that is drawn
        render = [subprocess.run(["pdftoppm", "-r", "40", paths[n]], check=True, capture_output=True).stdout
                  for n in ("layer", "plain")]
        self.assertEqual(render[0], render[1])

    def test_6_scanned_pages_are_pushed_as_the_list_holds_them(self):
        # The first sheet is upside down. With upright pages on, both are pushed upright and
        # nothing is replaced later; with them off, the pages are pushed and kept as scanned.
        cases = [({"ocr": True, "autoRotate": True}, ["page", "page"]),
                 ({"ocr": True, "autoRotate": False}, ["turned", "page"]),
                 ({"ocr": False, "autoRotate": True}, ["turned", "page"])]

        async def go(settings):
            ws = await connect()
            await ws.send(json.dumps({"cmd_type": "clearAll"}))   # no reply of its own
            await ws.send(json.dumps(dict({"cmd_type": "setProcessing", "ocrLanguages": "eng"}, **settings)))
            while json.loads(await receive(ws, 60))["cmd_type"] != "setProcessing":
                pass
            await ws.send(json.dumps({"cmd_type": "startScan", "config": {
                "deviceIndex": 1, "autoFeedEnable": True, "colorMode": "GRAY", "dpi_x": 300, "dpi_y": 300}}))
            pushes = []
            while True:
                message = json.loads(await receive(ws, 120))
                if message["cmd_type"] == "scanComplete":
                    break
                if message["cmd_type"] == "getImageById":
                    pushes.append(message["imageBase64"])
            count = (await command(ws, {"cmd_type": "getImageCount"}))["imageCount"]
            # after the first page's recognition, by when a page turned late would have been replaced
            text = (await command(ws, {"cmd_type": "getImageText", "index": 0}))["text"]
            held = [(await command(ws, {"cmd_type": "getImageById", "index": i}))["imageBase64"] for i in range(count)]
            await ws.close()
            return pushes, held, text

        for settings, expected in cases:
            with self.subTest(settings=settings):
                pushes, held, text = run(go(settings))
                self.assertEqual(len(pushes), 2)
                self.assertEqual(len(held), 2)
                for i, (pushed, name) in enumerate(zip(pushes, expected)):
                    self.assertEqual(pushed, held[i], "page %d changed after its push" % i)
                    shown = grey_pixels(["djpeg", "-grayscale", "-pnm"], base64.b64decode(pushed))
                    near = difference(shown, self.grey[name])
                    other = difference(shown, self.grey["turned" if name == "page" else "page"])
                    self.assertLess(near * 4, other, "page %d is not pushed as %s" % (i, name))
                if expected[0] == "page":
                    self.assertLessEqual(error_rate(self.lines, text), 0.02, text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
