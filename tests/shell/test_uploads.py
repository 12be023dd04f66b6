"""The four upload commands on the running service, against a real HTTP(S) server (Python's
http.server, forms read by the email parser) and a real FTP server (pyftpdlib)."""
import asyncio
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service import Service, connect, expect_silence, receive  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]
PEERS = os.path.join(os.path.dirname(__file__), "..", "peers")
FAILED = '{"network":false,"msg":"upload failed!"}'
OUT_OF_RANGE = "设置上传的图像id超出了当前图像总数,无法上传,请检查!"


def run(coro):
    return asyncio.run(coro)


class Peer:
    """One of the Python peers as a child process; its port is the first line it prints."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, script)] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.port = int(self.proc.stdout.readline())

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


def pdf_pages(data):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(data)
        f.flush()
        return int(subprocess.run(["qpdf", "--show-npages", f.name], capture_output=True, text=True).stdout)


class Uploads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        cls.profile = os.path.join(cls.home, "scanners.json")
        with open(cls.profile, "w") as f:
            json.dump({"devices": [{"name": "Feeder", "feeder": True, "feederSheets": 3, "pageSizeMm": [40, 50]}]}, f)
        cls.log = os.path.join(cls.home, "http.log")
        cls.http = Peer("http_peer.py", "--log", cls.log)
        certs = os.path.join(cls.home, "certs")
        os.makedirs(certs)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key",
                        "-out", "self.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], cwd=certs, check=True, capture_output=True)
        cls.https = Peer("http_peer.py", "--log", os.path.join(cls.home, "https.log"),
                         "--cert", os.path.join(certs, "self.pem"), "--key", os.path.join(certs, "self.key"))
        cls.ftp_root = os.path.join(cls.home, "ftp")
        os.makedirs(os.path.join(cls.ftp_root, "in"))
        cls.ftp = Peer("ftp_peer.py", "--root", cls.ftp_root, "--log", os.path.join(cls.home, "ftp.log"),
                       "--password", "pw-s3cret")
        env = {"TAVIMO_VIRTUAL_SCANNER": cls.profile}
        for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
            env[proxy] = ""
        cls.service = Service(BINARY, env=env, home=cls.home).start()
        cls.tmp = os.path.join(cls.home, "tmp")

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()
        for peer in (cls.http, cls.https, cls.ftp):
            peer.stop()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.http.port, path)

    def requests(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    async def ask(self, ws, obj, timeout=60):
        await ws.send(json.dumps(obj))
        return await receive(ws, timeout)

    async def scan_three(self, ws):
        await ws.send('{"cmd_type":"clearAll"}')
        await ws.send(json.dumps({"cmd_type": "startScan", "config": {
            "deviceIndex": 0, "colorMode": "RGB", "dpi_x": 50, "dpi_y": 50, "autoFeedEnable": True,
            "showDialog": False}}))
        while json.loads(await receive(ws, 120))["cmd_type"] != "scanComplete":
            pass

    def test_1_empty_list_sends_nothing(self):
        async def go():
            ws = await connect()
            await ws.send('{"cmd_type":"clearAll"}')
            for name in ("uploadAllImageAsPdfToUrl", "uploadAllImageAsTiffToUrl"):
                text = await self.ask(ws, {"cmd_type": name, "url": self.url("/json"), "id": "i", "desc": "d"})
                self.assertEqual(text, '{"cmd_type":"%s","imageCount":0,"uploadResult":""}' % name)
            text = await self.ask(ws, {"cmd_type": "uploadJpgImageByIndex", "url": self.url("/json"), "index": 0})
            self.assertEqual(text, '{"cmd_type":"uploadJpgImageByIndex","imageCount":0,"imageIndex":0,"uploadResult":""}')
            await ws.close()
        run(go())
        self.assertEqual(self.requests(), [])

    def test_2_pdf_upload_form_and_json_reply(self):
        async def go():
            ws = await connect()
            await self.scan_three(ws)
            text = await self.ask(ws, {"cmd_type": "UPLOADALLIMAGEASPDFTOURL", "url": self.url("/json"),
                                       "id": "a b/c", "desc": "中文"})
            # the server's JSON comes back as a text value, its quotation marks escaped
            self.assertEqual(text, '{"cmd_type":"uploadAllImageAsPdfToUrl","imageCount":3,'
                                   '"uploadResult":"{\\"ok\\": true, \\"text\\": \\"完成\\"}"}')
            await ws.close()
        run(go())
        request = self.requests()[-1]
        parts = request["form"]["parts"]
        self.assertEqual([p["name"] for p in parts], ["imageCount", "id", "desc", "image"])
        self.assertEqual([base64.b64decode(p["content"]).decode() for p in parts[:3]],
                         ["3", "a+b%2Fc", "%E4%B8%AD%E6%96%87"])
        self.assertRegex(parts[3]["filename"], r"^~~[0-9A-F]{1,4}\.pdf$")
        self.assertEqual(pdf_pages(base64.b64decode(parts[3]["content"])), 3)
        headers = dict(request["headers"])
        self.assertEqual(headers["User-Agent"],
                         "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.3; Trident/7.0; .NET4.0E; .NET4.0C)")
        self.assertEqual(headers["Accept"], "*/*")
        self.assertEqual(os.listdir(self.tmp), [])

    def test_3_tiff_failures_redirects_and_cookies(self):
        async def go():
            ws = await connect()
            ask = lambda path: self.ask(ws, {"cmd_type": "uploadAllImageAsTiffToUrl", "url": self.url(path)})
            reply = json.loads(await ask("/status/404"))
            self.assertEqual(list(reply), ["cmd_type", "imageCount", "uploadResult"])
            self.assertEqual(reply["uploadResult"], FAILED)
            self.assertEqual(json.loads(await ask("/redirect/3/plain"))["uploadResult"], "ok")
            self.assertEqual(json.loads(await ask("/cookie/set"))["uploadResult"], "cookie set")
            self.assertEqual(json.loads(await ask("/next"))["uploadResult"], "ok")
            self.assertEqual(json.loads(await ask("/empty"))["uploadResult"], "")
            await ws.close()
        run(go())
        requests = self.requests()
        self.assertEqual(dict(requests[-2]["headers"]).get("Cookie"), "sid=s3cr3t")
        self.assertRegex(requests[-2]["form"]["parts"][3]["filename"], r"^~~[0-9A-F]{1,4}\.tif$")
        self.assertEqual(os.listdir(self.tmp), [])

    def test_4_jpeg_upload(self):
        async def go():
            ws = await connect()
            base = {"cmd_type": "uploadJpgImageByIndex", "url": self.url("/plain"), "id": "x", "desc": "y"}
            text = await self.ask(ws, dict(base, index=1.9))
            self.assertEqual(text, '{"cmd_type":"uploadJpgImageByIndex","imageCount":3,"imageIndex":1,'
                                   '"uploadResult":"ok"}')
            form = self.requests()[-1]["form"]["parts"]
            self.assertEqual([(p["name"], p["filename"] is None) for p in form],
                             [("imageCount", True), ("id", True), ("desc", True), ("imageIndex", True), ("image", False)])
            self.assertEqual(base64.b64decode(form[3]["content"]), b"1")
            self.assertRegex(form[4]["filename"], r"^~~[0-9A-F]{1,4}\.jpg$")
            self.assertEqual(base64.b64decode(form[4]["content"])[:2], b"\xff\xd8")
            self.assertIn("Chrome/88.0.4324.190", dict(self.requests()[-1]["headers"])["User-Agent"])

            count = len(self.requests())
            for index in (3, -1, "3"):
                reply = json.loads(await self.ask(ws, dict(base, index=index)))
                self.assertEqual(reply["uploadResult"], OUT_OF_RANGE)
            self.assertEqual(len(self.requests()), count)
            reply = json.loads(await self.ask(ws, dict(base, url=self.url("/status/404"), index=2)))
            self.assertEqual(reply["uploadResult"], "{network:false,msg:'HTTP/1.1 404 Not Found'}")
            # an index that is not a number ends the message without a reply
            await ws.send(json.dumps(dict(base, index="two")))
            self.assertTrue(await expect_silence(ws))
            count = await self.ask(ws, {"cmd_type": "getImageCount"})
            self.assertEqual(json.loads(count)["currentSelected"], 2)
            await ws.close()
        run(go())
        self.assertEqual(os.listdir(self.tmp), [])

    def test_5_later_messages_wait_for_the_upload(self):
        async def go():
            ws = await connect()
            await ws.send(json.dumps({"cmd_type": "uploadAllImageAsPdfToUrl", "url": self.url("/slow/1500")}))
            await ws.send('{"cmd_type":"getImageCount"}')
            first = json.loads(await receive(ws, 30))
            second = json.loads(await receive(ws, 30))
            self.assertEqual((first["cmd_type"], first["uploadResult"]), ("uploadAllImageAsPdfToUrl", "ok"))
            self.assertEqual(second["cmd_type"], "getImageCount")
            await ws.close()
        run(go())

    def test_6_certificates_and_the_trust_file(self):
        url = "https://127.0.0.1:%d/plain" % self.https.port

        async def upload():
            ws = await connect()
            pdf = json.loads(await self.ask(ws, {"cmd_type": "uploadAllImageAsPdfToUrl", "url": url}))
            jpg = json.loads(await self.ask(ws, {"cmd_type": "uploadJpgImageByIndex", "url": url, "index": 0}))
            await ws.close()
            return pdf["uploadResult"], jpg["uploadResult"]

        pdf, jpg = run(upload())
        self.assertEqual(pdf, FAILED)
        self.assertTrue(jpg.startswith("{network:false,msg:'") and jpg.endswith("'}"), jpg)
        trust = os.path.join(self.home, ".config", "tavimo", "trust.json")
        os.makedirs(os.path.dirname(trust), exist_ok=True)
        with open(trust, "w") as f:
            json.dump({"tls": {"unverifiedHosts": ["127.0.0.1:%d" % self.https.port]}}, f)
        time.sleep(1.1)   # a new modification time for the service to notice
        try:
            self.assertEqual(run(upload()), ("ok", "ok"))
        finally:
            os.unlink(trust)

    def test_7_ftp_upload(self):
        async def go():
            ws = await connect()
            base = {"cmd_type": "ftpUploadAllImage", "serverIp": "127.0.0.1", "port": self.ftp.port,
                    "username": "scan", "password": "pw-s3cret", "serverPath": "in", "filename": "scan"}
            text = await self.ask(ws, base)
            self.assertEqual(text, '{"cmd_type":"ftpUploadAllImage","imageCount":3,"ftpUploadStatus":true}')
            with open(os.path.join(self.ftp_root, "in", "scan"), "rb") as f:
                self.assertEqual(pdf_pages(f.read()), 3)
            closed = Peer("ftp_peer.py", "--root", self.ftp_root, "--log", os.path.join(self.home, "x.log"))
            closed.stop()
            for change in ({"password": "wrong"}, {"serverPath": "missing"}, {"port": closed.port},
                           {"serverIp": "no-such-host.invalid"}, {"serverIp": "", "port": 0}):
                text = await self.ask(ws, dict(base, **change))
                self.assertEqual(text, '{"cmd_type":"ftpUploadAllImage","imageCount":3,"ftpUploadStatus":false}',
                                 change)
            await ws.close()
        run(go())
        self.assertEqual(os.listdir(self.tmp), [])
        # Each failure left a warning in the log file, none of them the password.
        with open(os.path.join(self.home, ".local", "state", "tavimo", "tavimo.log"), encoding="utf-8") as f:
            log = f.read()
        self.assertGreaterEqual(log.count("warning tavimo.session: FTP upload failed"), 4, log)
        self.assertNotIn("pw-s3cret", log)
        out = self.service.stop()
        self.assertNotIn("pw-s3cret", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
