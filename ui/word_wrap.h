#pragma once
// Long lines of a multi-line box either wrap at the box's width or run on
// with a horizontal scroll bar (the "自动换行" option).
#include <QPlainTextEdit>

namespace qm::ui {

inline void set_word_wrap(QPlainTextEdit* edit, bool wrap) {
    if (!edit) return;
    edit->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    edit->setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn);
}

}  // namespace qm::ui
