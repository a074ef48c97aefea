#include "store/answer_files.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <memory>

#include "store/msg_statements.h"
#include "tests/platform/temp_folder.h"
#include "util/encoding.h"
#include "util/md5.h"

namespace qm {
namespace {

using test::TempFolder;

// Records what the views and the export ask of the desktop, and answers the
// dialogs with prepared replies.
class RecordingDesktop : public DesktopActions {
public:
    void open_file(const std::string& path) override { opened.push_back(path); }
    bool start_program(const std::vector<std::string>& argv) override {
        started.push_back(argv);
        return true;
    }
    bool ask_save_path(const std::string& proposed, std::string& chosen) override {
        proposed_names.push_back(proposed);
        chosen = next_save_path;
        return !next_save_path.empty();
    }
    bool ask_yes_no(const std::string& text, const std::string& caption) override {
        questions.push_back(text);
        captions.push_back(caption);
        return next_answer;
    }
    void set_busy(bool on) override { busy_changes.push_back(on); }

    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> started;
    std::vector<std::string> proposed_names;
    std::vector<std::string> questions;
    std::vector<std::string> captions;
    std::vector<bool> busy_changes;
    std::string next_save_path;
    bool next_answer = false;
};

class AnswerFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.path = dir.file("message.db");
        ASSERT_TRUE(db.init(0, 5, 1));
        archive = {dir.path(), &db};
    }
    std::int64_t row_count() {
        PooledConnection c(&db);
        return c->query_count(all_rows_count_statement());
    }
    HistoryRow row_for(const std::string& digest, const std::string& user = "q") {
        HistoryRow row;
        row.assistant_msg_hashid = digest;
        row.user_msg = user;
        return row;
    }
    int files_in_dir() {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) n += e.path().extension() == ".md";
        return n;
    }

    TempFolder dir;
    MessageDatabase db;
    AnswerArchive archive;
    RecordingDesktop desktop;
};

constexpr const char* kAbcDigest = "900150983cd24fb0d6963f7d28e17f72";

TEST_F(AnswerFilesTest, AnswerIsStoredInTheFileNamedByItsDigest) {
    TokenCounts counts{.prompt_tokens = 10, .completion_tokens = 20, .completion_reasoning_tokens = 6};
    ASSERT_TRUE(store_exchange_at(archive, 1, "question", "system", "abc", counts, 1700000000));
    std::string path = dir.file(std::string(kAbcDigest) + ".md");
    EXPECT_EQ(answer_file_path(dir.path(), kAbcDigest), path);
    EXPECT_EQ(test::read_file(path), "abc");

    PooledConnection c(&db);
    HistoryRow row;
    ASSERT_EQ(c->query(all_rows_page_statement(0, 50),
                       [&row](int n, char** v, char**) { row = history_row_from_columns(n, v); }),
              1);
    EXPECT_EQ(row.user_msg, "question");
    EXPECT_EQ(row.system_msg, "system");
    EXPECT_EQ(row.assistant_msg_hashid, kAbcDigest);
    EXPECT_EQ(row.msg_time, 1700000000);
    EXPECT_EQ(row.counts.completion_tokens, 20u);
    EXPECT_EQ(row.counts.completion_reasoning_tokens, 6u);
}

TEST_F(AnswerFilesTest, EqualAnswersGiveTwoRowsAndOneFileWrittenOnce) {
    ASSERT_TRUE(store_exchange_at(archive, 1, "q1", "", "abc", {}, 1));
    // A changed file proves the second store does not write it again.
    test::write_file(dir.file(std::string(kAbcDigest) + ".md"), "edited");
    ASSERT_TRUE(store_exchange_at(archive, 1, "q2", "", "abc", {}, 2));
    EXPECT_EQ(row_count(), 2);
    EXPECT_EQ(files_in_dir(), 1);
    EXPECT_EQ(test::read_file(dir.file(std::string(kAbcDigest) + ".md")), "edited");
}

TEST_F(AnswerFilesTest, NothingIsStoredWhenSavingIsOffOrTheAnswerEmpty) {
    EXPECT_FALSE(store_exchange_at(archive, 0, "q", "", "abc", {}, 1));
    EXPECT_FALSE(store_exchange_at(archive, 1, "q", "", "", {}, 1));
    EXPECT_EQ(row_count(), 0);
    EXPECT_EQ(files_in_dir(), 0);
}

