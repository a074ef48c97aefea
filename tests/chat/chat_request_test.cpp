// The request of an exchange (URL, head, body), the conversation context it
// carries, the session cookie and the texts the session shows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chat/chat_request.h"
#include "chat/chat_texts.h"
#include "chat/conversation_context.h"
#include "chat/session_cookie.h"
#include "net/http_client.h"
#include "util/encoding.h"

namespace qm::test {
namespace {

// The local fields are filled as well, so changing use_local_backend alone switches the request to
// the other backend.
ChatSettings cloud_settings() {
    ChatSettings s;
    s.use_local_backend = 0;
    s.cloud_base_url = "http://127.0.0.1:9";
    s.cloud_api_key = "sk-test";
    s.cloud_model = "deepseek-chat";
    s.local_base_url = "http://127.0.0.1:11434";
    s.local_model = "deepseek-r1:7b";
    return s;
}

// context_size counts only question and answer bytes, never reasoning. The ContextSelection test
// relies on that split.
std::shared_ptr<const ExchangeRecord> record(std::string question, std::string answer, std::string reasoning = {}) {
    auto r = std::make_shared<ExchangeRecord>();
    r->question = std::move(question);
    r->answer = std::move(answer);
    r->reasoning = std::move(reasoning);
    r->context_size = std::int32_t(r->question.size() + r->answer.size());
    return r;
}

TEST(ChatRequestTest, BodiesOfBothBackends) {
    // presence_penalty -1.5 appears in the body as "frequency_penalty":-1.5. stream 0 is written
    // as "stream":false.
    ChatSettings local = cloud_settings();
    local.use_local_backend = 1;
    local.temperature = 0.7;
    local.top_p = 0.95;
    local.presence_penalty = -1.5;
    local.max_tokens = 512;
    local.stream = 0;
    // The expected bodies show members in name order and numbers with six decimals. The cloud
    // defaults are max_tokens 4096, temperature 1 and top_p 1. The path /chat/completions or
    // /api/chat is appended to the backend's base URL.
    struct Case {
        const char* name;
        ChatSettings settings;
        ChatRequestInput input;
        const char* url;
        const char* body;
    } cases[] = {
        {.name = "cloud with system text",
         .settings = cloud_settings(),
         .input = {.question = "hi", .system_text = "be brief"},
         .url = "http://127.0.0.1:9/chat/completions",
         .body = "{\"frequency_penalty\":0.000000, \"max_tokens\":4096, \"messages\":[{\"content\":\"be brief\", "
                 "\"role\":\"system\"}, {\"content\":\"hi\", \"role\":\"user\"}], \"model\":\"deepseek-chat\", "
                 "\"stream\":true, \"temperature\":1.000000, \"top_p\":1.000000}"},
        {.name = "local without system text keeps every sampling member",
         .settings = local,
         .input = {.question = "q"},
         .url = "http://127.0.0.1:11434/api/chat",
         .body = "{\"frequency_penalty\":-1.500000, \"max_tokens\":512, \"messages\":[{\"content\":\"q\", "
                 "\"role\":\"user\"}], \"model\":\"deepseek-r1:7b\", \"stream\":false, \"temperature\":0.700000, "
                 "\"top_p\":0.950000}"},
        {.name = "quotes escaped, backslashes and tabs made valid",
         .settings = cloud_settings(),
         .input = {.question = "say \"hi\" to C:\\dir\tnow"},
         .url = "http://127.0.0.1:9/chat/completions",
         .body = "{\"frequency_penalty\":0.000000, \"max_tokens\":4096, \"messages\":[{\"content\":"
                 "\"say \\\"hi\\\" to C:\\\\dir\\tnow\", \"role\":\"user\"}], \"model\":\"deepseek-chat\", "
                 "\"stream\":true, \"temperature\":1.000000, \"top_p\":1.000000}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChatRequest r = build_chat_request(c.settings, c.input);
        EXPECT_EQ(r.url, c.url);
        EXPECT_EQ(r.body, c.body);
        // With no history in the input, there is nothing to warn about.
        EXPECT_FALSE(r.context_warning);
    }
}

TEST(ChatRequestTest, GbkTextsGoOutAsUtf8) {
    ChatRequestInput input{.question = gbk("你好"), .system_text = gbk("助手")};
    const ChatRequest r = build_chat_request(cloud_settings(), input);
    // The system message comes before the user message, and both GBK texts appear converted to
    // UTF-8.
    EXPECT_NE(r.body.find("{\"content\":\"\xE5\x8A\xA9\xE6\x89\x8B\", \"role\":\"system\"}"), std::string::npos);
    EXPECT_NE(r.body.find("{\"content\":\"\xE4\xBD\xA0\xE5\xA5\xBD\", \"role\":\"user\"}"), std::string::npos);
}

TEST(ChatRequestTest, HeadsOfBothBackends) {
    const std::string agent =
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/90.0.4430.72 Safari/537.36\r\n";
    HttpClient client;
    // This leftover header does not appear in the heads below, so set_chat_headers replaces the
    // whole header list.
    client.set_header("X-Left-Over", "1");  // from an earlier request: cleared

    ChatSettings cloud = cloud_settings();
    set_chat_headers(client, cloud);
    // The head is the request line, then the headers set here, then Host, Accept and
    // Content-Length. Host comes from the third argument and Content-Length from the last.
    EXPECT_EQ(build_request_head(HttpMethod::Post, "/chat/completions", "127.0.0.1", client.request_headers, 12),
              "POST /chat/completions HTTP/1.1\r\nAuthorization: Bearer sk-test\r\nContent-Type: application/json\r\n" +
                  agent + "Host: 127.0.0.1\r\nAccept: */*\r\nContent-Length: 12\r\n\r\n");

    // Setting waf_cookie adds a Cookie header carrying HWWAFSESID.
    cloud.waf_cookie = "abc123";
    set_chat_headers(client, cloud);
    EXPECT_EQ(build_request_head(HttpMethod::Post, "/chat/completions", "h", client.request_headers, 1),
              "POST /chat/completions HTTP/1.1\r\nAuthorization: Bearer sk-test\r\nContent-Type: application/json\r\n"
              "Cookie: HWWAFSESID=abc123\r\n" +
                  agent + "Host: h\r\nAccept: */*\r\nContent-Length: 1\r\n\r\n");

    ChatSettings local = cloud;
    local.use_local_backend = 1;
    set_chat_headers(client, local);  // no Authorization, no Cookie even with both set
    EXPECT_EQ(build_request_head(HttpMethod::Post, "/api/chat", "h", client.request_headers, 1),
              "POST /api/chat HTTP/1.1\r\nContent-Type: application/json\r\n" + agent +
                  "Host: h\r\nAccept: */*\r\nContent-Length: 1\r\n\r\n");
}

TEST(ChatRequestTest, ContextSelectionKeepsNewestWithinLimit) {
    // The records have context sizes of 10, 20 and 30, 60 in all.
    const ExchangeHistory history{record("aaaaa", "bbbbb"), record(std::string(10, 'c'), std::string(10, 'd')),
                                  record(std::string(15, 'e'), std::string(15, 'f'))};
    ExchangeHistory out;
    // Counting from the newest, 30 fits under 45, but adding 20 gives 50, so only the newest is
    // kept. The return value is the total over the whole history, 60, not only what was kept.
    EXPECT_EQ(select_context(history, true, 45, out), 60u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], history[2]);
    EXPECT_EQ(select_context(history, true, 61, out), 60u);
    EXPECT_EQ(out, history);
    // out had content before this call; selecting from an empty history clears it and returns 0.
    EXPECT_EQ(select_context({}, true, 0, out), 0u);
    EXPECT_TRUE(out.empty());
    // Reasoning counts for the reasoner: 30 + 10 reaches 40 and drops the record.
    const ExchangeHistory reasoned{record("q", "a", std::string(39, 'r'))};
    // With the second argument false, reasoning is added to the record's size: 1 + 1 + 39 = 41,
    // which exceeds 40. With true, only context_size 2 counts.
    EXPECT_EQ(select_context(reasoned, false, 40, out), 41u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(select_context(reasoned, true, 40, out), 2u);
    EXPECT_EQ(out.size(), 1u);
}

TEST(ChatRequestTest, MultiTurnMessagesAndWarning) {
    // The context sizes are 10, 30 and 22. The third answer is 20 bytes, and its \\n is two
    // characters already written as a JSON escape.
    const ExchangeHistory history{record("aaaaa", "bbbbb"), record(std::string(15, 'c'), std::string(15, 'd')),
                                  record("q3", "line\\nbreak \"quoted\"", "why")};
    ChatSettings s = cloud_settings();
    s.max_context_tokens = 45;
    ChatRequestInput input{.question = "now", .multi_turn = true, .history = &history};
    ChatRequest r = build_chat_request(s, input);
    // Under the limit of 45, 22 fits but 22 + 30 does not, so only the third exchange is sent. The
    // total of 62 exceeds the limit, which sets the warning.
    EXPECT_TRUE(r.context_warning);
    EXPECT_EQ(r.context_total, 10u + 30u + 22u);
    EXPECT_NE(r.body.find("\"messages\":[{\"content\":\"q3\", \"role\":\"user\"}, {\"content\":\"line\\nbreak "
                          "\\\"quoted\\\"\", \"role\":\"assistant\"}, {\"content\":\"now\", \"role\":\"user\"}]"),
              std::string::npos)
        << r.body;

    // The reasoner gets reasoning then answer in one assistant message; the
    // model name is matched ignoring case only for this choice.
    s.max_context_tokens = 1000;
    // A limit of 1000 keeps every exchange. For this model name, the reasoning "why" is joined
    // directly before the answer.
    s.cloud_model = "deepseek-reasoner";
    r = build_chat_request(s, input);
    EXPECT_NE(r.body.find("{\"content\":\"whyline\\nbreak"), std::string::npos) << r.body;
    s.cloud_model = "DeepSeek-Chat";
    r = build_chat_request(s, input);
    EXPECT_EQ(r.body.find("whyline"), std::string::npos);
    EXPECT_NE(r.body.find("\"model\":\"DeepSeek-Chat\""), std::string::npos);
    // A model of another host of the same API is sent exactly as chosen and
    // counts as a chat model: answers only.
    s.cloud_model = "Qwen/Qwen3-32B:free";
    r = build_chat_request(s, input);
    EXPECT_EQ(r.body.find("whyline"), std::string::npos);
    EXPECT_NE(r.body.find("\"model\":\"Qwen/Qwen3-32B:free\""), std::string::npos);
    // The total is still 62: context_total counts the whole history whatever the model.
    EXPECT_EQ(r.context_total, 10u + 30u + 22u);
    s.cloud_model = "DeepSeek-Chat";

    // Multi-turn off: no history at all.
    input.multi_turn = false;
    r = build_chat_request(s, input);
    EXPECT_EQ(r.body.find("aaaaa"), std::string::npos);
    EXPECT_EQ(r.context_total, 0u);

    // The limit is shown in units of 1024 with the remainder dropped: 45 shows 0 and 32768 shows
    // 32.
    EXPECT_EQ(context_length_warning(60, 45), gbk("多轮会话中的消息体长度60超过了0K，可能会导致会话上下文失真！"));
    EXPECT_EQ(context_length_warning(0, 0), gbk("多轮会话中的消息体长度0超过了0K，可能会导致会话上下文失真！"));
    EXPECT_EQ(context_length_warning(40000, 32768),
              gbk("多轮会话中的消息体长度40000超过了32K，可能会导致会话上下文失真！"));
}

TEST(ChatRequestTest, WebSearchReplacesSystemTextAndEscapesLineBreaks) {
    ChatSettings s = cloud_settings();
    // The expected body shows CR LF and a lone LF both becoming \n, and the backslash doubled.
    s.web_search_prompt = gbk("# 角色\r\n第二行\n第三行\\x");
    ChatRequestInput input{.question = "q \"x\"",
                           .system_text = "typed",
                           .searched = true,
                           .augmented_question = "ctx\n[1]: a \"b\" \\n c\n\nask:\nq \"x\""};
    ChatRequest r = build_chat_request(s, input);
    EXPECT_NE(r.body.find("{\"content\":\"# \xE8\xA7\x92\xE8\x89\xB2\\n\xE7\xAC\xAC\xE4\xBA\x8C\xE8\xA1\x8C\\n"
                          "\xE7\xAC\xAC\xE4\xB8\x89\xE8\xA1\x8C\\\\x\", \"role\":\"system\"}"),
              std::string::npos)
        << r.body;
    // When searched is set, the web search prompt replaces the typed system text, and
    // augmented_question is sent instead of question.
    EXPECT_EQ(r.body.find("typed"), std::string::npos);
    // References keep their JSON escapes; the typed question is escaped as always.
    EXPECT_NE(r.body.find("{\"content\":\"ctx\\n[1]: a \\\"b\\\" \\n c\\n\\nask:\\nq \\\"x\\\"\", \"role\":\"user\"}"),
              std::string::npos)
        << r.body;

    // An empty prompt leaves the typed system text.
    s.web_search_prompt.clear();
    // With the prompt empty, the typed system text is sent again, even though searched is still
    // set.
    r = build_chat_request(s, input);
    EXPECT_NE(r.body.find("{\"content\":\"typed\", \"role\":\"system\"}"), std::string::npos);
}

TEST(SessionCookieTest, KeepsHwwafsesidOnlyWhenFollowedBySemicolon) {
    // The cases show what is accepted: the name is matched ignoring case and spaces, and empty
    // segments are skipped. A value is taken only when a ";" follows it. An empty name, a longer
    // name and a value with a line break leave the old cookie unchanged.
    struct Case {
        const char* set_cookie;
        const char* before;
        const char* after;
    } cases[] = {
        {"HWWAFSESID=abc; path=/", "", "abc"},
        {"HWWAFSESID=abc", "old", "old"},  // nothing after the last ";" is examined
        {"HWWAFSESTIME=1; path=/; HWWAFSESID=def; path=/", "", "def"},
        {"hwwafsesid = spaced ; path=/", "", "spaced"},
        {"=abc; HWWAFSESIDX=1; path=/", "keep", "keep"},
        {"HWWAFSESTIME=99; path=/", "keep", "keep"},
        {"HWWAFSESID=bad\nInjected: 1; path=/", "keep", "keep"},
        {"; ;HWWAFSESID=x;", "", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set_cookie);
        std::string cookie = c.before;
        take_session_cookie(std::string_view(c.set_cookie), cookie);
        EXPECT_EQ(cookie, c.after);
    }
}

TEST(ChatTextsTest, StatusTokenAndMessages) {
    // The arguments are the seconds, whether the model is thinking, and whether output streams.
    EXPECT_EQ(running_status(3, false, true), gbk("回答中(3秒)......"));
    EXPECT_EQ(running_status(1, true, true), gbk("思考中(1秒)......"));
    EXPECT_EQ(running_status(1, true, false), gbk("思考中，由于是非流模式输出，时间稍长(1秒)......"));

    TokenUsage usage{.present = 1,
                     .prompt_tokens = 10,
                     .completion_tokens = 20,
                     .prompt_cache_hit_tokens = 4,
                     .prompt_cache_miss_tokens = 6,
                     .cached_tokens = 4,
                     .reasoning_tokens = 15};
    const std::string tokens = token_text(usage);
    EXPECT_EQ(tokens, gbk(", 提示token详情:10（命中缓存:4）；补全Token详情:20（推理Token:15）"));
    // final_status appends the token text and the closing mark. The empty usage below adds no
    // token part, and true gives the stopped form.
    EXPECT_EQ(final_status(3, false, tokens),
              gbk("回答结束（3秒）, 提示token详情:10（命中缓存:4）；补全Token详情:20（推理Token:15）。"));
    EXPECT_EQ(final_status(7, true, token_text(TokenUsage{})), gbk("回答被终止（7秒）。"));
    usage.prompt_tokens = 5000000000ull;  // beyond 32 bits, written in full
    EXPECT_NE(token_text(usage).find("5000000000"), std::string::npos);

    // Codes 1, 2 and 3 have their own messages; every other code tested gets the general message.
    EXPECT_EQ(request_failure_message(2), gbk("无法连接到服务器！"));
    EXPECT_EQ(request_failure_message(1), gbk("无法连接到服务器，请检查URL格式！"));
    EXPECT_EQ(request_failure_message(3), gbk("远程主机关闭会话！"));
    for (int other : {0, 4, 6, 7, 10}) EXPECT_EQ(request_failure_message(other), gbk("网络访问错误，可能是会话超时！"));

    // The header opens with 28 '=' characters, CR LF and "[", 31 characters in all. The second
    // argument picks the backend label after the bracket.
    EXPECT_EQ(transcript_header(0, true, "q").substr(0, 31), "============================\r\n[");
    const std::string header = transcript_header(0, false, gbk("问题"));
    EXPECT_NE(header.find("]" + gbk("满血") + gbk("==》") + gbk("问题") + "\r\n============================\r\n"),
              std::string::npos);
    EXPECT_NE(transcript_header(0, true, "q").find(gbk("本地") + gbk("==》") + "q"), std::string::npos);
}

}  // namespace
}  // namespace qm::test
