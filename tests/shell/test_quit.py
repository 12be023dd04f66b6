"""A termination signal ends the real program, with its window, whatever is open: the scanning
window shown with a page connected, a site's question waiting for an answer, a file dialog
running its own event loop. The program runs on an X server of its own (Xvfb), so its questions
and dialogs are real windows that wait for a person. Each time the process ends, every port is
closed, the pages' run folder is gone and the open question was not taken as a refusal."""
import asyncio
import json
import os
import signal
import subprocess
import sys
import unittest

import websockets

sys.path.insert(0, os.path.dirname(__file__))
from service import HTTP_PORTS, WS_PORTS, Service, connect, port_open, receive  # noqa: E402
from test_scanning import scan  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]
NEW_SITE = "http://new-site.example"


def start_x_server():
    """Xvfb on the first free display; returns (process, ":N")."""
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number


async def send(ws, obj):
    await ws.send(json.dumps(obj))


async def ask_for_new_site():
    """Starts a handshake from a site never seen: it waits for the user's answer."""
    return asyncio.ensure_future(websockets.connect("ws://127.0.0.1:%d" % WS_PORTS[1], origin=NEW_SITE,
                                                    ping_interval=None, open_timeout=120))


class Quit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = start_x_server()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait()

    def ends_on_sigterm(self, what_is_open):
        service = Service(BINARY, env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": self.display})
        # A device, so that start-up asks nothing (no device found would be told in a box).
        profile = os.path.join(service.home, "scanner.json")
        with open(profile, "w") as f:
            json.dump({"devices": [{"name": "Flatbed", "pageSizeMm": [60, 80]}]}, f)
        service.extra_env["TAVIMO_VIRTUAL_SCANNER"] = profile
        try:
            service.start()
            cache = os.path.join(service.home, ".cache", "tavimo")

            async def go():
                page = await connect()  # a local program: admitted without a question
                await send(page, {"cmd_type": "focus"})
                self.assertTrue(json.loads(await receive(page))["success"])
                await scan(page, [], {}, 1)  # a page, so the run folder holds something
                pending = await what_is_open(page)
                await asyncio.sleep(1.5)  # the question or dialog is on screen by now
                if pending is not None:
                    self.assertFalse(pending.done(), "the site's handshake should wait for the user")
                runs = [n for n in os.listdir(cache) if n.startswith("run-")]
                self.assertEqual(len(runs), 1, runs)

                service.proc.send_signal(signal.SIGTERM)
                try:
                    await asyncio.get_running_loop().run_in_executor(None, lambda: service.proc.wait(timeout=20))
                except subprocess.TimeoutExpired:
                    self.fail("the program still runs 20 s after SIGTERM")
                if pending is not None:
                    pending.cancel()
                await page.close()

            asyncio.run(go())
            self.assertEqual(service.proc.returncode, 0, service.stop())
            self.assertEqual([p for p in WS_PORTS + HTTP_PORTS if port_open(p)], [])
            self.assertEqual([n for n in os.listdir(cache) if n.startswith("run-")], [])
            # The open question was closed unanswered: nothing about the site was written.
            trust = os.path.join(service.home, ".config", "tavimo")
            for root, _, names in os.walk(trust):
                for name in names:
                    with open(os.path.join(root, name), errors="replace") as f:
                        self.assertNotIn("new-site.example", f.read(), name)
        finally:
            service.cleanup()

    def test_window_shown_and_page_connected(self):
        async def nothing(page):
            return None
        self.ends_on_sigterm(nothing)

    def test_a_sites_question_waits(self):
        async def question(page):
            return await ask_for_new_site()
        self.ends_on_sigterm(question)

    def test_a_modal_file_dialog_runs_and_a_question_waits(self):
        async def dialog(page):
            await send(page, {"cmd_type": "openClientLocalfile"})
            return await ask_for_new_site()
        self.ends_on_sigterm(dialog)


if __name__ == "__main__":
    unittest.main()
