"""Checks of the stand-in servers in tools/, over raw loopback sockets.

These guard what the C++ tests rely on: the framing, the recording, the
scenario controls and the shapes of the replies.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")


class Server:
    def __init__(self, script, *args):
        self.record = tempfile.mkdtemp(prefix="qm-fake-test-")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(TOOLS, script), "--port", "0", "--record", self.record,
             "--lifetime", "60", *args], stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()
        shutil.rmtree(self.record, ignore_errors=True)

    def recorded(self, n):
        with open(os.path.join(self.record, "%04d.http" % n), "rb") as f:
            return f.read()


def send(port, method, path, body=b"", extra=b""):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    raw = b"%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n%sContent-Length: %d\r\n\r\n%s" % (
        method, path, extra, len(body), body)
    s.sendall(raw)
    return s, raw


def read_all(s):
    """Reads until the server closes; returns the list of received blocks."""
    blocks = []
    for _ in range(100000):
        data = s.recv(65536)
        if not data:
            break
        blocks.append(data)
    s.close()
    return blocks


def parse_response(data):
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = [tuple(x.strip() for x in l.split(":", 1)) for l in lines[1:]]
    names = {n.lower(): v for n, v in headers}
    body = b""
    if names.get("transfer-encoding") == "chunked":
        while True:
            size_line, _, rest = rest.partition(b"\r\n")
            size = int(size_line, 16)
            body += rest[:size]
            assert rest[size:size + 2] == b"\r\n", "chunk not followed by CR LF"
            rest = rest[size + 2:]
            if size == 0:
                break
    else:
        body = rest
        if "content-length" in names:
            assert len(body) == int(names["content-length"]), "length mismatch"
    return status, headers, body


def ask(port, path, body_obj):
    body = json.dumps(body_obj).encode("utf-8")
    s, raw = send(port, b"POST", path.encode(), body)
    return parse_response(b"".join(read_all(s))), raw


def sse_deltas(body):
    out = []
    for line in body.decode("utf-8").split("\n"):
        if line.startswith("data: {"):
            out.append(json.loads(line[6:]))
    return out


class FakeServers(unittest.TestCase):
    def setUp(self):
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.close()

    def start(self, script, *args):
        s = Server(script, *args)
        self.servers.append(s)
        return s

    def test_cloud_stream_reasoning_then_content_with_usage_and_cookie(self):
        srv = self.start("fake_cloud.py", "--cookie", "sess1", "--content", "答案\n好", "--reasoning", "想")
        scenario_free = {"model": "deepseek-reasoner", "messages": [{"role": "user", "content": "q"}],
                         "stream": True}
        (status, headers, body), raw = ask(srv.port, "/chat/completions", scenario_free)
        self.assertEqual(status, 200)
        self.assertIn(("Set-Cookie", "HWWAFSESID=sess1; path=/"), headers)
        self.assertTrue(body.endswith(b"data: [DONE]\n\n"))
        events = sse_deltas(body)
        deltas = [e["choices"][0]["delta"] for e in events]
        reasoning = "".join(d.get("reasoning_content") or "" for d in deltas)
        content = "".join(d.get("content") or "" for d in deltas)
        self.assertEqual((reasoning, content), ("想", "答案\n好"))
        first_content = next(i for i, d in enumerate(deltas) if d.get("content"))
        last_reasoning = max(i for i, d in enumerate(deltas) if d.get("reasoning_content"))
        self.assertLess(last_reasoning, first_content)
        usage = events[-1]["usage"]
        for key in ("prompt_tokens", "completion_tokens", "prompt_cache_hit_tokens", "prompt_cache_miss_tokens"):
            self.assertIn(key, usage)
        self.assertIn("cached_tokens", usage["prompt_tokens_details"])
        self.assertIn("reasoning_tokens", usage["completion_tokens_details"])
        self.assertEqual(srv.recorded(1), raw)

    def test_cloud_whole_reply_and_errors(self):
        srv = self.start("fake_cloud.py", "--require-key", "k", "--content", "whole")
        body = json.dumps({"model": "deepseek-chat", "messages": [], "stream": False}).encode()
        s, _ = send(srv.port, b"POST", b"/v1/chat/completions", body, b"Authorization: Bearer k\r\n")
        status, headers, reply = parse_response(b"".join(read_all(s)))
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(reply)["choices"][0]["message"]["content"], "whole")
        s, _ = send(srv.port, b"POST", b"/chat/completions", body, b"Authorization: Bearer x\r\n")
        status, _, reply = parse_response(b"".join(read_all(s)))
        self.assertEqual(status, 401)
        self.assertIn("error", json.loads(reply))

    def test_local_lines_with_go_escapes(self):
        srv = self.start("fake_local.py", "--content", "<b>&中", "--piece-chars", "2")
        (status, headers, body), _ = ask(srv.port, "/api/chat", {"model": "m", "messages": []})
        self.assertEqual(status, 200)
        self.assertIn(b"\\u003cb", body)
        lines = body.decode("utf-8").split("\n")
        self.assertEqual(lines[-1], "")
        objects = [json.loads(l) for l in lines[:-1]]
        self.assertEqual("".join(o["message"]["content"] for o in objects), "<b>&中")
        self.assertTrue(objects[-1]["done"])
        (status, _, body), _ = ask(srv.port, "/api/chat", {"model": "m", "messages": [], "stream": False})
        self.assertEqual(json.loads(body)["message"]["content"], "<b>&中")

    def test_search_pages_and_balance(self):
        srv = self.start("fake_search.py", "--scenario-json", json.dumps(
            {"replies": [{}, {"pages": [1, {"snippet": "s"}]}, {"remaining": "12.50"}]}))
        (status, _, body), _ = ask(srv.port, "/v1/web-search", {"query": "q", "count": 2, "summary": True})
        data = json.loads(body)
        self.assertEqual(data["code"], 200)
        self.assertEqual(len(data["data"]["webPages"]["value"]), 2)
        self.assertIn("summary", data["data"]["webPages"]["value"][0])
        (status, _, body), _ = ask(srv.port, "/v1/web-search", {"query": "q"})
        self.assertEqual(json.loads(body)["data"]["webPages"]["value"], [1, {"snippet": "s"}])
        s, _ = send(srv.port, b"GET", b"/v1/fund/remaining")
        _, _, body = parse_response(b"".join(read_all(s)))
        self.assertIn(b'"remaining":12.50', body)

    def test_pacing_controls(self):
        gate = os.path.join(tempfile.mkdtemp(prefix="qm-gate-"), "go")
        srv = self.start("fake_cloud.py", "--scenario-json", json.dumps({"replies": [
            {"content": ["a", "b"], "chunk_split": [3], "write_split": [2], "keep_alive": False},
            {"content": ["x"], "close_after_bytes": 7},
            {"content": ["p", "q"], "gate": {"file": gate}, "keep_alive": False},
            {"action": "close"},
        ]}), "--max-requests", "4")
        req = {"messages": [], "stream": True}
        s, _ = send(srv.port, b"POST", b"/chat/completions", json.dumps(req).encode())
        data = b"".join(read_all(s))
        status, _, body = parse_response(data)
        self.assertEqual(body[:3], b"dat")
        self.assertIn(b"\r\n3\r\ndat\r\n", data)        # the first chunk holds 3 bytes
        self.assertEqual([e["choices"][0]["delta"].get("content") for e in sse_deltas(body)][1:3], ["a", "b"])

        s, _ = send(srv.port, b"POST", b"/chat/completions", json.dumps(req).encode())
        data = b"".join(read_all(s))
        self.assertEqual(len(data.partition(b"\r\n\r\n")[2]), 7)

        s, _ = send(srv.port, b"POST", b"/chat/completions", json.dumps(req).encode())
        s.settimeout(10)
        first = s.recv(65536)
        self.assertNotIn(b"0\r\n\r\n", first.partition(b"\r\n\r\n")[2][-5:])
        open(gate, "w").close()
        data = first + b"".join(read_all(s))
        self.assertTrue(data.endswith(b"0\r\n\r\n"))
        shutil.rmtree(os.path.dirname(gate))

        s, _ = send(srv.port, b"POST", b"/chat/completions", json.dumps(req).encode())
        self.assertEqual(read_all(s), [])
        self.assertEqual(srv.proc.wait(10), 0)   # exits after --max-requests

    def test_two_gates_hold_a_reply_twice(self):
        folder = tempfile.mkdtemp(prefix="qm-gate-")
        first, last = os.path.join(folder, "first"), os.path.join(folder, "last")
        srv = self.start("fake_cloud.py", "--no-usage", "--scenario-json", json.dumps({"replies": [
            {"content": ["p", "q"], "keep_alive": False,
             "gates": [{"file": first, "before_write": 0}, {"file": last, "before_write": -1}]}]}))
        req = {"messages": [], "stream": True}
        s, _ = send(srv.port, b"POST", b"/chat/completions", json.dumps(req).encode())
        s.settimeout(10)
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(65536)
        self.assertTrue(data.endswith(b"\r\n\r\n"))   # the head alone: held at the first gate
        open(first, "w").close()
        while b'"q"' not in data:
            data += s.recv(65536)
        self.assertFalse(data.endswith(b"0\r\n\r\n"))  # held at the second gate
        open(last, "w").close()
        data += b"".join(read_all(s))
        self.assertTrue(data.endswith(b"0\r\n\r\n"))
        shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main()
