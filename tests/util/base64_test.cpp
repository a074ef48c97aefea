/*
 * Tests the Base64 encoder and a decoder that reports, through out-parameters, the number of bytes
 * decoded and whether the whole text was valid. The cases fix how decoding treats line breaks,
 * padding in mid-text, a NUL byte and invalid groups, and that encoded text never holds line
 * breaks.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace qm::test {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesRfc4648Vectors) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {.plain = "", .encoded = ""},
        {.plain = "f", .encoded = "Zg=="},
        {.plain = "fo", .encoded = "Zm8="},
        {.plain = "foo", .encoded = "Zm9v"},
        {.plain = "foob", .encoded = "Zm9vYg=="},
        {.plain = "fooba", .encoded = "Zm9vYmE="},
        {.plain = "foobar", .encoded = "Zm9vYmFy"},
        {.plain = "abc", .encoded = "YWJj"},
        {.plain = "a", .encoded = "YQ=="},
        {.plain = "ab", .encoded = "YWI="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        const std::string plain = c.plain;
        EXPECT_EQ(base64_encode(plain.data(), plain.size()), c.encoded);
        // count and ok start at values the decoder must overwrite, so a call that left them alone
        // fails.
        std::size_t count = 99;
        bool ok = false;
        EXPECT_EQ(base64_decode(c.encoded, count, ok), plain);
        EXPECT_EQ(count, plain.size());
        EXPECT_TRUE(ok);
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
    for (std::size_t n = 0; n <= bytes.size(); n += 37) {
        // Each piece is the first n bytes plus 0, 1 or 2 bytes from the end (256 - n % 3). For n =
        // 37 that is 37 + 1 = 38 bytes, and for n = 74 it is 74 + 2 = 76, so the lengths cover
        // different remainders modulo 3.
        const std::string part = bytes.substr(0, n) + bytes.substr(256 - n % 3);
        const std::string text = base64_encode(part.data(), part.size());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        std::size_t count = 0;
        bool ok = false;
        EXPECT_EQ(base64_decode(text, count, ok), part);
        EXPECT_TRUE(ok);
    }
}

// Groups decoded before the first bad one are still returned, with ok false. CR and LF between
// groups are skipped, but a space, as in "YW Jj", fails the first group at once.
TEST(Base64, DecodingStopsAtTheFirstInvalidGroup) {
    const struct {
        std::string text;
        std::string decoded;
        bool ok;
    } cases[] = {
        {.text = "YWJj", .decoded = "abc", .ok = true},
        {.text = "YW Jj", .decoded = "", .ok = false},
        {.text = "YWJj\r\nYWJj", .decoded = "abcabc", .ok = true},
        {.text = "\nYWJj\n", .decoded = "abc", .ok = true},
        {.text = "YQ==YWJj", .decoded = "aabc", .ok = true},  // padding does not end the input
        {.text = "YWJ", .decoded = "", .ok = false},          // ends inside a group
        {.text = "", .decoded = "", .ok = true},
        {.text = "YWJjYW\nJj", .decoded = "abc", .ok = false},  // line break inside a group
        {.text = "YWJj=WJj", .decoded = "abc", .ok = false},    // '=' in a group's first place
        {.text = "YWJj\xC3\xA9WJj", .decoded = "abc", .ok = false},
        {.text = "YWJj\0YWJj"s, .decoded = "abc", .ok = true},  // NUL ends the text
        {.text = "YQ=x", .decoded = "a", .ok = true},           // c3 unused after '=' in c2
        {.text = "YWI=", .decoded = "ab", .ok = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t count = 99;
        // ok starts opposite to the expected value, so every case proves the decoder set it.
        bool ok = !c.ok;
        EXPECT_EQ(base64_decode(c.text, count, ok), c.decoded);
        EXPECT_EQ(count, c.decoded.size());
        EXPECT_EQ(ok, c.ok);
    }
}

}  // namespace
}  // namespace qm::test
