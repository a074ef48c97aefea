#pragma once
// Everything the program keeps between runs, and the folders it works in.
// One SettingsStore lives for the whole run; start-up fills it; dialogs and
// the chat code read and write its fields directly and call the save
// operation of the matching INI section after a change. A changed field is in
// effect for the next question.
//
// INI settings are described once, in the table below (section, key, type,
// default text); the load and save operations go through the typed accessors.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/backend_settings_file.h"
#include "store/answer_files.h"
#include "store/message_database.h"
#include "store/token_counts.h"

namespace qm {

class ApiKeyring;
class StartupMessages;

enum class SettingType { Int, UInt64, Double, Text };

struct IniSetting {
    const char* section;
    const char* key;
    SettingType type;
    const char* default_text;
};

// The default of a numeric setting as a compile-time number, so a setting's
// default is written once, in the table below, and read from there elsewhere.
// Takes the plain forms the table uses: optional '-', digits, optional '.' digits.
constexpr double default_number(const IniSetting& s) {
    const char* p = s.default_text;
    double sign = 1.0;
    if (*p == '-') {
        sign = -1.0;
        ++p;
    }
    double value = 0.0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10.0 + (*p - '0');
    if (*p == '.') {
        double scale = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10.0) value += (*p - '0') * scale;
    }
    return sign * value;
}
constexpr std::int32_t default_int(const IniSetting& s) { return static_cast<std::int32_t>(default_number(s)); }

// Every INI setting. Values are plain text; numbers are read with the usual
// prefix conversions (white space skipped, longest numeric prefix, 0 when none).
namespace ini {
inline constexpr IniSetting save_msg{"setting", "save_msg", SettingType::Int, "0"};
// 0 accepts any TLS certificate (a private server with a self-signed one).
inline constexpr IniSetting tls_verify{"setting", "tls_verify", SettingType::Int, "1"};
// The text the credential cipher key is built from.
inline constexpr IniSetting credential_key{"setting", "credential_key", SettingType::Text, "ynchayer/nnqimumk.lrt.yd"};
// Empty: the proxy environment variables; "direct": no proxy; otherwise a proxy URL.
inline constexpr IniSetting proxy{"setting", "proxy", SettingType::Text, ""};
// "auto": the desktop keyring when the session has one; "file": the settings files.
inline constexpr IniSetting key_store{"setting", "key_store", SettingType::Text, "auto"};
// Transcript and prompt editor wrap long lines (1) or scroll sideways (0).
inline constexpr IniSetting word_wrap{"setting", "word_wrap", SettingType::Int, "1"};
// Answers in the transcript are shown rendered as Markdown (1) or as raw text (0).
inline constexpr IniSetting render_markdown{"setting", "render_markdown", SettingType::Int, "1"};

inline constexpr IniSetting prompt_tokens{"token usage", "prompt_tokens", SettingType::UInt64, ""};
inline constexpr IniSetting completion_tokens{"token usage", "completion_tokens", SettingType::UInt64, ""};
inline constexpr IniSetting prompt_cache_hit_tokens{"token usage", "prompt_cache_hit_tokens", SettingType::UInt64, ""};
inline constexpr IniSetting prompt_cache_miss_tokens{"token usage", "prompt_cache_miss_tokens", SettingType::UInt64,
                                                     ""};
inline constexpr IniSetting prompt_cached_tokens{"token usage", "prompt_cached_tokens", SettingType::UInt64, ""};
inline constexpr IniSetting completion_reasoning_tokens{"token usage", "completion_reasoning_tokens",
                                                        SettingType::UInt64, ""};

inline constexpr IniSetting max_tokens{"api parameter", "max_tokens", SettingType::Int, "4096"};
inline constexpr IniSetting presence_penalty{"api parameter", "presence_penalty", SettingType::Double, "0"};
inline constexpr IniSetting temperature{"api parameter", "temperature", SettingType::Double, "1.0"};
inline constexpr IniSetting top_p{"api parameter", "top_p", SettingType::Double, "1.0"};
// Only ever set by editing the file; read as a signed int, kept unsigned.
inline constexpr IniSetting max_context_tokens{"api parameter", "max_context_tokens", SettingType::Int, "32768"};

// The default of base_url is the value the field holds when it is loaded.
inline constexpr IniSetting search_base_url{"bocha search", "base_url", SettingType::Text, nullptr};
inline constexpr IniSetting search_api_key{"bocha search", "api_key", SettingType::Text, ""};
inline constexpr IniSetting ret_count{"bocha search", "ret_count", SettingType::Int, "10"};
inline constexpr IniSetting summary{"bocha search", "summary", SettingType::Int, "1"};

inline constexpr std::array<const IniSetting*, 23> all{
    &save_msg,
    &tls_verify,
    &credential_key,
    &proxy,
    &key_store,
    &word_wrap,
    &render_markdown,
    &prompt_tokens,
    &completion_tokens,
    &prompt_cache_hit_tokens,
    &prompt_cache_miss_tokens,
    &prompt_cached_tokens,
    &completion_reasoning_tokens,
    &max_tokens,
    &presence_penalty,
    &temperature,
    &top_p,
    &max_context_tokens,
    &search_base_url,
    &search_api_key,
    &ret_count,
    &summary,
};
}  // namespace ini

