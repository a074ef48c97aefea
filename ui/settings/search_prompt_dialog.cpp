/*
 * Edits the web-search prompt in a resizable window. The constructor loads the stored prompt into
 * one multi-line box, applies the word-wrap setting, anchors the box and the OK button to the
 * window's edges and wires OK. On OK the box text goes to save_search_prompt together with the
 * prompt field and the prompt folder, and the dialog then closes as accepted.
 */
#include "ui/settings/search_prompt_dialog.h"

#include <QPushButton>

#include "app/settings_store.h"
#include "search/search_prompt.h"
#include "ui/gbk_text.h"
#include "ui/message_box.h"
#include "ui/word_wrap.h"

namespace qm::ui {
namespace {

enum : int { kOk = 1, kPrompt = 1038 };

constexpr ControlTemplate kControls[] = {
    {kPrompt, ControlKind::MultiLineEdit, nullptr, 7, 7, 386, 228,
     TabStop | WantReturn | HorizontalScroll | VerticalScroll},
    {kOk, ControlKind::PushButton, "确定", 343, 241, 50, 14, TabStop | DefaultButton},
};

constexpr DialogTemplate kTemplate{.id = 138,
                                   .caption = "编写自己的联网搜索Prompt",
                                   .width = 400,
                                   .height = 262,
                                   .style = ResizableFrame | MinimiseBox | MaximiseBox,
                                   .controls = kControls};

}  // namespace

const DialogTemplate& search_prompt_dialog_template() { return kTemplate; }

SearchPromptDialog::SearchPromptDialog(SettingsStore& settings, QWidget* parent)
    : AnchoredDialog(kTemplate, parent), settings_(settings) {
    initialize();
    set_control_text(item(kPrompt), settings_.web_search_prompt);
    set_word_wrap(item<QPlainTextEdit>(kPrompt), settings_.word_wrap != 0);
    add_anchor(kPrompt, TopLeft, BottomRight);
    add_anchor(kOk, BottomRight, BottomRight);
    connect(item<QPushButton>(kOk), &QPushButton::clicked, this, [this] { on_ok(); });
}

void SearchPromptDialog::on_ok() {
    // A prompt file that cannot be written leaves the edited prompt in effect
    // for this run, and the user is told so.
    if (!save_search_prompt(control_text(item(kPrompt)), settings_.web_search_prompt, settings_.prompt_dir)) {
        report_unsaved_settings(this);
    }
    // Accepting even after a failed write keeps the edit in effect and makes
    // run_search_prompt_dialog return true, so the caller cannot tell from the result that the
    // file was not written.
    accept();
}

bool run_search_prompt_dialog(SettingsStore& settings, QWidget* parent) {
    SearchPromptDialog dialog(settings, parent);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace qm::ui
