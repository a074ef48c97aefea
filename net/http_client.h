#pragma once
// HttpClient: the program's own HTTP/1.1 client over TCP (IPv6 and IPv4), with TLS
// for https URLs. One request at a time over one connection; a connection the
// server asked to keep stays open for the next request on the same object.
//
// Thread use: everything runs on the thread that calls `request`, except
// `abort`, which another thread may call at any moment to stop it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/byte_queue.h"
#include "net/header_map.h"
#include "net/http_error.h"
#include "net/net_startup.h"
#include "net/proxy.h"

typedef struct ssl_st SSL;

namespace qm {

// Method of a request; any value above Options is written as GET.
enum class HttpMethod : std::int32_t { Get = 0, Post = 1, Put = 2, Delete = 3, Head = 4, Options = 5 };

class HttpClient;

// Called once per response with the raw head (status line through the empty
// line), whether or not it could be parsed.
using HeaderCallback = void (*)(HttpClient& client, const char* head_text, void* context);
// Offered every run of raw body bytes as it arrives, in order: first the part
// that came with the head, then each received block. For a chunked body the
// bytes include the chunk framing. `count` is at least 1; the bytes are valid
// only during the call. Runs on the requesting thread.
using DataCallback = void (*)(HttpClient& client, const char* bytes, std::size_t count, void* context);

class HttpClient {
public:
    static constexpr std::size_t receive_block = 8192;
    static constexpr std::size_t head_limit = 8192;
    static constexpr std::int64_t body_limit = 67108864;
    static constexpr std::size_t chunk_backlog_limit = 8388608;
    static constexpr std::uint32_t queue_capacity = 65536;

    HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    virtual ~HttpClient();

    // --- Requests ---------------------------------------------------------
    // Carries out one exchange: reset, parse the URL, open (or reuse) the
    // connection, send the head and then the body as a second send, read the
    // response. A negative body_length sends no body and no Content-Length.
    // True when a complete response was read, whatever its status; the body
    // then replaces `response_body` (untouched on failure). On failure the
    // connection is closed and `last_error` holds the reason.
    bool request(std::string_view url, HttpMethod method, const char* body, std::int32_t body_length,
                 std::string& response_body);
    // The same with a NUL-terminated body text (null: no body).
    bool request_text(std::string_view url, HttpMethod method, const char* body_text, std::string& response_body);

    // Headers sent with every request until cleared (first value of a name wins).
    void set_header(std::string_view name, std::string_view value) { qm::set_header(request_headers, name, value); }
    void clear_headers() { request_headers.clear(); }

    // Stops a request running on another thread: sets `aborted`, then shuts
    // the socket down so a blocked connect, send or receive returns at once.
    // The requesting thread closes the socket itself.
    void abort();

    // --- Connection -------------------------------------------------------
    // Clears the per-request state; keeps the connection, request headers,
    // time-outs and callbacks.
    void reset();
    // Opens the connection to host:port (TLS when use_tls); succeeds at once
    // when a socket is already open.
    bool open_connection();
    // Sends the whole buffer.
    bool send_bytes(const char* data, std::size_t length);
    // One receive of at most `size` bytes; count >= 1 on success.
    bool receive_bytes(char* buffer, std::size_t size, std::size_t& count);
    // Ends the connection (TLS session first); socket_handle becomes -1.
    void close();

    // --- Response reader --------------------------------------------------
    enum class ReadStep { NeedMore, Done, Failed };
    // Reads the response of the request just sent.
    bool read_response();
    // Push interface behind read_response, usable with any split of the bytes:
    // begin_response once, then feed_response with each received block until
    // it reports Done or Failed.
    void begin_response();
    ReadStep feed_response(const char* block, std::size_t count);
    // The server closed the connection: Done when that is what ends the body
    // being read (no Content-Length and not chunked), otherwise Failed with
    // PeerClosed.
    ReadStep end_response();
    // Interprets header_text into the status and framing fields.
    bool parse_response_head();
    // De-chunks the undecoded bytes at the end of the body storage in place;
    // `pending` is the size of the chunk being read, -1 when its size line is
    // still to be read.
    ReadStep decode_chunks(std::int64_t& pending);
    // After a successful response: closes the connection unless the server
    // asked to keep it and the response ended cleanly.
    void finish();
    // The body of the response being read or just completed by the push
    // interface. `request` hands the body over to its caller's string (the
    // storage itself, not a copy), after which this is empty.
    std::string_view response_body() const;

