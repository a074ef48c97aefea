/*
 * Supplies the tree's kind checks and downcasts, the scalar setter that stores text and derives
 * its numeric field, and the member store of objects. JsonMembers keeps entries_ sorted by
 * key_less, so find and insert can binary-search with lower_bound. assign appends directly when
 * the key sorts after the last one and otherwise uses the same search.
 */
#include "json/json_value.h"

#include <algorithm>
#include <limits>

#include "util/ascii.h"
#include "util/numbers.h"

namespace qm {

JsonValue::~JsonValue() = default;
JsonScalar::~JsonScalar() = default;
JsonArray::~JsonArray() = default;
JsonObject::~JsonObject() = default;

// Unset scalars count as scalars here too; the static_cast relies on `type` matching the concrete
// class.
JsonScalar* JsonValue::as_scalar() { return is_scalar() ? static_cast<JsonScalar*>(this) : nullptr; }
const JsonScalar* JsonValue::as_scalar() const { return is_scalar() ? static_cast<const JsonScalar*>(this) : nullptr; }
JsonArray* JsonValue::as_array() { return type == JsonType::Array ? static_cast<JsonArray*>(this) : nullptr; }
const JsonArray* JsonValue::as_array() const {
    return type == JsonType::Array ? static_cast<const JsonArray*>(this) : nullptr;
}
JsonObject* JsonValue::as_object() { return type == JsonType::Object ? static_cast<JsonObject*>(this) : nullptr; }
const JsonObject* JsonValue::as_object() const {
    return type == JsonType::Object ? static_cast<const JsonObject*>(this) : nullptr;
}

void JsonScalar::set_text(std::string_view value, JsonType new_type) {
    if (new_type == JsonType::String) {
        text.clear();
        text.reserve(value.size() + 8);
        for (char c : value) {
            // Only double quotes are escaped: a"b becomes a\"b, four characters, so length becomes
            // 4.
            if (c == '"') text.push_back('\\');
            text.push_back(c);
        }
    } else {
        text.assign(value);
    }
    // Clamped so a text longer than INT32_MAX bytes still gives a positive length.
    length = text.size() > std::size_t(std::numeric_limits<std::int32_t>::max())
                 ? std::numeric_limits<std::int32_t>::max()
                 : std::int32_t(text.size());
    // All three fields are reset, so only the one matching the new type can be non-zero.
    bool_value = 0;
    int_value = 0;
    real_value = 0.0;
    switch (new_type) {
    case JsonType::Integer:
        int_value = parse_i64_prefix(text);
        break;
    case JsonType::Real:
        real_value = parse_double_prefix(text);
        break;
    case JsonType::Boolean:
        // The writer stores the words; a number text counts as its value.
        if (ascii_iequals(text, "true")) {
            bool_value = 1;
        } else if (!ascii_iequals(text, "false")) {
            // Neither word, case-insensitively: "12" gives 1 and "0" gives 0.
            bool_value = parse_i64_prefix(text) != 0 ? 1 : 0;
        }
        break;
    default:
        break;
    }
    // The type is set last, after the text and the numbers it governs.
    type = new_type;
}

JsonObject* JsonArray::append_object() { return append(std::make_unique<JsonObject>()); }
JsonArray* JsonArray::append_array() { return append(std::make_unique<JsonArray>()); }

namespace {

// Unsigned byte order, a prefix first. Keys mostly differ in their first
// byte, which is compared here before the library call.
inline bool key_less(std::string_view a, std::string_view b) {
    // Comparing as unsigned char matches string_view's own ordering, so "\xC3..." sorts after "z"
    // (0x7A) on either path.
    if (!a.empty() && !b.empty() && a[0] != b[0])
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
}

struct EntryLess {
    bool operator()(const JsonMembers::Entry& e, std::string_view k) const { return key_less(e.first, k); }
};

}  // namespace

std::vector<JsonMembers::Entry>::iterator JsonMembers::lower_bound(std::string_view key) {
    // The first entry whose key is not less than `key`, which is where a new key must go to keep
    // the order.
    return std::lower_bound(entries_.begin(), entries_.end(), key, EntryLess());
}

JsonValue* JsonMembers::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, EntryLess());
    return it != entries_.end() && it->first == key ? it->second.get() : nullptr;
}

JsonValue* JsonMembers::insert(std::string_view key, std::unique_ptr<JsonValue>& value) {
    if (!value) return nullptr;
    auto it = lower_bound(key);
    // On a duplicate the value is not moved from, so the caller still owns it.
    if (it != entries_.end() && it->first == key) return nullptr;
    JsonValue* raw = value.get();
    // Inserting mid-vector shifts later entries; their JsonValue pointers stay valid but iterators
    // do not.
    entries_.emplace(it, std::string(key), std::move(value));
    return raw;
}

JsonValue* JsonMembers::assign(std::string_view key, std::unique_ptr<JsonValue> value) {
    if (!value) return nullptr;
    JsonValue* raw = value.get();
    // One allocation covers the members of a typical reply object.
    if (entries_.capacity() == 0) entries_.reserve(8);
    // Parsed members mostly arrive in order or nearly so; appending is the common case.
    if (entries_.empty() || key_less(entries_.back().first, key)) {
        entries_.emplace_back(std::string(key), std::move(value));
        return raw;
    }
    auto it = lower_bound(key);
    if (it != entries_.end() && it->first == key) {
        // The old value is destroyed here; the new raw pointer is returned either way.
        it->second = std::move(value);
    } else {
        entries_.emplace(it, std::string(key), std::move(value));
    }
    return raw;
}

}  // namespace qm
