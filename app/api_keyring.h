#pragma once
// Where the two API keys live for this run: in the desktop keyring, or (INI
// "setting"/key_store = "file", no keyring on the session, or a keyring that
// refused) in the settings files as before.
//
// Start-up loads the keys from the files as always and never waits for the
// keyring. Right after the main window is shown the keys are read from the
// keyring on a thread of their own; the first Submit or settings dialog waits
// for that read when it has not finished, and its result is taken into the
// settings once: a key the keyring holds wins; a key only the file holds (an
// older file, or one written in file mode) stays and moves into the keyring at
// the next save of its dialog. A save stores the key in the keyring first and
// writes an empty field into the file only after the keyring confirmed it, so
// no key is ever lost. Any refusal switches the whole run to file mode and
// leaves one warning for the next dialog; the keyring is not asked again, so a
// locked keyring prompts at most once per run.
//
// Threads: everything but the read itself runs on the user-interface thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/secret_store.h"

namespace qm {

class SettingsStore;

enum class ApiKeyName { Cloud, Search };

// The secret's name in the keyring: "cloud_api_key", "search_api_key".
std::string_view secret_name_of(ApiKeyName which);
// The item's label (GBK): "Quillmate – DeepSeek API key", "Quillmate – 搜索 API key".
std::string secret_label_of(ApiKeyName which);
// The warnings (GBK, warning icon) for a keyring that could not be read and
// for one that did not store a key.
const std::string& keyring_read_failed_message();
const std::string& keyring_store_failed_message();

class ApiKeyring {
public:
    // `store` may be null (file mode). With key_store "file" in the INI the
    // store is dropped unused. Registers itself as `settings.api_keyring`,
    // so the saves of SettingsStore consult it.
    ApiKeyring(SettingsStore& settings, std::unique_ptr<SecretStore> store);
    // Waits for a read still running.
    ~ApiKeyring();
    ApiKeyring(const ApiKeyring&) = delete;
    ApiKeyring& operator=(const ApiKeyring&) = delete;

    // True while the keys go to the keyring in this run.
    bool in_use() const { return in_use_; }

    // Starts the background read of both keys; later calls do nothing. In
    // file mode nothing is started and the read counts as done at once.
    // `on_done` runs on the reading thread once the read has ended, unless
    // it was cleared before.
    void start_read(std::function<void()> on_done = {});
    bool read_started() const { return started_; }
    // Any thread.
    bool read_done() const { return done_.load(std::memory_order_acquire); }
    // After this returns, `on_done` is never called again.
    void clear_on_done();

    // Waits for a started read and takes its result into the settings, once.
    void apply_read();

    // For the saves: stores the current value of the key in the keyring (an
    // empty key removes it). True when the keyring now holds the key, so the
    // file's field is to be written empty; false in file mode or when the
    // keyring refused (file mode from then on, with a warning).
    bool place_key(ApiKeyName which);

    // The warning to show now (GBK), once; empty when there is none.
    std::string take_warning();

private:
    void read_both();
    void finish_read(bool take_values);
    void fall_back(const std::string& warning);

    SettingsStore& settings_;
    std::unique_ptr<SecretStore> store_;
    bool in_use_ = false;
    bool started_ = false;
    bool finished_ = false;
    std::atomic<bool> done_{false};
    std::thread reader_;
    std::mutex callback_mutex_;
    std::function<void()> on_done_;
    // Written by the reader before `done_`, read after the join.
    SecretStatus cloud_status_ = SecretStatus::NotFound;
    SecretStatus search_status_ = SecretStatus::NotFound;
    std::string cloud_value_;
    std::string search_value_;
    std::string warning_;
};

}  // namespace qm
