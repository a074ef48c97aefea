#pragma once
// ASCII-only character helpers. Bytes at or above 0x80 are GBK lead and trail
// bytes and are never classified, folded or trimmed.
#include <string>
#include <string_view>

namespace qm {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr bool ascii_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
constexpr bool ascii_is_digit(char c) { return c >= '0' && c <= '9'; }

// Case-insensitive comparison of ASCII letters; <0, 0, >0 like strcmp.
int ascii_icompare(std::string_view a, std::string_view b);
inline bool ascii_iequals(std::string_view a, std::string_view b) { return ascii_icompare(a, b) == 0; }
std::string ascii_to_lower(std::string_view s);

// Drops ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view ascii_trim(std::string_view s);

}  // namespace qm
