/*
 * Tests for the answer archive and the views of an answer. store_exchange_at writes each answer to
 * a file named by the MD5 hex digest of its bytes and adds a row to msg_info through the pooled
 * MessageDatabase. show_answer, save_answer_as and render_answer_html hand answers to other
 * programs through a DesktopActions object. RecordingDesktop stands in for that object, logging
 * each request and answering dialogs from fields the test sets. The fixture opens a fresh database
 * in a temporary folder and points XDG_CACHE_HOME at another, so view copies land in a cache of
 * the test's own.
 */
#include "store/answer_files.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <memory>

#include <chrono>
#include <filesystem>

#include "store/msg_statements.h"
#include "tests/platform/temp_folder.h"
#include "util/encoding.h"
#include "util/md5.h"

namespace qm::test {
namespace {

using test::TempFolder;

// Records what the views and the export ask of the desktop, and answers the
// dialogs with prepared replies.
class RecordingDesktop : public DesktopActions {
public:
    // Logs the path and reports success only while programs_found is true, so a test can act as if
    // no program is installed.
    bool open_file(const std::string& path) override {
        opened.push_back(path);
        return programs_found;
    }
    bool open_in_text_editor(const std::string& path) override {
        edited.push_back(path);
        return programs_found;
    }
    void show_notice(const std::string& text) override { notices.push_back(text); }
    // Logs the proposed name and hands back next_save_path; an empty one stands for a cancelled
    // dialog.
    bool ask_save_path(const std::string& proposed, std::string& chosen) override {
        proposed_names.push_back(proposed);
        chosen = next_save_path;
        return !next_save_path.empty();
    }
    // Logs the question and caption and answers with next_answer.
    bool ask_yes_no(const std::string& text, const std::string& caption) override {
        questions.push_back(text);
        captions.push_back(caption);
        return next_answer;
    }
    // Logs each change, so a test can check that busy is switched on and then off again.
    void set_busy(bool on) override { busy_changes.push_back(on); }

    std::vector<std::string> opened;
    std::vector<std::string> edited;
    std::vector<std::string> notices;
    bool programs_found = true;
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
        // The archive pairs the answer folder with the database; both are ready only after init
        // succeeds.
        archive = {dir.path(), &db};
    }
    // Counts all rows through a connection of its own, returned to the pool at the end of the
    // call.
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
    // Counts only .md files, so view copies or other files in the folder do not change the result.
    int files_in_dir() {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) n += e.path().extension() == ".md";
        return n;
    }

    // The copies handed to other programs, in the view cache of this test.
    std::string view_copy(const std::string& digest, const char* extension) const {
        // Same layout as view_cache_dir builds from XDG_CACHE_HOME: the cache folder, then
        // quillmate/view.
        return cache.path() + "/quillmate/view/" + digest + extension;
    }

    TempFolder dir;
    TempFolder cache;
    // Members are set up in declaration order: cache must exist before cache_home reads its path,
    // and db before archive takes its address.
    test::ScopedEnv cache_home{"XDG_CACHE_HOME", cache.path()};
    MessageDatabase db;
    AnswerArchive archive;
    RecordingDesktop desktop;
};

// The name store_exchange_at gives the file for the answer "abc", as the first test confirms.
constexpr const char* kAbcDigest = "900150983cd24fb0d6963f7d28e17f72";

TEST_F(AnswerFilesTest, AnswerIsStoredInTheFileNamedByItsDigest) {
    TokenCounts counts{.prompt_tokens = 10, .completion_tokens = 20, .completion_reasoning_tokens = 6};
    // The arguments are the save flag (1 is on), question, system text, answer, token counts and
    // message time.
    ASSERT_TRUE(store_exchange_at(archive, 1, "question", "system", "abc", counts, 1700000000));
    std::string path = dir.file(std::string(kAbcDigest) + ".md");
    // The path is the folder, then the digest with ".md".
    EXPECT_EQ(answer_file_path(dir.path(), kAbcDigest), path);
    EXPECT_EQ(test::read_file(path), "abc");

    PooledConnection c(&db);
    HistoryRow row;
    // query returns the number of rows and hands each one to the callback, which turns the columns
    // into a HistoryRow.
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
    // Equal answers give two rows but share one file.
    EXPECT_EQ(row_count(), 2);
    EXPECT_EQ(files_in_dir(), 1);
    EXPECT_EQ(test::read_file(dir.file(std::string(kAbcDigest) + ".md")), "edited");
}

