// Reading responses: scripted servers on loopback, and the push interface fed
// with random splits of the same bytes.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "scripted_server.h"

namespace qm::test {
namespace {

using test::Reply;
using test::ScriptedServer;

// Records what the client's callbacks reported: the text of the last head and how many heads came,
// plus every offered data byte in order and how many data calls there were.
struct Seen {
    std::string head;
    int head_calls = 0;
    std::string offered;
    int data_calls = 0;
};

// Installed as header_callback. The context is the Seen given to watch. The head arrives as a
// NUL-terminated string and is copied, so a later call overwrites an earlier one.
void on_head(HttpClient&, const char* head, void* context) {
    auto* seen = static_cast<Seen*>(context);
    seen->head = head;
    ++seen->head_calls;
}

// Appends exactly count bytes, so embedded NULs in a body are kept in offered.
void on_data(HttpClient&, const char* bytes, std::size_t count, void* context) {
    auto* seen = static_cast<Seen*>(context);
    seen->offered.append(bytes, count);
    ++seen->data_calls;
}

// Wires both callbacks to seen. The Seen must live as long as the client makes requests, because
// only its address is stored.
void watch(HttpClient& client, Seen& seen) {
    client.header_callback = on_head;
    client.data_callback = on_data;
    client.callback_context = &seen;
}

// A chunked head with no length, to which the cases append chunk framing. Its first 17 bytes are
// the status line "HTTP/1.1 200 OK\r\n", which the keep-alive test splices after.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// 26 bytes, which is 0x1a, so a chunk of these letters has the size line "1a".
const std::string kLetters26 = "abcdefghijklmnopqrstuvwxyz";

// Builds a head of exactly size bytes: the 36-byte status and length lines, 12-byte X-Pad lines
// while at least 17 bytes remain, then 'b' filler and the ending. For 9000 and complete: 745 pads
// make 8976 bytes, then 20 'b' and "\r\n\r\n". Incomplete ends with 22 'b' and a single "\r\n", so
// the blank line never comes.
std::string padded_head(std::size_t size, bool complete) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    while (head.size() + 12 + 5 <= size) head += "X-Pad: aaa\r\n";
    head += std::string(size - head.size() - (complete ? 4 : 2), 'b');
    head += complete ? "\r\n\r\n" : "\r\n";
    return head;
}

// Each case is one response fed through a real loopback connection. Chunk sizes are read in the
// manner of %x: "0x1a", " 3" and "+2" are accepted, while "-1", a seven-character line and "zz"
// fail. A size line with no CRLF within its first 12 bytes fails without waiting for more. Chunk
// framing failures leave last_error at NoError, unlike the head, length and connection failures,
// which each set their own error.
TEST(ResponseReader, ScriptedServers) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        HttpMethod method = HttpMethod::Get;
        bool ok = true;
        HttpError error = HttpError::NoError;
        std::string body = {};
        std::string offered = {};
        // -1 leaves data_calls unchecked, since how many receives a body spans depends on the
        // network.
        int data_calls = -1;  // -1: not checked
        int head_calls = 1;
        int status = 200;
        // 10 seconds unless the case lowers it. Only the server that never answers uses 300 ms, so
        // that its ReceiveTimeout comes quickly.
        std::uint32_t recv_timeout_ms = 10000;
        // With hold set, the server leaves the connection open after its pieces. Such a case
        // passes only if the client decides from the bytes alone, because waiting for a close
        // would end in ReceiveTimeout instead of the expected result.
        bool hold = false;
    } cases[] = {
        {.name = "head split across receives",
         .pieces = {"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 5\r\n\r", "\nhello"},
         .body = "hello",
         .offered = "hello",
         .data_calls = 1},
        {.name = "body with the head: no further receive, one callback",
         .pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
         .body = "hello",
         .offered = "hello",
         .data_calls = 1,
         .hold = true},
        {.name = "Content-Length 0: no callback",
         .pieces = {"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"},
         .body = "",
         .offered = "",
         .data_calls = 0,
         .status = 204,
         .hold = true},
        {.name = "no length at all: the body runs until the server closes",
         .pieces = {"HTTP/1.1 200 OK\r\nX: y\r\n\r\nabc", "def"},
         .body = "abcdef",
         .offered = "abcdef",
         .data_calls = 2},
        {.name = "Content-Length wins over chunked: read raw",
         .pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\n", "4\r\nabcd\r\n"},
         .body = "4\r\nabcd\r\n",
         .offered = "4\r\nabcd\r\n"},
        {.name = "Chunked in any case; callback sees the framing",
         .pieces = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\nWiki\r\n", "5\r\npedia\r\n",
                    "0\r\n\r\n"},
         .body = "Wikipedia",
         .offered = "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n"},
        {.name = "size with an extension",
         .pieces = {kChunkedHead + "1a;x\r\n" + kLetters26 + "\r\n0\r\n\r\n"},
         .body = kLetters26},
        {.name = "size line split in two",
         .pieces = {kChunkedHead + "1", "a\r\n" + kLetters26 + "\r\n0\r\n\r\n"},
         .body = kLetters26},
        {.name = "trailer after the last chunk",
         .pieces = {kChunkedHead + "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n"},
         .body = "abc"},
        {.name = "negative Content-Length counts as none",
         .pieces = {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n"},
         .body = "hi"},
        {.name = "size read as by %x: blanks, plus sign and 0x before the digits",
         .pieces = {kChunkedHead + "0x1a\r\n" + kLetters26 + "\r\n 3\r\nabc\r\n+2\r\nde\r\n0\r\n\r\n"},
         .body = kLetters26 + "abcde"},
        {.name = "negative size fails",
         .pieces = {kChunkedHead + "-1\r\nabcd\r\n0\r\n\r\n"},
         .ok = false,
         .error = HttpError::NoError},
        {.name = "size line of seven characters fails",
         .pieces = {kChunkedHead + "0000004\r\nabcd\r\n0\r\n\r\n"},
         .ok = false,
         .error = HttpError::NoError},
        {.name = "size line that is no number fails",
         .pieces = {kChunkedHead + "zz\r\nabcd\r\n0\r\n\r\n"},
         .ok = false,
         .error = HttpError::NoError},
        {.name = "size line with no end in its window fails at once",
         .pieces = {kChunkedHead + "123456789012"},
         .ok = false,
         .error = HttpError::NoError,
         .hold = true},
        {.name = "HEAD with a huge Content-Length reads no body",
         .pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n"},
         .method = HttpMethod::Head,
         .body = "",
         .offered = "",
         .data_calls = 0,
         .hold = true},
        {.name = "embedded NUL is kept",
         .pieces = {std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\0cd", 43)},
         .body = std::string("ab\0cd", 5),
         .offered = std::string("ab\0cd", 5)},
        {.name = "bytes past Content-Length are not body",
         .pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef"},
         .body = "abc",
         .offered = "abc"},
        {.name = "body in several pieces, each offered",
         .pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01", "234", "56789"},
         .body = "0123456789",
         .offered = "0123456789"},
        {.name = "9000-byte head completing in the second block",
         .pieces = {padded_head(9000, true).substr(0, 8192), padded_head(9000, true).substr(8192) + "ok"},
         .body = "ok",
         .offered = "ok"},
        {.name = "head above 8192 bytes without its end",
         .pieces = {padded_head(9000, false)},
         .ok = false,
         .error = HttpError::BadHeader,
         .head_calls = 0,
         .hold = true},
        {.name = "status line without space",
         .pieces = {"HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
         .ok = false,
         .error = HttpError::BadHeader,
         .status = 0},
        {.name = "declared body above 64 MiB",
         .pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n"},
         .ok = false,
         .error = HttpError::BodyTooLarge,
         .hold = true},
        {.name = "Content-Length beyond 32 bits",
         .pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"},
         .ok = false,
         .error = HttpError::BodyTooLarge,
         .hold = true},
        {.name = "peer closes before answering",
         .pieces = {},
         .ok = false,
         .error = HttpError::PeerClosed,
         .head_calls = 0,
         .status = 0},
        {.name = "peer closes in the middle of the body",
         .pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
         .ok = false,
         .error = HttpError::PeerClosed,
         .offered = "abc"},
        {.name = "server that never answers",
         .pieces = {},
         .ok = false,
         .error = HttpError::ReceiveTimeout,
         .head_calls = 0,
         .status = 0,
         .recv_timeout_ms = 300,
         .hold = true},
    };
    // A fresh server, client and Seen per case, so no kept connection or callback record carries
    // over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is scripted with this case's single reply.
        ScriptedServer server({Reply{.pieces = c.pieces, .hold = c.hold}});
        HttpClient client;
        client.recv_timeout_ms = c.recv_timeout_ms;
        Seen seen;
        watch(client, seen);
        // "before" marks the caller's string: a failed request must leave it as it was, and a
        // successful one replaces it completely.
        std::string body = "before";
        // A request with no body; length -1 writes no Content-Length.
        const bool ok = client.request(server.url("/r"), c.method, nullptr, -1, body);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(client.last_error, c.error);
        EXPECT_EQ(body, c.ok ? c.body : "before");
        EXPECT_EQ(seen.head_calls, c.head_calls);
        // offered is compared only when the case names bytes or expects zero data calls. Chunked
        // cases that give only a body leave the offered framing unchecked.
        if (!c.offered.empty() || c.data_calls == 0) {
            EXPECT_EQ(seen.offered, c.offered);
        }
        if (c.data_calls >= 0) {
            EXPECT_EQ(seen.data_calls, c.data_calls);
        }
        // The status is checked only when a head was delivered and the case gives a status. Cases
        // that fail before a usable status line, or before any reply, set status to 0.
        if (c.head_calls > 0 && c.status != 0) {
            EXPECT_EQ(client.status_code, c.status);
        }
        // No response here asks to keep the connection.
        EXPECT_EQ(client.socket_handle.load(), -1);
    }
}

