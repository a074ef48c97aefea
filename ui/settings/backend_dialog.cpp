#include "ui/settings/backend_dialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/settings_store.h"
#include "chat/model_list.h"
#include "net/http_client.h"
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
    kLocalModelNote = 1014,
    kCloudModelNote = 1015,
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
    {kLocalModelNote, ControlKind::Label, nullptr, 12, 174, 241, 8},
    {kCloudModelNote, ControlKind::Label, nullptr, 12, 184, 241, 8},
};

constexpr DialogTemplate kTemplate{.id = 129, .caption = "设置", .width = 260, .height = 196, .controls = kControls};

constexpr const char* kLocalListNote = "未能从部署网址获取模型列表，仅列出内置模型。";
constexpr const char* kCloudListNote = "未能从Base URL获取模型列表，仅列出内置模型。";

// Refills a model list keeping `current` chosen: its item when the list has it
// (ASCII case ignored), else, with `by_prefix`, the first item it begins; a
// model no item matches is added at the end (a drop-down list) or left as the
// typed text (an editable list), so it stays selectable.
void refill_models(QComboBox* box, const std::vector<std::string>& items, const std::string& current, bool by_prefix) {
    box->clear();
    for (const std::string& item : items) box->addItem(from_gbk(item));
    int index = -1;
    for (std::size_t i = 0; i < items.size() && index < 0; ++i) {
        if (ascii_iequals(items[i], current)) index = static_cast<int>(i);
    }
    if (index < 0 && by_prefix) index = find_item_by_prefix(items, current);
    if (index < 0 && !current.empty() && !box->isEditable()) {
        box->addItem(from_gbk(current));
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
    if (index < 0 && box->isEditable()) box->setEditText(from_gbk(current));
}

// The selected item's text (or, in an editable list, the text typed, trimmed);
// nothing when there is none, so the stored model stays as it was.
void take_model(const QComboBox* box, std::string& model) {
    if (box->isEditable()) {
        const std::string text = to_gbk(box->currentText());
        if (!ascii_trim(text).empty()) model = std::string(ascii_trim(text));
    } else if (box->currentIndex() >= 0) {
        model = to_gbk(box->currentText());
    }
}

// The chosen model of a list as GBK; `fallback` when nothing is chosen.
std::string chosen_model(const QComboBox* box, const std::string& fallback) {
    std::string model = fallback;
    take_model(box, model);
    return model;
}

}  // namespace

const DialogTemplate& backend_dialog_template() { return kTemplate; }

BackendDialog::BackendDialog(SettingsStore& settings, QWidget* parent)
    : TemplateDialog(kTemplate, parent), settings_(settings) {
    set_control_text(item(kLocalUrl), settings_.local_base_url);
    set_control_text(item(kCloudUrl), settings_.cloud_base_url);
    set_control_text(item(kCloudKey), settings_.cloud_api_key);
    stored_local_model_ = settings_.local_model;
    refill_models(item<QComboBox>(kLocalModel), local_model_items(), settings_.local_model, true);
    // Any model of another host of the same API can be typed or picked.
    auto* cloud_model = item<QComboBox>(kCloudModel);
    cloud_model->setEditable(true);
    cloud_model->setInsertPolicy(QComboBox::NoInsert);
    refill_models(cloud_model, cloud_model_items(), settings_.cloud_model, true);
    set_checked(item(kStream), settings_.stream != 0);
    set_checked(item(settings_.use_local_backend != 0 ? kUseLocal : kUseCloud), true);
    connect(item<QPushButton>(kOk), &QPushButton::clicked, this, [this] { on_ok(); });

    // The lists are asked for once the dialog runs, and again when an address
    // or the key has rested after an edit.
    for (QTimer* timer : {&local_timer_, &cloud_timer_}) timer->setSingleShot(true);
    connect(&local_timer_, &QTimer::timeout, this, [this] { ask_local_models(); });
    connect(&cloud_timer_, &QTimer::timeout, this, [this] { ask_cloud_models(); });
    connect(item<QLineEdit>(kLocalUrl), &QLineEdit::textEdited, this,
            [this] { local_timer_.start(kModelListDebounceMs); });
    for (int id : {kCloudUrl, kCloudKey}) {
        connect(item<QLineEdit>(id), &QLineEdit::textEdited, this,
                [this] { cloud_timer_.start(kModelListDebounceMs); });
    }
    // The cloud host is asked only once the cloud backend is chosen here.
    connect(item<QAbstractButton>(kUseCloud), &QAbstractButton::toggled, this, [this](bool on) {
        if (on) cloud_timer_.start(0);
    });
    local_timer_.start(0);
    if (settings_.use_local_backend == 0) cloud_timer_.start(0);
}

