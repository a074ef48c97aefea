#pragma once
// A profile folder for the keyring tests: a started SettingsStore on it, and
// what its two files hold as the key fields.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/backend_settings_file.h"
#include "app/credential_protection.h"
#include "app/settings_store.h"
#include "app/startup_messages.h"
#include "platform/ini_file.h"
#include "tests/platform/temp_folder.h"

namespace qm::test {

class QuietMessages : public StartupMessages {
public:
    void show_message(const std::string&) override {}
};

class KeyringProfile {
public:
    std::unique_ptr<SettingsStore> start() {
        auto s = std::make_unique<SettingsStore>(dir.path());
        QuietMessages messages;
        s->startup(messages);
        return s;
    }
    // The key fields as stored: field 8 of "localuser.data" and
    // "bocha search"/api_key of the INI file.
    std::string stored_cloud_key() const {
        BackendSettings fields;
        std::string stored;
        EXPECT_EQ(decode_backend_settings(read_file(dir.file("localuser.data")), fields, stored), kBackendFieldCount);
        return stored;
    }
    std::string stored_search_key() const {
        std::string stored;
        EXPECT_TRUE(ini_read_value(dir.file("Quillmate.ini"), "bocha search", "api_key", stored));
        return stored;
    }
    void set_key_store(const char* mode) {
        ini_write_value(dir.file("Quillmate.ini"), "setting", "key_store", mode, 0600);
    }
    // No file of the profile holds the key, in plain text or protected.
    void expect_nowhere(const std::string& key) const {
        EXPECT_EQ(files_containing(dir.path(), key), "") << "plain key in a file";
        EXPECT_EQ(files_containing(dir.path(), protect_text(key, ProtectKey)), "") << "protected key in a file";
    }

    TempFolder dir;
};

}  // namespace qm::test
