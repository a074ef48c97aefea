/*
 * Reads a service's JSON text into root and answers dotted-path queries over it. parse finds the
 * first '{' and hands the text from there to parse_json_object, which also reports through
 * cut_short whether the budget stopped it. lookup walks root one segment at a time, and text_at
 * narrows its result to a scalar's text.
 */
#include "json/json_document.h"

#include <cstring>

#include "json/json_parser.h"

namespace qm {

JsonDocument::~JsonDocument() = default;

bool JsonDocument::parse(std::string_view text) {
    if (text.data() == nullptr) return false;
    // Whatever precedes the first brace is skipped.
    const void* brace = std::memchr(text.data(), '{', text.size());
    if (!brace) return false;
    root.clear();
    return parse_json_object(root, text.substr(std::size_t(static_cast<const char*>(brace) - text.data())), cut_short);
}

bool JsonDocument::parse(const char* text) { return text ? parse(std::string_view(text)) : false; }

bool JsonDocument::parse(const char* text, std::size_t length) {
    return text ? parse(std::string_view(text, length)) : false;
}

JsonValue* JsonDocument::lookup(std::string_view path) const {
    const JsonObject* current = &root;
    JsonValue* result = nullptr;
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t dot = path.find('.', pos);
        // Example: "a.b" gives segment "a" (stop 1, pos 2), then "b" (stop 3, the size, pos 4),
        // which ends the walk.
        const std::size_t stop = dot == std::string_view::npos ? path.size() : dot;
        const std::string_view segment = path.substr(pos, stop - pos);
        pos = stop + 1;
        if (segment.empty()) continue;  // ".." and dots at either end
        result = current->find(segment);
        if (!result) return nullptr;
        // A value of another kind keeps the walk in the same object.
        if (const JsonObject* next = result->as_object()) current = next;
    }
    return result;
}

std::string JsonDocument::text_at(std::string_view path) const {
    const JsonValue* v = lookup(path);
    const JsonScalar* s = v ? v->as_scalar() : nullptr;
    return s ? s->text : std::string();
}

}  // namespace qm
