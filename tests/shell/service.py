"""Starts the real tavimo binary headless in a throw-away home and talks to it over real sockets."""
import asyncio
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import websockets

WS_PORTS = [1001, 2001, 3001, 4001, 5001]
HTTP_PORTS = [1034, 1134, 2134, 3134, 4134]


def port_open(port, host="127.0.0.1"):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex((host, port)) == 0


class Service:
    """One running service with its own HOME/XDG folders."""

    def __init__(self, binary, args=(), env=None, home=None):
        self.binary = binary
        self.args = list(args)
        self.extra_env = env or {}
        self.home = home or tempfile.mkdtemp(prefix="tavimo-home-")
        self.proc = None

    def environment(self):
        env = dict(os.environ)
        # The window's language follows the locale: Chinese (the texts as written) unless a
        # test asks for another.
        for key in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            env.pop(key, None)
        env.update({
            "LANG": "C.UTF-8",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            "TMPDIR": os.path.join(self.home, "tmp"),
            "QT_QPA_PLATFORM": "offscreen",
        })
        if "TAVIMO_VIRTUAL_SCANNER" not in self.extra_env and "SANE_CONFIG_DIR" not in self.extra_env:
            # no scanner unless a test asks for one
            profile = os.path.join(self.home, "no-scanner.json")
            with open(profile, "w") as f:
                f.write('{"devices": []}')
            env["TAVIMO_VIRTUAL_SCANNER"] = profile
        env.update(self.extra_env)
        for key in ("XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        return env

    def start(self, wait_port=None):
        self.proc = subprocess.Popen([self.binary] + self.args, env=self.environment(),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_port = wait_port or WS_PORTS[0]
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("service ended early: %s" % self.proc.stderr.read().decode(errors="replace"))
            # The HTTP listener is bound after the WebSocket listener's final bind, and its last
            # port is probed last: once both answer, start-up has finished binding.
            if port_open(wait_port) and port_open(HTTP_PORTS[-1]):
                return self
            time.sleep(0.05)
        raise RuntimeError("service did not listen on %d" % wait_port)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        out = b""
        if self.proc:
            out = self.proc.stderr.read()
            self.proc.stderr.close()
            self.proc.stdout.close()
            self.proc = None
        return out.decode(errors="replace")

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)


async def connect(port=WS_PORTS[0], origin=None):
    return await websockets.connect("ws://127.0.0.1:%d" % port, max_size=None, ping_interval=None, origin=origin)


async def receive(ws, timeout=10.0):
    return await asyncio.wait_for(ws.recv(), timeout)


async def expect_silence(ws, seconds=0.5):
    """True when nothing arrives within the time."""
    try:
        await asyncio.wait_for(ws.recv(), seconds)
        return False
    except asyncio.TimeoutError:
        return True
