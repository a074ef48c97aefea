/*
 * Computes MD5 in a streaming way. update buffers input into 64-byte blocks and runs transform on
 * each full block. finish appends padding led by 0x80 and the 64-bit little-endian bit count,
 * writes the four state words out as the digest, then wipes and re-initialises so the object can
 * hash a new message. md5_hex wraps one update and one finish, and to_hex prints the digest.
 */
#include "util/md5.h"

#include <cstring>

namespace qm {

namespace {

// MD5 reads and writes its 32-bit words least significant byte first on every host, so the bytes
// are assembled explicitly rather than copied.
inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// Valid for n in 1..31. Every shift used by the steps lies between 4 and 23, so the x >> 32 case
// never arises.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four round functions in forms that need the fewest operations.
#define QM_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// G picks x where z has 1 bits and y elsewhere, just as F picks y or z by the bits of x.
#define QM_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define QM_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define QM_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, so it must stand on its own line or in a braced block, never as the
// sole body of an unbraced if or loop.
#define QM_MD5_STEP(f, a, b, c, d, x, s, ac)           \
    (a) += f((b), (c), (d)) + (x) + std::uint32_t(ac); \
    (a) = rotl((a), (s)) + (b)

}  // namespace

Md5::Md5() { init(); }

Md5::~Md5() = default;

// Sets the four standard MD5 starting words. padding becomes 0x80 followed by zeros, and every
// finish reuses it.
void Md5::init() {
    bit_count[0] = bit_count[1] = 0;
    state[0] = 0x67452301u;
    state[1] = 0xefcdab89u;
    state[2] = 0x98badcfeu;
    state[3] = 0x10325476u;
    std::memset(buffer, 0, sizeof buffer);
    std::memset(padding, 0, sizeof padding);
    padding[0] = 0x80;
}

void Md5::update(const void* data, std::size_t length) {
    const auto* input = static_cast<const std::uint8_t*>(data);
    // The number of bytes already waiting in buffer: the byte count modulo 64, read before the
    // count is raised.
    std::size_t index = (bit_count[0] >> 3) & 0x3f;

    // 64-bit bit count kept as two words, low word first.
    const std::uint64_t bits = (std::uint64_t(bit_count[1]) << 32 | bit_count[0]) + (std::uint64_t(length) << 3);
    bit_count[0] = std::uint32_t(bits);
    bit_count[1] = std::uint32_t(bits >> 32);

    const std::size_t free_space = 64 - index;
    std::size_t i = 0;
    // Example: with 60 bytes waiting and 10 arriving, 4 bytes fill the buffer and it is
    // transformed. No whole block follows (4 + 63 < 10 fails), so the last 6 bytes start a fresh
    // buffer at index 0.
    if (length >= free_space) {
        std::memcpy(buffer + index, input, free_space);
        transform(buffer);
        for (i = free_space; i + 63 < length; i += 64) transform(input + i);
        index = 0;
    }
    if (length > i) std::memcpy(buffer + index, input + i, length - i);
}

void Md5::finish(std::uint8_t digest[16]) {
    // The count is captured before padding because the update calls below raise it.
    std::uint8_t count_bytes[8];
    store_le32(count_bytes, bit_count[0]);
    store_le32(count_bytes + 4, bit_count[1]);

    const std::size_t index = (bit_count[0] >> 3) & 0x3f;
    // Padding stops 8 bytes short of a block boundary. Index 10 pads 46 bytes; index 60 pads 60
    // bytes, so the count lands at byte 56 of the next block.
    const std::size_t pad_length = index < 56 ? 56 - index : 120 - index;
    update(padding, pad_length);
    update(count_bytes, 8);

    // The count's update completes the final block, so state now holds the result.
    for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, state[i]);

    // Wipe what was hashed, then start over for the next message.
    std::memset(state, 0, sizeof state);
    std::memset(bit_count, 0, sizeof bit_count);
    std::memset(buffer, 0, sizeof buffer);
    // Restores the starting words and zero counts, so the same object can hash the next message.
    init();
}

