// One web search for a question and the augmented question built from it.
#include "search/web_search.h"

#include "json/json.h"
#include "net/http_client.h"
#include "search/search_texts.h"
#include "util/encoding.h"
#include "util/numbers.h"

namespace qm {

// Registers a running search's client with its SearchStop for the length of a
// scope, so stop() can abort it and never touches a destroyed client.
class ActiveSearchClient {
public:
    ActiveSearchClient(SearchStop* stop, HttpClient& client) : stop_(stop) {
        if (!stop_) return;
        std::lock_guard lock(stop_->mutex_);
        stop_->active_ = &client;
    }
    ~ActiveSearchClient() {
        if (!stop_) return;
        std::lock_guard lock(stop_->mutex_);
        stop_->active_ = nullptr;
    }
    ActiveSearchClient(const ActiveSearchClient&) = delete;
    ActiveSearchClient& operator=(const ActiveSearchClient&) = delete;

private:
    SearchStop* stop_;
};

void SearchStop::stop() {
    // The switch first, then the abort: a request that starts after this
    // point sees the switch, one that runs is woken by the abort.
    flag_.store(true);
    std::lock_guard lock(mutex_);
    if (active_) active_->abort();
}

namespace {

bool is_gbk_lead(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x81 && b <= 0xFE;
}

// Undoes the one escape the references need for display: backslash-quote
// becomes a quote; backslash-n and the rest stay. Escape pairs are read from
// left to right, so an escaped backslash before a quote stays whole (the JSON
// writer escapes the quote again; undoing it would end the string early).
// Trail bytes of GBK characters (which may be 0x5C) are stepped over, not
// taken for backslashes.
std::string unescape_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (is_gbk_lead(c) && i + 1 < text.size()) {
            out += c;
            out += text[++i];
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            out += '"';
            ++i;
        } else if (c == '\\' && i + 1 < text.size()) {
            out += c;
            out += text[++i];
        } else {
            out += c;
        }
    }
    return out;
}

// Makes UTF-8 text safe inside a JSON string that add_string will finish (it
// adds the backslash before each quote): backslashes are doubled and control
// characters written as escapes, so the query arrives as typed and the body
// stays valid JSON.
std::string escape_query(std::string_view utf8) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size() + 8);
    for (char c : utf8) {
        auto b = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (b < 0x20) {
            out += "\\u00";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string build_augmented_question(SearchResult& result, std::string_view question) {
    std::string references;
    int number = 1;
    while (!result.pages.empty()) {
        WebPage page = std::move(result.pages.front());
        result.pages.pop_front();
        references +=
            fill_format(gbk("[引用：%d]： %s, 来自网站<%s>\n"), {format_i64(number), page.snippet, page.siteName});
        ++number;
    }
    return fill_format(gbk("以下是用户的上下文：\n%s\n\n以下是用户问题：\n%s"),
                       {unescape_quotes(references), question});
}

bool web_search(const SearchSettings& settings, std::string_view question, SearchResult& result,
                std::string& augmented_question, SearchStop* stop) {
    if (stop && stop->stopped()) return false;

    HttpClient client;  // this call's own: no connection or cookie outlives it
    if (stop) client.stop_flag = &stop->flag();
    set_search_headers(client, settings.search_api_key);

    JsonObject body;
    body.add_string("query", escape_query(ansi_to_utf8(question)));
    body.add_string("freshness", "noLimit");
    body.add_boolean("summary", settings.summary);
    body.add_integer("count", settings.ret_count);
    // Members come out in key order: count, freshness, query, summary.
    std::string body_text = body.to_text();

    std::string url = settings.search_base_url + "/v1/web-search";
    std::string reply;
    bool sent;
    {
        ActiveSearchClient active(stop, client);
        // A stop that came just before the client was registered is seen here.
        if (stop && stop->stopped()) return false;
        if (stop && stop->before_request) stop->before_request();
        sent = client.request_text(url, HttpMethod::Post, body_text.c_str(), reply);
    }
    if (!sent || (stop && stop->stopped())) return false;

    // Only the service's own code counts; the HTTP status is not looked at.
    if (!decode_search_result(reply, result) || result.code != 200) return false;
    augmented_question = build_augmented_question(result, question);
    return true;
}

}  // namespace qm
