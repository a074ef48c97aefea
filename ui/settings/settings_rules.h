#pragma once
// What the settings dialogs accept and how they correct what the user typed.
// Plain functions on GBK texts, free of widgets, so the rules read in one place.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_store.h"

namespace qm::ui {

constexpr int kDefaultMaxTokens = default_int(ini::max_tokens);
constexpr int kMaxTokensLimit = 8192;
constexpr double kDefaultPresencePenalty = default_number(ini::presence_penalty);
constexpr double kDefaultTemperature = default_number(ini::temperature);
constexpr double kDefaultTopP = default_number(ini::top_p);
constexpr int kMinRetCount = 1;
constexpr int kMaxRetCount = 100;

// The signed integer a dialog edit box holds: blanks around it, an optional
// sign and decimal digits, nothing else, within 32 bits. Anything else is no number.
std::optional<int> parse_dialog_int(std::string_view text);

// Values outside their range (or no number at all) silently become the default.
int corrected_max_tokens(std::string_view text);
double corrected_presence_penalty(std::string_view text);
double corrected_temperature(std::string_view text);
double corrected_top_p(std::string_view text);

// The result count of the web search, or nothing when it is outside 1..100.
std::optional<int> accepted_ret_count(std::string_view text);

// A service's base URL as typed into a "Base URL" box: blanks around it are
// dropped, and so are slashes at its end (the paths are appended with their
// own); an empty text gives `default_url`. Nothing (refused) unless it is an
// http:// or https:// URL with a host, a valid port if any, and no blank or
// control character.
std::optional<std::string> accepted_base_url(std::string_view text, std::string_view default_url);

// The message that refuses a base URL.
const char* refused_base_url_message();

// How a real setting is shown in its edit box: two decimals, "C" locale.
std::string two_decimals(double v);

// The model lists of the backend dialog, in their order.
const std::vector<std::string>& local_model_items();
const std::vector<std::string>& cloud_model_items();
// One of the two built-in cloud models (ASCII case ignored): the deep-thinking
// box switches between them and is disabled for any other model.
bool is_builtin_cloud_model(std::string_view model);

// Index of the first item that begins with `prefix`, ASCII case ignored, as a
// list box selects by prefix; -1 when none does.
int find_item_by_prefix(const std::vector<std::string>& items, std::string_view prefix);

}  // namespace qm::ui
