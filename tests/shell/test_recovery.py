"""Pages survive a killed program: a feeder batch, edits and deletions, each cut short by SIGKILL at
some moment; the next start with --recover shows the list of the last completed change, page for
page the same "getImageById" bytes. A normal exit leaves nothing behind."""
import asyncio
import glob
import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service import WS_PORTS, Service, connect, receive  # noqa: E402
from test_scanning import command  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]
PAGES = 50
SCAN = {"deviceIndex": 0, "colorMode": "RGB", "dpi_x": 60, "dpi_y": 60, "autoFeedEnable": True, "showDialog": False}
QUESTION = "上次扫描的 %d 页未保存（程序异常退出）。恢复这些页面吗？"


def write_profile(home, delay_ms):
    os.makedirs(home, exist_ok=True)
    profile = os.path.join(home, "scanners.json")
    with open(profile, "w") as f:
        json.dump({"devices": [{"name": "Feeder", "feeder": True, "feederSheets": PAGES,
                                "pageSizeMm": [60, 80], "delayMs": delay_ms}]}, f)
    return profile


def run_folders(home):
    return sorted(glob.glob(os.path.join(home, ".cache", "tavimo", "run-*")))


async def all_pages(ws):
    count = (await command(ws, {"cmd_type": "getImageCount"}))["imageCount"]
    return [(await command(ws, {"cmd_type": "getImageById", "index": i}))["imageBase64"] for i in range(count)]


