#include "app/settings_store.h"

#include <sys/stat.h>
#include <cerrno>
#include <limits>
#include <vector>

#include "app/api_keyring.h"
#include "app/backend_settings_file.h"
#include "app/credential_protection.h"
#include "app/startup_messages.h"
#include "net/proxy.h"
#include "net/tls.h"
#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/ini_file.h"
#include "search/search_prompt.h"
#include "util/numbers.h"

namespace qm {
namespace {

// Files holding secrets (the INI keeps the protected search key) are private.
constexpr mode_t kIniFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// Pool shape of each message database: five connections, five-second wait.
constexpr int kDatabaseConnections = 5;
constexpr int kDatabaseWaitSeconds = 5;

std::int32_t clamp_to_int32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Creates one folder level when no directory of that name exists; failures
// are left for the users of the folder to meet.
void make_folder(const std::string& path) {
    if (!is_directory(path)) ::mkdir(path.c_str(), kFolderMode);
}

// The fields "localuser.data" holds, as the store has them now.
BackendSettings backend_fields_of(const SettingsStore& s) {
    return {s.use_local_backend, s.stream,        s.local_base_url, s.local_model,
            s.cloud_base_url,    s.cloud_api_key, s.cloud_model};
}

// One edit that sets `s` to `text`.
IniEdit set_edit(const IniSetting& s, std::string text) {
    IniEdit edit;
    edit.section = s.section;
    edit.key = s.key;
    edit.value = std::move(text);
    return edit;
}

// One edit that adds `increment` to the counter `s` on disk.
IniEdit add_edit(const IniSetting& s, std::uint64_t increment) {
    IniEdit edit;
    edit.section = s.section;
    edit.key = s.key;
    edit.add = true;
    edit.increment = increment;
    return edit;
}

// The six totals in the order of the INI keys.
std::array<std::uint64_t*, 6> total_fields(TokenCounts& t) {
    return {&t.prompt_tokens,           &t.completion_tokens,
            &t.prompt_cache_hit_tokens, &t.prompt_cache_miss_tokens,
            &t.prompt_cached_tokens,    &t.completion_reasoning_tokens};
}
void add_counts(TokenCounts& sum, TokenCounts more) {
    const auto to = total_fields(sum);
    const auto from = total_fields(more);
    for (std::size_t i = 0; i < to.size(); ++i) *to[i] += *from[i];
}

constexpr std::array<const IniSetting*, 6> kTotalKeys{&ini::prompt_tokens,           &ini::completion_tokens,
                                                      &ini::prompt_cache_hit_tokens, &ini::prompt_cache_miss_tokens,
                                                      &ini::prompt_cached_tokens,    &ini::completion_reasoning_tokens};

}  // namespace

SettingsStore::SettingsStore(std::string program_dir) : exe_dir(std::move(program_dir)) {
    while (exe_dir.size() > 1 && exe_dir.back() == '/') exe_dir.pop_back();
    message_dir = exe_dir + "/message";
    cloud_message_dir = message_dir + "/deepseek";
    local_message_dir = message_dir + "/local";
    prompt_dir = exe_dir + "/prompt";
    ini_path = exe_dir + "/" + std::string(kIniFileName);
    cloud_db.path = cloud_message_dir + "/message.db";
    local_db.path = local_message_dir + "/message.db";
}

SettingsStore::~SettingsStore() = default;

bool SettingsStore::startup(StartupMessages& messages) {
    make_folder(message_dir);
    make_folder(cloud_message_dir);
    make_folder(local_message_dir);
    make_folder(prompt_dir);

    save_msg = read_int(ini::save_msg);
    tls_verify = read_int(ini::tls_verify);
    set_tls_verify(tls_verify != 0);
    // Every HttpClient (chat, web search, the service test) follows it.
    set_proxy_setting(read_text(ini::proxy));
    credential_key = read_text(ini::credential_key);

    load_token_totals();
    load_api_parameters();
    load_search_settings();

    web_search_prompt = load_search_prompt(prompt_dir);
    if (max_context_tokens < kMinContextTokens) max_context_tokens = kMinContextTokens;
    word_wrap = read_int(ini::word_wrap);

    load_backend_settings();

    bool cloud_ok = cloud_db.init(0, kDatabaseConnections, kDatabaseWaitSeconds);
    if (!cloud_ok) messages.show_message(database_open_failed_message());
    bool local_ok = local_db.init(0, kDatabaseConnections, kDatabaseWaitSeconds);
    if (!local_ok) messages.show_message(database_open_failed_message());
    return cloud_ok && local_ok;
}

std::string SettingsStore::read_setting(std::string_view section, std::string_view key,
                                        std::string_view default_text) const {
    std::string value;
    if (!ini_read_value(ini_path, section, key, value)) value.assign(default_text);
    if (value.size() > kMaxSettingLength) value.resize(kMaxSettingLength);
    return value;
}

bool SettingsStore::write_setting(std::string_view section, std::string_view key, std::string_view text) {
    return ini_write_value(ini_path, section, key, text, kIniFileMode);
}

bool SettingsStore::write_setting_u64(std::string_view section, std::string_view key, std::uint64_t value) {
    return write_setting(section, key, format_u64(value));
}

std::string SettingsStore::read_text(const IniSetting& s) const {
    return read_setting(s.section, s.key, s.default_text ? s.default_text : "");
}

std::int32_t SettingsStore::read_int(const IniSetting& s) const {
    return clamp_to_int32(parse_i64_prefix(read_text(s)));
}

std::uint64_t SettingsStore::read_u64(const IniSetting& s) const { return parse_u64_prefix(read_text(s)); }

double SettingsStore::read_double(const IniSetting& s) const { return parse_double_prefix(read_text(s)); }

bool SettingsStore::write_text(const IniSetting& s, std::string_view text) {
    return write_setting(s.section, s.key, text);
}

bool SettingsStore::write_int(const IniSetting& s, std::int64_t value) {
    return write_setting(s.section, s.key, format_i64(value));
}

bool SettingsStore::write_u64(const IniSetting& s, std::uint64_t value) {
    return write_setting_u64(s.section, s.key, value);
}

bool SettingsStore::write_double(const IniSetting& s, double value) {
    return write_setting(s.section, s.key, format_fixed(value, 2));
}

void SettingsStore::load_token_totals() {
    token_totals.prompt_tokens = read_u64(ini::prompt_tokens);
    token_totals.completion_tokens = read_u64(ini::completion_tokens);
    token_totals.prompt_cache_hit_tokens = read_u64(ini::prompt_cache_hit_tokens);
    token_totals.prompt_cache_miss_tokens = read_u64(ini::prompt_cache_miss_tokens);
    token_totals.prompt_cached_tokens = read_u64(ini::prompt_cached_tokens);
    token_totals.completion_reasoning_tokens = read_u64(ini::completion_reasoning_tokens);
}

bool SettingsStore::save_token_totals() {
    std::vector<IniEdit> edits;
    const auto fields = total_fields(token_totals);
    for (std::size_t i = 0; i < fields.size(); ++i) edits.push_back(set_edit(*kTotalKeys[i], format_u64(*fields[i])));
    return ini_update(ini_path, edits, kIniFileMode);
}

bool SettingsStore::add_token_totals(const TokenCounts& increments) {
    // Counts that an earlier write could not store go out with these.
    TokenCounts pending = unwritten_totals_;
    add_counts(pending, increments);
    const auto steps = total_fields(pending);
    std::vector<IniEdit> edits;
    for (std::size_t i = 0; i < steps.size(); ++i) edits.push_back(add_edit(*kTotalKeys[i], *steps[i]));
    std::vector<std::uint64_t> sums;
    if (!ini_update(ini_path, edits, kIniFileMode, &sums) || sums.size() != steps.size()) {
        // Not written: the run still counts the exchange, and the next write
        // that succeeds adds it to the file.
        add_counts(token_totals, increments);
        unwritten_totals_ = pending;
        return false;
    }
    unwritten_totals_ = TokenCounts{};
    // What is on disk now, other copies' exchanges included.
    const auto fields = total_fields(token_totals);
    for (std::size_t i = 0; i < fields.size(); ++i) *fields[i] = sums[i];
    return true;
}

void SettingsStore::load_api_parameters() {
    refresh_api_parameters();
    // Read as a signed number and kept unsigned: "-1" means 4294967295.
    max_context_tokens = static_cast<std::uint32_t>(read_int(ini::max_context_tokens));
}

bool SettingsStore::save_api_parameters() {
    return ini_update(
        ini_path,
        {set_edit(ini::max_tokens, format_i64(max_tokens)),
         set_edit(ini::presence_penalty, format_fixed(presence_penalty, 2)),
         set_edit(ini::temperature, format_fixed(temperature, 2)), set_edit(ini::top_p, format_fixed(top_p, 2))},
        kIniFileMode);
}

void SettingsStore::refresh_api_parameters() {
    max_tokens = read_int(ini::max_tokens);
    presence_penalty = read_double(ini::presence_penalty);
    temperature = read_double(ini::temperature);
    top_p = read_double(ini::top_p);
}

void SettingsStore::load_search_settings() {
    search_base_url = read_setting(ini::search_base_url.section, ini::search_base_url.key, search_base_url);
    // The stored key is read whole: its Base64 form is a third longer than the
    // key, so the 259-byte cut would break any key above 191 bytes.
    std::string stored_key;
    if (!ini_read_value(ini_path, ini::search_api_key.section, ini::search_api_key.key, stored_key)) stored_key.clear();
    std::string file_key = protect_text(stored_key, RecoverKey, credential_key);
    // While the keys live in the keyring the file's field stays empty: a
    // re-read (the dialog opening) keeps the key the keyring gave.
    const bool key_elsewhere = file_key.empty() && api_keyring && api_keyring->in_use();
    if (!key_elsewhere) search_api_key = std::move(file_key);
    ret_count = read_int(ini::ret_count);
    summary = read_int(ini::summary);
}

bool SettingsStore::save_search_settings() {
    // A key the keyring confirmed it holds leaves an empty field behind.
    const bool in_keyring = api_keyring && api_keyring->place_key(ApiKeyName::Search);
    // ret_count is written as an unsigned decimal; a negative value (only
    // possible from a hand-edited file) is written so that it reads back the same.
    return ini_update(ini_path,
                      {set_edit(ini::search_base_url, search_base_url),
                       set_edit(ini::search_api_key,
                                in_keyring ? std::string() : protect_text(search_api_key, ProtectKey, credential_key)),
                       set_edit(ini::ret_count, ret_count >= 0 ? format_u64(static_cast<std::uint64_t>(ret_count))
                                                               : format_i64(ret_count)),
                       set_edit(ini::summary, summary != 0 ? "1" : "0")},
                      kIniFileMode);
}

bool SettingsStore::save_save_msg() { return write_text(ini::save_msg, save_msg != 0 ? "1" : "0"); }

std::string SettingsStore::backend_settings_path() const {
    return exe_dir + "/" + std::string(kBackendSettingsFileName);
}

bool SettingsStore::load_backend_settings() {
    BackendSettings fields = backend_fields_of(*this);
    bool ok = qm::load_backend_settings(backend_settings_path(), fields, credential_key);
    // A file that ends early still leaves the fields it completed.
    use_local_backend = fields.use_local_backend;
    stream = fields.stream;
    local_base_url = std::move(fields.local_base_url);
    local_model = std::move(fields.local_model);
    cloud_base_url = std::move(fields.cloud_base_url);
    cloud_api_key = std::move(fields.cloud_api_key);
    cloud_model = std::move(fields.cloud_model);
    backend_as_stored_ = backend_fields_of(*this);
    return ok;
}

bool SettingsStore::save_backend_settings() {
    const std::string path = backend_settings_path();
    const FileLock lock(path);
    BackendSettings fields = backend_fields_of(*this);
    // A key the keyring confirmed it holds leaves an empty field behind.
    if (api_keyring && api_keyring->place_key(ApiKeyName::Cloud)) fields.cloud_api_key.clear();
    const bool ok = qm::save_backend_settings(path, fields, credential_key);
    if (ok) backend_as_stored_ = std::move(fields);
    return ok;
}

void SettingsStore::refresh_backend_settings() {
    const BackendSettings mine = backend_fields_of(*this);
    const BackendSettings known = backend_as_stored_;
    load_backend_settings();
    // A field another copy saved since this one last read or wrote the file
    // is taken from the file; every other field keeps this copy's value, which
    // may be a change not saved yet (the deep-thinking box sets the cloud model
    // in memory only).
    BackendSettings& disk = backend_as_stored_;
    if (disk.use_local_backend == known.use_local_backend) use_local_backend = mine.use_local_backend;
    if (disk.stream == known.stream) stream = mine.stream;
    if (disk.local_base_url == known.local_base_url) local_base_url = mine.local_base_url;
    if (disk.local_model == known.local_model) local_model = mine.local_model;
    if (disk.cloud_base_url == known.cloud_base_url) cloud_base_url = mine.cloud_base_url;
    if (disk.cloud_api_key == known.cloud_api_key) cloud_api_key = mine.cloud_api_key;
    if (disk.cloud_model == known.cloud_model) cloud_model = mine.cloud_model;
}

const std::string& SettingsStore::current_message_dir() const {
    return use_local_backend != 0 ? local_message_dir : cloud_message_dir;
}

MessageDatabase& SettingsStore::current_database() { return use_local_backend != 0 ? local_db : cloud_db; }

AnswerArchive SettingsStore::current_archive() { return {current_message_dir(), &current_database()}; }

void SettingsStore::store_exchange(std::string_view user_msg, std::string_view system_msg, std::string_view answer,
                                   const TokenCounts& counts) {
    qm::store_exchange(current_archive(), save_msg, user_msg, system_msg, answer, counts);
}

}  // namespace qm