// What real servers send besides plain length or chunks.
TEST(ResponseReader, FramingAsServersSendIt) {
    // A complete final response, used after the interim ones.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        HttpMethod method = HttpMethod::Get;
        bool ok = true;
        HttpError error = HttpError::NoError;
        int status = 200;
        std::string body = {};
        bool hold = false;  // the server keeps the connection open: nothing may wait for more
    } cases[] = {
        {.name = "100 Continue, then the answer",
         .pieces = {"HTTP/1.1 100 Continue\r\n\r\n", ok},
         .body = "ok",
         .hold = true},
        {.name = "103 Early Hints with headers and the answer in one block",
         .pieces = {"HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n" + ok},
         .body = "ok",
         .hold = true},
        {.name = "two interim responses, each split",
         .pieces = {"HTTP/1.1 100 Cont", "inue\r\n\r\nHTTP/1.1 102 Processing\r\n", "\r\n", ok},
         .body = "ok",
         .hold = true},
        {.name = "101 Switching Protocols is refused",
         .pieces = {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"},
         .ok = false,
         .error = HttpError::UnsupportedUpgrade,
         .status = 101,
         .hold = true},
        {.name = "304 with Content-Length has no body",
         .pieces = {"HTTP/1.1 304 Not Modified\r\nContent-Length: 1000\r\n\r\n"},
         .status = 304,
         .body = "",
         .hold = true},
        {.name = "204 with Content-Length has no body",
         .pieces = {"HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n"},
         .status = 204,
         .body = "",
         .hold = true},
        {.name = "HEAD with Content-Length and chunked has no body",
         .pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n"},
         .method = HttpMethod::Head,
         .body = "",
         .hold = true},
        {.name = "HTTP/1.0 without length, read to the close",
         .pieces = {"HTTP/1.0 200 OK\r\n\r\n", "line 1\n", "line 2\n"},
         .body = "line 1\nline 2\n"},
        {.name = "no length, closed right after the head",
         .pieces = {"HTTP/1.1 500 Oops\r\nConnection: keep-alive\r\n\r\n"},
         .status = 500,
         .body = ""},
    };
    // Each case gets a fresh server and client. The very long receive timeout turns any wait for
    // bytes that never come into a failed run instead of a quick pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({Reply{.pieces = c.pieces, .hold = c.hold}});
        HttpClient client;
        client.recv_timeout_ms = 20000;  // far beyond the test: a wait for more bytes would show
        Seen seen;
        watch(client, seen);
        std::string body = "before";
        // The request carries no body. The method is HEAD in one case, which must read no body
        // despite the length and chunked headers.
        EXPECT_EQ(client.request(server.url("/f"), c.method, nullptr, -1, body), c.ok);
        EXPECT_EQ(client.last_error, c.error);
        // status_code belongs to the final response, or to the refused 101, which stays as the
        // reported status.
        EXPECT_EQ(client.status_code, c.status);
        EXPECT_EQ(body, c.ok ? c.body : "before");
        // The head callback fires once per request, for the final head only, however many interim
        // 1xx heads came first.
        EXPECT_EQ(seen.head_calls, 1);
        // The interim heads are not the response's head.
        EXPECT_EQ(client.header_text.rfind("HTTP/1.", 0), 0u);
        // header_text holds a single head: it starts with "HTTP/1." and has no second status line
        // after it.
        EXPECT_EQ(client.header_text.find("HTTP/1.", 1), std::string::npos);
        // None of these responses leaves the connection open. Even the 500 that asks for
        // keep-alive has no length, so its body runs to the close.
        EXPECT_EQ(client.socket_handle.load(), -1);
    }
}

