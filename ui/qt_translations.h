#pragma once
// Qt's own texts (standard dialogs, the edit boxes' context menus) in the
// user's language: the qtbase translation shipped with Qt.
#include <QLocale>

class QCoreApplication;
class QTranslator;

namespace qm::ui {

// Loads Qt's translation for `locale` from Qt's translations folder and
// installs it in `app`, which owns it. Where Qt has none for that locale, the
// Chinese one is used, since the program's own texts are Chinese. Returns the
// installed translator (its filePath() names the file); null when none could
// be loaded or the one for the locale is empty, as English is (Qt's own texts
// are English).
QTranslator* install_qt_translation(QCoreApplication& app, const QLocale& locale = QLocale::system());

}  // namespace qm::ui
