// The lenient single-pass reader. It never rejects a text: malformed members
// are skipped, anything else is read as some scalar, and no position ever
// passes the end of the text. Nesting deeper than kMaxDepth consumes the rest
// of the text instead of recursing further, so no input can exhaust the stack.
// Likewise the tree one parse builds is held to a budget proportional to the
// text: past it no further value is made and the rest of the text is
// consumed, so no input can make the tree outgrow a small multiple of itself.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/json_log.h"
#include "json/json_parser.h"
#include "json/json_value.h"
#include "util/ascii.h"
#include "util/numbers.h"

namespace qm {

namespace {

// A member read but not yet stored: its key still points into the text.
struct PendingMember {
    const char* key;
    std::size_t key_size;
    std::unique_ptr<JsonValue> value;

    std::string_view key_view() const { return {key, key_size}; }
};

// The members of every object being read, innermost object last. An object
// stores its own members once it is complete, sorted in one pass, so no
// member is ever moved inside the tree.
using PendingMembers = std::vector<PendingMember>;

// One stack per thread keeps its capacity from line to line. A parse after
// the thread's stack was destroyed gets a stack of its own.
constinit thread_local bool t_pending_gone = false;
struct PendingHolder {
    PendingMembers members;
    ~PendingHolder() { t_pending_gone = true; }
};
thread_local PendingHolder t_pending;

// Drops an object's unstored members however its reading ends.
struct PendingScope {
    PendingMembers& pending;
    const std::size_t base;
    ~PendingScope() { pending.erase(pending.begin() + std::ptrdiff_t(base), pending.end()); }
};

// Stable, so of repeated keys the last one read ends up last.
void sort_by_key(PendingMember* first, PendingMember* last) {
    // Nothing to order; an empty object's range may be a null pointer, which
    // must not be stepped.
    if (last - first < 2) return;
    // Unsigned byte order; keys mostly differ in their first byte.
    const auto less = [](const PendingMember& a, const PendingMember& b) {
        if (a.key_size != 0 && b.key_size != 0 && a.key[0] != b.key[0])
            return static_cast<unsigned char>(a.key[0]) < static_cast<unsigned char>(b.key[0]);
        return a.key_view() < b.key_view();
    };
    if (last - first > 16) {
        std::stable_sort(first, last, less);
        return;
    }
    for (PendingMember* i = first + 1; i < last; ++i) {
        if (!less(*i, i[-1])) continue;
        PendingMember moving = std::move(*i);
        PendingMember* j = i;
        do {
            *j = std::move(j[-1]);
            --j;
        } while (j > first && less(moving, j[-1]));
        *j = std::move(moving);
    }
}

}  // namespace

struct JsonMembersFiller {
    // Stores the pending members [first, last) of one object; of repeated
    // keys the last value read wins.
    static void store(JsonMembers& members, PendingMember* first, PendingMember* last) {
        if (!members.entries_.empty()) {
            // Read into an object that already holds members: merged one by one.
            for (PendingMember* m = first; m != last; ++m) members.assign(m->key_view(), std::move(m->value));
            return;
        }
        sort_by_key(first, last);
        members.entries_.reserve(std::size_t(last - first));
        for (PendingMember* m = first; m != last; ++m) {
            if (m + 1 != last && m[1].key_view() == m->key_view()) continue;  // replaced by a later repeat
            members.entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(m->key, m->key_size),
                                          std::forward_as_tuple(std::move(m->value)));
        }
    }
};

namespace {

constexpr int kMaxDepth = 512;

// What one parse may allocate for its tree: kBudgetPerByte bytes for each
// byte of text, and kBudgetFloor besides, so short texts of any shape are
// read whole. Ordinary replies take a fraction of this; a text that packs a
// value into every byte or two ("[,,,," or "[1,1,1") is what meets it.
constexpr std::size_t kBudgetPerByte = 16;
constexpr std::size_t kBudgetFloor = std::size_t(4) << 20;
// Estimated heap bytes of one value, charged before it is made: its node
// block with the allocator's overhead, its slot in the array (with the
// vector's spare capacity and the copy made when it grows), or for a member
// its pending entry (likewise) and its stored entry.
constexpr std::size_t kElementCost = 128;
constexpr std::size_t kMemberCost = 192;
// A text longer than this lives in a heap block of its own.
constexpr std::size_t kInlineText = 15;
// A pending stack grown past this by one large object is given back after
// the parse instead of being kept for the thread's next line.
constexpr std::size_t kKeptPending = 4096;

inline std::size_t text_cost(std::size_t size) { return size > kInlineText ? size + 24 : 0; }

// The state of one parse: the members awaiting their object, and what is
// left of the budget.
struct ParseState {
    PendingMembers& pending;
    std::size_t budget;
    bool cut_short = false;

