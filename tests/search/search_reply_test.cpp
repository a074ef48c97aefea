/*
 * Tests for decode_search_result, which parses a web search reply into SearchResult, and for
 * build_augmented_question, which turns its pages into a numbered context block placed before the
 * user's question. A reply must begin with the JSON object itself and carry a code and a
 * data.webPages.value array. Otherwise decoding fails but keeps whatever code and msg it had
 * already read. Strings are converted to GBK, and JSON escapes inside them are left as written.
 */
#include <gtest/gtest.h>

#include "search/web_search.h"
#include "util/encoding.h"

namespace qm::test {
namespace {

TEST(DecodeSearchResult, RejectsRepliesWithoutThePageList) {
    struct Case {
        const char* name;
        std::string_view reply;
        // The code and msg expected after the failed decode; the defaults mean nothing was read.
        std::int32_t code = 0;
        std::string_view msg{};
    };
    // Any whitespace before the object makes the reply invalid, so it must start with '{'. A code
    // given as the text "403" is read as the number 403. When the code is read but the page list
    // is missing or of the wrong type, the code is kept, and a null msg leaves msg empty.
    const Case cases[] = {
        {.name = "leading blank", .reply = R"( {"code":200,"data":{"webPages":{"value":[]}}})", .code = 0},
        {.name = "leading line feed", .reply = "\n{\"code\":200,\"data\":{\"webPages\":{\"value\":[]}}}", .code = 0},
        {.name = "not json", .reply = "Bad Gateway", .code = 0},
        {.name = "empty", .reply = "", .code = 0},
        {.name = "no code", .reply = R"({"data":{"webPages":{"value":[]}}})", .code = 0},
        {.name = "service error",
         .reply = R"({"code":401,"msg":"Invalid API KEY","data":null})",
         .code = 401,
         .msg = "Invalid API KEY"},
        {.name = "error code as text", .reply = R"({"code":"403","msg":"no"})", .code = 403, .msg = "no"},
        {.name = "no data", .reply = R"({"code":200,"msg":null})", .code = 200},
        {.name = "data not object", .reply = R"({"code":200,"data":[1]})", .code = 200},
        {.name = "no webPages", .reply = R"({"code":200,"data":{"images":{}}})", .code = 200},
        {.name = "value not array", .reply = R"({"code":200,"data":{"webPages":{"value":{}}}})", .code = 200},
    };
    // Each case starts from a fresh SearchResult, so the code and msg checked come from this reply
    // only.
    for (const Case& c : cases) {
        SearchResult result;
        EXPECT_FALSE(decode_search_result(c.reply, result)) << c.name;
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_EQ(result.msg, c.msg) << c.name;
        EXPECT_TRUE(result.pages.empty()) << c.name;
    }
}

TEST(DecodeSearchResult, ReadsPagesConvertedToGbkAndSkipsNonObjects) {
    // Six elements are in the value array, and only the two objects among them become pages. The
    // numbers, strings, arrays and null are skipped, as are images, videos and other members
    // outside webPages.
    const std::string reply = R"({"code":200,"log_id":"abc","msg":"ok","data":{"_type":"SearchResponse",
        "queryContext":{"originalQuery":"天气"},
        "webPages":{"value":[
          {"id":"i1","name":"名字","url":"u","displayUrl":"du","snippet":"摘\"录\"\n","summary":"s",
           "siteName":"站点","siteIcon":"icon","dateLastCrawled":"d","cachedPageUrl":"c","language":"zh",
           "isFamilyFriendly":true,"isNavigational":false},
          5, "text", [1], null,
          {"snippet":7,"siteName":null,"isFamilyFriendly":"true","isNavigational":1}
        ]},"images":{"value":[]},"videos":null}})";
    SearchResult result;
    ASSERT_TRUE(decode_search_result(reply, result));
    EXPECT_EQ(result.code, 200);
    EXPECT_EQ(result.log_id, "abc");
    EXPECT_EQ(result.msg, "ok");
    EXPECT_EQ(result.originalQuery, gbk("天气"));
    ASSERT_EQ(result.pages.size(), 2u);

    const WebPage& p = result.pages[0];
    EXPECT_EQ(p.id, "i1");
    EXPECT_EQ(p.name, gbk("名字"));
    EXPECT_EQ(p.url, "u");
    EXPECT_EQ(p.displayUrl, "du");
    EXPECT_EQ(p.snippet, gbk("摘\\\"录\\\"\\n")) << "escapes stay undecoded";
    EXPECT_EQ(p.summary, "s");
    EXPECT_EQ(p.siteName, gbk("站点"));
    EXPECT_EQ(p.siteIcon, "icon");
    EXPECT_EQ(p.dateLastCrawled, "d");
    EXPECT_EQ(p.cachedPageUrl, "c");
    EXPECT_EQ(p.language, "zh");
    // JSON true and false are stored as 1 and 0.
    EXPECT_EQ(p.isFamilyFriendly, 1);
    EXPECT_EQ(p.isNavigational, 0);

    const WebPage& q = result.pages[1];  // members of the wrong kind are left empty
    EXPECT_EQ(q.snippet, "");
    EXPECT_EQ(q.siteName, "");
    // -1 marks a flag that is missing or not a JSON boolean; the text "true" and the number 1 both
    // give -1.
    EXPECT_EQ(q.isFamilyFriendly, -1);
    EXPECT_EQ(q.isNavigational, -1);
}

