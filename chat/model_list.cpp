/*
 * Fetches the model names a local server or a cloud API host offers, and merges them with a
 * built-in list. Each fetch first resets the caller's client, GETs the list as JSON and records
 * the HTTP status or the transport error in the ModelList. `ok` is set only once a readable array
 * is found. The local fetch then asks /api/show about the first kModelListShowLimit names and
 * drops those reported without "completion". Names pass usable_name, are converted to GBK and are
 * deduplicated exactly; only the merge ignores ASCII case.
 */
#include "chat/model_list.h"

#include "json/json.h"
#include "net/browser_agent.h"
#include "net/http_client.h"
#include "util/ascii.h"
#include "util/encoding.h"

namespace qm {
namespace {

// A name the program can show, store and send back as it came: no escape, no
// quote and no control character inside (a name holding one would come back
// from the parser still escaped).
bool usable_name(std::string_view name) {
    // Empty names and names over 256 bytes are rejected along with any holding a control byte,
    // quote or backslash.
    if (name.empty() || name.size() > 256) return false;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '\\' || c == '"') return false;
    }
    return true;
}

// Clears what an earlier use of the same client left: its connection, headers and callbacks, so no
// stream callback sees these replies.
void prepare(HttpClient& client) {
    client.close();
    client.clear_headers();
    client.set_header("User-Agent", kBrowserUserAgent);
    client.send_timeout_ms = kModelListTimeoutMs;  // also bounds connect
    client.recv_timeout_ms = kModelListTimeoutMs;
    client.header_callback = nullptr;
    client.data_callback = nullptr;
    client.callback_context = nullptr;
}

// GET `url`; the reply's JSON document when it came with status 200.
bool get_json(HttpClient& client, const std::string& url, JsonDocument& doc, ModelList& list) {
    std::string body;
    // On a transport failure only `error` is set; `status` stays 0.
    if (!client.request_text(url, HttpMethod::Get, nullptr, body)) {
        list.error = client.last_error;
        return false;
    }
    list.status = client.status_code;
    // A non-200 status, or a body that does not parse, returns false with the status kept and `ok`
    // left false.
    return client.status_code == 200 && doc.parse(body);
}

const JsonScalar* string_member(const JsonObject* object, const char* key) {
    if (object == nullptr) return nullptr;
    const JsonValue* value = object->find(key);
    const JsonScalar* scalar = value != nullptr ? value->as_scalar() : nullptr;
    return scalar != nullptr && scalar->type == JsonType::String ? scalar : nullptr;
}

void add_name(ModelList& list, std::string_view utf8) {
    if (!usable_name(utf8)) return;
    std::string name = utf8_to_ansi(utf8);
    // Compared after GBK conversion, byte for byte, by a linear scan of the names so far.
    for (const std::string& known : list.names) {
        if (known == name) return;
    }
    list.names.push_back(std::move(name));
}

// False only for a model whose capabilities are known and lack "completion".
bool can_chat(HttpClient& client, const std::string& url, std::string_view utf8_name) {
    JsonObject request;
    request.add_string("model", utf8_name);
    const std::string body_text = request.to_text();
    std::string body;
    // A failed or non-200 request keeps the model; only a readable capabilities array without
    // "completion" leaves it out.
    if (!client.request_text(url, HttpMethod::Post, body_text.c_str(), body) || client.status_code != 200) {
        return true;
    }
    JsonDocument doc;
    if (!doc.parse(body)) return true;
    const JsonValue* capabilities = doc.lookup("capabilities");
    const JsonArray* array = capabilities != nullptr ? capabilities->as_array() : nullptr;
    if (array == nullptr) return true;  // an older server that does not say
    for (const auto& element : array->elements) {
        const JsonScalar* scalar = element->as_scalar();
        if (scalar != nullptr && scalar->text == "completion") return true;
    }
    return false;
}

}  // namespace

ModelList fetch_local_models(HttpClient& client, std::string_view base_url) {
    ModelList list;
    prepare(client);
    const std::string base(base_url);
    JsonDocument doc;
    if (!get_json(client, base + "/api/tags", doc, list)) return list;
    const JsonValue* models = doc.lookup("models");
    const JsonArray* array = models != nullptr ? models->as_array() : nullptr;
    if (array == nullptr) return list;
    list.ok = true;

    // Every name is filtered here, before any show request, so no request body is built from an
    // unusable name.
    std::vector<std::string> utf8_names;
    for (const auto& element : array->elements) {
        const JsonObject* model = element->as_object();
        const JsonScalar* name = string_member(model, "name");
        if (name == nullptr) name = string_member(model, "model");
        if (name != nullptr && usable_name(name->text)) utf8_names.push_back(name->text);
    }
    // Set after the GET, so it applies only to the POST requests.
    client.set_header("Content-Type", "application/json");
    for (std::size_t i = 0; i < utf8_names.size(); ++i) {
        // Past the limit no request is sent: with 70 models, the last 6 are listed unasked.
        if (i >= kModelListShowLimit || can_chat(client, base + "/api/show", utf8_names[i])) {
            add_name(list, utf8_names[i]);
        }
    }
    client.close();
    return list;
}

ModelList fetch_cloud_models(HttpClient& client, std::string_view base_url, std::string_view api_key) {
    ModelList list;
    prepare(client);
    client.set_header("Authorization", "Bearer " + std::string(api_key));
    JsonDocument doc;
    const bool answered = get_json(client, std::string(base_url) + "/models", doc, list);
    // Closed before parsing, since no further request follows on this client.
    client.close();
    if (!answered) return list;
    const JsonValue* data = doc.lookup("data");
    const JsonArray* array = data != nullptr ? data->as_array() : nullptr;
    if (array == nullptr) return list;
    list.ok = true;
    for (const auto& element : array->elements) {
        if (const JsonScalar* id = string_member(element->as_object(), "id")) add_name(list, id->text);
    }
    return list;
}

std::vector<std::string> merge_model_names(const std::vector<std::string>& builtin,
                                           const std::vector<std::string>& found) {
    // `builtin` is copied whole, its own duplicates included; a found name is added only if no
    // entry matches it ignoring ASCII case, so "Qwen" there hides a found "qwen".
    std::vector<std::string> out = builtin;
    for (const std::string& name : found) {
        bool known = false;
        for (const std::string& have : out) known = known || ascii_iequals(have, name);
        if (!known) out.push_back(name);
    }
    return out;
}

}  // namespace qm
