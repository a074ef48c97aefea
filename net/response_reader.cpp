// HttpClient's response reader: head, framing, body, chunk decoding, and the
// after-response connection rule. The reader is push-style: it takes the
// received bytes in whatever pieces they come.
#include <algorithm>
#include <climits>
#include <cstring>

#include "net/http_client.h"
#include "util/ascii.h"
#include "util/numbers.h"

namespace qm {

std::int64_t find_bytes(const char* data, std::size_t length, const char* pattern, std::size_t pattern_length) {
    if (pattern_length == 0) return 0;
    if (data == nullptr || pattern_length > length) return -1;
    const char* end = data + length;
    const char* at = std::search(data, end, pattern, pattern + pattern_length);
    return at == end ? -1 : static_cast<std::int64_t>(at - data);
}

bool find_header_end(const char* data, std::size_t length, std::size_t& head_length) {
    if (length <= 4) return false;
    const std::int64_t at = find_bytes(data, length, "\r\n\r\n", 4);
    if (at < 0) return false;
    head_length = static_cast<std::size_t>(at) + 4;
    return true;
}

bool HttpClient::read_response() {
    begin_response();
    for (;;) {
        // Received straight into where the bytes stay: the head queue, then
        // the body string that is handed to the caller.
        std::size_t count = 0;
        ReadStep step = ReadStep::Failed;
        if (!head_done_) {
            char* space = receive_queue.prepare(receive_block);
            if (space == nullptr) {
                last_error = HttpError::SocketError;
                return false;
            }
            if (!receive_bytes(space, receive_block, count)) return peer_end();
            response_started_ = true;
            if (stopped()) return false;
            step = take_head(count);
        } else {
            char* space = body_space(receive_block);
            if (!receive_bytes(space, receive_block, count)) return peer_end();
            if (stopped()) return false;
            body_fill_ += count;
            step = take_body(count);
        }
        if (step != ReadStep::NeedMore) return step == ReadStep::Done;
    }
}

void HttpClient::begin_response() {
    body_fill_ = 0;
    decoded_ = 0;
    head_done_ = false;
    has_length_ = false;
    clean_end_ = false;
    pending_chunk_ = -1;
    chunk_seen_ = 0;
    chunk_tail_ = 0;
    last_chunk_ = false;
    body_seen_ = 0;
    until_close_ = false;
}

bool HttpClient::peer_end() {
    // A failed receive ends the response, unless the peer closing the
    // connection is exactly what ends this body.
    if (stopped() || last_error != HttpError::PeerClosed) return false;
    if (end_response() != ReadStep::Done) return false;
    last_error = HttpError::NoError;
    return true;
}

HttpClient::ReadStep HttpClient::end_response() {
    // Over TLS only a close_notify ends such a body: a bare end of the
    // connection may be an attacker cutting the answer short.
    if (head_done_ && until_close_ && !(use_tls && !tls_clean_eof_)) {
        clean_end_ = false;
        return ReadStep::Done;
    }
    last_error = HttpError::PeerClosed;
    return ReadStep::Failed;
}

HttpClient::ReadStep HttpClient::feed_response(const char* block, std::size_t count) {
    if (count == 0) return ReadStep::NeedMore;
    if (head_done_) {
        std::memcpy(body_space(count), block, count);
        body_fill_ += count;
        return take_body(count);
    }
    char* space = receive_queue.prepare(count);
    if (space == nullptr) {
        last_error = HttpError::SocketError;
        return ReadStep::Failed;
    }
    std::memcpy(space, block, count);
    return take_head(count);
}

// The block has been written just past the content of receive_queue.
HttpClient::ReadStep HttpClient::take_head(std::size_t count) {
    // Only the new bytes (and the three before them) can complete "\r\n\r\n".
    std::size_t old_length = receive_queue.length();
    receive_queue.commit(count);
    std::size_t head_length = 0;
    bool parsed = false;
    for (;;) {
        const std::size_t from = old_length > 3 ? old_length - 3 : 0;
        const std::int64_t end = find_bytes(receive_queue.data() + from, receive_queue.length() - from, "\r\n\r\n", 4);
        if (end < 0) {
            if (receive_queue.length() > head_limit) {
                last_error = HttpError::BadHeader;
                return ReadStep::Failed;
            }
            return ReadStep::NeedMore;
        }
        head_length = from + static_cast<std::size_t>(end) + 4;
        header_text.assign(receive_queue.data(), head_length);
        parsed = parse_response_head();
        // An interim response (100 Continue, 103 Early Hints) has no body and
        // is followed by the real one: drop it and read on. 101 would switch
        // to another protocol, which this client does not speak.
        if (!parsed || status_code < 100 || status_code > 199 || status_code == 101) break;
        std::size_t dropped = 0;
        receive_queue.drop_front(head_length, dropped);
        header_text.clear();
        status_code = 0;
        old_length = 0;
    }
    // What came after the head is the start of the body.
    const std::size_t early = receive_queue.length() - head_length;
    if (early > 0) std::memcpy(body_space(early), receive_queue.data() + head_length, early);
    body_fill_ = early;
    receive_queue.clear();

    if (header_callback != nullptr) header_callback(*this, header_text.c_str(), callback_context);
    if (!parsed) return ReadStep::Failed;
    if (status_code == 101) {
        last_error = HttpError::UnsupportedUpgrade;
        return ReadStep::Failed;
    }
    head_done_ = true;
    if (!has_body()) {
        // Whatever Content-Length says: the answer to HEAD, 204 and 304 end
        // with their head.
        clean_end_ = early == 0;
        body_fill_ = 0;
        return ReadStep::Done;
    }
    // The whole body will be received into this string: make room once
    // instead of growing it step by step (the length is at most body_limit).
    if (has_length_) body_.reserve(static_cast<std::size_t>(content_length) + receive_block);
    return take_body(early);
}

// Room for n more bytes after the body. The string's length is only ever
// raised (zero-filled by std::string), never lowered while reading: a string
// that held an earlier body is written over without being filled again.
char* HttpClient::body_space(std::size_t n) {
    if (body_.size() < body_fill_ + n) body_.resize(body_fill_ + n);
    return body_.data() + body_fill_;
}

// The last `count` bytes of the body (up to body_fill_) have just arrived.
HttpClient::ReadStep HttpClient::take_body(std::size_t count) {
    // Offered as they arrived, before chunks are decoded in place.
    if (count > 0) offer_body(body_.data() + body_fill_ - count, count);
    if (chunked) return decode_chunks(pending_chunk_);
    if (until_close_) {
        // Ends when the server closes the connection (end_response).
        if (body_fill_ > static_cast<std::size_t>(body_limit)) {
            last_error = HttpError::BodyTooLarge;
            return ReadStep::Failed;
        }
        return ReadStep::NeedMore;
    }
    const std::size_t have = body_fill_;
    if (content_length > static_cast<std::int64_t>(have)) return ReadStep::NeedMore;
    // Without a length the body is what came with the head, and the end of
    // it is unknown. Bytes past a declared length are not part of the body.
    clean_end_ = has_length_ && content_length == static_cast<std::int64_t>(have);
    if (has_length_) body_fill_ = static_cast<std::size_t>(content_length);
    return ReadStep::Done;
}

void HttpClient::offer_body(const char* bytes, std::size_t count) {
    if (has_length_) {
        // Bytes past the declared length are not part of this body.
        const std::int64_t remaining = content_length - body_seen_;
        if (remaining <= 0) return;
        if (static_cast<std::int64_t>(count) > remaining) count = static_cast<std::size_t>(remaining);
    }
    body_seen_ += static_cast<std::int64_t>(count);
    if (data_callback != nullptr && count > 0) data_callback(*this, bytes, count, callback_context);
}

bool HttpClient::has_body() const {
    return method != HttpMethod::Head && !(status_code >= 100 && status_code <= 199) && status_code != 204 &&
           status_code != 304;
}

bool HttpClient::parse_response_head() {
    response_headers.clear();
    chunked = false;
    until_close_ = false;
    std::string status_text;
    if (!parse_head(header_text, http_version, status_text, reason, response_headers)) {
        last_error = HttpError::BadHeader;
        return false;
    }
    status_code = static_cast<int>(std::clamp<std::int64_t>(parse_i64_prefix(status_text), INT_MIN, INT_MAX));

    std::string value;
    content_length = -1;
    has_length_ = false;
    if (find_header(response_headers, "Content-Length", value)) {
        // Read as a 32-bit signed number; a larger one saturates and is
        // refused below.
        content_length = std::clamp<std::int64_t>(parse_i64_prefix(value), INT32_MIN, INT32_MAX);
    }
    keep_alive = find_header(response_headers, "Connection", value) && ascii_iequals(value, "Keep-Alive");
    // Content-Encoding is never asked for and not undone: the body is
    // handed over exactly as received.
    if (content_length < 0) {
        content_length = 0;
        chunked = find_header(response_headers, "Transfer-Encoding", value) && ascii_iequals(value, "chunked");
        // Neither length nor chunks: the body runs to the end of the connection.
        until_close_ = !chunked;
    } else {
        has_length_ = true;
    }
    if (status_code >= 300 && status_code <= 399 && find_header(response_headers, "Location", value)) location = value;
    if (!has_body()) return true;
    if (content_length > body_limit) {
        last_error = HttpError::BodyTooLarge;
        return false;
    }
    return true;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a chunk size the way "%x" does: white space, an optional "+" and
// an optional "0x" may come before the digits; what follows them (an
// extension such as ";x") is ignored. No digits, or a minus sign, fails.
bool read_chunk_size(const char* line, std::size_t length, std::int64_t& size) {
    std::size_t i = 0;
    while (i < length && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
    if (i < length && line[i] == '+') ++i;
    if (i + 2 < length && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X') && hex_value(line[i + 2]) >= 0)
        i += 2;
    const std::size_t first = i;
    size = 0;
    for (; i < length && hex_value(line[i]) >= 0; ++i) size = size * 16 + hex_value(line[i]);
    return i > first;
}

constexpr std::size_t size_line_window = 10;
constexpr std::size_t size_line_digits = 6;

}  // namespace

// The chunk data is moved down over the framing as soon as it arrives, so
// the body is decoded in the string it was received into and only the bytes
// of an unfinished size line or CR LF wait for the next block.
HttpClient::ReadStep HttpClient::decode_chunks(std::int64_t& pending) {
    if (!chunked) return ReadStep::Done;
    char* data = body_.data();
    const std::size_t length = body_fill_;
    std::size_t at = decoded_;
    // What a reader that waits for whole chunks would hold undecoded: the
    // part of the current chunk seen so far and everything after it.
    if (static_cast<std::uint64_t>(chunk_seen_) + (length - at) >= chunk_backlog_limit) return ReadStep::Failed;

    ReadStep step = ReadStep::NeedMore;
    while (step == ReadStep::NeedMore) {
        const std::size_t left = length - at;
        if (pending < 0) {
            if (left == 0) break;
            const std::size_t window = std::min(left, size_line_window);
            const std::int64_t crlf = find_bytes(data + at, window, "\r\n", 2);
            if (crlf < 0) {
                // The window is full and holds no line end: the size line
                // is already too long and will never be read.
                if (window == size_line_window) step = ReadStep::Failed;
                break;
            }
            // An empty size line or one longer than six characters.
            if (crlf == 0 || crlf > static_cast<std::int64_t>(size_line_digits)) {
                step = ReadStep::Failed;
                break;
            }
            std::int64_t size = 0;
            if (!read_chunk_size(data + at, static_cast<std::size_t>(crlf), size)) {
                step = ReadStep::Failed;
                break;
            }
            if (static_cast<std::int64_t>(decoded_) + size > body_limit) {
                last_error = HttpError::BodyTooLarge;
                step = ReadStep::Failed;
                break;
            }
            pending = size;
            chunk_seen_ = 0;
            chunk_tail_ = 2;
            last_chunk_ = size == 0;
            at += static_cast<std::size_t>(crlf) + 2;
        } else if (pending > 0) {
            if (left == 0) break;
            const std::size_t n = std::min(left, static_cast<std::size_t>(pending));
            if (at != decoded_) std::memmove(data + decoded_, data + at, n);
            decoded_ += n;
            at += n;
            pending -= static_cast<std::int64_t>(n);
            chunk_seen_ += static_cast<std::int64_t>(n);
        } else if (last_chunk_) {
            // The CR LF after the zero-size chunk must be there; it and any
            // trailer lines are left unread.
            if (left >= 2) step = ReadStep::Done;
            break;
        } else {
            // The two bytes after the chunk data are not checked.
            const std::size_t skip = std::min(left, static_cast<std::size_t>(chunk_tail_));
            if (skip == 0) break;
            at += skip;
            chunk_tail_ -= static_cast<int>(skip);
            chunk_seen_ += static_cast<std::int64_t>(skip);
            if (chunk_tail_ == 0) {
                pending = -1;
                chunk_seen_ = 0;
            }
        }
    }
    // The undecoded rest (a few bytes at most while reading) joins the
    // decoded part, where the next block is appended to it.
    const std::size_t rest = length - at;
    if (rest > 0 && at != decoded_) std::memmove(data + decoded_, data + at, rest);
    if (step == ReadStep::Done) {
        // A clean end leaves exactly the CR LF after the last chunk.
        clean_end_ = rest == 2 && data[decoded_] == '\r' && data[decoded_ + 1] == '\n';
        body_fill_ = decoded_;
    } else {
        body_fill_ = decoded_ + rest;
    }
    return step;
}

void HttpClient::finish() {
    // Only a response that asked to keep the connection, is no redirect, and
    // ended exactly where its framing said leaves the connection open; any
    // other byte still on the way would be read as the next response.
    if (!location.empty() || !keep_alive || !clean_end_ || tls_broken_) close();
}

std::string_view HttpClient::response_body() const {
    return {body_.data(), chunked ? std::min(decoded_, body_fill_) : body_fill_};
}

void HttpClient::hand_over_body(std::string& out) {
    // The storage itself changes hands; the caller's old string is kept for
    // the next response.
    body_.resize(response_body().size());
    out.swap(body_);
    body_fill_ = 0;
    decoded_ = 0;
}

}  // namespace qm
