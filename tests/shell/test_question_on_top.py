"""A site's question comes up in front of the browser that asked, under a real window manager.

The program runs on an X server of its own (Xvfb) with openbox managing the windows. A window
that fills the screen and holds the focus stands in for the browser; then a site never seen
connects. The question must become the active window, be the topmost one and stay above: the
person sees it and can answer it without looking for it. Three rounds, as a hidden question was
seen once in three tries."""
import asyncio
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

import websockets

sys.path.insert(0, os.path.dirname(__file__))
from service import WS_PORTS, Service  # noqa: E402
from test_quit import start_x_server  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]


def xprop(display, *args):
    out = subprocess.run(["xprop", "-display", display] + list(args), capture_output=True, text=True, timeout=10)
    return out.stdout


def window_ids(text):
    return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", text)]


def active_window(display):
    ids = window_ids(xprop(display, "-root", "_NET_ACTIVE_WINDOW"))
    return ids[0] if ids else 0


def stacking(display):
    """The managed windows, bottom to top."""
    return window_ids(xprop(display, "-root", "_NET_CLIENT_LIST_STACKING"))


def wm_class(display, window):
    return xprop(display, "-id", hex(window), "WM_CLASS")


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


@unittest.skipUnless(shutil.which("openbox") and shutil.which("xmessage"), "needs openbox and xmessage")
class QuestionOnTop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = start_x_server()
        cls.wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=cls.display),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        managed = wait_for(lambda: "window id" in xprop(cls.display, "-root", "_NET_SUPPORTING_WM_CHECK"), 20)
        if not managed:
            cls.tearDownClass()
            raise RuntimeError("openbox did not come up")

    @classmethod
    def tearDownClass(cls):
        for proc in (cls.wm, cls.xvfb):
            proc.terminate()
            proc.wait()

    def test_question_is_active_topmost_and_above(self):
        service = Service(BINARY, env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": self.display})
        profile = os.path.join(service.home, "scanner.json")
        with open(profile, "w") as f:
            json.dump({"devices": [{"name": "Flatbed", "pageSizeMm": [60, 80]}]}, f)
        service.extra_env["TAVIMO_VIRTUAL_SCANNER"] = profile
        service.start()
        try:
            for round in range(3):
                with self.subTest(round=round):
                    self.one_round(round)
        finally:
            service.stop()

    def one_round(self, round):
        # The browser: a window over the whole screen that has the focus.
        browser = subprocess.Popen(["xmessage", "-geometry", "1280x1000+0+0", "the browser %d" % round],
                                   env=dict(os.environ, DISPLAY=self.display),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            focused = wait_for(lambda: "xmessage" in wm_class(self.display, active_window(self.display)).lower(), 20)
            self.assertTrue(focused, "the browser stand-in never got the focus")

            async def go():
                site = "http://site-%d.example" % round
                pending = asyncio.ensure_future(websockets.connect(
                    "ws://127.0.0.1:%d" % WS_PORTS[1], origin=site, ping_interval=None, open_timeout=120))

                def question_in_front():
                    window = active_window(self.display)
                    if "tavimo" not in wm_class(self.display, window).lower():
                        return None
                    order = stacking(self.display)
                    return window if order and order[-1] == window else None

                question = await asyncio.get_running_loop().run_in_executor(
                    None, wait_for, question_in_front, 20)
                self.assertTrue(question, "the question is not the active, topmost window: active %s is %r"
                                % (hex(active_window(self.display)), wm_class(self.display, active_window(self.display))))
                state = xprop(self.display, "-id", hex(question), "_NET_WM_STATE")
                self.assertIn("_NET_WM_STATE_ABOVE", state)
                self.assertFalse(pending.done(), "the site was let in without an answer")
                pending.cancel()
            asyncio.run(go())
        finally:
            browser.terminate()
            browser.wait()


if __name__ == "__main__":
    unittest.main()
