"""A real HTTP(S) server for the client and upload tests.

Prints its port on the first line of stdout, then serves until killed. Every request is appended
to the log file (--log) as one JSON line: method, path, headers (in order), the raw body (base64)
and, for multipart/form-data, the parts as the standard library's email parser reads them.

What it answers depends on the path:
  /status/<code>          that status, body "status <code>"
  /redirect/<n>/<rest>    302 to /redirect/<n-1>/<rest>, and at 0 to /<rest>
  /redirect307/<rest>     307 to /<rest>
  /cookie/set             200, sets the cookie sid=s3cr3t
  /json                   {"ok":true,"text":"完成"} as application/json; charset=utf-8
  /charset/<name>         the text "中文 ok" encoded in that charset, named in Content-Type
  /bytes/<n>              n bytes of "x"
  /empty                  200 with an empty body
  anything else           200, body "ok", text/plain without charset
"""
import argparse
import base64
import email.parser
import email.policy
import http.server
import json
import ssl
import sys
import threading


def parse_multipart(content_type, body):
    """The form's parts through the email parser (the MIME multipart reader of the library)."""
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\nMIME-Version: 1.0\r\n\r\n" + body)
    if not message.is_multipart():
        return None
    parts = []
    for part in message.iter_parts():
        parts.append({
            "headers": [[k, str(v)] for k, v in part.items()],
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
        })
    return {"parts": parts, "defects": [str(d) for d in message.defects]}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    lock = threading.Lock()
    log_path = None

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": base64.b64encode(body).decode(),
        }
        content_type = self.headers.get("Content-Type", "")
        if content_type.startswith("multipart/form-data"):
            entry["form"] = parse_multipart(content_type, body)
        with self.lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        path = self.path.split("?")[0]
        parts = path.strip("/").split("/")
        if parts[0] == "status":
            code = int(parts[1])
            self.answer(code, ("status %d" % code).encode())
        elif parts[0] == "redirect":
            n = int(parts[1])
            rest = "/".join(parts[2:])
            target = "/redirect/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest
            self.answer(302, b"", [("Location", target)])
        elif parts[0] == "redirect307":
            self.answer(307, b"", [("Location", "/" + "/".join(parts[1:]))])
        elif path == "/cookie/set":
            self.answer(200, b"cookie set", [("Set-Cookie", "sid=s3cr3t; Path=/")])
        elif path == "/json":
            self.answer(200, json.dumps({"ok": True, "text": "完成"}, ensure_ascii=False).encode(),
                        [("Content-Type", "application/json; charset=utf-8")])
        elif parts[0] == "charset":
            self.answer(200, "中文 ok".encode(parts[1]), [("Content-Type", "text/plain; charset=" + parts[1])])
        elif parts[0] == "bytes":
            self.answer(200, b"x" * int(parts[1]))
        elif path == "/empty":
            self.answer(200)
        else:
            self.answer(200, b"ok", [("Content-Type", "text/plain")])

    do_GET = do_POST = do_PUT = do_HEAD = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    Handler.log_path = args.log
    open(args.log, "w").close()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
