#pragma once
// The web-search prompt editor (resource 138): a resizable window with one
// large text box; OK makes the text the prompt in use and writes the prompt file.
#include "ui/anchored_dialog.h"

namespace qm {
class SettingsStore;
}

namespace qm::ui {

const DialogTemplate& search_prompt_dialog_template();

class SearchPromptDialog : public AnchoredDialog {
    Q_OBJECT
public:
    SearchPromptDialog(SettingsStore& settings, QWidget* parent = nullptr);
    void on_ok() override;

private:
    SettingsStore& settings_;
};

// Runs the editor modally; true when it was closed with OK.
bool run_search_prompt_dialog(SettingsStore& settings, QWidget* parent);

}  // namespace qm::ui
