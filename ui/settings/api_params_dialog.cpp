/*
 * Builds the advanced API parameter dialog from a fixed control template. Construction fills the
 * four edits from SettingsStore. Only the OK button writes back, through the corrected_*
 * functions, then saves and accepts. Closing any other way leaves the settings untouched, and
 * run_api_params_dialog then returns false.
 */
#include "ui/settings/api_params_dialog.h"

#include <QPushButton>

#include "app/settings_store.h"
#include "ui/gbk_text.h"
#include "ui/message_box.h"
#include "ui/settings/settings_rules.h"
#include "util/numbers.h"

namespace qm::ui {
namespace {

// These ids link the template entries to the item() lookups below, so each must appear in
// kControls.
enum : int { kOk = 1, kPenalty = 1021, kMaxTokens = 1030, kTemperature = 1031, kTopP = 1032 };

// Each entry gives id, kind, text, x, y, width, height and flags. kNoControlId marks static
// controls that are never looked up. Only the max-token edit is DigitsOnly; the other edits must
// accept a sign and a decimal point.
constexpr ControlTemplate kControls[] = {
    {kNoControlId, ControlKind::Label, "最大token", 10, 10, 42, 8},
    {kMaxTokens, ControlKind::Edit, nullptr, 56, 8, 50, 14, TabStop | DigitsOnly},
    {kNoControlId, ControlKind::Label, "（max_tokens，缺省值为4096）", 112, 10, 180, 8},
    {kNoControlId, ControlKind::Label, "介于 1 到 8192 间的整数，限制一次请求中模型生成 completion 的最大 token 数。",
     10, 26, 282, 18},
    {kNoControlId, ControlKind::Label, "展现惩罚", 10, 50, 42, 8},
    {kPenalty, ControlKind::Edit, nullptr, 56, 48, 50, 14, TabStop},
    {kNoControlId, ControlKind::Label, "（frequency_penalty，缺省值为0）", 112, 50, 180, 8},
    {kNoControlId, ControlKind::Label,
     "介于 -2.0 和 2.0 之间的数字。如果该值为正，那么新 token 会根据其在已有文本中的出现频率受到相应的惩罚，"
     "降低模型逐字重复同样内容的可能性。",
     10, 66, 282, 26},
    {kNoControlId, ControlKind::GroupBox, "采样温度和top_p", 7, 96, 286, 104},
    {kNoControlId, ControlKind::Label, "采样温度", 15, 110, 40, 8},
    {kTemperature, ControlKind::Edit, nullptr, 58, 108, 50, 14, TabStop},
    {kNoControlId, ControlKind::Label, "（temperature，介于0和2之间，缺省值为1）", 114, 110, 174, 8},
    {kNoControlId, ControlKind::Label, "top_p", 15, 128, 40, 8},
    {kTopP, ControlKind::Edit, nullptr, 58, 126, 50, 14, TabStop},
    {kNoControlId, ControlKind::Label, "（top_p，介于0和1之间，缺省值为1）", 114, 128, 174, 8},
    {kNoControlId, ControlKind::Label,
     "采样温度越高，如 1.5，输出越随机；越低，如 0.2，输出越集中和确定。top_p 是采样温度之外的另一种"
     "方式：模型只考虑累计概率达到 top_p 的那些 token，例如 0.1 表示只考虑概率最高的前 10% 的 token。"
     "通常建议只调整其中一个，不要两个同时修改。",
     15, 146, 270, 48},
    {kOk, ControlKind::PushButton, "确定", 243, 206, 50, 14, TabStop | DefaultButton},
};

// The template's size is in the same units as the control rectangles: the OK button's bottom edge
// at 206 + 14 fits inside the height of 228.
constexpr DialogTemplate kTemplate{
    .id = 131, .caption = "高级API参数设置", .width = 300, .height = 228, .controls = kControls};

}  // namespace

// Hands out the same template the dialog is built from.
const DialogTemplate& api_params_dialog_template() { return kTemplate; }

ApiParamsDialog::ApiParamsDialog(SettingsStore& settings, QWidget* parent)
    : TemplateDialog(kTemplate, parent), settings_(settings) {
    set_control_text(item(kMaxTokens), format_i64(settings_.max_tokens));
    set_control_text(item(kPenalty), two_decimals(settings_.presence_penalty));
    set_control_text(item(kTemperature), two_decimals(settings_.temperature));
    set_control_text(item(kTopP), two_decimals(settings_.top_p));
    connect(item<QPushButton>(kOk), &QPushButton::clicked, this, [this] { on_ok(); });
}

void ApiParamsDialog::on_ok() {
    // Each entry is passed through its corrected_* function before it is stored.
    settings_.max_tokens = corrected_max_tokens(control_text(item(kMaxTokens)));
    settings_.presence_penalty = corrected_presence_penalty(control_text(item(kPenalty)));
    settings_.temperature = corrected_temperature(control_text(item(kTemperature)));
    settings_.top_p = corrected_top_p(control_text(item(kTopP)));
    // A failed save only warns: the new values stay in settings_ for this run and the dialog still
    // closes as accepted.
    if (!settings_.save_api_parameters()) report_unsaved_settings(this);
    accept();
}

bool run_api_params_dialog(SettingsStore& settings, QWidget* parent) {
    ApiParamsDialog dialog(settings, parent);
    // True only when on_ok ran, since accept() is called nowhere else here.
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace qm::ui
