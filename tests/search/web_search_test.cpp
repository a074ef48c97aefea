// web_search and test_search_service end to end against tools/fake_search.py.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "net/net_startup.h"
#include "search/search_prompt.h"
#include "search/web_search.h"
#include "tests/tools/fake_server_process.h"
#include "util/encoding.h"

namespace qm::test {
namespace {

using test::FakeServerProcess;
using test::split_request;

// The exact User-Agent header line that both the search and the service test must send.
const char kUserAgent[] =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/90.0.4430.72 Safari/537.36\r\n";

class WebSearchTest : public ::testing::Test {
protected:
    // Network start-up runs once for the whole suite and cleanup once after it.
    static void SetUpTestSuite() { net_startup(); }
    static void TearDownTestSuite() { net_cleanup(); }

    // Starts the server with a scenario (JSON text) and extra options.
    void start(std::string scenario = "{}", std::vector<std::string> args = {}) {
        // The scenario always goes last, after any options the test passes.
        args.insert(args.end(), {"--scenario-json", scenario});
        ASSERT_TRUE(server_.start("fake_search.py", args));
        // Each test talks to its own fake server, with a default key that later tests may change.
        settings_.search_base_url = server_.base_url();
        settings_.search_api_key = "sk-test";
    }

    FakeServerProcess server_;
    SearchSettings settings_;
};

TEST_F(WebSearchTest, ThreePagesGiveThreeNumberedReferences) {
    start(R"({"replies":[{"pages":[
        {"snippet":"Alpha \"one\"","siteName":"Site A","summary":"not used","name":"not used"},
        {"snippet":"第二\nline","siteName":"站点B"},
        {"snippet":"gamma","siteName":"C"}]}]})");
    SearchResult result;
    std::string augmented = "untouched";
    // The GBK question contains quotes, which must be escaped in the JSON body and kept as typed
    // in the augmented text.
    ASSERT_TRUE(web_search(settings_, gbk("什么是\"量子\"计算"), result, augmented));

    // The lines are built from snippet and siteName only, so summary and name are ignored. The
    // newline sent in the second snippet comes back as backslash n, since escapes are not decoded.
    EXPECT_EQ(augmented, gbk("以下是用户的上下文：\n"
                             "[引用：1]： Alpha \"one\", 来自网站<Site A>\n"
                             "[引用：2]： 第二\\nline, 来自网站<站点B>\n"
                             "[引用：3]： gamma, 来自网站<C>\n"
                             "\n\n以下是用户问题：\n什么是\"量子\"计算"));
    EXPECT_TRUE(result.pages.empty());
    EXPECT_EQ(result.code, 200);

    // The request: POST, the three headers, the members in key order, the
    // question in UTF-8 with its quotes escaped.
    auto [head, body] = split_request(server_.request(1));
    // request(1) is the first request the server recorded; its head must start with the request
    // line.
    EXPECT_EQ(head.rfind("POST /v1/web-search HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Authorization: Bearer sk-test\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: application/json\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find(kUserAgent), std::string::npos) << head;
    // The whole body is compared, including member order and spacing. The defaults are count 10,
    // freshness noLimit and summary true, and the GBK question arrives as UTF-8.
    EXPECT_EQ(body, R"({"count":10, "freshness":"noLimit", "query":"什么是\"量子\"计算", "summary":true})");
}

TEST_F(WebSearchTest, SendsCountAndSummaryAsSetAndKeepsTheQueryAsTyped) {
    start();
    // A summary setting of 0 is sent as the JSON false, and ret_count goes out as count.
    settings_.ret_count = 2;
    settings_.summary = 0;
    settings_.search_api_key = "";
    SearchResult result;
    std::string augmented;
    // A backslash and a tab reach the service as typed, inside valid JSON.
    ASSERT_TRUE(web_search(settings_, "a\\b\tc", result, augmented));
    auto [head, body] = split_request(server_.request(1));
    EXPECT_EQ(body, R"({"count":2, "freshness":"noLimit", "query":"a\\b\tc", "summary":false})");
    // The Authorization header is sent even when the key is empty.
    EXPECT_NE(head.find("Authorization: Bearer \r\n"), std::string::npos) << "sent even without a key";
    EXPECT_NE(augmented.find(gbk("[引用：2]")), std::string::npos) << "the server honoured count 2";
}

