// The four settings dialogs, driven through their controls (found by resource
// number) on the offscreen platform, against a settings store in a temporary
// folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/settings_store.h"
#include "app/startup_messages.h"
#include "search/search_prompt.h"
#include "tests/platform/temp_folder.h"
#include "tests/ui/fake_server.h"
#include "tests/ui/ui_test_support.h"
#include "ui/gbk_text.h"
#include "ui/message_box.h"
#include "ui/settings/api_params_dialog.h"
#include "ui/settings/backend_dialog.h"
#include "ui/settings/search_prompt_dialog.h"
#include "ui/settings/search_settings_dialog.h"
#include "ui/settings/settings_rules.h"
#include "util/encoding.h"

namespace qm::test {
using namespace qm::ui;
namespace {

// Drops every startup message, so SetUp's settings.startup shows nothing.
class NoMessages : public StartupMessages {
public:
    void show_message(const std::string&) override {}
};

class SettingsDialogsTest : public ::testing::Test {
protected:
    // Starts the store in the temporary folder, then arms the message record and empties it, so
    // shown_message reports only messages from the test body.
    void SetUp() override {
        NoMessages messages;
        settings.startup(messages);
        message_seam::arm();
        message_seam::take_shown();
    }
    void TearDown() override { message_seam::disarm(); }

    // Sets an edit box as a paste would (validators of digits-only boxes see
    // typing only).
    static void set_text(QWidget* dialog, int id, const char* utf8) {
        control<QLineEdit>(dialog, id)->setText(QString::fromUtf8(utf8));
    }
    // OK is the control with resource number 1 in every dialog tested here.
    static void press_ok(QWidget* dialog) { control<QPushButton>(dialog, 1)->click(); }
    static std::string text_of(QWidget* dialog, int id) { return control_text(find_control(dialog, id)); }

    // The one message shown since the last call, or "" when none was.
    static std::string shown_message(MessageIcon* icon = nullptr) {
        // take_shown empties the record, so each call reports only what was shown since the
        // previous call.
        std::vector<ShownMessage> shown = message_seam::take_shown();
        if (shown.empty()) return {};
        // A second message fails the test, but the first one is still returned so the caller's
        // checks run.
        EXPECT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown.front().caption, gbk("提示"));
        if (icon) *icon = shown.front().icon;
        return shown.front().text;
    }

    // Declared before settings, so it is built first; members are initialised in declaration
    // order, and settings reads dir.path().
    test::TempFolder dir;
    SettingsStore settings{dir.path()};
};

TEST_F(SettingsDialogsTest, ApiParametersOutsideTheirRangeBecomeDefaults) {
    // A case sets only the boxes it tests. The want_ defaults are the values the dialog falls back
    // to, so an out-of-range entry must come back as 4096, 0.0, 1.0 or 1.0.
    struct Case {
        const char* max_tokens = "4096";
        const char* penalty = "0.00";
        const char* temperature = "1.00";
        const char* top_p = "1.00";
        int want_max_tokens = 4096;
        double want_penalty = 0.0;
        double want_temperature = 1.0;
        double want_top_p = 1.0;
    };
    // The boundaries follow from the cases. For max_tokens, "8192" is kept while "8193", "0", "-5"
    // and "12x" fall back to 4096. For penalty, "-2" is kept while "2.5", "abc" and "nan" fall
    // back to 0. For temperature, "3" falls back to 1. For top_p, "0" is kept while "1.01" falls
    // back to 1.
    const Case cases[] = {
        {.max_tokens = "0"},
        {.max_tokens = "8193"},
        {.max_tokens = "-5"},
        {.max_tokens = "8192", .want_max_tokens = 8192},
        {.max_tokens = "12x"},
        {.penalty = "2.5"},
        {.penalty = "-2", .want_penalty = -2.0},
        {.penalty = "abc"},
        {.penalty = "nan"},
        {.temperature = "0.7", .want_temperature = 0.7},
        {.temperature = "3"},
        {.top_p = "1.01"},
        {.top_p = "0", .want_top_p = 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.max_tokens) + " " + c.penalty + " " + c.temperature + " " + c.top_p);
        // Start from values that differ from every default, so a correction shows.
        settings.max_tokens = 100;
        settings.presence_penalty = 1.5;
        settings.temperature = 0.3;
        settings.top_p = 0.4;
        ApiParamsDialog dialog(settings);
        dialog.show();
        // 1030 is max tokens, 1021 presence penalty, 1031 temperature and 1032 top_p.
        set_text(&dialog, 1030, c.max_tokens);
        set_text(&dialog, 1021, c.penalty);
        set_text(&dialog, 1031, c.temperature);
        set_text(&dialog, 1032, c.top_p);
        press_ok(&dialog);
        // Even corrected input closes the dialog as accepted.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(settings.max_tokens, c.want_max_tokens);
        EXPECT_DOUBLE_EQ(settings.presence_penalty, c.want_penalty);
        EXPECT_DOUBLE_EQ(settings.temperature, c.want_temperature);
        EXPECT_DOUBLE_EQ(settings.top_p, c.want_top_p);
        EXPECT_EQ(shown_message(), "");  // corrections are silent
    }
}

