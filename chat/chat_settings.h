#pragma once
// The settings one exchange works with, copied from the settings object when
// the exchange starts. The settings dialogs stay usable while it runs and
// change only the next exchange; the worker never reads the shared object.
#include <cstdint>
#include <string>

#include "search/web_search.h"

namespace qm {

class SettingsStore;

struct ChatSettings {
    std::int32_t use_local_backend = 1;
    std::string local_base_url;
    std::string local_model;
    std::string cloud_base_url;
    std::string cloud_api_key;
    std::string cloud_model;
    std::int32_t stream = 1;
    std::int32_t max_tokens = 4096;
    double presence_penalty = 0.0;  // sent as frequency_penalty
    double temperature = 1.0;
    double top_p = 1.0;
    std::uint32_t max_context_tokens = 32768;
    std::string web_search_prompt;  // GBK, CR LF line breaks
    std::string waf_cookie;         // HWWAFSESID value, empty when none
    std::string proxy;              // INI "setting"/"proxy" as read when the exchange starts
    SearchSettings search;
};

// Copies the fields an exchange uses. UI thread.
ChatSettings snapshot_chat_settings(const SettingsStore& settings);

}  // namespace qm