// One model-list request: its own client, stopped through `stop`, and the
// dialog to hand the result to while the dialog still wants it.
struct BackendDialog::ModelFetch {
    HttpClient client;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    QObject* receiver = nullptr;  // null once the result is no longer wanted

    // Drops the result and stops the request; the worker ends on its own.
    void cancel() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            receiver = nullptr;
        }
        stop.store(true);
        client.abort();
    }
};

BackendDialog::~BackendDialog() {
    if (local_fetch_) local_fetch_->cancel();
    if (cloud_fetch_) cloud_fetch_->cancel();
}

void BackendDialog::start_fetch(std::shared_ptr<ModelFetch>& slot, int& generation,
                                std::function<ModelList(HttpClient&)> work,
                                void (BackendDialog::*deliver)(const ModelList&)) {
    if (slot) slot->cancel();
    auto fetch = std::make_shared<ModelFetch>();
    fetch->client.stop_flag = &fetch->stop;
    fetch->receiver = this;
    slot = fetch;
    const int mine = ++generation;
    int* current = &generation;
    // Detached: closing the dialog never waits for a slow name lookup. The
    // worker owns the request's state; the dialog is reached only through a
    // queued call posted while it was still wanted, which Qt drops if the
    // dialog is gone by then.
    std::thread([fetch, work = std::move(work), deliver, mine, current] {
        ModelList list = work(fetch->client);
        std::lock_guard<std::mutex> lock(fetch->mutex);
        auto* dialog = static_cast<BackendDialog*>(fetch->receiver);
        if (dialog == nullptr) return;
        QMetaObject::invokeMethod(
            dialog,
            [dialog, list = std::move(list), deliver, mine, current] {
                if (*current == mine) (dialog->*deliver)(list);
            },
            Qt::QueuedConnection);
    }).detach();
}

void BackendDialog::ask_local_models() {
    const std::string url(ascii_trim(control_text(item(kLocalUrl))));
    item<QLabel>(kLocalModelNote)->clear();
    if (url.empty()) return;
    start_fetch(
        local_fetch_, local_generation_, [url](HttpClient& client) { return fetch_local_models(client, url); },
        &BackendDialog::show_local_models);
}

void BackendDialog::ask_cloud_models() {
    std::string url(ascii_trim(control_text(item(kCloudUrl))));
    if (url.empty()) url = std::string(kDefaultCloudBaseUrl);
    const std::string key(ascii_trim(control_text(item(kCloudKey))));
    item<QLabel>(kCloudModelNote)->clear();
    // Without a key the host lists nothing; the built-in names stand.
    if (key.empty()) return;
    start_fetch(
        cloud_fetch_, cloud_generation_,
        [url, key](HttpClient& client) { return fetch_cloud_models(client, url, key); },
        &BackendDialog::show_cloud_models);
}

void BackendDialog::show_local_models(const ModelList& list) {
    auto* box = item<QComboBox>(kLocalModel);
    const std::string current = chosen_model(box, stored_local_model_);
    std::vector<std::string> items =
        merge_model_names(local_model_items(), list.ok ? list.names : std::vector<std::string>{});
    if (!ascii_iequals(current, stored_local_model_)) items = merge_model_names(items, {stored_local_model_});
    refill_models(box, items, current, false);
    item<QLabel>(kLocalModelNote)->setText(list.ok ? QString() : QString::fromUtf8(kLocalListNote));
}

void BackendDialog::show_cloud_models(const ModelList& list) {
    auto* box = item<QComboBox>(kCloudModel);
    const std::string current = to_gbk(box->currentText());
    refill_models(box, merge_model_names(cloud_model_items(), list.ok ? list.names : std::vector<std::string>{}),
                  current, false);
    item<QLabel>(kCloudModelNote)->setText(list.ok ? QString() : QString::fromUtf8(kCloudListNote));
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
