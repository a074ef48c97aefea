#pragma once
// The one crossing between the program's GBK texts and Qt's QString, as the
// platform's "A" functions were. Multi-line boxes hold CR LF inside the program
// and a plain line break on screen; the *_multiline forms convert at that
// boundary. Control helpers read and write the usual widgets by kind.
#include <string>
#include <string_view>

#include <QString>

class QWidget;

namespace qm::ui {

QString from_gbk(std::string_view gbk);
std::string to_gbk(const QString& text);

// CR LF (and a lone CR or LF) become '\n' on the way in; '\n' becomes CR LF on
// the way out.
QString from_gbk_multiline(std::string_view gbk);
std::string to_gbk_multiline(const QString& text);

// Text up to the first line break.
QString first_line(const QString& text);

// Text of an edit box, button, label or drop-down list (current item), as GBK.
// Multi-line boxes give CR LF line ends.
std::string control_text(const QWidget* w);
void set_control_text(QWidget* w, std::string_view gbk);

// Check state of a check box or radio button.
bool is_checked(const QWidget* w);
void set_checked(QWidget* w, bool on);

}  // namespace qm::ui