inline constexpr std::string_view kIniFileName = "Quillmate.ini";
inline constexpr std::string_view kDefaultLocalBaseUrl = "http://127.0.0.1:11434";
inline constexpr std::string_view kDefaultLocalModel = "deepseek-r1:7b";
inline constexpr std::string_view kDefaultCloudBaseUrl = "https://api.deepseek.com";
inline constexpr std::string_view kDefaultCloudModel = "deepseek-chat";
inline constexpr std::string_view kDefaultSearchBaseUrl = "https://api.bochaai.com";
// Values the start-up floor and the read cap of read_setting use.
inline constexpr std::uint32_t kMinContextTokens = 8192;
inline constexpr std::size_t kMaxSettingLength = 259;

class SettingsStore {
public:
    // `program_dir` is the folder all files live in: program_data_dir() in the
    // program, a temporary folder in tests. The paths below are derived from
    // it at once; nothing is read or created until `startup`.
    explicit SettingsStore(std::string program_dir);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Start-up up to the main window: creates the folders message,
    // message/deepseek, message/local and prompt; reads save_msg, tls_verify
    // and proxy (handed to the network layer) and credential_key, the token totals, the API
    // parameters, the search settings and the web-search prompt (the built-in
    // one when the file cannot be opened); floors max_context_tokens at 8192;
    // loads "localuser.data"; opens both message databases (five connections,
    // five-second wait), showing database_open_failed_message() through
    // `messages` once for each that fails. Returns true when both opened.
    bool startup(StartupMessages& messages);

    // INI access on `ini_path`. Reads are cut to 259 bytes. Writes create the
    // file on first use, replace it atomically and keep every other line; the
    // file is mode 0600 after every write. False when it could not be written.
    std::string read_setting(std::string_view section, std::string_view key, std::string_view default_text) const;
    bool write_setting(std::string_view section, std::string_view key, std::string_view text);
    bool write_setting_u64(std::string_view section, std::string_view key, std::uint64_t value);

    // Typed accessors of the table above (the default text when absent).
    std::string read_text(const IniSetting& s) const;
    std::int32_t read_int(const IniSetting& s) const;
    std::uint64_t read_u64(const IniSetting& s) const;
    double read_double(const IniSetting& s) const;
    bool write_text(const IniSetting& s, std::string_view text);
    bool write_int(const IniSetting& s, std::int64_t value);
    bool write_u64(const IniSetting& s, std::uint64_t value);
    // "%0.2f", independent of the locale.
    bool write_double(const IniSetting& s, double value);