TEST(DecodeSearchResult, AnEmptyPageListSucceeds) {
    SearchResult result;
    EXPECT_TRUE(decode_search_result(R"({"code":200,"data":{"webPages":{"value":[]}}})", result));
    EXPECT_TRUE(result.pages.empty());
    // With no pages the context block is empty: the context header line, two blank lines, then the
    // question header and the question.
    EXPECT_EQ(build_augmented_question(result, "q"), gbk("以下是用户的上下文：\n\n\n以下是用户问题：\nq"));
}

// Builds a page with only the two members that the augmented question uses.
WebPage page(std::string snippet, std::string site) {
    WebPage p;
    p.snippet = std::move(snippet);
    p.siteName = std::move(site);
    return p;
}

// Each page gives the line "[引用：N]： snippet, 来自网站<site>", numbered from 1 in page order. An empty
// snippet or site leaves its place empty.
TEST(AugmentedQuestion, NumbersTheReferencesAndUndoesOnlyBackslashQuote) {
    SearchResult result;
    result.pages.push_back(page("first", "A"));
    result.pages.push_back(page("", "B"));  // no snippet
    result.pages.push_back(page(gbk("说\\\"好\\\"\\n下一行 C:\\\\x"), gbk("站")));
    // The GBK trail byte 0x5C here must not pair with the backslash after it. The two-byte
    // character stays whole, and the backslash quote that follows becomes a plain quote.
    result.pages.push_back(page(gbk("乗\\\"q"), ""));        // 乗 ends in the byte 0x5C in GBK
    // The escaped backslash pair stays as two backslashes, and the backslash quote after it still
    // becomes a quote.
    result.pages.push_back(page("say \\\\\\\"x\\\\", "D"));  // an escaped backslash, then an escaped quote
    const std::string question = gbk("今天的新闻");

    // Only backslash quote is undone. The backslash n and the doubled backslashes of page 3 reach
    // the question exactly as they were stored.
    const std::string expected =
        gbk("以下是用户的上下文：\n"
            "[引用：1]： first, 来自网站<A>\n"
            "[引用：2]： , 来自网站<B>\n"
            "[引用：3]： 说\"好\"\\n下一行 C:\\\\x, 来自网站<站>\n"
            "[引用：4]： 乗\"q, 来自网站<>\n"
            "[引用：5]： say \\\\\"x\\\\, 来自网站<D>\n"
            "\n\n以下是用户问题：\n今天的新闻");
    EXPECT_EQ(build_augmented_question(result, question), expected);
    EXPECT_TRUE(result.pages.empty()) << "the pages are consumed";
}

}  // namespace
}  // namespace qm::test