TEST_F(AnswerFilesTest, NothingIsStoredWhenSavingIsOffOrTheAnswerEmpty) {
    // A save flag of 0 and an empty answer each return false and write nothing.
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
        // The trigger aborts every insert, so the row step fails with SQLITE_CONSTRAINT.
        ASSERT_TRUE(
            c->execute({"CREATE TRIGGER refuse BEFORE INSERT ON msg_info BEGIN SELECT RAISE(ABORT, 'no'); END", {}}));
    }
    EXPECT_FALSE(store_exchange_at(archive, 1, "new", "", "new answer", {}, 2, &failure));
    EXPECT_EQ(failure.step, StoreFailure::Row);
    // The extended result code is masked with 0xff down to its primary code.
    EXPECT_EQ(failure.error & 0xff, SQLITE_CONSTRAINT);
    // The answer file written for the refused row is removed again.
    EXPECT_FALSE(test::exists(dir.file(md5_hex("new answer") + ".md")));
    // This answer's file already belonged to an earlier row. It is not removed when the new row
    // fails, and its bytes stay the same.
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
        // max_page_count holds per connection, so it is set on each of the five pooled
        // connections. Holding all five at once makes the pool hand out a different one each time.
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
    // A full database is reported as SQLITE_FULL at the row step and explained as a lack of disk
    // space.
    EXPECT_EQ(failure.error & 0xff, SQLITE_FULL);
    EXPECT_EQ(store_failure_reason(failure), gbk("磁盘空间不足"));
    EXPECT_FALSE(test::exists(dir.file(md5_hex(std::string(20000, 'x')) + ".md")));

    // The answer file cannot be written: no row is tried.
    AnswerArchive gone_folder{dir.file("missing"), &db};
    // The answer folder does not exist, so the file step fails with ENOENT and no row is tried.
    EXPECT_FALSE(store_exchange_at(gone_folder, 1, "q", "", "other", {}, 5, &failure));
    EXPECT_EQ(failure.step, StoreFailure::AnswerFile);
    EXPECT_EQ(failure.error, ENOENT);

    // After all these failures only the earlier row and its one file remain.
    EXPECT_EQ(row_count(), 1);
    EXPECT_EQ(files_in_dir(), 1);

    // Nothing to store is no failure.
    EXPECT_FALSE(store_exchange_at(archive, 0, "q", "", "abc", {}, 6, &failure));
    // A save flag of 0 returns false but records no failure step.
    EXPECT_EQ(failure.step, StoreFailure::None);
}

// File failures are explained by their errno and row failures by their SQLite code. An unknown
// errno is shown with its number, and the extended SQLITE_IOERR_WRITE is explained like any disk
// read or write error. A row error of 0 stands for a database that was never opened or stayed
// busy.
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
    // The bad digests are a path, upper-case hex, 31 characters, a trailing slash, an empty string
    // and an absolute path. Only exactly 32 lower-case hex characters are accepted.
    const char* bad[] = {"../secret",
                         "900150983CD24FB0D6963F7D28E17F72",
                         "900150983cd24fb0d6963f7d28e17f7",
                         "900150983cd24fb0d6963f7d28e17f72/",
                         "",
                         "/etc/passwd"};
    for (const char* digest : bad) {
        EXPECT_EQ(answer_file_path(dir.path(), digest), "") << digest;
        desktop.next_save_path = dir.file("copy.md");
        // Every view kind and save-as are tried with each bad digest.
        for (int kind : {ViewHtml, ViewTxt, ViewMarkdown}) show_answer(dir.path(), row_for(digest), kind, desktop);
        EXPECT_FALSE(save_answer_as(dir.path(), row_for(digest), desktop)) << digest;
    }
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_TRUE(desktop.edited.empty());
    EXPECT_TRUE(desktop.proposed_names.empty());
    // No dialog was shown and no copy was written, even though a save path was ready.
    EXPECT_FALSE(test::exists(dir.file("copy.md")));
}

