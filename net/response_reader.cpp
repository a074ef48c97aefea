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
        // Received straight into the queue; the block is handed on from there.
        char* space = receive_queue.prepare(receive_block);
        if (space == nullptr) {
            last_error = HttpError::SocketError;
            return false;
        }
        std::size_t count = 0;
        if (!receive_bytes(space, receive_block, count)) return false;
        if (stopped()) return false;
        const ReadStep step = take_block(count);
        if (step != ReadStep::NeedMore) return step == ReadStep::Done;
    }
}

void HttpClient::begin_response() {
    head_done_ = false;
    has_length_ = false;
    clean_end_ = false;
    pending_chunk_ = -1;
    chunk_read_ = 0;
    body_seen_ = 0;
}

HttpClient::ReadStep HttpClient::feed_response(const char* block, std::size_t count) {
    if (count == 0) return ReadStep::NeedMore;
    char* space = receive_queue.prepare(count);
    if (space == nullptr) {
        last_error = HttpError::SocketError;
        return ReadStep::Failed;
    }
    std::memcpy(space, block, count);
    return take_block(count);
}

// The block has been written just past the content of receive_queue.
HttpClient::ReadStep HttpClient::take_block(std::size_t count) {
    if (head_done_) {
        offer_body(receive_queue.data() + receive_queue.length(), count);
        receive_queue.commit(count);
        return complete_step();
    }

    // Only the new bytes (and the three before them) can complete "\r\n\r\n".
    const std::size_t old_length = receive_queue.length();
    receive_queue.commit(count);
    const std::size_t from = old_length > 3 ? old_length - 3 : 0;
    const std::int64_t end = find_bytes(receive_queue.data() + from, receive_queue.length() - from, "\r\n\r\n", 4);
    if (end < 0) {
        if (receive_queue.length() > head_limit) {
            last_error = HttpError::BadHeader;
            return ReadStep::Failed;
        }
        return ReadStep::NeedMore;
    }
    const std::size_t head_length = from + static_cast<std::size_t>(end) + 4;
    header_text.assign(receive_queue.data(), head_length);
    std::size_t dropped = 0;
    receive_queue.drop_front(head_length, dropped);

    const bool parsed = parse_response_head();
    if (header_callback != nullptr) header_callback(*this, header_text.c_str(), callback_context);
    if (!parsed) return ReadStep::Failed;
    head_done_ = true;
    if (method == HttpMethod::Head) {
        clean_end_ = receive_queue.empty();
        return ReadStep::Done;
    }
    // The whole body will sit in the queue: make room once instead of
    // growing it step by step (the length is at most body_limit here).
    if (has_length_) receive_queue.ensure_capacity(static_cast<std::size_t>(content_length) + receive_block + 1);
    if (!receive_queue.empty()) offer_body(receive_queue.data(), receive_queue.length());
    return complete_step();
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

HttpClient::ReadStep HttpClient::complete_step() {
    if (chunked) {
        const ReadStep step = decode_chunks(pending_chunk_);
        // A clean end leaves exactly the CR LF after the last chunk.
        if (step == ReadStep::Done) clean_end_ = receive_queue.view() == "\r\n";
        return step;
    }
    if (content_length > static_cast<std::int64_t>(receive_queue.length())) return ReadStep::NeedMore;
    // Without a length the body is what came with the head, and the end of
    // it is unknown.
    clean_end_ = has_length_ && content_length == static_cast<std::int64_t>(receive_queue.length());
    return ReadStep::Done;
}

bool HttpClient::parse_response_head() {
    response_headers.clear();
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
    } else {
        has_length_ = true;
    }
    if (status_code >= 300 && status_code <= 399 && find_header(response_headers, "Location", value)) location = value;
    if (method == HttpMethod::Head) return true;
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

constexpr std::size_t size_line_window = 10;
constexpr std::size_t size_line_digits = 6;

}  // namespace

HttpClient::ReadStep HttpClient::decode_chunks(std::int64_t& pending) {
    if (!chunked) return ReadStep::Done;
    const char* data = receive_queue.data();
    const std::size_t length = receive_queue.length();
    std::size_t at = chunk_read_ < length ? chunk_read_ : length;
    if (length - at >= chunk_backlog_limit) return ReadStep::Failed;

    ReadStep step = ReadStep::NeedMore;
    for (;;) {
        const std::size_t left = length - at;
        if (left == 0) break;
        if (pending < 0) {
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
            // Hexadecimal digits; what follows them (an extension such as
            // ";x") is ignored. A line that does not start with one fails.
            std::int64_t size = 0;
            std::int64_t i = 0;
            for (; i < crlf && hex_value(data[at + i]) >= 0; ++i) size = size * 16 + hex_value(data[at + i]);
            if (i == 0) {
                step = ReadStep::Failed;
                break;
            }
            pending = size;
            at += static_cast<std::size_t>(crlf) + 2;
        }
        if (length - at < static_cast<std::size_t>(pending) + 2) break;
        if (pending == 0) {
            step = ReadStep::Done;
            break;
        }
        // The two bytes after the chunk data are not checked.
        if (body_queue.length() + static_cast<std::uint64_t>(pending) > static_cast<std::uint64_t>(body_limit)) {
            last_error = HttpError::BodyTooLarge;
            step = ReadStep::Failed;
            break;
        }
        if (!body_queue.append(data + at, static_cast<std::size_t>(pending))) {
            last_error = HttpError::SocketError;
            step = ReadStep::Failed;
            break;
        }
        at += static_cast<std::size_t>(pending) + 2;
        pending = -1;
    }
    // Decoded bytes leave the queue only now and then: moving the rest to the
    // front after every chunk would copy the stream a second time.
    std::size_t dropped = 0;
    if (at == length) {
        receive_queue.clear();
        chunk_read_ = 0;
    } else if (step != ReadStep::NeedMore || at >= queue_capacity / 2) {
        receive_queue.drop_front(at, dropped);
        chunk_read_ = 0;
    } else {
        chunk_read_ = at;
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
    if (chunked) return body_queue.view();
    std::string_view body = receive_queue.view();
    if (has_length_ && static_cast<std::int64_t>(body.size()) > content_length) {
        body = body.substr(0, static_cast<std::size_t>(content_length));
    }
    return body;
}

}  // namespace qm
