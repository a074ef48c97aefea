/*
 * Decides the route of a request and reads proxy URLs. choose_proxy checks, in this order, for a
 * loopback target, the setting, the environment and the no_proxy list, and only then parses the
 * chosen URL with parse_proxy_url. That parser splits out the scheme, the percent-decoded
 * credentials, the host and the port. no_proxy_matches tests each comma-separated entry with
 * entry_matches, which accepts "*", CIDR blocks, IP literals and domain suffixes, each with an
 * optional port. The process-wide setting is one string behind a mutex, so it may be set and read
 * from different threads.
 */
#include "net/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "net/url.h"
#include "util/ascii.h"

namespace qm {
namespace {

std::mutex g_setting_mutex;
std::string g_setting;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Replaces each %XY with the byte it names, e.g. "%41" gives "A". out is cleared first, and on
// failure the partial output is left for the caller to discard.
bool percent_decode(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // Two characters must follow the '%': for "ab%4", i = 2 and i + 2 = 4 equals the size, so
        // the text is rejected.
        if (i + 2 >= in.size()) return false;
        const int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port". An unbracketed text with
// several colons is an IPv6 address without a port.
bool split_host_port(std::string_view text, std::string_view& host, std::string_view& port_text) {
    port_text = {};
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // No closing bracket, or "[]" with nothing inside, is rejected.
        if (close == std::string_view::npos || close == 1) return false;
        host = text.substr(1, close - 1);
        const std::string_view after = text.substr(close + 1);
        if (after.empty()) return true;
        if (after.front() != ':') return false;
        port_text = after.substr(1);
        return true;
    }
    // Only a single colon splits off a port: "example.com:8080" gives "example.com" and "8080",
    // while "::1" has a second colon and stays whole as the host.
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    } else {
        host = text;
    }
    return true;
}

// At most five digits, so value cannot overflow before the range check; "00080" passes as 80,
// while "0" and "65536" fail.
bool parse_port(std::string_view text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!ascii_is_digit(c)) return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Lower-cases and drops one trailing dot, so "Example.COM." equals "example.com".
std::string normal_name(std::string_view host) {
    std::string out = ascii_to_lower(host);
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

struct IpAddress {
    int family = 0;
    unsigned char bytes[16] = {};
};

// Tries IPv4, then IPv6; host names and bracketed text fail both.
bool parse_ip(std::string_view text, IpAddress& ip) {
    const std::string s(text);
    if (inet_pton(AF_INET, s.c_str(), ip.bytes) == 1) {
        ip.family = AF_INET;
        return true;
    }
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes) == 1) {
        ip.family = AF_INET6;
        return true;
    }
    return false;
}

// Compares the first `bits` bits. For bits = 20, full = 2 and rest = 4, so bytes 0 and 1 must be
// equal and byte 2 is compared under the mask 0xF0.
bool prefix_matches(const IpAddress& a, const IpAddress& b, int bits) {
    const int full = bits / 8, rest = bits % 8;
    if (std::memcmp(a.bytes, b.bytes, static_cast<std::size_t>(full)) != 0) return false;
    if (rest == 0) return true;
    const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
    return (a.bytes[full] & mask) == (b.bytes[full] & mask);
}

bool entry_matches(std::string_view entry, std::string_view host, std::uint16_t port) {
    if (entry == "*") return true;
    // A CIDR block: address/bits.
    const std::size_t slash = entry.find('/');
    if (slash != std::string_view::npos) {
        IpAddress net, target;
        std::uint16_t bits = 0;
        const std::string_view bits_text = entry.substr(slash + 1);
        // A CIDR entry matches only an IP-literal target of the same family; a host name never
        // matches one.
        if (!parse_ip(entry.substr(0, slash), net) || !parse_ip(host, target) || target.family != net.family)
            return false;
        if (bits_text.empty() || bits_text.size() > 3) return false;
        for (char c : bits_text) {
            if (!ascii_is_digit(c)) return false;
            bits = static_cast<std::uint16_t>(bits * 10 + (c - '0'));
        }
        if (bits > (net.family == AF_INET ? 32 : 128)) return false;
        return prefix_matches(net, target, bits);
    }
    std::string_view name, port_text;
    if (!split_host_port(entry, name, port_text)) return false;
    // A port in the entry limits it to that target port; without a port, every port matches.
    if (!port_text.empty()) {
        std::uint16_t want = 0;
        if (!parse_port(port_text, want) || want != port) return false;
    }
    IpAddress a, b;
    // An IP-literal entry matches only the same literal, never a name that resolves to it.
    if (parse_ip(name, a)) return parse_ip(host, b) && a.family == b.family && std::memcmp(a.bytes, b.bytes, 16) == 0;
    // A domain: the name itself and every name below it; a leading dot
    // changes nothing.
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    const std::string want = normal_name(name);
    const std::string have = normal_name(host);
    if (want.empty()) return false;
    if (have == want) return true;
    // The suffix must start at a dot: "example.com" matches "api.example.com" because have[3] is
    // '.', but not "badexample.com".
    return have.size() > want.size() && have.compare(have.size() - want.size(), want.size(), want) == 0 &&
           have[have.size() - want.size() - 1] == '.';
}

// An empty variable counts as unset, so http_proxy="" lets all_proxy apply.
const char* first_set(EnvLookup env, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = env(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;
}

const char* system_env(const char* name) { return std::getenv(name); }

}  // namespace

