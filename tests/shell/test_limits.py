"""No client can exhaust the service: while one misbehaves (silent sockets, slow headers, a peer
that stops reading during a scan, an inbound flood), a normal client is still served. Real
binary, real sockets. Memory figures are printed, with a generous bound where it is robust."""
import asyncio
import base64
import json
import os
import socket
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service import HTTP_PORTS, WS_PORTS, Service, connect, receive  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]
MIB = 1024 * 1024
PAGES = 40
PAGE_SIZE = (1200, 900)
PAGE_BYTES = PAGE_SIZE[0] * PAGE_SIZE[1] * 3


def noise_image(path):
    """A page of random pixels: its JPEG form is nearly as large as its pixels."""
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % PAGE_SIZE)
        f.write(os.urandom(PAGE_BYTES))


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    raise AssertionError("no VmRSS")


def open_sockets(port, count, first_bytes=b""):
    sockets = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        if first_bytes:
            s.sendall(first_bytes)
        sockets.append(s)
    return sockets


def close_all(sockets):
    for s in sockets:
        try:
            s.close()
        except OSError:
            pass


def http_get(port, path="/pdf", timeout=10.0):
    """One plain GET; returns the status line (raises on a timeout or a closed connection)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (path, port)).encode())
        data = b""
        while b"\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                raise ConnectionError("closed without an answer")
            data += chunk
        return data.split(b"\r\n", 1)[0].decode()


def ws_handshake(port, rcvbuf=None):
    """A raw RFC 6455 client socket after its handshake."""
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            raise ConnectionError("handshake refused")
        head += chunk
    assert head.startswith(b"HTTP/1.1 101"), head
    return s


def text_frame(payload):
    """A masked client text frame; the zero mask leaves the payload as it is (cheap to build)."""
    n = len(payload)
    if n < 126:
        header = struct.pack("!BB", 0x81, 0x80 | n)
    elif n < 65536:
        header = struct.pack("!BBH", 0x81, 0x80 | 126, n)
    else:
        header = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
    return header + b"\0\0\0\0" + payload


async def served(port=WS_PORTS[0], timeout=10.0):
    """A normal client connects, asks and gets its answer."""
    ws = await asyncio.wait_for(connect(port), timeout)
    try:
        await ws.send('{"cmd_type":"getImageCount"}')
        return json.loads(await receive(ws, timeout))
    finally:
        await ws.close()


class Limits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        profile = os.path.join(cls.home, "scanners.json")
        noise_image(os.path.join(cls.home, "noise.ppm"))
        with open(profile, "w") as f:
            json.dump({"devices": [{"name": "Feeder", "feeder": True, "images": ["noise.ppm"] * PAGES}]}, f)
        cls.service = Service(BINARY, env={"TAVIMO_VIRTUAL_SCANNER": profile}, home=cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()

    def pid(self):
        return self.service.proc.pid

    def test_1_silent_sockets_leave_both_listeners_open(self):
        silent = open_sockets(WS_PORTS[0], 1000) + open_sockets(HTTP_PORTS[0], 1000)
        try:
            reply = asyncio.run(served())
            self.assertEqual(reply["cmd_type"], "getImageCount")
            self.assertTrue(http_get(HTTP_PORTS[0]).startswith("HTTP/1.1 200"))
        finally:
            close_all(silent)

    def test_2_slow_headers_leave_both_listeners_open(self):
        stop = threading.Event()
        slow = open_sockets(HTTP_PORTS[0], 1000, b"GET /pdf HTTP/1.1\r\nHost: 127.0.0.1\r\n") \
            + open_sockets(WS_PORTS[0], 1000, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")

        def trickle():
            # one more header line every half second, never the blank line that ends them
            while not stop.wait(0.5):
                for s in slow:
                    try:
                        s.send(b"X-Slow: 1\r\n")
                    except OSError:
                        pass

        thread = threading.Thread(target=trickle)
        thread.start()
        try:
            for _ in range(3):  # over several deadlines of the slow ones
                self.assertTrue(http_get(HTTP_PORTS[0]).startswith("HTTP/1.1 200"))
                self.assertEqual(asyncio.run(served())["cmd_type"], "getImageCount")
                time.sleep(2)
        finally:
            stop.set()
            thread.join()
            close_all(slow)

    def test_3_peers_that_stop_reading_during_a_scan(self):
        """Pushes are shared among the peers that do not read; unread replies are bounded per
        peer; a peer that reads still gets a large reply whole."""
        pid = self.pid()
        before = rss_mib(pid)
        stalled = [ws_handshake(WS_PORTS[0], rcvbuf=4096) for _ in range(10)]
        figures = {}

        async def watch(seconds, key):
            for _ in range(int(seconds / 0.1)):
                figures[key] = max(figures.get(key, 0), rss_mib(pid))
                await asyncio.sleep(0.1)

        async def go():
            ws = await connect(WS_PORTS[1])
            await ws.send(json.dumps({"cmd_type": "startScan", "config": {"deviceIndex": 0, "autoFeedEnable": True}}))
            pushed = 0
            while True:
                text = await receive(ws, 120)
                figures["scan"] = max(figures.get("scan", 0), rss_mib(pid))
                m = json.loads(text)
                if m["cmd_type"] == "scanComplete":
                    break
                pushed += len(text)
            self.assertEqual(m["imageAfterCount"], PAGES)
            await watch(2, "scan")
            for s in stalled[:3]:
                for _ in range(10):
                    s.sendall(text_frame(b'{"cmd_type":"getAllImage"}'))
            await ws.send('{"cmd_type":"getAllImage"}')  # behind the 30 unread ones
            text = await receive(ws, 300)
            m = json.loads(text)
            self.assertEqual((m["cmd_type"], m["imageCount"]), ("getAllImage", PAGES))
            await watch(3, "replies")
            await ws.close()
            return pushed, len(text)

        try:
            pushed, reply = asyncio.run(go())
            self.assertEqual(asyncio.run(served())["imageCount"], PAGES)
        finally:
            close_all(stalled)
        pages = PAGES * PAGE_BYTES / MIB
        scan, replies = figures["scan"] - before, figures["replies"] - before
        print("\n%d pages (%.0f MiB as pixels), %.0f MiB pushed to each of 10 stalled peers: RSS +%.0f MiB"
              % (PAGES, pages, pushed / MIB, scan))
        print("30 unread replies of %.0f MiB by 3 stalled peers: RSS +%.0f MiB" % (reply / MIB, replies))
        # A copy per stalled peer would hold 10 x the pushes, 30 unread replies 30 x the reply.
        self.assertLess(scan, pages + 5 * pushed / MIB)
        self.assertLess(replies, pages + 15 * reply / MIB)

    def test_4_inbound_flood(self):
        before = rss_mib(self.pid())
        message = b'{"cmd_type":"getImageCount","pad":"' + b"a" * (16 * MIB - 64) + b'"}'
        frame = text_frame(message)
        flooder = ws_handshake(WS_PORTS[2])
        flooder.settimeout(120)
        done = threading.Event()
        sent = [0]

        def flood():
            try:
                for _ in range(50):  # 800 MiB
                    flooder.sendall(frame)
                    sent[0] += 1
            except OSError:
                pass
            done.set()

        thread = threading.Thread(target=flood)
        thread.start()
        peak = before
        try:
            while sent[0] < 4 and not done.is_set():
                time.sleep(0.05)
            reply = asyncio.run(served(WS_PORTS[3]))  # while the flood goes on
            self.assertEqual(reply["cmd_type"], "getImageCount")
            while not done.is_set():
                peak = max(peak, rss_mib(self.pid()))
                time.sleep(0.1)
        finally:
            thread.join()
            flooder.close()
        print("inbound flood: %d of 50 messages sent; RSS %.0f MiB before, peak %.0f MiB (+%.0f)"
              % (sent[0], before, peak, peak - before))
        self.assertEqual(asyncio.run(served())["cmd_type"], "getImageCount")


if __name__ == "__main__":
    unittest.main(verbosity=2)
