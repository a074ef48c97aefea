"""Shared core of the stand-in servers (fake_cloud.py, fake_local.py, fake_search.py).

Python 3 standard library only. A server listens on 127.0.0.1, prints its port
as the first line of standard output, records every request byte for byte and
answers each one with a reply built by the server module from the request and
from an optional scenario. See tools/README.md for the command line and the
scenario format.
"""

import argparse
import json
import os
import signal
import socket
import sys
import tempfile
import threading
import time

HEAD_LIMIT = 65536          # a request head larger than this is refused
BODY_LIMIT = 64 * 1024 * 1024
GATE_TIMEOUT_MS = 30000     # how long a gate waits for its file by default
REASONS = {200: "OK", 400: "Bad Request", 401: "Unauthorized", 402: "Payment Required",
           403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
           422: "Unprocessable Entity", 429: "Too Many Requests",
           500: "Internal Server Error", 503: "Service Unavailable"}


class Request:
    """One request as received: the exact bytes plus the parsed parts."""

    def __init__(self, raw, method, target, version, headers, body, index, connection=0):
        self.raw = raw
        self.method = method
        self.target = target
        self.path = target.split("?", 1)[0]
        self.version = version
        self.headers = headers      # list of (name, value) in arrival order
        self.body = body
        self.index = index          # 1-based number of the request
        self.connection = connection  # 1-based number of the connection it came on

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    def json_body(self):
        """The body as a JSON object, or None when it is not strict JSON."""
        try:
            value = json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None
        return value if isinstance(value, dict) else None


class Reply:
    """A response to send: status, headers, body pieces and pacing.

    `chunks` is a list of byte strings. With framing "chunked" each becomes
    one HTTP chunk, followed by the terminating zero-size chunk; with "length"
    they are joined under a Content-Length; with "close" they are sent raw and
    the connection is closed to end the body.
    """

    def __init__(self, status=200, headers=None, chunks=None, framing="length"):
        self.status = status
        self.reason = None
        self.headers = list(headers or [])
        self.chunks = list(chunks or [])
        self.framing = framing
        self.keep_alive = True
        self.delay_ms = 0
        self.chunk_split = None
        self.write_split = None
        self.head_with_body = False
        self.gates = []             # (file, before body write K, timeout ms)
        self.close_after_bytes = None
        self.action = "reply"
        self.hang_ms = 0
        self.raw_response = None


def to_bytes(value):
    if isinstance(value, bytes):
        return value
    return str(value).encode("utf-8")


def apply_scenario_fields(reply, spec):
    """Applies the transport fields of a scenario reply (the ones every server
    understands) to a Reply built by the server module."""
    if "status" in spec:
        reply.status = int(spec["status"])
    if "reason" in spec:
        reply.reason = str(spec["reason"])
    for name, value in spec.get("headers", []):
        reply.headers.append((str(name), str(value)))
    if "body" in spec:
        reply.chunks = [to_bytes(spec["body"])]
    if "chunks" in spec:
        reply.chunks = [to_bytes(c) for c in spec["chunks"]]
    if "framing" in spec:
        if spec["framing"] not in ("chunked", "length", "close"):
            raise ValueError("framing must be chunked, length or close")
        reply.framing = spec["framing"]
    if "keep_alive" in spec:
        reply.keep_alive = bool(spec["keep_alive"])
    reply.delay_ms = int(spec.get("delay_ms", reply.delay_ms))
    if "chunk_split" in spec:
        reply.chunk_split = [int(x) for x in spec["chunk_split"]]
    if "write_split" in spec:
        reply.write_split = [int(x) for x in spec["write_split"]]
    reply.head_with_body = bool(spec.get("head_with_body", reply.head_with_body))
    gates = ([spec["gate"]] if spec.get("gate") else []) + list(spec.get("gates", []))
    for gate in gates:
        reply.gates.append((str(gate["file"]), int(gate.get("before_write", -1)),
                            int(gate.get("timeout_ms", GATE_TIMEOUT_MS))))
    if "close_after_bytes" in spec:
        reply.close_after_bytes = int(spec["close_after_bytes"])
    reply.action = spec.get("action", reply.action)
    if reply.action not in ("reply", "close", "hang"):
        raise ValueError("action must be reply, close or hang")
    reply.hang_ms = int(spec.get("hang_ms", reply.hang_ms))
    if "raw_response" in spec:
        reply.raw_response = to_bytes(spec["raw_response"])
    return reply


