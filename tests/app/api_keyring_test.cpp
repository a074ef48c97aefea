// Where the API keys go, with stand-in secret stores: one that answers, one
// that refuses, one that is not there, and one whose read waits for the test.
#include "app/api_keyring.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "tests/app/keyring_profile.h"
#include "util/encoding.h"

namespace qm::test {
namespace {

const std::string kCloudKey = "sk-cloud-7f3e21";
const std::string kSearchKey = "sk-search-0a9c44";

// A secret store in memory that counts its calls and answers as told.
class StandInStore : public SecretStore {
public:
    struct State {
        std::map<std::string, std::string> secrets;
        std::map<std::string, std::string> labels;
        SecretStatus read_answer = SecretStatus::Ok;  // Ok: what `secrets` holds
        SecretStatus write_answer = SecretStatus::Ok;
        int reads = 0, writes = 0, removes = 0;
        // While closed, reads wait until the test opens it.
        std::mutex mutex;
        std::condition_variable cv;
        bool gate_open = true;
        void open_gate() {
            std::lock_guard<std::mutex> lock(mutex);
            gate_open = true;
            cv.notify_all();
        }
    };
    explicit StandInStore(State& state) : s_(state) {}

    SecretStatus read(std::string_view name, std::string& secret) override {
        std::unique_lock<std::mutex> lock(s_.mutex);
        s_.cv.wait(lock, [&] { return s_.gate_open; });
        ++s_.reads;
        secret.clear();
        if (s_.read_answer != SecretStatus::Ok) return s_.read_answer;
        auto it = s_.secrets.find(std::string(name));
        if (it == s_.secrets.end()) return SecretStatus::NotFound;
        secret = it->second;
        return SecretStatus::Ok;
    }
    SecretStatus write(std::string_view name, std::string_view label, std::string_view secret) override {
        std::lock_guard<std::mutex> lock(s_.mutex);
        ++s_.writes;
        if (s_.write_answer != SecretStatus::Ok) return s_.write_answer;
        s_.secrets[std::string(name)] = secret;
        s_.labels[std::string(name)] = label;
        return SecretStatus::Ok;
    }
    SecretStatus remove(std::string_view name) override {
        std::lock_guard<std::mutex> lock(s_.mutex);
        ++s_.removes;
        if (s_.write_answer != SecretStatus::Ok) return s_.write_answer;
        s_.secrets.erase(std::string(name));
        return SecretStatus::Ok;
    }

private:
    State& s_;
};

class ApiKeyringTest : public ::testing::Test {
protected:
    // Writes both keys into the files as file mode (or an older version) does.
    void write_older_files(const std::string& cloud, const std::string& search) {
        auto s = profile.start();
        s->cloud_api_key = cloud;
        s->search_api_key = search;
        ASSERT_TRUE(s->save_backend_settings());
        ASSERT_TRUE(s->save_search_settings());
    }
    bool save_both(SettingsStore& s) { return s.save_backend_settings() && s.save_search_settings(); }
    std::unique_ptr<SecretStore> stand_in() { return std::make_unique<StandInStore>(state); }

