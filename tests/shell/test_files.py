"""Loading pages from a URL, saving all pages to a file and the open-file command, on the running
service, against a real local HTTP server."""
import asyncio
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from service import HTTP_PORTS, Service, connect, expect_silence, receive  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]


def run(coro):
    return asyncio.run(coro)


async def command(ws, obj, timeout=60):
    await ws.send(json.dumps(obj))
    return json.loads(await receive(ws, timeout))


# ---- Fixtures made with the standard tools ----

def ppm(width, height, colour):
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(colour) * (width * height)


def png(width, height, colour):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(colour) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def make_fixtures(folder):
    files = {}
    colours = [(200, 30, 30), (30, 200, 30), (30, 30, 200)]
    pages = []
    for i, colour in enumerate(colours):
        p = os.path.join(folder, "p%d.ppm" % i)
        with open(p, "wb") as f:
            f.write(ppm(40 + 10 * i, 30 + 10 * i, colour))
        t = os.path.join(folder, "p%d.tif" % i)
        subprocess.run(["ppm2tiff", p, t], check=True)
        pages.append(t)
    three = os.path.join(folder, "three.tiff")
    subprocess.run(["tiffcp"] + pages + [three], check=True)
    with open(three, "rb") as f:
        files["three.tiff"] = f.read()
    files["photo.jpg"] = subprocess.run(["cjpeg", "-quality", "90", os.path.join(folder, "p0.ppm")],
                                        check=True, capture_output=True).stdout
    files["pic.png"] = png(33, 22, (10, 120, 240))
    return files


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    files = {}
    requests = []

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        Handler.requests.append({"path": self.path, "headers": list(self.headers.items())})
        path = self.path.split("?")[0]
        name = path.rsplit("/", 1)[-1]
        if path.startswith("/status/"):
            return self.answer(int(name), b"status")
        if path.startswith("/redirect/"):
            return self.answer(302, b"", [("Location", "/files/photo.jpg")])
        if path == "/cookie/set.jpg":
            return self.answer(200, self.files["photo.jpg"], [("Set-Cookie", "visit=abc123; Path=/")])
        if path == "/cookie/check.jpg":
            if "visit=abc123" in (self.headers.get("Cookie") or ""):
                return self.answer(200, self.files["photo.jpg"])
            return self.answer(403, b"no cookie")
        # /files/<name>, also under another name: /as/<stored name>/<any name>
        if path.startswith("/as/"):
            name = path.split("/")[2]
        if name in self.files:
            return self.answer(200, self.files[name])
        return self.answer(404, b"not found")


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        cls.work = os.path.join(cls.home, "work")
        os.makedirs(cls.work)
        Handler.files = make_fixtures(cls.work)
        cls.server = Server(("127.0.0.1", 0), Handler)
        cls.base = "http://127.0.0.1:%d" % cls.server.server_address[1]
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

        profile = os.path.join(cls.home, "scanners.json")
        with open(profile, "w") as f:
            json.dump({"devices": [{"name": "Feeder", "feeder": True, "feederSheets": 2,
                                    "pageSizeMm": [60, 80]}]}, f)
        cls.service = Service(BINARY, env={"TAVIMO_VIRTUAL_SCANNER": profile}, home=cls.home).start()
        # Two scanned pages, taken back as the service's own PDF.
        cls.scanned_sizes = run(cls.scan_two())
        with urllib.request.urlopen("http://127.0.0.1:%d/pdf" % HTTP_PORTS[0], timeout=60) as r:
            Handler.files["two.pdf"] = r.read()

    @classmethod
    async def scan_two(cls):
        ws = await connect()
        await ws.send(json.dumps({"cmd_type": "startScan", "config": {"autoFeedEnable": True, "colorMode": "RGB"}}))
        while json.loads(await receive(ws, 120))["cmd_type"] != "scanComplete":
            pass
        sizes = []
        for i in range(2):
            r = await command(ws, {"cmd_type": "getImageSize", "index": i})
            sizes.append((r["width"], r["height"]))
        await ws.close()
        return sizes

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()
        cls.server.shutdown()

    async def load(self, ws, url):
        reply = await command(ws, {"cmd_type": "loadImageFromUrl", "url": url})
        self.assertEqual(list(reply), ["cmd_type", "imageCount"])
        self.assertEqual(reply["cmd_type"], "loadImageFromUrl")
        return reply["imageCount"]

    def test_1_loading_by_url(self):
        async def go():
            ws = await connect()
            b = self.base
            cases = [
                ("our two-page PDF", b + "/files/two.pdf", 2),
                ("three-page TIFF", b + "/files/three.tiff", 3),
                ("JPEG", b + "/files/photo.jpg", 1),
                ("PNG", b + "/files/pic.png", 1),
                ("404", b + "/status/404", 0),
                ("500", b + "/status/500", 0),
                ("redirect not followed", b + "/redirect/photo.jpg", 0),
                (".pdf in a query parameter, JPEG data", b + "/files/photo.jpg?name=x.pdf", 0),
                (".Pdf goes to the general reader", b + "/as/photo.jpg/scan.Pdf", 1),
                (".tiff reads as TIFF", b + "/as/three.tiff/x.tiff", 3),
                ("JPEG read as TIFF", b + "/as/photo.jpg/x.TIF", 0),
                ("file: is never read", "file://" + os.path.join(self.work, "three.tiff"), 0),
                ("ftp: is never fetched", "ftp://127.0.0.1/x.tiff", 0),
                ("no scheme", os.path.join(self.work, "three.tiff"), 0),
            ]
            for name, url, expected in cases:
                with self.subTest(name):
                    self.assertEqual(await self.load(ws, url), expected)
                    count = await command(ws, {"cmd_type": "getImageCount"})
                    self.assertEqual(count["imageCount"], expected)
                    self.assertEqual(count["currentSelected"], 0 if expected else -1)
            await ws.close()
        run(go())

    def test_2_pdf_pages_come_back_at_their_size_with_their_pixels(self):
        async def go():
            ws = await connect()
            self.assertEqual(await self.load(ws, self.base + "/files/two.pdf"), 2)
            for i, size in enumerate(self.scanned_sizes):
                r = await command(ws, {"cmd_type": "getImageSize", "index": i})
                self.assertEqual((r["width"], r["height"]), size)
            page = await command(ws, {"cmd_type": "getImageById", "index": 1})
            self.assertTrue(page["imageBase64"])   # results are there: pages encode
            await ws.close()
        run(go())

    def test_3_request_headers_and_cookies_of_the_run(self):
        async def go():
            ws = await connect()
            Handler.requests.clear()
            self.assertEqual(await self.load(ws, self.base + "/cookie/check.jpg"), 0)
            self.assertEqual(await self.load(ws, self.base + "/cookie/set.jpg"), 1)
            self.assertEqual(await self.load(ws, self.base + "/cookie/check.jpg"), 1)
            await ws.close()
        run(go())
        headers = dict(Handler.requests[0]["headers"])
        self.assertEqual(headers["Accept"], "text/html, */*")
        self.assertEqual(headers["User-Agent"], "Mozilla/3.0 (compatible; Indy Library)")
        self.assertNotIn("Cookie", headers)
        self.assertIn("visit=abc123", dict(Handler.requests[2]["headers"]).get("Cookie", ""))

    def test_4_later_messages_wait_for_the_load(self):
        async def go():
            ws = await connect()
            await ws.send(json.dumps({"cmd_type": "loadImageFromUrl", "url": self.base + "/files/three.tiff"}))
            await ws.send(json.dumps({"cmd_type": "getImageCount"}))
            first = json.loads(await receive(ws, 60))
            second = json.loads(await receive(ws, 60))
            self.assertEqual((first["cmd_type"], first["imageCount"]), ("loadImageFromUrl", 3))
            self.assertEqual((second["cmd_type"], second["imageCount"]), ("getImageCount", 3))
            await ws.close()
        run(go())

    def test_5_saving_all_pages(self):
        out = os.path.join(self.home, "saved")
        notes = os.path.join(out, "notes.pdf")
        os.makedirs(out)
        with open(notes, "w") as f:
            f.write("my notes")

        async def go():
            ws = await connect()
            self.assertEqual(await self.load(ws, self.base + "/files/three.tiff"), 3)
            cases = [
                os.path.join(out, "a", "b", "c", "all.tiff"),
                os.path.join(out, "all.pdf"),
                os.path.join(out, "page.jpg"),
                notes,
                "/proc/no/such/place/x.pdf",
            ]
            for path in cases:
                reply = await command(ws, {"cmd_type": "saveAllImageToLocal", "filename": path})
                self.assertEqual(reply, {"cmd_type": "saveAllImageToLocal", "imageCount": 3})
            # A value that is not text ends the message without a reply; the service goes on.
            await ws.send(json.dumps({"cmd_type": "saveAllImageToLocal", "filename": {"x": 1}}))
            self.assertTrue(await expect_silence(ws))
            self.assertEqual((await command(ws, {"cmd_type": "getImageCount"}))["imageCount"], 3)
            await ws.close()
            return cases
        cases = run(go())
        info = subprocess.run(["tiffinfo", cases[0]], capture_output=True, text=True).stdout
        self.assertEqual(info.count("Image Width"), 3)
        widths = [int(line.split("Image Width:")[1].split()[0]) for line in info.splitlines() if "Image Width" in line]
        self.assertEqual(widths, [40, 50, 60])   # list order
        pdfinfo = subprocess.run(["pdfinfo", cases[1]], capture_output=True, text=True).stdout
        self.assertRegex(pdfinfo, r"Pages:\s+3\n")
        self.assertFalse(os.path.exists(cases[2]))
        with open(notes) as f:
            self.assertEqual(f.read(), "my notes")
        self.assertEqual([n for n in os.listdir(out) if n.endswith(".part")], [])

    def test_6_open_file_cancelled_sends_nothing(self):
        async def go():
            ws = await connect()
            # Headless, the file dialog answers "cancel".
            await ws.send(json.dumps({"cmd_type": "openClientLocalfile"}))
            self.assertTrue(await expect_silence(ws, 1.0))
            self.assertEqual((await command(ws, {"cmd_type": "getImageCount"}))["cmd_type"], "getImageCount")
            await ws.close()
        run(go())


if __name__ == "__main__":
    unittest.main(verbosity=2)
