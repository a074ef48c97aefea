// The API keys against a real Secret Service (the gnome-keyring-daemon that
// tests/with_secret_service.sh starts on a private session bus), through the
// same desktop store the program uses; and the same program on a session with
// no bus at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/api_keyring.h"
#include "app/desktop_secret_store.h"
#include "platform/secret_service.h"
#include "tests/app/keyring_profile.h"

namespace qm::test {
namespace {

// The two keys are distinct strings so that TearDown and expect_nowhere can search captured output
// and every profile file for them without matching anything else.
const std::string kCloudKey = "sk-keyring-cloud-5d2b80";
const std::string kSearchKey = "sk-keyring-search-e41a97";

std::string in_keyring(const char* name) {
    std::string secret, error;
    const SecretServiceResult r = secret_service_lookup(kSecretApplication, name, secret, error);
    return r == SecretServiceResult::Ok ? secret : "<none>";
}

class KeyringServiceTest : public ::testing::Test {
protected:
    // Stops the test unless a Secret Service answers, then clears both entries so every test
    // starts from an empty keyring whatever an earlier test left there. Output capture starts only
    // after that, so the setup messages are never captured.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(secret_service_present(error)) << error << " (run through tests/with_secret_service.sh)";
        secret_service_clear(kSecretApplication, "cloud_api_key", error);
        secret_service_clear(kSecretApplication, "search_api_key", error);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        // Captured output is written back to stdout first so failure reports stay visible, then
        // checked for either key in plain text.
        const std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        std::fputs(output.c_str(), stdout);
        EXPECT_EQ(output.find(kCloudKey), std::string::npos);
        EXPECT_EQ(output.find(kSearchKey), std::string::npos);
    }

    // One run of the program up to the moment the keys were read.
    struct Run {
        std::unique_ptr<SettingsStore> settings;
        std::unique_ptr<ApiKeyring> keys;
    };
    // The order matters. The settings must have started before ApiKeyring wraps them, and
    // start_read followed by apply_read leaves any keys found in the keyring in the settings
    // fields before the run is handed back.
    Run start_run() {
        Run run;
        run.settings = profile.start();
        run.keys = std::make_unique<ApiKeyring>(*run.settings, make_desktop_secret_store());
        run.keys->start_read();
        run.keys->apply_read();
        return run;
    }

    KeyringProfile profile;
};

TEST_F(KeyringServiceTest, KeysStoredInTheKeyringComeBackAfterARestart) {
    {
        Run run = start_run();
        // With a keyring present and no key_store setting, the keyring is in use.
        EXPECT_TRUE(run.keys->in_use());
        run.settings->cloud_api_key = kCloudKey;
        run.settings->search_api_key = kSearchKey;
        EXPECT_TRUE(run.settings->save_backend_settings());
        EXPECT_TRUE(run.settings->save_search_settings());
        // An empty take_warning means the saves queued no warning for the user.
        EXPECT_EQ(run.keys->take_warning(), "");
    }
    EXPECT_EQ(in_keyring("cloud_api_key"), kCloudKey);
    EXPECT_EQ(in_keyring("search_api_key"), kSearchKey);
    // In keyring mode the key fields of both files are empty, and neither file holds the key plain
    // or protected.
    EXPECT_EQ(profile.stored_cloud_key(), "");
    EXPECT_EQ(profile.stored_search_key(), "");
    profile.expect_nowhere(kCloudKey);
    profile.expect_nowhere(kSearchKey);

    Run again = start_run();
    EXPECT_EQ(again.settings->cloud_api_key, kCloudKey);
    EXPECT_EQ(again.settings->search_api_key, kSearchKey);
}

TEST_F(KeyringServiceTest, AnOlderFilesEncipheredKeysMoveIntoTheKeyring) {
    {
        // An older version: no keyring, the keys enciphered in the files.
        auto older = profile.start();
        older->cloud_api_key = kCloudKey;
        older->search_api_key = kSearchKey;
        ASSERT_TRUE(older->save_backend_settings());
        ASSERT_TRUE(older->save_search_settings());
        EXPECT_EQ(profile.stored_cloud_key(), protect_text(kCloudKey, ProtectKey));
    }
    {
        Run run = start_run();
        EXPECT_EQ(run.settings->cloud_api_key, kCloudKey);
        EXPECT_EQ(run.settings->search_api_key, kSearchKey);
        // Reading the keys from the files alone moves nothing; the keyring stays empty until the
        // next save.
        EXPECT_EQ(in_keyring("cloud_api_key"), "<none>");
        EXPECT_TRUE(run.settings->save_backend_settings());
        EXPECT_TRUE(run.settings->save_search_settings());
    }
    // After the saves, the keys sit in the keyring and the files no longer hold them in any form.
    EXPECT_EQ(in_keyring("cloud_api_key"), kCloudKey);
    EXPECT_EQ(in_keyring("search_api_key"), kSearchKey);
    profile.expect_nowhere(kCloudKey);
    profile.expect_nowhere(kSearchKey);
    Run again = start_run();
    EXPECT_EQ(again.settings->cloud_api_key, kCloudKey);
    EXPECT_EQ(again.settings->search_api_key, kSearchKey);
}

TEST_F(KeyringServiceTest, FileModeKeepsTheKeysInTheFilesWithAKeyringPresent) {
    // key_store=file keeps the keyring unused even though the Secret Service is running.
    profile.set_key_store("file");
    {
        Run run = start_run();
        EXPECT_FALSE(run.keys->in_use());
        run.settings->cloud_api_key = kCloudKey;
        run.settings->search_api_key = kSearchKey;
        EXPECT_TRUE(run.settings->save_backend_settings());
        EXPECT_TRUE(run.settings->save_search_settings());
    }
    EXPECT_EQ(in_keyring("cloud_api_key"), "<none>");
    EXPECT_EQ(in_keyring("search_api_key"), "<none>");
    // In file mode the stored fields are exactly the protect_text forms, so older readers of the
    // files still work.
    EXPECT_EQ(profile.stored_cloud_key(), protect_text(kCloudKey, ProtectKey));
    EXPECT_EQ(profile.stored_search_key(), protect_text(kSearchKey, ProtectKey));
    Run again = start_run();
    EXPECT_EQ(again.settings->cloud_api_key, kCloudKey);
}

// Without any session bus the program is file mode: nothing to wait for,
// nothing to warn about, the keys in the files as before.
TEST_F(KeyringServiceTest, NoSessionBusMeansFileModeWithoutAWarning) {
    // Removing the bus address and pointing XDG_RUNTIME_DIR at an empty folder leaves no session
    // bus to find. The old values are kept so the environment can be set back for the later lookup
    // and for other tests.
    TempFolder runtime;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string old_address = address ? address : "";
    const std::string old_runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    {
        Run run = start_run();
        EXPECT_FALSE(run.keys->in_use());
        EXPECT_EQ(run.keys->take_warning(), "");
        run.settings->cloud_api_key = kCloudKey;
        EXPECT_TRUE(run.settings->save_backend_settings());
        EXPECT_EQ(profile.stored_cloud_key(), protect_text(kCloudKey, ProtectKey));
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
    // Checked only after the bus address is back, so this lookup reaches the real keyring.
    EXPECT_EQ(in_keyring("cloud_api_key"), "<none>");
}

}  // namespace
}  // namespace qm::test
