// The whole exchange end to end: the session with its worker, a recording
// window on the test thread and the stand-in servers of tools/ on loopback.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "app/settings_store.h"
#include "app/startup_messages.h"
#include "chat/chat_session.h"
#include "chat/failure_texts.h"
#include "recording_window.h"
#include "stand_in_server.h"
#include "store/message_database.h"
#include "util/encoding.h"
#include "util/md5.h"

namespace qm::test {
namespace {

using test::body_of;
using test::head_of;
using test::StandInServer;

// The User-Agent header line every request carries, between Content-Type and Host; the
// byte-for-byte request checks splice it in, so a change to the header the client sends must be
// made here too.
const std::string kAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/90.0.4430.72 Safari/537.36\r\n";
// What follows each finished answer or error in the transcript; transcript checks append it after
// the expected text.
const std::string kEnd = "\r\n\r\n";

// Swallows whatever the store's startup wants to show, so startup() can run with no window.
struct NoMessages : StartupMessages {
    void show_message(const std::string&) override {}
};

// Each test gets a fresh temporary folder holding the settings and databases, a store with a test
// cloud key and storing on, a recording window, and a session bound to store and window. The
// system box is padded with spaces; the requests checked below carry "be brief", so the session
// sends it trimmed.
class ChatSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::make_temp_dir("chat");
        ASSERT_FALSE(dir_.empty());
        // The store is rooted in the temporary folder, so its settings file, databases and answer
        // folders all stay inside it.
        store_ = std::make_unique<SettingsStore>(dir_);
        NoMessages messages;
        ASSERT_TRUE(store_->startup(messages));
        store_->cloud_api_key = "sk-test";
        // Storing on, so tests can count rows and answer files after each exchange.
        store_->save_msg = 1;
        window_.system_box = "  be brief  ";
        // The session holds the store and window by reference; the window gets a pointer back so
        // its callbacks can reach the session.
        session_ = std::make_unique<ChatSession>(*store_, window_);
        window_.session = session_.get();
    }
    void TearDown() override {
        // The session ends first, while the store it refers to still exists; the store is released
        // before its folder is removed.
        end_session(window_, session_);
        store_.reset();
        test::remove_tree(dir_);
    }

    std::unique_ptr<StandInServer> server(const std::string& script, std::vector<std::string> args = {}) {
        auto s = std::make_unique<StandInServer>(script, dir_, std::move(args));
        EXPECT_GT(s->port(), 0) << script;
        return s;
    }
    void use_cloud(const StandInServer& s) {
        store_->use_local_backend = 0;
        store_->cloud_base_url = s.base_url();
    }
    void use_local(const StandInServer& s) {
        store_->use_local_backend = 1;
        store_->local_base_url = s.base_url();
    }
    // Submits a question and waits until its exchange has finished.
    void ask(const std::string& question) {
        // The finish count is taken before starting, so the wait targets this exchange's end even
        // after earlier exchanges have finished.
        const int before = window_.done_count;
        window_.question_box = question;
        session_->start_exchange();
        // A question turned away before starting (blank text, missing key) fails here instead of
        // leaving the pump to time out.
        ASSERT_TRUE(session_->running());
        ASSERT_TRUE(window_.pump_until_done(before + 1));
        EXPECT_FALSE(session_->running());
    }
    // Counts the rows of msg_info through a pooled connection; -1 when no connection is had, which
    // fails every count check.
    std::int64_t rows(MessageDatabase& db) {
        PooledConnection c(&db);
        return c ? c->query_count({"SELECT COUNT(*) FROM msg_info", {}}) : -1;
    }
    // Answers are stored as the MD5 hex of the answer text plus ".md", so the expected name is
    // computed from the same text, e.g. "thinkingHello" gives md5_hex("thinkingHello") + ".md".
    bool answer_file(const std::string& folder, const std::string& answer) {
        return test::file_exists(folder + "/" + md5_hex(answer) + ".md");
    }
    // An exchange's header sits between two rule lines. Searching from rule.size() skips a rule at
    // the very start of the transcript and finds the closing one; the text after it is returned,
    // or an empty string if there is none.
    std::string transcript_after_header() {
        const std::string rule = "============================\r\n";
        const auto second = window_.transcript.find(rule, rule.size());
        return second == std::string::npos ? std::string() : window_.transcript.substr(second + rule.size());
    }

    std::string dir_;
    std::unique_ptr<SettingsStore> store_;
    test::RecordingWindow window_;
    std::unique_ptr<ChatSession> session_;
};

