#include "chat/conversation_context.h"

#include <algorithm>
#include <limits>

namespace qm {

std::uint32_t select_context(const ExchangeHistory& history, bool is_chat_model, std::uint32_t limit,
                             ExchangeHistory& out) {
    out.clear();
    // Summed in 64 bits: a 32-bit sum could wrap below the limit and let older
    // records back in.
    std::uint64_t total = 0;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        const ExchangeRecord& record = **it;
        total += std::uint64_t(std::max<std::int32_t>(record.context_size, 0));
        if (!is_chat_model) total += record.reasoning.size();
        if (total < limit) out.push_back(*it);
    }
    std::reverse(out.begin(), out.end());
    const std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(std::min(total, cap));
}

}  // namespace qm