    // Takes `cost` from the budget; false (and the parse is cut short) when
    // it does not fit.
    bool take(std::size_t cost) {
        if (cost > budget) [[unlikely]] {
            budget = 0;
            cut_short = true;
            return false;
        }
        budget -= cost;
        return true;
    }
};

std::size_t budget_for(std::size_t text_size) {
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    return text_size > (most - kBudgetFloor) / kBudgetPerByte ? most : text_size * kBudgetPerByte + kBudgetFloor;
}

// Character classes of the scanner, one table lookup per byte.
enum : std::uint8_t { kSpace = 1, kEndsToken = 2 };
constexpr auto kClass = [] {
    std::array<std::uint8_t, 256> t{};
    t[' '] = t['\t'] = t['\n'] = t['\r'] = kSpace;
    t[','] = t['}'] = t[']'] = kEndsToken;
    return t;
}();

inline bool is_json_space(char c) { return kClass[static_cast<unsigned char>(c)] == kSpace; }

inline const char* skip_space(const char* p, const char* end) {
    while (p < end && is_json_space(*p)) ++p;
    return p;
}

inline std::int32_t clamp_length(std::size_t n) {
    return n > std::size_t(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                     : std::int32_t(n);
}

// The text stops at an embedded NUL, as at a terminator.
inline const char* text_end(std::string_view text) {
    const void* nul = std::memchr(text.data(), 0, text.size());
    return nul ? static_cast<const char*>(nul) : text.data() + text.size();
}

// The first '"' or '\\' in [q, end), or end. Eight bytes at a time: a byte
// equal to the wanted one becomes zero after the XOR, and the lowest zero byte
// of a word is found exactly by the borrow trick.
inline const char* find_quote_or_backslash(const char* q, const char* end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time where the instructions exist (every x86-64).
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    while (end - q >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const int hits =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        if (hits) return q + std::countr_zero(unsigned(hits));
        q += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        while (end - q >= 8) {
            std::uint64_t word;
            std::memcpy(&word, q, 8);
            const std::uint64_t quotes = word ^ (ones * '"');
            const std::uint64_t slashes = word ^ (ones * '\\');
            const std::uint64_t hits = ((quotes - ones) & ~quotes & highs) | ((slashes - ones) & ~slashes & highs);
            if (hits) return q + std::countr_zero(hits) / 8;
            q += 8;
        }
    }
    while (q < end && *q != '"' && *q != '\\') ++q;
    return q;
}

// A string starting at the quote at `p`: the content is [p + 1, *content_end),
// and the return value is the span, both quotes included (only up to `end`
// when the closing quote is missing). A backslash takes the next character
// into the content, whatever it is.
std::size_t scan_string(const char* p, const char* end, const char** content_end) {
    const char* q = p + 1;
    for (;;) {
        q = find_quote_or_backslash(q, end);
        if (q == end) break;
        if (*q == '"') {
            *content_end = q;
            return std::size_t(q - p) + 1;
        }
        q += (end - q >= 2) ? 2 : 1;  // the escaped character, unless the text ends here
    }
    *content_end = end;
    return std::size_t(end - p);
}

// A bare token: up to a comma, closing brace, closing bracket or the end.
std::size_t scan_token(const char* p, const char* end, bool& has_space) {
    const char* q = p;
    has_space = false;
    std::uint8_t seen = 0;
    for (; q < end; ++q) {
        const std::uint8_t c = kClass[static_cast<unsigned char>(*q)];
        if (c == kEndsToken) break;
        seen |= c;
    }
    has_space = seen != 0;
    return std::size_t(q - p);
}

// `token` is `word` (given in lower case) in any case.
inline bool is_word(std::string_view token, std::string_view word) {
    if (token.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (ascii_lower(token[i]) != word[i]) return false;
    return true;
}

// The value of a token of 1 to 18 plain digits (it cannot overflow), or -1
// for any other token.
inline std::int64_t small_digits_value(std::string_view token) {
    if (token.empty() || token.size() > 18) return -1;
    std::int64_t v = 0;
    for (const char c : token) {
        const unsigned digit = unsigned(static_cast<unsigned char>(c)) - unsigned('0');
        if (digit > 9) return -1;
        v = v * 10 + std::int64_t(digit);
    }
    return v;
}

std::size_t parse_scalar_at(JsonScalar& s, const char* p, const char* end) {
    s.bool_value = 0;
    s.int_value = 0;
    s.real_value = 0.0;
    if (p < end && *p == '"') {
        const char* content_end;
        const std::size_t span = scan_string(p, end, &content_end);
        s.text.assign(p + 1, content_end);
        s.type = JsonType::String;
        s.length = clamp_length(span);
        return span;
    }

    bool has_space;
    const std::size_t span = scan_token(p, end, has_space);
    if (has_space) {
        s.text.clear();
        for (const char* q = p; q < p + span; ++q)
            if (!is_json_space(*q)) s.text.push_back(*q);
    } else {
        s.text.assign(p, span);
    }
    s.length = clamp_length(span);

    const std::string_view token = s.text;
    const char first = ascii_lower(token.empty() ? '\0' : token[0]);
    const bool maybe_word = first == 't' || first == 'f' || first == 'n';
    if (maybe_word && is_word(token, "true")) {
        s.type = JsonType::Boolean;
        s.bool_value = 1;
    } else if (maybe_word && is_word(token, "false")) {
        s.type = JsonType::Boolean;
    } else if (maybe_word && is_word(token, "null")) {
        s.type = JsonType::Null;
    } else if (token.find('.') != std::string_view::npos) {
        s.type = JsonType::Real;
        s.real_value = parse_double_prefix(token);
    } else {
        // Integer conversion straight from the digits, so 2^53 + 1 stays exact.
        s.type = JsonType::Integer;
        s.int_value = small_digits_value(token);
        if (s.int_value < 0) s.int_value = parse_i64_prefix(token);
    }
    return span;
}

std::size_t parse_object_at(JsonObject& o, const char* p, const char* end, int depth, ParseState& st);
std::size_t parse_array_at(JsonArray& a, const char* p, const char* end, int depth, ParseState& st);

// Makes the value that the character at `p` starts and reads it, once `cost`
// is taken from the budget. When the budget is spent there is no value and
// the span reaches the end of the text.
std::unique_ptr<JsonValue> parse_value_at(const char* p, const char* end, int depth, std::size_t& span,
                                          std::size_t cost, ParseState& st) {
    if (!st.take(cost)) {
        span = std::size_t(end - p);
        return nullptr;
    }
    if (p < end && *p == '{') {
        auto o = std::make_unique<JsonObject>();
        span = parse_object_at(*o, p, end, depth, st);
        return o;
    }
    if (p < end && *p == '[') {
        auto a = std::make_unique<JsonArray>();
        span = parse_array_at(*a, p, end, depth, st);
        return a;
    }
    auto s = std::make_unique<JsonScalar>();
    span = parse_scalar_at(*s, p, end);
    // The text is copied out already; its block counts against what comes after.
    if (const std::size_t extra = text_cost(s->text.size()); extra > 0 && !st.take(extra)) span = std::size_t(end - p);
    return s;
}

void record_error(const char* object_start, const char* at, std::string (*message)()) {
    if (!json_diagnostics_on()) return;
    json_record_error(int(clamp_length(std::size_t(at - object_start))), message());
}

// Containers close with their bracket (counted in the span) or at the end of the text.
inline std::size_t container_span(const char* p, const char* pos, const char* end) {
    return std::size_t(pos - p) + (pos < end ? 1 : 0);
}

std::size_t parse_object_at(JsonObject& o, const char* p, const char* end, int depth, ParseState& st) {
    if (depth > kMaxDepth) {
        o.length = clamp_length(std::size_t(end - p));
        return std::size_t(end - p);
    }
    PendingMembers& pending = st.pending;
    const PendingScope scope{pending, pending.size()};
    const char* pos = p + 1;
    for (;;) {
        pos = skip_space(pos, end);
        if (pos == end || *pos == '}') break;

        // The key is read as a scalar; only a string makes a member.
        if (*pos != '"') {
            bool has_space;
            pos += scan_token(pos, end, has_space);
            record_error(p, pos, json_error_no_key);
            if (pos < end) ++pos;  // the character that ended the token, whatever it is
            continue;
        }
        const char* key_end;
        const char* key = pos + 1;
        pos += scan_string(pos, end, &key_end);

        pos = skip_space(pos, end);
        if (pos == end || *pos != ':') {
            // Tried again as the start of a key.
            record_error(p, pos, json_error_missing_value);
            continue;
        }
        const char* value_start = skip_space(pos + 1, end);
        std::size_t span = 0;
        const std::size_t key_size = std::size_t(key_end - key);
        auto value = parse_value_at(value_start, end, depth + 1, span, kMemberCost + text_cost(key_size), st);
        if (value) pending.push_back({key, key_size, std::move(value)});

        pos = skip_space(value_start + span, end);
        if (pos < end && *pos == ',') ++pos;
    }
    JsonMembersFiller::store(o.members, pending.data() + scope.base, pending.data() + pending.size());
    const std::size_t span = container_span(p, pos, end);
    o.length = clamp_length(span);
    return span;
}

std::size_t parse_array_at(JsonArray& a, const char* p, const char* end, int depth, ParseState& st) {
    if (depth > kMaxDepth) {
        a.length = clamp_length(std::size_t(end - p));
        return std::size_t(end - p);
    }
    const char* pos = p + 1;
    for (;;) {
        pos = skip_space(pos, end);
        if (pos == end || *pos == ']') break;
        std::size_t span = 0;
        auto element = parse_value_at(pos, end, depth + 1, span, kElementCost, st);
        pos += span;
        if (!element) break;
        if (a.elements.capacity() == 0) a.elements.reserve(4);
        a.elements.push_back(std::move(element));
        // An element that spans nothing at a '}' (as in "[1}") would never
        // move on; step over the brace.
        if (span == 0 && *pos == '}') ++pos;
        pos = skip_space(pos, end);
        if (pos < end && *pos == ',') ++pos;
    }
    const std::size_t span = container_span(p, pos, end);
    a.length = clamp_length(span);
    return span;
}

// The thread's pending stack, or `own` once the thread's stack is gone.
PendingMembers& pending_stack(PendingMembers& own) { return t_pending_gone ? own : t_pending.members; }

void record_cut(const char* start, const ParseState& st) {
    if (st.cut_short) record_error(start, start, json_error_too_many_values);
}

// A stack that one large object grew is given back rather than kept.
void trim_pending(PendingMembers& pending) {
    if (pending.empty() && pending.capacity() > kKeptPending) PendingMembers().swap(pending);
}

}  // namespace

bool parse_json_object(JsonObject& object, std::string_view text, bool& cut_short) {
    cut_short = false;
    if (text.data() == nullptr || text.empty() || text[0] != '{') return false;
    PendingMembers own;
    const char* end = text_end(text);
    ParseState st{pending_stack(own), budget_for(std::size_t(end - text.data()))};
    parse_object_at(object, text.data(), end, 1, st);
    trim_pending(st.pending);
    record_cut(text.data(), st);
    cut_short = st.cut_short;
    return true;
}

bool JsonScalar::parse(std::string_view input) {
    if (input.data() == nullptr) return false;
    parse_scalar_at(*this, input.data(), text_end(input));
    return true;
}

bool JsonArray::parse(std::string_view text) {
    if (text.data() == nullptr || text.empty() || text[0] != '[') return false;
    PendingMembers own;
    const char* end = text_end(text);
    ParseState st{pending_stack(own), budget_for(std::size_t(end - text.data()))};
    parse_array_at(*this, text.data(), end, 1, st);
    trim_pending(st.pending);
    record_cut(text.data(), st);
    return true;
}

bool JsonObject::parse(std::string_view text) {
    bool cut_short = false;
    return parse_json_object(*this, text, cut_short);
}

}  // namespace qm
