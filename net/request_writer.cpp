// HttpClient::request and the request head.
#include <cstring>

#include "net/http_client.h"
#include "net/url.h"
#include "util/ascii.h"
#include "util/numbers.h"

namespace qm {
namespace {

const char* method_name(HttpMethod method) {
    switch (method) {
    case HttpMethod::Post:
        return "POST";
    case HttpMethod::Put:
        return "PUT";
    case HttpMethod::Delete:
        return "DELETE";
    case HttpMethod::Head:
        return "HEAD";
    case HttpMethod::Options:
        return "OPTIONS";
    default:
        return "GET";
    }
}

}  // namespace

std::string build_request_head(HttpMethod method, std::string_view path, std::string_view host,
                               const HeaderMap& headers, std::int64_t body_length) {
    return build_request_head(method, path, host, headers, body_length, {});
}

std::string build_request_head(HttpMethod method, std::string_view path, std::string_view host,
                               const HeaderMap& headers, std::int64_t body_length, std::string_view extra) {
    // The path has no length limit: the head is built in a growing string.
    std::string head;
    head.reserve(256 + path.size());
    head += method_name(method);
    head += ' ';
    head += path;
    head += " HTTP/1.1\r\n";
    bool has_host = false, has_accept = false, has_agent = false;
    // Caller headers first, in the map's byte order of their names, exactly
    // as stored.
    for (const auto& [name, value] : headers) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
        has_host = has_host || ascii_iequals(name, "Host");
        has_accept = has_accept || ascii_iequals(name, "Accept");
        has_agent = has_agent || ascii_iequals(name, "User-Agent");
    }
    if (!has_host) {
        // The port is never added, not even a non-default one. An IPv6
        // address is written in brackets, as in the URL.
        head += "Host: ";
        head += host_for_url(host);
        head += "\r\n";
    }
    if (!has_accept) head += "Accept: */*\r\n";
    if (!has_agent) head += "User-Agent: \r\n";
    if (body_length >= 0) {
        head += "Content-Length: ";
        head += format_i64(body_length);
        head += "\r\n";
    }
    head += extra;
    head += "\r\n";
    return head;
}

namespace {

// Security: a line break or NUL inside a header would end the header early
// and let the rest of the text pass as headers of its own (a key pasted with
// a line break). Such a request is refused before anything is sent.
bool safe_header_text(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos; }

}  // namespace

bool HttpClient::send_request(const std::string& head, const char* body, std::int32_t body_length) {
    bool sent = send_bytes(head.data(), head.size()) && !stopped();
    if (sent && body != nullptr && body_length > 0) {
        // The body goes out as a second, separate send.
        sent = send_bytes(body, static_cast<std::size_t>(body_length)) && !stopped();
    }
    return sent;
}

bool HttpClient::request(std::string_view url, HttpMethod method_in, const char* body, std::int32_t body_length,
                         std::string& response_body_out) {
    reset();
    method = method_in;
    std::string scheme;
    if (!parse_url(url, scheme, host, path, port, use_tls)) {
        last_error = HttpError::BadUrl;
        close();
        return false;
    }
    for (const auto& [name, value] : request_headers) {
        if (!safe_header_text(name) || !safe_header_text(value)) {
            last_error = HttpError::InvalidHeaderValue;
            close();
            return false;
        }
    }
    if (!choose_proxy(proxy_setting(), use_tls, host, port, proxy_)) {
        last_error = HttpError::BadProxyUrl;
        close();
        return false;
    }
    proxy_name = proxy_.display();
    // A kept connection serves only the same scheme, host, port and proxy:
    // the headers (a key among them) must never reach the previous host.
    const std::string key = scheme + "://" + host + ":" + std::to_string(port) + " " + proxy_.identity();
    if (socket_handle.load() != -1 && (key != connection_key_ || !kept_connection_usable())) close();
    // A forward proxy for a plain http target takes the absolute URL and
    // its own credentials; it passes on the request as a direct one is.
    const bool forward = proxy_.kind == ProxyKind::Http && !use_tls;
    std::string target = path;
    std::string extra;
    if (forward) {
        target = "http://" + host_for_url(host) + (port != 80 ? ":" + std::to_string(port) : "") + path;
        if (proxy_.has_credentials) extra = "Proxy-Authorization: " + proxy_authorization(proxy_) + "\r\n";
    }
    const std::string head = build_request_head(method, target, host, request_headers, body_length, extra);
    // A kept connection may have been closed by the server while idle, just
    // as the request went out. Such a request, which got no byte of an
    // answer, is sent once more on a new connection; never after any byte
    // arrived, and never twice.
    bool reused = socket_handle.load() != -1;
    for (;;) {
        if (stopped() || !open_connection()) break;
        connection_key_ = key;
        response_started_ = false;
        if (send_request(head, body, body_length)) {
            if (read_response()) {
                if (forward && status_code == 407) {
                    // The proxy, not the target, refused: a failure of its own.
                    proxy_status = 407;
                    last_error = HttpError::ProxyAuthRequired;
                    close();
                    return false;
                }
                hand_over_body(response_body_out);
                finish();
                return true;
            }
        } else if (peer_gone_ && !stopped()) {
            // The server may have answered early (a 401 before the whole body
            // was read) and closed: that answer is the result. The connection
            // is not kept after such an exchange.
            const HttpError send_error = last_error;
            if (read_response()) {
                hand_over_body(response_body_out);
                close();
                return true;
            }
            if (!aborted.load() && last_error == HttpError::PeerClosed) last_error = send_error;
        }
        const bool connection_dropped = last_error == HttpError::PeerClosed || last_error == HttpError::SocketError ||
                                        last_error == HttpError::TlsError;
        if (!reused || response_started_ || stopped() || !connection_dropped) break;
        reused = false;
        close();
        status_code = 0;
        header_text.clear();
        response_headers.clear();
        last_error = HttpError::NoError;
    }
    stopped();  // a stop is the reason, whatever failed under it
    close();
    return false;
}

bool HttpClient::request_text(std::string_view url, HttpMethod method_in, const char* body_text,
                              std::string& response_body_out) {
    std::int32_t length = -1;
    if (body_text != nullptr) {
        const std::size_t n = std::strlen(body_text);
        if (n > static_cast<std::size_t>(INT32_MAX)) {
            // Larger than the length field can say: refuse rather than cut.
            reset();
            last_error = HttpError::SocketError;
            close();
            return false;
        }
        length = static_cast<std::int32_t>(n);
    }
    return request(url, method_in, body_text, length, response_body_out);
}

}  // namespace qm
