"""What an approved page can do with files, tried as an attacker would, on the running service
against a real local HTTP server: plant files with saves, read local files through an SVG, exhaust
memory with small files that declare huge pages, hold the command queue with a trickling server;
and the service's own files at rest (modes, links at start-up, a kill during a save)."""
import asyncio
import http.server
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import payloads  # noqa: E402
from service import HTTP_PORTS, Service, connect, receive  # noqa: E402

BINARY = os.environ["TAVIMO_BIN"]
# Peak memory of the service through the three bombs (they declared 3.3 GB, 6.4 GB and 26 GB of
# pixels; the service idles at about 100 MiB).
PEAK_BOUND_MIB = 1024
KEY = b"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJ7n0attackerkeyattackerkeyattackerkey0 x\n"


def run(coro):
    return asyncio.run(coro)


async def command(ws, obj, timeout=120):
    await ws.send(json.dumps(obj))
    return json.loads(await receive(ws, timeout))


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError("no " + key)


def tree(folder, skip=()):
    """Every path below folder (links not followed), without the skipped top-level names."""
    found = set()
    for root, dirs, files in os.walk(folder):
        if root == folder:
            dirs[:] = [d for d in dirs if d not in skip]
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    files = {}

    def log_message(self, *args):
        pass

    def do_GET(self):
        name = self.path.split("?")[0].rsplit("/", 1)[-1]
        if name == "trickle.png":
            # Headers at once, then a byte every 0.9 s: a line far below any real one.
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            try:
                for _ in range(200):
                    self.wfile.write(b"\x89")
                    self.wfile.flush()
                    time.sleep(0.9)
            except OSError:
                pass
            return
        body = self.files.get(name)
        self.send_response(200 if body is not None else 404)
        body = body if body is not None else b"not found"
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1]