void Md5::transform(const std::uint8_t block[64]) {
    std::uint32_t x[16];
    // x holds the block as sixteen little-endian words. The steps rotate the roles of a, b, c and
    // d and take message words in each round's fixed order.
    for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    QM_MD5_STEP(QM_MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
    QM_MD5_STEP(QM_MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
    QM_MD5_STEP(QM_MD5_F, c, d, a, b, x[2], 17, 0x242070db);
    QM_MD5_STEP(QM_MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
    QM_MD5_STEP(QM_MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
    QM_MD5_STEP(QM_MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
    QM_MD5_STEP(QM_MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
    QM_MD5_STEP(QM_MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
    QM_MD5_STEP(QM_MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
    QM_MD5_STEP(QM_MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
    QM_MD5_STEP(QM_MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
    QM_MD5_STEP(QM_MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
    QM_MD5_STEP(QM_MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
    QM_MD5_STEP(QM_MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
    QM_MD5_STEP(QM_MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
    QM_MD5_STEP(QM_MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

    QM_MD5_STEP(QM_MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
    QM_MD5_STEP(QM_MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
    QM_MD5_STEP(QM_MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
    QM_MD5_STEP(QM_MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    QM_MD5_STEP(QM_MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
    QM_MD5_STEP(QM_MD5_G, d, a, b, c, x[10], 9, 0x02441453);
    QM_MD5_STEP(QM_MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
    QM_MD5_STEP(QM_MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    QM_MD5_STEP(QM_MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
    QM_MD5_STEP(QM_MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
    QM_MD5_STEP(QM_MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
    QM_MD5_STEP(QM_MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
    QM_MD5_STEP(QM_MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
    QM_MD5_STEP(QM_MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    QM_MD5_STEP(QM_MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
    QM_MD5_STEP(QM_MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    QM_MD5_STEP(QM_MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
    QM_MD5_STEP(QM_MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
    QM_MD5_STEP(QM_MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
    QM_MD5_STEP(QM_MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
    QM_MD5_STEP(QM_MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
    QM_MD5_STEP(QM_MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    QM_MD5_STEP(QM_MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    QM_MD5_STEP(QM_MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
    QM_MD5_STEP(QM_MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
    QM_MD5_STEP(QM_MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
    QM_MD5_STEP(QM_MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
    QM_MD5_STEP(QM_MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
    QM_MD5_STEP(QM_MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
    QM_MD5_STEP(QM_MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
    QM_MD5_STEP(QM_MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    QM_MD5_STEP(QM_MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

    QM_MD5_STEP(QM_MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
    QM_MD5_STEP(QM_MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
    QM_MD5_STEP(QM_MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
    QM_MD5_STEP(QM_MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
    QM_MD5_STEP(QM_MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
    QM_MD5_STEP(QM_MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    QM_MD5_STEP(QM_MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
    QM_MD5_STEP(QM_MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
    QM_MD5_STEP(QM_MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    QM_MD5_STEP(QM_MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    QM_MD5_STEP(QM_MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
    QM_MD5_STEP(QM_MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
    QM_MD5_STEP(QM_MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
    QM_MD5_STEP(QM_MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
    QM_MD5_STEP(QM_MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    QM_MD5_STEP(QM_MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding the round results to the previous state chains this block onto the blocks before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Writes lower-case hex with the separator only between bytes: {0xAB, 0x01} with ":" gives
// "ab:01".
std::string to_hex(const std::uint8_t* bytes, std::size_t count, std::string_view separator) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    if (count == 0) return out;
    // The count == 0 return above keeps count - 1 from wrapping here.
    out.reserve(count * 2 + (count - 1) * separator.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out.append(separator);
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// Hashes the whole string in one update and returns the 16-byte digest as hex.
std::string md5_hex(std::string_view data) {
    Md5 md5;
    md5.update(data.data(), data.size());
    std::uint8_t digest[16];
    md5.finish(digest);
    return to_hex(digest, 16);
}

}  // namespace qm
