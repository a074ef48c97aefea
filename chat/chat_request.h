#pragma once
// The request that asks a model backend to answer: URL, headers and the JSON
// body, built from the exchange's settings, what the window showed and the
// conversation context.
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/chat_settings.h"
#include "chat/exchange_record.h"

namespace qm {

class HttpClient;

// What the request is made of besides the settings. Texts are GBK.
struct ChatRequestInput {
    std::string question{};     // as typed, trimmed
    std::string system_text{};  // as typed, trimmed
    bool multi_turn = false;
    // A successful web search: its augmented question (raw line feeds) and the
    // prompt that replaces the system text.
    bool searched = false;
    std::string augmented_question{};
    // The earlier exchanges of the exchange's backend (a snapshot).
    const ExchangeHistory* history = nullptr;
};

struct ChatRequest {
    std::string url;
    std::string body;
    bool is_local = true;
    bool is_chat_model = true;
    // Size of the whole context (0 without multi-turn) and whether it reached
    // the limit, so the length warning is due.
    std::uint32_t context_total = 0;
    bool context_warning = false;
};

// True for every model but the cloud's reasoning model, "deepseek-reasoner" in
// any case (the local backend, "deepseek-chat", any model of another host).
bool is_chat_model(const ChatSettings& settings);

ChatRequest build_chat_request(const ChatSettings& settings, const ChatRequestInput& input);

// Clears the client's headers and sets those of the backend: User-Agent and
// Content-Type; for the cloud also Authorization and, once the service set
// its session cookie, Cookie.
void set_chat_headers(HttpClient& client, const ChatSettings& settings);

// A typed text (UTF-8) made fit for a JSON string written by add_string, which
// escapes only the double quote: backslashes are doubled and control
// characters escaped. Line breaks (CR LF, LF) become backslash-n and a lone CR
// is dropped.
std::string escape_typed_text(std::string_view utf8);

}  // namespace qm