TEST_F(WebSearchTest, NonObjectElementsUseNoNumber) {
    // Five elements but only two objects, and only objects take a number, so the references are 1
    // and 2 with no gaps.
    start(R"({"replies":[{"pages":[5,{"snippet":"x","siteName":"X"},"text",null,{"snippet":"y","siteName":"Y"}]}]})");
    SearchResult result;
    std::string augmented;
    ASSERT_TRUE(web_search(settings_, "q", result, augmented));
    EXPECT_EQ(augmented, gbk("以下是用户的上下文：\n[引用：1]： x, 来自网站<X>\n[引用：2]： y, 来自网站<Y>\n"
                             "\n\n以下是用户问题：\nq"));
}

TEST_F(WebSearchTest, TheHttpStatusIsNotLookedAt) {
    // An HTTP 500 status with a valid body still succeeds, since only the body decides.
    start(R"({"replies":[{"status":500,"pages":[{"snippet":"s","siteName":"n"}]}]})");
    SearchResult result;
    std::string augmented;
    EXPECT_TRUE(web_search(settings_, "q", result, augmented));
}

TEST_F(WebSearchTest, FailedSearchesReturnFalseAndLeaveTheQuestionAlone) {
    struct Case {
        const char* name;
        std::string reply;
    };
    const Case cases[] = {
        {.name = "service code", .reply = R"({"code":429,"msg":"Too many requests"})"},
        {.name = "leading blank", .reply = R"({"body":" {\"code\":200,\"data\":{\"webPages\":{\"value\":[]}}}"})"},
        {.name = "not json", .reply = R"({"body":"<html>bad gateway</html>"})"},
        {.name = "no data", .reply = R"({"data":null})"},
        {.name = "value not array", .reply = R"({"data":{"webPages":{"value":"none"}}})"},
        {.name = "peer closes", .reply = R"({"action":"close"})"},
        {.name = "cut short", .reply = R"({"close_after_bytes":20})"},
    };
    // All replies go into one scenario. The loop relies on the server giving them out in order,
    // one per request, so reply i answers call i.
    std::string scenario = R"({"replies":[)";
    for (const Case& c : cases) scenario += c.reply + ",";
    // Replaces the last comma with the closing bracket of the reply list.
    scenario.back() = ']';
    start(scenario + "}");
    for (const Case& c : cases) {
        SearchResult result;
        std::string augmented = "untouched";
        EXPECT_FALSE(web_search(settings_, "q", result, augmented)) << c.name;
        // A failed search leaves the caller's augmented text as it was.
        EXPECT_EQ(augmented, "untouched") << c.name;
    }
    // Exactly one request per case shows that no failure is retried.
    EXPECT_EQ(server_.request_count(), static_cast<int>(std::size(cases)));
}

TEST_F(WebSearchTest, UnreachableOrMalformedAddressesFail) {
    // A port with no listener, a scheme other than http, and an empty address: each fails before
    // any reply is read, without start() being called.
    const std::string urls[] = {
        "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()),
        "ftp://127.0.0.1",
        "",
    };
    for (const std::string& url : urls) {
        settings_.search_base_url = url;
        SearchResult result;
        std::string augmented;
        EXPECT_FALSE(web_search(settings_, "q", result, augmented)) << url;
    }
}

