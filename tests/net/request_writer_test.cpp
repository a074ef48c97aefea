// The exact bytes a request puts on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_client.h"
#include "scripted_server.h"

namespace qm::test {
namespace {

using test::Reply;
using test::ScriptedServer;

// Reply with a two-byte body "ok". Each request below gets it, so finding "ok" shows the client
// read a full answer after writing the request that the server recorded.
const char* const kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The expected strings fix the layout: the request line, then the caller's headers in byte order
// of name (so "X-K" comes before "accept"), then each of Host, Accept and User-Agent not already
// given in any letter case, then Content-Length only for a length of zero or more, the blank line,
// and exactly that many body bytes. For a name set twice, as User-Agent is, the expected bytes
// keep the first value.
TEST(RequestWriter, BytesOnTheWire) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;  // in the order set
        HttpMethod method;
        const char* path;
        const char* body;
        // Passed as the body length. With -1 the client writes neither Content-Length nor body,
        // even when body is set. With 3 it sends all of "a\0b", so the body is counted by this
        // length and not read up to a NUL.
        std::int32_t length;
        std::string expected;  // with "%h" for the host
    } cases[] = {
        {.name = "GET without headers or body",
         .headers = {},
         .method = HttpMethod::Get,
         .path = "/",
         .body = nullptr,
         .length = -1,
         .expected = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: \r\n\r\n"},
        {.name = "length 0 still writes Content-Length",
         .headers = {},
         .method = HttpMethod::Get,
         .path = "/",
         .body = nullptr,
         .length = 0,
         .expected = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: \r\nContent-Length: 0\r\n\r\n"},
        {.name = "caller headers sorted by name, then the defaults they leave",
         .headers = {{"User-Agent", "UA/1"},
                     {"Content-Type", "application/json"},
                     {"Authorization", "Bearer k"},
                     {"User-Agent", "ignored"}},
         .method = HttpMethod::Post,
         .path = "/v1/web-search?q=a%20b",
         .body = "{\"a\":1}",
         .length = 7,
         .expected = "POST /v1/web-search?q=a%20b HTTP/1.1\r\nAuthorization: Bearer k\r\n"
                     "Content-Type: application/json\r\nUser-Agent: UA/1\r\nHost: 127.0.0.1\r\n"
                     "Accept: */*\r\nContent-Length: 7\r\n\r\n{\"a\":1}"},
        {.name = "lower-case host and accept replace the defaults in name order",
         .headers = {{"host", "example.org"}, {"accept", "text/plain"}, {"X-K", "v"}},
         .method = HttpMethod::Put,
         .path = "/p",
         .body = "",
         .length = 0,
         .expected = "PUT /p HTTP/1.1\r\nX-K: v\r\naccept: text/plain\r\nhost: example.org\r\n"
                     "User-Agent: \r\nContent-Length: 0\r\n\r\n"},
        {.name = "negative length: neither Content-Length nor body",
         .headers = {},
         .method = HttpMethod::Post,
         .path = "/",
         .body = "xyz",
         .length = -1,
         .expected = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: \r\n\r\n"},
        {.name = "unknown method value writes GET",
         .headers = {},
         .method = static_cast<HttpMethod>(9),
         .path = "/x",
         .body = nullptr,
         .length = -1,
         .expected = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: \r\n\r\n"},
        {.name = "DELETE and OPTIONS names",
         .headers = {},
         .method = HttpMethod::Delete,
         .path = "/d",
         .body = nullptr,
         .length = -1,
         .expected = "DELETE /d HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: \r\n\r\n"},
        {.name = "body with embedded NUL goes out whole",
         .headers = {},
         .method = HttpMethod::Options,
         .path = "/",
         .body = "a\0b",
         .length = 3,
         .expected = std::string("OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: \r\n"
                                 "Content-Length: 3\r\n\r\n") +
                     std::string("a\0b", 3)},
    };
    // Each case gets a fresh server and client, so headers and kept connections from one case
    // cannot reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({Reply{.pieces = {kOk}}});
        HttpClient client;
        // The headers are set in the listed order, which differs from the order in the expected
        // bytes, so a match shows the client sorts them.
        for (const auto& [name, value] : c.headers) client.set_header(name, value);
        std::string body;
        // The server's URL has a port; the Host line never carries it.
        ASSERT_TRUE(client.request(server.url(c.path), c.method, c.body, c.length, body));
        EXPECT_EQ(body, "ok");
        // One connection carries one request, and its recorded bytes are compared whole, with
        // nothing before or after.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0], c.expected);
    }
}

// The path is 5001 bytes long. The first 4 + 5001 + 11 = 5016 recorded bytes must be "GET ", the
// path and " HTTP/1.1\r\n", so no part of it is dropped.
TEST(RequestWriter, LongPathIsSentWhole) {
    ScriptedServer server({Reply{.pieces = {kOk}}});
    HttpClient client;
    const std::string path = "/" + std::string(5000, 'p');
    std::string body;
    ASSERT_TRUE(client.request_text(server.url(path), HttpMethod::Get, nullptr, body));
    EXPECT_EQ(server.requests().at(0).substr(0, 4 + path.size() + 11), "GET " + path + " HTTP/1.1\r\n");
}

// request_text takes no length. The 9 in Content-Length is the character count of {"q":"x"}, so
// the length comes from the text itself.
TEST(RequestWriter, RequestTextSendsTheTextLength) {
    ScriptedServer server({Reply{.pieces = {kOk}}});
    HttpClient client;
    std::string body;
    ASSERT_TRUE(client.request_text(server.url("/api/chat"), HttpMethod::Post, "{\"q\":\"x\"}", body));
    const std::string request = server.requests().at(0);
    EXPECT_NE(request.find("\r\nContent-Length: 9\r\n\r\n{\"q\":\"x\"}"), std::string::npos) << request;
}

// A header set once goes out on every request of the same client. clear_headers removes it before
// the second request, which then has no Cookie line at all; the server is scripted with one reply
// per request.
TEST(RequestWriter, HeadersPersistAcrossRequestsUntilCleared) {
    ScriptedServer server({Reply{.pieces = {kOk}}, Reply{.pieces = {kOk}}});
    HttpClient client;
    client.set_header("Cookie", "HWWAFSESID=abc");
    std::string body;
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    client.clear_headers();
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("Cookie: HWWAFSESID=abc\r\n"), std::string::npos);
    EXPECT_EQ(requests[1].find("Cookie"), std::string::npos);
}

}  // namespace
}  // namespace qm::test