TEST_F(ChatSessionTest, CloudStreamArrivesPieceByPieceAndIsCountedStoredAndKept) {
    const std::string gate = dir_ + "/gate";
    auto cloud = server("fake_cloud.py",
                        {"--cookie", "c00kie", "--scenario-json",
                         "{\"replies\":[{\"reasoning\":[\"thin\",\"king\"],\"content\":[\"Hel\",\"lo\"],"
                         "\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":20,\"prompt_cache_hit_tokens\":4,"
                         "\"prompt_cache_miss_tokens\":6,\"prompt_tokens_details\":{\"cached_tokens\":4},"
                         "\"completion_tokens_details\":{\"reasoning_tokens\":15}},"
                         "\"gate\":{\"file\":\"" +
                             gate + "\",\"before_write\":4}}]}"});
    use_cloud(*cloud);
    store_->cloud_model = "deepseek-reasoner";

    // True only if the gate did not exist yet when "Hel" was shown, which proves the reply was
    // still held at that moment.
    bool gate_closed_at_first_piece = false;
    window_.on_append = [&](std::string_view text) {
        if (text == "Hel") {
            gate_closed_at_first_piece = !test::file_exists(gate);
            test::touch(gate);
        }
    };
    // Leading and trailing spaces and inner quotes: the request must carry the question trimmed
    // and with its quotes escaped.
    window_.question_box = "  say \"hi\"  ";
    session_->start_exchange();
    // Right after the start, before any pumping, the button already shows the stop caption and the
    // timer runs.
    EXPECT_EQ(window_.caption, gbk("终止"));
    EXPECT_TRUE(window_.timer_running);
    // While an exchange runs, Enter does not start or stop anything.
    session_->on_enter_key();  // ignored while running
    EXPECT_TRUE(session_->running());
    ASSERT_TRUE(window_.pump_until_done());
    EXPECT_TRUE(gate_closed_at_first_piece);

    // Reasoning and answer pieces are shown in order with nothing between them: "thin" + "king" +
    // "Hel" + "lo" gives "thinkingHello".
    EXPECT_EQ(transcript_after_header(), "thinkingHello" + kEnd);
    EXPECT_NE(window_.transcript.find(gbk("满血") + gbk("==》") + "say \"hi\"\r\n"), std::string::npos);
    EXPECT_EQ(window_.caption, gbk("提交"));
    EXPECT_FALSE(window_.timer_running);
    EXPECT_EQ(window_.question_box, "");
    EXPECT_TRUE(window_.messages.empty());
    // Zero seconds because no timer tick was delivered; 10, 4, 20 and 15 are the reply's prompt,
    // cache-hit, completion and reasoning token counts.
    EXPECT_EQ(window_.status,
              gbk("回答结束（0秒）, 提示token详情:10（命中缓存:4）；补全Token详情:20（推理Token:15）。"));

    // The request, byte for byte.
    const auto requests = cloud->requests();
    ASSERT_EQ(requests.size(), 1u);
    // Keys in alphabetical order, numbers printed with six decimals, the system text trimmed and
    // the question's quotes escaped as \".
    const std::string body =
        "{\"frequency_penalty\":0.000000, \"max_tokens\":4096, \"messages\":[{\"content\":\"be brief\", "
        "\"role\":\"system\"}, {\"content\":\"say \\\"hi\\\"\", \"role\":\"user\"}], \"model\":\"deepseek-reasoner\", "
        "\"stream\":true, \"temperature\":1.000000, \"top_p\":1.000000}";
    // Header order: request line, the bearer key, content type, agent, host without port, Accept,
    // then the length in bytes of the body.
    EXPECT_EQ(requests[0],
              "POST /chat/completions HTTP/1.1\r\nAuthorization: Bearer sk-test\r\n"
              "Content-Type: application/json\r\n" +
                  kAgent + "Host: 127.0.0.1\r\nAccept: */*\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body);

    // Totals added and saved; the cookie kept; stored in the cloud folder; kept as context.
    EXPECT_EQ(store_->token_totals.prompt_tokens, 10u);
    EXPECT_EQ(store_->token_totals.completion_reasoning_tokens, 15u);
    EXPECT_EQ(store_->read_u64(ini::prompt_tokens), 10u);
    EXPECT_EQ(store_->read_u64(ini::prompt_cached_tokens), 4u);
    EXPECT_EQ(store_->waf_cookie, "c00kie");
    EXPECT_EQ(session_->answer_text().view(), "thinkingHello");
    EXPECT_TRUE(answer_file(store_->cloud_message_dir, "thinkingHello"));
    EXPECT_EQ(rows(store_->cloud_db), 1);
    EXPECT_EQ(rows(store_->local_db), 0);
    // The history entry keeps the trimmed question and the reasoning apart from the answer.
    ASSERT_EQ(session_->cloud_history().size(), 1u);
    EXPECT_EQ(session_->cloud_history()[0]->question, "say \"hi\"");
    EXPECT_EQ(session_->cloud_history()[0]->reasoning, "thinking");
    EXPECT_EQ(session_->cloud_history()[0]->context_size, 8 + 5);

    // The next request carries the cookie and, with multi-turn, the reasoner's
    // history as reasoning followed by answer.
    window_.multi_turn = true;
    // With multi-turn on, the second request carries the cookie, and the first exchange goes back
    // as the user question followed by the assistant text "thinkingHello", reasoning first.
    ask("again");
    const auto second = cloud->requests().at(1);
    EXPECT_NE(head_of(second).find("\r\nCookie: HWWAFSESID=c00kie\r\n"), std::string::npos);
    EXPECT_NE(body_of(second).find("{\"content\":\"say \\\"hi\\\"\", \"role\":\"user\"}, "
                                   "{\"content\":\"thinkingHello\", \"role\":\"assistant\"}, "
                                   "{\"content\":\"again\", \"role\":\"user\"}"),
              std::string::npos)
        << body_of(second);
    EXPECT_GT(store_->token_totals.prompt_tokens, 10u);  // the second reply's usage is added
}

TEST_F(ChatSessionTest, StatusLineThinksUntilDataThenAnswers) {
    // The reply is held twice: before its first byte of body, and again after
    // the answer but before the end of the stream, so every tick below lands
    // while the exchange truly runs.
    const std::string first = dir_ + "/first", last = dir_ + "/last";
    // The first gate holds the reply before any body, the second after the answer but before the
    // end, so each tick below falls while the exchange still runs.
    auto cloud =
        server("fake_cloud.py", {"--no-usage", "--scenario-json",
                                 "{\"replies\":[{\"content\":\"ok\",\"gates\":[{\"file\":\"" + first +
                                     "\",\"before_write\":0},{\"file\":\"" + last + "\",\"before_write\":2}]}]}"});
    use_cloud(*cloud);
    window_.question_box = "q";
    session_->start_exchange();
    // Each call stands for one timer tick and adds one second; with no body yet the status reports
    // thinking.
    session_->on_elapsed_timer();
    EXPECT_EQ(window_.status, gbk("思考中(1秒)......"));
    test::touch(first);
    ASSERT_TRUE(window_.pump_until([&] { return window_.transcript.find("ok") != std::string::npos; }));
    // The second gate still holds the end of the stream, so the exchange is running when the next
    // tick comes.
    ASSERT_TRUE(session_->running());
    session_->on_elapsed_timer();
    // Once answer text has arrived, the second tick reports answering at two seconds.
    EXPECT_EQ(window_.status, gbk("回答中(2秒)......"));
    test::touch(last);
    ASSERT_TRUE(window_.pump_until_done());
    // With --no-usage the ended status has no token details and the totals stay at zero.
    EXPECT_EQ(window_.status, gbk("回答结束（2秒）。"));
    EXPECT_EQ(store_->token_totals.prompt_tokens, 0u);

    // A tick that was already on its way when the exchange ended changes nothing.
    session_->on_elapsed_timer();
    EXPECT_EQ(window_.status, gbk("回答结束（2秒）。"));
    // The late tick leaves both the status and the elapsed count at the two seconds of the ended
    // exchange.
    EXPECT_EQ(session_->elapsed_seconds(), 2);
}

TEST_F(ChatSessionTest, WholeReplyWithStreamOff) {
    auto cloud = server("fake_cloud.py", {"--scenario-json", "{\"replies\":[{\"content\":\"a\\nb\"}]}"});
    use_cloud(*cloud);
    // Stream off: the request says "stream":false and the thinking status uses its non-stream
    // wording.
    store_->stream = 0;
    window_.question_box = "q";
    session_->start_exchange();
    session_->on_elapsed_timer();
    EXPECT_EQ(window_.status, gbk("思考中，由于是非流模式输出，时间稍长(1秒)......"));
    ASSERT_TRUE(window_.pump_until_done());
    // The newline in the reply's content becomes "\r\n" in both the transcript and the kept answer
    // text.
    EXPECT_EQ(transcript_after_header(), "a\r\nb" + kEnd);
    EXPECT_EQ(session_->answer_text().view(), "a\r\nb");
    EXPECT_NE(body_of(cloud->requests().at(0)).find("\"stream\":false"), std::string::npos);
    // A whole reply carries usage here (no --no-usage), so it counts as present.
    EXPECT_EQ(session_->usage().present, 1);
}

TEST_F(ChatSessionTest, LinesSplitAcrossChunksAndReadsDecodeOnce) {
    // Chunks cut inside data lines, and socket writes cut inside size lines.
    auto cloud =
        server("fake_cloud.py", {"--no-usage", "--scenario-json",
                                 "{\"replies\":[{\"content\":[\"alpha \",\"beta \",\"gamma\"],"
                                 "\"chunk_split\":[7,150,151,300,420],\"write_split\":[1,2,60,61,62,200,333]}]}"});
    use_cloud(*cloud);
    ask("q");
    EXPECT_EQ(transcript_after_header(), "alpha beta gamma" + kEnd);
}

TEST_F(ChatSessionTest, DeepThinkingSwitchesTheCloudModel) {
    // The deep-thinking switch only changes the cloud model name in the store.
    session_->on_deep_thinking_clicked(true);
    EXPECT_EQ(store_->cloud_model, "deepseek-reasoner");
    session_->on_deep_thinking_clicked(false);
    EXPECT_EQ(store_->cloud_model, "deepseek-chat");
}

TEST_F(ChatSessionTest, LocalStreamShowsEscapedCjkAndIsNeverCounted) {
    auto local = server("fake_local.py", {"--escape", "ascii", "--content", "你好 world"});
    use_local(*local);
    // A key and a cookie that must stay off local requests; the exact request below has neither
    // header.
    store_->cloud_api_key = "must-not-be-sent";
    store_->waf_cookie = "nor-this";
    ask("hello");
    EXPECT_EQ(transcript_after_header(), gbk("你好 world") + kEnd);
    EXPECT_NE(window_.transcript.find(gbk("本地") + gbk("==》") + "hello"), std::string::npos);
    // The request, byte for byte: no Authorization, no Cookie.
    const std::string body =
        "{\"frequency_penalty\":0.000000, \"max_tokens\":4096, \"messages\":[{\"content\":\"be brief\", "
        "\"role\":\"system\"}, {\"content\":\"hello\", \"role\":\"user\"}], \"model\":\"" +
        store_->local_model + "\", \"stream\":true, \"temperature\":1.000000, \"top_p\":1.000000}";
    EXPECT_EQ(local->requests().at(0), "POST /api/chat HTTP/1.1\r\nContent-Type: application/json\r\n" + kAgent +
                                           "Host: 127.0.0.1\r\nAccept: */*\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body);
    // Local replies carry no usage, so neither the totals in memory nor those in the settings file
    // change.
    EXPECT_EQ(session_->usage().present, 0);
    EXPECT_EQ(window_.status, gbk("回答结束（0秒）。"));
    EXPECT_EQ(store_->token_totals.prompt_tokens, 0u);
    EXPECT_EQ(store_->read_u64(ini::prompt_tokens), 0u);
    EXPECT_EQ(store_->read_u64(ini::completion_tokens), 0u);
    // Stored under the local folder and database, none of it in the cloud ones.
    EXPECT_TRUE(answer_file(store_->local_message_dir, gbk("你好 world")));
    EXPECT_EQ(rows(store_->local_db), 1);
    EXPECT_EQ(rows(store_->cloud_db), 0);
    ASSERT_EQ(session_->local_history().size(), 1u);
    EXPECT_TRUE(session_->cloud_history().empty());
}

TEST_F(ChatSessionTest, BackslashesInAnswersShowOnceAndGoBackAsTheServiceSentThem) {
    // Code in an answer: escaped backslashes before an n and before quotes.
    const std::string content = "say \\\"hi\\\" C:\\new";              // say \"hi\" C:\new
    const std::string json_form = "say \\\\\\\"hi\\\\\\\" C:\\\\new";  // say \\\"hi\\\" C:\\new
    struct Case {
        bool local;
        const char* script;
        std::vector<std::string> args;
    } cases[] = {
        {.local = false, .script = "fake_cloud.py", .args = {"--content", content}},
        {.local = true, .script = "fake_local.py", .args = {"--escape", "ascii", "--content", content}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto s = server(c.script, c.args);
        if (c.local) {
            use_local(*s);
        } else {
            use_cloud(*s);
        }
        // The first exchange is sent alone; turning multi-turn on below makes it go back as
        // context in the second request.
        window_.multi_turn = false;
        ask("first");
        EXPECT_EQ(transcript_after_header(), content + kEnd);
        EXPECT_EQ(session_->answer_text().view(), content);
        EXPECT_TRUE(answer_file(c.local ? store_->local_message_dir : store_->cloud_message_dir, content));

        // Re-sent as context exactly as the service wrote it, so the body stays valid JSON.
        window_.multi_turn = true;
        ask("second");
        const std::string body = body_of(s->requests().at(1));
        EXPECT_NE(body.find("{\"content\":\"first\", \"role\":\"user\"}, {\"content\":\"" + json_form +
                            "\", \"role\":\"assistant\"}, {\"content\":\"second\", \"role\":\"user\"}"),
                  std::string::npos)
            << body;
        // Clearing the selected backend's context also empties the transcript, so the next case's
        // transcript check starts fresh.
        session_->clear_context();
    }
}

TEST_F(ChatSessionTest, LocalControlCharacterEscapesShowStoreAndGoBackAsShortEscapes) {
    // A local server writing control characters, the quote and the backslash
    // as \u escapes: a\u0009b\u000ac\u000d\u0022q\u0022 \u005cx \u0008\u0001
    auto local = server(
        "fake_local.py",
        {"--scenario-json",
         R"({"replies":[{"lines":["{\"message\":{\"content\":\"a\\u0009b\\u000ac\\u000d\\u0022q\\u0022 \\u005cx )"
         R"(\\u0008\\u0001\"},\"done\":false}"]}]})"});
    use_local(*local);
    ask("first");
    const std::string shown = "a\tb\r\nc\"q\" \\x \\b\\u0001";
    EXPECT_EQ(transcript_after_header(), shown + kEnd);
    EXPECT_EQ(session_->answer_text().view(), shown);
    EXPECT_EQ(test::read_file(store_->local_message_dir + "/" + md5_hex(shown) + ".md"), shown);

    // Re-sent as the short escapes, so the body is valid JSON (the stand-in
    // would answer 400 otherwise).
    window_.multi_turn = true;
    ask("second");
    const auto requests = local->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(body_of(requests[1]).find(R"({"content":"a\tb\nc\r\"q\" \\x \b\u0001", "role":"assistant"})"),
              std::string::npos)
        << body_of(requests[1]);
    ASSERT_EQ(session_->local_history().size(), 2u);
    EXPECT_EQ(session_->local_history()[1]->answer, "You asked: second");
}

