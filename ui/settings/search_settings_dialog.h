#pragma once
// The web-search settings dialog (resource 137): the search service's key,
// the result count and the summary switch, and the "接口测试" button that
// checks the key against the service. OK saves the INI section "bocha search".
#include "ui/template_dialog.h"

namespace qm {
class SettingsStore;
}

namespace qm::ui {

const DialogTemplate& search_settings_dialog_template();

class SearchSettingsDialog : public TemplateDialog {
    Q_OBJECT
public:
    SearchSettingsDialog(SettingsStore& settings, QWidget* parent = nullptr);
    void on_ok() override;
    // The test button: asks the service for the balance with the texts shown.
    void on_test_service();

protected:
    // Enter presses the test button while it has the focus, as a focused push
    // button takes the default role; anywhere else it confirms.
    bool handle_enter() override;

private:
    SettingsStore& settings_;
};

// Runs the dialog modally; true when it was closed with OK.
bool run_search_settings_dialog(SettingsStore& settings, QWidget* parent);

}  // namespace qm::ui
