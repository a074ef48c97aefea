#pragma once
// The settings one exchange works with, copied from the settings object when
// the exchange starts. The settings dialogs stay usable while it runs and
// change only the next exchange; the worker never reads the shared object.
#include <cstdint>
#include <string>

#include "app/settings_store.h"
#include "search/web_search.h"

namespace qm {

struct ChatSettings {
    std::int32_t use_local_backend = 1;
    std::string local_base_url;
    std::string local_model;
    std::string cloud_base_url;
    std::string cloud_api_key;
    std::string cloud_model;
    std::int32_t stream = 1;
    std::int32_t max_tokens = default_int(ini::max_tokens);
    double presence_penalty = default_number(ini::presence_penalty);  // sent as frequency_penalty
    double temperature = default_number(ini::temperature);
    double top_p = default_number(ini::top_p);
    std::uint32_t max_context_tokens = static_cast<std::uint32_t>(default_int(ini::max_context_tokens));
    std::string web_search_prompt;  // GBK, CR LF line breaks
    std::string waf_cookie;         // HWWAFSESID value, empty when none
    SearchSettings search;
};

// Copies the fields an exchange uses. UI thread.
ChatSettings snapshot_chat_settings(const SettingsStore& settings);

}  // namespace qm