    // --- State ------------------------------------------------------------
    std::atomic<int> socket_handle{-1};
    bool use_tls = false;
    HttpError last_error = HttpError::NoError;
    std::string host;
    std::string path;
    std::uint16_t port = 80;
    std::uint32_t send_timeout_ms = 60000;
    std::uint32_t recv_timeout_ms = 60000;
    // Bounds each connection attempt (per address when a name has several)
    // and the TLS handshake; 0: no limit of its own.
    std::uint32_t connect_timeout_ms = 60000;
    HttpMethod method = HttpMethod::Get;
    HeaderMap request_headers;
    std::string header_text;  // raw head of the last response; empty before one
    HeaderMap response_headers;
    int status_code = 0;
    std::string http_version;
    std::string reason;
    std::int64_t content_length = 0;
    bool keep_alive = false;
    bool chunked = false;
    std::string location;
    // With CertificateRejected: "expired", "wrong name", "unknown issuer" or
    // "other: " and the TLS library's text.
    std::string tls_verify_detail;
    // The proxy the last request went through, as "host:port" (never with
    // its credentials), for messages; empty when it went direct.
    std::string proxy_name;
    // The proxy's answer to the last tunnel request: the HTTP status of a
    // CONNECT, or the SOCKS5 reply code; 0 when none.
    int proxy_status = 0;
    // Gathers the response head; the body goes to its own storage, which
    // `request` hands to the caller.
    ByteQueue receive_queue;
    std::atomic<bool> aborted{false};
    // Optional outside stop switch, honoured like `aborted` at every step of
    // `request` (and copied into it). `reset` clears `aborted` when a request
    // starts, so a stop that comes just before that would otherwise be lost:
    // set this switch first, then call `abort`.
    const std::atomic<bool>* stop_flag = nullptr;
    HeaderCallback header_callback = nullptr;
    DataCallback data_callback = nullptr;
    void* callback_context = nullptr;

private:
    struct SslFree {
        void operator()(SSL* ssl) const;
    };

    bool send_request(const std::string& head, const char* body, std::int32_t body_length);
    bool open_socket(const std::string& to_host, std::uint16_t to_port);
    bool open_through_proxy();
    bool http_tunnel();
    bool socks_tunnel();
    bool raw_send(const std::string& bytes);
    bool raw_receive(char* out, std::size_t n);
    bool proxy_failed(HttpError error);
    bool kept_connection_usable();
    void use_handshake_timeouts(bool on);
    bool start_tls();
    bool stopped();
    bool peer_end();
    bool has_body() const;
    void close_socket();
    ReadStep take_head(std::size_t count);
    ReadStep take_body(std::size_t count);
    void offer_body(const char* bytes, std::size_t count);
    char* body_space(std::size_t n);
    void hand_over_body(std::string& out);

    std::unique_ptr<SSL, SslFree> tls_connection_;
    bool tls_broken_ = false;        // a TLS call failed: no close_notify on close
    bool peer_gone_ = false;         // the last failed send met a peer that had closed or reset
    bool response_started_ = false;  // a byte of the answer to this request has arrived
    std::string connection_key_;     // scheme, host, port and proxy the open connection leads to
    ProxyConfig proxy_;              // the route of the current request
    std::mutex socket_mutex_;        // orders abort's shutdown against close
    // Response reader state.
    // The body, received straight into the string that becomes the caller's.
    // Its first body_fill_ bytes count; while a chunked body is read they are
    // the decoded bytes followed by the few received bytes not yet decoded
    // (a partial size line or CR LF).
    std::string body_;
    std::size_t body_fill_ = 0;
    std::size_t decoded_ = 0;  // chunked: length of the decoded front of body_
    bool head_done_ = false;
    bool has_length_ = false;  // a usable Content-Length was given
    bool clean_end_ = false;   // nothing beyond the body was received
    std::int64_t pending_chunk_ = -1;
    std::int64_t chunk_seen_ = 0;  // bytes of the current chunk decoded or skipped so far
    int chunk_tail_ = 0;           // bytes of the CR LF after the chunk data still to skip
    bool last_chunk_ = false;      // the size line read was the zero-size one
    std::int64_t body_seen_ = 0;   // length-framed body bytes offered so far
    bool until_close_ = false;     // the body ends when the server closes the connection
    bool tls_clean_eof_ = false;   // the TLS peer ended with close_notify
};

// Index of the first occurrence of pattern in data, or -1.
std::int64_t find_bytes(const char* data, std::size_t length, const char* pattern, std::size_t pattern_length);
// Length of the head through the first "\r\n\r\n"; false when there is none
// (or the data hold 4 bytes or fewer).
bool find_header_end(const char* data, std::size_t length, std::size_t& head_length);

// The request head for the given method, path, host, caller headers and body
// length (negative: no Content-Length line).
std::string build_request_head(HttpMethod method, std::string_view path, std::string_view host,
                               const HeaderMap& headers, std::int64_t body_length);
// The same with `extra` lines (each ending in CR LF) before the empty line;
// a forward proxy takes the absolute URL as `path` and its credentials there.
std::string build_request_head(HttpMethod method, std::string_view path, std::string_view host,
                               const HeaderMap& headers, std::int64_t body_length, std::string_view extra);

// The Basic credentials of a proxy for a Proxy-Authorization header.
std::string proxy_authorization(const ProxyConfig& proxy);

}  // namespace qm
