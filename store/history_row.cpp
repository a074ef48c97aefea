/*
 * Turns one result row of msg_info, as the query callback hands it (a column count and an array of
 * C strings), into a HistoryRow. Columns are taken by position in table order, so the SELECT must
 * list them in that order.
 */
#include "store/history_row.h"

#include "util/numbers.h"

namespace qm {
namespace {

// A null values array, an index at or past column_count and an SQL NULL all give null, so callers
// treat them alike.
const char* column(int column_count, char** values, int index) {
    return (values && index < column_count && values[index]) ? values[index] : nullptr;
}

// The 64-bit value is narrowed by the cast, not clamped.
std::int32_t int32_of(const char* v) { return v ? static_cast<std::int32_t>(parse_i64_prefix(v)) : 0; }

// Counts are stored as signed 64-bit values; a negative one comes back as the
// unsigned count it was written from.
std::uint64_t count_of(const char* v) { return v ? static_cast<std::uint64_t>(parse_i64_prefix(v)) : 0; }

}  // namespace

HistoryRow history_row_from_columns(int column_count, char** values) {
    HistoryRow row;
    row.kid = int32_of(column(column_count, values, 0));
    // Only a char pointer is passed, so a text column is copied up to its first zero byte.
    if (const char* v = column(column_count, values, 1)) row.user_msg = v;
    if (const char* v = column(column_count, values, 2)) row.system_msg = v;
    if (const char* v = column(column_count, values, 3)) row.assistant_msg_hashid = v;
    row.msg_time = int32_of(column(column_count, values, 4));
    row.counts.prompt_tokens = count_of(column(column_count, values, 5));
    row.counts.completion_tokens = count_of(column(column_count, values, 6));
    row.counts.prompt_cache_hit_tokens = count_of(column(column_count, values, 7));
    row.counts.prompt_cache_miss_tokens = count_of(column(column_count, values, 8));
    row.counts.prompt_cached_tokens = count_of(column(column_count, values, 9));
    row.counts.completion_reasoning_tokens = count_of(column(column_count, values, 10));
    return row;
}

}  // namespace qm
