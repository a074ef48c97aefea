#pragma once
// Base of every window built from a template. Enter and Escape are seen here
// before any control handles them (as the dialog's own message pre-translation
// did); each window decides what they do. By default Enter calls on_ok() and
// Escape closes the window without it, as the platform's dialogs do.
#include <QDialog>

#include "ui/dialog_builder.h"

namespace qm::ui {

class TemplateDialog : public QDialog {
    Q_OBJECT
public:
    TemplateDialog(const DialogTemplate& tpl, QWidget* parent = nullptr, const ControlFactory& factory = {});
    ~TemplateDialog() override;

    const DialogTemplate& dialog_template() const { return tpl_; }
    QWidget* item(int id) const { return find_control(this, id); }
    template <class W>
    W* item(int id) const {
        return control<W>(this, id);
    }

    // The OK path: windows with a "确定" button connect it here. The default
    // accepts the dialog.
    virtual void on_ok();

protected:
    // Return true when the key is consumed. Enter calls on_ok(); Escape rejects.
    virtual bool handle_enter();
    virtual bool handle_escape();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    DialogTemplate tpl_;  // a view of static data; copied, never owned
};

}  // namespace qm::ui
