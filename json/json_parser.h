#pragma once
// The object parse with its outcome in full, for JsonDocument.
#include <string_view>

#include "json/json_value.h"

namespace qm {

// JsonObject::parse, also telling in `cut_short` whether the parse stopped
// making values at the tree's budget.
bool parse_json_object(JsonObject& object, std::string_view text, bool& cut_short);

}  // namespace qm
