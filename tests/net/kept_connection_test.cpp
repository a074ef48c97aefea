// Kept connections that the server closed while idle: a request that got no
// byte of an answer is sent once more on a new connection, never otherwise.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/http_client.h"
#include "scripted_server.h"

namespace qm::test {
namespace {

using test::Reply;
using test::ScriptedServer;

const std::string kKeep = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\n";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(KeptConnection, RetryOnlyWhenNothingCameBack) {
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        bool ok;
        HttpError error;
        std::size_t requests;  // what the server saw in the end
        int connections;
    } cases[] = {
        {.name = "closed after reading the second request: sent again",
         .replies = {Reply{.pieces = {kKeep + "o1"}, .close = false}, Reply{.pieces = {}}, Reply{.pieces = {kOk}}},
         .ok = true,
         .error = HttpError::NoError,
         .requests = 3,
         .connections = 2},
        {.name = "closed while idle, before the second request",
         .replies = {Reply{.pieces = {kKeep + "o1"}}, Reply{.pieces = {kOk}}},
         .ok = true,
         .error = HttpError::NoError,
         .requests = 2,
         .connections = 2},
        {.name = "a byte of the answer came: never sent again",
         .replies = {Reply{.pieces = {kKeep + "o1"}, .close = false},
                     Reply{.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npart"}}, Reply{.pieces = {kOk}}},
         .ok = false,
         .error = HttpError::PeerClosed,
         .requests = 2,
         .connections = 1},
        {.name = "the new connection fails the same way: only once",
         .replies = {Reply{.pieces = {kKeep + "o1"}, .close = false}, Reply{.pieces = {}}, Reply{.pieces = {}},
                     Reply{.pieces = {kOk}}},
         .ok = false,
         .error = HttpError::PeerClosed,
         .requests = 3,
         .connections = 2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.replies);
        HttpClient client;
        std::string body;
        ASSERT_TRUE(client.request_text(server.url(), HttpMethod::Post, "{}", body));
        EXPECT_EQ(body, "o1");
        EXPECT_EQ(client.request_text(server.url(), HttpMethod::Post, "{}", body), c.ok);
        EXPECT_EQ(client.last_error, c.error);
        if (c.ok) {
            EXPECT_EQ(body, "ok");
        }
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_EQ(server.connections(), c.connections);
        // Every copy of the request is the same bytes.
        for (const std::string& r : server.requests()) EXPECT_EQ(r, server.requests().at(0));
    }
}

TEST(KeptConnection, AFreshConnectionIsNeverRetried) {
    ScriptedServer server({Reply{.pieces = {}}, Reply{.pieces = {kOk}}});
    HttpClient client;
    std::string body;
    EXPECT_FALSE(client.request_text(server.url(), HttpMethod::Post, "{}", body));
    EXPECT_EQ(client.last_error, HttpError::PeerClosed);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(KeptConnection, StopDuringTheSecondAttempt) {
    ScriptedServer server(
        {Reply{.pieces = {kKeep + "o1"}, .close = false}, Reply{.pieces = {}}, Reply{.pieces = {kOk}, .gated = true}});
    HttpClient client;
    std::string body;
    ASSERT_TRUE(client.request_text(server.url(), HttpMethod::Get, nullptr, body));
    bool ok = true;
    std::thread worker([&] {
        std::string second;
        ok = client.request_text(server.url(), HttpMethod::Get, nullptr, second);
    });
    // The request went out again on a new connection; stop it there.
    ASSERT_TRUE(server.wait_for_requests(3));
    client.abort();
    worker.join();
    server.release();
    EXPECT_FALSE(ok);
    EXPECT_EQ(client.last_error, HttpError::Stopped);
    EXPECT_EQ(client.socket_handle.load(), -1);
    EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace qm::test