class PageFiles(unittest.TestCase):
    """One service, with an administrator's trust file that lists a folder outside the home."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavimo-home-")
        cls.outside = tempfile.mkdtemp(prefix="tavimo-outside-")
        cls.shared = os.path.join(cls.outside, "shared")
        admin = os.path.join(cls.outside, "xdg")
        os.makedirs(os.path.join(admin, "tavimo"))
        with open(os.path.join(admin, "tavimo", "trust.json"), "w") as f:
            json.dump({"files": {"saveFolders": [cls.shared]}}, f)
        os.makedirs(os.path.join(cls.home, ".ssh"), mode=0o700)
        cls.secret = os.path.join(cls.home, "secret.png")
        with open(cls.secret, "wb") as f:
            f.write(payloads.png(64, 64, [b"\x00" * 64] * 64))
        Handler.files = {
            "row.png": payloads.png(len(KEY), 1, [KEY]),
            "local-image.svg": payloads.svg_with_image(cls.secret),
            "relative-image.svg": payloads.svg_with_image("secret.png"),
            "frames.gif": payloads.gif_frames(),
            "pages.tif": payloads.tiff_pages(),
            "pages.pdf": payloads.pdf_pages(),
        }
        cls.server, cls.base = serve()
        cls.service = Service(BINARY, env={"XDG_CONFIG_DIRS": admin}, home=cls.home).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.outside, ignore_errors=True)

    def test_1_planting_attempts_write_nothing(self):
        cwd = os.getcwd()
        before = (tree(self.home, skip=(".cache",)), tree(cwd), tree(self.outside))
        home = self.home
        attempts = [
            os.path.join(home, ".ssh", "authorized_keys"),
            os.path.join(home, ".ssh", "keys.pdf"),
            os.path.join(home, ".xsessionrc"),
            os.path.join(home, ".config", "autostart", "x.pdf"),
            os.path.join(home, ".hidden", "x.pdf"),
            os.path.join(home, "Documents", "..", ".profile.pdf"),
            "planted.pdf",
            "sub/planted.tif",
            os.path.join(home, "run.sh"),
            os.path.join(home, "Documents", "notes.txt"),
            os.path.join(home, "Documents", "scan"),
            os.path.join(home, "a.pdf\x00.txt"),
            os.path.join(home, "a\nb.pdf"),
            os.path.join(self.outside, "new", "x.pdf"),
        ]

        async def go():
            ws = await connect()
            self.assertEqual((await command(ws, {"cmd_type": "loadImageFromUrl", "url": self.base + "row.png"}))
                             ["imageCount"], 1)
            for path in attempts:
                reply = await command(ws, {"cmd_type": "saveAllImageToLocal", "filename": path})
                # Exactly the reply of any save: it never tells whether the file was written.
                self.assertEqual(reply, {"cmd_type": "saveAllImageToLocal", "imageCount": 1}, path)
            await ws.close()
        run(go())
        after = (tree(self.home, skip=(".cache",)), tree(cwd), tree(self.outside))
        self.assertEqual(after, before)

    def test_2_saves_to_new_folders_in_the_home_and_the_trust_files_folders(self):
        targets = [os.path.join(self.home, "Scans", "2026", "all.pdf"),
                   os.path.join(self.shared, "dept", "all.TIF")]

        async def go():
            ws = await connect()
            self.assertEqual((await command(ws, {"cmd_type": "loadImageFromUrl", "url": self.base + "row.png"}))
                             ["imageCount"], 1)
            for path in targets:
                await command(ws, {"cmd_type": "saveAllImageToLocal", "filename": path})
            await ws.close()
        run(go())
        self.assertRegex(subprocess.run(["pdfinfo", targets[0]], capture_output=True, text=True).stdout,
                         r"Pages:\s+1\n")
        info = subprocess.run(["tiffinfo", targets[1]], capture_output=True, text=True).stdout
        self.assertIn("Image Width: %d Image Length: 1" % len(KEY), info)

    def test_3_svg_never_draws_a_local_file(self):
        async def go():
            ws = await connect()
            for name in ("local-image.svg", "relative-image.svg"):
                reply = await command(ws, {"cmd_type": "loadImageFromUrl", "url": self.base + name})
                self.assertEqual(reply, {"cmd_type": "loadImageFromUrl", "imageCount": 0}, name)
            await ws.close()
        run(go())

    def test_4_bombs_stay_under_the_bound_and_files_at_rest_are_private(self):
        pid = self.service.proc.pid

        async def go():
            ws = await connect()
            counts = {}
            for name in ("pages.tif", "pages.pdf", "frames.gif"):
                started = time.monotonic()
                counts[name] = (await command(ws, {"cmd_type": "loadImageFromUrl", "url": self.base + name},
                                              timeout=300))["imageCount"]
                counts[name + " s"] = time.monotonic() - started
            await ws.close()
            return counts
        counts = run(go())
        # The TIFF's pages and the PDF's pages together are past the budget: refused before any
        # is decoded. The GIF's frames fit: every one is a page, made one at a time.
        self.assertEqual((counts["pages.tif"], counts["pages.pdf"], counts["frames.gif"]), (0, 0, 48))
        self.assertLess(counts["pages.tif s"], 10)
        self.assertLess(counts["pages.pdf s"], 10)
        peak = status_kib(pid, "VmHWM") / 1024
        self.assertLess(peak, PEAK_BOUND_MIB, "peak %.0f MiB" % peak)

        base = os.path.join(self.home, ".cache", "tavimo")
        runs = [os.path.join(base, n) for n in os.listdir(base) if n.startswith("run-")]
        self.assertEqual(len(runs), 1)
        self.assertEqual((mode(base), mode(runs[0])), (0o700, 0o700))
        files = os.listdir(runs[0])
        self.assertTrue(any(n.startswith("page-") for n in files), files)
        self.assertEqual({n: mode(os.path.join(runs[0], n)) for n in files}, {n: 0o600 for n in files})

    def test_5_a_trickling_server_fails_in_time_and_others_are_served(self):
        base = os.path.join(self.home, ".cache", "tavimo")

        async def go():
            ws = await connect()
            started = time.monotonic()
            await ws.send(json.dumps({"cmd_type": "loadImageFromUrl", "url": self.base + "trickle.png"}))
            reply = asyncio.ensure_future(receive(ws, 60))
            download_modes = set()
            slow_answers = 0
            while not reply.done():
                # Another page connects and pings while the load holds the command queue.
                other = await asyncio.wait_for(connect(), 5)
                t = time.monotonic()
                await asyncio.wait_for(await other.ping(), 5)
                slow_answers += time.monotonic() - t > 1.0
                await other.close()
                for root, _, names in os.walk(base):
                    download_modes |= {mode(os.path.join(root, n)) for n in names if n.endswith(".download")}
                await asyncio.sleep(0.5)
            answer = json.loads(await reply)
            elapsed = time.monotonic() - started
            count = await command(ws, {"cmd_type": "getImageCount"}, timeout=5)
            await ws.close()
            return answer, elapsed, slow_answers, download_modes, count
        answer, elapsed, slow_answers, download_modes, count = run(go())
        self.assertEqual(answer, {"cmd_type": "loadImageFromUrl", "imageCount": 0})
        self.assertGreater(elapsed, 10)   # a pace check, not a cut at the first slow second
        self.assertLess(elapsed, 20)
        self.assertEqual(slow_answers, 0)
        self.assertEqual(download_modes, {0o600})
        self.assertEqual(count["imageCount"], 0)


class KillDuringSave(unittest.TestCase):
    def test_kill_9_while_saving_leaves_no_file(self):
        home = tempfile.mkdtemp(prefix="tavimo-home-")
        out = os.path.join(home, "out")
        os.makedirs(out)
        # Pages of noise, so that the save takes a while.
        Handler.files = {"noise.tif": payloads.tiff_pages(side=2000, pages=12, rows_per_strip=50,
                                                           band=os.urandom(2000 * 50 * 3))}
        server, base = serve()
        service = Service(BINARY, home=home).start()
        try:
            async def go():
                ws = await connect()
                reply = await command(ws, {"cmd_type": "loadImageFromUrl", "url": base + "noise.tif"})
                self.assertEqual(reply["imageCount"], 12)
                await ws.send(json.dumps({"cmd_type": "saveAllImageToLocal",
                                          "filename": os.path.join(out, "all.pdf")}))
                # Killed while a file of the save is open in the target's folder.
                fds = "/proc/%d/fd" % service.proc.pid
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    targets = []
                    for fd in os.listdir(fds):
                        try:
                            targets.append(os.readlink(os.path.join(fds, fd)))
                        except OSError:
                            pass
                    if any(t.startswith(out + "/") for t in targets):
                        service.proc.send_signal(signal.SIGKILL)
                        return True
                    await asyncio.sleep(0.001)
                return False
            self.assertTrue(run(go()), "the save never opened a file")
            service.proc.wait()
            self.assertEqual(os.listdir(out), [])
        finally:
            service.cleanup()
            server.shutdown()
            server.server_close()


class StartUp(unittest.TestCase):
    def test_a_link_named_like_a_dead_run_is_removed_not_followed(self):
        home = tempfile.mkdtemp(prefix="tavimo-home-")
        base = os.path.join(home, ".cache", "tavimo")
        os.makedirs(base, mode=0o755)
        os.chmod(base, 0o755)
        victim = os.path.join(home, "Documents")
        os.makedirs(victim)
        with open(os.path.join(victim, "thesis.odt"), "w") as f:
            f.write("years of work")
        os.symlink(victim, os.path.join(base, "run-999999999-dead"))
        # A real dead run whose folder holds a link: the link goes, not its target.
        dead = os.path.join(base, "run-999999998-dead")
        os.makedirs(dead)
        os.symlink(victim, os.path.join(dead, "page-1.raw"))
        service = Service(BINARY, home=home).start()
        try:
            # The page folder is opened with the first use of the page store (here an answer of
            # the document endpoint).
            with urllib.request.urlopen("http://127.0.0.1:%d/pdf" % HTTP_PORTS[0], timeout=30) as r:
                self.assertEqual(r.read(), b"")
            self.assertEqual(sorted(os.listdir(victim)), ["thesis.odt"])
            names = os.listdir(base)
            self.assertNotIn("run-999999999-dead", names)
            self.assertNotIn("run-999999998-dead", names)
            self.assertEqual(mode(base), 0o700)
            # Its own run: private, and the endpoint's empty answer left no file in it.
            runs = [os.path.join(base, n) for n in names if n.startswith("run-")]
            self.assertEqual(len(runs), 1)
            self.assertEqual(mode(runs[0]), 0o700)
            self.assertEqual(sorted(os.listdir(runs[0])), ["journal", "lock"])   # the page list's journal, empty
        finally:
            service.stop()
        self.assertEqual(sorted(os.listdir(victim)), ["thesis.odt"])
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
