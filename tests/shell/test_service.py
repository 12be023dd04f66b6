"""The running service over real sockets: dispatch, silence on bad input, ordering, listeners."""
import asyncio
import http.client
import json
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service import (HTTP_PORTS, WS_PORTS, Service, connect, expect_silence,  # noqa: E402
                     port_open, receive)

BINARY = os.environ["TAVIMO_BIN"]


def run(coro):
    return asyncio.run(coro)


class RunningService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service(BINARY).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()

    def test_command_names_fold_ascii_case_only(self):
        async def go():
            ws = await connect()
            await ws.send('{"cmd_type":"FoCuS"}')
            self.assertEqual(await receive(ws), '{"cmd_type":"focus","success":true}')
            await ws.send('{"cmd_type":"HIDDEN"}')
            self.assertEqual(await receive(ws), '{"cmd_type":"hidden","success":true}')
            await ws.close()
        run(go())

    def test_bad_input_gets_no_reply_and_the_service_goes_on(self):
        bad = ['', '   \t\r\n', '{}', '[{"cmd_type":"focus"}]', 'focus', '{"cmd_type":"focus "}',
               '{"cmd_type":null}', '{"cmd_type":{"a":1}}', '{"cmd_type":"focus"', '"focus"', '42',
               '{"cmd_type":"nosuchcommand"}', '{"cmd_type":"ｆocus"}', '\x00\xff{',
               '{"cmd_type":"setUploadButtonVisible","visible":null}']
        async def go():
            ws = await connect()
            for text in bad:
                await ws.send(text)
            await ws.send(b'\x01\x02binary')
            self.assertTrue(await expect_silence(ws, 0.7))
            # still serving, on this connection and on a new one
            await ws.send('{"cmd_type":"hidden"}')
            self.assertEqual(json.loads(await receive(ws))["cmd_type"], "hidden")
            other = await connect(WS_PORTS[1])
            await other.send('{"cmd_type":"focus"}')
            self.assertEqual(json.loads(await receive(other))["cmd_type"], "focus")
            await other.close()
            await ws.close()
        run(go())

    def test_messages_from_two_connections_run_in_arrival_order(self):
        async def go():
            a = await connect(WS_PORTS[0])
            b = await connect(WS_PORTS[2])
            # interleave: a focus, b hidden, a hidden, b focus ... each connection gets its own
            # replies in the order it sent them
            for i in range(20):
                await a.send('{"cmd_type":"%s"}' % ("focus" if i % 2 == 0 else "hidden"))
                await b.send('{"cmd_type":"%s"}' % ("hidden" if i % 2 == 0 else "focus"))
            got_a = [json.loads(await receive(a))["cmd_type"] for _ in range(20)]
            got_b = [json.loads(await receive(b))["cmd_type"] for _ in range(20)]
            self.assertEqual(got_a, ["focus" if i % 2 == 0 else "hidden" for i in range(20)])
            self.assertEqual(got_b, ["hidden" if i % 2 == 0 else "focus" for i in range(20)])
            await a.close()
            await b.close()
        run(go())

    def test_closing_connection_does_not_disturb_others(self):
        async def go():
            keep = await connect()
            for _ in range(5):
                gone = await connect()
                await gone.send('{"cmd_type":"focus"}')
                gone.transport.abort()  # vanish without a close handshake
            await keep.send('{"cmd_type":"hidden"}')
            self.assertEqual(json.loads(await receive(keep))["cmd_type"], "hidden")
            await keep.close()
        run(go())

    def test_listens_on_every_candidate_port_on_loopback_only(self):
        for port in WS_PORTS + HTTP_PORTS:
            self.assertTrue(port_open(port), port)
        # not on another address of this machine
        try:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.connect(("192.0.2.1", 9))  # no packet is sent: only picks the outgoing address
            own = s.getsockname()[0]
            s.close()
        except OSError:
            own = None
        if own and not own.startswith("127."):
            for port in (WS_PORTS[0], HTTP_PORTS[0]):
                self.assertFalse(port_open(port, own), (own, port))

    def test_javascript_client_is_served_and_nothing_else(self):
        conn = http.client.HTTPConnection("127.0.0.1", WS_PORTS[0], timeout=5)
        conn.request("GET", "/sgcWebSockets.js")
        r = conn.getresponse()
        body = r.read()
        conn.close()
        self.assertEqual(r.status, 200)
        self.assertEqual(r.getheader("Content-Type"), "text/javascript; charset=utf-8")
        self.assertEqual(r.getheader("Access-Control-Allow-Origin"), "*")
        self.assertIn(b"1001", body)
        for path in ("/", "/index.html", "/style.css", "/other.js"):
            conn = http.client.HTTPConnection("127.0.0.1", WS_PORTS[0], timeout=5)
            conn.request("GET", path)
            r = conn.getresponse()
            r.read()
            conn.close()
            self.assertEqual(r.status, 404, path)

    def test_document_endpoint_with_no_pages_is_empty_200(self):
        for method, path in (("GET", "/pdf"), ("POST", "/tiff"), ("GET", "/other")):
            conn = http.client.HTTPConnection("127.0.0.1", HTTP_PORTS[0], timeout=5)
            conn.request(method, path)
            r = conn.getresponse()
            self.assertEqual(r.status, 200)
            self.assertEqual(r.read(), b"")
            conn.close()
            self.assertIsNone(r.getheader("Access-Control-Allow-Origin"))

    def test_window_commands(self):
        async def go():
            ws = await connect()
            for text in ('{"cmd_type":"setUploadButtonVisible","visible":"true"}',
                         '{"cmd_type":"setUploadButtonVisible","visible":"True"}',
                         '{"cmd_type":"setUploadButtonVisible"}'):
                await ws.send(text)
            self.assertTrue(await expect_silence(ws, 0.5))
            await ws.send('{"cmd_type":"hidden"}')
            await ws.send('{"cmd_type":"hidden"}')
            self.assertEqual(await receive(ws), '{"cmd_type":"hidden","success":true}')
            self.assertEqual(await receive(ws), '{"cmd_type":"hidden","success":true}')
            await ws.close()
        run(go())

    def test_second_instance_ends_silently(self):
        second = Service(BINARY, home=self.service.home)
        env = second.environment()
        t0 = time.time()
        p = subprocess.run([BINARY], env=env, capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, b"")
        self.assertEqual(p.stderr, b"")
        self.assertLess(time.time() - t0, 30)
        # the first one still serves
        async def go():
            ws = await connect()
            await ws.send('{"cmd_type":"focus"}')
            self.assertEqual(json.loads(await receive(ws))["success"], True)
            await ws.close()
        run(go())


class PortProbing(unittest.TestCase):
    def test_taken_port_is_skipped(self):
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("127.0.0.1", WS_PORTS[0]))
        blocker.listen(1)
        service = Service(BINARY)
        try:
            service.start(wait_port=WS_PORTS[1])
            for port in WS_PORTS[1:]:
                self.assertTrue(port_open(port), port)

            async def go():
                ws = await connect(WS_PORTS[3])
                await ws.send('{"cmd_type":"focus"}')
                self.assertEqual(json.loads(await receive(ws))["cmd_type"], "focus")
                await ws.close()
            run(go())
        finally:
            service.cleanup()
            blocker.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
