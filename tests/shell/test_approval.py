"""Site approval, whole program: only approved pages and local programs get past the listeners.

One table: approved / blocked / unknown (headless: the question takes its default, deny) ×
RFC 6455 / Hixie-76 / HTTP "/pdf" × good Host / rebound Host / no Origin, over raw sockets so
every header is sent and read as written."""
import asyncio
import json
import os
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service import HTTP_PORTS, WS_PORTS, Service, connect, receive  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]
CORS = b"\r\nAccess-Control-Allow-Origin:*\r\nAccess-Control-Allow-Headers:*\r\nAccess-Control-Allow-Method:*\r\n"
QUESTION = "想要使用扫描仪"


def exchange(port, request, then=b"", timeout=10.0):
    """Sends request bytes; returns (head, body) of the answer (body by Content-Length), and, for
    a WebSocket that opened, the bytes answering `then`."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                return data, b"", b""
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        head += b"\r\n"
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        if not head.startswith(b"HTTP/1.1 101"):
            while len(rest) < length:
                chunk = s.recv(65536)
                if not chunk:
                    break
                rest += chunk
            return head, rest[:length], b""
        # Hixie-76 answers 16 bytes after the head
        if b"WebSocket Protocol Handshake" in head:
            while len(rest) < 16:
                rest += s.recv(64)
            rest = rest[16:]
        s.sendall(then)
        reply = rest
        while not (reply.endswith(b"\xff") or (len(reply) >= 2 and len(reply) >= 2 + reply[1])):
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
        return head, b"", reply


def masked_text_frame(text):
    payload = text.encode()
    mask = b"\x01\x02\x03\x04"
    body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return bytes([0x81, 0x80 | len(payload)]) + mask + body


COMMAND = '{"cmd_type":"getImageCount"}'


def request(kind, host, origin):
    lines = []
    if kind == "rfc6455":
        lines = ["GET / HTTP/1.1", "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"]
        then = masked_text_frame(COMMAND)
    elif kind == "hixie76":
        lines = ["GET /demo HTTP/1.1", "Upgrade: WebSocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5", "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00"]
        then = b"\x00" + COMMAND.encode() + b"\xff"
    else:
        lines = ["GET /pdf HTTP/1.1", "Connection: close"]
        then = b""
    if host is not None:
        lines.append("Host: " + host)
    if origin is not None:
        lines.append("Origin: " + origin)
    raw = ("\r\n".join(lines) + "\r\n\r\n").encode()
    if kind == "hixie76":
        raw += b"^n:ds[4U"
    return raw, then


class Approval(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        config = os.path.join(cls.home, ".config", "tavimo")
        system = os.path.join(cls.home, "xdg", "tavimo")
        os.makedirs(config)
        os.makedirs(system)
        cls.user_file = os.path.join(config, "trust.json")
        with open(cls.user_file, "w") as f:
            json.dump({"sites": {"approved": ["https://App.Example.com", "https://both.example",
                                              "http://127.0.0.1:8765"],
                                 "blocked": ["http://blocked.example"]},
                       "tls": {"unverifiedHosts": ["intranet.example"]}, "future": 1}, f)
        cls.system_file = os.path.join(system, "trust.json")
        with open(cls.system_file, "w") as f:
            json.dump({"sites": {"approved": ["http://admin.example:8080"], "blocked": ["https://both.example"]}}, f)
        cls.profile = os.path.join(cls.home, "scanner.json")
        with open(cls.profile, "w") as f:
            json.dump({"devices": [{"name": "Flatbed", "pageSizeMm": [40, 50]}]}, f)
        cls.service = Service(BINARY, home=cls.home, env={
            "TAVIMO_VIRTUAL_SCANNER": cls.profile,
            "XDG_CONFIG_DIRS": os.path.join(cls.home, "xdg") + ":/nonexistent"}).start()

        async def one_page():  # a local program (no Origin) scans a page, so "/pdf" has a body
            ws = await connect()
            await ws.send(json.dumps({"cmd_type": "startScan", "config": {"deviceIndex": 0}}))
            while json.loads(await receive(ws, 60))["cmd_type"] != "scanComplete":
                pass
            await ws.close()
        asyncio.run(one_page())

    @classmethod
    def tearDownClass(cls):
        cls.stderr = cls.service.stop()
        cls.service.cleanup()

    def check(self, kind, port, host, origin, admitted):
        raw, then = request(kind, host, origin)
        head, body, reply = exchange(port, raw, then)
        where = "%s Host=%r Origin=%r" % (kind, host, origin)
        if not admitted:
            self.assertTrue(head.startswith(b"HTTP/1.1 403 "), where + ": " + repr(head[:80]))
            self.assertNotIn(b"access-control", head.lower(), where)
            self.assertNotIn(b"%PDF", body, where)
            return
        if kind == "http":
            self.assertTrue(head.startswith(b"HTTP/1.1 200 "), where)
            self.assertIn(b"\r\nContent-Type: application/pdf\r\n", head, where)
            self.assertTrue(head.endswith(CORS), where + ": " + repr(head))
            self.assertTrue(body.startswith(b"%PDF-"), where)
        else:
            self.assertTrue(head.startswith(b"HTTP/1.1 101 "), where + ": " + repr(head[:80]))
            self.assertIn(b'"cmd_type":"getImageCount","imageCount":1', reply, where)

    def test_1_the_matrix(self):
        transports = [("rfc6455", WS_PORTS[0]), ("hixie76", WS_PORTS[3]), ("http", HTTP_PORTS[0])]
        sites = [  # (name, origin, admitted with a good Host)
            ("approved", "https://app.example.com", True),
            ("approved, other case", "HTTPS://APP.EXAMPLE.COM", True),
            ("approved by the administrator", "http://admin.example:8080", True),
            ("blocked", "http://blocked.example", False),
            ("blocked by the administrator", "https://both.example", False),
            ("unknown", "http://unknown-%s.example", False),
            ("empty Origin", "", False),
        ]
        for kind, port in transports:
            good = "127.0.0.1:%d" % port
            for name, origin, admitted in sites:
                origin = origin.replace("%s", kind)
                with self.subTest(kind=kind, site=name, host="good"):
                    self.check(kind, port, good, origin, admitted)
                with self.subTest(kind=kind, site=name, host="rebound"):
                    self.check(kind, port, "attacker.example:%d" % port, origin, False)
            with self.subTest(kind=kind, site="no Origin", host="good"):
                self.check(kind, port, good, None, True)
            if kind != "rfc6455":  # RFC 6455 requires Host (Beast answers 400 without it)
                with self.subTest(kind=kind, site="no Origin", host="none"):
                    self.check(kind, port, None, None, True)
            with self.subTest(kind=kind, site="no Origin", host="rebound"):
                self.check(kind, port, "attacker.example:%d" % port, None, False)

    def test_2_host_must_name_the_loopback_with_the_port_connected(self):
        for port in (WS_PORTS[1], HTTP_PORTS[2]):
            other = WS_PORTS[2] if port == WS_PORTS[1] else HTTP_PORTS[1]
            for host, admitted in [("127.0.0.1:%d" % port, True), ("LocalHost:%d" % port, True),
                                   ("[::1]:%d" % port, True), ("127.0.0.1:%d" % other, False),
                                   ("127.0.0.1", False), ("localhost.:%d" % port, False),
                                   ("127.0.0.2:%d" % port, False), ("[::1]:0%d" % port, False),
                                   ("", False)]:
                with self.subTest(port=port, host=host):
                    kind = "http" if port in HTTP_PORTS else "rfc6455"
                    self.check(kind, port, host, "https://app.example.com", admitted)

    def test_3_the_client_file_is_for_any_origin_but_not_for_a_rebound_host(self):
        for host, origin, status in [("127.0.0.1:1001", "http://unknown-script.example", b"200"),
                                     ("127.0.0.1:1001", None, b"200"),
                                     ("rebind.test:1001", "http://rebind.test:1001", b"403")]:
            lines = ["GET /sgcWebSockets.js HTTP/1.1", "Host: " + host, "Connection: close"]
            if origin:
                lines.append("Origin: " + origin)
            head, body, _ = exchange(1001, ("\r\n".join(lines) + "\r\n\r\n").encode())
            self.assertTrue(head.startswith(b"HTTP/1.1 " + status), (host, head[:60]))
            self.assertEqual(b"export class TavimoClient" in body, status == b"200")

    def test_4_an_unknown_site_is_asked_once_and_the_unanswered_refusal_lasts_for_the_run(self):
        # asked again on another connection: refused without a second question
        for kind, port in [("rfc6455", WS_PORTS[4]), ("hixie76", WS_PORTS[0]), ("http", HTTP_PORTS[3])]:
            self.check(kind, port, "127.0.0.1:%d" % port, "http://unknown-%s.example" % kind, False)
        # Origin null (file pages): a site like any other, refused here, never written
        self.check("http", HTTP_PORTS[4], "127.0.0.1:%d" % HTTP_PORTS[4], "null", False)
        # Headless, nobody answered: the refusals are not written, the file keeps what it had.
        with open(self.user_file) as f:
            trust = json.load(f)
        self.assertEqual(trust["sites"]["approved"],
                         ["https://App.Example.com", "https://both.example", "http://127.0.0.1:8765"])
        self.assertEqual(trust["sites"]["blocked"], ["http://blocked.example"])
        self.assertEqual(trust["tls"], {"unverifiedHosts": ["intranet.example"]})
        self.assertEqual(trust["future"], 1)
        with open(self.system_file) as f:
            self.assertNotIn("unknown", f.read())

    def test_5_a_malformed_or_repeated_origin_is_refused(self):
        # Each of them names an approved site somewhere; none is a form a browser sends.
        forms = [["http://127.0.0.1:8765:80"], ["http://127.0.0.1:8765/"], ["https://app.example.com/x"],
                 ["https://user@app.example.com"], ["https://app.example.com", "https://app.example.com"],
                 ["http://unknown-repeated.example", "https://app.example.com"]]
        transports = [("rfc6455", WS_PORTS[1]), ("hixie76", WS_PORTS[2]), ("http", HTTP_PORTS[1]),
                      ("script", WS_PORTS[4])]
        for kind, port in transports:
            for origins in forms:
                with self.subTest(kind=kind, origins=origins):
                    if kind == "script":
                        raw = ("GET /sgcWebSockets.js HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port).encode()
                        then = b""
                    else:
                        raw, then = request(kind, "127.0.0.1:%d" % port, None)
                    lines = "".join("\r\nOrigin: " + o for o in origins).encode()
                    raw = raw.replace(b"\r\n\r\n", lines + b"\r\n\r\n", 1)
                    head, body, _ = exchange(port, raw, then)
                    self.assertTrue(head.startswith(b"HTTP/1.1 403 "), head[:80])
                    self.assertNotIn(b"%PDF", body)
        # the well-formed one is still approved
        self.check("rfc6455", WS_PORTS[1], "127.0.0.1:%d" % WS_PORTS[1], "http://127.0.0.1:8765", True)

    @classmethod
    def questions(cls):
        return [line for line in cls.stderr.splitlines() if QUESTION in line]


class Questions(unittest.TestCase):
    """After the service of Approval has ended: what it asked on stderr."""

    def test_each_unknown_site_was_asked_once_headless(self):
        asked = Approval.questions()
        for origin in ["http://unknown-rfc6455.example", "http://unknown-hixie76.example",
                       "http://unknown-http.example", "null"]:
            lines = [line for line in asked if (" %s " % origin) in line]
            self.assertEqual(len(lines), 1, (origin, asked))
            self.assertTrue(lines[0].startswith("提示: "), lines[0])
        # never for an approved, blocked or rebound request, nor for the client file
        self.assertEqual(len(asked), 4, asked)


if __name__ == "__main__":
    unittest.main(verbosity=2)