TEST_F(ChatSessionTest, ACookieIsTakenOnlyWhenASemicolonFollowsIt) {
    struct Case {
        const char* set_cookie;
        const char* kept;
    } cases[] = {
        {.set_cookie = "HWWAFSESID=first; path=/", .kept = "first"},
        {.set_cookie = "HWWAFSESID=second", .kept = "first"},  // no ";" after it: the old one stays
        {.set_cookie = "HWWAFSESTIME=5; path=/", .kept = "first"},
    };
    // One reply per case, each with its Set-Cookie header, plus a final plain reply for the
    // closing request.
    std::string scenario = "{\"replies\":[";
    for (const auto& c : cases) scenario += std::string("{\"headers\":[[\"Set-Cookie\",\"") + c.set_cookie + "\"]]},";
    scenario += "{}]}";
    auto cloud = server("fake_cloud.py", {"--scenario-json", scenario});
    use_cloud(*cloud);
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set_cookie);
        ask("q");
        EXPECT_EQ(store_->waf_cookie, c.kept);
        // The first request goes out before any cookie is known, so it has no Cookie header.
        if (n == 0) {
            EXPECT_EQ(head_of(cloud->requests().at(0)).find("Cookie"), std::string::npos);
        }
        ++n;
    }
    ask("last");
    // n is now 3, so the fourth request is the one for "last"; it still sends the cookie from the
    // first case.
    EXPECT_NE(head_of(cloud->requests().at(n)).find("\r\nCookie: HWWAFSESID=first\r\n"), std::string::npos);
}

