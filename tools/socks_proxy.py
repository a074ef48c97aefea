"""Stand-in SOCKS5 proxy (RFC 1928) with optional user and password (RFC 1929).

    python3 tools/socks_proxy.py [--port N] [--user U --password P]
                                 [--resolve cloud.test=127.0.0.1] [--record FILE]

Only CONNECT is served, to IPv4, IPv6 and domain-name targets; a name is
resolved by the proxy (through --resolve first). With --user the client must
offer user/password authentication and pass it. Each record line tells the
address type the client sent ("ipv4", "ipv6", "domain"), the target, the user
and the reply code (0 success, 1 failure, 4 host unreachable, 5 refused).
Standard library only.
"""

import socket

from proxyserve import Proxy, common_arguments, recv_exact, relay, serve


class SocksProxy(Proxy):
    def handle(self, conn):
        version, count = recv_exact(conn, 2)
        if version != 5:
            return
        methods = recv_exact(conn, count)
        user = None
        if self.args.user is not None:
            if 2 not in methods:
                self.record(kind="socks5", user=None, reply="no acceptable method")
                conn.sendall(b"\x05\xff")
                return
            conn.sendall(b"\x05\x02")
            _, ulen = recv_exact(conn, 2)
            user = recv_exact(conn, ulen).decode("utf-8", "replace")
            plen = recv_exact(conn, 1)[0]
            password = recv_exact(conn, plen).decode("utf-8", "replace")
            if user != self.args.user or password != self.args.password:
                self.record(kind="socks5", user=user, reply="authentication failed")
                conn.sendall(b"\x01\x01")
                return
            conn.sendall(b"\x01\x00")
        elif 0 in methods:
            conn.sendall(b"\x05\x00")
        else:
            conn.sendall(b"\x05\xff")
            return
        _, command, _, atyp = recv_exact(conn, 4)
        if atyp == 1:
            kind, host = "ipv4", socket.inet_ntop(socket.AF_INET, recv_exact(conn, 4))
        elif atyp == 4:
            kind, host = "ipv6", socket.inet_ntop(socket.AF_INET6, recv_exact(conn, 16))
        elif atyp == 3:
            kind, host = "domain", recv_exact(conn, recv_exact(conn, 1)[0]).decode("utf-8", "replace")
        else:
            conn.sendall(b"\x05\x08\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        port = int.from_bytes(recv_exact(conn, 2), "big")
        target = "%s:%d" % (host, port)
        if command != 1:
            self.record(kind="socks5", atyp=kind, target=target, user=user, reply=7)
            conn.sendall(b"\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        try:
            upstream = socket.create_connection((self.resolve(host), port), timeout=10)
            reply = 0
        except ConnectionRefusedError:
            upstream, reply = None, 5
        except socket.gaierror:
            upstream, reply = None, 4
        except OSError:
            upstream, reply = None, 1
        self.record(kind="socks5", atyp=kind, target=target, user=user, reply=reply)
        conn.sendall(bytes([5, reply, 0, 1, 127, 0, 0, 1, 0, 0]))
        if upstream is None:
            return
        relay(conn, upstream)
        upstream.close()


def main():
    args = common_arguments("Stand-in SOCKS5 proxy").parse_args()
    proxy = SocksProxy(args)
    serve(args, proxy.handle)


if __name__ == "__main__":
    main()
