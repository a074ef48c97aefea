#include "chat/chat_request.h"

#include <memory>

#include "chat/chat_texts.h"
#include "chat/conversation_context.h"
#include "json/json.h"
#include "net/browser_agent.h"
#include "net/http_client.h"
#include "search/search_prompt.h"
#include "util/ascii.h"
#include "util/encoding.h"

namespace qm {
namespace {

void add_message(JsonArray& messages, std::string_view role, std::string_view content_utf8) {
    JsonObject* message = messages.append_object();
    message->add_string("role", role);
    message->add_string("content", content_utf8);
}

// The augmented question is the search's references (JSON text from the
// service, escapes in place) followed by the typed question. Line feeds of
// the format become backslash-n; the question is escaped as any typed text.
std::string augmented_content(std::string_view augmented, std::string_view question) {
    std::string_view references = augmented;
    std::string_view tail;
    if (augmented.size() >= question.size() && augmented.substr(augmented.size() - question.size()) == question) {
        references = augmented.substr(0, augmented.size() - question.size());
        tail = question;
    }
    return escape_line_breaks(ansi_to_utf8(references)) + escape_typed_text(ansi_to_utf8(tail));
}

}  // namespace

bool is_chat_model(const ChatSettings& settings) {
    // Any model of another host of the same API counts as a chat model: its
    // history goes back as answers only.
    return settings.use_local_backend != 0 || !ascii_iequals(settings.cloud_model, "deepseek-reasoner");
}

std::string escape_typed_text(std::string_view utf8) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size() + 8);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') {
                out += "\\n";
                ++i;
            }
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20) {
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

ChatRequest build_chat_request(const ChatSettings& settings, const ChatRequestInput& input) {
    ChatRequest request;
    request.is_local = settings.use_local_backend != 0;
    request.is_chat_model = is_chat_model(settings);

    JsonObject body;
    if (request.is_local) {
        request.url = settings.local_base_url + "/api/chat";
        body.add_string("model", settings.local_model);
    } else {
        request.url = settings.cloud_base_url + "/chat/completions";
        body.add_string("model", settings.cloud_model);
    }
    JsonArray* messages = body.add_array("messages");

    // The web-search prompt stands in for the typed system text when the
    // search succeeded; the typed text is what gets stored either way.
    std::string system_content;
    if (input.searched && !settings.web_search_prompt.empty()) {
        system_content = escape_typed_text(ansi_to_utf8(settings.web_search_prompt));
    } else {
        system_content = escape_typed_text(ansi_to_utf8(input.system_text));
    }
    if (!system_content.empty()) add_message(*messages, "system", system_content);

    if (input.multi_turn && input.history != nullptr) {
        ExchangeHistory chosen;
        request.context_total =
            select_context(*input.history, request.is_chat_model, settings.max_context_tokens, chosen);
        for (const auto& record : chosen) {
            add_message(*messages, "user", escape_typed_text(record->question));
            // Earlier answers are held in the escaped form the service sent.
            if (request.is_chat_model) {
                add_message(*messages, "assistant", record->answer);
            } else {
                add_message(*messages, "assistant", record->reasoning + record->answer);
            }
        }
        request.context_warning = request.context_total >= settings.max_context_tokens;
    }

    if (input.searched) {
        add_message(*messages, "user", augmented_content(input.augmented_question, input.question));
    } else {
        add_message(*messages, "user", escape_typed_text(ansi_to_utf8(input.question)));
    }

    body.add_boolean("stream", settings.stream);
    body.add_integer("max_tokens", settings.max_tokens);
    body.add_real("frequency_penalty", settings.presence_penalty);
    body.add_real("temperature", settings.temperature);
    body.add_real("top_p", settings.top_p);
    request.body = body.to_text();
    return request;
}

void set_chat_headers(HttpClient& client, const ChatSettings& settings) {
    client.clear_headers();
    client.set_header("User-Agent", kBrowserUserAgent);
    client.set_header("Content-Type", "application/json");
    if (settings.use_local_backend != 0) return;
    client.set_header("Authorization", "Bearer " + settings.cloud_api_key);
    if (!settings.waf_cookie.empty()) client.set_header("Cookie", "HWWAFSESID=" + settings.waf_cookie);
}

}  // namespace qm