TEST_F(ChatSessionTest, ACookieClearedByTheServiceIsNoLongerSent) {
    // An empty value in Set-Cookie clears the kept cookie; the request that got it still sent the
    // old one.
    auto cloud = server("fake_cloud.py", {"--cookie", ""});  // Set-Cookie: HWWAFSESID=; path=/
    use_cloud(*cloud);
    store_->waf_cookie = "old";
    ask("q1");
    EXPECT_NE(head_of(cloud->requests().at(0)).find("\r\nCookie: HWWAFSESID=old\r\n"), std::string::npos);
    EXPECT_EQ(store_->waf_cookie, "");
    ask("q2");
    // With the cookie empty, the header is left out altogether rather than sent with no value.
    EXPECT_EQ(head_of(cloud->requests().at(1)).find("Cookie"), std::string::npos);
}

TEST_F(ChatSessionTest, ErrorRepliesAreAddedBelowTheTranscriptAndNeverKept) {
    const std::string rule = "============================\r\n";
    struct Case {
        const char* name;
        bool local;
        bool stream;
        std::string error;  // the scenario entry of the failing reply
        std::string shown;  // what follows the blank line below its header
    } cases[] = {
        {.name = "cloud 401, streamed",
         .local = false,
         .stream = true,
         .error = R"({"status":401,"body":"{\"error\":{\"message\":\"Authentication Fails, Your api key is invalid\",)"
                  R"(\"type\":\"authentication_error\"}}"})",
         .shown = gbk("服务返回错误：HTTP 401 Unauthorized\r\nAuthentication Fails, Your api key is invalid\r\n"
                      "请在“设置”中检查 API Key 是否正确。")},
        {.name = "cloud 429, whole",
         .local = false,
         .stream = false,
         .error = R"({"status":429,"body":"{\"error\":{\"message\":\"Rate limit reached\\nslow down\"}}"})",
         .shown = gbk("服务返回错误：HTTP 429 Too Many Requests\r\nRate limit reached slow down\r\n"
                      "请求过于频繁或超出限额，请稍后再试。")},
        {.name = "local 404, streamed",
         .local = true,
         .stream = true,
         .error = R"({"status":404,"body":"{\"error\":\"model \\\"x\\\" not found, try pulling it first\"}"})",
         .shown = gbk("服务返回错误：HTTP 404 Not Found\r\nmodel \"x\" not found, try pulling it first\r\n"
                      "请在“设置”中检查服务器地址和模型名称。")},
        {.name = "local 500, whole",
         .local = true,
         .stream = false,
         .error = R"({"status":500,"body":"boom\u0001\r\n\tagain"})",
         .shown = gbk("服务返回错误：HTTP 500 Internal Server Error\r\nboom again\r\n服务暂时出现故障，请稍后再试。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string scenario =
            "{\"replies\":[{\"content\":\"first answer\"}," + c.error + ",{\"content\":\"third\"}]}";
        auto s = c.local ? server("fake_local.py", {"--scenario-json", scenario})
                         : server("fake_cloud.py", {"--no-usage", "--scenario-json", scenario});
        if (c.local) {
            use_local(*s);
        } else {
            use_cloud(*s);
        }
        store_->stream = c.stream ? 1 : 0;
        // Multi-turn on, so the third request shows which exchanges were kept as context.
        window_.multi_turn = true;
        // Context cleared per case, so the history counts below start from zero.
        session_->clear_context();
        MessageDatabase& db = c.local ? store_->local_db : store_->cloud_db;
        ask("one");
        const std::string before = window_.transcript;
        const std::int64_t rows_before = rows(db);

        ask("two");
        // Nothing shown before is touched; the error comes after a blank line
        // below the question's header.
        EXPECT_EQ(window_.transcript.substr(0, before.size()), before);
        const std::string added = window_.transcript.substr(before.size());
        EXPECT_EQ(added.substr(added.rfind(rule) + rule.size()), "\r\n" + c.shown + kEnd);
        EXPECT_TRUE(window_.messages.empty());
        // Not stored, not kept; the question waits in its box for another try.
        EXPECT_EQ(window_.question_box, "two");
        EXPECT_EQ(rows(db), rows_before);
        EXPECT_EQ((c.local ? session_->local_history() : session_->cloud_history()).size(), 1u);

        // The next request carries only the exchange that was answered.
        ask("three");
        const std::string body = body_of(s->requests().at(2));
        EXPECT_NE(body.find("\"messages\":[{\"content\":\"be brief\", \"role\":\"system\"}, {\"content\":\"one\", "
                            "\"role\":\"user\"}, {\"content\":\"first answer\", \"role\":\"assistant\"}, "
                            "{\"content\":\"three\", \"role\":\"user\"}]"),
                  std::string::npos)
            << body;
    }
}

