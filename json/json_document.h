#pragma once
// A whole JSON text as received from a service: everything before the first
// opening brace is skipped (a stream line's "data: " prefix, for instance) and
// the object from there on is read leniently into `root`. Text after the root
// object's closing brace is ignored.
#include <cstddef>
#include <string>
#include <string_view>

#include "json/json_value.h"

namespace qm {

class JsonDocument {
public:
    JsonDocument() = default;
    virtual ~JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // True when an object was read into the root. Without any opening brace
    // the result is false and the root keeps what it held; otherwise the root
    // is cleared first. The object ends at the end of `text` or at an
    // embedded NUL, whichever comes first.
    bool parse(std::string_view text);
    bool parse(const char* text);  // NUL-terminated; null gives false
    bool parse(const char* text, std::size_t length);

    // The value reached by a dotted path such as "usage.prompt_tokens", or
    // null. Empty segments are skipped. A segment that finds a value other
    // than an object leaves the walk in the same object, so the next segment
    // is looked up there again.
    JsonValue* lookup(std::string_view path) const;
    // The text of the scalar that `lookup` finds ("null" for a Null); empty
    // when nothing is found or the value is an array or an object.
    std::string text_at(std::string_view path) const;

    JsonObject root;
    // True after a parse that stopped making values because the tree had
    // reached its budget (about sixteen times the text's size, see
    // JsonValue::parse): the root holds what was read up to there.
    bool cut_short = false;
};

}  // namespace qm
