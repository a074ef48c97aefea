// TLS against a local server whose certificates come from a CA made for the
// test and trusted through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "net/tls.h"
#include "scripted_server.h"
#include "test_certs.h"

namespace qm::test {
namespace {

// The Content-Length of 2 covers exactly the body "ok".
const char* const kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class Tls : public ::testing::Test {
protected:
    // The CA is made once per suite, and all tests share it through the static member.
    static void SetUpTestSuite() { ASSERT_TRUE(ca_.install()); }
    static void TearDownTestSuite() { ca_.remove(); }
    // Verification is turned back on after each test, so a test that turned it off does not affect
    // the next one.
    void TearDown() override { set_tls_verify(true); }

    static CtxPtr server_with(const CertSpec& spec, bool self_signed = false) {
        return ca_.server_for(spec, self_signed);
    }

    static inline TrustedTestCa ca_;
};

// Each case runs twice, first with verification on and then off, which gives twelve requests. Each
// run uses a fresh server with a single reply.
TEST_F(Tls, VerificationOfThePeer) {
    const CertSpec valid{.common_name = "localhost", .alt_names = "DNS:localhost,IP:127.0.0.1"};
    const CertSpec expired{.common_name = "localhost",
                           .alt_names = "DNS:localhost,IP:127.0.0.1",
                           .valid_from_s = -86400 * 10,
                           .valid_to_s = -86400};
    // The common name still says localhost, but the expected result is "wrong name", so the client
    // must check the alternative names.
    const CertSpec other_host{.common_name = "localhost", .alt_names = "DNS:other.example,IP:10.1.2.3"};
    struct Case {
        const char* name;
        CertSpec spec;
        bool self_signed;
        const char* host;
        // With verification off, every case is expected to succeed.
        bool trusted;        // accepted while verification is on
        const char* detail;  // tls_verify_detail when refused
    } cases[] = {
        {"valid, by address", valid, false, "127.0.0.1", true, ""},
        {"valid, by name", valid, false, "localhost", true, ""},
        {"self-signed", valid, true, "localhost", false, "unknown issuer"},
        {"expired", expired, false, "localhost", false, "expired"},
        {"another host name", other_host, false, "localhost", false, "wrong name"},
        {"another address", other_host, false, "127.0.0.1", false, "wrong name"},
    };
    for (const Case& c : cases) {
        for (const bool verify : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (verify ? ", verifying" : ", not verifying"));
            set_tls_verify(verify);
            CtxPtr ctx = server_with(c.spec, c.self_signed);
            ScriptedServer server({Reply{.pieces = {kOk}}}, ctx.get());
            HttpClient client;
            // The URL is built by hand so the host can be a name or an address, while the server
            // always listens on 127.0.0.1.
            const std::string url = std::string("https://") + c.host + ":" + std::to_string(server.port()) + "/s";
            std::string body;
            const bool expect_ok = c.trusted || !verify;
            ASSERT_EQ(client.request_text(url, HttpMethod::Get, nullptr, body), expect_ok);
            // The client's socket must be released whether the request succeeds or fails.
            EXPECT_EQ(client.socket_handle.load(), -1);
            if (expect_ok) {
                EXPECT_EQ(body, "ok");
                EXPECT_EQ(client.last_error, HttpError::NoError);
                // These are the exact bytes the client sends: the Host header carries the name as
                // given, and User-Agent is empty.
                EXPECT_EQ(server.requests().at(0), std::string("GET /s HTTP/1.1\r\nHost: ") + c.host +
                                                       "\r\nAccept: */*\r\nUser-Agent: \r\n\r\n");
            } else {
                EXPECT_EQ(client.last_error, HttpError::CertificateRejected);
                EXPECT_EQ(client.tls_verify_detail, c.detail);
                // A rejected certificate ends the handshake, so the server never reads or records
                // a request.
                EXPECT_TRUE(server.requests().empty());
            }
        }
    }
}

TEST_F(Tls, ChunkedBodyAndPeerClosing) {
    CtxPtr ctx = server_with({.common_name = "localhost", .alt_names = "DNS:localhost,IP:127.0.0.1"});
    // The response is split in two pieces, sent 15 ms apart, in the middle of the chunk stream.
    // The second reply has no pieces: the server reads the next request and closes the connection
    // without answering.
    ScriptedServer server(
        {Reply{.pieces = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "2\r\nde\r\n0\r\n\r\n"}},
         Reply{.pieces = {}}},
        ctx.get());
    HttpClient client;
    std::string body;
    ASSERT_TRUE(client.request_text(server.url("/c"), HttpMethod::Post, "{}", body));
    EXPECT_EQ(body, "abcde");
    // The server ends the TLS session instead of answering.
    EXPECT_FALSE(client.request_text(server.url("/c"), HttpMethod::Post, "{}", body));
    // The first reply closed its connection, so the second POST goes out on a new session that
    // then ends with no answer.
    EXPECT_EQ(client.last_error, HttpError::PeerClosed);
    EXPECT_EQ(client.socket_handle.load(), -1);
}

