#pragma once
// The six token counts kept per exchange and as running totals, in the order
// of the database columns and of the INI keys of section "token usage".
#include <cstdint>

namespace qm {

struct TokenCounts {
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t prompt_cache_hit_tokens = 0;
    std::uint64_t prompt_cache_miss_tokens = 0;
    std::uint64_t prompt_cached_tokens = 0;
    std::uint64_t completion_reasoning_tokens = 0;
};

}  // namespace qm
