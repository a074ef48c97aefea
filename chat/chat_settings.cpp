/*
 * Copies every field an exchange uses from the shared settings store into a ChatSettings value, so
 * the worker reads only its own copy and edits made in the dialogs while it runs change only the
 * next exchange.
 */
#include "chat/chat_settings.h"

#include "app/settings_store.h"

namespace qm {

ChatSettings snapshot_chat_settings(const SettingsStore& s) {
    ChatSettings c;
    c.use_local_backend = s.use_local_backend;
    c.local_base_url = s.local_base_url;
    c.local_model = s.local_model;
    c.cloud_base_url = s.cloud_base_url;
    c.cloud_api_key = s.cloud_api_key;
    c.cloud_model = s.cloud_model;
    c.stream = s.stream;
    c.max_tokens = s.max_tokens;
    c.presence_penalty = s.presence_penalty;
    c.temperature = s.temperature;
    c.top_p = s.top_p;
    c.max_context_tokens = s.max_context_tokens;
    c.web_search_prompt = s.web_search_prompt;
    c.waf_cookie = s.waf_cookie;
    // The web-search fields go into the nested search settings, which travel with the same
    // snapshot.
    c.search.search_base_url = s.search_base_url;
    c.search.search_api_key = s.search_api_key;
    c.search.ret_count = s.ret_count;
    c.search.summary = s.summary;
    return c;
}

}  // namespace qm
