#include "chat/stream_context.h"

#include <cstring>

#include "json/json.h"
#include "net/http_client.h"
#include "util/ascii.h"
#include "util/encoding.h"

namespace qm {
namespace {

constexpr std::size_t kQueueReserve = 65536;
constexpr std::uint32_t kChunkBacklogLimit = 8388608;  // 8 MiB waiting: framing error

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of "\uXXXX" at `pos`, or -1 when four hex digits do not follow.
long escape_unit(std::string_view text, std::size_t pos) {
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// The short JSON escape of a character that has one and must stay escaped in
// a JSON string, or null.
const char* short_escape(long unit) {
    switch (unit) {
    case 0x08:
        return "\\b";
    case 0x09:
        return "\\t";
    case 0x0A:
        return "\\n";
    case 0x0C:
        return "\\f";
    case 0x0D:
        return "\\r";
    case 0x22:
        return "\\\"";
    case 0x5C:
        return "\\\\";
    default:
        return nullptr;
    }
}

const JsonObject* object_of(const JsonValue* value) { return value != nullptr ? value->as_object() : nullptr; }
const JsonScalar* scalar_of(const JsonValue* value) { return value != nullptr ? value->as_scalar() : nullptr; }

std::string_view scalar_text(const JsonScalar* scalar) {
    return scalar != nullptr ? std::string_view(scalar->text) : std::string_view();
}

void read_count(const JsonObject* object, const char* key, std::uint64_t& count) {
    if (object == nullptr) return;
    if (const JsonScalar* value = scalar_of(object->find(key))) count = std::uint64_t(value->int_value);
}

std::string decode_local(std::string_view text, ExchangeRecord& record) {
    JsonDocument doc;
    doc.parse(text);
    const JsonObject* message = object_of(doc.lookup("message"));
    if (message == nullptr) return {};
    const JsonScalar* content = scalar_of(message->find("content"));
    if (content == nullptr) return {};
    const std::string decoded = decode_unicode_escapes(scalar_text(content));
    record.answer += decoded;
    return utf8_to_ansi(unescape_for_display(decoded));
}

std::string decode_cloud(bool is_stream, std::string_view text, TokenUsage& usage, ExchangeRecord& record) {
    JsonDocument doc;
    doc.parse(text);
    std::string display;
    const JsonValue* choices = doc.lookup("choices");
    if (choices != nullptr && choices->type == JsonType::Array) {
        for (const auto& element : choices->as_array()->elements) {
            const JsonObject* choice = element->as_object();
            if (choice == nullptr) continue;
            const JsonObject* part = object_of(choice->find(is_stream ? "delta" : "message"));
            if (part == nullptr) continue;
            const JsonValue* content = part->find("content");
            const JsonValue* reasoning = part->find("reasoning_content");
            std::string_view piece;
            if (content != nullptr && content->type != JsonType::Null) {
                piece = scalar_text(scalar_of(content));
                record.answer += piece;
            } else if (reasoning != nullptr && reasoning->type != JsonType::Null) {
                piece = scalar_text(scalar_of(reasoning));
                record.reasoning += piece;
            } else {
                continue;
            }
            display += unescape_for_display(piece);
        }
    }
    if (const JsonObject* u = object_of(doc.lookup("usage"))) {
        usage.present = 1;
        read_count(u, "prompt_tokens", usage.prompt_tokens);
        read_count(u, "completion_tokens", usage.completion_tokens);
        read_count(u, "prompt_cache_hit_tokens", usage.prompt_cache_hit_tokens);
        read_count(u, "prompt_cache_miss_tokens", usage.prompt_cache_miss_tokens);
        read_count(object_of(u->find("prompt_tokens_details")), "cached_tokens", usage.cached_tokens);
        read_count(object_of(u->find("completion_tokens_details")), "reasoning_tokens", usage.reasoning_tokens);
    }
    return display.empty() ? std::string() : utf8_to_ansi(display);
}

}  // namespace

StreamContext::StreamContext(bool local, bool streamed, ExchangeRecord& exchange_record)
    : is_local(local), stream(streamed), record(exchange_record) {
    raw_queue.reserve(kQueueReserve);
    text_queue.reserve(kQueueReserve);
}

void StreamContext::feed(const char* bytes, std::size_t count, bool chunked) {
    if (!stream || count == 0) return;
    if (waiting_for_data != nullptr) waiting_for_data->store(0, std::memory_order_relaxed);
    if (chunked) {
        raw_queue.append(bytes, count);
        dechunk(raw_queue, text_queue, pending_chunk);
    } else {
        // A reply without chunked framing is read as the same lines.
        text_queue.append(bytes, count);
    }
    decode_lines(false);
}

void StreamContext::finish_body() {
    if (stream) decode_lines(true);
}

void StreamContext::decode_lines(bool include_unfinished) {
    const std::string_view text = text_queue.view();
    std::size_t consumed = 0;
    while (consumed < text.size()) {
        const void* found = std::memchr(text.data() + consumed, '\n', text.size() - consumed);
        std::size_t end;
        std::size_t next;
        if (found != nullptr) {
            end = std::size_t(static_cast<const char*>(found) - text.data());
            next = end + 1;
        } else if (include_unfinished) {
            end = next = text.size();
        } else {
            break;
        }
        const std::string_view line = ascii_trim(text.substr(consumed, end - consumed));
        consumed = next;
        if (!line.empty()) decode_line(line);
    }
    std::size_t dropped = 0;
    if (consumed > 0) text_queue.drop_front(consumed, dropped);
}

void StreamContext::decode_line(std::string_view line) {
    if (!is_local) {
        // Only "data:" fields carry reply objects; comments and event names are
        // skipped, and the end-of-stream payload holds no "{" and yields nothing.
        if (line.size() <= 5 || !ascii_iequals(line.substr(0, 4), "data") || line.find(':') == std::string_view::npos) {
            return;
        }
    }
    const std::size_t answer_before = record.answer.size();
    const std::string display = decode_reply_object(is_local, true, line, usage, record);
    // A piece that added nothing to the answer came from the reasoning.
    showing_reasoning = record.answer.size() == answer_before;
    if (!display.empty() && show_text) show_text(display);
}

void on_body_data(HttpClient& client, const char* bytes, std::size_t count, void* context) {
    auto* stream = static_cast<StreamContext*>(context);
    if (client.status_code != 200) {
        // An error reply carries no answer: nothing of it is decoded as one; the
        // session shows the service's message once the body has ended.
        if (stream->waiting_for_data != nullptr) stream->waiting_for_data->store(0, std::memory_order_relaxed);
        return;
    }
    stream->feed(bytes, count, client.chunked);
}

int dechunk(ByteQueue& raw, ByteQueue& text, std::int32_t& pending_chunk) {
    // The backlog limit applies to bytes that cannot be decoded yet, so a large
    // block of whole chunks decodes the same as the same bytes in small pieces.
    auto need_more = [&] { return raw.length() >= kChunkBacklogLimit ? -1 : 0; };
    std::size_t moved = 0;
    while (!raw.empty()) {
        if (pending_chunk < 0) {
            const std::string_view head = raw.view().substr(0, 10);
            const std::size_t crlf = head.find("\r\n");
            if (crlf == std::string_view::npos || crlf == 0) return need_more();
            if (crlf > 6) return -1;
            std::int32_t size = 0;
            for (std::size_t i = 0; i < crlf; ++i) {
                const int digit = hex_value(head[i]);
                if (digit < 0) break;  // a chunk extension follows
                size = size * 16 + digit;
            }
            raw.drop_front(crlf + 2, moved);
            pending_chunk = size;
        }
        if (std::uint64_t(pending_chunk) + 2 > raw.length()) return need_more();
        if (pending_chunk == 0) return 1;
        text.append(raw.data(), std::size_t(pending_chunk));
        raw.drop_front(std::size_t(pending_chunk) + 2, moved);
        pending_chunk = -1;
    }
    return 0;
}

std::string decode_reply_object(bool is_local, bool is_stream, std::string_view text, TokenUsage& usage,
                                ExchangeRecord& record) {
    return is_local ? decode_local(text, record) : decode_cloud(is_stream, text, usage, record);
}

std::string decode_unicode_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t found = text.find('\\', pos);
        if (found == std::string_view::npos || found + 1 == text.size()) break;
        out.append(text, pos, found - pos);
        const long unit = text[found + 1] == 'u' ? escape_unit(text, found) : -1;
        // A character with a short escape takes that form, the one the cloud
        // service sends: a tab then shows as a tab, a line break as a line
        // break, and the answer stays valid JSON when it is re-sent.
        if (const char* escape = short_escape(unit)) {
            out += escape;
            pos = found + 6;
            continue;
        }
        // Escapes stay as they are when they are not "\uXXXX", and when the
        // character is another control character, which must stay escaped in
        // a JSON string: the answer is re-sent as context and must remain
        // valid JSON. Any other escape pair, "\\" among them, is copied whole so its
        // second character is never read as the start of an escape.
        if (unit < 0x20) {
            out.append(text, found, 2);
            pos = found + 2;
            continue;
        }
        // Decoded to UTF-8 like the rest of the reply text, so the record stays
        // UTF-8 and the display conversion turns the character into GBK.
        std::u16string wide(1, char16_t(unit));
        std::size_t length = 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = escape_unit(text, found + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                wide.push_back(char16_t(low));
                length = 12;
            }
        }
        out += wide_to_utf8(wide);
        pos = found + length;
    }
    out.append(text, pos, std::string_view::npos);
    return out;
}

std::string unescape_for_display(std::string_view text) {
    // One pass from left to right, so an escaped backslash is never taken for
    // the start of the next escape: "\\n" is a backslash and an n (as in code
    // or LaTeX), not a backslash and a line break.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        switch (text[i + 1]) {
        case 'r':
            break;
        case 'n':
            out += "\r\n";
            break;
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case '/':
            out += '/';
            break;
        default:
            out += c;
            continue;  // kept as sent, "\uXXXX" of the cloud among them
        }
        ++i;
    }
    return out;
}

std::string plain_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out += text[i];
        if (c != '\\' || i + 1 == text.size()) continue;
        // An escape pair: an escaped quote loses its backslash, any other pair is
        // copied whole so an escaped backslash cannot pair with a following quote.
        if (text[i + 1] == '"') {
            out.back() = '"';
        } else {
            out += text[i + 1];
        }
        ++i;
    }
    return out;
}

}  // namespace qm