// A 1000-character body is shown cut to its first 300 characters plus an ellipsis.
TEST_F(ChatSessionTest, ServerErrorBodyIsCutAndTheQuestionIsNotResent) {
    // A 500 with a long text body (streamed and chunked), then a question that
    // succeeds: its messages hold only earlier answered exchanges.
    auto cloud = server("fake_cloud.py", {"--no-usage", "--scenario-json",
                                          "{\"replies\":[{\"content\":\"ok\"},{\"status\":500,\"body\":\"" +
                                              std::string(1000, 'x') + "\"},{\"content\":\"fine\"}]}"});
    use_cloud(*cloud);
    window_.multi_turn = true;
    ask("answered");
    ask("failed");
    EXPECT_NE(
        window_.transcript.find(gbk("HTTP 500 Internal Server Error\r\n") + std::string(300, 'x') + gbk("…") + "\r\n"),
        std::string::npos);
    ask("next");
    const std::string body = body_of(cloud->requests().at(2));
    // The failed question is not resent; the body holds only the answered exchange and the new
    // question.
    EXPECT_EQ(body.find("failed"), std::string::npos) << body;
    EXPECT_NE(body.find("{\"content\":\"answered\", \"role\":\"user\"}, {\"content\":\"ok\", \"role\":\"assistant\"}, "
                        "{\"content\":\"next\", \"role\":\"user\"}"),
              std::string::npos)
        << body;
    EXPECT_EQ(session_->cloud_history().size(), 2u);
    EXPECT_EQ(rows(store_->cloud_db), 2);
}

TEST_F(ChatSessionTest, RequestFailuresNameTheAddressAndAreNotKept) {
    // A port nobody listens on.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    close(probe);

    auto cloud =
        server("fake_cloud.py", {"--scenario-json",
                                 "{\"replies\":[{\"action\":\"close\"},{\"action\":\"hang\",\"hang_ms\":20000},"
                                 "{\"raw_response\":\"garbage\\r\\n\\r\\n\"}]}"});
    const std::string at = cloud->base_url();
    // The hang lasts 20 seconds; a 300 ms receive limit ends that case quickly.
    session_->set_receive_timeout_ms(300);
    struct Case {
        const char* name;
        bool local;
        std::string url;
        // Any of these texts; a cause the client reports in more detail
        // (a refused connection, a time-out) has its own text.
        std::vector<std::string> messages;
    } cases[] = {
        {"bad URL",
         false,
         "ftp://127.0.0.1/x?key=secret",
         {request_failure_text(HttpError::BadUrl, "", "ftp://127.0.0.1", false)}},
        {"refused, local",
         true,
         refused,
         {gbk("无法连接到服务器 ") + refused +
          gbk("：连接被拒绝，这个地址上没有服务在运行。\r\n"
              "请先启动本地模型服务，或在“设置”中改用网络满血版Deepseek。")}},
        {"refused, cloud",
         false,
         refused,
         {gbk("无法连接到服务器 ") + refused +
          gbk("：连接被拒绝，这个地址上没有服务在运行。\r\n"
              "请在“设置”中检查服务器地址和端口，或稍后再试。")}},
        {"peer closes", false, at, {request_failure_text(HttpError::PeerClosed, "", at, false)}},
        {"receive time-out",
         false,
         at,
         {request_failure_text(HttpError::ReceiveTimeout, "", at, false),
          request_failure_text(HttpError::SocketError, "", at, false)}},
        {"malformed head", false, at, {request_failure_text(HttpError::BadHeader, "", at, false)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_->use_local_backend = c.local ? 1 : 0;
        (c.local ? store_->local_base_url : store_->cloud_base_url) = c.url;
        // Cleared per case, so the first message is this case's one.
        window_.messages.clear();
        const std::string question = std::string("q ") + c.name;
        ask(question);
        ASSERT_EQ(window_.messages.size(), 1u);
        EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), window_.messages[0].first), c.messages.end())
            << window_.messages[0].first;
        EXPECT_EQ(window_.messages[0].first.find("secret"), std::string::npos);
        EXPECT_EQ(window_.messages[0].second, MessageIcon::Error);
        EXPECT_EQ(window_.status, gbk("回答结束（0秒）。"));
        // Each failure ends with the error icon, a zero-second ended status and the question left
        // in its box.
        EXPECT_EQ(window_.question_box, question);
    }
    EXPECT_TRUE(session_->cloud_history().empty());
    EXPECT_TRUE(session_->local_history().empty());
    EXPECT_EQ(rows(store_->cloud_db), 0);
    EXPECT_EQ(rows(store_->local_db), 0);
}