TEST_F(WebSearchTest, AWrongKeyFailsSilentlyWithTheServiceMessage) {
    // The fake server accepts only the key "right" and answers any other key with its error reply.
    start("{}", {"--require-key", "right"});
    settings_.search_api_key = "wrong";
    SearchResult result;
    std::string augmented;
    EXPECT_FALSE(web_search(settings_, "q", result, augmented));
    // Even though the search returns false, the service's code and message are left in result for
    // the caller.
    EXPECT_EQ(result.code, 401);
    EXPECT_EQ(result.msg, "Invalid API KEY");
}

TEST_F(WebSearchTest, AStopBeforeTheSearchSendsNothing) {
    start();
    SearchStop stop;
    stop.stop();
    SearchResult result;
    std::string augmented;
    // When the stop is already set, web_search returns false without connecting.
    EXPECT_FALSE(web_search(settings_, "q", result, augmented, &stop));
    EXPECT_EQ(server_.request_count(), 0);
}

TEST_F(WebSearchTest, AStopBetweenTheCheckAndTheRequestIsNotLost) {
    // The server would hold the request for the whole time-out.
    start(R"({"replies":[{"action":"hang"}]})");
    SearchStop stop;
    int seam_calls = 0;
    // before_request runs once, between the stop check and the sending. Stopping inside it must
    // still keep the request from going out.
    stop.before_request = [&] {
        ++seam_calls;
        stop.stop();
    };
    SearchResult result;
    std::string augmented;
    EXPECT_FALSE(web_search(settings_, "q", result, augmented, &stop));
    EXPECT_EQ(seam_calls, 1);
    EXPECT_EQ(server_.request_count(), 0);
}

TEST_F(WebSearchTest, AStopDuringTheSearchEndsItAtOnce) {
    start(R"({"replies":[{"action":"hang"}]})");
    SearchStop stop;
    bool found = true;
    // The search runs on another thread so that the test thread can stop it while it waits on the
    // server.
    std::thread worker([&] {
        SearchResult result;
        std::string augmented;
        found = web_search(settings_, "q", result, augmented, &stop);
    });
    // The server holds the request without answering; stopping must not wait for it.
    ASSERT_TRUE(server_.wait_for_request(1));
    stop.stop();
    worker.join();
    EXPECT_FALSE(found);
    EXPECT_TRUE(stop.stopped());
}

// --- the service test ---------------------------------------------------

struct Shown {
    // Which icon the message was shown with.
    SearchMessageIcon icon;
    std::string text;
};

// Collects every message that test_search_service shows through its callback, in order; the tests
// expect exactly one per call.
std::vector<Shown> run_service_test(std::string_view base_url, std::string_view key) {
    std::vector<Shown> shown;
    test_search_service(base_url, key, [&](SearchMessageIcon icon, const std::string& text) {
        shown.push_back({icon, text});
    });
    return shown;
}