std::string ProxyConfig::display() const {
    if (kind == ProxyKind::Direct) return {};
    return host_for_url(host) + ":" + std::to_string(port);
}

// Holds kind, host, port and, when present, the credentials, so a change to any of them gives a
// different text. The names array follows the enum order: Direct, Http, Socks5, Socks5h.
std::string ProxyConfig::identity() const {
    if (kind == ProxyKind::Direct) return "direct";
    static const char* const names[] = {"direct", "http", "socks5", "socks5h"};
    std::string out = names[static_cast<int>(kind)];
    out += "://" + display();
    if (has_credentials) {
        out += '|';
        out += user;
        out += '|';
        out += password;
    }
    return out;
}

// Builds into a local config and assigns `out` only on success, so a rejected URL leaves `out`
// unchanged. A socks scheme moves the default port to 1080; an explicit port then overrides it.
bool parse_proxy_url(std::string_view text, ProxyConfig& out) {
    text = ascii_trim(text);
    if (text.empty()) return false;
    ProxyConfig config;
    config.kind = ProxyKind::Http;
    config.port = 80;
    std::string_view rest = text;
    const std::size_t sep = text.find("://");
    if (sep != std::string_view::npos) {
        const std::string scheme = ascii_to_lower(text.substr(0, sep));
        if (scheme == "http") {
            config.kind = ProxyKind::Http;
        } else if (scheme == "socks5") {
            config.kind = ProxyKind::Socks5;
            config.port = 1080;
        } else if (scheme == "socks5h") {
            config.kind = ProxyKind::Socks5h;
            config.port = 1080;
        } else {
            return false;  // https:// proxies, socks4 and the rest are not spoken
        }
        rest = text.substr(sep + 3);
    }
    // The authority ends at a path, which a proxy URL may carry and which
    // means nothing here.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' ends the user info, so an unencoded '@' stays in it. The first ':' then splits
    // user from password, so the password may contain ':'.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const std::size_t colon = info.find(':');
        if (!percent_decode(info.substr(0, colon), config.user)) return false;
        if (colon != std::string_view::npos && !percent_decode(info.substr(colon + 1), config.password)) return false;
        // Set even with no ':', in which case the password stays empty.
        config.has_credentials = true;
        // RFC 1929 gives each a one-byte length.
        if (config.kind != ProxyKind::Http && (config.user.size() > 255 || config.password.size() > 255)) return false;
        // SOCKS credentials need a user name, while an http proxy accepts "@host" with an empty
        // one.
        if (config.user.empty() && config.kind != ProxyKind::Http) return false;
    }
    std::string_view host, port_text;
    if (!split_host_port(authority, host, port_text) || host.empty()) return false;
    if (!port_text.empty() && !parse_port(port_text, config.port)) return false;
    config.host.assign(host);
    out = std::move(config);
    return true;
}

// Judges the text alone, with no name lookup: any 127.x.x.x, ::1, ::ffff:127.x.x.x, or "localhost"
// in any case with an optional trailing dot.
bool is_loopback_host(std::string_view host) {
    if (normal_name(host) == "localhost") return true;
    IpAddress ip;
    if (!parse_ip(host, ip)) return false;
    if (ip.family == AF_INET) return ip.bytes[0] == 127;
    static const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(ip.bytes, loopback6, 16) == 0) return true;
    return std::memcmp(ip.bytes, mapped, 12) == 0 && ip.bytes[12] == 127;
}

// Each entry is trimmed and empty entries are skipped, so "a.com, ,b.com" holds two entries; the
// first match ends the search.
bool no_proxy_matches(std::string_view list, std::string_view host, std::uint16_t port) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view entry = ascii_trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (!entry.empty() && entry_matches(entry, host, port)) return true;
    }
    return false;
}

// Returns true with `out` still Direct whenever no proxy applies; only parse_proxy_url can return
// false. no_proxy is tested before parsing, so an unusable URL does not fail a target that
// no_proxy sends direct.
bool choose_proxy(std::string_view setting, bool https_target, std::string_view host, std::uint16_t port,
                  ProxyConfig& out, EnvLookup env) {
    out = ProxyConfig{};
    if (env == nullptr) env = system_env;
    // A local model server is never sent through a proxy.
    if (is_loopback_host(host)) return true;
    setting = ascii_trim(setting);
    // Compared without regard to case, so "DIRECT" also means no proxy.
    if (ascii_iequals(setting, "direct")) return true;
    std::string_view url = setting;
    if (url.empty()) {
        const char* from_env = https_target ? first_set(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                            : first_set(env, {"http_proxy", "all_proxy", "ALL_PROXY"});
        if (from_env == nullptr) return true;
        url = from_env;
    }
    const char* no_proxy = first_set(env, {"no_proxy", "NO_PROXY"});
    if (no_proxy != nullptr && no_proxy_matches(no_proxy, host, port)) return true;
    return parse_proxy_url(url, out);
}

void set_proxy_setting(std::string_view text) {
    std::lock_guard<std::mutex> lock(g_setting_mutex);
    g_setting.assign(text);
}

// Returns a copy taken under the lock, so a later set_proxy_setting does not change what the
// caller holds.
std::string proxy_setting() {
    std::lock_guard<std::mutex> lock(g_setting_mutex);
    return g_setting;
}

}  // namespace qm
