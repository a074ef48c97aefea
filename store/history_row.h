#pragma once
// One stored exchange as read back from msg_info (all columns, table order).
#include <cstdint>
#include <string>

#include "store/token_counts.h"

namespace qm {

struct HistoryRow {
    std::int32_t kid = 0;
    std::string user_msg;              // UTF-8 as stored
    std::string system_msg;            // UTF-8 as stored
    std::string assistant_msg_hashid;  // names the answer file when it is a valid digest
    std::int32_t msg_time = 0;         // seconds since 1970-01-01 UTC
    TokenCounts counts;
};

// Builds a row from the values `query` hands to its callback; missing or null
// columns and non-numbers count as 0 / empty.
HistoryRow history_row_from_columns(int column_count, char** values);

}  // namespace qm
