/*
 * Converts between GBK byte strings and QString by way of UTF-8 and UTF-16, and reads or writes
 * widget text through those conversions. The multi-line pair also translates line ends, so text
 * leaves a plain-text box with CR LF and enters it with '\n'. The control helpers try widget kinds
 * in a fixed order and fall back to the window title.
 */
#include "ui/gbk_text.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include "util/encoding.h"

namespace qm::ui {

// Empty input returns an empty QString without calling the encoding helpers; otherwise the UTF-16
// result is copied into the QString.
QString from_gbk(std::string_view gbk) {
    if (gbk.empty()) return {};
    std::u16string wide = utf8_to_wide(ansi_to_utf8(gbk));
    return QString(reinterpret_cast<const QChar*>(wide.data()), static_cast<qsizetype>(wide.size()));
}

std::string to_gbk(const QString& text) {
    if (text.isEmpty()) return {};
    return wide_to_ansi(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())));
}

QString from_gbk_multiline(std::string_view gbk) {
    QString text = from_gbk(gbk);
    // CR LF is replaced before a lone CR, otherwise each CR LF would become two breaks:
    // "a\r\nb\rc" becomes "a\nb\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    return text;
}

std::string to_gbk_multiline(const QString& text) {
    QString crlf = text;
    crlf.replace(QChar('\n'), QStringLiteral("\r\n"));
    return to_gbk(crlf);
}

QString first_line(const QString& text) {
    // Stops at CR, LF, or the Unicode line or paragraph separator; text with none of these is
    // returned whole.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QChar('\r') || c == QChar('\n') || c == QChar(QChar::LineSeparator) ||
            c == QChar(QChar::ParagraphSeparator)) {
            return text.left(i);
        }
    }
    return text;
}

std::string control_text(const QWidget* w) {
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return to_gbk(e->text());
    if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return to_gbk_multiline(e->toPlainText());
    // QAbstractButton covers push buttons, check boxes and radio buttons alike.
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return to_gbk(b->text());
    if (auto* l = qobject_cast<const QLabel*>(w)) return to_gbk(l->text());
    if (auto* c = qobject_cast<const QComboBox*>(w)) return to_gbk(c->currentText());
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return to_gbk(g->title());
    // Any other non-null widget gives its window title; a null widget gives an empty string.
    if (w) return to_gbk(w->windowTitle());
    return {};
}

void set_control_text(QWidget* w, std::string_view gbk) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(first_line(from_gbk(gbk)));
    } else if (auto* editor = qobject_cast<QPlainTextEdit*>(w)) {
        editor->setPlainText(from_gbk_multiline(gbk));
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(from_gbk(gbk));
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(from_gbk(gbk));
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // findText gives -1 for a text that is not in the list, which leaves the box with no
        // current item.
        c->setCurrentIndex(c->findText(from_gbk(gbk)));
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setTitle(from_gbk(gbk));
    } else if (w) {
        w->setWindowTitle(from_gbk(gbk));
    }
}

bool is_checked(const QWidget* w) {
    auto* b = qobject_cast<const QAbstractButton*>(w);
    return b && b->isChecked();
}

void set_checked(QWidget* w, bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(on);
}

}  // namespace qm::ui
