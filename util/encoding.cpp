/*
 * Converts between UTF-8 and UTF-16 by hand, turning malformed input into U+FFFD. GBK goes through
 * iconv with one descriptor per direction per thread, driven by run_iconv, which writes '?' where
 * iconv stops and then resumes after the bad character. utf8_to_ansi chains both paths through
 * UTF-16. ansi_to_utf8 and utf8_to_ansi return pure-ASCII input as a copy, since GBK and UTF-8
 * spell ASCII alike.
 */
#include "util/encoding.h"

#include <iconv.h>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace qm {

namespace {

// ---- UTF-8 and UTF-16, done by hand so invalid input can be replaced precisely.

constexpr char16_t kReplacement = 0xFFFD;

// ORing all the bytes leaves the top bit set if any byte is 0x80 or above.
bool is_ascii(std::string_view s) {
    unsigned char any = 0;
    for (char c : s) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// The encoded length grows at 0x80, 0x800 and 0x10000; for example, U+4E2D becomes E4 B8 AD.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// ---- GBK through iconv.

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle open_iconv(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as (iconv_t)-1. The empty handle returned then yields a null
    // descriptor, for which run_iconv returns an empty string.
    if (cd == reinterpret_cast<iconv_t>(-1)) return IconvHandle();
    return IconvHandle(cd);
}

// UTF-16 in native byte order lets char16_t data go to iconv without swapping.
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// iconv descriptors carry conversion state, so each thread keeps its own.
iconv_t gbk_to_utf8_descriptor() {
    // The descriptor is opened on the first call in each thread and closed by IconvCloser at
    // thread exit. A failed open stays null for that thread.
    thread_local IconvHandle cd = open_iconv("UTF-8", "CP936");
    return static_cast<iconv_t>(cd.get());
}

iconv_t utf16_to_gbk_descriptor() {
    thread_local IconvHandle cd = open_iconv("CP936", kUtf16);
    return static_cast<iconv_t>(cd.get());
}

// Runs `cd` over the input. glibc stops at a sequence it cannot convert instead
// of substituting, so the loop writes `replacement` for it, skips the bytes
// `invalid_length` names and goes on, as the platform conversion does.
template <typename InvalidLength>
std::string run_iconv(iconv_t cd, const char* in, std::size_t in_length, std::size_t capacity,
                      InvalidLength invalid_length) {
    std::string out;
    if (cd == nullptr || in_length == 0) return out;
    // Resets any shift state left by an earlier run in this thread.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.resize(capacity);
    std::size_t used = 0;
    char* in_ptr = const_cast<char*>(in);
    std::size_t in_left = in_length;
    while (in_left > 0) {
        char* out_ptr = out.data() + used;
        std::size_t out_left = out.size() - used;
        const std::size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        // The count is taken from out_left because a resize may move out.data().
        used = out.size() - out_left;
        if (r != static_cast<std::size_t>(-1)) break;
        // Growth also runs when fewer than 4 bytes are free, which keeps room for the '?' written
        // below. The remaining input is then retried into the larger buffer.
        if (errno == E2BIG || out.size() - used < 4) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        if (errno != EILSEQ && errno != EINVAL) return std::string();
        // One replacement character per invalid or unmappable character.
        out[used++] = '?';
        if (errno == EINVAL) break;  // an incomplete sequence at the end
        const std::size_t skip = invalid_length(in_ptr, in_left);
        in_ptr += skip;
        in_left -= skip;
    }
    out.resize(used);
    return out;
}

}  // namespace

std::u16string utf8_to_wide(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned b = s[i];
        if (b < 0x80) {
            out.push_back(char16_t(b));
            ++i;
            continue;
        }
        int need;
        std::uint32_t cp;
        // Only the first continuation byte may use a narrowed range; the loop resets lo and hi to
        // 0x80..0xBF after it.
        unsigned lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;  // no overlong forms
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            // C0, C1, F5..FF and stray continuation bytes each become one U+FFFD.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        ++i;
        bool valid = true;
        for (int k = 0; k < need; ++k) {
            // The failing byte is not consumed: E4 B8 41 gives U+FFFD, then 'A'.
            if (i >= n || s[i] < lo || s[i] > hi) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (s[i] & 0x3F);
            ++i;
            lo = 0x80;
            hi = 0xBF;
        }
        // The longest invalid start is replaced as one character; the byte that
        // broke it starts the next one.
        if (!valid) {
            out.push_back(kReplacement);
        } else if (cp >= 0x10000) {
            // Above U+FFFF the code point becomes a surrogate pair. For U+1F600, 0xF600 remains;
            // 0xF600 >> 10 = 0x3D gives D83D, and the low 10 bits give DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 | (cp >> 10)));
            out.push_back(char16_t(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string wide_to_utf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size() * 3);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const std::uint32_t u = wide[i];
        // A high surrogate joins the next unit only when that unit is a low surrogate. Otherwise
        // the unit falls to the lone-surrogate branch.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, kReplacement);  // a lone surrogate
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string wide_to_ansi(std::u16string_view wide) {
    if (wide.empty()) return std::string();
    // Skip one character: a surrogate pair as a whole, anything else one unit.
    auto invalid_length = [](const char* p, std::size_t left) -> std::size_t {
        char16_t units[2] = {0, 0};
        std::memcpy(units, p, left >= 4 ? 4 : 2);
        if (left >= 4 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF) return 4;
        return 2;
    };
    return run_iconv(utf16_to_gbk_descriptor(), reinterpret_cast<const char*>(wide.data()),
                     wide.size() * sizeof(char16_t), wide.size() * 2 + 16, invalid_length);
}

std::string ansi_to_utf8(std::string_view ansi) {
    if (is_ascii(ansi)) return std::string(ansi);
    auto invalid_length = [](const char*, std::size_t) -> std::size_t { return 1; };
    // Each invalid GBK byte is skipped on its own. The capacity is only a first guess, and
    // run_iconv grows it when the output runs longer.
    return run_iconv(gbk_to_utf8_descriptor(), ansi.data(), ansi.size(), ansi.size() * 3 / 2 + 16, invalid_length);
}

std::string utf8_to_ansi(std::string_view utf8) {
    if (is_ascii(utf8)) return std::string(utf8);
    // Because the text goes through utf8_to_wide first, malformed UTF-8 is already U+FFFD before
    // iconv sees it.
    return wide_to_ansi(utf8_to_wide(utf8));
}

}  // namespace qm
