#include "store/msg_statements.h"

namespace qm {
namespace {

std::int64_t as_column(std::uint64_t count) { return static_cast<std::int64_t>(count); }

}  // namespace

SqlStatement insert_exchange_statement(std::string_view user_msg, std::string_view system_msg, std::string_view digest,
                                       std::int64_t msg_time, const TokenCounts& c) {
    return {
        "INSERT INTO msg_info (user_msg, system_msg, assistant_msg_hashid, msg_time, prompt_tokens, "
        "completion_tokens, prompt_cache_hit_tokens, prompt_cache_miss_tokens, prompt_cached_tokens, "
        "completion_reasoning_tokens) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {SqlParam::of_text(user_msg), SqlParam::of_text(system_msg), SqlParam::of_text(digest),
         SqlParam::of_int(msg_time), SqlParam::of_int(as_column(c.prompt_tokens)),
         SqlParam::of_int(as_column(c.completion_tokens)), SqlParam::of_int(as_column(c.prompt_cache_hit_tokens)),
         SqlParam::of_int(as_column(c.prompt_cache_miss_tokens)), SqlParam::of_int(as_column(c.prompt_cached_tokens)),
         SqlParam::of_int(as_column(c.completion_reasoning_tokens))}};
}

SqlStatement all_rows_page_statement(int offset, int count) {
    return {"SELECT * FROM msg_info LIMIT ?, ?", {SqlParam::of_int(offset), SqlParam::of_int(count)}};
}

// count(*) rather than count(kid): the same number (kid is never null), but
// SQLite then counts the entries of the smallest index instead of reading
// every row's kid.
SqlStatement all_rows_count_statement() { return {"SELECT count(*) FROM msg_info ", {}}; }

// The keyword is bound as a value and joined with the wildcards inside SQL, so
// '%' and '_' in it still match as LIKE wildcards while quotes stay text.
SqlStatement keyword_page_statement(std::string_view keyword, int offset, int count) {
    return {"SELECT * FROM msg_info WHERE user_msg LIKE '%' || ? || '%' LIMIT ?, ?",
            {SqlParam::of_text(keyword), SqlParam::of_int(offset), SqlParam::of_int(count)}};
}

SqlStatement keyword_count_statement(std::string_view keyword) {
    return {"SELECT count(kid) FROM msg_info WHERE user_msg LIKE '%' || ? || '%' ", {SqlParam::of_text(keyword)}};
}

SqlStatement time_range_page_statement(std::uint32_t start, std::uint32_t end, int offset, int count) {
    return {"SELECT * FROM msg_info WHERE msg_time >= ? AND msg_time <= ? ORDER BY msg_time DESC LIMIT ?, ?",
            {SqlParam::of_int(start), SqlParam::of_int(end), SqlParam::of_int(offset), SqlParam::of_int(count)}};
}

SqlStatement time_range_count_statement(std::uint32_t start, std::uint32_t end) {
    return {"SELECT count(kid) FROM msg_info WHERE msg_time >= ? AND msg_time <= ?",
            {SqlParam::of_int(start), SqlParam::of_int(end)}};
}

}  // namespace qm
