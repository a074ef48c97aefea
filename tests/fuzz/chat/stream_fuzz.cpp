// Arbitrary reply bytes through the chat's own stream decoding: de-chunking,
// line cutting, reply objects of both backends, "\u" decoding and the session
// cookie. Any split of the body into blocks must give the same display text,
// stored answer, reasoning and usage as the whole body fed at once.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chat/exchange_record.h"
#include "chat/session_cookie.h"
#include "chat/stream_context.h"
#include "chat/token_usage.h"

namespace {

struct Outcome {
    std::string display;
    qm::ExchangeRecord record;
    qm::TokenUsage usage;
};

// Feeds `body` in the blocks that `cuts` mark (sorted offsets), then ends it.
Outcome decode(bool local, bool chunked, std::string_view body, const std::vector<std::size_t>& cuts) {
    Outcome out;
    qm::StreamContext context(local, true, out.record);
    context.show_text = [&](std::string_view text) {
        if (text.empty()) std::abort();  // pieces are shown only when there is text
        out.display += text;
    };
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        if (cut <= start || cut >= body.size()) continue;
        context.feed(body.data() + start, cut - start, chunked);
        start = cut;
    }
    if (start < body.size()) context.feed(body.data() + start, body.size() - start, chunked);
    context.finish_body();
    out.usage = context.usage;
    return out;
}

bool same_usage(const qm::TokenUsage& a, const qm::TokenUsage& b) {
    return a.present == b.present && a.prompt_tokens == b.prompt_tokens && a.completion_tokens == b.completion_tokens &&
           a.prompt_cache_hit_tokens == b.prompt_cache_hit_tokens &&
           a.prompt_cache_miss_tokens == b.prompt_cache_miss_tokens && a.cached_tokens == b.cached_tokens &&
           a.reasoning_tokens == b.reasoning_tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Integers come from the end of the data, texts from the front.
    const auto flags = input.ConsumeIntegral<std::uint8_t>();
    const bool local = (flags & 1) != 0;
    const bool chunked = (flags & 2) != 0;
    std::vector<std::size_t> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 24));
    for (auto& cut : cuts) cut = input.ConsumeIntegralInRange<std::size_t>(0, 8192);
    std::sort(cuts.begin(), cuts.end());
    const std::string set_cookie = input.ConsumeRandomLengthString(128);
    const std::string body = input.ConsumeRemainingBytesAsString();

    const Outcome whole = decode(local, chunked, body, {});
    const Outcome split = decode(local, chunked, body, cuts);
    if (split.display != whole.display) std::abort();
    if (split.record.answer != whole.record.answer) std::abort();
    if (split.record.reasoning != whole.record.reasoning) std::abort();
    if (!same_usage(split.usage, whole.usage)) std::abort();
    // Every piece fed one byte at a time as well, the finest split there is.
    if (body.size() <= 512) {
        std::vector<std::size_t> every(body.size());
        for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
        const Outcome bytes = decode(local, chunked, body, every);
        if (bytes.display != whole.display || bytes.record.answer != whole.record.answer ||
            bytes.record.reasoning != whole.record.reasoning || !same_usage(bytes.usage, whole.usage)) {
            std::abort();
        }
    }

    // The whole-body path (stream off) and the escape decoding on the same
    // bytes: neither may crash or read past the end.
    qm::TokenUsage usage;
    qm::ExchangeRecord record;
    qm::decode_reply_object(local, false, body, usage, record);
    (void)qm::decode_unicode_escapes(body);

    // The cookie: a value is kept only when a ";" followed it, so it holds none.
    std::string waf_cookie = "old";
    qm::take_session_cookie(set_cookie, waf_cookie);
    if (waf_cookie != "old" &&
        (waf_cookie.find(';') != std::string::npos || set_cookie.find(waf_cookie) == std::string::npos)) {
        std::abort();
    }
    return 0;
}
