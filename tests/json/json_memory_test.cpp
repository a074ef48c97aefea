// The tree a parse builds stays within a small multiple of the text, whatever
// the text: every heap block of this program is counted by replacing the
// global allocation functions, and the peak during one parse is compared with
// the size of the text parsed.
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "json/json.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) return nullptr;
    const std::size_t now = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void counted_free(void* p) noexcept {
    if (!p) return;
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = counted_alloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted_alloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace qm::test {
namespace {

// Sixteen megabytes of text per case; a quarter of that under the
// sanitizers, whose allocator makes every node several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kHostileTextSize = std::size_t(4) << 20;
#else
constexpr std::size_t kHostileTextSize = std::size_t(16) << 20;
#endif
// What any parse may take besides the multiple of its text.
constexpr std::size_t kAllowance = std::size_t(8) << 20;

// `head`, then `unit` repeated until the text holds `size` bytes.
std::string repeated(std::string_view head, std::string_view unit, std::size_t size) {
    std::string text(head);
    text.reserve(size + unit.size());
    while (text.size() < size) text += unit;
    return text;
}

// `unit` written `count` times.
std::string times(std::string_view unit, std::size_t count) {
    std::string text;
    text.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// Peak bytes allocated while `parse` runs, above what was allocated before.
template <typename F>
std::size_t peak_during(F&& parse) {
    const std::size_t before = g_live.load();
    g_peak.store(before);
    parse();
    return g_peak.load() - before;
}

TEST(JsonMemory, HostileTextsKeepTheTreeWithinSixteenTimesTheirSize) {
    const struct {
        const char* name;
        const char* head;
        const char* unit;
    } cases[] = {
        {.name = "commas", .head = "{\"a\":[", .unit = ","},
        {.name = "opening brackets", .head = "{\"a\":", .unit = "["},
        {.name = "nested objects", .head = "", .unit = "{\"a\":"},
        {.name = "empty strings", .head = "{\"a\":[", .unit = "\"\","},
        {.name = "short strings", .head = "{\"a\":[", .unit = "\"ab\","},
        {.name = "small numbers", .head = "{\"a\":[", .unit = "1,"},
        {.name = "empty containers", .head = "{\"a\":[", .unit = "[],{},"},
        {.name = "repeated members", .head = "{", .unit = "\"a\":\"\","},
        {.name = "members without values", .head = "{", .unit = "\"\":,"},
        {.name = "keys without colons", .head = "{", .unit = "\"a\" "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = repeated(c.head, c.unit, kHostileTextSize);
        std::size_t peak = 0;
        {
            JsonDocument doc;
            peak = peak_during([&] { EXPECT_TRUE(doc.parse(text)); });
        }
        EXPECT_LE(peak, 16 * text.size() + kAllowance) << "peak " << (peak >> 20) << " MiB";
    }
}

// The same bound holds for an array read on its own, without a document.
TEST(JsonMemory, ArrayReadOnItsOwnIsBoundedToo) {
    const std::string text = repeated("[", ",", kHostileTextSize);
    JsonArray array;
    const std::size_t peak = peak_during([&] { EXPECT_TRUE(array.parse(text)); });
    EXPECT_LE(peak, 16 * text.size() + kAllowance) << "peak " << (peak >> 20) << " MiB";
    EXPECT_GT(array.size(), 0u);
}

// A document whose tree would outgrow the bound is read up to there and says
// it was cut short; what was read is exactly what a whole parse gives.
TEST(JsonMemory, CutDocumentKeepsItsBeginningAndSaysSo) {
    const std::string text = repeated("{\"a\":[", "7,", kHostileTextSize);
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(text));
    EXPECT_TRUE(doc.cut_short);
    const JsonArray* a = doc.lookup("a")->as_array();
    ASSERT_NE(a, nullptr);
    ASSERT_GT(a->size(), 1000u);
    EXPECT_LT(a->size(), text.size() / 2);
    for (std::size_t i = 0; i < a->size(); i += 997) {
        ASSERT_EQ(a->at(i)->as_scalar()->text, "7");
        ASSERT_EQ(a->at(i)->as_scalar()->int_value, 7);
    }

    // A later parse of an ordinary text into the same document is whole again.
    ASSERT_TRUE(doc.parse("{\"b\":[1,2]}"));
    EXPECT_FALSE(doc.cut_short);
    EXPECT_EQ(doc.lookup("b")->as_array()->size(), 2u);
}

// Ordinary documents, dense ones of realistic size included, are read whole.
TEST(JsonMemory, RealisticDocumentsAreReadWhole) {
    const struct {
        const char* name;
        std::string text;
        std::size_t elements;
    } cases[] = {
        {.name = "twenty thousand small numbers", .text = "{\"a\":[" + times("1,", 20000) + "1]}", .elements = 20001},
        {.name = "ten thousand objects",
         .text = "{\"a\":[" + times("{\"k\":1,\"v\":\"x\"},", 10000) + "{}]}",
         .elements = 10001},
        {.name = "a long answer",
         .text = "{\"a\":[\"" + std::string(std::size_t(4) << 20, 'x') + "\"]}",
         .elements = 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonDocument doc;
        ASSERT_TRUE(doc.parse(c.text));
        EXPECT_FALSE(doc.cut_short);
        const JsonArray* a = doc.lookup("a")->as_array();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->size(), c.elements);
        EXPECT_EQ(doc.root.length, std::int32_t(c.text.size()));
    }
}

}  // namespace
}  // namespace qm::test
