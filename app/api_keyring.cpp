/*
 * Decides for each run whether the two API keys go to a SecretStore or stay in the settings files,
 * and carries that choice through three stages. The constructor drops the store when the INI asks
 * for file mode. start_read reads both keys on a thread of its own. finish_read, reached through
 * apply_read or the first place_key, joins that thread and takes the result in once on the
 * user-interface thread. Any Unavailable or Failed answer clears in_use_ for the rest of the run,
 * and fall_back keeps only the first warning until take_warning hands it out.
 */
#include "app/api_keyring.h"

#include <utility>

#include "app/settings_store.h"
#include "util/encoding.h"

namespace qm {

std::string_view secret_name_of(ApiKeyName which) {
    return which == ApiKeyName::Cloud ? "cloud_api_key" : "search_api_key";
}

std::string secret_label_of(ApiKeyName which) {
    // The label goes through gbk() because every text passed to a SecretStore is GBK.
    return gbk(which == ApiKeyName::Cloud ? "Quillmate – DeepSeek API key" : "Quillmate – 搜索 API key");
}

const std::string& keyring_read_failed_message() {
    static const std::string text = gbk("无法从系统密钥环读取API Key，本次运行改用设置文件保存API Key。");
    return text;
}

const std::string& keyring_store_failed_message() {
    static const std::string text = gbk("无法将API Key保存到系统密钥环，本次运行改用设置文件保存API Key。");
    return text;
}

ApiKeyring::ApiKeyring(SettingsStore& settings, std::unique_ptr<SecretStore> store)
    : settings_(settings), store_(std::move(store)) {
    // With key_store "file" the store is destroyed here, so in_use_ starts false and every later
    // step behaves as it would with a null store.
    if (store_ && settings_.read_text(ini::key_store) == "file") store_.reset();
    in_use_ = store_ != nullptr;
    // The destructor removes this registration only while it still points here.
    settings_.api_keyring = this;
}

ApiKeyring::~ApiKeyring() {
    // The callback is cleared before the join, so a read that ends during destruction calls
    // nothing. The reader holds callback_mutex_ while calling it, so the two cannot overlap.
    clear_on_done();
    if (reader_.joinable()) reader_.join();
    if (settings_.api_keyring == this) settings_.api_keyring = nullptr;
}

void ApiKeyring::start_read(std::function<void()> on_done) {
    // started_ is touched only on the user-interface thread. It also lets finish_read skip a read
    // that never began.
    if (started_) return;
    started_ = true;
    if (!in_use_) {
        // In file mode read_done() turns true at once and no thread is created.
        done_.store(true, std::memory_order_release);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(callback_mutex_);
        on_done_ = std::move(on_done);
    }
    reader_ = std::thread([this] { read_both(); });
}

void ApiKeyring::clear_on_done() {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    on_done_ = nullptr;
}

void ApiKeyring::read_both() {
    // Only this thread writes the statuses and values until done_ is set. finish_read reads them
    // only after the join, which orders the accesses.
    cloud_status_ = store_->read(secret_name_of(ApiKeyName::Cloud), cloud_value_);
    // A keyring that is missing or refused once is not asked again: a second
    // question would be a second unlock prompt.
    if (cloud_status_ == SecretStatus::Ok || cloud_status_ == SecretStatus::NotFound) {
        search_status_ = store_->read(secret_name_of(ApiKeyName::Search), search_value_);
    } else {
        search_status_ = cloud_status_;
    }
    // done_ is published before the callback, so on_done_ already sees read_done() true. It runs
    // under callback_mutex_, so it must not call clear_on_done, which locks the same mutex.
    done_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(callback_mutex_);
    if (on_done_) on_done_();
}

void ApiKeyring::apply_read() { finish_read(true); }

void ApiKeyring::finish_read(bool take_values) {
    // The body runs at most once per run, and never before start_read. Later calls from apply_read
    // or place_key return at once.
    if (!started_ || finished_) return;
    finished_ = true;
    if (reader_.joinable()) reader_.join();
    if (!in_use_) return;
    // Both statuses are checked. For example, Cloud Ok with Search Failed calls fall_back, which
    // leaves in_use_ false, so not even the cloud key is taken.
    for (SecretStatus status : {cloud_status_, search_status_}) {
        if (status == SecretStatus::Unavailable) {
            in_use_ = false;
        } else if (status == SecretStatus::Failed) {
            fall_back(keyring_read_failed_message());
        }
    }
    // With take_values false the keys the user typed stay. A NotFound keeps the key loaded from
    // the file, which moves into the keyring at the next save.
    if (in_use_ && take_values) {
        if (cloud_status_ == SecretStatus::Ok) settings_.cloud_api_key = cloud_value_;
        if (search_status_ == SecretStatus::Ok) settings_.search_api_key = search_value_;
    }
    // The copies are not needed any more.
    cloud_value_.assign(cloud_value_.size(), '\0');
    search_value_.assign(search_value_.size(), '\0');
    // The zero fill comes first so that the secret bytes do not remain in the strings' buffers;
    // this runs even when nothing was taken.
    cloud_value_.clear();
    search_value_.clear();
}

bool ApiKeyring::place_key(ApiKeyName which) {
    // A save before the read was taken in keeps what the user typed: only the
    // keyring's availability is taken from the read.
    finish_read(false);
    // False tells the caller to write the key into the file itself.
    if (!in_use_) return false;
    const std::string& value = which == ApiKeyName::Cloud ? settings_.cloud_api_key : settings_.search_api_key;
    // An empty key removes the item, and removing an item that is absent is Ok, so a cleared key
    // counts as held.
    const SecretStatus status = value.empty() ? store_->remove(secret_name_of(which))
                                              : store_->write(secret_name_of(which), secret_label_of(which), value);
    if (status == SecretStatus::Ok) return true;
    if (status == SecretStatus::Unavailable) {
        // Unavailable switches to file mode silently. Failed, or any other status, leaves the
        // store warning.
        in_use_ = false;
    } else {
        fall_back(keyring_store_failed_message());
    }
    return false;
}

// warning_ is left empty, so each warning is shown once.
std::string ApiKeyring::take_warning() { return std::exchange(warning_, std::string()); }

void ApiKeyring::fall_back(const std::string& warning) {
    in_use_ = false;
    // Only the first warning is kept: a failed read followed by a failed save still shows the read
    // message.
    if (warning_.empty()) warning_ = warning;
}

}  // namespace qm
