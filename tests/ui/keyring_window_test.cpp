// The main window and the API keys of the keyring: the read starts only once
// the window is shown, Submit and the backend dialog wait for it, and a
// keyring that refuses is reported with a warning when the dialog opens.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/api_keyring.h"
#include "app/settings_store.h"
#include "tests/app/keyring_profile.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/settings/backend_dialog.h"
#include "ui/window_templates.h"
#include "ui_test_support.h"

namespace qm::test {
using namespace qm::ui;
namespace {

using qm::test::KeyringProfile;
using test::process_until;

constexpr int kCloudKeyBox = 1006;
const std::string kKeyringKey = "sk-from-keyring-31";
const std::string kFileKey = "sk-from-file-77";

// Holds its reads until the test opens the gate; the cloud key is there.
class GatedStore : public SecretStore {
public:
    SecretStatus read(std::string_view name, std::string& secret) override {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
        ++reads_;
        if (answer_ != SecretStatus::Ok) return answer_;
        if (name != "cloud_api_key") return SecretStatus::NotFound;
        secret = kKeyringKey;
        return SecretStatus::Ok;
    }
    SecretStatus write(std::string_view, std::string_view, std::string_view) override { return answer_; }
    SecretStatus remove(std::string_view) override { return answer_; }

    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    int reads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    SecretStatus answer_ = SecretStatus::Ok;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    int reads_ = 0;
};

class KeyringWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        message_seam::arm();
        message_seam::take_shown();
        auto older = profile.start();
        older->cloud_api_key = kFileKey;
        ASSERT_TRUE(older->save_backend_settings());
        settings = profile.start();
        auto owned = std::make_unique<GatedStore>();
        store = owned.get();
        keys = std::make_unique<ApiKeyring>(*settings, std::move(owned));
        window = std::make_unique<MainWindow>(*settings);
    }
    void TearDown() override {
        store->open();
        window.reset();
        keys.reset();
        message_seam::disarm();
    }
    void show_window() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(process_until([&] { return keys->read_started(); }));
    }
    // Opens the backend dialog with the settings button and returns what its
    // key box showed; the dialog is closed without OK.
    QString key_shown_by_backend_dialog() {
        QString shown = "<no dialog>";
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<BackendDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            poll.stop();
            shown = dialog->findChild<QLineEdit*>(QString::number(kCloudKeyBox))->text();
            dialog->reject();
        });
        poll.start();
        window->item<QPushButton>(kSettingsButton)->click();
        return shown;
    }

    KeyringProfile profile;
    std::unique_ptr<SettingsStore> settings;
    GatedStore* store = nullptr;
    std::unique_ptr<ApiKeyring> keys;
    std::unique_ptr<MainWindow> window;
};

TEST_F(KeyringWindowTest, TheReadStartsAfterTheWindowIsShownAndTheDialogWaitsForIt) {
    EXPECT_FALSE(keys->read_started()) << "nothing may ask the keyring before the window is shown";
    show_window();
    EXPECT_FALSE(keys->read_done());
    EXPECT_EQ(settings->cloud_api_key, kFileKey);
    // The gate opens while the click waits for the read.
    QTimer::singleShot(0, [&] { store->open(); });
    EXPECT_EQ(key_shown_by_backend_dialog(), QString::fromStdString(kKeyringKey));
    EXPECT_EQ(store->reads(), 2);
    EXPECT_TRUE(message_seam::take_shown().empty());
}

TEST_F(KeyringWindowTest, SubmitWaitsForTheRead) {
    show_window();
    QTimer::singleShot(0, [&] { store->open(); });
    // An empty question starts nothing, but Submit has waited for the keys.
    window->item<QPushButton>(kSubmitButton)->click();
    EXPECT_TRUE(keys->read_done());
    EXPECT_EQ(settings->cloud_api_key, kKeyringKey);
}

TEST_F(KeyringWindowTest, ARefusingKeyringIsReportedWhenTheDialogOpens) {
    store->answer_ = SecretStatus::Failed;
    store->open();
    show_window();
    EXPECT_EQ(key_shown_by_backend_dialog(), QString::fromStdString(kFileKey));
    std::vector<ShownMessage> shown = message_seam::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, keyring_read_failed_message());
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Warning);
    // Once per run.
    key_shown_by_backend_dialog();
    EXPECT_TRUE(message_seam::take_shown().empty());
    EXPECT_FALSE(keys->in_use());
}

}  // namespace
}  // namespace qm::test