TEST_F(ChatSessionTest, MissingKeysSendNothingAndOpenTheirDialog) {
    auto cloud = server("fake_cloud.py");
    auto search = server("fake_search.py");
    use_cloud(*cloud);
    store_->search_base_url = search->base_url();

    // A key of only spaces counts as missing: nothing starts, the backend settings dialog opens
    // once and the question stays.
    store_->cloud_api_key = "  ";
    window_.question_box = "q";
    session_->start_exchange();
    EXPECT_FALSE(session_->running());
    ASSERT_EQ(window_.messages.size(), 1u);
    EXPECT_EQ(window_.messages[0].first, missing_cloud_key_text());
    EXPECT_EQ(window_.backend_settings_opened, 1);
    EXPECT_EQ(window_.question_box, "q");
    EXPECT_EQ(window_.transcript, "");

    // The dialog filled the key; web search is on without its key.
    store_->cloud_api_key = "sk-test";
    // With web search on and no search key, the search settings dialog opens instead.
    window_.web_search = true;
    session_->start_exchange();
    EXPECT_FALSE(session_->running());
    ASSERT_EQ(window_.messages.size(), 2u);
    EXPECT_EQ(window_.messages[1].first, missing_search_key_text());
    EXPECT_EQ(window_.search_settings_opened, 1);

    // The local backend needs no cloud key.
    store_->cloud_api_key.clear();
    window_.web_search = false;
    auto local = server("fake_local.py");
    use_local(*local);
    ask("q");
    EXPECT_EQ(window_.backend_settings_opened, 1);
    EXPECT_EQ(local->requests().size(), 1u);
    EXPECT_TRUE(cloud->requests().empty());
    EXPECT_TRUE(search->requests().empty());
}

TEST_F(ChatSessionTest, TheConnectionIsKeptForTheSameAddressOnly) {
    auto cloud = server("fake_cloud.py", {"--no-usage"});
    // A second cloud stand-in, recording into a folder of its own.
    const std::string other_dir = dir_ + "/other";
    ASSERT_EQ(mkdir(other_dir.c_str(), 0700), 0);
    auto other = std::make_unique<StandInServer>("fake_cloud.py", other_dir, std::vector<std::string>{"--no-usage"});
    ASSERT_GT(other->port(), 0);
    use_cloud(*cloud);
    ask("one");
    ask("two");
    store_->stream = 0;  // a changed setting that does not change where requests go
    ask("three");
    use_cloud(*other);
    ask("elsewhere");
    use_cloud(*cloud);
    ask("back");
    // Each entry is the connection a request came on: the first three share connection 1, since
    // the stream change keeps the address; coming back after the other address opens connection 2.
    EXPECT_EQ(cloud->connection_numbers(), (std::vector<int>{1, 1, 1, 2}));
    EXPECT_EQ(other->connection_numbers(), (std::vector<int>{1}));
}

TEST_F(ChatSessionTest, MultiTurnSendsWhatFitsWarnsAndClearsOneBackend) {
    // One cloud exchange first, so clearing the local context can be shown to leave the cloud
    // history alone.
    auto cloud = server("fake_cloud.py", {"--content", "c"});
    auto local =
        server("fake_local.py", {"--scenario-json",
                                 "{\"replies\":[{\"content\":\"aaaaaaaa\"},{\"content\":\"bbbbbbbbbbbbbbbbbb\"},"
                                 "{\"content\":\"cccccccccccccccccccccccccccc\"}]}"});
    use_cloud(*cloud);
    ask("cloud question");
    use_local(*local);
    ask("q1");
    ask("q2");
    ask("q3");
    // The three local exchanges hold 2+8, 2+18 and 2+28 characters, 60 in all, over the limit of
    // 45; the request carries only q3's exchange (30), since adding q2's (20) would make 50.
    store_->max_context_tokens = 45;
    window_.multi_turn = true;
    ask("q4");
    ASSERT_EQ(window_.messages.size(), 1u);
    EXPECT_EQ(window_.messages[0].first, gbk("多轮会话中的消息体长度60超过了0K，可能会导致会话上下文失真！"));
    EXPECT_EQ(window_.messages[0].second, MessageIcon::Warning);
    const std::string body = body_of(local->requests().at(3));
    EXPECT_NE(body.find("\"messages\":[{\"content\":\"be brief\", \"role\":\"system\"}, {\"content\":\"q3\", "
                        "\"role\":\"user\"}, {\"content\":\"cccccccccccccccccccccccccccc\", \"role\":\"assistant\"}, "
                        "{\"content\":\"q4\", \"role\":\"user\"}]"),
              std::string::npos)
        << body;

    // Clears only the selected backend, local here, and empties the transcript.
    session_->clear_context();  // the local backend is selected
    EXPECT_TRUE(session_->local_history().empty());
    EXPECT_EQ(session_->cloud_history().size(), 1u);
    EXPECT_EQ(window_.transcript, "");

    // Turning multi-turn off shows nothing; turning it on shows a notice.
    session_->on_multi_turn_clicked(false);
    EXPECT_EQ(window_.messages.size(), 1u);
    session_->on_multi_turn_clicked(true);
    ASSERT_EQ(window_.messages.size(), 2u);
    EXPECT_EQ(window_.messages[1].first.rfind(gbk("注意：开启多轮对话后，\r\n"), 0), 0u);
}

