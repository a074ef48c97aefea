/*
 * Tests for the message database pool and the SQL statements it runs: creating and reopening the
 * table, storing hostile text through the statements, LIKE keyword search, paging, counts and time
 * ranges, pool exhaustion, failure values, a second process inserting at once, private file modes
 * and the time index. The fixture gives each test a fresh database in its own temporary folder,
 * opened by SetUp with init(0, 5, 1); the acquire test shows that pool holds five connections.
 * Tests get a connection through PooledConnection, and rows_of turns query results into HistoryRow
 * values.
 */
#include "store/message_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/history_row.h"
#include "store/msg_statements.h"
#include "tests/platform/temp_folder.h"
#include "util/encoding.h"

namespace qm::test {
namespace {

using test::TempFolder;

// Runs the statement through query, building one HistoryRow per result row from its columns.
// query's own return value goes to *result when asked for; for a missing table it is -1.
std::vector<HistoryRow> rows_of(DbConnection& c, const SqlStatement& s, int* result = nullptr) {
    std::vector<HistoryRow> rows;
    int n = c.query(
        s, [&rows](int columns, char** values, char**) { rows.push_back(history_row_from_columns(columns, values)); });
    if (result) *result = n;
    return rows;
}

// Each test gets a new folder and database, so row ids and counts start from empty every time.
class MessageDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.path = dir.file("message.db");
        ASSERT_TRUE(db.init(0, 5, 1));
    }
    // Every row gets the same hash and token counts 1 and 2; the hostile-text test checks the
    // completion count of 2 to show these fields survive next to hostile text.
    void insert(std::string_view user, std::string_view system, std::int64_t time = 1000) {
        PooledConnection c(&db);
        ASSERT_TRUE(c);
        TokenCounts counts{.prompt_tokens = 1, .completion_tokens = 2};
        ASSERT_TRUE(
            c->execute(insert_exchange_statement(user, system, "900150983cd24fb0d6963f7d28e17f72", time, counts)));
    }

    TempFolder dir;
    MessageDatabase db;
};

TEST_F(MessageDatabaseTest, FirstConnectionCreatesTheTableAndTheOthersOpenIt) {
    ASSERT_TRUE(test::exists(db.path));
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.path.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT sql FROM sqlite_master WHERE name = 'msg_info'", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // SQLite keeps the CREATE text without its closing semicolon, so one is added before it is
    // compared with the constant.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + ";", kCreateMsgInfoStatement);
    sqlite3_finalize(stmt);
    sqlite3_close(raw);

    // A second pool on the existing file keeps its rows.
    insert("kept", "");
    // A second pool opened on the same file must find the table already there and keep the row
    // inserted just above.
    MessageDatabase again(db.path);
    ASSERT_TRUE(again.init(0, 5, 1));
    PooledConnection c(&again);
    EXPECT_EQ(c->query_count(all_rows_count_statement()), 1);
}

// Each hostile text goes in as both the user and the system message, between a plain row before
// and a plain row after. Any text that ran as SQL would drop the table or change those rows.
TEST_F(MessageDatabaseTest, HostileTextsAreStoredAsTypedAndChangeNothingElse) {
    const std::string hostile[] = {
        "'); DROP TABLE msg_info; --", "it's \"quoted\"; DELETE FROM msg_info WHERE 1=1; --", "' OR '1'='1", "%_\\",
        gbk("中文'问题'；"),
    };
    insert("before", "system");
    for (const std::string& text : hostile) insert(text, text);
    insert("after", "");

    PooledConnection c(&db);
    // This page comes back in insertion order: "before" first, then the hostile texts in array
    // order, then "after".
    std::vector<HistoryRow> rows = rows_of(*c, all_rows_page_statement(0, 50));
    ASSERT_EQ(rows.size(), std::size(hostile) + 2);
    EXPECT_EQ(rows.front().user_msg, "before");
    EXPECT_EQ(rows.front().system_msg, "system");
    for (std::size_t i = 0; i < std::size(hostile); ++i) {
        // Rows come back in UTF-8 and are converted to the local encoding so they compare equal to
        // the typed text; ASCII texts are the same either way.
        EXPECT_EQ(utf8_to_ansi(rows[i + 1].user_msg), hostile[i]);
        EXPECT_EQ(utf8_to_ansi(rows[i + 1].system_msg), hostile[i]);
        EXPECT_EQ(rows[i + 1].counts.completion_tokens, 2u);
    }
    // Text is stored as UTF-8.
    EXPECT_EQ(rows[5].user_msg, "中文'问题'；");

    // Each hostile keyword finds exactly its own row.
    for (const std::string& text : hostile) {
        // "%" and "_" are LIKE wildcards, so this keyword would match every row and not only its
        // own.
        if (text == "%_\\") continue;  // wildcards: see below
        EXPECT_EQ(c->query_count(keyword_count_statement(text)), 1) << text;
        std::vector<HistoryRow> found = rows_of(*c, keyword_page_statement(text, 0, 50));
        ASSERT_EQ(found.size(), 1u) << text;
        EXPECT_EQ(utf8_to_ansi(found[0].user_msg), text);
    }
}