TEST_F(WebSearchTest, ServiceTestMessages) {
    struct Case {
        const char* name;
        std::string reply;
        SearchMessageIcon icon;
        const char* text;  // UTF-8 here, GBK when shown
    };
    // With an empty scenario object the fake server sends its default balance of 88.00. Quotes
    // around a balance given as text are dropped. A remaining that is missing or not a scalar
    // gives the plain success text, and a missing msg is shown as null. Unlike a search reply,
    // text before the object is allowed; a body with no object at all is a format error, and a
    // closed connection is reported as unreachable.
    const Case cases[] = {
        {.name = "balance",
         .reply = "{}",
         .icon = SearchMessageIcon::Information,
         .text = "接口已调通，账户余额为：88.00元"},
        {.name = "balance as text",
         .reply = R"({"remaining":"\"12.5\""})",
         .icon = SearchMessageIcon::Information,
         .text = "接口已调通，账户余额为：12.5元"},
        {.name = "no remaining",
         .reply = R"({"data":{"other":1}})",
         .icon = SearchMessageIcon::Information,
         .text = "接口已调通！"},
        {.name = "remaining not scalar",
         .reply = R"({"data":{"remaining":{}}})",
         .icon = SearchMessageIcon::Information,
         .text = "接口已调通！"},
        {.name = "service error",
         .reply = R"({"code":403,"msg":"余额不足"})",
         .icon = SearchMessageIcon::Error,
         .text = "服务器返回错误码403，错误详情：余额不足！"},
        {.name = "error without msg",
         .reply = R"({"code":500})",
         .icon = SearchMessageIcon::Error,
         .text = "服务器返回错误码500，错误详情：null！"},
        {.name = "text before the object",
         .reply =
             R"({"raw_response":"HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nok {\"code\":200,\"data\":{\"x\":1}}"})",
         .icon = SearchMessageIcon::Information,
         .text = "接口已调通！"},
        {.name = "no object",
         .reply = R"({"body":"Service Unavailable"})",
         .icon = SearchMessageIcon::Error,
         .text = "服务器返回错误的JSON数据格式！"},
        {.name = "peer closes",
         .reply = R"({"action":"close"})",
         .icon = SearchMessageIcon::Error,
         .text = "无法访问该网址！"},
    };
    std::string scenario = R"({"replies":[)";
    for (const Case& c : cases) scenario += c.reply + ",";
    scenario.back() = ']';
    start(scenario + "}");
    int n = 0;
    for (const Case& c : cases) {
        // The key has spaces and a tab around it; the header check below expects them trimmed
        // away.
        auto shown = run_service_test(server_.base_url(), "  sk-key \t");
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0].icon, c.icon) << c.name;
        EXPECT_EQ(shown[0].text, gbk(c.text)) << c.name;
        ++n;
        // n counts the requests made since start, so request(n) is the one this case just caused.
        auto [head, body] = split_request(server_.request(n));
        EXPECT_EQ(head.rfind("GET /v1/fund/remaining HTTP/1.1\r\n", 0), 0u) << c.name << head;
        EXPECT_NE(head.find("Authorization: Bearer sk-key\r\n"), std::string::npos) << c.name << head;
        // The balance query is a GET with an explicit Content-Length of 0 and an empty body.
        EXPECT_NE(head.find("Content-Length: 0\r\n"), std::string::npos) << c.name << head;
        EXPECT_NE(head.find(kUserAgent), std::string::npos) << c.name;
        EXPECT_EQ(body, "") << c.name;
    }
}

TEST_F(WebSearchTest, ServiceTestWithoutKeyOrReachableAddress) {
    start();
    // A key that is empty or only whitespace after trimming gets the prompt to fill in a key
    // instead of a request.
    for (const char* key : {"", "   ", "\t"}) {
        auto shown = run_service_test(server_.base_url(), key);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].icon, SearchMessageIcon::Information);
        EXPECT_EQ(shown[0].text, gbk("请填写从博查官网申请的API Key！"));
    }
    EXPECT_EQ(server_.request_count(), 0) << "nothing is sent without a key";

    // A port with no listener and an unsupported scheme both give the same cannot-reach error.
    const std::string unreachable[] = {
        "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()),
        "gopher://127.0.0.1",
    };
    for (const std::string& url : unreachable) {
        auto shown = run_service_test(url, "k");
        ASSERT_EQ(shown.size(), 1u) << url;
        EXPECT_EQ(shown[0].icon, SearchMessageIcon::Error) << url;
        EXPECT_EQ(shown[0].text, gbk("无法访问该网址！")) << url;
    }
}

TEST_F(WebSearchTest, TheServiceTestReportsAWrongKey) {
    start("{}", {"--require-key", "right"});
    auto shown = run_service_test(server_.base_url(), "wrong");
    ASSERT_EQ(shown.size(), 1u);
    // The 401 code and the service's message both appear in the error text.
    EXPECT_EQ(shown[0].text, gbk("服务器返回错误码401，错误详情：Invalid API KEY！"));
}

}  // namespace
}  // namespace qm::test
