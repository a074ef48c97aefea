/*
 * Puts DesktopActions on Qt: files open through the desktop's associations, saving asks through a
 * dialog offering .md and .txt from the home folder, and questions and notices go through
 * show_message. The busy cursor is counted, so nested busy periods are balanced.
 */
#include "ui/qt_desktop_actions.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>

#include "ui/file_dialog.h"
#include "ui/message_box.h"

namespace qm::ui {

bool QtDesktopActions::open_file(const std::string& path) {
    // The path bytes are decoded with Qt's local file-name encoding before becoming a file URL.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
}

bool QtDesktopActions::ask_save_path(const std::string& proposed_name, std::string& chosen_path) {
    const std::vector<FileFilter> filters = {
        {QString::fromUtf8("Markdown文件(*.md)"), QStringLiteral("md")},
        {QString::fromUtf8("文本文件(*.txt)"), QStringLiteral("txt")},
    };
    std::string path =
        ask_save_file_name(parent_, proposed_name, QFile::encodeName(QDir::homePath()).toStdString(), filters);
    // An empty path means the dialog was cancelled; chosen_path is then left as it was.
    if (path.empty()) return false;
    chosen_path = std::move(path);
    return true;
}

bool QtDesktopActions::ask_yes_no(const std::string& text, const std::string& caption) {
    return show_message(parent_, text, MessageIcon::Question, MessageButtons::YesNo, caption) == AnswerYes;
}

void QtDesktopActions::show_notice(const std::string& text) { show_message(parent_, text, MessageIcon::Warning); }

// Qt stacks override cursors; the count keeps an extra set_busy(false) from popping a cursor
// someone else set. Example: true, true, false leaves one wait cursor.
void QtDesktopActions::set_busy(bool busy) {
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++busy_depth_;
    } else if (busy_depth_ > 0) {
        QApplication::restoreOverrideCursor();
        --busy_depth_;
    }
}

}  // namespace qm::ui
