// Stream decoding: de-chunking, line cutting, reply objects of both backends,
// and the guarantee that any split of the body bytes gives the same result.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "chat/stream_context.h"
#include "chat/text_buffer.h"
#include "net/byte_queue.h"
#include "util/encoding.h"

namespace qm::test {
namespace {

// Frames one HTTP/1.1 chunk: the data length in lower-case hex, CRLF, the data, CRLF. For example,
// "abc" becomes "3\r\nabc\r\n".
std::string chunk(std::string_view data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return std::string(size) + std::string(data) + "\r\n";
}

// Appends the zero-size last chunk and the empty trailer after the pieces, so an empty vector
// yields only "0\r\n\r\n". An empty piece would write its own zero-size chunk, which in chunked
// framing ends the body at that point.
std::string chunked(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += chunk(p);
    return out + "0\r\n\r\n";
}

// The text goes into the JSON string as it is, so callers pass JSON-escaped text; "a\\nb" reaches
// the decoder as an escape, not as a line break. The event ends with the blank line that closes a
// server-sent event.
std::string cloud_event(std::string_view field, std::string_view text) {
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"" + std::string(field) + "\":\"" + std::string(text) +
           "\"}}]}\n\n";
}

// Everything one decoding run produces: display joins every show_text call, pieces counts those
// calls, and record and usage are what the context filled in.
struct Decoded {
    std::string display;
    ExchangeRecord record;
    TokenUsage usage;
    int pieces = 0;
};

// Feeds `body` cut at the given offsets, then ends the body.
Decoded feed(bool local, bool is_chunked, std::string_view body, const std::vector<std::size_t>& cuts = {}) {
    Decoded out;
    // The assertions on record rely on the context writing into out.record, which it receives
    // here. The second argument is true, and the stream-off test shows that false decodes nothing.
    StreamContext context(local, true, out.record);
    context.show_text = [&](std::string_view text) {
        out.display += text;
        ++out.pieces;
    };
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        // Cuts that do not move forward, or that fall at or past the end, are skipped, so every
        // slice fed here is non-empty. For example, cuts {5, 3, 5, 20} on a 10-byte body feed
        // [0,5) and then [5,10).
        if (cut <= start || cut >= body.size()) continue;
        context.feed(body.data() + start, cut - start, is_chunked);
        start = cut;
    }
    // The remainder is always fed, even when it is empty because the body is empty.
    context.feed(body.data() + start, body.size() - start, is_chunked);
    // Ending the body is what decodes a last line that has no line feed, as
    // LastLineWithoutLineFeedDecodedAtEndOfBody shows.
    context.finish_body();
    out.usage = context.usage;
    return out;
}

TEST(StreamDecode, CloudStreamCases) {
    const std::string nihao = "\xE4\xBD\xA0\xE5\xA5\xBD";  // 你好 in UTF-8
    struct Case {
        const char* name;
        std::string body{};  // unframed
        std::string display{};
        std::string answer{};
        std::string reasoning{};
    } cases[] = {
        {.name = "reasoning then answer, no separator",
         .body = cloud_event("reasoning_content", "think") + cloud_event("content", "Hi") + "data: [DONE]\n\n",
         .display = "thinkHi",
         .answer = "Hi",
         .reasoning = "think"},
        {.name = "escaped line break kept in record, shown as CR LF",
         .body = cloud_event("content", "a\\nb"),
         .display = "a\r\nb",
         .answer = "a\\nb"},
        {.name = "backslash-r dropped and backslash-quote shown as quote",
         .body = cloud_event("content", "x\\r\\n\\\"y\\\""),
         .display = "x\r\n\"y\"",
         .answer = "x\\r\\n\\\"y\\\""},
        {.name = "UTF-8 shown as GBK", .body = cloud_event("content", nihao), .display = gbk("你好"), .answer = nihao},
        {.name = "unicode escape of the cloud stays as six characters",
         .body = cloud_event("content", "\\u4f60"),
         .display = "\\u4f60",
         .answer = "\\u4f60"},
        {.name = "null content falls back to reasoning",
         .body = "data: {\"choices\":[{\"delta\":{\"content\":null,\"reasoning_content\":\"r\"}}]}\n",
         .display = "r",
         .reasoning = "r"},
        {.name = "both present: only content",
         .body = "data: {\"choices\":[{\"delta\":{\"content\":\"c\",\"reasoning_content\":\"r\"}}]}\n",
         .display = "c",
         .answer = "c"},
        {.name = "several choices joined in order",
         .body = "data: {\"choices\":[{\"delta\":{\"content\":\"1\"}}, 7, {\"delta\":{\"content\":\"2\"}}]}\n",
         .display = "12",
         .answer = "12"},
        {.name = "comments, event names and short lines ignored",
         .body = ": keep-alive\nevent: x\ndata:\ninfo: {\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n" +
                 cloud_event("content", "ok"),
         .display = "ok",
         .answer = "ok"},
        {.name = "field name in capitals",
         .body = "DATA: {\"choices\":[{\"delta\":{\"content\":\"up\"}}]}\n",
         .display = "up",
         .answer = "up"},
        {.name = "end-of-stream line alone yields nothing", .body = "data: [DONE]\n\n", .display = ""},
        {.name = "CR LF line ends",
         .body = "data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}\r\n\r\n",
         .display = "z",
         .answer = "z"},
    };
    // Each case runs twice: once wrapped in a single chunk and once as a plain body. Both runs
    // must give the same results.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool is_chunked : {true, false}) {
            const Decoded d = feed(false, is_chunked, is_chunked ? chunked({c.body}) : c.body);
            EXPECT_EQ(d.display, c.display);
            EXPECT_EQ(d.record.answer, c.answer);
            EXPECT_EQ(d.record.reasoning, c.reasoning);
            // None of these bodies carries a usage member, so present must stay 0.
            EXPECT_EQ(d.usage.present, 0);
        }
    }
}

