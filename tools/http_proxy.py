"""Stand-in HTTP proxy: CONNECT tunnels and absolute-form forwarding.

    python3 tools/http_proxy.py [--port N] [--user U --password P]
                                [--resolve cloud.test=127.0.0.1] [--record FILE]

CONNECT host:port opens a tunnel (200), or answers 407 when credentials are
required and missing or wrong, 502 when the target cannot be reached. A
request with an absolute URL ("GET http://host:port/path HTTP/1.1") is sent
on to the target in origin form with Proxy-Authorization and
Proxy-Connection removed, every other byte as received; the answer is relayed
until the target closes (one request per connection). Standard library only.
"""

import base64

from proxyserve import Proxy, common_arguments, relay, serve

HEAD_LIMIT = 65536


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > HEAD_LIMIT:
            raise ValueError("head too large")
        piece = conn.recv(4096)
        if not piece:
            raise ConnectionError("closed")
        data += piece
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


def split_authority(text, default_port):
    if text.startswith("["):
        close = text.index("]")
        host, rest = text[1:close], text[close + 1:]
        return host, int(rest[1:]) if rest.startswith(":") else default_port
    host, _, port = text.rpartition(":") if ":" in text else (text, "", "")
    return host, int(port) if port else default_port


class HttpProxy(Proxy):
    def authorised(self, lines):
        """The user name sent (or None), and whether the credentials pass."""
        sent = None
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"proxy-authorization":
                scheme, _, token = value.strip().partition(b" ")
                if scheme.lower() == b"basic":
                    try:
                        sent = base64.b64decode(token).decode("utf-8")
                    except ValueError:
                        sent = ""
        user = sent.partition(":")[0] if sent is not None else None
        if self.args.user is None:
            return user, True
        return user, sent == self.args.user + ":" + self.args.password

    def handle(self, conn):
        head, rest = read_head(conn)
        lines = head[:-4].split(b"\r\n")
        method, target, version = lines[0].decode("latin-1").split(" ", 2)
        user, ok = self.authorised(lines)
        if not ok:
            self.record(kind="http", method=method, target=target, user=user, status=407)
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"stand-in\"\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n")
            return
        if method == "CONNECT":
            host, port = split_authority(target, 443)
            upstream = self.connect(host, port)
            status = 200 if upstream else 502
            self.record(kind="connect", target=target, user=user, status=status)
            if not upstream:
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            relay(conn, upstream)
            upstream.close()
            return
        if not target.startswith("http://"):
            self.record(kind="http", method=method, target=target, user=user, status=400)
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        authority, slash, path = target[len("http://"):].partition("/")
        host, port = split_authority(authority, 80)
        kept = [lines[0].replace(target.encode("latin-1"), (slash + path).encode("latin-1") or b"/", 1)]
        for line in lines[1:]:
            name = line.partition(b":")[0].strip().lower()
            if name not in (b"proxy-authorization", b"proxy-connection"):
                kept.append(line)
        upstream = self.connect(host, port)
        self.record(kind="forward", method=method, target=target, user=user, status=200 if upstream else 502)
        if not upstream:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        upstream.sendall(b"\r\n".join(kept) + b"\r\n\r\n" + rest)
        relay(conn, upstream)
        upstream.close()


def main():
    args = common_arguments("Stand-in HTTP proxy (CONNECT and forwarding)").parse_args()
    proxy = HttpProxy(args)
    serve(args, proxy.handle)


if __name__ == "__main__":
    main()
