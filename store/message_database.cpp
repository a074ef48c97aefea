#include "store/message_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "util/encoding.h"
#include "util/numbers.h"

namespace qm {

const char* const kCreateMsgInfoStatement =
    "CREATE TABLE msg_info (kid INTEGER PRIMARY KEY AUTOINCREMENT, user_msg VARCHAR(1024) NOT NULL, "
    "system_msg VARCHAR(1024) NOT NULL, assistant_msg_hashid VARCHAR(32) NOT NULL, msg_time INTEGER NOT NULL, "
    "prompt_tokens INTEGER, completion_tokens INTEGER, prompt_cache_hit_tokens INTEGER, "
    "prompt_cache_miss_tokens INTEGER, prompt_cached_tokens INTEGER, completion_reasoning_tokens INTEGER);";

const char* const kCreateMsgTimeIndexStatement = "CREATE INDEX IF NOT EXISTS msg_info_msg_time ON msg_info (msg_time);";

namespace {

// A second running copy of the program may hold the write lock for a moment;
// waiting for it keeps an insert from failing and losing its row.
constexpr int kBusyTimeoutMs = 5000;
// Pages of the history window that step over most of the table (the last
// page of all rows) read it from the mapping instead of copying every page
// through SQLite's small page cache: about four times less work on a heavy
// user's archive. Writes still go through write(), as without a mapping.
constexpr const char* kMapStatement = "PRAGMA mmap_size=268435456";

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Prepares the statement and binds its values. Security: values are bound,
// never formatted into the SQL text; texts go in as UTF-8.
StatementPtr prepare(sqlite3* db, const SqlStatement& statement) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, statement.sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    StatementPtr stmt(raw);
    if (!stmt || sqlite3_bind_parameter_count(raw) != static_cast<int>(statement.params.size())) return nullptr;
    int index = 1;
    for (const SqlParam& p : statement.params) {
        int rc;
        if (p.kind == SqlParam::Text) {
            std::string utf8 = ansi_to_utf8(p.text);
            rc = sqlite3_bind_text(raw, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_int64(raw, index, p.integer);
        }
        if (rc != SQLITE_OK) return nullptr;
        ++index;
    }
    return stmt;
}

bool schema_has(sqlite3* db, const char* type, const char* name) {
    SqlStatement check{"SELECT count(*) FROM sqlite_master WHERE type = ? AND name = ?",
                       {SqlParam::of_text(type), SqlParam::of_text(name)}};
    StatementPtr stmt = prepare(db, check);
    return stmt && sqlite3_step(stmt.get()) == SQLITE_ROW && sqlite3_column_int(stmt.get(), 0) > 0;
}

bool table_exists(sqlite3* db) { return schema_has(db, "table", "msg_info"); }
bool index_exists(sqlite3* db) { return schema_has(db, "index", "msg_info_msg_time"); }

// Security: the database holds the user's questions. SQLite would create it
// 0644 (less the umask), and gives its journal and WAL files the mode of the
// database file. So the file is created 0600 before SQLite opens it, and an
// older file readable by others loses those bits.
void make_database_file_private(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;  // SQLite's own open reports the failure
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
}

}  // namespace

SqliteHandle::~SqliteHandle() { close(); }

bool SqliteHandle::open(const std::string& file_path) {
    last_result = -1;
    close();
    // Shared-cache mode is left out: its table locks would fail at once
    // between connections of the pool instead of waiting for the busy time-out.
    sqlite3* handle = nullptr;
    last_result = sqlite3_open_v2(file_path.c_str(), &handle,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (last_result != SQLITE_OK || !handle) {
        sqlite3_close(handle);
        return false;
    }
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    sqlite3_exec(handle, kMapStatement, nullptr, nullptr, nullptr);  // a speed-up only; reads work without it
    db = handle;
    path = file_path;
    return true;
}

void SqliteHandle::close() {
    if (db) sqlite3_close(db);
    db = nullptr;
    last_result = -1;
}

DbConnection::DbConnection(int kind_, std::string path_) : kind(kind_), path(std::move(path_)) {}

bool DbConnection::open() {
    if (kind != 0 || path.empty()) return false;
    if (!handle) handle = std::make_unique<SqliteHandle>();
    bool existed = is_regular_file(path);
    make_database_file_private(path);
    if (!handle->open(path)) return false;
    // A new file, or one left empty by an earlier failure: give it the table.
    // Another process may have created it in the meantime; that is success.
    if (!(existed && table_exists(handle->db)) && !execute({kCreateMsgInfoStatement, {}}) && !table_exists(handle->db))
        return false;
    // The date filter of the history window reads by msg_time; without an
    // index every page of it sorts the whole table. Older files get it on
    // their first open. A file that cannot take it (read-only) still opens.
    if (!index_exists(handle->db)) execute({kCreateMsgTimeIndexStatement, {}});
    return true;
}

bool DbConnection::execute(const SqlStatement& statement) {
    last_error = SQLITE_MISUSE;
    if (kind != 0 || !handle || !handle->db) return false;
    sqlite3* db = handle->db;
    StatementPtr stmt = prepare(db, statement);
    if (!stmt) {
        last_error = sqlite3_extended_errcode(db);
        return false;
    }
    // A write that starts as a reader and then asks for the write lock can be
    // refused at once, without the busy time-out, when another connection is
    // already writing. Taking the write lock first makes it wait its turn.
    const bool own_transaction = !sqlite3_stmt_readonly(stmt.get()) && sqlite3_get_autocommit(db);
    if (own_transaction && (last_error = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) != SQLITE_OK)
        return false;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) rc = sqlite3_extended_errcode(db);
    stmt.reset();
    if (rc == SQLITE_DONE && own_transaction) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_DONE || rc == SQLITE_OK) {
        last_error = 0;
        return true;
    }
    last_error = rc;
    // A failed COMMIT (a full disk, a lock held past the time-out) leaves the
    // transaction open; it is rolled back so the row is not written later.
    if (own_transaction && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

int DbConnection::query(const SqlStatement& statement, const RowCallback& on_row) {
    if (kind != 0 || !handle || !handle->db) return -1;
    StatementPtr stmt = prepare(handle->db, statement);
    if (!stmt) return -1;
    const int columns = sqlite3_column_count(stmt.get());
    std::vector<std::string> names;
    for (int c = 0; c < columns; ++c) {
        const char* n = sqlite3_column_name(stmt.get(), c);
        names.emplace_back(n ? n : "");
    }
    // The whole result is read first, so a failure half-way reports no rows.
    struct Row {
        std::vector<std::string> text;
        std::vector<bool> is_null;
    };
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < columns; ++c) {
            const unsigned char* v = sqlite3_column_text(stmt.get(), c);
            int len = sqlite3_column_bytes(stmt.get(), c);
            row.is_null.push_back(v == nullptr);
            row.text.emplace_back(v ? reinterpret_cast<const char*>(v) : "", v ? static_cast<std::size_t>(len) : 0);
        }
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return -1;
    std::vector<char*> name_ptrs;
    for (std::string& n : names) name_ptrs.push_back(n.data());
    name_ptrs.push_back(nullptr);
    for (Row& row : rows) {
        std::vector<char*> values;
        for (int c = 0; c < columns; ++c) values.push_back(row.is_null[c] ? nullptr : row.text[c].data());
        values.push_back(nullptr);
        if (on_row) on_row(columns, values.data(), name_ptrs.data());
    }
    return static_cast<int>(rows.size());
}

std::int64_t DbConnection::query_count(const SqlStatement& statement) {
    std::int64_t result = 0;
    int rows = query(statement, [&result](int columns, char** values, char**) {
        result = (columns > 0 && values[0]) ? parse_i64_prefix(values[0]) : 0;
    });
    return rows == 0 ? -1 : result;
}

MessageDatabase::~MessageDatabase() = default;

bool MessageDatabase::init(int kind_, int size_, int wait_seconds) {
    if (semaphore_ || size_ <= 0) return false;
    kind = kind_;
    size = size_;
    wait_ms = wait_seconds * 1000;
    semaphore_ = std::make_unique<std::counting_semaphore<>>(size);
    for (int i = 0; i < size; ++i) {
        auto connection = std::make_unique<DbConnection>(kind, path);
        if (!connection->open()) return false;
        std::lock_guard<std::mutex> guard(lock_);
        free_list_.push_back(std::move(connection));
    }
    return true;
}

DbConnection* MessageDatabase::acquire() {
    if (!semaphore_) return nullptr;
    if (!semaphore_->try_acquire_for(std::chrono::milliseconds(wait_ms))) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    if (free_list_.empty()) {
        // A pool that opened fewer connections than its size: give the count back.
        semaphore_->release();
        return nullptr;
    }
    busy_list_.splice(busy_list_.end(), free_list_, free_list_.begin());
    return busy_list_.back().get();
}

void MessageDatabase::release(DbConnection* connection) {
    if (!connection || !semaphore_) return;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = busy_list_.begin(); it != busy_list_.end(); ++it) {
        if (it->get() != connection) continue;
        free_list_.splice(free_list_.end(), busy_list_, it);
        semaphore_->release();
        return;
    }
}

}  // namespace qm