def split_at(data, offsets):
    """Cuts `data` at the given offsets (out-of-range offsets are ignored)."""
    pieces, start = [], 0
    for off in sorted(set(o for o in offsets if 0 < o < len(data))):
        pieces.append(data[start:off])
        start = off
    pieces.append(data[start:])
    return pieces


def frame_reply(reply):
    """Returns (head bytes, list of body writes) for a Reply."""
    chunks = reply.chunks
    if reply.chunk_split is not None:
        chunks = split_at(b"".join(chunks), reply.chunk_split)
    chunks = [c for c in chunks if c] if reply.framing == "chunked" else chunks
    headers = list(reply.headers)
    if reply.framing == "chunked":
        headers.append(("Transfer-Encoding", "chunked"))
        framed = [b"%x\r\n%s\r\n" % (len(c), c) for c in chunks] + [b"0\r\n\r\n"]
    elif reply.framing == "length":
        body = b"".join(chunks)
        headers.append(("Content-Length", str(len(body))))
        framed = chunks
    else:
        framed = chunks
    keep = reply.keep_alive and reply.framing != "close"
    headers.append(("Connection", "keep-alive" if keep else "close"))
    reason = reply.reason if reply.reason is not None else REASONS.get(reply.status, "Status")
    head = "HTTP/1.1 %d %s\r\n" % (reply.status, reason)
    head += "".join("%s: %s\r\n" % (n, v) for n, v in headers) + "\r\n"
    writes = framed
    if reply.write_split is not None:
        writes = split_at(b"".join(framed), reply.write_split)
    return head.encode("utf-8"), [w for w in writes if w]


