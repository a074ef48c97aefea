/*
 * Checks the JSON tree types one at a time: the fixed enum numbers and defaults, how objects order
 * and refuse members, array ownership, how set_text fills the numeric fields, and dotted-path
 * lookup in a parsed document. Objects hand back their members in the unsigned byte order of the
 * keys, whatever the insertion order. Arrays keep insertion order. Both take their children
 * through unique_ptr. Each test builds its own values, so no test depends on another's state.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm::test {
namespace {

// Collects the keys in the order o.members iterates them, so a test can compare that order
// directly with an expected list.
std::vector<std::string> keys_of(const JsonObject& o) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : o.members) keys.push_back(key);
    return keys;
}

// Pins each JsonType to its integer, so any reordering of the enum fails here. A fresh scalar
// starts Unset with zero length and a zero integer, while arrays and objects carry their own type
// from construction.
TEST(JsonValue, TypeNumbersAreFixed) {
    EXPECT_EQ(int(JsonType::Unset), 0);
    EXPECT_EQ(int(JsonType::String), 1);
    EXPECT_EQ(int(JsonType::Integer), 2);
    EXPECT_EQ(int(JsonType::Real), 3);
    EXPECT_EQ(int(JsonType::Boolean), 4);
    EXPECT_EQ(int(JsonType::Null), 5);
    EXPECT_EQ(int(JsonType::Array), 6);
    EXPECT_EQ(int(JsonType::Object), 7);
    JsonScalar fresh;
    EXPECT_EQ(fresh.type, JsonType::Unset);
    EXPECT_EQ(fresh.length, 0);
    EXPECT_EQ(fresh.int_value, 0);
    EXPECT_EQ(JsonArray().type, JsonType::Array);
    EXPECT_EQ(JsonObject().type, JsonType::Object);
}

// Keys compare as unsigned bytes. A prefix sorts first ("a" before "ab") and an uppercase letter
// comes before a lowercase one ("B" is 0x42, "a" is 0x61). A lead byte of 0x80 or more goes after
// ASCII, where a signed char comparison would put it first.
TEST(JsonValue, MembersIterateInUnsignedByteOrder) {
    const struct {
        std::vector<std::string> inserted;
        std::vector<std::string> iterated;
    } cases[] = {
        {.inserted = {"role", "content"}, .iterated = {"content", "role"}},
        {.inserted = {"ab", "a"}, .iterated = {"a", "ab"}},
        {.inserted = {"a", "B"}, .iterated = {"B", "a"}},
        {.inserted = {"\xE4\xBD\xA0", "z", ""}, .iterated = {"", "z", "\xE4\xBD\xA0"}},  // bytes >= 0x80 last
        {.inserted = {"stream", "model", "messages", "temperature", "max_tokens"},
         .iterated = {"max_tokens", "messages", "model", "stream", "temperature"}},
    };
    for (const auto& c : cases) {
        JsonObject o;
        // add_integer returns null when it refuses a key; every key in a case is distinct, so each
        // insert must succeed before the order is checked.
        for (const auto& k : c.inserted) ASSERT_NE(o.add_integer(k, 1), nullptr) << k;
        EXPECT_EQ(keys_of(o), c.iterated);
    }
}

// find matches case and full length exactly, so neither "name" nor the prefix "Nam" reaches
// "Name".
TEST(JsonValue, FindIsExactAndDuplicateKeysAreRefused) {
    JsonObject o;
    JsonScalar* first = o.add_string("Name", "x");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(o.find("Name"), first);
    EXPECT_EQ(o.find("name"), nullptr);
    EXPECT_EQ(o.find("Nam"), nullptr);

    auto child = std::make_unique<JsonArray>();
    // A second add under an existing key returns null and leaves the first value in place; the
    // refused unique_ptr is not moved from.
    EXPECT_EQ(o.add_member("Name", std::move(child)), nullptr);
    ASSERT_NE(child, nullptr) << "the caller keeps a refused child";
    EXPECT_EQ(o.add_integer("Name", 5), nullptr);
    EXPECT_EQ(o.find("Name"), first);
    EXPECT_EQ(first->text, "x");
    // A null child is refused like a duplicate key, so members still holds a single entry.
    EXPECT_EQ(o.add_member("Other", std::unique_ptr<JsonObject>()), nullptr);
    EXPECT_EQ(o.members.size(), 1u);

    // The array refused earlier is still owned by child, so it can go in under a new key; success
    // moves it out and leaves child null.
    JsonArray* added = o.add_member("list", std::move(child));
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(o.find("list"), added);
    o.clear();
    EXPECT_TRUE(o.members.empty());
}

// append refuses a null pointer without growing the array. at() returns null past the end, and
// each as_ cast gives the typed pointer only for an element of that kind, null otherwise.
TEST(JsonValue, ArrayAppendKeepsOrderAndOwnership) {
    JsonArray a;
    EXPECT_EQ(a.append(std::unique_ptr<JsonScalar>()), nullptr);
    EXPECT_EQ(a.size(), 0u);
    JsonObject* o = a.append_object();
    auto s = std::make_unique<JsonScalar>();
    s->set_text("x", JsonType::String);
    JsonScalar* raw = a.append(std::move(s));
    EXPECT_EQ(a.at(0), o);
    EXPECT_EQ(a.at(1), raw);
    EXPECT_EQ(a.at(2), nullptr);
    EXPECT_EQ(a.at(0)->as_object(), o);
    EXPECT_EQ(a.at(0)->as_array(), nullptr);
    EXPECT_EQ(a.at(1)->as_scalar(), raw);
}

// Each case first stores an Integer text, so the checks show that set_text resets every numeric
// field instead of keeping the old ones. The length follows the stored, escaped text.
// 9007199254740993 is 2^53+1, which a conversion through double would round to ...992, so the
// int_value check shows an exact integer read. A Boolean text of "1" also reads as true.
TEST(JsonValue, SetTextDerivesTheNumericField) {
    const struct {
        const char* text;
        JsonType type;
        const char* stored;
        std::int64_t int_value = 0;
        double real_value = 0.0;
        int bool_value = 0;
    } cases[] = {
        {.text = "h\"i", .type = JsonType::String, .stored = "h\\\"i"},
        {.text = "a\\\"b", .type = JsonType::String, .stored = "a\\\\\"b"},  // every quote, even an escaped one
        {.text = "-42", .type = JsonType::Integer, .stored = "-42", .int_value = -42},
        {.text = "9007199254740993",
         .type = JsonType::Integer,
         .stored = "9007199254740993",
         .int_value = 9007199254740993},
        {.text = "0.950000", .type = JsonType::Real, .stored = "0.950000", .real_value = 0.95},
        {.text = "true", .type = JsonType::Boolean, .stored = "true", .bool_value = 1},
        {.text = "false", .type = JsonType::Boolean, .stored = "false", .bool_value = 0},
        {.text = "1", .type = JsonType::Boolean, .stored = "1", .bool_value = 1},
        {.text = "null", .type = JsonType::Null, .stored = "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonScalar s;
        s.set_text("previous", JsonType::Integer);
        s.set_text(c.text, c.type);
        EXPECT_EQ(s.type, c.type);
        EXPECT_EQ(s.text, c.stored);
        EXPECT_EQ(s.length, int(std::string(c.stored).size()));
        EXPECT_EQ(s.int_value, c.int_value);
        EXPECT_DOUBLE_EQ(s.real_value, c.real_value);
        EXPECT_EQ(s.bool_value, c.bool_value);
    }
}

// Empty segments from doubled, leading or trailing dots are skipped, so "b..c.d" and ".b.c.d."
// reach the same node as "b.c.d". An empty path or a lone dot finds nothing at all.
TEST(JsonValue, DottedPathLookup) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"a":"s", "b":{"c":{"d":7}}, "usage":{"prompt_tokens":12}, "choices":[1,2],)"
                          R"( "n":null, "e":{}})"));
    const struct {
        const char* path;
        const char* text;  // what text_at gives
        bool found;
    } cases[] = {
        {.path = "usage.prompt_tokens", .text = "12", .found = true},
        {.path = "b.c.d", .text = "7", .found = true},
        {.path = "b..c.d", .text = "7", .found = true},
        {.path = ".b.c.d.", .text = "7", .found = true},
        {.path = "a.b", .text = "", .found = true},      // "a" is a string: "b" is looked up in the root again
        {.path = "choices", .text = "", .found = true},  // an array
        {.path = "b", .text = "", .found = true},        // an object
        {.path = "n", .text = "null", .found = true},
        {.path = "b.x", .text = "", .found = false},
        {.path = "B", .text = "", .found = false},
        {.path = "", .text = "", .found = false},
        {.path = ".", .text = "", .found = false},
        {.path = "e.d", .text = "", .found = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // found and text are checked separately because text_at alone cannot tell a miss from an
        // array or an object: all three give empty text.
        EXPECT_EQ(doc.lookup(c.path) != nullptr, c.found);
        EXPECT_EQ(doc.text_at(c.path), c.text);
    }
    EXPECT_EQ(doc.lookup("a.b"), doc.root.find("b"));
    EXPECT_EQ(doc.lookup("usage.prompt_tokens")->as_scalar()->int_value, 12);
    EXPECT_EQ(doc.lookup("choices")->as_array()->size(), 2u);
}

}  // namespace
}  // namespace qm::test
