// Reading a reply of the search service into a SearchResult.
#include "json/json.h"
#include "search/search_texts.h"
#include "search/web_search.h"
#include "util/encoding.h"

namespace qm {

namespace {

// Null unless the key exists and holds a string scalar; numbers, booleans, arrays and objects all
// give null.
const JsonScalar* string_member(const JsonObject& object, std::string_view key) {
    const JsonValue* v = object.find(key);
    const JsonScalar* s = v ? v->as_scalar() : nullptr;
    return (s && s->type == JsonType::String) ? s : nullptr;
}

const JsonObject* object_member(const JsonObject& object, std::string_view key) {
    const JsonValue* v = object.find(key);
    return v ? v->as_object() : nullptr;
}

// The member's text converted to GBK; `field` stays as it is when the member
// is absent or not a string.
void copy_text(const JsonObject& object, std::string_view key, std::string& field) {
    if (const JsonScalar* s = string_member(object, key)) field = utf8_to_ansi(s->text);
}

// Only a JSON boolean sets the field, to 1 or 0; a missing member or one of another type leaves
// the field as it was.
void copy_flag(const JsonObject& object, std::string_view key, std::int32_t& field) {
    const JsonValue* v = object.find(key);
    const JsonScalar* s = v ? v->as_scalar() : nullptr;
    if (s && s->type == JsonType::Boolean) field = s->bool_value ? 1 : 0;
}

// Starts from a default WebPage, so every member the object lacks keeps WebPage's default value.
WebPage read_page(const JsonObject& object) {
    WebPage page;
    copy_text(object, "id", page.id);
    copy_text(object, "name", page.name);
    copy_text(object, "url", page.url);
    copy_text(object, "displayUrl", page.displayUrl);
    copy_text(object, "snippet", page.snippet);
    copy_text(object, "summary", page.summary);
    copy_text(object, "siteName", page.siteName);
    copy_text(object, "siteIcon", page.siteIcon);
    copy_text(object, "dateLastCrawled", page.dateLastCrawled);
    copy_text(object, "cachedPageUrl", page.cachedPageUrl);
    copy_text(object, "language", page.language);
    copy_flag(object, "isFamilyFriendly", page.isFamilyFriendly);
    copy_flag(object, "isNavigational", page.isNavigational);
    return page;
}

}  // namespace

bool decode_search_result(std::string_view reply, SearchResult& result) {
    // The reply must be an object from its very first byte; leading blanks fail.
    JsonObject root;
    if (!root.parse(reply)) return false;

    // Any scalar is read as a number, so "200" and 200 both give 200; with no code member,
    // result.code keeps whatever value the caller passed in.
    if (const JsonValue* code = root.find("code"); code && code->is_scalar()) {
        result.code = decimal_value(code->as_scalar()->text);
    }
    // A failing code ends decoding with msg stored as the received UTF-8, unlike the page texts,
    // which are converted; log_id and data are not read.
    if (result.code != 200) {
        if (const JsonScalar* msg = string_member(root, "msg")) result.msg = msg->text;
        return false;
    }
    if (const JsonScalar* log_id = string_member(root, "log_id")) result.log_id = log_id->text;
    if (const JsonScalar* msg = string_member(root, "msg")) result.msg = msg->text;

    const JsonObject* data = object_member(root, "data");
    // A reply without a data object fails even with code 200, though log_id and msg are already
    // filled in.
    if (!data) return false;
    if (const JsonObject* query = object_member(*data, "queryContext")) {
        copy_text(*query, "originalQuery", result.originalQuery);
    }
    // A webPages member that is missing or not an object, or a value member that is missing or not
    // an array, fails the decode; a missing queryContext is tolerated.
    const JsonObject* web_pages = object_member(*data, "webPages");
    const JsonValue* value = web_pages ? web_pages->find("value") : nullptr;
    const JsonArray* pages = value ? value->as_array() : nullptr;
    if (!pages) return false;
    // Pages are appended, so any pages already in result.pages stay in front of them.
    for (const auto& element : pages->elements) {
        // Anything but an object is skipped and uses up no reference number.
        if (const JsonObject* page = element->as_object()) result.pages.push_back(read_page(*page));
    }
    // An empty value array still succeeds and adds no pages.
    return true;
}

}  // namespace qm