class Connection:
    """Reads requests from one accepted socket and answers them."""

    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        self.buffer = b""
        self.number = server.next_connection()

    def recv_more(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("peer closed")
        self.buffer += data

    def read_request(self):
        """Returns the next Request, or None when the peer closed cleanly."""
        while b"\r\n\r\n" not in self.buffer:
            if len(self.buffer) > HEAD_LIMIT:
                raise ValueError("request head too large")
            try:
                self.recv_more()
            except ConnectionError:
                if self.buffer:
                    raise
                return None
        end = self.buffer.index(b"\r\n\r\n") + 4
        head = self.buffer[:end]
        lines = head[:-4].decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3:
            raise ValueError("bad request line")
        method, target, version = parts
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append((name.strip(), value.strip()))
        length = None
        chunked = False
        for name, value in headers:
            if name.lower() == "content-length":
                length = int(value)
            elif name.lower() == "transfer-encoding" and "chunked" in value.lower():
                chunked = True
        pos = end
        if chunked:
            body = b""
            while True:
                while b"\r\n" not in self.buffer[pos:]:
                    self.recv_more()
                line_end = self.buffer.index(b"\r\n", pos)
                size = int(self.buffer[pos:line_end].split(b";")[0], 16)
                pos = line_end + 2
                while len(self.buffer) < pos + size + 2:
                    self.recv_more()
                body += self.buffer[pos:pos + size]
                pos += size + 2
                if size == 0:
                    break
        else:
            length = length or 0
            if length > BODY_LIMIT:
                raise ValueError("request body too large")
            while len(self.buffer) < pos + length:
                self.recv_more()
            body = self.buffer[pos:pos + length]
            pos += length
        raw = self.buffer[:pos]
        self.buffer = self.buffer[pos:]
        index = self.server.next_index()
        request = Request(raw, method, target, version, headers, body, index, self.number)
        self.server.record(request)
        return request

    def send_reply(self, reply):
        """Sends the reply; returns False when the connection must be closed."""
        if reply.action == "close":
            return False
        if reply.action == "hang":
            # Holds the connection without answering (0: until the server stops).
            self.server.wait_or_stop(reply.hang_ms / 1000.0 if reply.hang_ms > 0 else None)
            return False
        if reply.raw_response is not None:
            self.sock.sendall(reply.raw_response)
            return False
        head, writes = frame_reply(reply)
        body_writes = len(writes)
        if reply.head_with_body and writes:
            writes[0] = head + writes[0]
            shift = 0
        else:
            writes.insert(0, head)
            shift = 1                       # the head counts as write 0 then
        # Write index -> the gates to pass before it, in the order given.
        gates_at = {}
        for path, before, timeout_ms in reply.gates:
            index = before + shift if before >= 0 else shift + body_writes + before
            gates_at.setdefault(index, []).append((path, timeout_ms))
        budget = reply.close_after_bytes
        sent_body = 0
        for i, data in enumerate(writes):
            if i in gates_at:
                for path, timeout_ms in gates_at[i]:
                    self.wait_for_gate(path, timeout_ms)
            elif i > 0 and reply.delay_ms > 0:
                self.server.wait_or_stop(reply.delay_ms / 1000.0)
            if budget is not None:
                # Only body bytes count; the head is always sent whole.
                is_head = (i == 0 and not reply.head_with_body)
                if not is_head:
                    allowed = max(0, budget - sent_body)
                    if len(data) > allowed:
                        self.sock.sendall(data[:allowed])
                        return False
                    sent_body += len(data)
            self.sock.sendall(data)
        return reply.keep_alive and reply.framing != "close"

    def wait_for_gate(self, path, timeout_ms):
        deadline = time.monotonic() + timeout_ms / 1000.0
        while not os.path.exists(path) and time.monotonic() < deadline:
            if self.server.stopping.wait(0.005):
                return

    def serve(self):
        try:
            while not self.server.stopping.is_set():
                request = self.read_request()
                if request is None:
                    break
                try:
                    reply = self.server.make_reply(request)
                except Exception as e:  # a broken scenario answers 500, not silence
                    reply = Reply(500, [("Content-Type", "text/plain")], [b"fake server error: %s" % to_bytes(e)])
                    reply.keep_alive = False
                keep = self.send_reply(reply)
                self.server.request_done()
                if not keep:
                    break
        except (OSError, ValueError, ConnectionError) as e:
            self.server.log("connection ended: %s" % e)
        finally:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()


class FakeServer:
    """Listening socket, request numbering, recording and the reply script."""

    def __init__(self, args, build_reply):
        self.args = args
        self.build_reply = build_reply
        self.lock = threading.Lock()
        self.count = 0
        self.connections = 0
        self.done = 0
        self.stopping = threading.Event()
        self.scenario = load_scenario(args)
        self.replies = list(self.scenario.get("replies", []))
        if args.record:
            os.makedirs(args.record, exist_ok=True)

    def log(self, text):
        if self.args.verbose:
            sys.stderr.write("%s: %s\n" % (os.path.basename(sys.argv[0]), text))
            sys.stderr.flush()

    def next_index(self):
        with self.lock:
            self.count += 1
            return self.count

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def record(self, request):
        """Writes the request's exact bytes to <record>/NNNN.http before any
        reply is sent, through a temporary file, so a reader never sees half;
        the number of the connection it came on goes to <record>/NNNN.conn
        first."""
        self.log("request %d: %s %s" % (request.index, request.method, request.target))
        if not self.args.record:
            return
        conn = os.path.join(self.args.record, "%04d.conn" % request.index)
        fd, temp = tempfile.mkstemp(dir=self.args.record, prefix=".part-")
        with os.fdopen(fd, "w") as f:
            f.write("%d\n" % request.connection)
        os.replace(temp, conn)
        final = os.path.join(self.args.record, "%04d.http" % request.index)
        fd, temp = tempfile.mkstemp(dir=self.args.record, prefix=".part-")
        with os.fdopen(fd, "wb") as f:
            f.write(request.raw)
        os.replace(temp, final)

    def scenario_reply_for(self, request):
        """The scenario entry for this request: replies[i] in arrival order,
        then "default" (or nothing) once the list is used up."""
        i = request.index - 1
        if i < len(self.replies):
            return self.replies[i]
        return self.scenario.get("default", {})

    def make_reply(self, request):
        spec = self.scenario_reply_for(request)
        reply = self.build_reply(self.args, request, spec)
        reply.delay_ms = reply.delay_ms or self.args.delay_ms
        if (request.header("Connection") or "").lower() == "close":
            reply.keep_alive = False
        return apply_scenario_fields(reply, spec)

    def request_done(self):
        with self.lock:
            self.done += 1
            finished = self.args.max_requests and self.done >= self.args.max_requests
        if finished:
            self.stopping.set()

    def wait_or_stop(self, seconds):
        self.stopping.wait(seconds)

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.args.port))
        listener.listen(16)
        listener.settimeout(0.05)
        port = listener.getsockname()[1]
        announce_port(port, self.args.port_file)
        started = time.monotonic()
        threads = []
        while not self.stopping.is_set():
            if self.args.lifetime and time.monotonic() - started > self.args.lifetime:
                self.log("lifetime over")
                break
            try:
                sock, _ = listener.accept()
            except socket.timeout:
                continue
            sock.settimeout(None)
            t = threading.Thread(target=Connection(self, sock).serve, daemon=True)
            t.start()
            threads = [x for x in threads if x.is_alive()] + [t]
        self.stopping.set()
        listener.close()
        for t in threads:
            t.join(1.0)


