#include "chat/session_cookie.h"

#include "net/header_map.h"
#include "net/http_client.h"
#include "util/ascii.h"

namespace qm {
namespace {

// Security: the value goes back out in a request header, so one carrying a
// control character (a line break would add a header of the peer's choosing)
// is not kept.
bool is_header_safe(std::string_view value) {
    for (char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

void examine_piece(std::string_view piece, std::string& waf_cookie) {
    piece = ascii_trim(piece);
    if (piece.empty()) return;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) return;
    std::string_view name = piece.substr(0, eq);
    while (!name.empty() && ascii_is_space(name.back())) name.remove_suffix(1);
    std::string_view value = piece.substr(eq + 1);
    while (!value.empty() && ascii_is_space(value.front())) value.remove_prefix(1);
    if (!ascii_iequals(name, "HWWAFSESID")) return;
    if (value != waf_cookie && is_header_safe(value)) waf_cookie.assign(value);
}

}  // namespace

void take_session_cookie(std::string_view set_cookie, std::string& waf_cookie) {
    // Only text followed by a ";" is examined; what follows the last ";" is not.
    std::size_t start = 0;
    for (std::size_t semi = set_cookie.find(';'); semi != std::string_view::npos; semi = set_cookie.find(';', start)) {
        examine_piece(set_cookie.substr(start, semi - start), waf_cookie);
        start = semi + 1;
    }
}

void take_session_cookie(const HttpClient& client, std::string& waf_cookie) {
    std::string value;
    if (!find_header(client.response_headers, "Set-Cookie", value)) return;
    take_session_cookie(value, waf_cookie);
}

}  // namespace qm
