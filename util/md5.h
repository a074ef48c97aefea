#pragma once
// MD5 message digest (RFC 1321). Answer files are named by the digest of the
// answer text, written as 32 lower-case hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

class Md5 {
public:
    Md5();
    virtual ~Md5();

    void update(const void* data, std::size_t length);
    // Writes the 16-byte digest, then wipes and re-initialises the context so
    // the object can digest another message at once.
    void finish(std::uint8_t digest[16]);

    std::uint32_t state[4];
    std::uint32_t bit_count[2];  // low word first
    std::uint8_t buffer[64];
    std::uint8_t padding[64];

private:
    void init();
    void transform(const std::uint8_t block[64]);
};

// Each byte as two lower-case hex digits, `separator` between bytes.
std::string to_hex(const std::uint8_t* bytes, std::size_t count, std::string_view separator = {});

// The 32-digit lower-case digest of `data`.
std::string md5_hex(std::string_view data);

}  // namespace qm