    // Section "token usage": all six keys, in one replacement of the file.
    void load_token_totals();
    bool save_token_totals();
    // The end of an exchange: adds its counts to the totals on disk (another
    // running copy's counts are kept) in one replacement of the file, and sets
    // token_totals to the sums written. False when the file could not be
    // written; token_totals then has the counts added in memory, and they are
    // kept to be added with the next write that succeeds, so a full disk
    // loses no count once space is back.
    bool add_token_totals(const TokenCounts& increments);
    // Section "api parameter": the save writes max_tokens, presence_penalty,
    // temperature, top_p (never max_context_tokens).
    void load_api_parameters();
    bool save_api_parameters();
    // Rereads the four values save_api_parameters writes, as another running
    // copy may have saved them (max_context_tokens keeps its start-up value).
    void refresh_api_parameters();
    // Section "bocha search": base_url, api_key (protected), ret_count, summary.
    // The stored api_key is the one value read without the 259-byte cut.
    // Every save of the INI file reads it afresh under its lock and changes
    // only its own keys, in one atomic replacement.
    void load_search_settings();
    bool save_search_settings();
    // "setting"/"save_msg" as "1" or "0" (the menu toggle).
    bool save_save_msg();
    // "localuser.data" in exe_dir.
    bool load_backend_settings();
    bool save_backend_settings();
    // Rereads "localuser.data" before the backend dialog opens: fields another
    // running copy saved since this one last read or wrote the file replace
    // this copy's; fields unchanged on disk keep this copy's value.
    void refresh_backend_settings();

    // Path accessors (copies).
    std::string get_prompt_dir() const { return prompt_dir; }
    std::string get_cloud_message_dir() const { return cloud_message_dir; }
    std::string get_local_message_dir() const { return local_message_dir; }
    std::string backend_settings_path() const;

    // The message folder and database of the backend selected now
    // (use_local_backend non-zero: the local ones).
    const std::string& current_message_dir() const;
    MessageDatabase& current_database();
    AnswerArchive current_archive();
    // Stores a finished exchange in the current backend's archive (nothing when
    // save_msg is 0 or the answer is empty).
    void store_exchange(std::string_view user_msg, std::string_view system_msg, std::string_view answer,
                        const TokenCounts& counts);

    std::string exe_dir;
    std::string ini_path;
    std::string message_dir;
    std::string cloud_message_dir;
    std::string local_message_dir;
    std::string prompt_dir;
    MessageDatabase cloud_db;
    MessageDatabase local_db;
    std::int32_t save_msg = 0;
    std::int32_t use_local_backend = 1;
    std::string local_base_url{kDefaultLocalBaseUrl};
    std::string local_model{kDefaultLocalModel};
    std::string cloud_base_url{kDefaultCloudBaseUrl};
    std::string cloud_api_key;  // plain in memory only
    std::string cloud_model{kDefaultCloudModel};
    std::int32_t stream = 1;
    std::int32_t max_tokens = default_int(ini::max_tokens);
    double presence_penalty = default_number(ini::presence_penalty);
    double temperature = default_number(ini::temperature);
    double top_p = default_number(ini::top_p);
    std::string waf_cookie;  // kept for the run only
    TokenCounts token_totals;
    std::uint32_t max_context_tokens = static_cast<std::uint32_t>(default_int(ini::max_context_tokens));
    std::string search_base_url{kDefaultSearchBaseUrl};
    std::string search_api_key;  // plain in memory only
    std::int32_t ret_count = default_int(ini::ret_count);
    std::int32_t summary = default_int(ini::summary);
    std::string web_search_prompt;
    std::int32_t tls_verify = 1;
    std::string credential_key{ini::credential_key.default_text};
    // The transcript and the prompt editor wrap long lines (the options menu).
    std::int32_t word_wrap = 1;

    // Where the API keys go when they are saved (app/api_keyring.h); null:
    // the files, as in file mode. Set by the ApiKeyring itself.
    ApiKeyring* api_keyring = nullptr;

private:
    // The backend fields as this copy last read or wrote them in the file.
    BackendSettings backend_as_stored_;
    // Counts of exchanges whose totals could not be written yet.
    TokenCounts unwritten_totals_;
};

}  // namespace qm
