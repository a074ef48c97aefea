#pragma once
// The About box (100): icon, "Quillmate 1.0 版" and 确定.
#include "ui/template_dialog.h"

namespace qm::ui {

class AboutDialog : public TemplateDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace qm::ui
