// HttpClient: construction, per-request reset, and the connection itself
// (socket, TLS handshake, send, receive, close, abort).
#include "net/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "net/connect.h"
#include "net/tls.h"

namespace qm {

void HttpClient::SslFree::operator()(SSL* ssl) const { SSL_free(ssl); }

HttpClient::HttpClient() { receive_queue.reserve(queue_capacity); }

HttpClient::~HttpClient() {
    close();
    reset();
    receive_queue.release();
    request_headers.clear();
    response_headers.clear();
}

void HttpClient::reset() {
    use_tls = false;
    last_error = HttpError::NoError;
    host.clear();
    path.clear();
    port = 80;
    method = HttpMethod::Get;
    status_code = 0;
    http_version.clear();
    reason.clear();
    content_length = 0;
    keep_alive = false;
    chunked = false;
    location.clear();
    tls_verify_detail.clear();
    proxy_name.clear();
    proxy_status = 0;
    header_text.clear();
    response_headers.clear();
    receive_queue.clear();
    body_fill_ = 0;
    decoded_ = 0;
    peer_gone_ = false;
    aborted.store(false);
}

bool HttpClient::stopped() {
    if (stop_flag != nullptr && stop_flag->load()) aborted.store(true);
    if (!aborted.load()) return false;
    // Whatever the interrupted call reported, the cause is the stop.
    last_error = HttpError::Stopped;
    return true;
}

bool HttpClient::open_connection() {
    if (socket_handle.load() != -1) return true;
    if (proxy_.kind != ProxyKind::Direct) {
        if (!open_through_proxy()) return false;
    } else if (!open_socket(host, port)) {
        return false;
    }
    if (!use_tls) return true;
    return start_tls();
}

namespace {

timeval to_timeval(std::uint32_t ms) {
    return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
}

void set_socket_timeouts(int fd, std::uint32_t send_ms, std::uint32_t recv_ms) {
    const timeval send_tv = to_timeval(send_ms);
    const timeval recv_tv = to_timeval(recv_ms);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_tv, sizeof send_tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &recv_tv, sizeof recv_tv);
}

// Of several addresses that failed, the reason that tells the user most:
// something answered and refused, then a time-out, then anything else.
int weight(ConnectResult r) {
    switch (r) {
    case ConnectResult::Refused:
        return 3;
    case ConnectResult::TimedOut:
        return 2;
    default:
        return 1;
    }
}

}  // namespace

void HttpClient::use_handshake_timeouts(bool on) {
    // The steps that set a connection up (TLS and proxy handshakes) wait at
    // most the connect time-out; the request itself the send and receive ones.
    const int fd = socket_handle.load();
    if (fd == -1 || connect_timeout_ms == 0) return;
    if (on) {
        set_socket_timeouts(fd, connect_timeout_ms, connect_timeout_ms);
    } else {
        set_socket_timeouts(fd, send_timeout_ms, recv_timeout_ms);
    }
}

bool HttpClient::open_socket(const std::string& to_host, std::uint16_t to_port) {
    // Ports 1 to 65534: the all-ones port is refused like port 0.
    if (to_host.empty() || to_port == 0 || to_port == 65535) {
        last_error = HttpError::ConnectFailed;
        return false;
    }
    if (stopped()) return false;
    // Name resolution cannot be interrupted; a stop during it is caught
    // right after.
    std::vector<SocketAddress> addresses;
    const bool resolved = resolve_host(to_host, to_port, addresses);
    if (stopped()) return false;
    if (!resolved) {
        last_error = HttpError::NameNotResolved;
        return false;
    }
    ConnectResult worst = ConnectResult::Failed;
    for (const SocketAddress& address : addresses) {
        close_socket();
        const int fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        set_socket_timeouts(fd, send_timeout_ms, recv_timeout_ms);
        // A request goes out as head and body in two sends: without this, on a
        // kept connection Nagle's wait for the server's delayed ACK holds the
        // body back for about 40 ms.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Published before the connect, so that abort can shut it down;
        // checked after it, so that a stop is never lost.
        socket_handle.store(fd);
        if (stopped()) return false;
        const ConnectResult result = connect_socket(fd, address, connect_timeout_ms);
        if (stopped()) return false;
        if (result == ConnectResult::Connected) return true;
        if (weight(result) > weight(worst)) worst = result;
    }
    close_socket();
    switch (worst) {
    case ConnectResult::Refused:
        last_error = HttpError::ConnectionRefused;
        break;
    case ConnectResult::TimedOut:
        last_error = HttpError::ConnectTimeout;
        break;
    default:
        last_error = HttpError::ConnectFailed;
        break;
    }
    return false;
}