// The first two replies use close = false, so one connection serves all three requests.
// Content-Length 40 on the 304 and 204 is not awaited, since neither status has a body. The 100
// Continue sent before the 204 is passed over on the same connection.
TEST(ResponseReader, BodilessAnswersKeepTheConnection) {
    // The 304 and 204 leave nothing unread, so the next request can follow
    // on the same connection.
    ScriptedServer server(
        {Reply{.pieces = {"HTTP/1.1 304 Not Modified\r\nConnection: keep-alive\r\nContent-Length: 40\r\n\r\n"},
               .close = false},
         Reply{.pieces = {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n"
                          "Content-Length: 40\r\n\r\n"},
               .close = false},
         Reply{.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}});
    HttpClient client;
    std::string body;
    // First reply: a 304 whose 40-byte length is not read.
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    EXPECT_EQ(client.status_code, 304);
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    EXPECT_EQ(client.status_code, 204);
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    EXPECT_EQ(body, "ok");
    // A single accepted connection shows that both bodiless answers left the socket ready for
    // reuse.
    EXPECT_EQ(server.connections(), 1);
}

// The upload is 16 MiB, large enough that the client is still sending when the server has answered
// and closed. after_head makes the server reply once it has read the request head.
TEST(ResponseReader, EarlyAnswerWhileTheBodyIsStillSent) {
    // The server answers after the head and closes without reading the
    // body; the client's send fails, and the answer is what it returns.
    const std::string body_out(16 << 20, 'b');
    ScriptedServer server(
        {Reply{.pieces = {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\nno key"}, .after_head = true}});
    HttpClient client;
    std::string body;
    // If this fails, the error name is printed to show which step failed.
    ASSERT_TRUE(client.request(server.url("/upload"), HttpMethod::Post, body_out.data(),
                               static_cast<std::int32_t>(body_out.size()), body))
        << to_string(client.last_error);
    EXPECT_EQ(client.status_code, 401);
    EXPECT_EQ(body, "no key");
    // After an early answer the connection is closed, not kept.
    EXPECT_EQ(client.socket_handle.load(), -1);
}

// Each pair puts CR, LF or NUL into a header value or name. Every one is rejected with
// InvalidHeaderValue before any connection is made, and the caller's string stays as it was.
TEST(ResponseReader, HeaderValuesCannotCarryLineBreaks) {
    const std::pair<std::string, std::string> headers[] = {
        {"Authorization", "Bearer key\r\nX-Injected: 1"},
        {"Authorization", "Bearer key\n"},
        {"Cookie", std::string("a=1\0b", 5)},
        {"X-Name\r\nX-Injected", "1"},
    };
    // A single scripted reply that no request should reach.
    ScriptedServer server({Reply{.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}});
    for (const auto& [name, value] : headers) {
        SCOPED_TRACE(name + ": " + value);
        // A fresh client per header, so one rejected header does not linger into the next try.
        HttpClient client;
        client.set_header(name, value);
        std::string body = "kept";
        EXPECT_FALSE(client.request_text(server.url(), HttpMethod::Get, nullptr, body));
        EXPECT_EQ(client.last_error, HttpError::InvalidHeaderValue);
        EXPECT_EQ(body, "kept");
    }
    // Nothing reached the server.
    EXPECT_EQ(server.connections(), 0);
}

// A kept connection is reused only for the same host name and port. The first server's opening
// reply uses close = false and its second reply holds the connection, so a match on host name
// alone would show up as a wrong body or a stuck read.
TEST(ResponseReader, KeptConnectionServesOnlyItsOwnHost) {
    const std::string keep = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\n";
    ScriptedServer first(
        {Reply{.pieces = {keep + "a1"}, .close = false}, Reply{.pieces = {keep + "a2"}, .hold = true}});
    ScriptedServer second({Reply{.pieces = {keep + "b1"}, .hold = true}});
    HttpClient client;
    client.set_header("Authorization", "Bearer first-host-key");
    std::string body;
    // The first request leaves its connection open, because the reply asks for keep-alive and was
    // read to its exact length.
    ASSERT_TRUE(client.request_text(first.url(), HttpMethod::Get, nullptr, body));
    ASSERT_NE(client.socket_handle.load(), -1);
    // Another port: the kept connection is closed, not used.
    ASSERT_TRUE(client.request_text(second.url(), HttpMethod::Get, nullptr, body));
    EXPECT_EQ(body, "b1");
    // The same port under another host name: again a connection of its own.
    ASSERT_TRUE(
        client.request_text("http://localhost:" + std::to_string(first.port()) + "/", HttpMethod::Get, nullptr, body));
    // "localhost" on the first server's port opens a new connection, which is served the first
    // server's second scripted reply.
    EXPECT_EQ(body, "a2");
    // Two connections and two requests at the first server, one request at the second: the kept
    // socket was never used for another host.
    EXPECT_EQ(first.connections(), 2);
    EXPECT_EQ(first.requests().size(), 2u);
    EXPECT_EQ(second.requests().size(), 1u);
}

// The parsed fields describe the last response. Version, status and reason come from the status
// line. header_text and the head callback both get the whole head, including the blank line. The
// response has no Connection header and keep_alive is false.
TEST(ResponseReader, FieldsOfTheLastResponse) {
    const std::string head =
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nSet-Cookie: a=1\r\nSet-Cookie: HWWAFSESID=z\r\n"
        "Content-Length: 4\r\n\r\n";
    ScriptedServer server({Reply{.pieces = {head + "gone"}}});
    HttpClient client;
    Seen seen;
    watch(client, seen);
    std::string body;
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    EXPECT_EQ(body, "gone");
    EXPECT_EQ(client.status_code, 404);
    EXPECT_EQ(client.http_version, "HTTP/1.1");
    EXPECT_EQ(client.reason, "Not Found");
    EXPECT_EQ(client.header_text, head);
    EXPECT_EQ(seen.head, head);
    EXPECT_EQ(client.content_length, 4);
    EXPECT_FALSE(client.chunked);
    EXPECT_FALSE(client.keep_alive);
    std::string cookie;
    // The lookup name is lower case yet matches "Set-Cookie", and the two Set-Cookie values come
    // back joined with "; ".
    ASSERT_TRUE(find_header(client.response_headers, "set-cookie", cookie));
    EXPECT_EQ(cookie, "a=1; HWWAFSESID=z");
}

// A 302 is returned as the result: its Location is stored and no request goes to it.
TEST(ResponseReader, RedirectIsReportedNotFollowed) {
    ScriptedServer server({Reply{.pieces = {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/next\r\n"
                                            "Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n"},
                                 .hold = true}});
    HttpClient client;
    std::string body;
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    EXPECT_EQ(client.status_code, 302);
    EXPECT_EQ(client.location, "http://127.0.0.1:1/next");
    // The socket is closed after the redirect even though the reply asked for Keep-Alive and had
    // an empty body, and no second connection reaches this server.
    EXPECT_EQ(client.socket_handle.load(), -1);
    EXPECT_EQ(server.connections(), 1);
}

// Four replies drive the client. The second reply is chunked and asks for "Keep-Alive" with a
// capital A, which still keeps the socket. The third sends "junk" after its two-byte body, so the
// socket is dropped. The fourth therefore needs a new connection, giving 2 in all.
TEST(ResponseReader, KeepAliveReusesTheConnection) {
    const std::string keep = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\n";
    // The second reply inserts "Connection: Keep-Alive\r\n" after the 17-byte status line of
    // kChunkedHead.
    ScriptedServer server({Reply{.pieces = {keep + "o1"}, .close = false},
                           Reply{.pieces = {kChunkedHead.substr(0, 17) + "Connection: Keep-Alive\r\n" +
                                            kChunkedHead.substr(17) + "2\r\no2\r\n0\r\n\r\n"},
                                 .close = false},
                           Reply{.pieces = {keep + "o3" + "junk"}, .close = false},
                           Reply{.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\no4"}}});
    HttpClient client;
    std::string body;
    // The first reply is a keep-alive response with Content-Length.
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    EXPECT_EQ(body, "o1");
    // Keep-alive plus an exact-length body leaves the socket open for the next request.
    EXPECT_TRUE(client.keep_alive);
    EXPECT_NE(client.socket_handle.load(), -1);
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    EXPECT_EQ(body, "o2");
    EXPECT_NE(client.socket_handle.load(), -1);
    // Bytes past the body: the connection can no longer be trusted.
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    EXPECT_EQ(body, "o3");
    EXPECT_EQ(client.socket_handle.load(), -1);
    // The fourth reply has no keep-alive, so the socket closes after it as well.
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    EXPECT_EQ(body, "o4");
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(client.socket_handle.load(), -1);
}

// Bodies of many receive blocks, decoded in the storage they are received
// into, handed to a caller string that held a longer body before.
TEST(ResponseReader, LargeBodiesIntoAReusedString) {
    // A fixed 300000-byte pattern of letters ('a' + i*7 mod 26), so a misplaced or repeated block
    // changes the content.
    std::string content(300000, 0);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i * 7 % 26);
    std::string chunked_body;
    // Chunk sizes start at 1 and follow size*3 mod 9001 + 1: 1, 4, 13, 40, 121, 364, 1093, 3280,
    // 840 and so on. So chunks range from 1 byte to several thousand, and the last one is cut to
    // what remains.
    for (std::size_t at = 0, size = 1; at < content.size(); at += size, size = size * 3 % 9001 + 1) {
        size = std::min(size, content.size() - at);
        char line[16];
        // %zx writes lowercase hex. Sizes stay at or below 9001, so the line is at most 4 hex
        // digits plus CRLF and fits in 16 bytes.
        std::snprintf(line, sizeof line, "%zx\r\n", size);
        chunked_body += line + content.substr(at, size) + "\r\n";
    }
    chunked_body += "0\r\n\r\n";
    // The length-framed head for the same 300000 bytes.
    const std::string length_head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n";
    // The three replies share one connection. The chunked body is split at byte 100000, so a chunk
    // and possibly its size line break across the two pieces.
    ScriptedServer server(
        {Reply{.pieces = {length_head + content}},
         Reply{.pieces = {kChunkedHead + chunked_body.substr(0, 100000), chunked_body.substr(100000)}},
         Reply{.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}});
    HttpClient client;
    Seen seen;
    watch(client, seen);
    // The caller's string starts at 400000 'z's, longer than the result, so equality also shows it
    // was cut to 300000.
    std::string body(400000, 'z');
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    EXPECT_TRUE(body == content);
    // For a length-framed body, the callback sees exactly the body bytes.
    EXPECT_TRUE(seen.offered == content);
    seen.offered.clear();
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    EXPECT_TRUE(body == content);
    // For a chunked body, the callback sees the raw framing while the caller gets the decoded
    // bytes.
    EXPECT_TRUE(seen.offered == chunked_body);
    // After the chunked response the client's response_body() is empty. The decoded content is
    // found only in the caller's string.
    EXPECT_TRUE(client.response_body().empty());
    // The third request shows the client still works on the same connection after the large
    // bodies.
    ASSERT_TRUE(client.request(server.url(), HttpMethod::Get, nullptr, -1, body));
    EXPECT_EQ(body, "ok");
}

// Binds port 0 on loopback so the kernel picks a free port, reads that port back with getsockname,
// then closes the socket. A connection to the port is then expected to be refused.
std::uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// URLs that fail before any response. An empty URL, a non-http scheme, a missing host and broken
// IPv6 brackets give BadUrl. A port that is not a number, is 0 or is above 65535 gives
// ConnectFailed. The ".invalid" name gives NameNotResolved.
TEST(Connection, FailuresBeforeAnyResponse) {
    // A port that just had a socket bound and closed; no listener is left on it.
    const std::string refused = "http://127.0.0.1:" + std::to_string(unused_port()) + "/";
    struct Case {
        std::string url;
        HttpError error;
    } cases[] = {
        {"", HttpError::BadUrl},
        {"ftp://127.0.0.1/", HttpError::BadUrl},
        {"http:///x", HttpError::BadUrl},
        {"http://127.0.0.1:abc/", HttpError::ConnectFailed},
        {"http://127.0.0.1:0/", HttpError::ConnectFailed},
        {"http://127.0.0.1:99999/", HttpError::ConnectFailed},
        {refused, HttpError::ConnectionRefused},
        {"http://no-such-host.invalid/", HttpError::NameNotResolved},
        {"http://[::1/", HttpError::BadUrl},
        {"http://[::1]x/", HttpError::BadUrl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A fresh client per URL. Each failure must leave no open socket, must not set aborted,
        // and must leave the caller's body as it was.
        HttpClient client;
        std::string body = "kept";
        EXPECT_FALSE(client.request_text(c.url, HttpMethod::Get, nullptr, body));
        EXPECT_EQ(client.last_error, c.error);
        EXPECT_EQ(body, "kept");
        EXPECT_EQ(client.socket_handle.load(), -1);
        EXPECT_FALSE(client.aborted.load());
    }
}

// A real listener sits on 65535, and the client must still reject the port without connecting.
TEST(Connection, Port65535IsRefusedBeforeConnecting) {
    // Non-blocking, so that looking for a connection never waits.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(65535);
    // If the port cannot be taken, the test is skipped instead of failed.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        GTEST_SKIP() << "port 65535 is in use";
    }
    HttpClient client;
    client.recv_timeout_ms = 2000;  // a client that did connect fails soon
    std::string body;
    // ConnectFailed, with no refusal or timeout, shows the port was rejected up front.
    EXPECT_FALSE(client.request_text("http://127.0.0.1:65535/", HttpMethod::Get, nullptr, body));
    EXPECT_EQ(client.last_error, HttpError::ConnectFailed);
    // Nobody knocked at the listener.
    EXPECT_LT(::accept(fd, nullptr, nullptr), 0);
    ::close(fd);
}

// Measures that connect_timeout_ms bounds the handshake and yields ConnectTimeout with no socket
// left open.
TEST(Connection, ConnectTimeOut) {
    // A listener that never accepts, with its queue already full: the kernel
    // drops further handshakes, so the connect can only time out.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads the chosen port back into address.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    // Two non-blocking connects take up the listener's queue without making the test wait on their
    // handshakes.
    int fillers[2];
    for (int& filler : fillers) {
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    HttpClient client;
    // A 300 ms limit, so the expected timeout comes quickly.
    client.connect_timeout_ms = 300;
    std::string body;
    EXPECT_FALSE(client.request_text("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/",
                                     HttpMethod::Get, nullptr, body));
    EXPECT_EQ(client.last_error, HttpError::ConnectTimeout);
    EXPECT_EQ(client.socket_handle.load(), -1);
    // The fillers are closed before the listener that holds their pending connections.
    for (int filler : fillers) ::close(filler);
    ::close(listener);
}

// Without a socket, send_bytes and receive_bytes both return false and leave last_error at
// NoError.
TEST(Connection, SendAndReceiveNeedAnOpenSocket) {
    HttpClient client;
    char buffer[8];
    std::size_t count = 0;
    EXPECT_FALSE(client.send_bytes("x", 1));
    EXPECT_FALSE(client.receive_bytes(buffer, sizeof buffer, count));
    EXPECT_EQ(client.last_error, HttpError::NoError);
    client.close();  // closing a closed client is harmless
    EXPECT_EQ(client.socket_handle.load(), -1);
}

// --- Push interface -------------------------------------------------------

struct Outcome {
    // The outcome of one feed run: where it stopped, the error and status, the stored body and the
    // offered bytes. A defaulted == compares every field, so any split that differs fails.
    HttpClient::ReadStep step;
    HttpError error;
    int status;
    std::string body;
    std::string offered;
    bool operator==(const Outcome&) const = default;
};

// Drives the push interface without a socket: set the method, call begin_response, then feed the
// bytes cut at the ascending positions in cuts. Feeding stops once a step is not NeedMore, and any
// bytes after that point are never fed. Equal cut positions feed an empty piece.
Outcome feed_in_pieces(const std::string& bytes, const std::vector<std::size_t>& cuts,
                       HttpMethod method = HttpMethod::Get) {
    HttpClient client;
    Seen seen;
    watch(client, seen);
    client.method = method;
    client.begin_response();
    HttpClient::ReadStep step = HttpClient::ReadStep::NeedMore;
    std::size_t from = 0;
    // The loop runs cuts.size() + 1 times, and the last piece runs from the last cut to the end of
    // the bytes.
    for (std::size_t i = 0; i <= cuts.size() && step == HttpClient::ReadStep::NeedMore; ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : bytes.size();
        step = client.feed_response(bytes.data() + from, to - from);
        from = to;
    }
    // The server closes after its last byte.
    if (step == HttpClient::ReadStep::NeedMore) step = client.end_response();
    // What a failed response offered before failing depends on where it was cut.
    if (step == HttpClient::ReadStep::Failed) seen.offered.clear();
    // The status and a copy of response_body() are taken after the run ends.
    return {step, client.last_error, client.status_code, std::string(client.response_body()), seen.offered};
}

// Every response must reach the same Outcome however its bytes are cut. The list includes failures
// (a seven-character size line, a status line without a space, a body cut short by the close),
// interim heads and a read-to-close body.
TEST(ResponsePush, AnySplitGivesTheSameResult) {
    const std::string responses[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;ext\r\npedia\r\nE\r\n "
        "in\r\n\r\nchunks.\r\n0\r\n\r\n",
        kChunkedHead + "1a\r\n" + kLetters26 + "\r\n0\r\n\r\n",
        kChunkedHead + "0000004\r\nabcd\r\n0\r\n\r\n",
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1\r\n\r\n",
        padded_head(3000, true) + "ok",
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nup to the close",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
        "HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\ncut short",
    };
    // A fixed seed, so a failing split can be reproduced.
    std::mt19937 random(12345);
    for (const std::string& bytes : responses) {
        SCOPED_TRACE(bytes.substr(0, 40));
        // With no cuts, the whole response goes in one feed, which serves as the reference.
        const Outcome whole = feed_in_pieces(bytes, {});
        // Each response must be decided by its bytes plus the close; none may still want more.
        EXPECT_NE(whole.step, HttpClient::ReadStep::NeedMore);
        for (int round = 0; round < 100; ++round) {
            std::vector<std::size_t> cuts;
            // Cut positions range from 1 to size - 1, so each cut falls inside the bytes. Repeated
            // positions can occur after sorting.
            std::uniform_int_distribution<std::size_t> at(1, bytes.size() - 1);
            // Rounds cycle through 1 to 8 cuts.
            const int count = round % 8 + 1;
            for (int i = 0; i < count; ++i) cuts.push_back(at(random));
            std::sort(cuts.begin(), cuts.end());
            EXPECT_EQ(feed_in_pieces(bytes, cuts), whole);
        }
        // One byte at a time.
        std::vector<std::size_t> every;
        // A cut at every byte boundary.
        for (std::size_t i = 1; i < bytes.size(); ++i) every.push_back(i);
        EXPECT_EQ(feed_in_pieces(bytes, every), whole);
    }
}

TEST(ResponsePush, BodyLimits) {
    // Exactly 64 MiB is accepted: the body is awaited, and the close that
    // ends the feed cuts it short.
    const Outcome exact = feed_in_pieces("HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n", {});
    EXPECT_EQ(exact.step, HttpClient::ReadStep::Failed);
    EXPECT_EQ(exact.error, HttpError::PeerClosed);
    // One byte over 67108864 fails as BodyTooLarge on the head alone, before any body byte
    // arrives.
    const Outcome over = feed_in_pieces("HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n", {});
    EXPECT_EQ(over.step, HttpClient::ReadStep::Failed);
    EXPECT_EQ(over.error, HttpError::BodyTooLarge);
}

// A body that runs until the close is limited the same way. 64 blocks of 1 MiB reach exactly 64
// MiB and are accepted. The 65th block passes the limit, and blocks counts that feed, ending at
// 65.
TEST(ResponsePush, BodyUntilTheCloseIsLimitedToo) {
    HttpClient client;
    client.begin_response();
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    // A head with neither length nor chunked: the client waits for body bytes until the close.
    ASSERT_EQ(client.feed_response(head.data(), head.size()), HttpClient::ReadStep::NeedMore);
    const std::string block(1 << 20, 'x');
    HttpClient::ReadStep step = HttpClient::ReadStep::NeedMore;
    int blocks = 0;
    for (; blocks < 70 && step == HttpClient::ReadStep::NeedMore; ++blocks)
        step = client.feed_response(block.data(), block.size());
    EXPECT_EQ(step, HttpClient::ReadStep::Failed);
    EXPECT_EQ(client.last_error, HttpError::BodyTooLarge);
    EXPECT_EQ(blocks, 65);
}

TEST(ResponsePush, ChunkBacklogLimit) {
    HttpClient client;
    client.begin_response();
    ASSERT_EQ(client.feed_response(kChunkedHead.data(), kChunkedHead.size()), HttpClient::ReadStep::NeedMore);
    // A chunk of 9 MiB can never be decoded within the 8 MiB backlog.
    const std::string line = "900000\r\n";
    // The size line alone is accepted, and the client waits for the 0x900000 data bytes.
    ASSERT_EQ(client.feed_response(line.data(), line.size()), HttpClient::ReadStep::NeedMore);
    const std::string block(1 << 20, 'x');
    HttpClient::ReadStep step = HttpClient::ReadStep::NeedMore;
    int blocks = 0;
    // 1 MiB per feed; the loop stops at the first step that is not NeedMore.
    for (; blocks < 10 && step == HttpClient::ReadStep::NeedMore; ++blocks)
        step = client.feed_response(block.data(), block.size());
    EXPECT_EQ(step, HttpClient::ReadStep::Failed);
    EXPECT_EQ(blocks, 8);  // fails once 8 MiB wait undecoded
}

// Each chunk is fed whole. At 8,000,000 bytes it stays under the 8 MiB (8,388,608-byte) backlog,
// so only the body limit can stop it: 8 chunks make 64,000,000 bytes, within 67,108,864, and the
// ninth makes 72,000,000.
TEST(ResponsePush, DecodedChunkedBodyIsLimitedToo) {
    HttpClient client;
    client.begin_response();
    ASSERT_EQ(client.feed_response(kChunkedHead.data(), kChunkedHead.size()), HttpClient::ReadStep::NeedMore);
    // 0x7a1200 = 8,000,000 bytes per chunk; the ninth passes 64 MiB.
    const std::string chunk = "7a1200\r\n" + std::string(8000000, 'y') + "\r\n";
    HttpClient::ReadStep step = HttpClient::ReadStep::NeedMore;
    int chunks = 0;
    for (; chunks < 12 && step == HttpClient::ReadStep::NeedMore; ++chunks)
        step = client.feed_response(chunk.data(), chunk.size());
    EXPECT_EQ(step, HttpClient::ReadStep::Failed);
    EXPECT_EQ(client.last_error, HttpError::BodyTooLarge);
    EXPECT_EQ(chunks, 9);
}

TEST(ResponsePush, HeadLimitDependsOnTheBlockThatCrossesIt) {
    // A 9000-byte head with its ending, followed by a two-byte body.
    const std::string head = padded_head(9000, true);
    // The first 8192 bytes alone do not exceed the limit; the block that
    // completes the head is accepted.
    EXPECT_EQ(feed_in_pieces(head + "ok", {8192}).step, HttpClient::ReadStep::Done);
    // More than 8192 bytes queued without the end fails.
    const Outcome split = feed_in_pieces(head + "ok", {8193});
    // A cut at 8193 puts 8193 bytes without the head's end into the first feed, over the 8192
    // limit, so the feed fails before the next block arrives.
    EXPECT_EQ(split.step, HttpClient::ReadStep::Failed);
    EXPECT_EQ(split.error, HttpError::BadHeader);
}

}  // namespace
}  // namespace qm::test
