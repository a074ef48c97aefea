#pragma once
// Proxies: which one a request goes through, and what the proxy URL says.
//
// The choice, for a target as written in its URL:
//  1. A loopback target (127.0.0.0/8, ::1, localhost) always goes direct.
//  2. The setting (INI key `proxy`): "direct" means no proxy; any other
//     non-empty text is the proxy URL; empty defers to the environment:
//     https_proxy / HTTPS_PROXY for https targets, http_proxy (lower case
//     only, as a web server may set HTTP_PROXY) for http targets, then
//     all_proxy / ALL_PROXY for both.
//  3. no_proxy / NO_PROXY (comma-separated: host names, domain suffixes with
//     or without a leading dot, "*", IP literals and CIDR blocks, each with
//     an optional ":port") sends matching targets direct, whichever source
//     named the proxy.
// Proxy URLs: http://, socks5:// (names resolved here) and socks5h:// (names
// resolved by the proxy), each with optional percent-encoded user:password@.
// No scheme means http. The default port is 80 for http, 1080 for SOCKS.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

enum class ProxyKind { Direct, Http, Socks5, Socks5h };

struct ProxyConfig {
    ProxyKind kind = ProxyKind::Direct;
    std::string host;  // without brackets
    std::uint16_t port = 0;
    bool has_credentials = false;
    std::string user;      // percent-decoded
    std::string password;  // percent-decoded; never shown, logged or put in a message

    // "host:port" of the proxy for messages ("[::1]:1080"); empty when direct.
    std::string display() const;
    // Tells connections through different proxies (or credentials) apart.
    std::string identity() const;
};

// False when the text is not a usable proxy URL (unknown scheme, no host, a
// bad port, bad percent-encoding, a SOCKS user or password above 255 bytes).
bool parse_proxy_url(std::string_view text, ProxyConfig& out);

// True for 127.0.0.0/8, ::1 (also IPv4-mapped loopback) and "localhost",
// judged on the host as written in the URL.
bool is_loopback_host(std::string_view host);

// Whether a no_proxy list sends host:port direct.
bool no_proxy_matches(std::string_view list, std::string_view host, std::uint16_t port);

// Reads one environment variable; null when unset. The default is getenv.
using EnvLookup = const char* (*)(const char* name);

// Fills `out` with the proxy for a target (kind Direct: none). False when
// a proxy is to be used but its URL cannot be (BadProxyUrl).
bool choose_proxy(std::string_view setting, bool https_target, std::string_view host, std::uint16_t port,
                  ProxyConfig& out, EnvLookup env = nullptr);

// The process-wide proxy setting every HttpClient follows (the INI key
// `proxy`); read at each request, so a change applies to the next one.
void set_proxy_setting(std::string_view text);
std::string proxy_setting();

}  // namespace qm