TEST(StreamDecode, LocalReplies) {
    struct Case {
        const char* name;
        std::string line{};
        std::string display{};
        std::string answer{};
    } cases[] = {
        {.name = "CJK escape shows the character",
         .line = "{\"message\":{\"role\":\"assistant\",\"content\":\"\\u4f60\\u597d\"},\"done\":false}",
         .display = gbk("你好"),
         .answer = "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {.name = "escaped angle bracket",
         .line = "{\"message\":{\"content\":\"\\u003cthink\\u003e\"}}",
         .display = "<think>",
         .answer = "<think>"},
        {.name = "surrogate pair is one character",
         .line = "{\"message\":{\"content\":\"a\\ud83d\\ude00b\"}}",
         .display = "a?b",
         .answer = "a\xF0\x9F\x98\x80"
                   "b"},
        {.name = "not hexadecimal stays",
         .line = "{\"message\":{\"content\":\"\\u12G4 \\u12\"}}",
         .display = "\\u12G4 \\u12",
         .answer = "\\u12G4 \\u12"},
        {.name = "control characters as escapes show as the cloud's short escapes do",
         .line = "{\"message\":{\"content\":\"a\\u0009b\\u000ac\\u000d\\u0022q\\u0022 \\u005cx \\u0008\\u0001\"}}",
         .display = "a\tb\r\nc\"q\" \\x \\b\\u0001",
         .answer = "a\\tb\\nc\\r\\\"q\\\" \\\\x \\b\\u0001"},
        {.name = "line break escape",
         .line = "{\"message\":{\"content\":\"a\\nb\"}}",
         .display = "a\r\nb",
         .answer = "a\\nb"},
        {.name = "no message member", .line = "{\"done\":true,\"total_duration\":5}", .display = ""},
        {.name = "message not an object", .line = "{\"message\":\"x\"}", .display = ""},
        {.name = "not JSON", .line = "garbage", .display = ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only chunked framing is tried here. Each line gets its line feed so that it is decoded
        // while the bytes are fed.
        const Decoded d = feed(true, true, chunked({c.line + "\n"}));
        EXPECT_EQ(d.display, c.display);
        EXPECT_EQ(d.record.answer, c.answer);
        // Local replies in these cases never fill reasoning.
        EXPECT_EQ(d.record.reasoning, "");
        EXPECT_EQ(d.usage.present, 0);
    }
}

TEST(StreamDecode, CloudUsage) {
    ExchangeRecord record;
    TokenUsage usage;
    // The object still carries its "data: " prefix and is parsed anyway. Of the two cached_tokens
    // members, the top-level 99 is ignored.
    decode_reply_object(false, true,
                        "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":20,"
                        "\"prompt_cache_hit_tokens\":4,\"prompt_cache_miss_tokens\":6,\"cached_tokens\":99,"
                        "\"prompt_tokens_details\":{\"cached_tokens\":5},"
                        "\"completion_tokens_details\":{\"reasoning_tokens\":15}}}",
                        usage, record);
    // Reading a usage object sets present to 1.
    EXPECT_EQ(usage.present, 1);
    EXPECT_EQ(usage.prompt_tokens, 10u);
    EXPECT_EQ(usage.completion_tokens, 20u);
    EXPECT_EQ(usage.prompt_cache_hit_tokens, 4u);
    EXPECT_EQ(usage.prompt_cache_miss_tokens, 6u);
    EXPECT_EQ(usage.cached_tokens, 5u);  // only the nested member counts
    EXPECT_EQ(usage.reasoning_tokens, 15u);

    // A later object that carries only some members overwrites only those.
    decode_reply_object(false, true, "{\"usage\":{\"completion_tokens\":21}}", usage, record);
    EXPECT_EQ(usage.completion_tokens, 21u);
    EXPECT_EQ(usage.prompt_tokens, 10u);

    // The whole (non-stream) reply reads "message" instead of "delta".
    ExchangeRecord whole;
    TokenUsage whole_usage;
    // With the second argument false, choices are read from "message" and the "delta" member
    // beside it is ignored. As with deltas, content wins over reasoning_content, and the returned
    // string is the display text.
    const std::string display = decode_reply_object(
        false, false,
        "{\"choices\":[{\"message\":{\"content\":\"A\",\"reasoning_content\":\"R\"},\"delta\":{\"content\":\"D\"}}]}",
        whole_usage, whole);
    EXPECT_EQ(display, "A");
    EXPECT_EQ(whole.answer, "A");
    // No usage member leaves present at 0.
    EXPECT_EQ(whole_usage.present, 0);
}

// dechunk returns 0 while it needs more bytes, 1 once the zero-size last chunk and its closing
// CRLF are read, and -1 on failure. pending holds the size of the chunk being read, or -1 while a
// size line is awaited.
TEST(StreamDecode, DechunkSteps) {
    ByteQueue raw, text;
    raw.reserve(64);
    text.reserve(64);
    std::int32_t pending = -1;
    auto push = [&](std::string_view bytes) { raw.append(bytes.data(), bytes.size()); };

    // The size line ends with CR but has no LF yet, so nothing can be taken.
    push("5\r");
    EXPECT_EQ(dechunk(raw, text, pending), 0);  // size line incomplete
    EXPECT_EQ(pending, -1);
    push("\nabc");
    EXPECT_EQ(dechunk(raw, text, pending), 0);  // size read, data incomplete
    EXPECT_EQ(pending, 5);
    // The first chunk completes and its 5 bytes move to text. "1a" is hex for 26.
    push("de\r\n1a;x\r\n");
    EXPECT_EQ(dechunk(raw, text, pending), 0);  // extension ignored: 26 bytes awaited
    EXPECT_EQ(text.view(), "abcde");
    EXPECT_EQ(pending, 26);
    push("abcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n");
    // The zero-size chunk plus the final CRLF ends the body and yields 1.
    EXPECT_EQ(dechunk(raw, text, pending), 1);
    EXPECT_EQ(text.view(), "abcdeabcdefghijklmnopqrstuvwxyz");

    ByteQueue bad_raw, bad_text;
    bad_raw.reserve(64);
    bad_text.reserve(64);
    std::int32_t bad_pending = -1;
    // The size 0x1234567 declares 19088743 bytes. It is refused as soon as the size line is read,
    // with only one data byte present, and raw keeps all 10 bytes.
    bad_raw.append("1234567\r\nx", 10);
    EXPECT_EQ(dechunk(bad_raw, bad_text, bad_pending), -1);
    EXPECT_EQ(bad_raw.length(), 10u);  // nothing consumed

    // 8 MiB of whole chunks decode; 8 MiB waiting for the rest of a chunk fail.
    ByteQueue big_raw, big_text;
    big_raw.reserve(1 << 16);
    big_text.reserve(1 << 16);
    std::int32_t big_pending = -1;
    // There are 130 complete chunks of 0xFFFF bytes each, 8519550 bytes in all. They decode
    // because none is left waiting. The result is 0 and not 1 because no last chunk follows.
    const std::string data(0xFFFF, 'x');
    std::string framed;
    for (int i = 0; i < 130; ++i) framed += "ffff\r\n" + data + "\r\n";
    big_raw.append(framed.data(), framed.size());
    EXPECT_EQ(dechunk(big_raw, big_text, big_pending), 0);
    EXPECT_EQ(big_text.length(), 130u * 0xFFFF);
    // The chunk declares 0xFFFFFF bytes, and 8 << 20 (8388608) of them arrive. Holding that much
    // while the chunk is still incomplete makes dechunk fail.
    const std::string partial = "ffffff\r\n" + std::string(8 << 20, 'y');
    big_raw.append(partial.data(), partial.size());
    EXPECT_EQ(dechunk(big_raw, big_text, big_pending), -1);
}

// A long stream of both backends, fed whole and in random pieces (chunk size
// lines and data lines split anywhere), decodes to the same text every time.
TEST(StreamDecode, AnySplitGivesTheSameResult) {
    std::vector<std::string> cloud_events, local_lines;
    for (int i = 0; i < 60; ++i) {
        cloud_events.push_back(
            cloud_event(i < 20 ? "reasoning_content" : "content", "p" + std::to_string(i) + "\\n\xE4\xBD\xA0\\\""));
        local_lines.push_back("{\"message\":{\"content\":\"q" + std::to_string(i) + "\\u597d\\n\"}}\n");
    }
    // The last cloud part carries usage before [DONE], so prompt_tokens can be compared across
    // runs.
    cloud_events.push_back("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3}}\n\ndata: [DONE]\n\n");
    // Chunk boundaries that do not follow the lines.
    auto rechunk = [](const std::vector<std::string>& parts, std::size_t size) {
        std::string all;
        for (const auto& p : parts) all += p;
        std::vector<std::string> pieces;
        for (std::size_t i = 0; i < all.size(); i += size) pieces.push_back(all.substr(i, size));
        return chunked(pieces);
    };
    // A fixed seed makes every run pick the same cuts.
    std::mt19937 rng(20240611);
    for (bool local : {false, true}) {
        const auto& parts = local ? local_lines : cloud_events;
        for (std::size_t chunk_size : {7u, 100u, 5000u}) {
            const std::string body = rechunk(parts, chunk_size);
            const Decoded whole = feed(local, true, body);
            // Without this check, an empty decode would make every comparison below pass
            // trivially.
            ASSERT_FALSE(whole.display.empty());
            for (int round = 0; round < 40; ++round) {
                std::vector<std::size_t> cuts;
                // Odd rounds cut every 1 to 3 bytes, which puts cuts inside size lines and CRLF
                // pairs. Even rounds cut every 1 to 200 bytes.
                std::uniform_int_distribution<std::size_t> step(1, round % 2 ? 3 : 200);
                // The cuts rise strictly and stay below the body size, so feed skips none of them.
                for (std::size_t at = step(rng); at < body.size(); at += step(rng)) cuts.push_back(at);
                const Decoded split = feed(local, true, body, cuts);
                // Only the joined text is compared. The number of show_text calls may differ
                // between splits and is not checked.
                ASSERT_EQ(split.display, whole.display) << "local=" << local << " chunk=" << chunk_size;
                ASSERT_EQ(split.record.answer, whole.record.answer);
                ASSERT_EQ(split.record.reasoning, whole.record.reasoning);
                ASSERT_EQ(split.usage.prompt_tokens, whole.usage.prompt_tokens);
            }
        }
    }
}

// The window shows reasoning apart from the answer: each shown piece says
// which of the two it is.
TEST(StreamDecode, ShownPiecesSayWhetherTheyAreReasoning) {
    ExchangeRecord record;
    StreamContext context(false, true, record);
    std::vector<std::pair<std::string, bool>> shown;
    // showing_reasoning is read while show_text runs, so the context must set it before each call.
    context.show_text = [&](std::string_view t) { shown.emplace_back(t, context.showing_reasoning); };
    const std::string body =
        chunk(cloud_event("reasoning_content", "think") + cloud_event("content", "answer")) + "0\r\n\r\n";
    // There is no finish_body: the complete lines and the last chunk arrive in one feed, and each
    // event is shown from within it.
    context.feed(body.data(), body.size(), true);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{{"think", true}, {"answer", false}}));
}

