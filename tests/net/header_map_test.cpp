#include "net/header_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::test {
namespace {

TEST(HeaderMap, OrderIsUnsignedByteOrderAndFirstValueWins) {
    HeaderMap map;
    EXPECT_TRUE(set_header(map, "User-Agent", "one"));
    EXPECT_FALSE(set_header(map, "User-Agent", "two"));
    set_header(map, "Cookie", "c");
    set_header(map, "Content-Type", "t");
    set_header(map, "Authorization", "a");
    set_header(map, "accept", "x");
    set_header(map, "X\xb0", "high");  // bytes >= 0x80 sort after ASCII
    set_header(map, "Content", "prefix");
    std::vector<std::string> names;
    for (const auto& [name, value] : map) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Content", "Content-Type", "Cookie", "User-Agent",
                                               "X\xb0", "accept"}));
    EXPECT_EQ(map["User-Agent"], "one");
}

TEST(HeaderMap, FindIgnoresCaseAndLeavesValueWhenMissing) {
    HeaderMap map;
    set_header(map, "content-length", "12");
    std::string value = "untouched";
    EXPECT_TRUE(find_header(map, "Content-Length", value));
    EXPECT_EQ(value, "12");
    value = "untouched";
    EXPECT_FALSE(find_header(map, "Content-Type", value));
    EXPECT_EQ(value, "untouched");
}

TEST(HeaderMap, TrimSpacesTouchesOnlySpaces) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"}, {"\tx ", "\tx"}, {"   ", ""}, {"", ""}, {"x", "x"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        trim_spaces(text);
        EXPECT_EQ(text, c.out) << '"' << c.in << '"';
    }
}

TEST(HeaderMap, ParseHead) {
    struct Case {
        const char* name;
        std::string head;
        bool ok;
        const char* version;
        const char* status;
        const char* reason;
        HeaderMap headers;
    } cases[] = {
        {.name = "reason with inner space",
         .head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\n",
         .ok = true,
         .version = "HTTP/1.1",
         .status = "404",
         .reason = "Not Found",
         .headers = {{"Content-Type", "text/plain"}}},
        {.name = "no reason keeps the old one",
         .head = "HTTP/1.1 200\r\n\r\n",
         .ok = true,
         .version = "HTTP/1.1",
         .status = "200",
         .reason = "old",
         .headers = {}},
        {.name = "status line without space",
         .head = "HTTP/1.1\r\nA: b\r\n\r\n",
         .ok = false,
         .version = "",
         .status = "",
         .reason = "old",
         .headers = {}},
        {.name = "no status line at all",
         .head = "\r\nA: b\r\n\r\n",
         .ok = false,
         .version = "",
         .status = "",
         .reason = "old",
         .headers = {}},
        {.name = "Set-Cookie lines merge in arrival order, first spelling kept",
         .head = "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nset-cookie: HWWAFSESID=xyz\r\n\r\n",
         .ok = true,
         .version = "HTTP/1.1",
         .status = "200",
         .reason = "OK",
         .headers = {{"Set-Cookie", "a=1; Path=/; HWWAFSESID=xyz"}}},
        {.name = "spaces around the colon trimmed, tab kept, lines without colon skipped",
         .head = "HTTP/1.0 200 OK\r\n  X-Name  :  v  \r\nX-Tab:\tv\r\ngarbage\r\n folded: line\r\nEmpty:\r\n\r\nAfter: "
                 "no\r\n",
         .ok = true,
         .version = "HTTP/1.0",
         .status = "200",
         .reason = "OK",
         .headers = {{"X-Name", "v"}, {"X-Tab", "\tv"}, {"folded", "line"}, {"Empty", ""}}},
        {.name = "value keeps later colons",
         .head = "HTTP/1.1 302 Found\r\nLocation: http://h:81/x\r\n\r\n",
         .ok = true,
         .version = "HTTP/1.1",
         .status = "302",
         .reason = "Found",
         .headers = {{"Location", "http://h:81/x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string version, status, reason = "old";
        HeaderMap map;
        EXPECT_EQ(parse_head(c.head, version, status, reason, map), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(map, c.headers);
    }
}

TEST(HeaderMap, LowerCaseContentLengthIsFound) {
    std::string version, status, reason;
    HeaderMap map;
    ASSERT_TRUE(parse_head("HTTP/1.1 200 OK\r\ncontent-length: 42\r\n\r\n", version, status, reason, map));
    std::string value;
    ASSERT_TRUE(find_header(map, "Content-Length", value));
    EXPECT_EQ(value, "42");
}

}  // namespace
}  // namespace qm::test