class Recovery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The batch as scanned, once: what every recovered page is compared with.
        cls.reference = None
        home = tempfile.mkdtemp(prefix="tavimo-home-")
        service = Service(BINARY, env={"TAVIMO_VIRTUAL_SCANNER": write_profile(home, 0)}, home=home).start()
        try:
            async def go():
                ws = await connect(WS_PORTS[0])
                pushed = await cls.scan(ws)
                await ws.close()
                return pushed
            cls.reference = asyncio.run(go())
        finally:
            service.cleanup()

    @staticmethod
    async def scan(ws, until=None):
        """Starts the batch; the pages pushed (all of them, or until `until` of them came)."""
        await ws.send(json.dumps({"cmd_type": "startScan", "config": SCAN}))
        pushed = []
        while until is None or len(pushed) < until:
            message = json.loads(await receive(ws, 120))
            if message["cmd_type"] == "scanComplete":
                break
            pushed.append(message["imageBase64"])
        return pushed

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tavimo-home-")
        self.services = []

    def tearDown(self):
        for service in self.services:
            service.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, *args, delay_ms=0):
        service = Service(BINARY, args=list(args), home=self.home,
                          env={"TAVIMO_VIRTUAL_SCANNER": write_profile(self.home, delay_ms)}).start()
        self.services.append(service)
        return service

    def kill(self, service):
        """SIGKILL at once (inside the client's coroutine: leaving it may wait for the close)."""
        service.proc.send_signal(signal.SIGKILL)
        service.proc.wait()
        service.stop()

    def recovered(self):
        """Starts with --recover; the pages the list then holds."""
        service = self.start("--recover")
        async def go():
            ws = await connect(WS_PORTS[0])
            pages = await all_pages(ws)
            await ws.close()
            return pages
        pages = asyncio.run(go())
        return service, pages

    def test_kill_before_the_first_page(self):
        service = self.start(delay_ms=2000)
        async def go():
            ws = await connect(WS_PORTS[0])
            await ws.send(json.dumps({"cmd_type": "startScan", "config": SCAN}))
            await asyncio.sleep(0.3)
            self.kill(service)
        asyncio.run(go())
        _, pages = self.recovered()
        self.assertEqual(pages, [])
        # A run with no pages is not kept: only the running one is there.
        self.assertEqual(len(run_folders(self.home)), 1)

    def test_kill_in_the_middle_of_a_batch(self):
        service = self.start(delay_ms=100)
        async def go():
            ws = await connect(WS_PORTS[0])
            pushed = await self.scan(ws, until=20)
            self.kill(service)
            return pushed
        pushed = asyncio.run(go())
        self.assertEqual(pushed, self.reference[:20])
        _, pages = self.recovered()
        # The list of the last completed change: a prefix of the batch, every page of it whole,
        # and every page pushed before the kill among them.
        self.assertGreaterEqual(len(pages), 20)
        self.assertLess(len(pages), PAGES)
        self.assertEqual(pages, self.reference[:len(pages)])

    def test_kill_during_an_edit_and_during_a_delete(self):
        # Killed while the change is being made: the list before it or after it, nothing else;
        # right after a turn's reply, the turned page.
        for change in ("rotate", "delete"):
            with self.subTest(change=change):
                shutil.rmtree(os.path.join(self.home, ".cache"), ignore_errors=True)
                service = self.start()
                async def go():
                    ws = await connect(WS_PORTS[0])
                    await self.scan(ws)
                    before = await all_pages(ws)
                    # The batch settles on the disk first (the batch itself is the case above).
                    await asyncio.sleep(1.0)
                    if change == "rotate":
                        reply = await command(ws, {"cmd_type": "rotateImage", "index": 5, "angle": 90})
                        after = before[:5] + [reply["imageBase64"]] + before[6:]
                    else:
                        await command(ws, {"cmd_type": "deleteImageByIndex", "index": 3})
                        after = before[:3] + before[4:]
                    self.kill(service)
                    return before, after
                before, after = asyncio.run(go())
                self.assertEqual(before, self.reference)
                restarted, pages = self.recovered()
                restarted.stop()
                if change == "rotate":
                    # The reply showed the turned page: it is what comes back.
                    self.assertEqual(pages, after)
                self.assertIn(pages, (before, after),
                              "%d pages; differing from before at %s, from after at %s" % (
                                  len(pages), [i for i, p in enumerate(pages) if i >= len(before) or p != before[i]],
                                  [i for i, p in enumerate(pages) if i >= len(after) or p != after[i]]))

    def test_the_last_completed_change_exactly_and_a_torn_tail(self):
        service = self.start()
        async def go():
            ws = await connect(WS_PORTS[0])
            await self.scan(ws)
            await command(ws, {"cmd_type": "deleteImageByIndex", "index": 0})
            await command(ws, {"cmd_type": "deleteImageByIndex", "index": 10})
            reply = await command(ws, {"cmd_type": "rotateImage", "index": 2, "angle": 180})
            pages = await all_pages(ws)
            # A moment for the last change to reach the disk.
            await asyncio.sleep(0.5)
            return reply["imageBase64"], pages
        rotated, expected = asyncio.run(go())
        self.kill(service)
        self.assertEqual(expected[2], rotated)
        self.assertEqual(len(expected), PAGES - 2)
        # A power cut in the middle of an entry leaves a part of it: ignored.
        (dead,) = run_folders(self.home)
        with open(os.path.join(dead, "journal"), "ab") as f:
            f.write(b"0badc0de remove 0\n1234")
        # Files of other programs' making in the folder are ignored too.
        with open(os.path.join(dead, "document-1.tiff"), "wb") as f:
            f.write(b"II*\0")
        restarted, pages = self.recovered()
        self.assertEqual(pages, expected)
        # Recovered pages are in the new run's journal; the old folder has gone.
        self.assertNotIn(dead, run_folders(self.home))
        # A normal exit removes the run folder: nothing is left to recover.
        restarted.stop()
        self.assertEqual(run_folders(self.home), [])

    def test_several_ended_runs_wait_and_the_window_asks_once(self):
        # Two runs killed one after the other, with 50 and then 49 pages.
        for delete in (False, True):
            service = self.start()
            async def go():
                ws = await connect(WS_PORTS[0])
                await self.scan(ws)
                if delete:
                    await command(ws, {"cmd_type": "deleteImageByIndex", "index": 0})
                await asyncio.sleep(0.5)
            asyncio.run(go())
            self.kill(service)
            time.sleep(0.05)   # distinct journal times
        # A start without --recover asks (the headless desktop answers "later") and keeps both.
        plain = self.start()
        async def count():
            ws = await connect(WS_PORTS[0])
            n = (await command(ws, {"cmd_type": "getImageCount"}))["imageCount"]
            await ws.close()
            return n
        self.assertEqual(asyncio.run(count()), 0)
        stderr = plain.stop()
        self.assertEqual(stderr.count(QUESTION % (2 * PAGES - 1)), 1, stderr)
        self.assertEqual(len(run_folders(self.home)), 2)
        # --recover takes the newest (and the window asks about the other); the next start's
        # --recover takes the older one.
        first, pages = self.recovered()
        self.assertEqual(pages, self.reference[1:])
        first.stop()
        _, pages = self.recovered()
        self.assertEqual(pages, self.reference)


if __name__ == "__main__":
    unittest.main()