TEST(StreamDecode, LineIsDecodedOnceWhenItsLineFeedArrives) {
    ExchangeRecord record;
    StreamContext context(false, true, record);
    std::vector<std::string> shown;
    context.show_text = [&](std::string_view t) { shown.emplace_back(t); };
    const std::string line = cloud_event("content", "once");
    // The first chunk ends 20 bytes into the line, well before its line feed.
    const std::string first = chunk(line.substr(0, 20));
    const std::string rest = chunk(line.substr(20)) + "0\r\n\r\n";
    context.feed(first.data(), first.size(), true);
    // Nothing is shown while the line lacks its line feed, even though its bytes were de-chunked.
    EXPECT_TRUE(shown.empty());
    context.feed(rest.data(), rest.size(), true);
    EXPECT_EQ(shown, std::vector<std::string>{"once"});
    // Ending the body must not decode the line a second time.
    context.finish_body();
    EXPECT_EQ(shown.size(), 1u);
}

TEST(StreamDecode, LastLineWithoutLineFeedDecodedAtEndOfBody) {
    // This is a local-reply body whose second line has no line feed.
    const std::string body = "{\"message\":{\"content\":\"a\"}}\n{\"message\":{\"content\":\"b\"}}";
    for (bool is_chunked : {true, false}) {
        const Decoded d = feed(true, is_chunked, is_chunked ? chunked({body}) : body);
        EXPECT_EQ(d.display, "ab");
    }
}

