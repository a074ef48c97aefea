#pragma once
// Which earlier exchanges of a backend go with the next request.
#include <cstdint>

#include "chat/exchange_record.h"

namespace qm {

// Walks `history` from its newest record to its oldest, adding each record's
// context size (and, when `is_chat_model` is false, its reasoning length) to
// the total; a record is chosen while the total is still below `limit`. The
// walk covers the whole list, so the result is the size of all of it. `out`
// receives the chosen records, oldest first. The total saturates at the
// largest 32-bit value.
std::uint32_t select_context(const ExchangeHistory& history, bool is_chat_model, std::uint32_t limit,
                             ExchangeHistory& out);

}  // namespace qm
