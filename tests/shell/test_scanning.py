"""Scanning, pushes, the reading commands and the document endpoint, on the running service:
with the virtual scanner, with SANE's test backend, and with no scanner at all."""
import asyncio
import base64
import configparser
import glob
import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service import HTTP_PORTS, WS_PORTS, Service, connect, expect_silence, receive  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]


def run(coro):
    return asyncio.run(coro)


def jpeg_components(data):
    """(baseline, components) from the frame header of a JPEG."""
    i = 2
    while i < len(data):
        marker = data[i + 1]
        length = int.from_bytes(data[i + 2:i + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return marker == 0xC0, data[i + 9]
        i += 2 + length
    raise AssertionError("no frame header")


def decode_page(text):
    """The base64 text with CR LF after every 76 characters, decoded strictly."""
    lines = text.split("\r\n")
    for line in lines[:-1]:
        assert len(line) == 76, len(line)
    assert len(lines[-1]) < 76 or lines[-1] == ""
    return base64.b64decode("".join(lines), validate=True)


def raw_http(port, request):
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            head, sep, body = data.partition(b"\r\n\r\n")
            if sep:
                length = [int(line.split(b":")[1]) for line in head.split(b"\r\n")
                          if line.lower().startswith(b"content-length:")]
                if length and len(body) >= length[0]:
                    break
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode("latin-1").split("\r\n"), body


def get(port, path, method="GET"):
    return raw_http(port, ("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"
                           % (method, path, port)).encode())


def tool(*args, data=None):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        path = f.name
    try:
        return subprocess.run(list(args) + [path], capture_output=True, text=True, timeout=60)
    finally:
        os.unlink(path)


async def command(ws, obj):
    await ws.send(json.dumps(obj))
    return json.loads(await receive(ws, 60))


async def scan(ws, others, config, pages):
    """Starts a scan; returns (pushes seen by ws, pushes seen by each other connection, reply)."""
    await ws.send(json.dumps({"cmd_type": "startScan", "config": config}))
    pushes = []
    while True:
        message = json.loads(await receive(ws, 120))
        if message["cmd_type"] == "scanComplete":
            reply = message
            break
        pushes.append(message)
    other_pushes = []
    for other in others:
        got = [json.loads(await receive(other, 30)) for _ in range(pages)]
        other_pushes.append(got)
    return pushes, other_pushes, reply


class VirtualScanner(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        cls.profile = os.path.join(cls.home, "scanners.json")
        with open(cls.profile, "w") as f:
            json.dump({"devices": [
                {"name": "Feeder 虚拟", "feeder": True, "feederSheets": 3, "delayMs": 30,
                 "pageSizeMm": [60, 80]},
                {"name": "Flatbed only", "pageSizeMm": [60, 80]},
            ]}, f)
        cls.service = Service(BINARY, env={"TAVIMO_VIRTUAL_SCANNER": cls.profile}, home=cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()

    def kept_documents(self):
        return glob.glob(os.path.join(self.home, ".cache", "tavimo", "*", "document-*.tiff"))

    def settings(self):
        parser = configparser.ConfigParser()
        parser.optionxform = str
        parser.read(os.path.join(self.home, ".config", "tavimo", "bracfg.ini"), encoding="utf-8")
        return dict(parser["lastuse"]) if parser.has_section("lastuse") else {}

    def test_1_device_list_in_the_indented_form(self):
        async def go():
            ws = await connect()
            await ws.send('{"cmd_type":"getDevicesList"}')
            text = await receive(ws)
            self.assertEqual(text, '{\r\n "cmd_type": "getDevicesList",\r\n "devices": [\r\n'
                                   '  "Feeder \\u865a\\u62df","Flatbed only"],\r\n "currentIndex": 0\r\n}')
            await ws.close()
        run(go())

    def test_2_select_device_reports_the_probe(self):
        async def go():
            ws = await connect()
            reply = await command(ws, {"cmd_type": "selectScanDevice", "deviceIndex": 1})
            self.assertEqual(list(reply), ["cmd_type", "currentIndex", "deviceName", "colorMode", "showDialog",
                                           "autoFeedEnable", "autoFeed", "dupxMode", "autoDeskew",
                                           "autoBorderDetection"])
            self.assertEqual((reply["currentIndex"], reply["deviceName"], reply["colorMode"]), (1, "Flatbed only", "RGB"))
            self.assertFalse(reply["autoFeedEnable"])
            reply = await command(ws, {"cmd_type": "selectScanDevice", "deviceIndex": 9})
            self.assertEqual((reply["currentIndex"], reply["deviceName"]), (-1, ""))
            reply = await command(ws, {"cmd_type": "selectScanDevice", "deviceIndex": "0"})
            self.assertEqual((reply["currentIndex"], reply["autoFeedEnable"]), (0, True))
            await ws.close()
        run(go())
        self.assertEqual(self.settings().get("deviceIndex"), "0")

    def test_3_feeder_scan_pushes_each_page_to_every_connection_before_the_reply(self):
        async def go():
            a = await connect(WS_PORTS[0])
            b = await connect(WS_PORTS[1])
            await a.send('{"cmd_type":"clearAll"}')
            config = {"deviceIndex": 0, "colorMode": "RGB", "dpi_x": 50, "dpi_y": 60,
                      "autoFeedEnable": True, "showDialog": False}
            pushes, (b_pushes,), reply = await scan(a, [b], config, 3)
            self.assertEqual(reply, {"imageBeforeCount": 0, "cmd_type": "scanComplete",
                                     "imageAfterCount": 3, "imageCount": 3})
            for seen in (pushes, b_pushes):
                self.assertEqual([(p["cmd_type"], p["imageCount"], p["imageIndex"]) for p in seen],
                                 [("getImageById", 1, 0), ("getImageById", 2, 1), ("getImageById", 3, 2)])
            self.assertEqual([p["imageBase64"] for p in pushes], [p["imageBase64"] for p in b_pushes])
            jpeg = decode_page(pushes[0]["imageBase64"])
            self.assertEqual(jpeg_components(jpeg), (True, 3))

            count = await command(a, {"cmd_type": "getImageCount"})
            self.assertEqual(count, {"cmd_type": "getImageCount", "imageCount": 3, "currentSelected": 2})
            # the pushed text equals what reading the page gives later
            for index in (2, "2", 2.9):
                page = await command(a, {"cmd_type": "getImageById", "index": index})
                self.assertEqual(list(page), ["cmd_type", "imageCount", "imageIndex", "imageBase64"])
                self.assertEqual(page["imageIndex"], 2)
                self.assertEqual(page["imageBase64"], pushes[2]["imageBase64"])
            for index in (3, -1):
                page = await command(a, {"cmd_type": "getImageById", "index": index})
                self.assertEqual((page["imageIndex"], page["imageBase64"]), (index, ""))
            await a.send('{"cmd_type":"getImageById","index":"two"}')
            self.assertTrue(await expect_silence(a))
            size = await command(a, {"cmd_type": "getImageSize", "index": 1})
            # 60 x 80 mm at 50 x 60 dpi
            self.assertEqual((size["width"], size["height"]), (round(60 / 25.4 * 50), round(80 / 25.4 * 60)))
            size = await command(a, {"cmd_type": "getImageSize", "index": 7})
            self.assertEqual((size["width"], size["height"]), (0, 0))
            every = await command(a, {"cmd_type": "getAllImage"})
            self.assertEqual(every["images"], [p["imageBase64"] for p in pushes])
            await a.close()
            await b.close()
        run(go())
        settings = self.settings()
        self.assertEqual((settings.get("xdpi"), settings.get("ydpi")), ("50", "60"))

    def test_4_document_endpoint(self):
        head, body = get(HTTP_PORTS[2], "/pdf?download=1")
        self.assertEqual(head[0].split(" ")[1], "200")
        for line in ("Access-Control-Allow-Origin:*", "Access-Control-Allow-Headers:*",
                     "Access-Control-Allow-Method:*"):
            self.assertIn(line, head)
        lengths = [h.split(":", 1)[1].strip() for h in head if h.lower().startswith("content-length:")]
        self.assertEqual(lengths, [str(len(body))])
        self.assertTrue(any(h.lower() == "content-type: application/pdf" for h in head), head)
        self.assertEqual(tool("qpdf", "--check", data=body).returncode, 0)
        self.assertEqual(tool("qpdf", "--show-npages", data=body).stdout.strip(), "3")
        images = tool("pdfimages", "-list", data=body).stdout
        self.assertEqual(images.count(" jpeg "), 3, images)

        bodies = []
        for method in ("GET", "POST", "OPTIONS"):
            head, body = get(HTTP_PORTS[0], "/tiff", method)
            self.assertTrue(any(h.lower() == "content-type: application/tiff" for h in head), head)
            info = tool("tiffinfo", data=body).stdout
            self.assertEqual(info.count("TIFF Directory"), 3)
            self.assertEqual(info.count("Compression Scheme: LZW"), 3)
            bodies.append(body)
        # The list did not change: one document, kept in the run folder and sent each time.
        self.assertEqual(bodies[1:], bodies[:1] * 2)
        kept = self.kept_documents()
        self.assertEqual(len(kept), 1, kept)
        with open(kept[0], "rb") as f:
            self.assertEqual(f.read(), bodies[0])

        for path in ("/PDF", "/pdf/", "/other"):
            head, body = get(HTTP_PORTS[1], path)
            self.assertEqual(body, b"")
            self.assertIn("Access-Control-Allow-Method:*", head)

    def test_5_black_and_white_flatbed_page_becomes_a_fax_image(self):
        async def go():
            ws = await connect()
            pushes, _, reply = await scan(ws, [], {"deviceIndex": 1, "colorMode": "bw", "dpi_x": 100,
                                                   "dpi_y": 100}, 1)
            self.assertEqual(reply["imageAfterCount"], reply["imageBeforeCount"] + 1)
            self.assertEqual(jpeg_components(decode_page(pushes[0]["imageBase64"])), (True, 3))
            await ws.close()
        run(go())
        head, body = get(HTTP_PORTS[0], "/pdf")
        images = tool("pdfimages", "-list", data=body).stdout
        self.assertEqual(images.count(" ccitt "), 1, images)

    def test_6_delete_and_clear(self):
        async def go():
            ws = await connect()
            before = (await command(ws, {"cmd_type": "getImageCount"}))["imageCount"]
            self.assertGreater(before, 1)
            reply = await command(ws, {"cmd_type": "deleteImageByIndex", "index": 99})
            self.assertEqual(reply, {"cmd_type": "deleteImageByIndex", "imageCount": before})
            get(HTTP_PORTS[0], "/tiff")
            self.assertEqual(len(self.kept_documents()), 1)
            reply = await command(ws, {"cmd_type": "deleteImageByIndex", "index": 0})
            self.assertEqual(reply["imageCount"], before - 1)
            self.assertEqual(self.kept_documents(), [])   # the change dropped it
            head, body = get(HTTP_PORTS[0], "/tiff")
            self.assertEqual(tool("tiffinfo", data=body).stdout.count("TIFF Directory"), before - 1)
            await ws.send('{"cmd_type":"clearAll"}')
            self.assertTrue(await expect_silence(ws, 0.3))
            reply = await command(ws, {"cmd_type": "getAllImage"})
            self.assertEqual(reply, {"cmd_type": "getAllImage", "imageCount": 0, "currentSelected": -1})
            await ws.close()
        run(go())
        head, body = get(HTTP_PORTS[0], "/pdf")
        self.assertEqual(body, b"")
        self.assertNotIn("Access-Control-Allow-Origin:*", head)

    def test_7_a_command_sent_during_a_scan_runs_after_it(self):
        async def go():
            a = await connect(WS_PORTS[0])
            b = await connect(WS_PORTS[1])
            await a.send(json.dumps({"cmd_type": "startScan", "config": {"deviceIndex": 0, "autoFeedEnable": True,
                                                                         "colorMode": "GRAY", "dpi_x": 40, "dpi_y": 40}}))
            first = json.loads(await receive(a, 60))          # the first page is being pushed: the scan runs
            self.assertEqual(first["cmd_type"], "getImageById")
            await b.send('{"cmd_type":"getImageCount"}')
            messages = []
            while True:
                m = json.loads(await receive(a, 60))
                messages.append(m["cmd_type"])
                if m["cmd_type"] == "scanComplete":
                    after = m["imageAfterCount"]
                    break
            # b's pushes came first, then its answer, which counts every page of the scan
            seen_b = []
            while True:
                m = json.loads(await receive(b, 60))
                seen_b.append(m["cmd_type"])
                if m["cmd_type"] == "getImageCount":
                    self.assertEqual(m["imageCount"], after)
                    break
            self.assertEqual(seen_b, ["getImageById"] * 3 + ["getImageCount"])
            await a.close()
            await b.close()
        run(go())


class StartScanSwitchesDevice(unittest.TestCase):
    """The last device was a flatbed; "startScan" naming the feeder must take the feeder's own
    switches (found by probing it), not the flatbed's, before the config's switches apply."""

    def test_start_scan_on_another_device_scans_the_whole_feeder_batch(self):
        home = tempfile.mkdtemp(prefix="tavimo-home-")
        profile = os.path.join(home, "scanners.json")
        with open(profile, "w") as f:
            json.dump({"devices": [
                {"name": "Feeder", "flatbed": True, "feeder": True, "feederSheets": 4, "pageSizeMm": [40, 50]},
                {"name": "Flatbed only", "pageSizeMm": [40, 50]},
            ]}, f)
        config_dir = os.path.join(home, ".config", "tavimo")
        os.makedirs(config_dir)
        with open(os.path.join(config_dir, "bracfg.ini"), "w", encoding="utf-8") as f:
            f.write("[lastuse]\ndeviceIndex=1\n")
        service = Service(BINARY, env={"TAVIMO_VIRTUAL_SCANNER": profile}, home=home).start()
        try:
            async def go():
                ws = await connect()
                await ws.send('{"cmd_type":"getDevicesList"}')
                self.assertEqual(json.loads(await receive(ws))["currentIndex"], 1)
                config = {"deviceIndex": 0, "colorMode": "GRAY", "dpi_x": 50, "dpi_y": 50, "autoFeedEnable": True}
                pushes, _, reply = await scan(ws, [], config, 4)
                self.assertEqual(reply, {"imageBeforeCount": 0, "cmd_type": "scanComplete",
                                         "imageAfterCount": 4, "imageCount": 4})
                self.assertEqual([p["imageIndex"] for p in pushes], [0, 1, 2, 3])
                # back to the flatbed in the same way: one page, the feeder member ignored
                config = dict(config, deviceIndex=1)
                pushes, _, reply = await scan(ws, [], config, 1)
                self.assertEqual((reply["imageBeforeCount"], reply["imageAfterCount"]), (4, 5))
                await ws.close()
            run(go())
        finally:
            service.stop()
            service.cleanup()


class NoScanner(unittest.TestCase):
    def test_no_scanner_still_answers_start_scan(self):
        service = Service(BINARY).start()
        try:
            async def go():
                ws = await connect()
                await ws.send('{"cmd_type":"getDevicesList"}')
                self.assertEqual(await receive(ws), '{\r\n "cmd_type": "getDevicesList",\r\n "devices": [],\r\n'
                                                    ' "currentIndex": -1\r\n}')
                reply = await command(ws, {"cmd_type": "startScan", "config": {"autoFeedEnable": True}})
                self.assertEqual(reply, {"imageBeforeCount": 0, "cmd_type": "scanComplete",
                                         "imageAfterCount": 0, "imageCount": 0})
                await ws.close()
            run(go())
        finally:
            err = service.stop()
            service.cleanup()
        self.assertIn("错误: 没有检测到扫描设备,请检查设备驱动是否安装正确及设备是否已开机!", err)
        self.assertIn("提示: 未检测到扫描仪!", err)


class SaneTestBackend(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        sane = os.path.join(cls.home, "sane")
        os.makedirs(sane)
        with open(os.path.join(sane, "dll.conf"), "w") as f:
            f.write("test\n")
        with open(os.path.join(sane, "test.conf"), "w") as f:
            f.write('number_of_devices 2\ngeometry_max 300.0\nbr_x 50.0\nbr_y 70.0\n'
                    'test-picture "Color pattern"\n')
        cls.service = Service(BINARY, env={"SANE_CONFIG_DIR": sane}, home=cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()

    def test_feeder_batch_of_ten_reaches_two_connections_page_by_page(self):
        async def go():
            a = await connect(WS_PORTS[0])
            b = await connect(WS_PORTS[4])
            await a.send('{"cmd_type":"getDevicesList"}')
            devices = json.loads(await receive(a))
            self.assertEqual(len(devices["devices"]), 2)
            config = {"deviceIndex": 0, "colorMode": "RGB", "dpi_x": 50, "dpi_y": 50, "autoFeedEnable": True}
            pushes, (b_pushes,), reply = await scan(a, [b], config, 10)
            self.assertEqual((reply["imageBeforeCount"], reply["imageAfterCount"]), (0, 10))
            self.assertEqual([p["imageIndex"] for p in b_pushes], list(range(10)))
            self.assertEqual([p["imageCount"] for p in pushes], list(range(1, 11)))
            await a.close()
            await b.close()
        run(go())

    def test_flatbed_page_in_each_colour_mode(self):
        async def go():
            ws = await connect()
            for mode in ("BW", "GRAY", "RGB"):
                config = {"deviceIndex": 1, "colorMode": mode, "dpi_x": 50, "dpi_y": 50, "autoFeedEnable": False}
                pushes, _, reply = await scan(ws, [], config, 1)
                self.assertEqual(reply["imageAfterCount"], reply["imageBeforeCount"] + 1, mode)
                self.assertEqual(jpeg_components(decode_page(pushes[0]["imageBase64"])), (True, 3))
            await ws.close()
        run(go())
        head, body = get(HTTP_PORTS[0], "/pdf")
        images = tool("pdfimages", "-list", data=body).stdout
        self.assertEqual(images.count(" ccitt "), 1, images)
        # the settings file remembers the last scan's resolution and colour mode
        parser = configparser.ConfigParser()
        parser.optionxform = str
        parser.read(os.path.join(self.home, ".config", "tavimo", "bracfg.ini"), encoding="utf-8")
        self.assertEqual((parser["lastuse"]["xdpi"], parser["lastuse"]["ydpi"]), ("50", "50"))
        self.assertEqual(parser["lastuse"]["SelColorType"], "2")


if __name__ == "__main__":
    unittest.main(verbosity=2)