TEST_F(AnswerFilesTest, HtmlViewRendersSafelyIntoTheViewCacheEachTime) {
    std::string markdown = gbk("# 标题\n\n**bold** <script>alert(1)</script> [x](javascript:alert(1))\n");
    ASSERT_TRUE(store_exchange_at(archive, 1, "q", "", markdown, {}, 1));
    std::string digest = md5_hex(markdown);
    // The page goes into the view cache, not into the answer folder.
    std::string html_path = view_copy(digest, ".html");

    EXPECT_TRUE(show_answer(dir.path(), row_for(digest), ViewHtml, desktop));
    ASSERT_EQ(desktop.opened, std::vector<std::string>{html_path});
    std::string html = test::read_file(html_path);
    // The page starts with the charset line and the page policy, and the rendered Markdown follows
    // at once.
    EXPECT_EQ(html.rfind("<meta charset=\"utf-8\">\n" + std::string(kAnswerPagePolicyMeta) + "<h1>", 0), 0u) << html;
    EXPECT_NE(html.find("标题"), std::string::npos);
    EXPECT_NE(html.find("<strong>bold</strong>"), std::string::npos);
    // Raw script tags and javascript: links from the answer are both removed from the page.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("javascript:"), std::string::npos);
    // Busy is switched on for the rendering and off again afterwards.
    EXPECT_EQ(desktop.busy_changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(test::exists(dir.file(digest + ".html"))) << "nothing is added to the archive";

    // Rendered afresh: the page always shows the answer file as it is.
    test::write_file(dir.file(digest + ".md"), "changed");
    // Showing again after the answer file changed renders a new page from the current file.
    EXPECT_TRUE(show_answer(dir.path(), row_for(digest), ViewHtml, desktop));
    EXPECT_NE(test::read_file(html_path).find("<p>changed</p>"), std::string::npos);
    EXPECT_EQ(desktop.opened.size(), 2u);
    EXPECT_TRUE(desktop.notices.empty());
}

// GBK trail bytes can equal Markdown syntax characters; they must stay part
// of their character. The page is UTF-8, entities included.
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
        // The page is UTF-8, so the expected GBK text is converted with ansi_to_utf8 before the
        // search.
        EXPECT_NE(html.find("<p>" + ansi_to_utf8(c.expected) + "</p>"), std::string::npos) << c.name << ": " << html;
    }
}

// True when `bytes` is well-formed UTF-8: a round trip through UTF-16 would
// replace any malformed sequence.
bool is_valid_utf8(const std::string& bytes) { return wide_to_utf8(utf8_to_wide(bytes)) == bytes; }

