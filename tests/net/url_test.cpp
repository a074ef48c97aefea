/*
 * Checks parse_url against a table of URLs. Each entry gives either the expected scheme, host,
 * path, port and TLS flag, or a failure. Before each call the outputs are set to sentinel values,
 * so a failing parse can be shown to leave scheme, host and port unchanged.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace qm::test {
namespace {

TEST(ParseUrl, Table) {
    // The table expects these rules: the scheme is lowercased and defaults to http when "://" is
    // missing; the default port is 80 or 443, including after an empty ":". A non-numeric port
    // gives 0, and a digit prefix such as "12ab" gives 12. A host with several colons splits at
    // the last one, as "a:b:9" does. Brackets are stripped and "%25" is kept as written. Unknown
    // schemes, empty hosts and malformed brackets fail.
    struct Case {
        const char* url;
        bool ok;
        const char* scheme = "";
        const char* host = "";
        const char* path = "";
        std::uint16_t port = 0;
        bool tls = false;
    } cases[] = {
        {.url = "https://api.example.com",
         .ok = true,
         .scheme = "https",
         .host = "api.example.com",
         .path = "/",
         .port = 443,
         .tls = true},
        {.url = "HTTP://h:8080/a/b?x=1#f",
         .ok = true,
         .scheme = "http",
         .host = "h",
         .path = "/a/b?x=1#f",
         .port = 8080},
        {.url = "HtTpS://h/p", .ok = true, .scheme = "https", .host = "h", .path = "/p", .port = 443, .tls = true},
        {.url = "h:1234", .ok = true, .scheme = "http", .host = "h", .path = "/", .port = 1234},
        {.url = "127.0.0.1/api/chat",
         .ok = true,
         .scheme = "http",
         .host = "127.0.0.1",
         .path = "/api/chat",
         .port = 80},
        {.url = "https://h:/x", .ok = true, .scheme = "https", .host = "h", .path = "/x", .port = 443, .tls = true},
        {.url = "http://h:abc/", .ok = true, .scheme = "http", .host = "h", .path = "/", .port = 0},
        {.url = "http://h:12ab/", .ok = true, .scheme = "http", .host = "h", .path = "/", .port = 12},
        {.url = "http://h:65535/", .ok = true, .scheme = "http", .host = "h", .path = "/", .port = 65535},
        // Too large for a port: no connection rather than another port.
        {.url = "http://h:70000/", .ok = true, .scheme = "http", .host = "h", .path = "/", .port = 0},
        {.url = "http://a:b:9/", .ok = true, .scheme = "http", .host = "a:b", .path = "/", .port = 9},
        {.url = "http://h/a://b", .ok = true, .scheme = "http", .host = "h", .path = "/a://b", .port = 80},
        {.url = "http://[::1]:11434/api/tags",
         .ok = true,
         .scheme = "http",
         .host = "::1",
         .path = "/api/tags",
         .port = 11434},
        {.url = "https://[2001:db8::7]",
         .ok = true,
         .scheme = "https",
         .host = "2001:db8::7",
         .path = "/",
         .port = 443,
         .tls = true},
        {.url = "[fe80::1%25eth0]:8/x",
         .ok = true,
         .scheme = "http",
         .host = "fe80::1%25eth0",
         .path = "/x",
         .port = 8},
        {.url = "http://[::1]:/", .ok = true, .scheme = "http", .host = "::1", .path = "/", .port = 80},
        {.url = "http://[::1/", .ok = false},
        {.url = "http://[]/", .ok = false},
        {.url = "http://[::1]8080/", .ok = false},
        {.url = "ftp://h/", .ok = false},
        {.url = "://h/", .ok = false},
        {.url = "http:///path", .ok = false},
        {.url = "http://", .ok = false},
        {.url = "", .ok = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The sentinels differ from every expected value, so an output left unwritten on success
        // would be caught.
        std::string scheme = "s", host = "h0", path = "p0";
        std::uint16_t port = 7;
        bool tls = true;
        ASSERT_EQ(parse_url(c.url, scheme, host, path, port, tls), c.ok);
        // On failure only scheme, host and port are compared with their sentinels.
        if (!c.ok) {
            EXPECT_EQ(scheme, "s");
            EXPECT_EQ(host, "h0");
            EXPECT_EQ(port, 7);
            continue;
        }
        EXPECT_EQ(scheme, c.scheme);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(tls, c.tls);
    }
}

TEST(ParseUrl, StopsAtNul) {
    std::string scheme, host, path;
    std::uint16_t port = 0;
    bool tls = false;
    // The view is 12 bytes long and holds a NUL after "/a". The parse is expected to stop there,
    // leaving the path "/a".
    ASSERT_TRUE(parse_url(std::string_view("http://h/a\0b", 12), scheme, host, path, port, tls));
    EXPECT_EQ(path, "/a");
}

}  // namespace
}  // namespace qm::test