def announce_port(port, port_file):
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()
    if port_file:
        directory = os.path.dirname(os.path.abspath(port_file))
        fd, temp = tempfile.mkstemp(dir=directory, prefix=".port-")
        with os.fdopen(fd, "w") as f:
            f.write("%d\n" % port)
        os.replace(temp, port_file)


def load_scenario(args):
    scenario = {}
    if args.scenario:
        with open(args.scenario, "rb") as f:
            scenario = json.loads(f.read().decode("utf-8"))
    if args.scenario_json:
        scenario = json.loads(args.scenario_json)
    if not isinstance(scenario, dict):
        raise SystemExit("scenario must be a JSON object")
    return scenario


def common_arguments(description):
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--port", type=int, default=0,
                   help="port on 127.0.0.1 (0: picked by the system; printed on start)")
    p.add_argument("--port-file", help="also write the port to this file once listening")
    p.add_argument("--record", metavar="DIR",
                   help="write each request's exact bytes to DIR/0001.http, 0002.http, ...")
    p.add_argument("--max-requests", type=int, default=0,
                   help="exit after answering this many requests (0: run until killed)")
    p.add_argument("--lifetime", type=float, default=0,
                   help="exit after this many seconds in any case (0: no limit)")
    p.add_argument("--scenario", metavar="FILE", help="JSON scenario file (see README)")
    p.add_argument("--scenario-json", metavar="TEXT", help="the scenario given inline")
    p.add_argument("--delay-ms", type=int, default=0,
                   help="pause between the writes of every reply")
    p.add_argument("--verbose", action="store_true", help="log requests to standard error")
    return p


def main(parser, build_reply):
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = FakeServer(args, build_reply)
    try:
        server.run()
    except KeyboardInterrupt:
        pass
    return 0


def dump_json(value, escape="none"):
    """Compact JSON text. escape "ascii" writes every non-ASCII character as
    \\uXXXX; "go" writes <, > and & as \\u003c, \\u003e, \\u0026 the way Go's
    encoder does (what local model servers send); "none" leaves text as it is."""
    text = json.dumps(value, ensure_ascii=(escape == "ascii"), separators=(",", ":"))
    if escape in ("go", "ascii"):
        text = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    return text


def pieces(value, size):
    """A scenario text as pieces: a list is taken as it is, a string is cut
    into pieces of `size` characters (one piece when size is 0)."""
    if value is None:
        return []
    if isinstance(value, list):
        return [str(v) for v in value]
    text = str(value)
    if size <= 0 or not text:
        return [text] if text else []
    return [text[i:i + size] for i in range(0, len(text), size)]


def last_user_text(body):
    """The content of the last user message of a chat request body, or ""."""
    messages = body.get("messages") if isinstance(body, dict) else None
    if not isinstance(messages, list):
        return ""
    for m in reversed(messages):
        if isinstance(m, dict) and m.get("role") == "user" and isinstance(m.get("content"), str):
            return m["content"]
    return ""


def json_reply(status, value, extra_headers=(), escape="none"):
    reply = Reply(status, [("Content-Type", "application/json")] + list(extra_headers),
                  [dump_json(value, escape).encode("utf-8")], "length")
    return reply
