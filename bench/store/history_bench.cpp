// What the history window waits for on a heavy user's archive: a message
// database of 200,000 exchanges (one every six minutes for about two and a
// half years, questions of 20 to 120 Chinese characters), opened as the
// program opens it, queried through the pool as the window queries it, with
// 50 rows per page and every row turned into a HistoryRow.
//
//   Count            all rows, counted
//   FirstPage        all rows, page 1
//   LastPage         all rows, the last page
//   KeywordPage      rows whose question holds a word about one row in 40 has
//   KeywordCount     ... and their count (the window asks for both)
//   DateRangePage    one month in the middle, newest first, page 1
//   DateRangeCount   ... and its count
//   DateRangePageWithoutIndex  the same page on a copy without the msg_time
//                    index, as older versions left the file: for comparison
//
// Goal: each below 20 ms.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/history_row.h"
#include "store/message_database.h"
#include "store/msg_statements.h"
#include "util/encoding.h"

namespace qm {
namespace {

constexpr int kRows = 200000;
constexpr int kPageSize = 50;
constexpr std::int64_t kFirstTime = 1640995200;  // 2022-01-01
constexpr std::int64_t kStep = 360;              // six minutes between exchanges
const char* const kKeyword = "线程池";

// The archive, built once: a folder removed at exit, two database files.
class Archive {
public:
    Archive() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-history-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder_ = pattern;
        indexed.path = folder_ + "/message.db";
        fill(indexed.path);
        if (!indexed.init(0, 5, 5)) std::abort();
        // The copy an older version left: same rows, no index.
        const std::string bare_path = folder_ + "/older.db";
        std::filesystem::copy_file(indexed.path, bare_path);
        sqlite3* raw = nullptr;
        if (sqlite3_open(bare_path.c_str(), &raw) != SQLITE_OK ||
            sqlite3_exec(raw, "DROP INDEX msg_info_msg_time", nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_close(raw);
        // Opened without the pool, which would give it the index again.
        bare = std::make_unique<DbConnection>(0, bare_path);
        bare->handle = std::make_unique<SqliteHandle>();
        if (!bare->handle->open(bare_path)) std::abort();
    }
    ~Archive() {
        bare.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    MessageDatabase indexed;
    std::unique_ptr<DbConnection> bare;

private:
    // Rows in time order, written in one transaction through a pool
    // connection so the file is exactly what the program makes.
    static void fill(const std::string& path) {
        MessageDatabase db(path);
        if (!db.init(0, 1, 5)) std::abort();
        PooledConnection c(&db);
        sqlite3* raw = c->handle->db;
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        static const char* const kWords[] = {"如何", "优化", "数据库", "查询", "性能", "请解释", "代码", "函数",
                                             "内存", "网络", "并发",   "模型", "训练", "部署",   "测试", "设计"};
        std::mt19937 random(20240601);
        for (int i = 0; i < kRows; ++i) {
            std::string question;
            const int words = 8 + int(random() % 40);
            for (int w = 0; w < words; ++w) question += kWords[random() % std::size(kWords)];
            if (i % 40 == 7) question += kKeyword;
            question += "？";
            const TokenCounts counts{.prompt_tokens = 100 + random() % 4000, .completion_tokens = random() % 8000};
            char digest[33];
            std::snprintf(digest, sizeof digest, "%032x", i);
            if (!c->execute(insert_exchange_statement(gbk(question), i % 5 == 0 ? gbk("你是一个助手") : "", digest,
                                                      kFirstTime + i * kStep, counts)))
                std::abort();
        }
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    }

    std::string folder_;
};

Archive& archive() {
    static Archive a;
    return a;
}

// Runs one page statement as the history window does; the number of rows.
int load_page(DbConnection& c, const SqlStatement& statement) {
    std::vector<HistoryRow> rows;
    const int n = c.query(statement, [&rows](int columns, char** values, char**) {
        rows.push_back(history_row_from_columns(columns, values));
    });
    benchmark::DoNotOptimize(rows.data());
    return n;
}

// One month from the middle of the archive.
constexpr std::uint32_t kRangeStart = std::uint32_t(kFirstTime + kRows / 2 * kStep);
constexpr std::uint32_t kRangeEnd = kRangeStart + 30 * 86400 - 1;

void run_page(benchmark::State& state, const SqlStatement& statement, int expected_rows) {
    PooledConnection c(&archive().indexed);
    for (auto _ : state) {
        if (load_page(*c, statement) != expected_rows) state.SkipWithError("unexpected row count");
    }
}

void run_count(benchmark::State& state, const SqlStatement& statement, std::int64_t expected) {
    PooledConnection c(&archive().indexed);
    for (auto _ : state) {
        if (c->query_count(statement) != expected) state.SkipWithError("unexpected count");
    }
}

void Count(benchmark::State& state) { run_count(state, all_rows_count_statement(), kRows); }
void FirstPage(benchmark::State& state) { run_page(state, all_rows_page_statement(0, kPageSize), kPageSize); }
void LastPage(benchmark::State& state) {
    run_page(state, all_rows_page_statement(kRows - kPageSize, kPageSize), kPageSize);
}
void KeywordPage(benchmark::State& state) {
    run_page(state, keyword_page_statement(gbk(kKeyword), 0, kPageSize), kPageSize);
}
void KeywordCount(benchmark::State& state) { run_count(state, keyword_count_statement(gbk(kKeyword)), kRows / 40); }
void DateRangePage(benchmark::State& state) {
    run_page(state, time_range_page_statement(kRangeStart, kRangeEnd, 0, kPageSize), kPageSize);
}
void DateRangeCount(benchmark::State& state) {
    run_count(state, time_range_count_statement(kRangeStart, kRangeEnd), 30 * 86400 / kStep);
}
void DateRangePageWithoutIndex(benchmark::State& state) {
    DbConnection& c = *archive().bare;
    const SqlStatement statement = time_range_page_statement(kRangeStart, kRangeEnd, 0, kPageSize);
    for (auto _ : state) {
        if (load_page(c, statement) != kPageSize) state.SkipWithError("unexpected row count");
    }
}

BENCHMARK(Count)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(LastPage)->Unit(benchmark::kMillisecond);
BENCHMARK(KeywordPage)->Unit(benchmark::kMillisecond);
BENCHMARK(KeywordCount)->Unit(benchmark::kMillisecond);
BENCHMARK(DateRangePage)->Unit(benchmark::kMillisecond);
BENCHMARK(DateRangeCount)->Unit(benchmark::kMillisecond);
BENCHMARK(DateRangePageWithoutIndex)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm

BENCHMARK_MAIN();
