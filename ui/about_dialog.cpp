/*
 * Builds the About box from its template and connects its OK button, when the template has one, to
 * on_ok().
 */
#include "ui/about_dialog.h"

#include <QPushButton>

#include "ui/window_templates.h"

namespace qm::ui {

AboutDialog::AboutDialog(QWidget* parent) : TemplateDialog(kAboutTemplate, parent) {
    if (auto* ok = item<QPushButton>(kAboutOkButton)) {
        connect(ok, &QPushButton::clicked, this, [this] { on_ok(); });
    }
}

}  // namespace qm::ui
