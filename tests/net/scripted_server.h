#pragma once
// A loopback HTTP server for tests: it answers each request it reads with the
// next scripted reply, sent in the given pieces (with a short pause between
// them, so that the client usually receives them separately), and records the
// exact bytes of every request. With a TLS context it speaks TLS.
#include <openssl/ssl.h>

#include <ostream>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http_error.h"

namespace qm::test {
// Failures print by name.
inline void PrintTo(HttpError error, std::ostream* out) { *out << to_string(error); }
}  // namespace qm::test

namespace qm::test {

struct Reply {
    std::vector<std::string> pieces;
    bool close = true;        // close the connection after this reply
    bool hold = false;        // then keep it open until the client closes it
    bool after_head = false;  // answer once the request head is in, without reading the body
    bool gated = false;       // wait for release() before answering
};

class ScriptedServer {
public:
    // Listens on `address` ("127.0.0.1" or "::1"); ok() is false when that
    // address cannot be used on this machine.
    explicit ScriptedServer(std::vector<Reply> replies, SSL_CTX* tls = nullptr, std::string address = "127.0.0.1");
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool ok() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    std::vector<std::string> requests();
    int connections() const { return connections_.load(); }
    // Waits (at most ten seconds) until n requests have been read.
    bool wait_for_requests(std::size_t n);
    // Lets a gated reply go out.
    void release();

private:
    void run();
    bool read_request(int fd, SSL* ssl, std::string& request, bool head_only);

    std::vector<Reply> replies_;
    SSL_CTX* tls_;
    std::string address_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    int released_ = 0;
    int conn_fd_ = -1;  // guarded by mutex_, so stop never shuts down a reused number
    std::thread thread_;
};

}  // namespace qm::test
