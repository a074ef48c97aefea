/*
 * Checks the ASCII helpers: comparing and lowering fold only A to Z, bytes at or above 0x80
 * compare as unsigned values and stay unchanged, and trimming removes only the six ASCII
 * whitespace characters.
 */
#include "util/ascii.h"

#include <gtest/gtest.h>

namespace qm::test {
namespace {

TEST(Ascii, CompareAndFoldTouchOnlyAsciiLetters) {
    EXPECT_EQ(ascii_icompare("Content-Length", "content-length"), 0);
    EXPECT_LT(ascii_icompare("a", "B"), 0);
    EXPECT_LT(ascii_icompare("ab", "abc"), 0);
    EXPECT_GT(ascii_icompare("b", "A"), 0);
    // GBK bytes compare unsigned and are never folded.
    EXPECT_GT(ascii_icompare("\xCC", "z"), 0);
    // 0xC1 and 0xE1 differ only in the bit that ASCII case folding flips, so an equal result would
    // mean high bytes were folded.
    EXPECT_NE(ascii_icompare("\xC1", "\xE1"), 0);
    EXPECT_EQ(ascii_to_lower("AbC\xC1\xCC"), "abc\xC1\xCC");
    EXPECT_TRUE(ascii_iequals("TRUE", "true"));
}

TEST(Ascii, TrimDropsOnlyAsciiSpace) {
    EXPECT_EQ(ascii_trim(" \t\r\n\v\fx y\r\n"), "x y");
    EXPECT_EQ(ascii_trim("   "), "");
    EXPECT_EQ(ascii_trim(""), "");
    EXPECT_EQ(ascii_trim("\xA1\xA1"), "\xA1\xA1");  // GBK ideographic space stays
}

}  // namespace
}  // namespace qm::test
