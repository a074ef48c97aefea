#pragma once
// One question and its answer, kept as conversation context once it ended.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm {

struct ExchangeRecord {
    std::string system_role;  // UTF-8, as typed
    std::string question;     // UTF-8, as typed and trimmed (never the augmented question)
    // As the service sent them: UTF-8 with the JSON escapes still in place, so
    // they can be re-sent without conversion. Escaped quotes become plain quotes
    // when the exchange ends, since the JSON writer escapes quotes itself.
    std::string answer;
    std::string reasoning;
    std::int32_t context_size = 0;  // question bytes + answer bytes, set at the end
};

// A conversation context, oldest record first. Records are shared so that an
// exchange can send a snapshot of the list while the user clears it.
using ExchangeHistory = std::vector<std::shared_ptr<const ExchangeRecord>>;

}  // namespace qm