TEST_F(MessageDatabaseTest, KeywordKeepsItsLikeMeaning) {
    insert("alpha", "");
    insert("Beta 100%", "");
    insert("gamma", "");
    PooledConnection c(&db);
    struct Case {
        const char* keyword;
        std::int64_t count;
    };
    // Keywords keep their LIKE meaning: "%" and "_" each match all three rows, and "a" also
    // matches all three because "Beta 100%" contains an a. "BETA" matches without regard to case,
    // "l%h" matches only alpha and "g_mma" only gamma.
    const Case cases[] = {
        {.keyword = "%", .count = 3},     {.keyword = "_", .count = 3},   {.keyword = "a", .count = 3},
        {.keyword = "BETA", .count = 1},  {.keyword = "l%h", .count = 1}, {.keyword = "g_mma", .count = 1},
        {.keyword = "delta", .count = 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(c->query_count(keyword_count_statement(k.keyword)), k.count) << k.keyword;
        EXPECT_EQ(static_cast<std::int64_t>(rows_of(*c, keyword_page_statement(k.keyword, 0, 50)).size()), k.count)
            << k.keyword;
    }
}

TEST_F(MessageDatabaseTest, PagesCountsAndTimeRanges) {
    PooledConnection c(&db);
    EXPECT_EQ(c->query_count(all_rows_count_statement()), 0);
    // The test expects a count on a missing table to give 0, while the plain select on the empty
    // table gives -1.
    EXPECT_EQ(c->query_count({"SELECT count(kid) FROM no_such_table", {}}), 0);
    EXPECT_EQ(c->query_count({"SELECT kid FROM msg_info", {}}), -1);
    int result = 0;
    rows_of(*c, {"SELECT * FROM no_such_table", {}}, &result);
    EXPECT_EQ(result, -1);
    // The value for the placeholder is missing, and the test expects execute to report failure.
    EXPECT_FALSE(c->execute({"INSERT INTO msg_info (user_msg) VALUES(?)", {}}));

    // Rows q1 to q7 get kids 1 to 7 and times 100 to 700.
    for (int i = 1; i <= 7; ++i) {
        TokenCounts counts;
        ASSERT_TRUE(c->execute(
            insert_exchange_statement(std::string("q").append(std::to_string(i)), "", "d", 100 * i, counts)));
    }
    // The arguments are offset and then count: skipping 5 of the 7 rows leaves q6 and q7, so two
    // rows come back even though five were asked for.
    std::vector<HistoryRow> page = rows_of(*c, all_rows_page_statement(5, 5));
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].user_msg, "q6");
    EXPECT_EQ(page[0].kid, 6);

    // The range includes both ends: times 200, 300, 400 and 500 give four rows.
    EXPECT_EQ(c->query_count(time_range_count_statement(200, 500)), 4);
    std::vector<HistoryRow> range = rows_of(*c, time_range_page_statement(200, 500, 0, 50));
    ASSERT_EQ(range.size(), 4u);
    EXPECT_EQ(range.front().msg_time, 500);  // newest first
    EXPECT_EQ(range.back().msg_time, 200);
}

// With all five connections out, a sixth acquire gives nullptr. Releasing one makes that same
// connection the next one handed out.
TEST_F(MessageDatabaseTest, SixthAcquireGetsNoneAfterTheWait) {
    std::vector<DbConnection*> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(db.acquire());
        ASSERT_NE(held.back(), nullptr);
    }
    EXPECT_EQ(db.acquire(), nullptr);
    db.release(nullptr);
    db.release(held.back());
    DbConnection* again = db.acquire();
    EXPECT_EQ(again, held.back());
    // A connection the pool does not own changes nothing.
    DbConnection stranger(0, db.path);
    // Releasing a connection the pool never handed out does not free a slot, so the next acquire
    // still gives nullptr.
    db.release(&stranger);
    EXPECT_EQ(db.acquire(), nullptr);
    for (DbConnection* c : held) db.release(c);
}