// Never a row without its file nor a file without its row, and what failed
// is told. Earlier rows and files stay as they were.
TEST_F(AnswerFilesTest, FailedWriteLeavesNeitherFileNorRowAndSaysWhy) {
    ASSERT_TRUE(store_exchange_at(archive, 1, "earlier", "", "abc", {}, 1));
    const std::string earlier_file = test::read_file(dir.file(std::string(kAbcDigest) + ".md"));
    StoreFailure failure;

    // The row cannot be inserted: the file written for it goes again, and
    // the shared file of an earlier row stays.
    {
        PooledConnection c(&db);
        ASSERT_TRUE(
            c->execute({"CREATE TRIGGER refuse BEFORE INSERT ON msg_info BEGIN SELECT RAISE(ABORT, 'no'); END", {}}));
    }
    EXPECT_FALSE(store_exchange_at(archive, 1, "new", "", "new answer", {}, 2, &failure));
    EXPECT_EQ(failure.step, StoreFailure::Row);
    EXPECT_EQ(failure.error & 0xff, SQLITE_CONSTRAINT);
    EXPECT_FALSE(test::exists(dir.file(md5_hex("new answer") + ".md")));
    EXPECT_FALSE(store_exchange_at(archive, 1, "same", "", "abc", {}, 3, &failure));
    EXPECT_EQ(failure.step, StoreFailure::Row);
    EXPECT_EQ(test::read_file(dir.file(std::string(kAbcDigest) + ".md")), earlier_file);
    {
        PooledConnection c(&db);
        ASSERT_TRUE(c->execute({"DROP TRIGGER refuse", {}}));
    }

    // A database that is full: every connection of the pool may not grow it.
    {
        std::vector<std::unique_ptr<PooledConnection>> all;
        for (int i = 0; i < 5; ++i) {
            all.push_back(std::make_unique<PooledConnection>(&db));
            ASSERT_TRUE(*all.back());
            ASSERT_EQ(sqlite3_exec((*all.back())->handle->db, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr),
                      SQLITE_OK);
        }
    }
    // (A long question needs new pages; the answer itself is in its file.)
    EXPECT_FALSE(store_exchange_at(archive, 1, std::string(20000, 'q'), "", std::string(20000, 'x'), {}, 4, &failure));
    EXPECT_EQ(failure.step, StoreFailure::Row);
    EXPECT_EQ(failure.error & 0xff, SQLITE_FULL);
    EXPECT_EQ(store_failure_reason(failure), gbk("磁盘空间不足"));
    EXPECT_FALSE(test::exists(dir.file(md5_hex(std::string(20000, 'x')) + ".md")));

    // The answer file cannot be written: no row is tried.
    AnswerArchive gone_folder{dir.file("missing"), &db};
    EXPECT_FALSE(store_exchange_at(gone_folder, 1, "q", "", "other", {}, 5, &failure));
    EXPECT_EQ(failure.step, StoreFailure::AnswerFile);
    EXPECT_EQ(failure.error, ENOENT);

    EXPECT_EQ(row_count(), 1);
    EXPECT_EQ(files_in_dir(), 1);

    // Nothing to store is no failure.
    EXPECT_FALSE(store_exchange_at(archive, 0, "q", "", "abc", {}, 6, &failure));
    EXPECT_EQ(failure.step, StoreFailure::None);
}

TEST(SaveFailureReasons, PlainWordsForEachCause) {
    const struct {
        StoreFailure failure;
        const char* reason;
    } cases[] = {
        {{StoreFailure::AnswerFile, ENOSPC}, "磁盘空间不足"},
        {{StoreFailure::AnswerFile, EDQUOT}, "磁盘空间不足"},
        {{StoreFailure::AnswerFile, EROFS}, "所在的文件夹是只读的"},
        {{StoreFailure::AnswerFile, EACCES}, "没有写入所在文件夹的权限"},
        {{StoreFailure::AnswerFile, 1234}, "写入文件时出错（错误码 1234）"},
        {{StoreFailure::Row, SQLITE_FULL}, "磁盘空间不足"},
        {{StoreFailure::Row, SQLITE_BUSY}, "数据库被另一个程序占用，等待超时"},
        {{StoreFailure::Row, SQLITE_IOERR_WRITE}, "读写磁盘时出错"},
        {{StoreFailure::Row, SQLITE_READONLY}, "数据库文件是只读的"},
        {{StoreFailure::Row, 0}, "数据库没有打开或一直被占用"},
    };
    for (const auto& c : cases) EXPECT_EQ(store_failure_reason(c.failure), gbk(c.reason)) << c.reason;
}