// What every program outside gets: UTF-8 with LF, the text of the GBK answer;
// the archive file keeps its bytes and its time.
TEST_F(AnswerFilesTest, ViewsAndSaveAsHandOutUtf8WithLfAndLeaveTheArchiveAlone) {
    // A trail byte that is a backslash, Markdown syntax, CR LF line ends.
    const std::string answer = gbk("# 回答\r\n\r\n") + "\x81\x5c" + gbk("字 | 列\r\n--|--\r\n甲 | 乙\r\nend");
    ASSERT_TRUE(store_exchange_at(archive, 1, gbk("问题"), "", answer, {}, 1));
    const std::string digest = md5_hex(answer);
    const std::string stored = dir.file(digest + ".md");
    // The file time is moved an hour back, so the last checks can show that viewing and saving
    // leave it unchanged.
    std::filesystem::last_write_time(stored, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const auto stored_time = std::filesystem::last_write_time(stored);

    // The assertion shows that this UTF-8 text is exactly the stored GBK answer with each CR LF
    // turned into LF.
    const std::string expected_text = "# 回答\n\n乗字 | 列\n--|--\n甲 | 乙\nend";
    ASSERT_EQ(utf8_to_ansi(expected_text),
              std::string(gbk("# 回答\n\n")) + "\x81\x5c" + gbk("字 | 列\n--|--\n甲 | 乙\nend"));

    // The text view goes to the text editor, while the Markdown and HTML views are opened with
    // open_file.
    EXPECT_TRUE(show_answer(dir.path(), row_for(digest), ViewTxt, desktop));
    EXPECT_TRUE(show_answer(dir.path(), row_for(digest), ViewMarkdown, desktop));
    EXPECT_TRUE(show_answer(dir.path(), row_for(digest), ViewHtml, desktop));
    EXPECT_EQ(desktop.edited, std::vector<std::string>{view_copy(digest, ".txt")});
    EXPECT_EQ(desktop.opened, (std::vector<std::string>{view_copy(digest, ".md"), view_copy(digest, ".html")}));
    for (const char* extension : {".txt", ".md"}) {
        SCOPED_TRACE(extension);
        const std::string copy = test::read_file(view_copy(digest, extension));
        EXPECT_TRUE(is_valid_utf8(copy));
        EXPECT_EQ(copy, expected_text);
        // Each copy is UTF-8 with LF line ends, readable and writable by its owner only.
        EXPECT_EQ(test::file_mode(view_copy(digest, extension)), 0600u);
    }
    const std::string html = test::read_file(view_copy(digest, ".html"));
    EXPECT_TRUE(is_valid_utf8(html));
    EXPECT_EQ(html.find('\r'), std::string::npos);
    // The whole page is compared. The trail-byte character stays in the first header cell, and the
    // last row, "end", gets an empty second cell.
    EXPECT_EQ(html,
              "<meta charset=\"utf-8\">\n" + std::string(kAnswerPagePolicyMeta) +
                  "<h1>回答</h1>\n<table>\n<thead>\n<tr>\n<th>乗字</th>\n<th>列</th>\n</tr>\n</thead>\n<tbody>\n"
                  "<tr>\n<td>甲</td>\n<td>乙</td>\n</tr>\n<tr>\n<td>end</td>\n<td></td>\n</tr>\n</tbody>\n</table>\n");
    EXPECT_EQ(test::file_mode(view_copy(digest, ".html")), 0600u);
    // The view folder itself is private to its owner.
    EXPECT_EQ(test::file_mode(cache.path() + "/quillmate/view"), 0700u);

    desktop.next_save_path = dir.file("saved.txt");
    // A saved copy gets the same UTF-8 text with LF line ends as the view copies.
    EXPECT_TRUE(save_answer_as(dir.path(), row_for(digest), desktop));
    EXPECT_EQ(test::read_file(dir.file("saved.txt")), expected_text);

    // The archive file keeps its GBK bytes with CR LF and its earlier time.
    EXPECT_EQ(test::read_file(stored), answer);
    EXPECT_EQ(std::filesystem::last_write_time(stored), stored_time);
    EXPECT_TRUE(desktop.notices.empty());
}

// A missing answer file or no program to show it: the user is told, and
// nothing else happens.
TEST_F(AnswerFilesTest, MissingAnswerOrNoProgramIsToldNotSilent) {
    const std::string missing_text = gbk("找不到这条记录的回答文件，它可能已被删除。");
    const std::string gone = md5_hex("gone");
    // The digest is well formed, but no file exists for it.
    for (int kind : {ViewHtml, ViewTxt, ViewMarkdown}) {
        EXPECT_FALSE(show_answer(dir.path(), row_for(gone), kind, desktop));
    }
    desktop.next_save_path = dir.file("copy.md");
    EXPECT_FALSE(save_answer_as(dir.path(), row_for(gone), desktop));
    // One notice per view kind and one for save-as, all with the same text.
    EXPECT_EQ(desktop.notices, std::vector<std::string>(4, missing_text));
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_TRUE(desktop.edited.empty());
    EXPECT_TRUE(desktop.proposed_names.empty()) << "no save dialog for an answer that is gone";
    EXPECT_FALSE(test::exists(dir.file("copy.md")));

    ASSERT_TRUE(store_exchange_at(archive, 1, "q", "", "abc", {}, 1));
    desktop.notices.clear();
    // With no program found, each view returns false and gives the no-program notice.
    desktop.programs_found = false;
    for (int kind : {ViewHtml, ViewTxt, ViewMarkdown}) {
        EXPECT_FALSE(show_answer(dir.path(), row_for(kAbcDigest), kind, desktop));
    }
    EXPECT_EQ(desktop.notices, std::vector<std::string>(3, gbk("没有找到可以打开该文件的程序。")));

    // A copy that cannot be written says so as well.
    desktop.notices.clear();
    // The parent folders do not exist, so writing the copy fails and the user gets a notice.
    desktop.next_save_path = dir.file("no/such/folder/copy.md");
    EXPECT_FALSE(save_answer_as(dir.path(), row_for(kAbcDigest), desktop));
    EXPECT_EQ(desktop.notices, std::vector<std::string>{gbk("文件保存失败，请检查所选位置是否可以写入。")});
}

TEST(AnswerFileNames, ReservedCharactersBecomeUnderscores) {
    struct Case {
        std::string stored;  // UTF-8 as in the database
        std::string proposed;
    };
    // Each of / : ? * " < > | and the backslash becomes an underscore, and the name is cut to 32
    // bytes.
    const Case cases[] = {
        {.stored = "x/y:z?", .proposed = "x_y_z_"},
        {.stored = "a*b\"c<d>e|f\\g", .proposed = "a_b_c_d_e_f_g"},
        {.stored = "0123456789012345678901234567890123456789", .proposed = "01234567890123456789012345678901"},
        // 11 three-byte characters: the 32-byte cut splits the last one.
        {.stored = "一二三四五六七八九十百", .proposed = gbk("一二三四五六七八九十") + "_"},
    };
    // In the last case, eleven three-byte characters make 33 bytes. The cut keeps 30 bytes of
    // whole characters and 2 bytes of the eleventh, and those become one underscore in the GBK
    // result.
    for (const Case& c : cases) EXPECT_EQ(proposed_answer_file_name(c.stored), c.proposed) << c.stored;
    std::string bytes = "\x81\x5c\x81\x7c";  // GBK characters whose trail bytes are '\' and '|'
    // sanitize_file_name works byte by byte, so it replaces the backslash and bar even when they
    // are trail bytes of a GBK character.
    sanitize_file_name(bytes);
    EXPECT_EQ(bytes, "\x81_\x81_");
}

TEST_F(AnswerFilesTest, SaveAsCopiesAndAsksBeforeReplacing) {
    ASSERT_TRUE(store_exchange_at(archive, 1, "x/y:z?", "", "abc", {}, 1));
    HistoryRow row = row_for(kAbcDigest, "x/y:z?");
    std::string target = dir.file("out.md");

    desktop.next_save_path = "";
    // A cancelled dialog returns false, and the name proposed to it comes from the cleaned
    // question.
    EXPECT_FALSE(save_answer_as(dir.path(), row, desktop));
    EXPECT_EQ(desktop.proposed_names, std::vector<std::string>{"x_y_z_"});

    desktop.next_save_path = target;
    // The target did not exist, so nothing was asked before writing.
    EXPECT_TRUE(save_answer_as(dir.path(), row, desktop));
    EXPECT_EQ(test::read_file(target), "abc");
    EXPECT_TRUE(desktop.questions.empty());

    test::write_file(target, "mine");
    desktop.next_answer = false;
    // The target now exists, and answering no keeps the user's file.
    EXPECT_FALSE(save_answer_as(dir.path(), row, desktop));
    EXPECT_EQ(test::read_file(target), "mine");
    ASSERT_EQ(desktop.questions.size(), 1u);
    EXPECT_EQ(desktop.questions[0], gbk("文件已经存在，是否覆盖？"));
    EXPECT_EQ(desktop.captions[0], gbk("提示"));

    // With the answer file gone the user's file stays as it was.
    std::filesystem::rename(dir.file(std::string(kAbcDigest) + ".md"), dir.file("away"));
    // The answer file has been moved away, so even a yes leaves the user's file as it was.
    desktop.next_answer = true;
    EXPECT_FALSE(save_answer_as(dir.path(), row, desktop));
    EXPECT_EQ(test::read_file(target), "mine");

    std::filesystem::rename(dir.file("away"), dir.file(std::string(kAbcDigest) + ".md"));
    // With the file back and next_answer still true, the existing target is replaced.
    EXPECT_TRUE(save_answer_as(dir.path(), row, desktop));
    EXPECT_EQ(test::read_file(target), "abc");
}

}  // namespace
}  // namespace qm::test
