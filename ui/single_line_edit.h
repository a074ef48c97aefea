#pragma once
// A single-line edit box as the platform's: it never holds a line break
// (pasted or set text keeps only its first line), and a digits-only box turns
// typed non-digits away while text set by the program is taken as it is.
#include <QLineEdit>

namespace qm::ui {

class SingleLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit SingleLineEdit(QWidget* parent = nullptr);
    void set_digits_only(bool on) { digits_only_ = on; }
    bool digits_only() const { return digits_only_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool digits_only_ = false;
};

}  // namespace qm::ui