TEST_F(ChatSessionTest, EmptyQuestionDoesNothing) {
    // Only whitespace: nothing starts, nothing is written and the timer stays off.
    window_.question_box = " \t ";
    session_->start_exchange();
    EXPECT_FALSE(session_->running());
    EXPECT_EQ(window_.transcript, "");
    EXPECT_FALSE(window_.timer_running);
}

TEST_F(ChatSessionTest, WebSearchFoldsNumberedReferencesIntoTheQuestion) {
    // The page given as the number 5 is skipped and S3 has no snippet, so the references are
    // numbered 1 to 3 over the three object pages; the second reply is an error code and the third
    // is HTML.
    auto search = server("fake_search.py", {"--scenario-json",
                                            "{\"replies\":[{\"pages\":[{\"snippet\":\"one \\\"q\\\" \\n x\","
                                            "\"siteName\":\"S1\"}, 5, {\"snippet\":\"two\",\"siteName\":\"S2\"},"
                                            "{\"siteName\":\"S3\"}]},{\"code\":401,\"msg\":\"Invalid API KEY\"},"
                                            "{\"body\":\"<html>busy</html>\"}]}"});
    auto cloud = server("fake_cloud.py", {"--no-usage"});
    use_cloud(*cloud);
    store_->search_base_url = search->base_url();
    store_->search_api_key = "search-key";
    store_->web_search_prompt = gbk("# 角色\r\n提示");
    window_.web_search = true;
    ask("what");
    std::string body = body_of(cloud->requests().at(0));
    // The web search prompt replaces the system box in the request, with "\r\n" sent as \n and the
    // text converted to UTF-8.
    EXPECT_NE(body.find("{\"content\":\"# " + ansi_to_utf8(gbk("角色")) + "\\n" + ansi_to_utf8(gbk("提示")) +
                        "\", \"role\":\"system\"}"),
              std::string::npos)
        << body;
    const std::string refs =
        ansi_to_utf8(gbk("以下是用户的上下文：\\n[引用：1]： one \\\"q\\\" \\n x, 来自网站<S1>\\n"
                         "[引用：2]： two, 来自网站<S2>\\n[引用：3]： , 来自网站<S3>\\n\\n\\n"
                         "以下是用户问题：\\nwhat"));
    EXPECT_NE(body.find("{\"content\":\"" + refs + "\", \"role\":\"user\"}"), std::string::npos) << body;
    // The session's system text and the kept question stay plain; only the request carries the
    // prompt and references.
    EXPECT_EQ(session_->system_text().view(), "be brief");
    EXPECT_EQ(session_->cloud_history().at(0)->question, "what");

    // A failed or malformed search sends the plain question and shows nothing.
    for (std::size_t i = 1; i <= 2; ++i) {
        ask("plain");
        body = body_of(cloud->requests().at(i));
        EXPECT_NE(
            body.find("[{\"content\":\"be brief\", \"role\":\"system\"}, {\"content\":\"plain\", \"role\":\"user\"}]"),
            std::string::npos)
            << body;
        EXPECT_TRUE(window_.messages.empty());
    }
    EXPECT_EQ(search->requests().size(), 3u);
}

TEST_F(ChatSessionTest, ChangedBackendDuringExchangeStoresInItsOwnFolder) {
    const std::string gate = dir_ + "/gate";
    auto cloud = server("fake_cloud.py", {"--no-usage", "--scenario-json",
                                          "{\"replies\":[{\"content\":\"mine\",\"gate\":{\"file\":\"" + gate +
                                              "\",\"before_write\":0}}]}"});
    use_cloud(*cloud);
    window_.question_box = "q";
    session_->start_exchange();
    // Settings changed while the exchange is held; the answer is still stored and kept for the
    // cloud backend it started on.
    store_->use_local_backend = 1;  // the settings dialog while it runs
    store_->cloud_base_url = "ftp://elsewhere";
    test::touch(gate);
    ASSERT_TRUE(window_.pump_until_done());
    EXPECT_EQ(transcript_after_header(), "mine" + kEnd);
    EXPECT_EQ(rows(store_->cloud_db), 1);
    EXPECT_EQ(rows(store_->local_db), 0);
    EXPECT_EQ(session_->cloud_history().size(), 1u);
    EXPECT_TRUE(session_->local_history().empty());
}

// --- Stop -------------------------------------------------------------------

class ChatStopTest : public ChatSessionTest {
protected:
    // Checks that follow any stop: status with the seconds counted, nothing kept or stored for
    // either backend, the submit caption back, and no message beyond a warning shown before the
    // stop.
    void expect_stopped(int seconds) {
        EXPECT_EQ(window_.status, gbk("回答被终止（") + std::to_string(seconds) + gbk("秒）。"));
        EXPECT_TRUE(session_->cloud_history().empty());
        EXPECT_TRUE(session_->local_history().empty());
        EXPECT_EQ(rows(store_->cloud_db), 0);
        EXPECT_EQ(rows(store_->local_db), 0);
        EXPECT_EQ(window_.caption, gbk("提交"));
        EXPECT_TRUE(window_.messages.size() <= 1);  // only a warning shown before the stop
    }
};

TEST_F(ChatStopTest, DuringStreaming) {
    const std::string gate = dir_ + "/gate";
    auto cloud = server("fake_cloud.py",
                        {"--scenario-json", "{\"replies\":[{\"content\":[\"one\",\"two\"],\"gate\":{\"file\":\"" +
                                                gate + "\",\"before_write\":2,\"timeout_ms\":20000}}]}"});
    use_cloud(*cloud);
    window_.on_append = [&](std::string_view text) {
        // The button is in its stop role, so starting again on the first piece stops the exchange.
        if (text == "one") session_->start_exchange();  // the button is "终止" now
    };
    window_.question_box = "q";
    session_->start_exchange();
    // Seven ticks while held, so the stopped status reports seven seconds.
    for (int i = 0; i < 7; ++i) session_->on_elapsed_timer();
    ASSERT_TRUE(window_.pump_until_done());
    EXPECT_EQ(transcript_after_header(), "one" + kEnd);
    expect_stopped(7);
    EXPECT_TRUE(window_.messages.empty());
    test::touch(gate);
}