    KeyringProfile profile;
    StandInStore::State state;
};

TEST_F(ApiKeyringTest, TheKeyringsKeysWinAndSavesLeaveEmptyFieldsBehind) {
    write_older_files("sk-old-cloud", "sk-old-search");
    state.secrets = {{"cloud_api_key", kCloudKey}, {"search_api_key", kSearchKey}};
    auto s = profile.start();
    ApiKeyring keys(*s, stand_in());
    EXPECT_EQ(s->api_keyring, &keys);
    keys.start_read();
    keys.apply_read();
    EXPECT_TRUE(keys.in_use());
    EXPECT_EQ(s->cloud_api_key, kCloudKey);
    EXPECT_EQ(s->search_api_key, kSearchKey);
    EXPECT_TRUE(save_both(*s));
    EXPECT_EQ(profile.stored_cloud_key(), "");
    EXPECT_EQ(profile.stored_search_key(), "");
    EXPECT_EQ(state.labels["cloud_api_key"], gbk("Quillmate – DeepSeek API key"));
    EXPECT_EQ(state.labels["search_api_key"], gbk("Quillmate – 搜索 API key"));
    EXPECT_EQ(keys.take_warning(), "");
    profile.expect_nowhere(kCloudKey);
    profile.expect_nowhere(kSearchKey);
}

TEST_F(ApiKeyringTest, AnOlderFilesKeysAreUsedAndMoveInAtTheNextSave) {
    write_older_files(kCloudKey, kSearchKey);
    auto s = profile.start();
    ApiKeyring keys(*s, stand_in());
    keys.start_read();
    keys.apply_read();
    EXPECT_EQ(s->cloud_api_key, kCloudKey);
    EXPECT_EQ(s->search_api_key, kSearchKey);
    EXPECT_EQ(state.writes, 0);

    // Each dialog's save moves its own key.
    EXPECT_TRUE(s->save_backend_settings());
    EXPECT_EQ(state.secrets["cloud_api_key"], kCloudKey);
    EXPECT_EQ(profile.stored_cloud_key(), "");
    EXPECT_EQ(protect_text(profile.stored_search_key(), RecoverKey), kSearchKey);
    EXPECT_TRUE(s->save_search_settings());
    EXPECT_EQ(state.secrets["search_api_key"], kSearchKey);
    EXPECT_EQ(profile.stored_search_key(), "");
    profile.expect_nowhere(kCloudKey);

    // An emptied key leaves the keyring too.
    s->search_api_key.clear();
    EXPECT_TRUE(s->save_search_settings());
    EXPECT_EQ(state.secrets.count("search_api_key"), 0u);
}

TEST_F(ApiKeyringTest, FileModeNeverAsksTheKeyring) {
    profile.set_key_store("file");
    auto s = profile.start();
    ApiKeyring keys(*s, stand_in());
    keys.start_read();
    EXPECT_TRUE(keys.read_done());
    keys.apply_read();
    s->cloud_api_key = kCloudKey;
    s->search_api_key = kSearchKey;
    EXPECT_TRUE(save_both(*s));
    EXPECT_EQ(state.reads + state.writes + state.removes, 0);
    EXPECT_EQ(profile.stored_cloud_key(), protect_text(kCloudKey, ProtectKey));
    EXPECT_EQ(profile.stored_search_key(), protect_text(kSearchKey, ProtectKey));
}

// A session without a keyring writes exactly what file mode writes, silently.
TEST_F(ApiKeyringTest, NoKeyringOnTheSessionGivesTodaysFiles) {
    std::string file_mode_bytes[2];
    for (int keyring_missing = 0; keyring_missing < 2; ++keyring_missing) {
        KeyringProfile fresh;
        auto s = fresh.start();
        state.read_answer = state.write_answer = SecretStatus::Unavailable;
        std::unique_ptr<ApiKeyring> keys;
        if (keyring_missing) {
            keys = std::make_unique<ApiKeyring>(*s, stand_in());
            keys->start_read();
            keys->apply_read();
            EXPECT_FALSE(keys->in_use());
            EXPECT_EQ(keys->take_warning(), "");
        }
        s->cloud_api_key = kCloudKey;
        s->search_api_key = kSearchKey;
        EXPECT_TRUE(save_both(*s));
        file_mode_bytes[keyring_missing] =
            read_file(fresh.dir.file("localuser.data")) + "|" + read_file(fresh.dir.file("Quillmate.ini"));
    }
    EXPECT_EQ(file_mode_bytes[0], file_mode_bytes[1]);
    EXPECT_EQ(state.reads, 1);  // the store said at once that it is not there
    EXPECT_EQ(state.writes, 0);
}

// A keyring that refuses, when read or when written: the program goes on with
// the files for the rest of the run, says so once, asks the keyring nothing
// more (no second unlock prompt) and loses no key.
TEST_F(ApiKeyringTest, ARefusingKeyringFallsBackToTheFilesAndLosesNothing) {
    struct Case {
        const char* what;
        SecretStatus read_answer;
        SecretStatus write_answer;
        int reads, writes;
        const std::string* warning;
    };
    const Case cases[] = {
        {"read refused", SecretStatus::Failed, SecretStatus::Ok, 1, 0, &keyring_read_failed_message()},
        {"store refused", SecretStatus::Ok, SecretStatus::Failed, 2, 1, &keyring_store_failed_message()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyringProfile fresh;
        {
            auto s = fresh.start();
            s->cloud_api_key = kCloudKey;
            s->search_api_key = kSearchKey;
            ASSERT_TRUE(s->save_backend_settings() && s->save_search_settings());
        }
        StandInStore::State st;
        st.read_answer = c.read_answer;
        st.write_answer = c.write_answer;
        auto s = fresh.start();
        ApiKeyring keys(*s, std::make_unique<StandInStore>(st));
        keys.start_read();
        keys.apply_read();
        EXPECT_EQ(s->cloud_api_key, kCloudKey);
        EXPECT_TRUE(save_both(*s));
        EXPECT_FALSE(keys.in_use());
        EXPECT_EQ(keys.take_warning(), *c.warning);
        EXPECT_EQ(keys.take_warning(), "");
        // The keys stay in the files, protected as before.
        EXPECT_EQ(protect_text(fresh.stored_cloud_key(), RecoverKey), kCloudKey);
        EXPECT_EQ(protect_text(fresh.stored_search_key(), RecoverKey), kSearchKey);
        // Later saves do not ask again.
        EXPECT_TRUE(save_both(*s));
        EXPECT_EQ(st.reads, c.reads);
        EXPECT_EQ(st.writes, c.writes);
        auto again = fresh.start();
        EXPECT_EQ(again->cloud_api_key, kCloudKey);
        EXPECT_EQ(again->search_api_key, kSearchKey);
    }
}

// Start-up and the window's first moments never wait for the keyring: the
// read runs on its own thread while the file's keys are in place.
TEST_F(ApiKeyringTest, StartUpDoesNotWaitForTheKeyring) {
    write_older_files("sk-from-file", "");
    state.secrets = {{"cloud_api_key", kCloudKey}};
    state.gate_open = false;
    auto s = profile.start();
    ApiKeyring keys(*s, stand_in());
    bool called = false;
    keys.start_read([&] { called = true; });
    EXPECT_TRUE(keys.read_started());
    EXPECT_FALSE(keys.read_done());
    EXPECT_EQ(s->cloud_api_key, "sk-from-file");
    state.open_gate();
    keys.apply_read();  // waits for the read
    EXPECT_TRUE(keys.read_done());
    EXPECT_TRUE(called);
    EXPECT_EQ(s->cloud_api_key, kCloudKey);
    EXPECT_EQ(s->search_api_key, "");
}

// A key saved before the read was taken in is the user's: the read's older
// value does not overwrite it.
TEST_F(ApiKeyringTest, ASaveBeforeTheReadKeepsWhatTheUserTyped) {
    state.secrets = {{"cloud_api_key", "sk-stale"}};
    auto s = profile.start();
    ApiKeyring keys(*s, stand_in());
    keys.start_read();
    s->cloud_api_key = kCloudKey;
    EXPECT_TRUE(s->save_backend_settings());
    keys.apply_read();
    EXPECT_EQ(s->cloud_api_key, kCloudKey);
    EXPECT_EQ(state.secrets["cloud_api_key"], kCloudKey);
    EXPECT_EQ(profile.stored_cloud_key(), "");
}

TEST_F(ApiKeyringTest, TheKeyringForgetsItsStoreAndSettingsWhenItGoes) {
    auto s = profile.start();
    {
        ApiKeyring keys(*s, stand_in());
        keys.start_read([] {});
    }
    EXPECT_EQ(s->api_keyring, nullptr);
    s->cloud_api_key = kCloudKey;
    EXPECT_TRUE(s->save_backend_settings());
    EXPECT_EQ(profile.stored_cloud_key(), protect_text(kCloudKey, ProtectKey));
}

}  // namespace
}  // namespace qm::test
