// HttpClient through a proxy: reaching the proxy, the HTTP CONNECT tunnel
// and the SOCKS5 handshake (RFC 1928, with RFC 1929 user and password).
// Every step is bounded by the connect time-out and honours a stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "net/connect.h"
#include "net/http_client.h"
#include "net/url.h"
#include "util/base64.h"
#include "util/numbers.h"

namespace qm {

std::string proxy_authorization(const ProxyConfig& proxy) {
    const std::string pair = proxy.user + ":" + proxy.password;
    return "Basic " + base64_encode(pair.data(), pair.size());
}

bool HttpClient::proxy_failed(HttpError error) {
    // A stop is the reason whatever the step reported.
    if (!stopped()) last_error = error;
    return false;
}

bool HttpClient::raw_send(const std::string& bytes) {
    const int fd = socket_handle.load();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        const bool slow = sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        return proxy_failed(slow ? HttpError::ProxyUnreachable : HttpError::ProxyBadReply);
    }
    return !stopped();
}

// Exactly n bytes, never more: what follows belongs to the tunnel.
bool HttpClient::raw_receive(char* out, std::size_t n) {
    const int fd = socket_handle.load();
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::recv(fd, out + done, n - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // The proxy went silent (time-out) or closed or broke off the handshake.
        const bool slow = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        return proxy_failed(slow ? HttpError::ProxyUnreachable : HttpError::ProxyBadReply);
    }
    return !stopped();
}

bool HttpClient::open_through_proxy() {
    if (!open_socket(proxy_.host, proxy_.port)) {
        // The proxy itself (its name, its port) could not be reached.
        if (!stopped()) last_error = HttpError::ProxyUnreachable;
        return false;
    }
    bool ok = true;
    use_handshake_timeouts(true);
    if (proxy_.kind == ProxyKind::Http) {
        // Plain http targets go through with the absolute form of the
        // request line instead; only https needs a tunnel.
        if (use_tls) ok = http_tunnel();
    } else {
        ok = socks_tunnel();
    }
    use_handshake_timeouts(false);
    return ok;
}

bool HttpClient::http_tunnel() {
    const std::string authority = host_for_url(host) + ":" + std::to_string(port);
    std::string head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (proxy_.has_credentials) head += "Proxy-Authorization: " + proxy_authorization(proxy_) + "\r\n";
    head += "\r\n";
    if (!raw_send(head)) return false;

    // The answer's head, read a byte at a time so that nothing of the tunnel
    // after it is taken (the proxy sends nothing more before the client).
    std::string answer;
    while (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0) {
        if (answer.size() >= head_limit) return proxy_failed(HttpError::ProxyBadReply);
        char c = 0;
        if (!raw_receive(&c, 1)) return false;
        answer += c;
    }
    std::string version, status_text, reason_text;
    HeaderMap headers;
    if (!parse_head(answer, version, status_text, reason_text, headers) || version.rfind("HTTP/", 0) != 0)
        return proxy_failed(HttpError::ProxyBadReply);
    proxy_status = static_cast<int>(parse_i64_prefix(status_text));
    if (proxy_status == 407) return proxy_failed(HttpError::ProxyAuthRequired);
    if (proxy_status < 200 || proxy_status > 299) return proxy_failed(HttpError::ProxyRefused);
    return true;
}

bool HttpClient::socks_tunnel() {
    // Greeting: no authentication, and user/password when we have them.
    std::string hello = proxy_.has_credentials ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
    if (!raw_send(hello)) return false;
    unsigned char choice[2];
    if (!raw_receive(reinterpret_cast<char*>(choice), 2)) return false;
    if (choice[0] != 5) return proxy_failed(HttpError::ProxyBadReply);
    if (choice[1] == 0x02 && proxy_.has_credentials) {
        std::string auth("\x01", 1);
        auth += static_cast<char>(proxy_.user.size());
        auth += proxy_.user;
        auth += static_cast<char>(proxy_.password.size());
        auth += proxy_.password;
        if (!raw_send(auth)) return false;
        unsigned char verdict[2];
        if (!raw_receive(reinterpret_cast<char*>(verdict), 2)) return false;
        if (verdict[0] != 1) return proxy_failed(HttpError::ProxyBadReply);
        if (verdict[1] != 0) return proxy_failed(HttpError::ProxyAuthFailed);
    } else if (choice[1] != 0x00) {
        // 0xFF: none of our methods will do (it wants credentials we lack).
        return proxy_failed(choice[1] == 0xFF || choice[1] == 0x02 ? HttpError::ProxyAuthFailed
                                                                   : HttpError::ProxyBadReply);
    }

    // The target: an address as it is; a name sent as a name (socks5h) or
    // resolved here first (socks5).
    std::string connect("\x05\x01\x00", 3);
    unsigned char raw[16];
    if (inet_pton(AF_INET, host.c_str(), raw) == 1) {
        connect += '\x01';
        connect.append(reinterpret_cast<char*>(raw), 4);
    } else if (inet_pton(AF_INET6, host.c_str(), raw) == 1) {
        connect += '\x04';
        connect.append(reinterpret_cast<char*>(raw), 16);
    } else if (proxy_.kind == ProxyKind::Socks5h) {
        if (host.size() > 255) return proxy_failed(HttpError::NameNotResolved);
        connect += '\x03';
        connect += static_cast<char>(host.size());
        connect += host;
    } else {
        std::vector<SocketAddress> found;
        const bool resolved = resolve_host(host, port, found);
        if (stopped()) return false;
        if (!resolved) return proxy_failed(HttpError::NameNotResolved);
        const SocketAddress& first = found.front();
        if (first.family() == AF_INET) {
            connect += '\x01';
            connect.append(
                reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(&first.storage)->sin_addr), 4);
        } else {
            connect += '\x04';
            connect.append(
                reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in6*>(&first.storage)->sin6_addr), 16);
        }
    }
    connect += static_cast<char>(port >> 8);
    connect += static_cast<char>(port & 0xFF);
    if (!raw_send(connect)) return false;

    unsigned char reply[4];
    if (!raw_receive(reinterpret_cast<char*>(reply), 4)) return false;
    if (reply[0] != 5) return proxy_failed(HttpError::ProxyBadReply);
    proxy_status = reply[1];
    if (reply[1] != 0) return proxy_failed(HttpError::ProxyRefused);
    // The bound address and port, read and left aside.
    std::size_t rest = 0;
    if (reply[3] == 1) {
        rest = 4 + 2;
    } else if (reply[3] == 4) {
        rest = 16 + 2;
    } else if (reply[3] == 3) {
        unsigned char length = 0;
        if (!raw_receive(reinterpret_cast<char*>(&length), 1)) return false;
        rest = std::size_t{length} + 2;
    } else {
        return proxy_failed(HttpError::ProxyBadReply);
    }
    char bound[258];
    return raw_receive(bound, rest);
}

}  // namespace qm