namespace {

// A blocking TLS call that a signal interrupted: it is simply repeated, as a
// plain recv or send is. (OpenSSL reports EINTR as "want read/write" or as a
// system-call error, depending on where it struck.)
bool interrupted(SSL* ssl, int result) {
    const int saved = errno;
    const int code = SSL_get_error(ssl, result);
    return saved == EINTR && (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE || code == SSL_ERROR_SYSCALL);
}

// The TCP connection ended without a TLS close_notify.
bool unexpected_eof(int code, int saved_errno) {
    if (code == SSL_ERROR_SSL) return ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
    return code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && saved_errno == 0;
}

bool peer_went_away(int saved_errno) { return saved_errno == EPIPE || saved_errno == ECONNRESET; }

bool timed_out(int saved_errno) { return saved_errno == EAGAIN || saved_errno == EWOULDBLOCK; }

// Why the certificate was refused, in one of four stable forms that callers
// turn into their own words.
std::string verify_detail(long verify, const char* openssl_text) {
    switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "expired";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "wrong name";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "unknown issuer";
    default:
        return std::string("other: ") + openssl_text;
    }
}

bool is_ip_literal(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

bool HttpClient::start_tls() {
    tls_broken_ = false;
    use_handshake_timeouts(true);
    SSL_CTX* ctx = tls_context();
    SSL* ssl = ctx != nullptr ? SSL_new(ctx) : nullptr;
    if (ssl == nullptr) {
        last_error = HttpError::TlsError;
        return false;
    }
    tls_connection_.reset(ssl);
    SSL_set_fd(ssl, socket_handle.load());
    const bool ip = is_ip_literal(host);
    // Server name indication carries host names only, never an address.
    // (The SSL_set_tlsext_host_name macro hides a C cast; this is the call it makes.)
    if (!ip) SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str()));
    if (tls_verify()) {
        // Security: the chain must lead to a trusted root and the certificate
        // must name the host we asked for (or its address).
        SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
        if (ip) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
        } else {
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            SSL_set1_host(ssl, host.c_str());
        }
    } else {
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    }
    int result = 0;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        result = SSL_connect(ssl);
        if (result >= 1) {
            use_handshake_timeouts(false);
            return !stopped();
        }
        if (!interrupted(ssl, result) || stopped()) break;
    }

    tls_broken_ = true;
    if (stopped()) return false;
    const int saved = errno;
    const int code = SSL_get_error(ssl, result);
    last_error = HttpError::TlsError;
    char text[1024] = {};
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        std::snprintf(text, sizeof text, "%s", X509_verify_cert_error_string(verify));
        last_error = HttpError::CertificateRejected;
        tls_verify_detail = verify_detail(verify, text);
    } else if ((code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) &&
               (saved == EAGAIN || saved == EWOULDBLOCK)) {
        // The server accepted the connection but never finished the handshake.
        last_error = HttpError::ConnectTimeout;
        std::snprintf(text, sizeof text, "handshake timed out");
    } else {
        const unsigned long queued = ERR_peek_last_error();
        if (queued != 0) {
            ERR_error_string_n(queued, text, sizeof text);
        } else {
            std::snprintf(text, sizeof text, "handshake failed (error %d)", SSL_get_error(ssl, result));
        }
    }
    ERR_clear_error();
    std::printf("SSL: %s\r\n", text);
    std::fflush(stdout);
    return false;
}

