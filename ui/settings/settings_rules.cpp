/*
 * Implements the dialogs' input rules as plain string functions. A strict 32-bit integer parser
 * underlies the max-token and result-count checks, and range checks replace out-of-range reals
 * with their defaults. A base-URL check normalises the text and then refuses anything not shaped
 * as an http or https address with a clean port. The file also holds the built-in model lists and
 * a case-insensitive prefix search over them.
 */
#include "ui/settings/settings_rules.h"

#include "net/url.h"
#include "util/ascii.h"
#include "util/numbers.h"

#include <cstdint>

namespace qm::ui {

std::optional<int> parse_dialog_int(std::string_view text) {
    std::string_view s = ascii_trim(text);
    bool negative = false;
    // The sign is read after trimming, so "+5" gives 5, while a lone sign or a blank after it ("-
    // 5") gives nothing.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Capping at 2147483648 inside the loop keeps the int64 from overflowing on long digit runs
    // and still lets "-2147483648" through; an unsigned "2147483648" fails the later check.
    std::int64_t value = 0;
    for (char c : s) {
        if (!ascii_is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 2147483648LL) return std::nullopt;  // beyond 32 bits either way
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<int>(value);
}

int corrected_max_tokens(std::string_view text) {
    // No number reads as 0 and so takes the default, as negatives do; "8192" stays and "8193"
    // becomes the default.
    int v = parse_dialog_int(text).value_or(0);
    return (v <= 0 || v > kMaxTokensLimit) ? kDefaultMaxTokens : v;
}

namespace {
// Written so that NaN fails the check as well.
double within_or(double v, double lo, double hi, double fallback) { return (v >= lo && v <= hi) ? v : fallback; }
}  // namespace

double corrected_presence_penalty(std::string_view text) {
    return within_or(parse_double_prefix(text), -2.0, 2.0, kDefaultPresencePenalty);
}

double corrected_temperature(std::string_view text) {
    return within_or(parse_double_prefix(text), 0.0, 2.0, kDefaultTemperature);
}

double corrected_top_p(std::string_view text) { return within_or(parse_double_prefix(text), 0.0, 1.0, kDefaultTopP); }

std::optional<int> accepted_ret_count(std::string_view text) {
    std::optional<int> v = parse_dialog_int(text);
    if (!v || *v < kMinRetCount || *v > kMaxRetCount) return std::nullopt;
    return v;
}

std::optional<std::string> accepted_base_url(std::string_view text, std::string_view default_url) {
    std::string_view url = ascii_trim(text);
    // An all-blank box gives the default as it is, without the checks below.
    if (url.empty()) return std::string(default_url);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    const bool http = url.size() > 7 && ascii_iequals(url.substr(0, 7), "http://");
    const bool https = url.size() > 8 && ascii_iequals(url.substr(0, 8), "https://");
    if (!http && !https) return std::nullopt;
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
    }
    std::string scheme, host, path;
    std::uint16_t port = 0;
    bool use_tls = false;
    if (!parse_url(url, scheme, host, path, port, use_tls) || host.empty() || port == 0) return std::nullopt;
    // The parser takes the leading digits of a port; a box must hold nothing else.
    const std::string_view rest = url.substr(url.find("://") + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos && authority.front() != '[') {
        const std::string_view digits = authority.substr(colon + 1);
        if (digits.empty()) return std::nullopt;
        for (char c : digits) {
            if (!ascii_is_digit(c)) return std::nullopt;
        }
    }
    return std::string(url);
}

const char* refused_base_url_message() { return "Base URL 应为以 http:// 或 https:// 开头、带有主机名的网址！"; }

std::string two_decimals(double v) { return format_fixed(v, 2); }

const std::vector<std::string>& local_model_items() {
    static const std::vector<std::string> items = {"deepseek-r1:1.5b", "deepseek-r1:7b",  "deepseek-r1:8b",
                                                   "deepseek-r1:14b",  "deepseek-r1:32b", "deepseek-r1:70b",
                                                   "deepseek-r1:671b"};
    return items;
}

const std::vector<std::string>& cloud_model_items() {
    static const std::vector<std::string> items = {"deepseek-chat", "deepseek-reasoner"};
    return items;
}

bool is_builtin_cloud_model(std::string_view model) {
    for (const std::string& item : cloud_model_items()) {
        if (ascii_iequals(item, model)) return true;
    }
    return false;
}

// An empty prefix matches the first item, so any non-empty list yields 0, and an empty list always
// yields -1.
int find_item_by_prefix(const std::vector<std::string>& items, std::string_view prefix) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        if (item.size() >= prefix.size() && ascii_iequals(std::string_view(item).substr(0, prefix.size()), prefix))
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace qm::ui
