#pragma once
// Web search through the Bocha web-search API: one search per question whose
// page snippets become numbered references folded into the question, and the
// balance query behind the search settings dialog's test button.
// Nothing here depends on Qt or on the settings object: callers pass what is
// needed as plain values.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qm {

class HttpClient;

// One page of a search reply. Texts are GBK (converted from the UTF-8 reply),
// empty when the member is absent or not a string; escapes stay undecoded.
struct WebPage {
    std::string id;
    std::string name;
    std::string url;
    std::string displayUrl;
    std::string snippet;
    std::string summary;
    std::string siteName;
    std::string siteIcon;
    std::string dateLastCrawled;
    std::string cachedPageUrl;
    std::string language;
    std::int32_t isFamilyFriendly = -1;  // -1 absent or not a boolean, else 0/1
    std::int32_t isNavigational = -1;
};

// What one search returned. `msg` and `log_id` are the reply's bytes (UTF-8);
// `originalQuery` is GBK. web_search consumes `pages` from the front.
struct SearchResult {
    std::int32_t code = 0;
    std::string msg;
    std::string log_id;
    std::string originalQuery;
    std::deque<WebPage> pages;
};

// The search settings (section "bocha search" of the settings), as values.
struct SearchSettings {
    std::string search_base_url;
    std::string search_api_key;
    std::int32_t ret_count = 10;  // sent as stored
    std::int32_t summary = 1;     // non-zero asks for page summaries
};

// Lets another thread stop a search that is running: the search registers its
// short-lived client here, and stop() aborts it. One per exchange; stop() may
// come before, during or after the search, and may be repeated (each call
// aborts the running request again). Thread-safe.
class SearchStop {
public:
    void stop();
    bool stopped() const { return flag_.load(); }
    // The switch a client's stop_flag points at (see HttpClient::stop_flag).
    const std::atomic<bool>& flag() const { return flag_; }

    // Test seam: when set, runs on the searching thread after the search's
    // last own stop check, right before its request starts. Set it before the
    // search begins.
    std::function<void()> before_request;

private:
    friend class ActiveSearchClient;
    // Checked by the client at every step of its request, so a stop that
    // lands between the search's check and the request is never cleared by
    // the request's reset.
    std::atomic<bool> flag_{false};
    std::mutex mutex_;
    HttpClient* active_ = nullptr;
};

// Runs one search for `question` (GBK, trimmed by the caller). On success
// fills `result` (its pages consumed) and `augmented_question` (GBK, raw line
// feeds) and returns true. False for a failed request, a reply that is not a
// JSON object, a service code other than 200, a reply without the page list,
// or a search stopped through `stop`; the caller then sends the plain question.
bool web_search(const SearchSettings& settings, std::string_view question, SearchResult& result,
                std::string& augmented_question, SearchStop* stop = nullptr);

// Reads a search reply (UTF-8 JSON text that must begin with "{") into
// `result`. True when the code is 200 and data.webPages.value is an array.
bool decode_search_result(std::string_view reply, SearchResult& result);

// The reference lines and the augmented question built from `result`'s pages,
// which are consumed. Exposed for tests and for callers that search otherwise.
std::string build_augmented_question(SearchResult& result, std::string_view question);

enum class SearchMessageIcon { Information, Error };
// Shows one message box with caption "提示" and an OK button; `text` is GBK.
using SearchMessageSink = std::function<void(SearchMessageIcon icon, const std::string& text)>;

// The "接口测试" button: checks the key by asking for the account balance at
// "<base_url>/v1/fund/remaining" and reports the outcome through exactly one
// call of `show_message`. Blocks for up to the socket time-outs (60 s).
void test_search_service(std::string_view base_url, std::string_view api_key, const SearchMessageSink& show_message);

}  // namespace qm