// Each failure gives its own failure value: init rejects a first argument of 1 and a folder that
// does not exist, and acquire gives nullptr on a pool whose init failed or never ran. A connection
// that was never opened fails execute and counts 0.
TEST(MessageDatabase, FailuresGiveTheirFailureValues) {
    TempFolder dir;
    MessageDatabase other_kind(dir.file("a.db"));
    EXPECT_FALSE(other_kind.init(1, 5, 1));
    EXPECT_EQ(other_kind.acquire(), nullptr);
    MessageDatabase no_folder(dir.file("missing/message.db"));
    EXPECT_FALSE(no_folder.init(0, 5, 1));
    EXPECT_EQ(no_folder.acquire(), nullptr);
    MessageDatabase never_opened;
    EXPECT_EQ(never_opened.acquire(), nullptr);
    DbConnection closed(0, dir.file("x.db"));
    EXPECT_FALSE(closed.execute(all_rows_count_statement()));
    EXPECT_EQ(closed.query_count(all_rows_count_statement()), 0);
}

// Another running copy of the program inserts at the same time: the busy
// time-out makes both wait their turn, and no row is lost.
TEST_F(MessageDatabaseTest, SecondProcessInsertingConcurrentlyLosesNoRow) {
    // The child holds the write lock with a row of its own in an open
    // transaction, and keeps it a moment after the parent says it is about to
    // insert: the parent's insert must wait for the lock instead of failing.
    // (Two processes inserting back to back on a loaded machine can starve
    // one of them past any busy time-out, so the test makes one clear wait.)
    int ready[2], go[2];
    // Two pipes form a handshake: the child writes on ready once it holds the lock, and the parent
    // writes on go just before it inserts.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MessageDatabase mine(db.path);
        bool ok = mine.init(0, 1, 5);
        PooledConnection c(&mine);
        // BEGIN IMMEDIATE takes the write lock at once, and the uncommitted child row keeps it
        // held until the COMMIT below.
        ok = ok && c && sqlite3_exec(c->handle->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
             c->execute(insert_exchange_statement("child", "", "d", 1, {}));
        // 'r' tells the parent the child holds the lock with its row; 'f' means a step failed, and
        // the parent's check on the byte then fails.
        char byte = ok ? 'r' : 'f';
        ok = ::write(ready[1], &byte, 1) == 1 && ::read(go[0], &byte, 1) == 1 && ok;
        ::usleep(300 * 1000);  // the lock is held on purpose while the parent waits
        ok = sqlite3_exec(c->handle->db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
        ::_exit(ok ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'r');
    byte = 'g';
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    // All four ends can be closed here because the handshake is over and the child already has its
    // copies.
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    {
        PooledConnection c(&db);
        ASSERT_TRUE(c);
        // This insert runs while the child still holds the lock, so it succeeds only by waiting
        // until the child commits.
        EXPECT_TRUE(c->execute(insert_exchange_statement("parent", "", "d", 2, {})));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    PooledConnection c(&db);
    const auto rows = rows_of(*c, all_rows_page_statement(0, 10));
    ASSERT_EQ(rows.size(), 2u);
    // The child's row comes first because it was committed before the parent's waiting insert
    // could run.
    EXPECT_EQ(rows[0].user_msg, "child");
    EXPECT_EQ(rows[1].user_msg, "parent");
}

// Sets the process umask for one scope, so a test shows what the code does
// and not what a strict umask would have done for it.
class ScopedUmask {
public:
    // umask returns the previous mask, which the destructor puts back.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

bool run(DbConnection& c, const char* sql) {
    return sqlite3_exec(c.handle->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

TEST(MessageDatabaseFiles, DatabaseAndItsJournalsAreCreatedPrivate) {
    // With a mask of 0, any 0600 seen here comes from the code itself.
    const ScopedUmask no_mask(0);
    TempFolder dir;
    MessageDatabase db(dir.file("message.db"));
    ASSERT_TRUE(db.init(0, 5, 1));
    EXPECT_EQ(test::file_mode(db.path), 0600u);

    PooledConnection c(&db);
    ASSERT_TRUE(c);
    // A rollback journal kept after its transaction, then the WAL and its index.
    ASSERT_TRUE(run(*c, "PRAGMA journal_mode=PERSIST"));
    ASSERT_TRUE(c->execute(insert_exchange_statement("q", "", "d", 1, {})));
    ASSERT_TRUE(test::exists(db.path + "-journal"));
    EXPECT_EQ(test::file_mode(db.path + "-journal"), 0600u);
    // After the switch to WAL, the next write creates the -wal file and its -shm index.
    ASSERT_TRUE(run(*c, "PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(c->execute(insert_exchange_statement("q", "", "d", 2, {})));
    for (const char* suffix : {"-wal", "-shm"}) {
        ASSERT_TRUE(test::exists(db.path + suffix)) << suffix;
        EXPECT_EQ(test::file_mode(db.path + suffix), 0600u) << suffix;
    }
}

TEST(MessageDatabaseFiles, OlderDatabaseReadableByOthersBecomesPrivateWithItsRows) {
    const ScopedUmask no_mask(0);
    TempFolder dir;
    const std::string path = dir.file("message.db");
    {
        MessageDatabase first(path);
        ASSERT_TRUE(first.init(0, 1, 1));
        PooledConnection c(&first);
        ASSERT_TRUE(c->execute(insert_exchange_statement("kept", "", "d", 7, {})));
    }
    // The file is made readable by others, as an older file might be, before the pool opens it
    // again.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    MessageDatabase again(path);
    ASSERT_TRUE(again.init(0, 5, 1));
    EXPECT_EQ(test::file_mode(path), 0600u);
    PooledConnection c(&again);
    const auto rows = rows_of(*c, all_rows_page_statement(0, 10));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].user_msg, "kept");
    EXPECT_EQ(rows[0].msg_time, 7);
}

// Prefixes the time-range page SQL with EXPLAIN QUERY PLAN and joins the detail column (column 3)
// of every plan row. Gives an empty string if the statement does not prepare; the range values do
// not change which plan is chosen.
std::string date_range_plan(sqlite3* db) {
    const SqlStatement page = time_range_page_statement(100, 200, 0, 50);
    sqlite3_stmt* stmt = nullptr;
    std::string plan;
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + page.sql).c_str(), -1, &stmt, nullptr) != SQLITE_OK) return {};
    while (sqlite3_step(stmt) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    sqlite3_finalize(stmt);
    return plan;
}

TEST(MessageDatabaseFiles, NewAndOlderDatabasesGetTheTimeIndexWithTheirRowsUnchanged) {
    TempFolder dir;
    const std::string fresh = dir.file("fresh.db"), older = dir.file("older.db");
    {
        // A file as an earlier version left it: the table and rows, no index.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(older.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, kCreateMsgInfoStatement, nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "INSERT INTO msg_info (user_msg, system_msg, assistant_msg_hashid, msg_time) "
                               "VALUES ('a', '', 'd1', 300), ('b', 's', 'd2', 100), ('c', '', 'd3', 200)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    // fresh.db is created by init itself, while older.db already has the table and rows but no
    // index; init must add the time index to both.
    for (const std::string& path : {fresh, older}) {
        SCOPED_TRACE(path);
        MessageDatabase db(path);
        ASSERT_TRUE(db.init(0, 5, 1));
        PooledConnection c(&db);
        EXPECT_NE(date_range_plan(c->handle->db).find("msg_info_msg_time"), std::string::npos)
            << date_range_plan(c->handle->db);
    }
    MessageDatabase db(older);
    ASSERT_TRUE(db.init(0, 1, 1));
    PooledConnection c(&db);
    const auto all = rows_of(*c, all_rows_page_statement(0, 10));
    ASSERT_EQ(all.size(), 3u);
    // Insertion order is unchanged: a, b, c, with b's system text kept.
    EXPECT_EQ(all[0].user_msg + all[1].user_msg + all[2].user_msg, "abc");
    EXPECT_EQ(all[1].system_msg, "s");
    const auto newest_first = rows_of(*c, time_range_page_statement(100, 300, 0, 10));
    ASSERT_EQ(newest_first.size(), 3u);
    // The time range sorts newest first, so time 300 (row a) comes first and 100 (row b) comes
    // last.
    EXPECT_EQ(newest_first[0].msg_time, 300);
    EXPECT_EQ(newest_first[2].msg_time, 100);
}

}  // namespace
}  // namespace qm::test
