/*
 * Encodes bytes to padded Base64 and decodes it back, both through the same 64-character alphabet.
 * Decoding looks each character up in a 256-entry table that is built at compile time from that
 * alphabet.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace qm {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index of each byte in the alphabet, -1 for every other byte.
constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    // Every byte outside the alphabet, '=' included, stays -1, and the decoder reads -1 as an
    // invalid character.
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = std::int8_t(i);
    return t;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(const void* bytes, std::size_t length) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    std::string out;
    // Four characters are reserved for each started group of three bytes: 5 bytes reserve (5 + 2)
    // / 3 * 4 = 8.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < length so that a length below 3 cannot wrap. Only whole groups run here;
    // a remainder of 1 or 2 bytes falls to the branches below.
    for (; i + 2 < length; i += 3) {
        const unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        out.push_back(kAlphabet[b0 >> 2]);
        out.push_back(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        out.push_back(kAlphabet[((b1 & 15) << 2) | (b2 >> 6)]);
        out.push_back(kAlphabet[b2 & 63]);
    }
    // One byte left over makes two characters and two pads. For "M" (0x4D): 0x4D >> 2 = 19 gives
    // 'T', (0x4D & 3) << 4 = 16 gives 'Q', so the output is "TQ==".
    if (length - i == 1) {
        const unsigned b0 = in[i];
        out.push_back(kAlphabet[b0 >> 2]);
        out.push_back(kAlphabet[(b0 & 3) << 4]);
        out.append("==");
    } else if (length - i == 2) {
        const unsigned b0 = in[i], b1 = in[i + 1];
        out.push_back(kAlphabet[b0 >> 2]);
        out.push_back(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        out.push_back(kAlphabet[(b1 & 15) << 2]);
        out.push_back('=');
    }
    return out;
}

std::string base64_decode(std::string_view text, std::size_t& decoded_count, bool& ok) {
    // An embedded NUL ends the text, as the terminator would.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);

    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::size_t pos = 0;
    ok = false;
    for (;;) {
        while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
        if (pos == text.size()) {
            ok = true;
            break;
        }
        // Examine the group's characters in order; the end of the text counts as an invalid one.
        int v[4];
        bool pad[4] = {false, false, false, false};
        bool valid = true;
        for (int k = 0; k < 4; ++k) {
            if (pos + k >= text.size()) {
                valid = false;
                break;
            }
            const char c = text[pos + k];
            // '=' is accepted only in the last two places of a group. A padded group still
            // advances pos by four, and decoding continues with the next group.
            if (k >= 2 && c == '=') {
                pad[k] = true;
                v[k] = 0;
                continue;
            }
            v[k] = kDecode[static_cast<unsigned char>(c)];
            if (v[k] < 0) {
                valid = false;
                break;
            }
        }
        if (!valid) break;
        pos += 4;
        out.push_back(char((v[0] << 2) | (v[1] >> 4)));
        if (pad[2]) continue;
        // The & 0xff drops the bits of v[1] that the shift pushed past the low byte.
        out.push_back(char(((v[1] << 4) | (v[2] >> 2)) & 0xff));
        if (pad[3]) continue;
        out.push_back(char(((v[2] << 6) | v[3]) & 0xff));
    }
    decoded_count = out.size();
    return out;
}

}  // namespace qm
