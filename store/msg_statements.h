#pragma once
// The statements on the table msg_info, with every value bound. The keyword
// keeps its LIKE meaning ('%' and '_' match as wildcards) but can never end a
// literal or add a statement.
#include <cstdint>
#include <ctime>
#include <string_view>

#include "store/message_database.h"
#include "store/token_counts.h"

namespace qm {

// Insert one exchange: GBK texts, the digest, the time in seconds and the six counts.
SqlStatement insert_exchange_statement(std::string_view user_msg, std::string_view system_msg, std::string_view digest,
                                       std::int64_t msg_time, const TokenCounts& counts);

// All rows, one page in table order; and their count.
SqlStatement all_rows_page_statement(int offset, int count);
SqlStatement all_rows_count_statement();

// Rows whose question holds `keyword` (GBK) anywhere, LIKE-matched; and their count.
SqlStatement keyword_page_statement(std::string_view keyword, int offset, int count);
SqlStatement keyword_count_statement(std::string_view keyword);

// Rows stored between `start` and `end` inclusive, newest first; and their count.
SqlStatement time_range_page_statement(std::uint32_t start, std::uint32_t end, int offset, int count);
SqlStatement time_range_count_statement(std::uint32_t start, std::uint32_t end);

}  // namespace qm
