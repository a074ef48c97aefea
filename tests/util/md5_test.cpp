/*
 * Tests an MD5 hasher whose update takes a message in any number of pieces before finish writes
 * the 16-byte digest. The cases cover the standard vectors, uneven piece sizes, and lengths around
 * the padding limits. They also check that finish returns the object to its starting state, and
 * that the 64-bit bit count carries from its low word to its high word.
 */
#include "util/md5.h"

#include <gtest/gtest.h>

namespace qm::test {
namespace {

// Feeds data in chunks of piece bytes, with the last chunk shorter, so block boundaries fall
// inside and between update calls. An empty input makes no update call at all.
std::string digest_in_pieces(std::string_view data, std::size_t piece) {
    Md5 md5;
    for (std::size_t i = 0; i < data.size(); i += piece) md5.update(data.data() + i, std::min(piece, data.size() - i));
    std::uint8_t digest[16];
    md5.finish(digest);
    return to_hex(digest, 16);
}

TEST(Md5, Rfc1321Vectors) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {.input = "", .digest = "d41d8cd98f00b204e9800998ecf8427e"},
        {.input = "a", .digest = "0cc175b9c0f1b6a831c399e269772661"},
        {.input = "abc", .digest = "900150983cd24fb0d6963f7d28e17f72"},
        {.input = "message digest", .digest = "f96b697d7cb7938d525a2f31aaf161d0"},
        {.input = "abcdefghijklmnopqrstuvwxyz", .digest = "c3fcd3d76192e4007dfb496cca67e13b"},
        {.input = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         .digest = "d174ab98d277d9f5a5611c2c9f419d9f"},
        {.input = "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         .digest = "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(md5_hex(c.input), c.digest);
        // Piece sizes on both sides of the 64-byte block make the hasher join partial blocks
        // across calls.
        for (std::size_t piece : {1u, 3u, 7u, 63u, 64u, 65u}) EXPECT_EQ(digest_in_pieces(c.input, piece), c.digest);
    }
}

// 55 bytes is the longest message whose 0x80 byte and 8-byte length still fit in its last block
// (55 + 1 + 8 = 64); 56 bytes forces an extra block.
TEST(Md5, PaddingBoundaries) {
    // Reference digests of runs of 'a' around the 56- and 64-byte boundaries.
    const struct {
        std::size_t length;
        const char* digest;
    } cases[] = {
        {.length = 55, .digest = "ef1772b6dff9a122358552954ad0df65"},
        {.length = 56, .digest = "3b0c8ac703f828b04c6c197006d17218"},
        {.length = 63, .digest = "b06521f39153d618550606be297466d5"},
        {.length = 64, .digest = "014842d480b571495a4a0363793f7367"},
        {.length = 65, .digest = "c743a45e0d2e6a95cb859adae0248435"},
        {.length = 1000000, .digest = "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string data(c.length, 'a');
        EXPECT_EQ(md5_hex(data), c.digest);
        EXPECT_EQ(digest_in_pieces(data, 17), c.digest);
    }
}

TEST(Md5, FinishResetsForTheNextMessage) {
    Md5 md5;
    std::uint8_t digest[16];
    md5.update("message digest", 14);
    md5.finish(digest);
    // After finish, the state holds the MD5 initial word again, the bit count is zero and the
    // padding still begins with 0x80. The second message therefore hashes as if the object were
    // new.
    EXPECT_EQ(md5.state[0], 0x67452301u);
    EXPECT_EQ(md5.bit_count[0], 0u);
    EXPECT_EQ(md5.padding[0], 0x80);
    md5.update("abc", 3);
    md5.finish(digest);
    EXPECT_EQ(to_hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, BitCountCarriesIntoHighWord) {
    Md5 md5;
    md5.bit_count[0] = 0xFFFFFFF8u;  // one byte short of the carry, buffer index 63
    md5.update("x", 1);
    // One byte adds 8 bits: 0xFFFFFFF8 + 8 wraps the low word to 0 and carries 1 into the high
    // word. Since 0xFFFFFFF8 / 8 mod 64 = 63, the byte also completes a block.
    EXPECT_EQ(md5.bit_count[0], 0u);
    EXPECT_EQ(md5.bit_count[1], 1u);
}

TEST(Md5, ToHexSeparators) {
    const std::uint8_t bytes[] = {0x0A, 0xFF};
    // The separator goes only between bytes, never after the last one, and zero bytes give an
    // empty string.
    EXPECT_EQ(to_hex(bytes, 2), "0aff");
    EXPECT_EQ(to_hex(bytes, 2, ":"), "0a:ff");
    EXPECT_EQ(to_hex(bytes, 1, ":"), "0a");
    EXPECT_EQ(to_hex(bytes, 0, ":"), "");
}

}  // namespace
}  // namespace qm::test
