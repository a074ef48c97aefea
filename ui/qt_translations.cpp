/*
 * Installs Qt's qtbase translation for a locale, falls back to the Chinese one, and returns the
 * installed translator or null.
 */
#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace qm::ui {

QTranslator* install_qt_translation(QCoreApplication& app, const QLocale& locale) {
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Owned by the application, so the texts stay for the whole run.
    auto* translator = new QTranslator(&app);
    // The Chinese file is tried only when the locale's file fails to load.
    const bool loaded =
        translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), dir) ||
        translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"), dir);
    // A translator that was not installed is deleted, which also detaches it from app.
    if (!loaded || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace qm::ui
