#include "ui/template_dialog.h"

#include <QKeyEvent>
#include <QPlainTextEdit>

namespace qm::ui {

TemplateDialog::TemplateDialog(const DialogTemplate& tpl, QWidget* parent, const ControlFactory& factory)
    : QDialog(parent), tpl_(tpl) {
    build_dialog(*this, tpl, factory);
    installEventFilter(this);
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

TemplateDialog::~TemplateDialog() = default;

void TemplateDialog::on_ok() { accept(); }

bool TemplateDialog::handle_enter() {
    on_ok();
    return true;
}

bool TemplateDialog::handle_escape() {
    reject();
    return true;
}

bool TemplateDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* w = qobject_cast<QWidget*>(watched);
    // Pop-ups of drop-down lists and date pickers handle their own keys.
    if (!w || w->window() != this) return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) return handle_escape();
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // A multi-line box that wants Enter gets its line break.
        for (QWidget* p = w; p && p != this; p = p->parentWidget()) {
            if (p->property("qm_want_return").toBool()) {
                auto* edit = qobject_cast<QPlainTextEdit*>(p);
                if (edit && !edit->isReadOnly()) return QDialog::eventFilter(watched, event);
            }
        }
        return handle_enter();
    }
    return QDialog::eventFilter(watched, event);
}

void TemplateDialog::keyPressEvent(QKeyEvent* event) {
    // Keys reach here only when the filter let them pass; none of them closes
    // the window or presses a default button behind the window's back.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace qm::ui
