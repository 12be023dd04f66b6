"""A real FTP server (pyftpdlib) for the upload tests.

Prints its port on the first line of stdout, then serves until killed. User "scan", password
given by --password, home folder --root (with a folder "in" to store into). Every command line
the client sends is appended to --log (the PASS argument masked).
  --passive-only   refuses PORT and EPRT (a server behind a firewall that allows passive only)
  --strict-cwd     refuses CWD without a folder name
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class LoggingHandler(FTPHandler):
    log_path = None
    strict_cwd = False

    def pre_process_command(self, line, cmd, arg):
        with open(self.log_path, "a") as f:
            f.write(("PASS ***" if cmd == "PASS" else line) + "\n")
        if cmd == "CWD" and self.strict_cwd and not arg:
            self.respond("501 Syntax error: command needs an argument.")
            return
        return super().pre_process_command(line, cmd, arg)


class PassiveOnlyHandler(LoggingHandler):
    def ftp_PORT(self, line):
        self.respond("502 Active mode is not allowed here.")

    def ftp_EPRT(self, line):
        self.respond("502 Active mode is not allowed here.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--password", default="pw")
    parser.add_argument("--passive-only", action="store_true")
    parser.add_argument("--strict-cwd", action="store_true")
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user("scan", args.password, args.root, perm="elradfmwMT")
    handler = PassiveOnlyHandler if args.passive_only else LoggingHandler
    handler.authorizer = authorizer
    handler.log_path = args.log
    handler.strict_cwd = args.strict_cwd
    open(args.log, "w").close()
    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