TEST(StreamDecode, WaitingFlagClearedByFirstBytesAndStreamOffDecodesNothing) {
    ExchangeRecord record;
    std::atomic<int> waiting{1};
    // This context is built with its second argument false.
    StreamContext off(false, false, record);
    off.waiting_for_data = &waiting;
    std::string shown;
    off.show_text = [&](std::string_view t) { shown += t; };
    const std::string body = chunked({cloud_event("content", "x")});
    off.feed(body.data(), body.size(), true);
    off.finish_body();
    // With that argument false, the flag stays 1 and nothing is shown, even after the whole body
    // and its end.
    EXPECT_EQ(waiting.load(), 1);
    EXPECT_EQ(shown, "");

    StreamContext on(false, true, record);
    on.waiting_for_data = &waiting;
    // A size line alone, with no chunk data, is enough to clear the flag.
    on.feed("5\r\n", 3, true);
    EXPECT_EQ(waiting.load(), 0);
}

TEST(StreamDecode, UnicodeEscapesAndDisplayForm) {
    struct Case {
        const char* escaped;
        const char* decoded;
    } unicode[] = {
        {"\\u0041\\u0042 \\u00e9", "AB \xC3\xA9"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},  // a surrogate pair makes one character
        // Characters with a short escape take it (upper- or lower-case digits),
        // so the answer stays valid JSON when re-sent; the backslash made by
        // an escape starts no new one.
        {"\\u0009\\u000a\\u000D\\u0008\\u000C\\u0022\\u005C", "\\t\\n\\r\\b\\f\\\"\\\\"},
        {"\\u005cu0041", "\\\\u0041"},
        {"\\u0000 \\u001b \\u000b", "\\u0000 \\u001b \\u000b"},  // other control characters stay escaped
        {"end\\u00", "end\\u00"},
        {"C:\\\\u0041", "C:\\\\u0041"},  // an escaped backslash followed by u0041 is no escape
        {"\\\\\\u0041", "\\\\A"},
    };
    for (const auto& c : unicode) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(decode_unicode_escapes(c.escaped), c.decoded);
    }

    struct DisplayCase {
        const char* escaped;
        const char* display;
        const char* kept;  // the form kept as context (plain quotes)
    } display[] = {
        {"a\\r\\nb\\\"c", "a\r\nb\"c", "a\\r\\nb\"c"},
        // Code and LaTeX: an escaped backslash never starts the next escape.
        {"printf(\\\"hi\\\\n\\\")", "printf(\"hi\\n\")", "printf(\"hi\\\\n\")"},
        {"$\\\\neq$ \\\\\\\\server", "$\\neq$ \\\\server", "$\\\\neq$ \\\\\\\\server"},
        {"say \\\\\\\"x\\\\\\\"", "say \\\"x\\\"", "say \\\\\"x\\\\\""},
        {"\\tindent a\\/b \\u4e2d", "\tindent a/b \\u4e2d", "\\tindent a\\/b \\u4e2d"},
        {"trailing\\", "trailing\\", "trailing\\"},
    };
    for (const auto& c : display) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(unescape_for_display(c.escaped), c.display);
        EXPECT_EQ(plain_quotes(c.escaped), c.kept);
    }
}

TEST(TextBufferTest, GrowsByFactorAndKeepsTerminator) {
    // Shown only for these inputs: a capacity of 0 becomes 256, and a factor of 1.0 becomes 1.5.
    TextBuffer zero(0, 1.0);
    EXPECT_EQ(zero.capacity(), 256);
    EXPECT_EQ(zero.growth_factor(), 1.5);
    TextBuffer b(4, 2.0);
    // "abc" plus its terminator needs 4, which fits the capacity of 4 exactly.
    b.assign("abc");
    EXPECT_EQ(b.capacity(), 4);
    b.append("de");  // needs 6: 6 * 2
    EXPECT_EQ(b.capacity(), 12);
    EXPECT_STREQ(b.c_str(), "abcde");
    // Assigning shorter text keeps the capacity at 12; the buffer does not shrink.
    b.assign("x");
    EXPECT_EQ(b.capacity(), 12);
    EXPECT_EQ(b.view(), "x");
    EXPECT_EQ(b.c_str()[1], '\0');
    b.clear();
    EXPECT_EQ(b.length(), 0);
}

}  // namespace
}  // namespace qm::test
