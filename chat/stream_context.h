#pragma once
// Decoding a model backend's reply into display text while it arrives.
//
// The cloud service streams server-sent events ("data: {json}" lines); the
// local model server streams one JSON object per line. Either way the body may
// come chunked. The decoder is push-style: any split of the body bytes into
// calls gives the same text, a line is decoded once when its line feed has
// arrived, and a last line without one is decoded when the body ends.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "chat/exchange_record.h"
#include "chat/token_usage.h"
#include "net/byte_queue.h"

namespace qm {

class HttpClient;

// Per-request state of the stream decoder; the client's callback_context.
struct StreamContext {
    // Both queues reserved at 64 KiB.
    StreamContext(bool is_local, bool stream, ExchangeRecord& record);
    StreamContext(const StreamContext&) = delete;
    StreamContext& operator=(const StreamContext&) = delete;

    // One block of body bytes (framed when `chunked`).
    void feed(const char* bytes, std::size_t count, bool chunked);
    // The body has ended: decodes a last line that has no line feed.
    void finish_body();

    ByteQueue raw_queue;   // chunked bytes not yet de-chunked
    ByteQueue text_queue;  // reply text not yet cut into lines
    bool is_local;
    bool stream;
    // Receives each piece of display text (GBK, CR LF line breaks).
    std::function<void(std::string_view)> show_text;
    // While show_text runs: true when the piece is reasoning text, not answer.
    bool showing_reasoning = false;
    // Cleared when the first body bytes arrive; may be null.
    std::atomic<int>* waiting_for_data = nullptr;
    TokenUsage usage;
    ExchangeRecord& record;
    std::int32_t pending_chunk = -1;  // size read from a size line, data still to come

private:
    void decode_lines(bool include_unfinished);
    void decode_line(std::string_view line);
};

// The HttpClient data callback: `context` is a StreamContext.
void on_body_data(HttpClient& client, const char* bytes, std::size_t count, void* context);

// Moves whole chunks from `raw` to `text`. 1 when the zero-size chunk was
// read, 0 when more bytes are needed, -1 on a framing error (a size line of
// more than 6 characters, or 8 MiB waiting that cannot be decoded yet); the
// bytes that could not be decoded stay.
int dechunk(ByteQueue& raw, ByteQueue& text, std::int32_t& pending_chunk);

// Decodes one reply object (a stream line or a whole body): appends the
// answer or reasoning text, escapes in place, to `record`, reads the cloud
// usage into `usage`, and returns the display text (GBK).
std::string decode_reply_object(bool is_local, bool is_stream, std::string_view text, TokenUsage& usage,
                                ExchangeRecord& record);

// The local backend's "\uXXXX" escapes as UTF-8 characters (a surrogate pair
// written as two escapes makes one character). Escapes are read from left to
// right, so the "u" after an escaped backslash starts no escape. Backspace,
// tab, line feed, form feed, carriage return, the quote and the backslash
// become their short escapes (\b \t \n \f \r \" \\), as the cloud service
// writes them; an escape without four hex digits, and one of any other control
// character, stays as it is (both must stay escaped when the answer is
// re-sent); decoded text is not scanned again.
std::string decode_unicode_escapes(std::string_view text);

// Display form of escaped reply text (still UTF-8), read from left to right:
// backslash-r removed, backslash-n as CR LF, backslash-quote as a quote, an
// escaped backslash as one backslash, backslash-t as a tab, backslash-slash
// as a slash; other escapes stay as sent.
std::string unescape_for_display(std::string_view text);

// Escaped reply text with each escaped quote made plain and every other
// escape pair (an escaped backslash among them) kept, the form in which an
// answer is kept as context: the JSON writer escapes the quotes again.
std::string plain_quotes(std::string_view text);

}  // namespace qm
