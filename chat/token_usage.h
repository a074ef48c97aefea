#pragma once
// Token counts a cloud reply reports for one answer.
#include <cstdint>

namespace qm {

struct TokenUsage {
    std::int32_t present = 0;  // 1 once a reply carried a "usage" object
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t prompt_cache_hit_tokens = 0;
    std::uint64_t prompt_cache_miss_tokens = 0;
    std::uint64_t cached_tokens = 0;     // usage.prompt_tokens_details.cached_tokens
    std::uint64_t reasoning_tokens = 0;  // usage.completion_tokens_details.reasoning_tokens
};

}  // namespace qm