TEST_F(SettingsDialogsTest, ApiParametersAreSavedAndShownWithTwoDecimals) {
    {
        // The first dialog is destroyed at the end of this block, so the reopened one can get its
        // values only from the store.
        ApiParamsDialog dialog(settings);
        EXPECT_EQ(text_of(&dialog, 1030), "4096");
        // The default temperature 1 is shown with two decimals, and a typed "0.7" is saved and
        // shown as "0.70".
        EXPECT_EQ(text_of(&dialog, 1031), "1.00");
        set_text(&dialog, 1031, "0.7");
        set_text(&dialog, 1030, "2048");
        press_ok(&dialog);
    }
    EXPECT_EQ(settings.read_setting("api parameter", "temperature", ""), "0.70");
    EXPECT_EQ(settings.read_setting("api parameter", "max_tokens", ""), "2048");
    ApiParamsDialog reopened(settings);
    EXPECT_EQ(text_of(&reopened, 1031), "0.70");
    EXPECT_EQ(text_of(&reopened, 1021), "0.00");
}

TEST_F(SettingsDialogsTest, SettingsThatCannotBeWrittenAreReportedAndStillApply) {
    // A folder where the files should be: nothing can be written there.
    ASSERT_EQ(::mkdir(settings.ini_path.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(search_prompt_path(settings.prompt_dir).c_str(), 0700), 0);
    const std::string report = gbk("设置未能保存到文件，本次修改仅在程序运行期间有效！");

    ApiParamsDialog params(settings);
    set_text(&params, 1031, "0.7");
    press_ok(&params);
    MessageIcon icon = MessageIcon::None;
    // A failed write gives one warning. The dialog still closes as accepted, and the value applies
    // in memory.
    EXPECT_EQ(shown_message(&icon), report);
    EXPECT_EQ(icon, MessageIcon::Warning);
    EXPECT_EQ(params.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(settings.temperature, 0.7);

    SearchPromptDialog prompt(settings);
    control<QPlainTextEdit>(&prompt, 1038)->setPlainText(QString::fromUtf8("新提示"));
    press_ok(&prompt);
    EXPECT_EQ(shown_message(), report);
    EXPECT_EQ(settings.web_search_prompt, gbk("新提示"));

    // Where the files can be written, nothing is reported.
    ASSERT_EQ(::rmdir(settings.ini_path.c_str()), 0);
    ApiParamsDialog again(settings);
    press_ok(&again);
    EXPECT_EQ(shown_message(), "");
}

TEST_F(SettingsDialogsTest, SearchResultCountMustBeOneToHundred) {
    struct Case {
        const char* count;
        bool accepted;
    };
    const Case cases[] = {{"0", false}, {"101", false}, {"-3", false}, {"abc", false},
                          {"", false},  {"100", true},  {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Reset on each pass because an accepted case changes both values.
        settings.ret_count = 10;
        settings.search_api_key = "old";
        SearchSettingsDialog dialog(settings);
        dialog.show();
        // The key is typed with spaces around it, to show below that it is stored untrimmed.
        set_text(&dialog, 1006, " new key ");
        set_text(&dialog, 1035, c.count);
        press_ok(&dialog);
        MessageIcon icon = MessageIcon::None;
        const std::string message = shown_message(&icon);
        if (c.accepted) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // atoi turns "100" into 100 and "1" into 1.
            EXPECT_EQ(settings.ret_count, std::atoi(c.count));
            EXPECT_EQ(settings.search_api_key, " new key ");  // stored as typed
            // The count is also written to the ini file, under "bocha search", as the typed text.
            EXPECT_EQ(settings.read_setting("bocha search", "ret_count", ""), c.count);
        } else {
            EXPECT_EQ(message, gbk("请在[0 ~ 100]之间填写返回条数！"));
            EXPECT_EQ(icon, MessageIcon::Warning);
            // A refused count also leaves the key unstored, so the count is checked before any
            // setting is written.
            EXPECT_TRUE(dialog.isVisible());  // stays open with the input in place
            EXPECT_EQ(text_of(&dialog, 1035), c.count);
            EXPECT_EQ(settings.ret_count, 10);
            EXPECT_EQ(settings.search_api_key, "old");
        }
    }
}

TEST_F(SettingsDialogsTest, SearchDialogFillsAndStoresEverySetting) {
    settings.search_base_url = "";
    // With summary 0, checkbox 1036 starts unchecked; checking it must store 1.
    settings.summary = 0;
    SearchSettingsDialog dialog(settings);
    EXPECT_EQ(text_of(&dialog, 1008), "");
    EXPECT_FALSE(is_checked(find_control(&dialog, 1036)));
    EXPECT_FALSE(control<QLineEdit>(&dialog, 1008)->isReadOnly());
    EXPECT_EQ(control<QLineEdit>(&dialog, 1006)->echoMode(), QLineEdit::Password);
    set_checked(find_control(&dialog, 1036), true);
    press_ok(&dialog);
    EXPECT_EQ(settings.search_base_url, std::string(kDefaultSearchBaseUrl));  // an empty URL becomes the default
    EXPECT_EQ(settings.summary, 1);
    EXPECT_EQ(settings.read_setting("bocha search", "summary", ""), "1");
}

TEST_F(SettingsDialogsTest, ServiceTestWithABlankKeyAsksForTheKeyAndStaysOpen) {
    SearchSettingsDialog dialog(settings);
    dialog.show();
    // A key of spaces only counts as blank.
    set_text(&dialog, 1006, "   ");
    control<QPushButton>(&dialog, 1037)->click();
    MessageIcon icon = MessageIcon::None;
    EXPECT_EQ(shown_message(&icon), gbk("请填写从博查官网申请的API Key！"));
    EXPECT_EQ(icon, MessageIcon::Information);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(settings.search_api_key, "");  // the test saves nothing

    // Enter on the focused test button runs the test, not OK.
    QWidget* test_button = find_control(&dialog, 1037);
    test_button->setFocus();
    // Return on the focused test button (1037) must run the test again, giving the same message,
    // and must not accept the dialog.
    QTest::keyClick(test_button, Qt::Key_Return);
    EXPECT_EQ(shown_message(&icon), gbk("请填写从博查官网申请的API Key！"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(SettingsDialogsTest, ServiceTestAsksTheShownAddressWithTheShownKeyAndSavesNothing) {
    // This server accepts only the key K1.
    test::FakeServer server("fake_search.py", {"--require-key", "K1"});
    ASSERT_TRUE(server.started());
    struct Case {
        std::string base_url;
        const char* key;
        const char* want;  // UTF-8
        MessageIcon icon;
    };
    // " K1 " succeeds, so the test button trims the key before sending it. K2 gets the server's
    // 401. Port 1 on loopback has no server, which gives the unreachable-address message.
    const Case cases[] = {
        {server.base_url(), " K1 ", "接口已调通，账户余额为：88.00元", MessageIcon::Information},
        {server.base_url(), "K2", "服务器返回错误码401，错误详情：Invalid API KEY！", MessageIcon::Stop},
        {"http://127.0.0.1:1", "K1", "无法访问该网址！", MessageIcon::Stop},
    };
    // Remembered so each pass can check that the test button left the stored URL alone.
    const std::string stored_url = settings.search_base_url;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        SearchSettingsDialog dialog(settings);
        dialog.show();
        // The test asks the address typed in the box, not the stored one.
        control<QLineEdit>(&dialog, 1008)->setText(QString::fromStdString(c.base_url));
        set_text(&dialog, 1006, c.key);
        control<QPushButton>(&dialog, 1037)->click();
        MessageIcon icon = MessageIcon::None;
        EXPECT_EQ(shown_message(&icon), gbk(c.want));
        EXPECT_EQ(icon, c.icon);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(settings.search_base_url, stored_url);
        EXPECT_EQ(settings.search_api_key, "");
        // The fallback "none" tells a key missing from the file apart from an empty one written
        // there.
        EXPECT_EQ(settings.read_setting("bocha search", "api_key", "none"), "none");
    }
}

TEST_F(SettingsDialogsTest, BackendDialogChecksAddressAndKey) {
    // Each field a case leaves out expects the stored value unchanged, and the key expects
    // "stored".
    struct Case {
        const char* name;
        bool local;
        const char* local_url = "http://127.0.0.1:11434";
        const char* cloud_url = "https://api.example.com";
        const char* key = "";
        const char* want_message = nullptr;  // UTF-8; null: closes with OK
        const char* want_local_url = "http://127.0.0.1:11434";
        const char* want_cloud_url = "https://api.example.com";
        const char* want_key = "stored";
    };
    // In the local cases the address is trimmed and the key kept as typed. In the cloud cases the
    // key is trimmed and an emptied base URL falls back to the default URL, even when the missing
    // key then keeps the dialog open.
    const Case cases[] = {
        {.name = "blank address",
         .local = true,
         .local_url = "   ",
         .want_message = "请填写本地部署Deepseek的服务器访问地址！"},
        {.name = "local trims the address, keeps the key as typed",
         .local = true,
         .local_url = "  http://10.0.0.2:8080  ",
         .key = " k ",
         .want_local_url = "http://10.0.0.2:8080",
         .want_key = " k "},
        {.name = "empty cloud key", .local = false, .key = "  ", .want_message = "请填写从Deepseek官网申请的API Key！"},
        {.name = "emptied base URL becomes the default",
         .local = false,
         .cloud_url = "",
         .key = "",
         .want_message = "请填写从Deepseek官网申请的API Key！",
         .want_cloud_url = "https://api.deepseek.com"},
        {.name = "cloud trims the key", .local = false, .key = " sk-1 ", .want_key = "sk-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.use_local_backend = c.local ? 0 : 1;  // the dialog flips it
        settings.stream = 1;
        settings.local_base_url = "http://127.0.0.1:11434";
        settings.cloud_base_url = "https://api.example.com";
        settings.cloud_api_key = "stored";
        BackendDialog dialog(settings);
        dialog.show();
        // 1011 is the local radio button and 1012 the cloud one. 1013 is cleared, so stream must
        // become 0.
        set_checked(find_control(&dialog, c.local ? 1011 : 1012), true);
        set_checked(find_control(&dialog, 1013), false);
        set_text(&dialog, 1007, c.local_url);
        set_text(&dialog, 1008, c.cloud_url);
        set_text(&dialog, 1006, c.key);
        press_ok(&dialog);
        MessageIcon icon = MessageIcon::None;
        const std::string message = shown_message(&icon);
        // The switches take effect before the checks, whatever they find.
        EXPECT_EQ(settings.use_local_backend, c.local ? 1 : 0);
        EXPECT_EQ(settings.stream, 0);
        EXPECT_EQ(settings.local_base_url, c.want_local_url);
        EXPECT_EQ(settings.cloud_base_url, c.want_cloud_url);
        EXPECT_EQ(settings.cloud_api_key, c.want_key);
        // A refusal uses the Information icon and leaves the dialog open; with no message, OK
        // accepts.
        if (c.want_message) {
            EXPECT_EQ(message, gbk(c.want_message));
            EXPECT_EQ(icon, MessageIcon::Information);
            EXPECT_TRUE(dialog.isVisible());
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
    }
}

// The cases give these rules: blank input becomes the default, and surrounding spaces and a
// trailing slash are removed while letter case is kept. The scheme must be http or https, and the
// host must be non-empty without spaces. A port must be digits and no more than 65535. A tab
// anywhere is refused.
TEST(BaseUrlRule, WebAddressesWithAHostOnly) {
    const struct {
        const char* typed;
        const char* stored;  // null: refused
    } cases[] = {
        {.typed = "", .stored = "https://default.example"},
        {.typed = "   ", .stored = "https://default.example"},
        {.typed = "  http://127.0.0.1:18080  ", .stored = "http://127.0.0.1:18080"},
        {.typed = "https://gw.example.com/deepseek/", .stored = "https://gw.example.com/deepseek"},
        {.typed = "HTTPS://API.example.com", .stored = "HTTPS://API.example.com"},
        {.typed = "127.0.0.1:18080", .stored = nullptr},
        {.typed = "ftp://example.com", .stored = nullptr},
        {.typed = "http://", .stored = nullptr},
        {.typed = "http:///path", .stored = nullptr},
        {.typed = "http://:8080", .stored = nullptr},
        {.typed = "http://host:99999", .stored = nullptr},
        {.typed = "http://host:80ab", .stored = nullptr},
        {.typed = "http://host:", .stored = nullptr},
        {.typed = "http://ho st", .stored = nullptr},
        {.typed = "http://host/\tx", .stored = nullptr},
    };
    for (const auto& c : cases) {
        // The second argument is the address returned for empty or blank input.
        const std::optional<std::string> got = accepted_base_url(c.typed, "https://default.example");
        if (c.stored) {
            EXPECT_EQ(got, std::optional<std::string>(c.stored)) << c.typed;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.typed;
        }
    }
}

// Both "Base URL" boxes take an address: a stand-in server or a company
// gateway. What is not a web address is refused and the dialog stays open
// with nothing stored.
TEST_F(SettingsDialogsTest, BaseUrlBoxesAreEditableAndRefuseWhatIsNotAWebAddress) {
    // Both dialogs use this one refusal text.
    const std::string refused = gbk("Base URL 应为以 http:// 或 https:// 开头、带有主机名的网址！");
    settings.use_local_backend = 0;
    settings.cloud_base_url = "https://api.deepseek.com";
    settings.cloud_api_key = "old";
    {
        BackendDialog dialog(settings);
        dialog.show();
        EXPECT_FALSE(control<QLineEdit>(&dialog, 1008)->isReadOnly());
        // An address without a scheme is refused, and the new key is not stored either, so the
        // address is checked before anything is written.
        set_text(&dialog, 1008, "127.0.0.1:18080");
        set_text(&dialog, 1006, "sk-new");
        press_ok(&dialog);
        MessageIcon icon = MessageIcon::None;
        EXPECT_EQ(shown_message(&icon), refused);
        EXPECT_EQ(icon, MessageIcon::Warning);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(settings.cloud_base_url, "https://api.deepseek.com");
        EXPECT_EQ(settings.cloud_api_key, "old");

        set_text(&dialog, 1008, " http://127.0.0.1:18080/ ");
        press_ok(&dialog);
        EXPECT_EQ(shown_message(), "");
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(settings.cloud_base_url, "http://127.0.0.1:18080");
        EXPECT_EQ(settings.cloud_api_key, "sk-new");
    }
    {
        const std::string stored = settings.search_base_url;
        SearchSettingsDialog dialog(settings);
        dialog.show();
        set_text(&dialog, 1008, "localhost:18081");
        // The test button refuses the address with the same text before it asks any server.
        control<QPushButton>(&dialog, 1037)->click();
        EXPECT_EQ(shown_message(), refused) << "the service test asks no address that OK would refuse";
        press_ok(&dialog);
        EXPECT_EQ(shown_message(), refused);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(settings.search_base_url, stored);

        set_text(&dialog, 1008, "http://127.0.0.1:18081");
        press_ok(&dialog);
        EXPECT_EQ(shown_message(), "");
        EXPECT_EQ(settings.search_base_url, "http://127.0.0.1:18081");
        EXPECT_EQ(settings.read_setting("bocha search", "base_url", ""), "http://127.0.0.1:18081");
    }
}

TEST_F(SettingsDialogsTest, BackendModelListsSelectByPrefixAndKeepAnUnknownModel) {
    settings.local_model = "DeepSeek-R1:14B";
    settings.cloud_model = "gpt-x";
    BackendDialog dialog(settings);
    auto* local = control<QComboBox>(&dialog, 1004);
    auto* cloud = control<QComboBox>(&dialog, 1010);
    // The local list holds the seven built-in names.
    ASSERT_EQ(local->count(), 7);
    EXPECT_EQ(local->itemText(6), QStringLiteral("deepseek-r1:671b"));
    // The stored "DeepSeek-R1:14B" selects the fourth item, "deepseek-r1:14b", despite the
    // different letter case; OK then stores the item's own spelling.
    EXPECT_EQ(local->currentIndex(), 3);
    EXPECT_EQ(cloud->currentIndex(), -1);  // not one of the items: no selection
    EXPECT_TRUE(is_checked(find_control(&dialog, 1011)));
    // The startup defaults give a checked local radio button (1011) and a checked stream box
    // (1013).
    EXPECT_TRUE(is_checked(find_control(&dialog, 1013)));
    press_ok(&dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(settings.local_model, "deepseek-r1:14b");
    EXPECT_EQ(settings.cloud_model, "gpt-x");  // no selection leaves it as it was
}

TEST_F(SettingsDialogsTest, PromptEditorSavesTheTextWithCrLf) {
    SearchPromptDialog dialog(settings);
    // A fresh store shows the default search prompt.
    EXPECT_EQ(text_of(&dialog, 1038), default_search_prompt());
    control<QPlainTextEdit>(&dialog, 1038)->setPlainText(QString::fromUtf8("第一行\n第二行"));
    press_ok(&dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The typed "\n" is stored, in memory and in the prompt file, as "\r\n".
    const std::string want = gbk("第一行\r\n第二行");
    EXPECT_EQ(settings.web_search_prompt, want);
    EXPECT_EQ(test::read_file(search_prompt_path(settings.prompt_dir)), want);
}

TEST_F(SettingsDialogsTest, EnterConfirmsExceptInThePromptTextAndEscapeChangesNothing) {
    {
        ApiParamsDialog dialog(settings);
        dialog.show();
        set_text(&dialog, 1030, "1234");
        // Escape in an edit box rejects the dialog, and max tokens keeps the default 4096.
        QTest::keyClick(find_control(&dialog, 1030), Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(settings.max_tokens, 4096);
    }
    {
        ApiParamsDialog dialog(settings);
        dialog.show();
        set_text(&dialog, 1030, "1234");
        // Return in another edit box still confirms the dialog and stores 1234 from box 1030.
        QTest::keyClick(find_control(&dialog, 1031), Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(settings.max_tokens, 1234);
    }
    {
        SearchPromptDialog dialog(settings);
        dialog.show();
        auto* text = control<QPlainTextEdit>(&dialog, 1038);
        text->setPlainText("a");
        text->moveCursor(QTextCursor::End);
        // In the prompt text, Return inserts a line break, read back as CRLF, and does not close
        // the dialog.
        QTest::keyClick(text, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(text_of(&dialog, 1038), "a\r\n");
    }
}

TEST_F(SettingsDialogsTest, PromptEditorStretchesTheTextAndKeepsOkInTheCorner) {
    SearchPromptDialog dialog(settings);
    dialog.show();
    const QSize designed = dialog.size();
    QWidget* text = find_control(&dialog, 1038);
    QWidget* ok = find_control(&dialog, 1);
    const QRect text_before = text->geometry();
    const QRect ok_before = ok->geometry();

    // Growing the dialog by 150x90 grows the text box by exactly that much and moves OK by the
    // same amount, so OK stays anchored to the bottom-right corner.
    dialog.resize(designed + QSize(150, 90));
    EXPECT_EQ(text->geometry(), text_before.adjusted(0, 0, 150, 90));
    EXPECT_EQ(ok->geometry(), ok_before.translated(150, 90));

    // The designed size is the minimum: shrinking is clamped, and every control returns to its
    // designed place.
    dialog.resize(designed - QSize(100, 100));  // below the designed size
    EXPECT_EQ(dialog.size(), designed);
    EXPECT_EQ(text->geometry(), text_before);
    EXPECT_EQ(ok->geometry(), ok_before);
}

}  // namespace
}  // namespace qm::test

// --- The backend dialog's model lists -------------------------------------

namespace qm::test {
using namespace qm::ui;
namespace {

using test::FakeServer;
using test::process_until;

std::vector<std::string> items_of(QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
    return out;
}

std::string note_of(QWidget* dialog, int id) { return control<QLabel>(dialog, id)->text().toStdString(); }

// The requests a stand-in recorded, each as its exact bytes.
std::vector<std::string> recorded(const QString& folder) {
    std::vector<std::string> out;
    // Files are listed in name order, so requests come back in the order of their file names; a
    // file that cannot be opened is skipped.
    for (const QString& name : QDir(folder).entryList({"*.http"}, QDir::Files, QDir::Name)) {
        QFile f(QDir(folder).filePath(name));
        if (f.open(QIODevice::ReadOnly)) out.push_back(f.readAll().toStdString());
    }
    return out;
}

// The built-in local names, in the order the list shows them.
const std::vector<std::string> kSeven = {"deepseek-r1:1.5b", "deepseek-r1:7b",  "deepseek-r1:8b",  "deepseek-r1:14b",
                                         "deepseek-r1:32b",  "deepseek-r1:70b", "deepseek-r1:671b"};
constexpr const char* kLocalNote = "未能从部署网址获取模型列表，仅列出内置模型。";
constexpr const char* kCloudNote = "未能从Base URL获取模型列表，仅列出内置模型。";

// A loopback address on which nothing listens (bound, then released).
std::string unreachable_url() {
    // The zeroed address asks for port 0, so bind picks a free loopback port and getsockname reads
    // it back; once the socket is closed, nothing listens on that port.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

TEST_F(SettingsDialogsTest, LocalModelListFollowsTheServer) {
    struct Case {
        const char* name;
        // An empty args starts no server, and the dialog gets the unreachable address.
        std::vector<std::string> args{};
        std::vector<std::string> extra{};  // after the seven built-in names
        bool note = false;
    } cases[] = {
        {.name = "the server's models in its order, without duplicates and embedding models",
         .args = {"--tags", "deepseek-r1:7b,llama3.2:latest,qwen2.5:7b", "--embedding", "nomic-embed-text"},
         .extra = {"llama3.2:latest", "qwen2.5:7b"}},
        {.name = "a server that does not report capabilities lists everything",
         .args = {"--tags", "llama3.2:latest", "--embedding", "nomic-embed-text", "--no-capabilities"},
         .extra = {"llama3.2:latest", "nomic-embed-text"}},
        {.name = "no model list on the server", .args = {"--no-tags"}, .note = true},
        {.name = "nothing listening", .note = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeServer> server;
        if (!c.args.empty()) {
            server = std::make_unique<FakeServer>("fake_local.py", c.args);
            ASSERT_TRUE(server->started());
        }
        settings.use_local_backend = 1;
        settings.local_base_url = server ? server->base_url() : unreachable_url();
        settings.local_model = "deepseek-r1:7b";
        BackendDialog dialog(settings);
        dialog.show();
        auto* box = control<QComboBox>(&dialog, 1004);
        EXPECT_EQ(items_of(box), kSeven) << "the built-in names at once, before any answer";
        // Expected list: the seven built-in names first, then the server's extra models.
        std::vector<std::string> want = kSeven;
        want.insert(want.end(), c.extra.begin(), c.extra.end());
        // Note cases wait for the note label (1014) to fill; the others wait for the exact
        // expected list.
        ASSERT_TRUE(process_until([&] { return c.note ? !note_of(&dialog, 1014).empty() : items_of(box) == want; }));
        EXPECT_EQ(items_of(box), want);
        EXPECT_EQ(note_of(&dialog, 1014), c.note ? kLocalNote : "");
        // The stored model stays selected while the list is refilled.
        EXPECT_EQ(box->currentText().toStdString(), "deepseek-r1:7b");
        EXPECT_TRUE(message_seam::take_shown().empty()) << "a note, never a message box";
    }
}

TEST_F(SettingsDialogsTest, StoredLocalModelStaysSelectable) {
    FakeServer server("fake_local.py", {"--tags", "llama3.2:latest"});
    ASSERT_TRUE(server.started());
    settings.use_local_backend = 1;
    settings.local_base_url = server.base_url();
    // A stored model that neither the built-in names nor the server list.
    settings.local_model = "mistral:latest";
    BackendDialog dialog(settings);
    dialog.show();
    auto* box = control<QComboBox>(&dialog, 1004);
    EXPECT_EQ(box->currentText().toStdString(), "mistral:latest");
    ASSERT_TRUE(process_until([&] { return box->findText("llama3.2:latest") >= 0; }));
    EXPECT_EQ(box->currentText().toStdString(), "mistral:latest");
    // The stored model is added to the list, so OK keeps it.
    EXPECT_GE(box->findText("mistral:latest"), 0);
    press_ok(&dialog);
    EXPECT_EQ(settings.local_model, "mistral:latest");

    BackendDialog again(settings);
    again.show();
    auto* list = control<QComboBox>(&again, 1004);
    ASSERT_TRUE(process_until([&] { return list->findText("llama3.2:latest") >= 0; }));
    // Picking a model from the server's list replaces the stored one on OK.
    list->setCurrentIndex(list->findText("llama3.2:latest"));
    press_ok(&again);
    EXPECT_EQ(settings.local_model, "llama3.2:latest");
}

TEST_F(SettingsDialogsTest, EditingTheAddressAsksAgainOnceItRests) {
    QTemporaryDir records;
    // Only the second server records its requests, so the count below sees just the asks that
    // follow the edit.
    const QString second_record = records.filePath("second");
    FakeServer first("fake_local.py", {"--tags", "one:1"});
    FakeServer second("fake_local.py", {"--tags", "two:2", "--record", second_record.toStdString()});
    ASSERT_TRUE(first.started() && second.started());
    settings.use_local_backend = 1;
    settings.local_base_url = first.base_url();
    BackendDialog dialog(settings);
    dialog.show();
    auto* box = control<QComboBox>(&dialog, 1004);
    ASSERT_TRUE(process_until([&] { return box->findText("one:1") >= 0; }));
    auto* url = control<QLineEdit>(&dialog, 1007);
    url->selectAll();
    QTest::keyClicks(url, QString::fromStdString(second.base_url()));  // one edit per character
    ASSERT_TRUE(process_until([&] { return box->findText("two:2") >= 0; }));
    // Items from the first server are gone once the second server answers.
    EXPECT_LT(box->findText("one:1"), 0);
    int tags = 0;
    // rfind(..., 0) == 0 tests for a prefix, so only requests starting with "GET /api/tags " are
    // counted.
    for (const std::string& r : recorded(second_record)) tags += r.rfind("GET /api/tags ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(tags, 1) << "typing asks once, after the address rested";
}

TEST_F(SettingsDialogsTest, ClosingBeforeASlowServerAnswersDoesNotWait) {
    QTemporaryDir records;
    const QString record = records.filePath("slow");
    FakeServer slow("fake_local.py",
                    {"--tags", "late:1", "--tags-delay-ms", "60000", "--record", record.toStdString()});
    ASSERT_TRUE(slow.started());
    settings.use_local_backend = 1;
    settings.local_base_url = slow.base_url();
    QElapsedTimer open_for;
    {
        BackendDialog dialog(settings);
        dialog.show();
        ASSERT_TRUE(process_until([&] { return !recorded(record).empty(); }));  // the request is under way
        EXPECT_EQ(items_of(control<QComboBox>(&dialog, 1004)), kSeven) << "the dialog works meanwhile";
        open_for.start();
        press_ok(&dialog);
    }
    EXPECT_LT(open_for.elapsed(), 30000) << "closing stopped the request instead of waiting for it";
    QCoreApplication::processEvents();  // a result that raced the close finds no dialog
    // No late answer changed the selection, so OK stored the model the dialog opened with.
    EXPECT_EQ(settings.local_model, "deepseek-r1:7b");
}

TEST_F(SettingsDialogsTest, CloudModelListFromTheHostAndAnyModelKept) {
    QTemporaryDir records;
    const QString record = records.filePath("cloud");
    // The host lists three models and answers only requests that carry the key sk-9.
    FakeServer host("fake_cloud.py", {"--list-models", "deepseek-chat,qwen-max,glm-4", "--require-key", "sk-9",
                                      "--record", record.toStdString()});
    ASSERT_TRUE(host.started());
    settings.use_local_backend = 0;
    // The local address is unreachable, so the only server that answers is the cloud host.
    settings.local_base_url = unreachable_url();
    settings.cloud_base_url = host.base_url();
    settings.cloud_api_key = "sk-9";
    settings.cloud_model = "deepseek-reasoner";
    BackendDialog dialog(settings);
    dialog.show();
    auto* box = control<QComboBox>(&dialog, 1010);
    EXPECT_TRUE(box->isEditable());
    // The built-in names come first. The host's models follow in its order, and "deepseek-chat",
    // already listed, is not repeated.
    const std::vector<std::string> want = {"deepseek-chat", "deepseek-reasoner", "qwen-max", "glm-4"};
    ASSERT_TRUE(process_until([&] { return items_of(box) == want; }));
    EXPECT_EQ(box->currentText().toStdString(), "deepseek-reasoner");
    EXPECT_EQ(note_of(&dialog, 1015), "");
    const std::vector<std::string> requests = recorded(record);
    ASSERT_EQ(requests.size(), 1u);
    // Exactly one request was recorded: a GET of /models that sends the stored key as a bearer
    // token.
    EXPECT_EQ(requests[0].rfind("GET /models HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\nAuthorization: Bearer sk-9\r\n"), std::string::npos);

    // Index 2 of the merged list is "qwen-max".
    box->setCurrentIndex(2);
    press_ok(&dialog);
    EXPECT_EQ(settings.cloud_model, "qwen-max");

    // A model typed by hand is kept exactly as typed.
    settings.cloud_base_url = unreachable_url();
    BackendDialog typed(settings);
    typed.show();
    auto* edit = control<QComboBox>(&typed, 1010);
    EXPECT_EQ(edit->currentText().toStdString(), "qwen-max") << "the stored model, though not listed";
    ASSERT_TRUE(process_until([&] { return !note_of(&typed, 1015).empty(); }));
    EXPECT_EQ(note_of(&typed, 1015), kCloudNote);
    // When no list arrives, only the two built-in cloud names remain.
    EXPECT_EQ(items_of(edit), (std::vector<std::string>{"deepseek-chat", "deepseek-reasoner"}));
    // The cloud box is editable, so any text, including slashes and a colon, becomes the model on
    // OK.
    edit->setEditText("Org/Model-7B:free");
    press_ok(&typed);
    EXPECT_EQ(settings.cloud_model, "Org/Model-7B:free");
    // Neither a failed list nor a model typed by hand shows a message box.
    EXPECT_TRUE(message_seam::take_shown().empty());
}

}  // namespace
}  // namespace qm::test
