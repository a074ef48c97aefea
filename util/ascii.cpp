/*
 * Compares without regard to case, lowers and trims over plain bytes using the constexpr helpers
 * of ascii.h. Only ASCII letters and the six white-space bytes are ever changed or dropped.
 */
#include "util/ascii.h"

namespace qm {

int ascii_icompare(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
        // Bytes compare as unsigned, so a GBK byte such as 0xB0 sorts after every ASCII byte.
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string ascii_to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string_view ascii_trim(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end && ascii_is_space(s[begin])) ++begin;
    while (end > begin && ascii_is_space(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

}  // namespace qm
