// Stopping a request from another thread. These tests also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "scripted_server.h"

namespace qm::test {
namespace {

using test::Reply;
using test::ScriptedServer;
using Clock = std::chrono::steady_clock;

// Far beyond what a working abort takes, far below the time-outs in play.
constexpr auto kGenerous = std::chrono::seconds(20);

TEST(Abort, BlockedReceiveFailsPromptly) {
    ScriptedServer server({Reply{.pieces = {}, .hold = true}});
    HttpClient client;
    client.recv_timeout_ms = 60000;
    bool ok = true;
    std::thread worker([&] {
        std::string body;
        ok = client.request_text(server.url(), HttpMethod::Post, "{}", body);
    });
    ASSERT_TRUE(server.wait_for_requests(1));
    const auto start = Clock::now();
    client.abort();
    worker.join();
    EXPECT_LT(Clock::now() - start, kGenerous);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(client.aborted.load());
    EXPECT_EQ(client.last_error, HttpError::Stopped);
    EXPECT_EQ(client.socket_handle.load(), -1);
}

TEST(Abort, BlockedConnectFailsPromptly) {
    // A listener that never accepts, with its queue already full: the kernel
    // drops further handshakes, so the client's connect blocks.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    HttpClient client;
    client.send_timeout_ms = 60000;  // also bounds connect
    bool ok = true;
    std::thread worker([&] {
        std::string body;
        ok = client.request_text("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", HttpMethod::Get,
                                 nullptr, body);
    });
    // Whenever the stop lands (before, during or after the connect starts)
    // it must end the request.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    client.abort();
    worker.join();
    EXPECT_LT(Clock::now() - start, kGenerous);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(client.aborted.load());
    EXPECT_EQ(client.last_error, HttpError::Stopped);
    EXPECT_EQ(client.socket_handle.load(), -1);
    ::close(filler);
    ::close(listener);
}

TEST(Abort, StopSwitchSetBeforeTheRequestIsNotLost) {
    ScriptedServer server({Reply{.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}});
    std::atomic<bool> stop{true};
    HttpClient client;
    client.stop_flag = &stop;
    std::string body;
    EXPECT_FALSE(client.request_text(server.url(), HttpMethod::Get, nullptr, body));
    EXPECT_TRUE(client.aborted.load());
    EXPECT_EQ(client.last_error, HttpError::Stopped);
    EXPECT_TRUE(server.requests().empty());
    stop = false;
    EXPECT_TRUE(client.request_text(server.url(), HttpMethod::Get, nullptr, body));
    EXPECT_FALSE(client.aborted.load());
}

TEST(Abort, RacingRequestsStayConsistent) {
    // The stop lands at every possible point of a short exchange; each
    // request either completes or fails as stopped, and the socket is gone.
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        ScriptedServer server({Reply{.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "ok"}}});
        HttpClient client;
        client.recv_timeout_ms = 60000;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(round * 700));
            client.abort();
        });
        std::string body;
        const bool ok = client.request_text(server.url(), HttpMethod::Get, nullptr, body);
        stopper.join();
        if (ok) {
            EXPECT_EQ(body, "ok");
        } else {
            EXPECT_TRUE(client.aborted.load());
            EXPECT_EQ(client.last_error, HttpError::Stopped);
        }
        EXPECT_EQ(client.socket_handle.load(), -1);
    }
}

}  // namespace
}  // namespace qm::test
