#include "ui/single_line_edit.h"

#include <QKeyEvent>
#include <QValidator>

#include "ui/gbk_text.h"

namespace qm::ui {
namespace {

// Cuts whatever enters the box (typing, pasting, dropping, setText) at its
// first line break. QLineEdit takes over a validator's corrected text.
class FirstLineValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override {
        const QString line = first_line(input);
        if (line.size() != input.size()) {
            input = line;
            if (pos > input.size()) pos = static_cast<int>(input.size());
        }
        return Acceptable;
    }
};

}  // namespace

SingleLineEdit::SingleLineEdit(QWidget* parent) : QLineEdit(parent) { setValidator(new FirstLineValidator(this)); }

void SingleLineEdit::keyPressEvent(QKeyEvent* event) {
    if (digits_only_ && !isReadOnly()) {
        const QString typed = event->text();
        const bool printable = !typed.isEmpty() && typed.at(0).isPrint() &&
                               !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (printable) {
            for (QChar c : typed) {
                if (c < QChar('0') || c > QChar('9')) {
                    event->accept();  // turned away, as the platform's digits-only box does
                    return;
                }
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace qm::ui
