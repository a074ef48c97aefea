// Turns trees into the exact text that goes on the wire: members in key
// order, ", " between items, no space after a colon, and no escaping beyond
// what add_string did.
#include <charconv>

#include "json/json_value.h"
#include "util/numbers.h"

namespace qm {

namespace {

// Declared first because arrays and objects recurse into it and it calls back into them.
void append_value_text(std::string& out, const JsonValue& v);

void append_array_text(std::string& out, const JsonArray& a) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : a.elements) {
        // The separator goes before every element but the first, so [] and [x] get none.
        if (!first) out.append(", ");
        first = false;
        append_value_text(out, *element);
    }
    out.push_back(']');
}

void append_object_text(std::string& out, const JsonObject& o) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : o.members) {
        if (!first) out.append(", ");
        first = false;
        out.push_back('"');
        // The key is written exactly as stored, with no escaping added.
        out.append(key);
        out.append("\":");
        append_value_text(out, *value);
    }
    out.push_back('}');
}

void append_value_text(std::string& out, const JsonValue& v) {
    // Containers are tested first; anything else reaches the scalar branch, whose cast holds
    // because every non-container kind is a JsonScalar.
    if (const JsonObject* o = v.as_object()) {
        append_object_text(out, *o);
    } else if (const JsonArray* a = v.as_array()) {
        append_array_text(out, *a);
    } else {
        const auto& s = static_cast<const JsonScalar&>(v);
        // Only String gets quotes around its text; Integer, Real, Boolean and Null are written as
        // their token, and an Unset scalar with empty text writes nothing.
        if (s.type == JsonType::String) {
            out.push_back('"');
            out.append(s.text);
            out.push_back('"');
        } else {
            out.append(s.text);
        }
    }
}

// A new scalar under `key`, formatted through set_text; null when the key is taken.
JsonScalar* add_scalar(JsonObject& o, std::string_view key, std::string_view text, JsonType type) {
    // Checking before building avoids making and formatting a scalar that add_member would refuse
    // anyway.
    if (o.members.find(key)) return nullptr;
    auto scalar = std::make_unique<JsonScalar>();
    scalar->set_text(text, type);
    return o.add_member(key, std::move(scalar));
}

}  // namespace

std::string JsonArray::to_text() const {
    std::string out;
    append_array_text(out, *this);
    return out;
}

std::string JsonObject::to_text() const {
    std::string out;
    append_object_text(out, *this);
    return out;
}

JsonScalar* JsonObject::add_integer(std::string_view key, std::int32_t value) {
    // Sixteen bytes hold any int32 in decimal: at most ten digits plus a minus sign.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return add_scalar(*this, key, std::string_view(buf, std::size_t(r.ptr - buf)), JsonType::Integer);
}

JsonScalar* JsonObject::add_real(std::string_view key, double value) {
    return add_scalar(*this, key, format_fixed(value, 6), JsonType::Real);
}

JsonScalar* JsonObject::add_boolean(std::string_view key, std::int32_t flag) {
    // The stored word also sets bool_value through set_text: "true" gives 1.
    return add_scalar(*this, key, flag != 0 ? "true" : "false", JsonType::Boolean);
}

JsonScalar* JsonObject::add_string(std::string_view key, std::string_view value) {
    return add_scalar(*this, key, value, JsonType::String);
}

JsonObject* JsonObject::add_object(std::string_view key) { return add_member(key, std::make_unique<JsonObject>()); }

JsonArray* JsonObject::add_array(std::string_view key) { return add_member(key, std::make_unique<JsonArray>()); }

}  // namespace qm
