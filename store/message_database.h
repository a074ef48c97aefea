#pragma once
// A message database ("message.db", table msg_info) served by a small fixed
// pool of SQLite connections. A counting semaphore bounds the connections in
// use; a mutex guards only the moves between the free and the busy list.
//
// Security: statements never carry text by formatting. Every value is a bound
// parameter (SqlParam); text parameters are GBK and are converted to UTF-8
// before binding, so the database holds UTF-8.
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace qm {

// The statement creating the table in a new database file.
extern const char* const kCreateMsgInfoStatement;
// The index on msg_time that every database file gets when it is opened.
extern const char* const kCreateMsgTimeIndexStatement;

// One bound value: a GBK text (bound as UTF-8) or a 64-bit integer.
struct SqlParam {
    enum Kind { Text, Integer } kind = Integer;
    std::string text;
    std::int64_t integer = 0;

    static SqlParam of_text(std::string_view gbk_text) { return {Text, std::string(gbk_text), 0}; }
    static SqlParam of_int(std::int64_t v) { return {Integer, {}, v}; }
};
using SqlParams = std::vector<SqlParam>;

// A statement with "?" placeholders and its values, in order.
struct SqlStatement {
    std::string sql;
    SqlParams params;
};

// Row callback of `query`: column count, the row's values as UTF-8 texts or
// null, the column names.
using RowCallback = std::function<void(int column_count, char** values, char** names)>;

// An open SQLite database file: the handle and the result code of the last
// open (-1 when idle or closed).
class SqliteHandle {
public:
    SqliteHandle() = default;
    ~SqliteHandle();
    SqliteHandle(const SqliteHandle&) = delete;
    SqliteHandle& operator=(const SqliteHandle&) = delete;

    bool open(const std::string& path);
    void close();

    int last_result = -1;
    sqlite3* db = nullptr;
    std::string path;
};

// One pooled connection. Used by one thread at a time, between `acquire` and
// `release` of its pool.
class DbConnection {
public:
    DbConnection(int kind, std::string path);

    // Opens the file; a new file gets the table, and every file the index on
    // msg_time. False for a kind other than 0, an empty path or a file that
    // does not open.
    bool open();

    // Runs a statement that returns no rows. False on any SQLite error, whose
    // result code is then in `last_error`.
    bool execute(const SqlStatement& statement);
    // Runs a query; calls `on_row` once per row in result order. The number of
    // rows, or -1 on failure.
    int query(const SqlStatement& statement, const RowCallback& on_row);
    // The integer in the first column of the first row (null counts as 0); 0
    // when the statement failed, -1 when it returned no row.
    std::int64_t query_count(const SqlStatement& statement);

    int kind;
    std::string path;
    std::unique_ptr<SqliteHandle> handle;
    int last_error = 0;  // SQLite's result code of the last execute that failed
};

class MessageDatabase {
public:
    MessageDatabase() = default;
    explicit MessageDatabase(std::string file_path) : path(std::move(file_path)) {}
    ~MessageDatabase();
    MessageDatabase(const MessageDatabase&) = delete;
    MessageDatabase& operator=(const MessageDatabase&) = delete;

    // Opens `size` connections to `path` (kind 0 is SQLite, the only kind that
    // opens); waits of `acquire` last at most `wait_seconds`. The first
    // connection creates the file and its table. Stops at the first
    // connection that does not open and returns false; those opened before
    // stay in the pool. Call once.
    bool init(int kind, int size, int wait_seconds);

    // A free connection, waiting up to `wait_ms` for one; null when none
    // became free in time (or the pool is not initialised).
    DbConnection* acquire();
    // Gives a connection back; null does nothing.
    void release(DbConnection* connection);

    int kind = 0;
    std::string path;
    int size = 20;
    int wait_ms = 10000;

private:
    std::unique_ptr<std::counting_semaphore<>> semaphore_;
    std::mutex lock_;
    std::list<std::unique_ptr<DbConnection>> free_list_;
    std::list<std::unique_ptr<DbConnection>> busy_list_;
};

// Acquires a connection for one scope and releases it at the end.
class PooledConnection {
public:
    explicit PooledConnection(MessageDatabase* db) : db_(db), c_(db ? db->acquire() : nullptr) {}
    ~PooledConnection() {
        if (db_) db_->release(c_);
    }
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    DbConnection* get() const { return c_; }
    explicit operator bool() const { return c_ != nullptr; }
    DbConnection* operator->() const { return c_; }
    DbConnection& operator*() const { return *c_; }

private:
    MessageDatabase* db_;
    DbConnection* c_;
};

}  // namespace qm
