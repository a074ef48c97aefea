/*
 * Shows and edits the web-search settings. The constructor copies the base URL, key, result count
 * and summary switch from SettingsStore into the boxes and wires both buttons. OK checks the
 * count, then the URL, and only when both pass writes all four values back and saves them through
 * save_search_settings. The test button checks the URL the same way and runs test_search_service
 * on this thread, showing each message it hands back. Enter reaches the test through handle_enter
 * while that button has the focus.
 */
#include "ui/settings/search_settings_dialog.h"

#include <QApplication>
#include <QPushButton>

#include "app/settings_store.h"
#include "search/web_search.h"
#include "ui/gbk_text.h"
#include "ui/message_box.h"
#include "ui/settings/settings_rules.h"
#include "util/encoding.h"
#include "util/numbers.h"

namespace qm::ui {
namespace {

enum : int { kOk = 1, kKey = 1006, kBaseUrl = 1008, kCount = 1035, kSummary = 1036, kTest = 1037 };

constexpr ControlTemplate kControls[] = {
    {kNoControlId, ControlKind::Label, "Base URL", 10, 10, 66, 8},
    {kBaseUrl, ControlKind::Edit, nullptr, 80, 8, 190, 14, TabStop | HorizontalScroll},
    {kNoControlId, ControlKind::Label, "API Key", 10, 28, 66, 8},
    {kKey, ControlKind::Edit, nullptr, 80, 26, 190, 14, TabStop | Password | HorizontalScroll},
    {kNoControlId, ControlKind::Label, "一次查询返回条数", 10, 46, 68, 8},
    {kCount, ControlKind::Edit, nullptr, 80, 44, 40, 14, TabStop},
    {kSummary, ControlKind::CheckBox, "对每条搜索记录生成总结", 130, 46, 140, 10, TabStop},
    {kNoControlId, ControlKind::Label,
     "联网搜索使用博查（Bocha）Web Search API。API Key 请到博查AI开放平台 https://open.bochaai.com "
     "注册申请，按次计费。",
     10, 66, 260, 20},
    {kTest, ControlKind::PushButton, "接口测试", 164, 94, 50, 14, TabStop},
    {kOk, ControlKind::PushButton, "确定", 220, 94, 50, 14, TabStop | DefaultButton},
};

constexpr DialogTemplate kTemplate{
    .id = 137, .caption = "联网搜索设置（使用博查搜索引擎）", .width = 280, .height = 116, .controls = kControls};

// Only Error maps to the stop icon; every other kind is shown as information.
MessageIcon icon_of(SearchMessageIcon icon) {
    return icon == SearchMessageIcon::Error ? MessageIcon::Stop : MessageIcon::Information;
}

}  // namespace

const DialogTemplate& search_settings_dialog_template() { return kTemplate; }

SearchSettingsDialog::SearchSettingsDialog(SettingsStore& settings, QWidget* parent)
    : TemplateDialog(kTemplate, parent), settings_(settings) {
    set_control_text(item(kBaseUrl), settings_.search_base_url);
    set_control_text(item(kKey), settings_.search_api_key);
    set_control_text(item(kCount), format_i64(settings_.ret_count));
    set_checked(item(kSummary), settings_.summary != 0);
    connect(item<QPushButton>(kOk), &QPushButton::clicked, this, [this] { on_ok(); });
    connect(item<QPushButton>(kTest), &QPushButton::clicked, this, [this] { on_test_service(); });
}

void SearchSettingsDialog::on_ok() {
    const std::string base_url = control_text(item(kBaseUrl));
    const std::string key = control_text(item(kKey));
    const std::optional<int> count = accepted_ret_count(control_text(item(kCount)));
    // The count is checked before the URL, so with both wrong only the count message shows, and a
    // refusal of either leaves every setting unchanged.
    if (!count) {
        show_message(this, gbk("请在[0 ~ 100]之间填写返回条数！"), MessageIcon::Warning);
        return;
    }
    const std::optional<std::string> url = accepted_base_url(base_url, kDefaultSearchBaseUrl);
    if (!url) {
        show_message(this, gbk(refused_base_url_message()), MessageIcon::Warning);
        return;
    }
    settings_.search_base_url = *url;
    // The key is stored exactly as typed, surrounding blanks included.
    settings_.search_api_key = key;
    settings_.ret_count = *count;
    settings_.summary = is_checked(item(kSummary)) ? 1 : 0;
    // A failed save is reported, yet the dialog still accepts: the new values stay in memory and
    // run_search_settings_dialog returns true.
    if (!settings_.save_search_settings()) report_unsaved_settings(this);
    accept();
}

void SearchSettingsDialog::on_test_service() {
    // The test asks the address that OK would store.
    const std::optional<std::string> base_url = accepted_base_url(control_text(item(kBaseUrl)), kDefaultSearchBaseUrl);
    if (!base_url) {
        show_message(this, gbk(refused_base_url_message()), MessageIcon::Warning);
        return;
    }
    const std::string key = control_text(item(kKey));
    // The test waits for the service on this thread; the cursor says so.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The callback may run more than once or not at all. The flag restores the cursor exactly
    // once: before the first message box, so the box is not shown under a busy cursor, or after
    // the test when no message came.
    bool cursor_shown = true;
    test_search_service(*base_url, key, [this, &cursor_shown](SearchMessageIcon icon, const std::string& text) {
        if (cursor_shown) {
            QApplication::restoreOverrideCursor();
            cursor_shown = false;
        }
        show_message(this, text, icon_of(icon));
    });
    if (cursor_shown) QApplication::restoreOverrideCursor();
}

bool SearchSettingsDialog::handle_enter() {
    if (focusWidget() == item(kTest)) {
        on_test_service();
        return true;
    }
    return TemplateDialog::handle_enter();
}

bool run_search_settings_dialog(SettingsStore& settings, QWidget* parent) {
    SearchSettingsDialog dialog(settings, parent);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace qm::ui