bool HttpClient::send_bytes(const char* data, std::size_t length) {
    const int fd = socket_handle.load();
    if (fd == -1 || data == nullptr || length == 0) return false;
    if (use_tls) {
        SSL* ssl = tls_connection_.get();
        if (ssl == nullptr) return false;
        while (length > 0) {
            const int piece = length > INT_MAX ? INT_MAX : static_cast<int>(length);
            ERR_clear_error();
            errno = 0;
            const int written = SSL_write(ssl, data, piece);
            if (written <= 0) {
                if (interrupted(ssl, written)) continue;
                const int saved = errno;
                const int code = SSL_get_error(ssl, written);
                peer_gone_ = code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && peer_went_away(saved));
                if (code == SSL_ERROR_ZERO_RETURN) {
                    last_error = HttpError::PeerClosed;
                } else if ((code == SSL_ERROR_WANT_WRITE || code == SSL_ERROR_WANT_READ) && timed_out(saved)) {
                    last_error = HttpError::ReceiveTimeout;
                } else {
                    last_error = HttpError::TlsError;
                }
                tls_broken_ = true;
                ERR_clear_error();
                return false;
            }
            data += written;
            length -= static_cast<std::size_t>(written);
        }
        return true;
    }
    while (length > 0) {
        // MSG_NOSIGNAL: a peer that has gone away must not end the process.
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            length -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent == 0) {
            last_error = HttpError::PeerClosed;
            return false;
        }
        if (errno == EINTR) continue;
        peer_gone_ = peer_went_away(errno);
        // EAGAIN on a blocking socket means its send time-out expired: fail
        // now rather than wait the whole time-out again.
        last_error = timed_out(errno) ? HttpError::ReceiveTimeout : HttpError::SocketError;
        return false;
    }
    return true;
}

bool HttpClient::receive_bytes(char* buffer, std::size_t size, std::size_t& count) {
    const int fd = socket_handle.load();
    if (fd == -1 || buffer == nullptr || size == 0) return false;
    if (use_tls) {
        count = 0;
        SSL* ssl = tls_connection_.get();
        if (ssl == nullptr) return false;
        const int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        for (;;) {
            ERR_clear_error();
            errno = 0;
            const int got = SSL_read(ssl, buffer, want);
            if (got > 0) {
                count = static_cast<std::size_t>(got);
                return true;
            }
            if (interrupted(ssl, got)) continue;
            const int saved = errno;
            const int code = SSL_get_error(ssl, got);
            if (code == SSL_ERROR_ZERO_RETURN) {
                last_error = HttpError::PeerClosed;
                tls_clean_eof_ = true;
            } else if (unexpected_eof(code, saved) || (code == SSL_ERROR_SYSCALL && peer_went_away(saved))) {
                // The connection ended under the session: the peer closed it,
                // though not cleanly.
                last_error = HttpError::PeerClosed;
                tls_broken_ = true;
            } else if ((code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) && timed_out(saved)) {
                last_error = HttpError::ReceiveTimeout;
                tls_broken_ = true;
            } else {
                last_error = HttpError::TlsError;
                tls_broken_ = true;
            }
            ERR_clear_error();
            return false;
        }
    }
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, size, 0);
        if (got > 0) {
            count = static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) {
            last_error = HttpError::PeerClosed;
            return false;
        }
        if (errno == EINTR) continue;
        last_error = timed_out(errno) ? HttpError::ReceiveTimeout : HttpError::SocketError;
        return false;
    }
}

bool HttpClient::kept_connection_usable() {
    // An idle connection has nothing to read: anything there (the server's
    // close, or bytes nobody asked for) means it cannot carry a request.
    if (tls_connection_ && SSL_pending(tls_connection_.get()) > 0) return false;
    pollfd p{socket_handle.load(), POLLIN | POLLRDHUP, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

void HttpClient::close() {
    if (tls_connection_) {
        // close_notify only on a healthy session; after a failed call or a
        // stop the socket may be gone, and OpenSSL forbids it then anyway.
        if (!tls_broken_ && !aborted.load()) {
            ERR_clear_error();
            SSL_shutdown(tls_connection_.get());
            ERR_clear_error();
        }
        tls_connection_.reset();
    }
    tls_broken_ = false;
    tls_clean_eof_ = false;
    close_socket();
}

void HttpClient::close_socket() {
    // Under the lock, so that abort never shuts down a descriptor number that
    // has already been closed and perhaps handed out again.
    std::lock_guard<std::mutex> lock(socket_mutex_);
    const int fd = socket_handle.exchange(-1);
    if (fd != -1) ::close(fd);
}

void HttpClient::abort() {
    // The flag first: the requesting thread must see it when its blocked
    // call returns. Then wake that call; the socket is closed by its owner.
    aborted.store(true);
    std::lock_guard<std::mutex> lock(socket_mutex_);
    const int fd = socket_handle.load();
    if (fd != -1) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace qm
