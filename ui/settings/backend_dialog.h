#pragma once
// The backend settings dialog (resource 129, "设置"): which backend answers,
// the local server's address and model, the cloud key and model, streaming.
// It changes the settings in memory only; the caller saves "localuser.data"
// after OK.
#include "ui/template_dialog.h"

namespace qm {
class SettingsStore;
}

namespace qm::ui {

const DialogTemplate& backend_dialog_template();

class BackendDialog : public TemplateDialog {
    Q_OBJECT
public:
    BackendDialog(SettingsStore& settings, QWidget* parent = nullptr);
    void on_ok() override;

private:
    SettingsStore& settings_;
};

// Runs the dialog modally; true when it was closed with OK.
bool run_backend_dialog(SettingsStore& settings, QWidget* parent);

}  // namespace qm::ui
