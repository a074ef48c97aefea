// Time to the first answer byte of a second question over TLS on loopback:
// with the connection of the first question kept, and with a new connection
// (TCP connect, TLS handshake with certificate verification) each time. Both
// run against the same keep-alive server in one run; the figures are the
// mean time per question.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/net_startup.h"
#include "net/tls.h"
#include "tests/net/test_certs.h"

namespace {

using Clock = std::chrono::steady_clock;

// A small streamed answer, as a model service sends it.
const std::string kResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: keep-alive\r\nContent-Length: 64\r\n\r\n" +
    std::string(64, 'a');

// Serves every connection until the peer closes it: reads a request head and
// its Content-Length body, answers kResponse.
class KeepAliveTlsServer {
public:
    // ctx is borrowed, not owned. As in the download server, port 0 lets the kernel choose, and
    // getsockname reports the choice.
    explicit KeepAliveTlsServer(SSL_CTX* ctx) : ctx_(ctx) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_fd_, 64);
        socklen_t size = sizeof address;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    // Order matters. Shutting down the listening socket ends accept_loop, and joining it stops new
    // workers being added. Shutting down each open client under the lock makes blocked SSL_read
    // calls return, so every worker ends and can be joined.
    ~KeepAliveTlsServer() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(listen_fd_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_) t.join();
    }
    int port() const { return port_; }

private:
    // Each connection gets its own worker thread, kept in workers_ until the destructor joins it.
    // The descriptor is recorded under the same lock before the worker starts.
    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard<std::mutex> lock(mutex_);
            clients_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }
    // After the handshake, complete requests are answered one at a time. The loop checks the
    // buffer again before reading, so a second request already buffered is answered without
    // waiting. 16 is the length of "Content-Length: ". Example: if the head ends at offset 100
    // with a length of 64, the request is complete once 168 bytes are buffered.
    void serve(int fd) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string pending;
            char buffer[16384];
            for (;;) {
                const std::size_t head_end = pending.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    std::size_t length = 0;
                    const std::size_t cl = pending.find("Content-Length: ");
                    if (cl != std::string::npos && cl < head_end)
                        length = std::strtoul(pending.c_str() + cl + 16, nullptr, 10);
                    if (pending.size() >= head_end + 4 + length) {
                        pending.erase(0, head_end + 4 + length);
                        if (SSL_write(ssl, kResponse.data(), static_cast<int>(kResponse.size())) <= 0) break;
                        continue;
                    }
                }
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(n));
            }
        }
        // The close and the erase happen under the lock, so the destructor never shuts down a
        // descriptor number that is already closed.
        SSL_free(ssl);
        std::lock_guard<std::mutex> lock(mutex_);
        ::close(fd);
        std::erase(clients_, fd);
    }

    SSL_CTX* ctx_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
};

struct FirstByte {
    Clock::time_point at{};
    bool seen = false;
};

// Only the first body callback of a request sets the time; later pieces of the answer leave it
// unchanged.
void note_first_byte(qm::HttpClient&, const char*, std::size_t, void* context) {
    auto* first = static_cast<FirstByte*>(context);
    if (!first->seen) {
        first->at = Clock::now();
        first->seen = true;
    }
}

struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/qm-bench-tls-XXXXXX";
        dir = ::mkdtemp(pattern);
        ca_key = qm::test::make_key();
        ca = qm::test::make_cert({.common_name = "Quillmate Bench CA", .is_ca = true}, ca_key.get(), nullptr, nullptr);
        qm::test::write_pem(dir + "/ca.pem", ca.get());
        // Only this CA is trusted, so the new connections verify as in real use.
        ::setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
        ::setenv("SSL_CERT_DIR", dir.c_str(), 1);
        qm::net_startup();
        leaf_key = qm::test::make_key();
        leaf = qm::test::make_cert({.common_name = "localhost", .alt_names = "DNS:localhost,IP:127.0.0.1"},
                                   leaf_key.get(), ca.get(), ca_key.get());
        ctx = qm::test::server_context(leaf.get(), leaf_key.get());
        server = std::make_unique<KeepAliveTlsServer>(ctx.get());
        url = "https://127.0.0.1:" + std::to_string(server->port()) + "/chat/completions";
    }
    // The server is destroyed first, joining its threads while ctx and the network start-up are
    // still in place. The certificate folder is removed last.
    ~Fixture() {
        server.reset();
        qm::net_cleanup();
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    qm::test::KeyPtr ca_key, leaf_key;
    qm::test::CertPtr ca, leaf;
    qm::test::CtxPtr ctx;
    std::unique_ptr<KeepAliveTlsServer> server;
    std::string url;
};

// Built once, on first use by whichever benchmark runs first, and destroyed at exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

const std::string kQuestion = "{\"model\":\"deepseek-chat\",\"messages\":[{\"content\":\"second\",\"role\":\"user\"}]}";

// One question; the time from the start of the request to the first body byte.
bool ask(qm::HttpClient& client, double& seconds) {
    // A fresh FirstByte and callback context are set up per question, so each time is measured
    // from this request's start.
    FirstByte first;
    client.data_callback = note_first_byte;
    client.callback_context = &first;
    std::string body;
    const auto start = Clock::now();
    const bool ok = client.request_text(fixture().url, qm::HttpMethod::Post, kQuestion.c_str(), body);
    seconds = std::chrono::duration<double>(first.at - start).count();
    return ok && first.seen;
}

// The first question, outside timing, opens the connection that the kept case reuses. The manual
// time is the time to the first body byte, so reading the rest of the answer is not counted.
void second_question(benchmark::State& state, bool reuse) {
    qm::HttpClient client;
    client.set_header("Content-Type", "application/json");
    double seconds = 0;
    if (!ask(client, seconds)) state.SkipWithError("first question failed");
    for (auto _ : state) {
        if (!reuse) client.close();  // what the chat did before every question
        if (!ask(client, seconds)) {
            state.SkipWithError("question failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_SecondQuestionKeptConnection(benchmark::State& state) { second_question(state, true); }
void BM_SecondQuestionNewConnection(benchmark::State& state) { second_question(state, false); }

// UseManualTime makes SetIterationTime's value the reported time. Each variant runs for at least
// one second.
BENCHMARK(BM_SecondQuestionKeptConnection)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SecondQuestionNewConnection)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
