"""The window speaks the desktop's language; what goes to web pages does not change with it."""
import asyncio
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from service import Service, connect, receive  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]

NO_DEVICE_ZH = "错误: 没有检测到扫描设备,请检查设备驱动是否安装正确及设备是否已开机!"
NO_DEVICE_EN = "Error: No scanner was found. Check that its driver is installed and that the device is switched on!"
SCAN_NO_DEVICE_ZH = "提示: 未检测到扫描仪!"
SCAN_NO_DEVICE_EN = "Note: No scanner found!"


def run_session(lang, sane=False):
    """Every message the service sent in one scripted session, the settings file and stderr;
    with SANE's test scanners or with no scanner at all."""
    home = tempfile.mkdtemp(prefix="tavimo-home-")
    env = {"LANG": lang}
    if sane:
        folder = os.path.join(home, "sane")
        os.makedirs(folder)
        with open(os.path.join(folder, "dll.conf"), "w") as f:
            f.write("test\n")
        with open(os.path.join(folder, "test.conf"), "w") as f:
            f.write('br_x 30.0\nbr_y 40.0\ntest-picture "Color pattern"\n')
        env["SANE_CONFIG_DIR"] = folder
    else:
        profile = os.path.join(home, "scanners.json")
        with open(profile, "w") as f:
            f.write('{"devices": []}')
        env["TAVIMO_VIRTUAL_SCANNER"] = profile
    service = Service(BINARY, env=env, home=home).start()
    try:
        async def go():
            ws = await connect()
            got = []

            async def ask(obj, until=None):
                await ws.send(json.dumps(obj, ensure_ascii=False))
                while True:
                    text = await receive(ws, 60)
                    got.append(text)
                    if until is None or json.loads(text).get("cmd_type") == until:
                        return

            await ask({"cmd_type": "getDevicesList"})
            await ask({"cmd_type": "selectScanDevice", "deviceIndex": 0})
            for mode in ("GRAY", "RGB"):
                await ask({"cmd_type": "startScan", "config": {
                    "showUI": False, "showDialog": False, "deviceIndex": 0, "colorMode": mode,
                    "dpi_x": 50, "dpi_y": 50, "autoFeedEnable": False}}, until="scanComplete")
            await ask({"cmd_type": "getImageCount"})
            await ask({"cmd_type": "getImageSize", "index": 0})
            await ask({"cmd_type": "getImageById", "index": 1})
            await ask({"cmd_type": "deleteImageByIndex", "index": 0})
            await ask({"cmd_type": "getAllImage"})
            await ws.close()
            return got
        messages = asyncio.run(go())
        settings_path = os.path.join(home, ".config", "tavimo", "bracfg.ini")
        with open(settings_path, "rb") as f:
            settings = f.read()
    finally:
        err = service.stop()
        service.cleanup()
    return messages, settings, err


class Language(unittest.TestCase):
    def test_no_scanner_message_follows_the_locale(self):
        cases = [
            ("en_US.UTF-8", [NO_DEVICE_EN, SCAN_NO_DEVICE_EN], [NO_DEVICE_ZH, SCAN_NO_DEVICE_ZH]),
            ("de_DE.UTF-8", [NO_DEVICE_EN, SCAN_NO_DEVICE_EN], [NO_DEVICE_ZH]),  # no German: English
            ("zh_CN.UTF-8", [NO_DEVICE_ZH, SCAN_NO_DEVICE_ZH], [NO_DEVICE_EN]),
            ("C.UTF-8", [NO_DEVICE_ZH, SCAN_NO_DEVICE_ZH], [NO_DEVICE_EN]),
        ]
        for lang, present, absent in cases:
            with self.subTest(lang=lang):
                messages, _, err = run_session(lang)
                self.assertIn('"devices": []', messages[0])
                for text in present:
                    self.assertIn(text, err)
                for text in absent:
                    self.assertNotIn(text, err)

    def test_help_speaks_the_window_language_qt_texts_included(self):
        # Qt's own words (Usage, Options) follow the locale too, and every start-up key keeps its
        # values on one line.
        cases = [("C.UTF-8", "用法：", "选项："), ("zh_CN.UTF-8", "用法：", "选项："),
                 ("en_US.UTF-8", "Usage: ", "Options:")]
        for lang, usage, options in cases:
            with self.subTest(lang=lang):
                env = dict(os.environ, LANG=lang, QT_QPA_PLATFORM="offscreen")
                for key in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
                    env.pop(key, None)
                out = subprocess.run([BINARY, "--help"], env=env, capture_output=True, text=True,
                                     timeout=30, check=True).stdout
                self.assertTrue(out.startswith(usage), out)
                self.assertIn("\n" + options + "\n", out)
                for key in ("useadf", "hidebtnupload"):
                    line = next(line for line in out.splitlines() if key in line)
                    self.assertIn("true/false", line)

    def test_replies_pushes_and_settings_are_the_same_in_every_language(self):
        english = run_session("en_US.UTF-8", sane=True)
        chinese = run_session("zh_CN.UTF-8", sane=True)
        # the session went as scripted: two page pushes, one page and all pages, as JPEG texts
        self.assertEqual(len(english[0]), 11)
        self.assertEqual(sum('"/9j/' in m for m in english[0]), 4)
        self.assertEqual(english[0], chinese[0])
        self.assertEqual(english[1], chinese[1])
        self.assertIn(b"[lastuse]", english[1])
        self.assertEqual(english[2], "")
        self.assertEqual(chinese[2], "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
