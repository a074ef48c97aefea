/*
 * Tests conversions between GBK, UTF-8 and UTF-16. The cases fix several behaviours: embedded NUL
 * bytes pass through, a character GBK cannot hold becomes one '?', and invalid UTF-8 becomes
 * U+FFFD in the per-byte pattern shown. They also check that a bad GBK lead byte becomes '?'
 * without swallowing a following byte that cannot be its trail. Conversions running on several
 * threads at once must give the same results as on one.
 */
#include "util/encoding.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qm::test {
namespace {

using namespace std::string_literals;

const std::string kTishiGbk = "\xCC\xE1\xCA\xBE";           // 提示
const std::string kTishiUtf8 = "\xE6\x8F\x90\xE7\xA4\xBA";  // 提示
const std::u16string kTishiWide = u"\u63D0\u793A";

TEST(Encoding, ChineseRoundTripsThroughEveryDirection) {
    EXPECT_EQ(ansi_to_utf8(kTishiGbk), kTishiUtf8);
    EXPECT_EQ(utf8_to_ansi(kTishiUtf8), kTishiGbk);
    EXPECT_EQ(utf8_to_wide(kTishiUtf8), kTishiWide);
    EXPECT_EQ(wide_to_utf8(kTishiWide), kTishiUtf8);
    EXPECT_EQ(wide_to_ansi(kTishiWide), kTishiGbk);
    EXPECT_EQ(gbk("提示"), kTishiGbk);
}

TEST(Encoding, AsciiAndEmbeddedNulAreKeptWhole) {
    // Each string goes from GBK to UTF-8 and back, and also through UTF-16. The s suffix makes
    // std::string literals that keep the bytes after a NUL, which a plain char pointer would cut
    // off.
    for (const std::string& text : {"plain ASCII {\"a\":1}\r\n"s, "a\0b"s, "\0"s, "\xCC\xE1\0\xCA\xBE"s}) {
        SCOPED_TRACE(text.size());
        const std::string utf8 = ansi_to_utf8(text);
        EXPECT_EQ(utf8_to_ansi(utf8), text);
        EXPECT_EQ(wide_to_ansi(utf8_to_wide(utf8)), text);
        EXPECT_EQ(wide_to_utf8(utf8_to_wide(utf8)), utf8);
    }
    EXPECT_EQ(ansi_to_utf8("a\0b"s), "a\0b"s);
    EXPECT_EQ(utf8_to_wide("x\0y"s), u"x\0y"s);
    EXPECT_EQ(ansi_to_utf8("\xCC\xE1\0\xCA\xBE"s), "\xE6\x8F\x90\0\xE7\xA4\xBA"s);
}

TEST(Encoding, EmptyGivesEmptyEverywhere) {
    EXPECT_EQ(ansi_to_utf8(""), "");
    EXPECT_EQ(utf8_to_ansi(""), "");
    EXPECT_EQ(wide_to_ansi(u""), "");
    EXPECT_EQ(wide_to_utf8(u""), "");
    EXPECT_EQ(utf8_to_wide(""), u"");
}

// A character outside GBK yields one '?' even when it takes two UTF-16 units, so each emoji gives
// one '?', not two.
TEST(Encoding, CharactersGbkLacksBecomeOneQuestionMarkEach) {
    const struct {
        const char* utf8;
        const char* gbk;
    } cases[] = {
        {.utf8 = "a\xF0\x9F\x98\x80"
                 "b",
         .gbk = "a?b"},  // emoji (a surrogate pair)
        {.utf8 = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", .gbk = "??"},
        {.utf8 = "\xE6\x8F\x90\xEA\xB0\x80", .gbk = "\xCC\xE1?"},  // 提 then Hangul 가
        {.utf8 = "\xE2\x82\xAC", .gbk = "\x80"},                   // the euro sign of code page 936
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8_to_ansi(c.utf8), c.gbk);
    }
    // An unpaired surrogate becomes one '?' whether another character follows it or it ends the
    // text.
    EXPECT_EQ(wide_to_ansi(u"x\xD800y"), "x?y");  // lone surrogate
    EXPECT_EQ(wide_to_ansi(u"x\xD800"), "x?");    // lone surrogate at the end
}

// Malformed UTF-8 gives one U+FFFD per byte for overlong, surrogate and out-of-range sequences. A
// valid start cut short gives a single U+FFFD for the whole prefix, and decoding resumes at the
// next byte.
TEST(Encoding, InvalidUtf8BecomesReplacementCharacter) {
    const struct {
        std::string utf8;
        std::u16string wide;
    } cases[] = {
        {.utf8 = "a\xFF"
                 "b",
         .wide = u"a\uFFFDb"},
        {.utf8 = "\x80", .wide = u"\uFFFD"},
        {.utf8 = "\xC0\xAF", .wide = u"\uFFFD\uFFFD"},  // overlong: two bad bytes
        {.utf8 = "\xE6\x8F", .wide = u"\uFFFD"},        // truncated at the end
        {.utf8 = "\xE6\x8F"
                 "A",
         .wide = u"\uFFFDA"},                                               // truncated, next char kept
        {.utf8 = "\xED\xA0\x80", .wide = u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {.utf8 = "\xF4\x90\x80\x80", .wide = u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {.utf8 = "\xF0\x9F\x98\x80", .wide = u"\xD83D\xDE00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8_to_wide(c.utf8), c.wide);
    }
    // Toward GBK, an invalid UTF-8 byte ends up as one '?'. Toward UTF-8, a lone low surrogate
    // becomes the three-byte form of U+FFFD.
    EXPECT_EQ(utf8_to_ansi("a\xFF"
                           "b"),
              "a?b");
    EXPECT_EQ(wide_to_utf8(u"a\xDC00"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
}

// A lead byte is paired with the next byte only when that byte is a valid trail. A line feed is
// not, so the line feed is kept and only the lead byte becomes '?'.
TEST(Encoding, InvalidGbkBecomesQuestionMarkWithoutEatingAscii) {
    EXPECT_EQ(ansi_to_utf8("a\xFF"
                           "b"),
              "a?b");
    EXPECT_EQ(ansi_to_utf8("\xCC\n"), "?\n");  // lead byte before a line feed
    EXPECT_EQ(ansi_to_utf8("\xCC"
                           "A"),
              "\xE8\x97\xBA");                 // A is a valid trail byte
    EXPECT_EQ(ansi_to_utf8("ok\xCC"), "ok?");  // lead byte at the end
    EXPECT_EQ(ansi_to_utf8("\x80"), "\xE2\x82\xAC");
}

// 20000 repetitions build 100000 GBK bytes (5 per round) and 140000 UTF-8 bytes (7 per round), all
// of which must convert.
TEST(Encoding, LongTextConvertsInFull) {
    std::string gbk_text;
    std::string utf8_text;
    for (int i = 0; i < 20000; ++i) {
        gbk_text += kTishiGbk + "x";
        utf8_text += kTishiUtf8 + "x";
    }
    EXPECT_EQ(ansi_to_utf8(gbk_text), utf8_text);
    EXPECT_EQ(utf8_to_ansi(utf8_text), gbk_text);
}

// Four threads each run 500 rounds of both directions. Each thread counts failures in its own
// slot, so no two threads write the same element.
TEST(Encoding, ThreadsConvertIndependently) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 500; ++i) {
                if (ansi_to_utf8(kTishiGbk) != kTishiUtf8 || utf8_to_ansi(kTishiUtf8 + "\xFF") != kTishiGbk + "?")
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace qm::test
