#include "util/numbers.h"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>

#include "util/ascii.h"

namespace qm {

std::string format_u64(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string format_i64(std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string format_fixed(double v, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 300) decimals = 300;
    // Enough for the largest double (309 integer digits) plus sign, point and decimals.
    char buf[320 + 310];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return std::string();
    return std::string(buf, r.ptr);
}

namespace {

// Position after leading white space, and the sign (if any) skipped.
std::size_t skip_space_and_sign(std::string_view s, bool& negative) {
    std::size_t i = 0;
    while (i < s.size() && ascii_is_space(s[i])) ++i;
    negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    return i;
}

}  // namespace

std::int64_t parse_i64_prefix(std::string_view s) {
    bool negative;
    std::size_t i = skip_space_and_sign(s, negative);
    // Accumulate the magnitude unsigned so the most negative value fits.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    bool saturated = false;
    for (; i < s.size() && ascii_is_digit(s[i]); ++i) {
        const unsigned digit = unsigned(s[i] - '0');
        if (saturated) continue;
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            saturated = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
    return std::int64_t(magnitude);
}

std::uint64_t parse_u64_prefix(std::string_view s) {
    bool negative;
    std::size_t i = skip_space_and_sign(s, negative);
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (; i < s.size() && ascii_is_digit(s[i]); ++i) {
        const unsigned digit = unsigned(s[i] - '0');
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    // A count cannot be negative: a minus sign gives 0 rather than a huge wrapped value.
    return negative ? 0 : value;
}

double parse_double_prefix(std::string_view s) {
    bool negative;
    std::size_t i = skip_space_and_sign(s, negative);
    std::string_view rest = s.substr(i);
    // from_chars would accept a second sign; atof does not.
    if (rest.empty() || rest[0] == '-' || rest[0] == '+') return 0.0;
    double value = 0.0;
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return 0.0;
    if (r.ec == std::errc::result_out_of_range) {
        // Rare: let strtod in the "C" locale pick infinity or the underflow result.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        std::string copy(rest.substr(0, std::size_t(r.ptr - rest.data())));
        value = c_locale ? strtod_l(copy.c_str(), nullptr, c_locale) : 0.0;
    }
    return negative ? -value : value;
}

}  // namespace qm
