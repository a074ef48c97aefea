#pragma once
// The request-parameter dialog (resource 131, "高级API参数设置"): max_tokens,
// frequency_penalty (kept as presence_penalty), temperature and top_p. Values
// outside their range silently become the defaults; OK saves the INI section
// "api parameter".
#include "ui/template_dialog.h"

namespace qm {
class SettingsStore;
}

namespace qm::ui {

const DialogTemplate& api_params_dialog_template();

class ApiParamsDialog : public TemplateDialog {
    Q_OBJECT
public:
    ApiParamsDialog(SettingsStore& settings, QWidget* parent = nullptr);
    void on_ok() override;

private:
    SettingsStore& settings_;
};

// Runs the dialog modally; true when it was closed with OK.
bool run_api_params_dialog(SettingsStore& settings, QWidget* parent);

}  // namespace qm::ui
