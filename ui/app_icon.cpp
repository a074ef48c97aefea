#include "ui/app_icon.h"

#include <QDirIterator>
#include <QGuiApplication>

namespace qm::ui {

QIcon application_icon() {
    // Every size rendered from the icon's drawing at build time (the resource
    // folder /icons), so it is sharp wherever a desktop or a scale factor asks
    // for it.
    static const QIcon icon = [] {
        QIcon i;
        QDirIterator it(QStringLiteral(":/icons"), {QStringLiteral("quillmate_*.png")}, QDir::Files);
        while (it.hasNext()) i.addFile(it.next());
        return i;
    }();
    return icon;
}

void set_desktop_identity() {
    // Qt names the window class after the application name, which would
    // otherwise be the executable's file name and change with a renamed copy.
    QCoreApplication::setApplicationName(QString::fromLatin1(kDesktopId));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
    QGuiApplication::setWindowIcon(application_icon());
}

}  // namespace qm::ui
