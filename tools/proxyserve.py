"""Shared core of the stand-in proxies (http_proxy.py, socks_proxy.py).

Python 3 standard library only. A proxy listens on 127.0.0.1, prints its port
as the first line of standard output, and appends one JSON object per line to
the --record file for every tunnel or request that passed (or was refused).
Names given with --resolve are resolved by the proxy alone (cloud.test, for
example), so a test can tell that the name never went to the client's
resolver.
"""

import argparse
import json
import os
import signal
import socket
import sys
import threading


def common_arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: the system picks one)")
    parser.add_argument("--user", help="require this user name")
    parser.add_argument("--password", default="", help="and this password")
    parser.add_argument("--record", help="append one JSON line per tunnel or request to this file")
    parser.add_argument("--resolve", action="append", default=[], metavar="NAME=ADDRESS",
                        help="resolve NAME to ADDRESS here (repeatable)")
    parser.add_argument("--lifetime", type=float, default=0, help="exit after that many seconds")
    return parser


class Proxy:
    def __init__(self, args):
        self.args = args
        self.names = {}
        for item in args.resolve:
            name, _, address = item.partition("=")
            self.names[name.lower()] = address
        self.lock = threading.Lock()

    def resolve(self, name):
        return self.names.get(name.lower(), name)

    def record(self, **entry):
        if not self.args.record:
            return
        with self.lock, open(self.args.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    def connect(self, host, port):
        """A connection to the target, or None."""
        try:
            return socket.create_connection((self.resolve(host), port), timeout=10)
        except OSError:
            return None


def relay(a, b):
    """Copies both ways until either side closes."""
    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (dst,):
                try:
                    s.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join(30)


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        piece = conn.recv(n - len(data))
        if not piece:
            raise ConnectionError("closed")
        data += piece
    return data


def serve(args, handle):
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    if args.lifetime > 0:
        timer = threading.Timer(args.lifetime, lambda: os._exit(0))
        timer.daemon = True
        timer.start()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def run(conn):
        conn.settimeout(30)
        try:
            handle(conn)
        except (OSError, ConnectionError, ValueError):
            pass
        finally:
            conn.close()

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=run, args=(conn,), daemon=True).start()