TEST_F(ChatStopTest, DuringWebSearch) {
    auto search =
        server("fake_search.py", {"--scenario-json", "{\"replies\":[{\"action\":\"hang\",\"hang_ms\":20000}]}"});
    auto cloud = server("fake_cloud.py");
    use_cloud(*cloud);
    store_->search_base_url = search->base_url();
    store_->search_api_key = "search-key";
    window_.web_search = true;
    window_.question_box = "q";
    session_->start_exchange();
    // Pressed once the search request is recorded, so the stop comes during the search; the chat
    // request never goes out.
    ASSERT_TRUE(window_.pump_until([&] { return !search->requests().empty(); }));
    session_->start_exchange();
    ASSERT_TRUE(window_.pump_until_done());
    expect_stopped(0);
    EXPECT_TRUE(cloud->requests().empty());
    EXPECT_TRUE(window_.messages.empty());
}

TEST_F(ChatStopTest, StopBetweenTheLastCheckAndTheRequestIsNotLost) {
    // The seam holds the worker exactly after its last stop check before a
    // request; Stop is pressed there. Neither the search nor the chat request
    // may go out (both servers would hold it for a minute).
    struct Case {
        const char* name;
        bool web_search;
    } cases[] = {{.name = "web search request", .web_search = true}, {.name = "chat request", .web_search = false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto search =
            server("fake_search.py", {"--scenario-json", "{\"default\":{\"action\":\"hang\",\"hang_ms\":60000}}"});
        auto cloud =
            server("fake_cloud.py", {"--scenario-json", "{\"default\":{\"gate\":{\"file\":\"" + dir_ +
                                                            "/never\",\"before_write\":0,\"timeout_ms\":60000}}}"});
        use_cloud(*cloud);
        store_->search_base_url = search->base_url();
        store_->search_api_key = "search-key";
        window_.web_search = c.web_search;

        std::atomic<int> seam_calls{0};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // The seam runs on the worker right after its last stop check before a request; it counts
        // its calls and blocks until released.
        session_->set_request_seam([&] {
            ++seam_calls;
            released.wait();
        });
        const int before = window_.done_count;
        window_.question_box = "q";
        session_->start_exchange();
        ASSERT_TRUE(window_.pump_until([&] { return seam_calls.load() == 1; }));
        // The stop comes while the worker is held after its check, and only then is it released.
        session_->stop();
        release.set_value();
        ASSERT_TRUE(window_.pump_until([&] { return window_.done_count == before + 1; }, std::chrono::seconds(20)));
        EXPECT_EQ(seam_calls.load(), 1);
        EXPECT_TRUE(search->requests().empty());
        EXPECT_TRUE(cloud->requests().empty());
        expect_stopped(0);
        EXPECT_TRUE(window_.messages.empty());
        // Removed before the next case so its seam starts from zero.
        session_->set_request_seam({});
    }
}

TEST_F(ChatStopTest, BeforeTheRequestIsSent) {
    auto local = server("fake_local.py");
    use_local(*local);
    ask("first");
    // A limit of 1 makes the second question's context too large, so a warning is shown and the
    // stop is pressed while it is open.
    store_->max_context_tokens = 1;
    window_.multi_turn = true;
    window_.on_message = [&](const std::string&) { session_->stop(); };  // while the warning is open
    ask("second");
    // Only the first question's request was sent; its row and history entry stay.
    EXPECT_EQ(local->requests().size(), 1u);
    EXPECT_EQ(window_.status, gbk("回答被终止（0秒）。"));
    EXPECT_EQ(session_->local_history().size(), 1u);  // only the first
    EXPECT_EQ(rows(store_->local_db), 1);
}

TEST_F(ChatStopTest, ClosingWhileRunningJoinsWithoutFinishing) {
    const std::string gate = dir_ + "/gate";
    auto cloud = server("fake_cloud.py",
                        {"--scenario-json", "{\"replies\":[{\"content\":[\"one\",\"two\"],\"gate\":{\"file\":\"" +
                                                gate + "\",\"before_write\":2,\"timeout_ms\":20000}}]}"});
    use_cloud(*cloud);
    bool closed = false;
    window_.on_append = [&](std::string_view text) {
        if (text != "one" || closed) return;
        closed = true;
        // The window is marked closing and the exchange stopped at the first piece.
        window_.mark_closing();
        session_->stop();
    };
    window_.question_box = "q";
    session_->start_exchange();
    ASSERT_TRUE(window_.pump_until([&] { return closed && session_->worker_returned(); }));
    session_->join_worker();
    EXPECT_FALSE(session_->running());
    // The finishing step never reaches a closing window: no finish is counted and nothing is kept.
    EXPECT_EQ(window_.done_count, 0);
    EXPECT_TRUE(session_->cloud_history().empty());
    test::touch(gate);
}

TEST_F(ChatStopTest, StopRightAfterStartEndsStopped) {
    // The reply never gets past its head, so no exchange can finish before
    // the stop, however the threads are scheduled.
    auto cloud =
        server("fake_cloud.py", {"--scenario-json", "{\"default\":{\"gate\":{\"file\":\"" + dir_ +
                                                        "/never\",\"before_write\":0,\"timeout_ms\":60000}}}"});
    use_cloud(*cloud);
    for (int round = 0; round < 5; ++round) {
        window_.question_box = "q";
        session_->start_exchange();
        // Stop right after start; the reply never gets past its head, so each round must end
        // stopped.
        session_->stop();
        // A stop that raced with the request's start is repeated by the timer.
        ASSERT_TRUE(window_.pump_until([&] {
            // While the worker still runs, each pump also delivers a tick, which repeats a stop
            // that raced with the request's start.
            if (session_->running() && !session_->worker_returned()) session_->on_elapsed_timer();
            return window_.done_count == round + 1;
        }));
        EXPECT_NE(window_.status.find(gbk("回答被终止")), std::string::npos);
    }
    EXPECT_TRUE(session_->cloud_history().empty());
}

}  // namespace
}  // namespace qm::test
