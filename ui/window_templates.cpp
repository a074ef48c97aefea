/*
 * Holds the templates of the main window and the About box as constant data. Each control row
 * gives an id, a kind, a caption or nullptr, four placement numbers and style flags. Each
 * DialogTemplate ties an id, a caption, a size and a frame style to one of these arrays.
 * TemplateDialog hands a template to build_dialog and keeps a copy, so these arrays must outlive
 * every window built from them.
 */
#include "ui/window_templates.h"

namespace qm::ui {
namespace {

// Rows with kNoControlId are fixed captions. Every other row carries a MainControl number, which
// is what a TemplateDialog passes to item(id).
constexpr ControlTemplate kMainControls[] = {
    {kQuestionBox, ControlKind::Edit, nullptr, 49, 8, 498, 14, TabStop},
    {kOutputBox, ControlKind::MultiLineEdit, nullptr, 7, 26, 589, 282,
     ReadOnly | WantReturn | HorizontalScroll | VerticalScroll},
    {kSubmitButton, ControlKind::PushButton, "提交", 553, 7, 43, 14, TabStop},
    {kNoControlId, ControlKind::Label, "输入问题", 9, 10, 33, 8},
    {kStatusLine, ControlKind::Label, nullptr, 9, 337, 463, 8},
    {kSettingsButton, ControlKind::PushButton, "设置", 553, 331, 43, 14, TabStop},
    {kClearButton, ControlKind::PushButton, "清空", 503, 331, 43, 14, TabStop},
    {kSystemRoleLabel, ControlKind::Label, "系统角色", 9, 315, 33, 8},
    {kSystemRoleBox, ControlKind::Edit, nullptr, 48, 313, 343, 14, TabStop},
    {kMultiTurnBox, ControlKind::CheckBox, "开启多轮对话", 469, 315, 61, 10, TabStop},
    {kWebSearchBox, ControlKind::CheckBox, "开启联网搜索", 534, 315, 60, 10, TabStop},
    {kDeepThinkingBox, ControlKind::CheckBox, "开启深度思考", 404, 315, 61, 10, TabStop},
};

// The OK button uses kAboutOkButton (1), and it is the only row in either array marked
// DefaultButton.
constexpr ControlTemplate kAboutControls[] = {
    {kNoControlId, ControlKind::Icon, nullptr, 14, 14, 21, 20},
    {kNoControlId, ControlKind::Label, "Quillmate 1.0 版", 42, 14, 114, 8, SimpleText},
    {kAboutOkButton, ControlKind::PushButton, "确定", 113, 41, 50, 14, TabStop | DefaultButton},
};

}  // namespace

const DialogTemplate kMainWindowTemplate{
    .id = kMainWindowId,
    .caption = "Deepseek AI助手",
    .width = 603,
    .height = 352,
    .style = ResizableFrame | MinimiseBox | MaximiseBox,
    .controls = kMainControls,
};

const DialogTemplate kAboutTemplate{
    .id = kAboutBoxId,
    .caption = "关于 Quillmate",
    .width = 170,
    .height = 62,
    .style = CentredPopup,
    .controls = kAboutControls,
};

}  // namespace qm::ui
