"""No client can exhaust the service: while one misbehaves (silent sockets, slow headers, a peer
that stops reading during a scan, an inbound flood, dozens of peers that ask and never read,
a thousand connections from one program), a normal client is still served. Real binary, real
sockets. Memory figures are printed, with a generous bound where it is robust."""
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
SITE = "http://127.0.0.1:8000"  # an approved page
PER_CLIENT = 64  # connections one origin, or one local program's address, may hold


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


def ws_open(port, rcvbuf=None, source="127.0.0.1", origin=None):
    """A raw RFC 6455 client socket: (status code of the handshake's answer, socket)."""
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(10)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s\r\n"
               % (port, key, "Origin: %s\r\n" % origin if origin else "")).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            raise ConnectionError("closed during the handshake")
        head += chunk
    return head[9:12].decode(), s


def ws_handshake(port, rcvbuf=None, source="127.0.0.1", origin=None):
    """A raw RFC 6455 client socket after its handshake."""
    status, s = ws_open(port, rcvbuf, source, origin)
    assert status == "101", status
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


async def served(port=WS_PORTS[0], timeout=10.0, origin=None):
    """A normal client connects, asks and gets its answer."""
    ws = await asyncio.wait_for(connect(port, origin), timeout)
    try:
        await ws.send('{"cmd_type":"getImageCount"}')
        while True:  # a batch under way pushes its pages to every connection
            m = json.loads(await receive(ws, timeout))
            if m.get("cmd_type") != "getImageById":
                return m
    finally:
        await ws.close()


class Limits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        os.makedirs(os.path.join(cls.home, ".config", "tavimo"))
        with open(os.path.join(cls.home, ".config", "tavimo", "trust.json"), "w") as f:
            json.dump({"sites": {"approved": [SITE], "blocked": []}}, f)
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


    def test_5_sixty_peers_that_ask_and_never_read_during_a_batch(self):
        """Each stalled peer asks for every page and reads nothing: alone, each reply is within
        the per-connection limit; together they would hold gigabytes. The service's outbound
        budget closes the slowest, while a page's client scans and reads every push."""
        pid = self.pid()
        before = rss_mib(pid)
        stalled = [ws_handshake(WS_PORTS[0], rcvbuf=4096) for _ in range(60)]
        for s in stalled:
            s.sendall(text_frame(b'{"cmd_type":"getAllImage"}'))
        peak = [before]
        stop = threading.Event()

        def watch():
            while not stop.wait(0.1):
                peak[0] = max(peak[0], rss_mib(pid))

        watcher = threading.Thread(target=watch)
        watcher.start()

        async def scan():
            ws = await connect(WS_PORTS[1], SITE)
            await ws.send(json.dumps({"cmd_type": "startScan", "config": {"deviceIndex": 0, "autoFeedEnable": True}}))
            pushes = 0
            while True:  # behind the 60 requests of the stalled peers
                m = json.loads(await receive(ws, 600))
                if m["cmd_type"] == "scanComplete":
                    break
                pushes += m["cmd_type"] == "getImageById"
            await ws.close()
            return pushes, m

        try:
            started = time.time()
            pushes, complete = asyncio.run(scan())
            took = time.time() - started
            reply = asyncio.run(served(origin=SITE, timeout=600))
        finally:
            stop.set()
            watcher.join()
            closed = sum(1 for s in stalled if peer_closed(s))
            close_all(stalled)
        self.assertEqual(pushes, PAGES)
        self.assertEqual(complete["imageAfterCount"] - complete["imageBeforeCount"], PAGES)
        self.assertEqual(reply["cmd_type"], "getImageCount")
        print("\n60 stalled peers asking getAllImage during a %d-page batch: RSS %.0f MiB before, peak +%.0f MiB;"
              " %d of them closed; the batch took %.1f s" % (PAGES, before, peak[0] - before, closed, took))
        self.assertGreater(closed, 0)
        # A 256 MiB budget, what is built while the oldest are not yet slow, the pages: far
        # from the 60 x ~60 MiB they would hold without it.
        self.assertLess(peak[0] - before, 1024)

    def test_6_a_thousand_connections_from_one_program(self):
        time.sleep(1)  # the peers of earlier tests are gone
        statuses = {}
        held = []
        try:
            for _ in range(1000):
                status, s = ws_open(WS_PORTS[2])
                statuses[status] = statuses.get(status, 0) + 1
                held.append(s)
            http = []
            for _ in range(200):
                s = socket.create_connection(("127.0.0.1", HTTP_PORTS[2]), timeout=10)
                s.sendall(b"GET /x HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % HTTP_PORTS[2])
                http.append(s)
            held += http
            http_statuses = [s.recv(12)[9:12] for s in http]
            # (a connection of this program that an earlier test left may still hold a place)
            self.assertEqual(sorted(statuses), ["101", "503"])
            self.assertLessEqual(statuses["101"], PER_CLIENT)
            self.assertEqual(statuses["101"] + statuses["503"], 1000)
            self.assertEqual(sorted(set(http_statuses)), [b"200", b"503"])
            self.assertLessEqual(http_statuses.count(b"200"), PER_CLIENT)
            # others are served: a page, and a program elsewhere on the loopback
            self.assertEqual(asyncio.run(served(WS_PORTS[2], origin=SITE))["cmd_type"], "getImageCount")
            status, s = ws_open(WS_PORTS[2], source="127.0.0.2")
            held.append(s)
            self.assertEqual(status, "101")
            with socket.create_connection(("127.0.0.1", HTTP_PORTS[2]), timeout=10,
                                          source_address=("127.0.0.2", 0)) as s:
                s.sendall(b"GET /x HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % HTTP_PORTS[2])
                self.assertEqual(s.recv(12)[9:12], b"200")
        finally:
            close_all(held)
        time.sleep(0.5)
        # the program's places are free again once it lets go
        self.assertEqual(asyncio.run(served(WS_PORTS[2]))["cmd_type"], "getImageCount")


def peer_closed(s):
    """True when the service has closed the connection (end of stream or reset)."""
    s.setblocking(False)
    try:
        while True:
            data = s.recv(1 << 20)
            if not data:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


if __name__ == "__main__":
    unittest.main(verbosity=2)
