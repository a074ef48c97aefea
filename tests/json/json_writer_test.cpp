/*
 * Checks how JSON trees are written back to text. Members come out in key byte order, separated by
 * a comma and a space. Reals get six decimals, and any nonzero int becomes true. Strings have only
 * their quotes escaped, and parsed scalars reproduce their source text. Numbers are not affected
 * by the process locale.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace qm::test {
namespace {

// messages is added last yet written first, because output follows key order; temperature 1.0 is
// written as 1.000000.
TEST(JsonWriter, ChatRequestBody) {
    JsonObject body;
    body.add_string("model", "deepseek-chat");
    body.add_boolean("stream", 1);
    body.add_real("temperature", 1.0);
    auto messages = std::make_unique<JsonArray>();
    JsonObject* m = messages->append_object();
    m->add_string("role", "user");
    m->add_string("content", "hi");
    ASSERT_NE(body.add_member("messages", std::move(messages)), nullptr);
    EXPECT_EQ(body.to_text(),
              "{\"messages\":[{\"content\":\"hi\", \"role\":\"user\"}], \"model\":\"deepseek-chat\", "
              "\"stream\":true, \"temperature\":1.000000}");
}

// A backslash and a newline pass through unescaped, and only quotes gain a backslash. INT32_MIN
// prints in full. In the duplicate-key case the first value stays and the second add is dropped.
TEST(JsonWriter, MemberFormats) {
    const struct {
        void (*add)(JsonObject&);
        const char* text;
    } cases[] = {
        {.add = [](JsonObject& o) { o.add_integer("k", -5); }, .text = "{\"k\":-5}"},
        {.add = [](JsonObject& o) { o.add_integer("k", INT32_MIN); }, .text = "{\"k\":-2147483648}"},
        {.add = [](JsonObject& o) { o.add_real("k", 0.95); }, .text = "{\"k\":0.950000}"},
        {.add = [](JsonObject& o) { o.add_real("k", 2); }, .text = "{\"k\":2.000000}"},
        {.add = [](JsonObject& o) { o.add_real("k", -1.5); }, .text = "{\"k\":-1.500000}"},
        {.add = [](JsonObject& o) { o.add_real("k", 0); }, .text = "{\"k\":0.000000}"},
        {.add = [](JsonObject& o) { o.add_boolean("k", 2); }, .text = "{\"k\":true}"},
        {.add = [](JsonObject& o) { o.add_boolean("k", 0); }, .text = "{\"k\":false}"},
        {.add = [](JsonObject& o) { o.add_string("k", "say \"hi\""); }, .text = "{\"k\":\"say \\\"hi\\\"\"}"},
        {.add = [](JsonObject& o) { o.add_string("k", "a\\b\nc"); }, .text = "{\"k\":\"a\\b\nc\"}"},
        {.add = [](JsonObject& o) { o.add_string("k", "\xE4\xBD\xA0"); }, .text = "{\"k\":\"\xE4\xBD\xA0\"}"},
        {.add = [](JsonObject& o) { o.add_array("k"); }, .text = "{\"k\":[]}"},
        {.add = [](JsonObject&) {}, .text = "{}"},
        {.add = [](JsonObject& o) { o.add_string("role", "u"), o.add_string("content", "c"); },
         .text = "{\"content\":\"c\", \"role\":\"u\"}"},
        {.add = [](JsonObject& o) { o.add_integer("k", 1), o.add_integer("k", 2); }, .text = "{\"k\":1}"},
        {.add =
             [](JsonObject& o) {
                 // A nested object, an empty array and a hand-built string scalar share one array,
                 // checking that elements keep insertion order and are separated like members.
                 JsonArray* a = o.add_array("a");
                 a->append_object()->add_integer("x", 1);
                 a->append_array();
                 auto s = std::make_unique<JsonScalar>();
                 s->set_text("q\"", JsonType::String);
                 a->append(std::move(s));
             },
         .text = "{\"a\":[{\"x\":1}, [], \"q\\\"\"]}"},
    };
    for (const auto& c : cases) {
        JsonObject o;
        c.add(o);
        EXPECT_EQ(o.to_text(), c.text);
    }
}

TEST(JsonWriter, ParsedTextIsWrittenBackAsItCameIn) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"s":"a\nb\u00e9\"", "n":-0012, "r":1.50, "t":True, "z":null, "l":[1,"x",{}]})"));
    EXPECT_EQ(doc.root.to_text(), R"({"l":[1, "x", {}], "n":-0012, "r":1.50, "s":"a\nb\u00e9\"", "t":True, "z":null})");
    EXPECT_EQ(doc.lookup("l")->as_array()->to_text(), R"([1, "x", {}])");
}

// A numpunct with a decimal comma, for the C++ global locale.
struct CommaDecimal : std::numpunct<char> {
    // Comma decimal point and dot thousands separator grouped by three: a locale-aware formatter
    // would print 0.7 as 0,7 and 1234567 as 1.234.567.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Both the C++ global locale and the C locale are switched before writing and parsing, and both
// are restored before any EXPECT, so a failure cannot leave them changed for later tests. The
// string from setlocale is copied at once because a later setlocale call may overwrite it. Without
// the German C locale the checks still ran under the comma C++ locale, and the test then reports
// itself skipped.
TEST(JsonWriter, NumbersIgnoreTheProcessLocale) {
    const std::locale saved_global;
    std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const std::string saved_c = std::setlocale(LC_ALL, nullptr);
    const bool have_german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;

    JsonObject o;
    o.add_real("r", 0.7);
    o.add_integer("i", 1234567);
    JsonDocument doc;
    doc.parse("{\"x\":2.5}");
    const std::string text = o.to_text();
    const double parsed = doc.lookup("x")->as_scalar()->real_value;

    std::setlocale(LC_ALL, saved_c.c_str());
    std::locale::global(saved_global);
    EXPECT_EQ(text, "{\"i\":1234567, \"r\":0.700000}");
    EXPECT_EQ(parsed, 2.5);
    if (!have_german) GTEST_SKIP() << "de_DE.UTF-8 is not installed; checked under a comma C++ locale only";
}

}  // namespace
}  // namespace qm::test
