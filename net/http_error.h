#pragma once
// Why a request failed, as left in `HttpClient::last_error`.
#include <cstdint>
#include <string_view>

namespace qm {

// The values are part of the interface: 1 to 10 keep their old meaning (5, 8
// and 9 are not used), new causes take new numbers so callers and logs can
// tell them apart.
enum class HttpError : std::int32_t {
    NoError = 0,
    BadUrl = 1,         // parse_url rejected the URL
    ConnectFailed = 2,  // port out of range, or connect failed for another reason than those below
    PeerClosed = 3,     // the peer closed the connection or the TLS session
    SocketError = 4,    // a send or receive failed
    BadHeader = 6,      // response head above 8192 bytes or status line unusable
    BodyTooLarge = 7,   // declared body above 64 MiB
    TlsError = 10,      // TLS handshake, read or write failed (not a certificate check)

    NameNotResolved = 11,      // the host name did not resolve
    ConnectionRefused = 12,    // nothing listens at that address and port
    ConnectTimeout = 13,       // no answer to the connection attempt in time
    ReceiveTimeout = 14,       // the server stopped sending (send or receive time-out expired)
    Stopped = 15,              // the caller stopped the request (abort or stop flag)
    CertificateRejected = 16,  // the server's certificate failed verification; see tls_verify_detail
    ProxyUnreachable = 17,     // the proxy itself could not be reached
    ProxyAuthRequired = 18,    // the HTTP proxy answered 407 (missing or wrong credentials)
    ProxyRefused = 19,         // the proxy refused the tunnel (HTTP status other than 200, or a SOCKS refusal)
    ProxyAuthFailed = 20,      // SOCKS5 user name and password rejected, or no acceptable method
    ProxyBadReply = 21,        // the proxy's answer could not be understood
    UnsupportedUpgrade = 22,   // the server answered 101 Switching Protocols
    InvalidHeaderValue = 23,   // a header value held CR, LF or NUL; nothing was sent
    BadProxyUrl = 24,          // the configured proxy URL could not be used
};

// A stable English name for logs and tests ("ReceiveTimeout"); never a message for users.
std::string_view to_string(HttpError error);

}  // namespace qm
