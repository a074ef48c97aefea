/*
 * Splits an http or https URL into scheme, host, path, port and TLS flag, and brackets an IPv6
 * host again for reuse. parse_url works on views into the input and assigns its outputs only after
 * every check passes, so a rejected URL leaves them untouched.
 */
#include "net/url.h"

#include "util/ascii.h"

namespace qm {

bool parse_url(std::string_view url, std::string& scheme, std::string& host, std::string& path, std::uint16_t& port,
               bool& use_tls) {
    // The URL is a text: it ends at its first NUL byte.
    url = url.substr(0, url.find('\0'));
    if (url.empty()) return false;

    std::string_view out_scheme = "http";
    // Wider than a port, so that digit accumulation can pass 65535 before the range check catches
    // it.
    std::uint32_t out_port = 80;
    bool out_tls = false;
    std::string_view rest = url;
    const std::size_t sep = url.find("://");
    if (sep != std::string_view::npos) {
        const std::string_view given = url.substr(0, sep);
        if (ascii_iequals(given, "https")) {
            out_scheme = "https";
            out_port = 443;
            out_tls = true;
        } else if (!ascii_iequals(given, "http")) {
            return false;
        }
        rest = url.substr(sep + 3);
    }

    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    // The path's leading slash is dropped here and put back when the path is built.
    const std::string_view remainder = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (authority.empty()) return false;

    std::string_view out_host = authority;
    // The last colon, so that only a trailing port is split off.
    std::size_t colon = authority.rfind(':');
    if (authority.front() == '[') {
        // An IPv6 literal: its colons are not the port's.
        const std::size_t close = authority.find(']');
        // close == 1 is the empty literal "[]".
        if (close == std::string_view::npos || close == 1) return false;
        out_host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return false;
        // For "[::1]:11434", close is 4, after is ":11434" and colon becomes 5, an offset within
        // authority.
        colon = after.empty() ? std::string_view::npos : close + 1;
    } else if (colon != std::string_view::npos) {
        out_host = authority.substr(0, colon);
    }
    if (colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        if (!digits.empty()) {
            // Leading digits only; a value that does not fit a port becomes 0
            // rather than wrapping round to some other port.
            std::uint32_t value = 0;
            for (char c : digits) {
                if (!ascii_is_digit(c)) break;
                value = value * 10 + std::uint32_t(c - '0');
                // "70000" passes 65535 at its fifth digit and becomes 0.
                if (value > 65535) {
                    value = 0;
                    break;
                }
            }
            // "host:" keeps the scheme's default port; "host:x" gives 0.
            out_port = value;
        }
    }

    scheme.assign(out_scheme);
    host.assign(out_host);
    // Remainder "a?b" gives "/a?b"; no remainder gives "/".
    std::string full_path(remainder.size() + 1, '/');
    remainder.copy(full_path.data() + 1, remainder.size());
    path = std::move(full_path);
    port = static_cast<std::uint16_t>(out_port);
    use_tls = out_tls;
    return true;
}

std::string host_for_url(std::string_view host) {
    // "::1" gives "[::1]"; "example.org" is returned as it is.
    if (host.find(':') == std::string_view::npos) return std::string(host);
    std::string out;
    out.reserve(host.size() + 2);
    out += '[';
    out += host;
    out += ']';
    return out;
}

}  // namespace qm
