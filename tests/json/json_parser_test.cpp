/*
 * Checks the JSON reader against fixed cases: the kind, text and source length of scalars, objects
 * written back with their members in byte order and the last repeated key winning, recovery from
 * malformed or cut-off text, nesting stopped at a fixed depth, and the optional error log. Texts
 * that must not be over-read are copied into ExactText blocks that have no terminator, so the
 * address sanitizer flags any read past their end. The JsonDiagnostics fixture gives each log test
 * its own temporary folder and turns logging off afterwards.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "util/encoding.h"

namespace qm::test {
namespace {

// The text in a heap block of exactly its size with no terminator, so the
// address sanitizer reports any read past its end.
class ExactText {
public:
    // An empty text still gets a one-byte block so the pointer is not null, but the view's size
    // stays zero, so that byte never belongs to the text.
    explicit ExactText(std::string_view s) : size_(s.size()), bytes_(new char[s.size() ? s.size() : 1]) {
        if (!s.empty()) std::memcpy(bytes_.get(), s.data(), s.size());
    }
    std::string_view view() const { return {bytes_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

// Returns a shared default scalar when the path is absent or names an array or object, so the
// tests can compare its fields instead of dereferencing a null pointer.
const JsonScalar& scalar(const JsonDocument& doc, const char* path) {
    // Static because it is returned by reference and must outlive the call.
    static const JsonScalar missing;
    const JsonValue* v = doc.lookup(path);
    return v && v->as_scalar() ? *v->as_scalar() : missing;
}

TEST(JsonParser, ScalarKinds) {
    const struct {
        const char* value;  // written after {"v":
        JsonType type;
        const char* text;
        // Fields a case leaves unset expect zero.
        std::int64_t int_value = 0;
        double real_value = 0.0;
        int bool_value = 0;
        // Source bytes the value spans: a string's quotes count, and so do blanks inside or after
        // a bare value, e.g. "1 2\t3" spans 5 bytes while its text is "123".
        int length;
    } cases[] = {
        {.value = "-12", .type = JsonType::Integer, .text = "-12", .int_value = -12, .length = 3},
        {.value = "0.5", .type = JsonType::Real, .text = "0.5", .real_value = 0.5, .length = 3},
        {.value = "-1.5e3", .type = JsonType::Real, .text = "-1.5e3", .real_value = -1500, .length = 6},
        {.value = "1e3", .type = JsonType::Integer, .text = "1e3", .int_value = 1, .length = 3},
        {.value = "9007199254740993",
         .type = JsonType::Integer,
         .text = "9007199254740993",
         .int_value = 9007199254740993,
         .length = 16},
        {.value = "true", .type = JsonType::Boolean, .text = "true", .bool_value = 1, .length = 4},
        {.value = "True", .type = JsonType::Boolean, .text = "True", .bool_value = 1, .length = 4},
        {.value = "FALSE", .type = JsonType::Boolean, .text = "FALSE", .bool_value = 0, .length = 5},
        {.value = "False ", .type = JsonType::Boolean, .text = "False", .bool_value = 0, .length = 6},
        {.value = "null", .type = JsonType::Null, .text = "null", .length = 4},
        {.value = "Null", .type = JsonType::Null, .text = "Null", .length = 4},
        {.value = "abc", .type = JsonType::Integer, .text = "abc", .length = 3},
        {.value = "1 2\t3", .type = JsonType::Integer, .text = "123", .int_value = 123, .length = 5},
        {.value = "", .type = JsonType::Integer, .text = "", .length = 0},
        {.value = "\"x\\\"y\"", .type = JsonType::String, .text = "x\\\"y", .length = 6},
        {.value = "\"a\\\\\"", .type = JsonType::String, .text = "a\\\\", .length = 5},
        {.value = "\"\\u00e9\\n\"", .type = JsonType::String, .text = "\\u00e9\\n", .length = 10},
        {.value = "\"\xE4\xBD\xA0\"", .type = JsonType::String, .text = "\xE4\xBD\xA0", .length = 5},
        {.value = "\"\"", .type = JsonType::String, .text = "", .length = 2},
        {.value = "\"a,}]\"", .type = JsonType::String, .text = "a,}]", .length = 6},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("{\"v\":") + c.value + "}";
        SCOPED_TRACE(text);
        JsonDocument doc;
        ASSERT_TRUE(doc.parse(text));
        const JsonScalar& s = scalar(doc, "v");
        EXPECT_EQ(s.type, c.type);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.int_value, c.int_value);
        EXPECT_DOUBLE_EQ(s.real_value, c.real_value);
        EXPECT_EQ(s.bool_value, c.bool_value);
        EXPECT_EQ(s.length, c.length);
        // The root object spans the whole text because the text ends at its closing brace.
        EXPECT_EQ(doc.root.length, int(text.size()));
    }
}

TEST(JsonParser, DocumentsAndTheirMembers) {
    const struct {
        const char* text;
        // The written form sorts members by key bytes, separates them with a comma and a space,
        // drops members without a string key, and closes whatever an early end left open.
        const char* written;  // the root written back
    } cases[] = {
        {.text = "data: {\"a\":1}", .written = "{\"a\":1}"},
        {.text = "{\"a\":1,\"a\":2}", .written = "{\"a\":2}"},
        // Keys in any order, repeated ones scattered: byte order, the last value read wins.
        {.text = "{\"b\":1,\"a\":2,\"b\":3,\"ab\":4,\"\xC3\xA9\":7,\"a\":5,\"\":6}",
         .written = "{\"\":6, \"a\":5, \"ab\":4, \"b\":3, \"\xC3\xA9\":7}"},
        {.text = "{\"z\":[{\"y\":1,\"x\":{\"q\":2,\"p\":3}}],\"k\":{\"b\":1,\"a\":2}}",
         .written = "{\"k\":{\"a\":2, \"b\":1}, \"z\":[{\"x\":{\"p\":3, \"q\":2}, \"y\":1}]}"},
        {.text = "{ }", .written = "{}"},
        {.text = "{\"a\":{ },\"b\":1}", .written = "{\"a\":{}, \"b\":1}"},
        {.text = "{ \"a\" : [ 1 , 2 ] }", .written = "{\"a\":[1, 2]}"},
        {.text = "{\"a\":[ ]}", .written = "{\"a\":[]}"},
        {.text = "{\"a\":[1,,2]}", .written = "{\"a\":[1, , 2]}"},
        {.text = "{5:1}", .written = "{}"},
        {.text = "{\"a\" 1}", .written = "{}"},
        {.text = "{abc:1, \"b\":2}", .written = "{\"b\":2}"},
        {.text = "{\"a\":1}trailing {\"b\":2}", .written = "{\"a\":1}"},
        {.text = "{\"a\":[1}, 2], \"b\":3}", .written = "{\"a\":[1, , 2], \"b\":3}"},
        {.text = "{\"a\":}", .written = "{\"a\":}"},
        {.text = "{\"k\":\"x\\\"y\"}", .written = "{\"k\":\"x\\\"y\"}"},
        // Texts that end early keep what was read.
        {.text = "{\"a\":\"abc", .written = "{\"a\":\"abc\"}"},
        {.text = "{\"a\":[1,2", .written = "{\"a\":[1, 2]}"},
        {.text = "{\"a\":{\"b\":1", .written = "{\"a\":{\"b\":1}}"},
        {.text = "{\"a\":\"x\\", .written = "{\"a\":\"x\\\"}"},
        {.text = "{\"a\"", .written = "{}"},
        {.text = "{", .written = "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The cut-off cases, such as one ending in a lone backslash, are read with nothing after
        // their last byte.
        const ExactText text(c.text);
        JsonDocument doc;
        // Every text here holds an opening brace, which is all parse needs to succeed.
        EXPECT_TRUE(doc.parse(text.view()));
        EXPECT_EQ(doc.root.to_text(), c.written);
    }
}

TEST(JsonParser, ManyMembersOutOfOrderAreSortedAndRepeatsResolved) {
    // More members than a short object has, descending, each key twice.
    std::string text = "{";
    for (int round = 0; round < 2; ++round)
        for (int i = 40; i >= 1; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i * 10 + round) + ",";
    text += "}";
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(text));
    // Repeats collapse, so 80 members give 40 keys.
    ASSERT_EQ(doc.root.members.size(), 40u);
    std::string previous;
    for (const auto& [key, value] : doc.root.members) {
        // Strings compare by bytes, so k10 sorts before k2; previous starts empty, which every key
        // exceeds.
        EXPECT_LT(previous, key);
        previous = key;
        // The later value wins: k7 must hold 7*10+1 = 71.
        EXPECT_EQ(value->as_scalar()->int_value, std::stoi(key.substr(1)) * 10 + 1) << key;
    }
}

TEST(JsonParser, ObjectReadTwiceMergesItsMembers) {
    JsonObject o;
    ASSERT_TRUE(o.parse("{\"b\":1,\"a\":2}"));
    // A second parse into the same object merges: c is added, a takes the later 4 and b is kept.
    ASSERT_TRUE(o.parse("{\"c\":3,\"a\":4}"));
    EXPECT_EQ(o.to_text(), "{\"a\":4, \"b\":1, \"c\":3}");
}

TEST(JsonParser, LengthsSpanTheSource) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse("xx{\"s\":\"ab\", \"a\":[1, {\"b\":true}] , \"o\":{}}yy"));
    // Lengths run from a value's first character to its last, so the leading xx and trailing yy
    // are outside the root's 40 bytes.
    EXPECT_EQ(doc.root.length, 40);
    EXPECT_EQ(doc.lookup("s")->length, 4);
    // The array [1, {"b":true}] spans 15 bytes, its inner object 10.
    EXPECT_EQ(doc.lookup("a")->length, 15);
    EXPECT_EQ(doc.lookup("a")->as_array()->at(1)->length, 10);
    EXPECT_EQ(doc.lookup("o")->length, 2);

    JsonArray direct;
    EXPECT_TRUE(direct.parse("[1,[2,3]]tail"));
    EXPECT_EQ(direct.length, 9);
    // A direct array read needs '[' as the very first byte; a leading blank fails.
    EXPECT_FALSE(direct.parse(" [1]"));
    EXPECT_FALSE(direct.parse(std::string_view()));
    JsonObject object;
    EXPECT_FALSE(object.parse("[1]"));
    EXPECT_FALSE(object.parse(""));
    JsonScalar s;
    EXPECT_FALSE(s.parse(std::string_view()));
    // A default string_view has a null data pointer and is refused, while the empty literal is
    // accepted as an Integer with empty text.
    EXPECT_TRUE(s.parse(""));
    EXPECT_EQ(s.type, JsonType::Integer);
}

TEST(JsonParser, TextWithoutBraceKeepsThePreviousRoot) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse("{\"a\":1}"));
    // A parse that finds no brace returns false and leaves the previous root in place.
    EXPECT_FALSE(doc.parse("[1,2] no object here"));
    EXPECT_FALSE(doc.parse(""));
    EXPECT_FALSE(doc.parse(static_cast<const char*>(nullptr)));
    EXPECT_EQ(doc.text_at("a"), "1");
    ASSERT_TRUE(doc.parse("{\"b\":2}"));
    // A successful parse, by contrast, starts from an empty root.
    EXPECT_EQ(doc.lookup("a"), nullptr) << "a new parse starts from an empty root";
}

TEST(JsonParser, EmbeddedNulEndsTheText) {
    using namespace std::string_literals;
    JsonDocument doc;
    // The NUL inside the string ends the text for the member reader, so a stops at "x" and b is
    // never reached.
    ASSERT_TRUE(doc.parse("{\"a\":\"x\0y\"}, \"b\":1}"s));
    EXPECT_EQ(doc.text_at("a"), "x");
    EXPECT_EQ(doc.lookup("b"), nullptr);
    EXPECT_TRUE(doc.parse("\0\0{\"c\":3}"s)) << "the brace search runs over the whole length";
    EXPECT_EQ(doc.text_at("c"), "3");
    // The pointer-and-length form reads exactly the given bytes; a length of zero fails like an
    // empty text.
    EXPECT_TRUE(doc.parse("{\"c\":4}", 7));
    EXPECT_FALSE(doc.parse("{\"c\":4}", 0));
}

TEST(JsonParser, DeepNestingStopsAtTheLimit) {
    const std::size_t million = 1000000;
    const struct {
        std::string text;
        JsonType kind;
    } cases[] = {
        {.text = "{\"a\":" + std::string(million, '['), .kind = JsonType::Array},
        {.text =
             [&] {
                 std::string t;
                 for (std::size_t i = 0; i < million / 5; ++i) t += "{\"a\":";
                 return t;
             }(),
         .kind = JsonType::Object},
        {.text = "{\"a\":" + std::string(million, '[') + std::string(million, ']') + "}", .kind = JsonType::Array},
    };
    for (const auto& c : cases) {
        JsonDocument doc;
        ASSERT_TRUE(doc.parse(c.text));
        // The root still spans the whole text, because the deepest level takes everything beyond
        // the limit.
        EXPECT_EQ(doc.root.length, int(c.text.size()));
        // 512 levels in all, the root included; the deepest consumed the rest.
        const JsonValue* v = doc.root.find("a");
        int levels = 1;
        const JsonValue* deepest = &doc.root;
        while (v) {
            ++levels;
            deepest = v;
            ASSERT_EQ(v->type, c.kind);
            if (const JsonArray* a = v->as_array())
                v = a->at(0);
            else
                v = v->as_object()->find("a");
        }
        EXPECT_EQ(levels, 513);
        // The deepest value starts after the prefixes of the levels above it: for arrays, the
        // 5-byte root prefix and 511 brackets (1,000,005 bytes give 999,489); for objects, 512
        // prefixes of 5 bytes (1,000,000 bytes give 997,440).
        EXPECT_EQ(std::size_t(deepest->length),
                  c.text.size() - 5 * (c.kind == JsonType::Object ? 512 : 1) - (c.kind == JsonType::Array ? 511 : 0));
    }
    JsonArray top;
    EXPECT_TRUE(top.parse(std::string(million, '[')));
    // An array read on its own also spans the full million brackets.
    EXPECT_EQ(top.length, int(million));
}

TEST(JsonParser, EveryPrefixStaysInsideItsText) {
    const char* documents[] = {
        R"(data: {"id":"c1","choices":[{"index":0,"delta":{"content":"hi \"x\" \\"},"finish_reason":null}],)"
        R"("usage":{"prompt_tokens":12,"completion_tokens":3.5e1,"ok":TRUE}})",
        R"({"a":[1,[2,{"b":"\\\\\""}],,}],"c" 5,7:8,"d":})",
    };
    for (const char* d : documents) {
        const std::string full = d;
        // Every prefix, from empty to whole, is read from an exact-size block; its root may not
        // claim more bytes than the prefix holds, and writing the tree back must not crash.
        for (std::size_t n = 0; n <= full.size(); ++n) {
            const ExactText text(std::string_view(full).substr(0, n));
            JsonDocument doc;
            doc.parse(text.view());
            EXPECT_LE(std::size_t(doc.root.length), n);
            doc.root.to_text();
        }
    }
}

class JsonDiagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/qm_json_log_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        log_ = dir_ / "JsonErr.log";
    }
    void TearDown() override {
        // Logging is switched off here so an enabled log does not carry into later tests or write
        // into the removed folder.
        set_json_diagnostics(false);
        std::filesystem::remove_all(dir_);
    }
    std::string read_log() const {
        std::ifstream in(log_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::filesystem::path dir_;
    std::filesystem::path log_;
};

TEST_F(JsonDiagnostics, OffByDefaultAndRecordsBothMemberErrorsWhenOn) {
    EXPECT_FALSE(json_diagnostics_on());
    JsonDocument doc;
    // While diagnostics are off, a malformed member leaves no log file.
    doc.parse("{5:1}");
    EXPECT_FALSE(std::filesystem::exists(log_));

    set_json_diagnostics(true, log_.string());
    doc.parse("{5:1}");
    doc.parse("{\"a\" 1}");
    const std::string prefix = gbk("解析出错，位置：");
    // Each logged line is the prefix, the error position and a reason in parentheses, ended by CR
    // LF; the text missing its colon yields two lines.
    EXPECT_EQ(read_log(), prefix + "4(" + gbk("无键值") + ")\r\n" +          //
                              prefix + "5(" + gbk("缺少键的值") + ")\r\n" +  //
                              prefix + "6(" + gbk("无键值") + ")\r\n");
}

TEST_F(JsonDiagnostics, LogLineIsCutAt4095Bytes) {
    // A 10000-byte message leaves a file of exactly 4095 bytes, whatever line ending the log would
    // add.
    json_log(log_.c_str(), 1, std::string(10000, 'x'));
    EXPECT_EQ(read_log().size(), 4095u);
}

}  // namespace
}  // namespace qm::test
