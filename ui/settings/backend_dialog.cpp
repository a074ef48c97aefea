#include "ui/settings/backend_dialog.h"

#include <QComboBox>
#include <QPushButton>

#include "app/settings_store.h"
#include "ui/gbk_text.h"
#include "ui/message_box.h"
#include "ui/settings/settings_rules.h"
#include "util/ascii.h"
#include "util/encoding.h"

namespace qm::ui {
namespace {

enum : int {
    kOk = 1,
    kLocalModel = 1004,
    kCloudKey = 1006,
    kLocalUrl = 1007,
    kCloudUrl = 1008,
    kCloudModel = 1010,
    kUseLocal = 1011,
    kUseCloud = 1012,
    kStream = 1013,
};

constexpr ControlTemplate kControls[] = {
    {kUseLocal, ControlKind::RadioButton, "使用自部署Deepseek", 12, 8, 110, 10, TabStop},
    {kUseCloud, ControlKind::RadioButton, "使用网络满血版Deepseek", 132, 8, 120, 10, TabStop},
    {kNoControlId, ControlKind::GroupBox, "自部署Deepseek", 7, 24, 246, 50},
    {kNoControlId, ControlKind::Label, "部署网址", 15, 38, 36, 8},
    {kLocalUrl, ControlKind::Edit, nullptr, 55, 36, 190, 14, TabStop | HorizontalScroll},
    {kNoControlId, ControlKind::Label, "模型参数", 15, 56, 36, 8},
    {kLocalModel, ControlKind::DropDownList, nullptr, 55, 54, 190, 100, TabStop | VerticalScroll},
    {kNoControlId, ControlKind::GroupBox, "网络满血版Deepseek", 7, 80, 246, 68},
    {kNoControlId, ControlKind::Label, "Base URL", 15, 94, 36, 8},
    {kCloudUrl, ControlKind::Edit, nullptr, 55, 92, 190, 14, TabStop | HorizontalScroll},
    {kNoControlId, ControlKind::Label, "API Key", 15, 112, 36, 8},
    {kCloudKey, ControlKind::Edit, nullptr, 55, 110, 190, 14, TabStop | Password | HorizontalScroll},
    {kNoControlId, ControlKind::Label, "Mode", 15, 130, 36, 8},
    {kCloudModel, ControlKind::DropDownList, nullptr, 55, 128, 190, 60, TabStop | VerticalScroll},
    {kStream, ControlKind::CheckBox, "响应消息以流式输出", 12, 157, 110, 10, TabStop},
    {kOk, ControlKind::PushButton, "确定", 203, 155, 50, 14, TabStop | DefaultButton},
};

constexpr DialogTemplate kTemplate{.id = 129, .caption = "设置", .width = 260, .height = 176, .controls = kControls};

void fill_models(QComboBox* box, const std::vector<std::string>& items, std::string_view current) {
    for (const std::string& item : items) box->addItem(from_gbk(item));
    box->setCurrentIndex(find_item_by_prefix(items, current));
}

// The selected item's text; nothing when the list has no selection, so the
// stored model stays as it was.
void take_model(const QComboBox* box, std::string& model) {
    if (box->currentIndex() >= 0) model = to_gbk(box->currentText());
}

}  // namespace

const DialogTemplate& backend_dialog_template() { return kTemplate; }

BackendDialog::BackendDialog(SettingsStore& settings, QWidget* parent)
    : TemplateDialog(kTemplate, parent), settings_(settings) {
    set_control_text(item(kLocalUrl), settings_.local_base_url);
    set_control_text(item(kCloudUrl), settings_.cloud_base_url);
    set_control_text(item(kCloudKey), settings_.cloud_api_key);
    fill_models(item<QComboBox>(kLocalModel), local_model_items(), settings_.local_model);
    fill_models(item<QComboBox>(kCloudModel), cloud_model_items(), settings_.cloud_model);
    set_checked(item(kStream), settings_.stream != 0);
    set_checked(item(settings_.use_local_backend != 0 ? kUseLocal : kUseCloud), true);
    connect(item<QPushButton>(kOk), &QPushButton::clicked, this, [this] { on_ok(); });
}

void BackendDialog::on_ok() {
    // The switches and the models are taken before the checks, so a refused
    // address or key leaves them changed in memory (not saved).
    settings_.stream = is_checked(item(kStream)) ? 1 : 0;
    settings_.use_local_backend = is_checked(item(kUseLocal)) ? 1 : 0;
    take_model(item<QComboBox>(kLocalModel), settings_.local_model);
    take_model(item<QComboBox>(kCloudModel), settings_.cloud_model);

    const std::string local_url = control_text(item(kLocalUrl));
    const std::string cloud_url = control_text(item(kCloudUrl));
    const std::string key = control_text(item(kCloudKey));

    // The cloud address may name a company gateway or another host of the same
    // API; whatever is typed must at least be a web address.
    const std::optional<std::string> accepted_cloud_url = accepted_base_url(cloud_url, kDefaultCloudBaseUrl);
    if (!accepted_cloud_url) {
        show_message(this, gbk(refused_base_url_message()), MessageIcon::Warning);
        return;
    }
    settings_.cloud_base_url = *accepted_cloud_url;

    if (settings_.use_local_backend) {
        const std::string_view url = ascii_trim(local_url);
        if (url.empty()) {
            show_message(this, gbk("请填写本地部署Deepseek的服务器访问地址！"), MessageIcon::Information);
            return;
        }
        settings_.local_base_url = std::string(url);
        settings_.cloud_api_key = key;
        accept();
        return;
    }

    const std::string_view trimmed_key = ascii_trim(key);
    if (trimmed_key.empty()) {
        show_message(this, gbk("请填写从Deepseek官网申请的API Key！"), MessageIcon::Information);
        return;
    }
    settings_.cloud_api_key = std::string(trimmed_key);
    accept();
}

bool run_backend_dialog(SettingsStore& settings, QWidget* parent) {
    BackendDialog dialog(settings, parent);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace qm::ui