TEST_F(Tls, EarlyAnswerWhileTheBodyIsStillSent) {
    CtxPtr ctx = server_with({.common_name = "localhost", .alt_names = "DNS:localhost,IP:127.0.0.1"});
    // after_head makes the server answer once the head is in, without reading any of the body. It
    // then closes the connection while the client may still be writing.
    ScriptedServer server(
        {Reply{.pieces = {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\nno key"}, .after_head = true}},
        ctx.get());
    // The 16 MiB body is large enough that the client is expected to be still sending it when the
    // 401 arrives.
    const std::string upload(16 << 20, 'b');
    HttpClient client;
    std::string body;
    ASSERT_TRUE(client.request(server.url("/upload"), HttpMethod::Post, upload.data(),
                               static_cast<std::int32_t>(upload.size()), body))
        << to_string(client.last_error);
    EXPECT_EQ(client.status_code, 401);
    EXPECT_EQ(body, "no key");
    EXPECT_EQ(client.socket_handle.load(), -1);
}

TEST_F(Tls, KeptSessionClosedByTheServerIsRetriedOnce) {
    CtxPtr ctx = server_with({.common_name = "localhost", .alt_names = "DNS:localhost,IP:127.0.0.1"});
    // The first reply keeps the connection open. The second reads the next request on that same
    // connection and closes it unanswered. The client is expected to resend once on a new
    // connection, and that request gets kOk: three requests over two connections.
    ScriptedServer server(
        {Reply{.pieces = {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\no1"}, .close = false},
         Reply{.pieces = {}}, Reply{.pieces = {kOk}}},
        ctx.get());
    HttpClient client;
    std::string body;
    ASSERT_TRUE(client.request_text(server.url(), HttpMethod::Post, "{}", body));
    ASSERT_TRUE(client.request_text(server.url(), HttpMethod::Post, "{}", body)) << to_string(client.last_error);
    EXPECT_EQ(body, "ok");
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connections(), 2);
}

// An empty handler is enough: the signal only interrupts blocked calls.
void on_signal(int) {}

TEST_F(Tls, SignalsDuringABlockedReadAreRidden) {
    // A handler without SA_RESTART makes blocked calls return EINTR.
    struct sigaction action {};
    action.sa_handler = on_signal;
    struct sigaction old_action {};
    // The zeroed action carries no SA_RESTART flag, so blocked calls in the worker return with
    // EINTR.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action), 0);
    CtxPtr ctx = server_with({.common_name = "localhost", .alt_names = "DNS:localhost,IP:127.0.0.1"});
    // The gated reply holds the answer back until release(), so the worker sits in its read while
    // the signals arrive.
    ScriptedServer server({Reply{.pieces = {kOk}, .gated = true}}, ctx.get());
    HttpClient client;
    bool ok = false;
    std::string body;
    std::thread worker([&] { ok = client.request_text(server.url(), HttpMethod::Get, nullptr, body); });
    // Once the request is recorded, the worker has sent it and is waiting for the answer.
    ASSERT_TRUE(server.wait_for_requests(1));
    for (int i = 0; i < 20; ++i) {
        // Twenty signals, with a yield between them, aim several interruptions at the worker's
        // blocked read.
        pthread_kill(worker.native_handle(), SIGUSR1);
        std::this_thread::yield();
    }
    server.release();
    worker.join();
    // The previous handler is restored before the checks, so a failed expectation does not leave
    // this handler installed.
    sigaction(SIGUSR1, &old_action, nullptr);
    EXPECT_TRUE(ok) << to_string(client.last_error);
    EXPECT_EQ(body, "ok");
}

TEST_F(Tls, TimeOuts) {
    // A server that accepts the connection but never speaks TLS: the
    // handshake is bounded by the connect time-out.
    {
        // With no TLS context this server expects plain HTTP. The client's TLS hello never
        // contains a blank line, so the server keeps waiting and never replies.
        ScriptedServer plain({Reply{.pieces = {}, .hold = true}});
        HttpClient client;
        client.connect_timeout_ms = 300;
        std::string body;
        EXPECT_FALSE(client.request_text("https://127.0.0.1:" + std::to_string(plain.port()) + "/", HttpMethod::Get,
                                         nullptr, body));
        EXPECT_EQ(client.last_error, HttpError::ConnectTimeout);
    }
    // A TLS server that takes the request and never answers.
    {
        CtxPtr ctx = server_with({.common_name = "localhost", .alt_names = "DNS:localhost,IP:127.0.0.1"});
        // The empty pieces list together with hold means the request is read, nothing is sent, and
        // the connection stays open until the client closes it.
        ScriptedServer server({Reply{.pieces = {}, .hold = true}}, ctx.get());
        HttpClient client;
        client.recv_timeout_ms = 300;
        std::string body;
        EXPECT_FALSE(client.request_text(server.url(), HttpMethod::Get, nullptr, body));
        EXPECT_EQ(client.last_error, HttpError::ReceiveTimeout);
        EXPECT_EQ(client.socket_handle.load(), -1);
    }
}

TEST_F(Tls, AbortDuringABlockedRead) {
    CtxPtr ctx = server_with({.common_name = "localhost", .alt_names = "DNS:localhost,IP:127.0.0.1"});
    // hold keeps the connection open and silent, so the worker stays blocked in its read until
    // abort() is called.
    ScriptedServer server({Reply{.pieces = {}, .hold = true}}, ctx.get());
    HttpClient client;
    bool ok = true;
    std::thread worker([&] {
        std::string body;
        ok = client.request_text(server.url(), HttpMethod::Get, nullptr, body);
    });
    ASSERT_TRUE(server.wait_for_requests(1));
    // abort() is called from the test thread while the worker is inside request_text.
    client.abort();
    worker.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(client.aborted.load());
    EXPECT_EQ(client.last_error, HttpError::Stopped);
    EXPECT_EQ(client.socket_handle.load(), -1);
}

}  // namespace
}  // namespace qm::test
