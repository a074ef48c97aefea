/*
 * Runs a small HTTP or HTTPS server on a loopback socket for tests. The constructor binds and
 * listens, then starts one background thread that runs run(). That thread accepts one connection
 * at a time, reads each request with read_request and answers it with the next scripted Reply. The
 * test thread and the server thread share requests_, released_, conn_fd_ and stopping_ under
 * mutex_, and changed_ is signalled for each recorded request, each release() and the stop. The
 * destructor sets stopping_, wakes every waiter and shuts down both sockets so that blocked calls
 * return, then joins the thread.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qm::test {
namespace {

// The head is lowercased so the match ignores case, and the search requires a leading CRLF so the
// request line can never match. The offset 17 is the length of "\r\ncontent-length:". strtoul
// skips the space and stops at the first non-digit, so "Content-Length: 2\r\n" gives 2. A head
// without the header, or with no digits after it, gives 0, which means no body is awaited.
std::size_t declared_length(const std::string& head) {
    // Enough of a header lookup for the requests our client writes.
    std::string lower(head);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoul(head.c_str() + at + 17, nullptr, 10);
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<Reply> replies, SSL_CTX* tls, std::string address)
    : replies_(std::move(replies)), tls_(tls), address_(std::move(address)) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    // A colon marks an IPv6 literal such as "::1". The zeroed storage leaves the port at 0, so
    // bind takes any free port, which getsockname then reads back.
    if (address_.find(':') != std::string::npos) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
        a6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, address_.c_str(), &a6->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
        a4->sin_family = AF_INET;
        inet_pton(AF_INET, address_.c_str(), &a4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    listen_fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (storage.ss_family == AF_INET6) {
        const int one = 1;
        // With IPV6_V6ONLY set, the IPv6 socket does not also accept IPv4 connections on the same
        // port.
        setsockopt(listen_fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    // Any failure here leaves port_ at 0, so ok() reports false and url() carries port 0.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(listen_fd_, 8) != 0) {
        replies_.clear();  // the thread ends at once
    } else {
        socklen_t size = sizeof storage;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&storage), &size);
        // The port is read from the struct for the bound family and converted from network byte
        // order.
        port_ = ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    // The thread is started even after a failure, so the destructor always has a thread to join.
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is set under the lock so that a gated wait in run() cannot test its predicate
        // and then miss the notify that follows.
        stopping_.store(true);
    }
    changed_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // run() clears conn_fd_ and closes it while holding this lock, so the number shut down
        // here is always the live connection.
        if (conn_fd_ != -1) ::shutdown(conn_fd_, SHUT_RDWR);
    }
    // The thread is joined before the listener is closed, so run() never uses a closed descriptor.
    thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string ScriptedServer::url(const std::string& path) const {
    const std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    return std::string(tls_ != nullptr ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool ScriptedServer::wait_for_requests(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock before any waiting, so a request recorded earlier
    // still counts. The call returns false if fewer than n requests are in after ten seconds.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
}

void ScriptedServer::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // This is a counter rather than a flag, so a release made before its gated reply is
        // reached is not lost.
        ++released_;
    }
    changed_.notify_all();
}

bool ScriptedServer::read_request(int fd, SSL* ssl, std::string& request, bool head_only) {
    request.clear();
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    std::size_t wanted = 0;
    // Bounded: the client's requests are small, and every receive times out.
    while (request.size() < (1u << 20)) {
        // Completion is checked before each read. A head_only read therefore returns as soon as
        // the blank line arrives, even if some body bytes came with it. Otherwise it waits for
        // head plus Content-Length: a head ending at 120 with length 2 completes at 122 bytes.
        if (head_end != std::string::npos && (head_only || request.size() >= head_end + wanted)) return true;
        const int got = ssl != nullptr ? SSL_read(ssl, buffer, sizeof buffer)
                                       : static_cast<int>(::recv(fd, buffer, sizeof buffer, 0));
        // Zero or less covers the peer closing, a failed TLS read and the ten-second receive
        // time-out set in run().
        if (got <= 0) return false;
        request.append(buffer, static_cast<std::size_t>(got));
        if (head_end == std::string::npos) {
            const std::size_t at = request.find("\r\n\r\n");
            if (at != std::string::npos) {
                head_end = at + 4;
                wanted = declared_length(request.substr(0, head_end));
            }
        }
    }
    return false;
}

void ScriptedServer::run() {
    std::size_t next = 0;
    int gated_seen = 0;
    // Each accepted connection either consumes a reply or fails its
    // handshake; both are bounded.
    for (int accepted = 0; next < replies_.size() && accepted < int(replies_.size()) + 8 && !stopping_.load();
         ++accepted) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // After the destructor shuts down the listener, accept fails and the thread ends.
        if (fd < 0) break;
        // Every accepted connection is counted, including those whose TLS handshake fails.
        connections_.fetch_add(1);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Publishing the descriptor lets the destructor shut it down and unblock a read or
            // send.
            conn_fd_ = fd;
        }
        const timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const int one = 1;
        // Disabling Nagle's algorithm lets each piece leave at once rather than being merged with
        // the next.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* ssl = nullptr;
        bool ready = true;
        if (tls_ != nullptr) {
            ssl = SSL_new(tls_);
            SSL_set_fd(ssl, fd);
            // A failed handshake, for example when the client rejects the certificate, skips the
            // request loop. Nothing is recorded and no reply is used.
            ready = SSL_accept(ssl) == 1;
        }
        while (ready && next < replies_.size() && !stopping_.load()) {
            std::string request;
            const Reply& reply = replies_[next];
            // If the read fails, next is not advanced, so the same reply waits for the next
            // connection.
            if (!read_request(fd, ssl, request, reply.after_head)) break;
            ++next;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The request is recorded before the gate wait, so wait_for_requests can see it
                // while its answer is still held back.
                requests_.push_back(request);
            }
            changed_.notify_all();
            if (reply.gated) {
                // The n-th gated reply goes out after the n-th release.
                const int gate = ++gated_seen;
                std::unique_lock<std::mutex> lock(mutex_);
                // The wait ends on release, on stop or after ten seconds; in each case the reply
                // is then sent.
                changed_.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return stopping_.load() || released_ >= gate; });
            }
            // An empty pieces list sends nothing, and with close set the connection is simply
            // closed after the request is read.
            for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
                const std::string& piece = reply.pieces[i];
                if (ssl != nullptr) {
                    SSL_write(ssl, piece.data(), int(piece.size()));
                } else {
                    std::size_t sent = 0;
                    while (sent < piece.size()) {
                        // The plain path loops over partial sends. MSG_NOSIGNAL turns a write to a
                        // vanished client into an error instead of SIGPIPE.
                        const ssize_t n = ::send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                        if (n <= 0) break;
                        sent += std::size_t(n);
                    }
                }
                // The pause comes only between pieces, never after the last one.
                if (i + 1 < reply.pieces.size()) std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
            if (reply.hold) {
                char sink[256];
                // Incoming data is discarded until the client closes, a read fails or the
                // ten-second time-out passes, and then the connection is dropped.
                while ((ssl != nullptr ? SSL_read(ssl, sink, sizeof sink) : int(::recv(fd, sink, sizeof sink, 0))) >
                       0) {
                }
                break;
            }
            // When close is false, the next reply is served on this same connection.
            if (reply.close) break;
        }
        if (ssl != nullptr) {
            // A TLS close is sent only after a handshake that succeeded.
            if (ready) SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        // Clearing conn_fd_ and closing the descriptor under one lock keeps the destructor from
        // shutting down a number the system may reuse.
        std::lock_guard<std::mutex> lock(mutex_);
        conn_fd_ = -1;
        ::close(fd);
    }
}

}  // namespace qm::test
