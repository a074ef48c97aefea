/*
 * Helpers shared by the search request and the service test: a printf-like filler that only
 * splices strings the caller has already prepared, the common header set for the search service,
 * and a clamped decimal parse.
 */
#include "search/search_texts.h"

#include <cstdint>
#include <limits>

#include "net/browser_agent.h"
#include "net/http_client.h"
#include "util/numbers.h"

namespace qm {

std::string fill_format(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(format.size() + 64);
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A '%' as the last byte, or before any other character, is copied as it is. Once `args`
        // runs out, a specifier adds nothing: "%d of %d" with the single argument "3" gives "3 of
        // ".
        if (c == '%' && i + 1 < format.size()) {
            char spec = format[i + 1];
            if (spec == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (spec == 's' || spec == 'd') {
                if (next != args.end()) out += *next++;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

void set_search_headers(HttpClient& client, std::string_view api_key) {
    client.set_header("User-Agent", kBrowserUserAgent);
    client.set_header("Content-Type", "application/json");
    // The whole key is sent, however long: a cut key could only fail.
    std::string authorization = "Bearer ";
    authorization += api_key;
    client.set_header("Authorization", authorization);
}

int decimal_value(std::string_view text) {
    std::int64_t v = parse_i64_prefix(text);
    // Clamped so that, say, "99999999999" returns INT_MAX instead of wrapping.
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace qm