TEST_F(AnswerFilesTest, DigestsThatAreNotLowerCaseHexNameNoFile) {
    test::write_file(dir.file("secret.md"), "not an answer");
    const char* bad[] = {"../secret",
                         "900150983CD24FB0D6963F7D28E17F72",
                         "900150983cd24fb0d6963f7d28e17f7",
                         "900150983cd24fb0d6963f7d28e17f72/",
                         "",
                         "/etc/passwd"};
    for (const char* digest : bad) {
        EXPECT_EQ(answer_file_path(dir.path(), digest), "") << digest;
        desktop.next_save_path = dir.file("copy.md");
        for (int kind : {ViewHtml, ViewTxt, ViewMarkdown}) show_answer(dir.path(), row_for(digest), kind, desktop);
        EXPECT_FALSE(save_answer_as(dir.path(), row_for(digest), desktop)) << digest;
    }
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_TRUE(desktop.started.empty());
    EXPECT_TRUE(desktop.proposed_names.empty());
    EXPECT_FALSE(test::exists(dir.file("copy.md")));
}

TEST_F(AnswerFilesTest, HtmlViewRendersOnceSafelyAndThenReusesTheFile) {
    std::string markdown = gbk("# 标题\n\n**bold** <script>alert(1)</script> [x](javascript:alert(1))\n");
    ASSERT_TRUE(store_exchange_at(archive, 1, "q", "", markdown, {}, 1));
    std::string digest = md5_hex(markdown);
    std::string html_path = dir.file(digest + ".html");

    show_answer(dir.path(), row_for(digest), ViewHtml, desktop);
    ASSERT_EQ(desktop.opened, std::vector<std::string>{html_path});
    std::string html = test::read_file(html_path);
    EXPECT_EQ(html.rfind("<meta charset=\"gbk\">\n" + std::string(kAnswerPagePolicyMeta) + "<h1>", 0), 0u) << html;
    EXPECT_NE(html.find(gbk("标题")), std::string::npos);
    EXPECT_NE(html.find("<strong>bold</strong>"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("javascript:"), std::string::npos);
    EXPECT_EQ(desktop.busy_changes, (std::vector<bool>{true, false}));

    test::write_file(dir.file(digest + ".md"), "changed");
    show_answer(dir.path(), row_for(digest), ViewHtml, desktop);
    EXPECT_EQ(test::read_file(html_path), html);
    EXPECT_EQ(desktop.opened.size(), 2u);

    // A page an older version made, without the policy, is made again.
    test::write_file(dir.file(digest + ".md"), markdown);
    test::write_file(html_path, "<meta charset=\"gbk\">\n<img src=\"http://198.51.100.1/x\">");
    show_answer(dir.path(), row_for(digest), ViewHtml, desktop);
    EXPECT_EQ(test::read_file(html_path), html);

    // A row whose answer file is gone shows nothing.
    HistoryRow gone = row_for(md5_hex("gone"));
    show_answer(dir.path(), gone, ViewHtml, desktop);
    EXPECT_EQ(desktop.opened.size(), 3u);
}

// GBK trail bytes can equal Markdown syntax characters; they must stay part
// of their character. Entities come out in the page's own encoding.
TEST(AnswerHtml, GbkCharactersSurviveRendering) {
    const struct {
        const char* name;
        std::string markdown;
        std::string expected;
    } cases[] = {
        {.name = "trail byte is a backslash", .markdown = "\x81\x5c*a*", .expected = "\x81\x5c<em>a</em>"},
        {.name = "trail byte is a backtick", .markdown = "\x81\x60x\x81\x60", .expected = "\x81\x60x\x81\x60"},
        {.name = "trail byte is an underscore", .markdown = "a\x81\x5f b\x81\x5f", .expected = "a\x81\x5f b\x81\x5f"},
        {.name = "numeric entity", .markdown = "&#x4E2D;", .expected = gbk("中")},
    };
    for (const auto& c : cases) {
        std::string html = render_answer_html(c.markdown);
        EXPECT_NE(html.find("<p>" + c.expected + "</p>"), std::string::npos) << c.name << ": " << html;
    }
}

TEST_F(AnswerFilesTest, MarkdownAndTextViewsOpenTheAnswerFile) {
    test::TempFolder bin;
    test::write_script(bin.file("gedit"), "exit 0\n");
    test::ScopedEnv path("PATH", bin.path());  // no xdg-mime: the fallback editor
    std::string md = dir.file(std::string(kAbcDigest) + ".md");
    show_answer(dir.path(), row_for(kAbcDigest), ViewMarkdown, desktop);
    EXPECT_EQ(desktop.opened, std::vector<std::string>{md});
    show_answer(dir.path(), row_for(kAbcDigest), ViewTxt, desktop);
    ASSERT_EQ(desktop.started.size(), 1u);
    EXPECT_EQ(desktop.started[0], (std::vector<std::string>{bin.file("gedit"), md}));
}

TEST(AnswerFileNames, ReservedCharactersBecomeUnderscores) {
    struct Case {
        std::string stored;  // UTF-8 as in the database
        std::string proposed;
    };
    const Case cases[] = {
        {.stored = "x/y:z?", .proposed = "x_y_z_"},
        {.stored = "a*b\"c<d>e|f\\g", .proposed = "a_b_c_d_e_f_g"},
        {.stored = "0123456789012345678901234567890123456789", .proposed = "01234567890123456789012345678901"},
        // 11 three-byte characters: the 32-byte cut splits the last one.
        {.stored = "一二三四五六七八九十百", .proposed = gbk("一二三四五六七八九十") + "_"},
    };
    for (const Case& c : cases) EXPECT_EQ(proposed_answer_file_name(c.stored), c.proposed) << c.stored;
    std::string bytes = "\x81\x5c\x81\x7c";  // GBK characters whose trail bytes are '\' and '|'
    sanitize_file_name(bytes);
    EXPECT_EQ(bytes, "\x81_\x81_");
}

TEST_F(AnswerFilesTest, SaveAsCopiesAndAsksBeforeReplacing) {
    ASSERT_TRUE(store_exchange_at(archive, 1, "x/y:z?", "", "abc", {}, 1));
    HistoryRow row = row_for(kAbcDigest, "x/y:z?");
    std::string target = dir.file("out.md");

    desktop.next_save_path = "";
    EXPECT_FALSE(save_answer_as(dir.path(), row, desktop));
    EXPECT_EQ(desktop.proposed_names, std::vector<std::string>{"x_y_z_"});

    desktop.next_save_path = target;
    EXPECT_TRUE(save_answer_as(dir.path(), row, desktop));
    EXPECT_EQ(test::read_file(target), "abc");
    EXPECT_TRUE(desktop.questions.empty());

    test::write_file(target, "mine");
    desktop.next_answer = false;
    EXPECT_FALSE(save_answer_as(dir.path(), row, desktop));
    EXPECT_EQ(test::read_file(target), "mine");
    ASSERT_EQ(desktop.questions.size(), 1u);
    EXPECT_EQ(desktop.questions[0], gbk("文件已经存在，是否覆盖？"));
    EXPECT_EQ(desktop.captions[0], gbk("提示"));

    // Yes with the answer file gone keeps the user's file.
    std::filesystem::rename(dir.file(std::string(kAbcDigest) + ".md"), dir.file("away"));
    desktop.next_answer = true;
    EXPECT_FALSE(save_answer_as(dir.path(), row, desktop));
    EXPECT_EQ(test::read_file(target), "mine");

    std::filesystem::rename(dir.file("away"), dir.file(std::string(kAbcDigest) + ".md"));
    EXPECT_TRUE(save_answer_as(dir.path(), row, desktop));
    EXPECT_EQ(test::read_file(target), "abc");
}

}  // namespace
}  // namespace qm
