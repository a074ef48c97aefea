#pragma once
// Why a finished exchange or a settings file could not be written, in plain
// words for the message the user gets (GBK).
#include <string>

namespace qm {

// Where storing an exchange stopped. Nothing is left half done: an answer
// file written for the exchange is removed again when its row fails.
struct StoreFailure {
    enum Step { None = 0, AnswerFile, Row };
    Step step = None;
    // AnswerFile: errno of the write. Row: SQLite's result code, or 0 when no
    // connection of the pool became free (or the database never opened).
    int error = 0;
};

// "磁盘空间不足" and the like, for an errno of a file write.
std::string file_error_reason(int errno_value);
// The same for a failed store, file or row.
std::string store_failure_reason(const StoreFailure& failure);

}  // namespace qm
