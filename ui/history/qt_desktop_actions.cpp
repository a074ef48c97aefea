/*
 * Implements DesktopActions with Qt, with every dialog and message box parented to owner_.
 */
#include "ui/history/qt_desktop_actions.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

#include "ui/file_dialog.h"
#include "ui/message_box.h"

namespace qm::ui {

void QtDesktopActions::open_file(const std::string& path) {
  // The path bytes are decoded with Qt's local file-name encoding and opened as a file URL with
  // the desktop's default application.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
}

bool QtDesktopActions::ask_save_path(const std::string& proposed_name, std::string& chosen_path) {
  const std::vector<FileFilter> filters = {
      {QString::fromUtf8("Markdown文件(*.md)"), QStringLiteral("md")},
      {QString::fromUtf8("文本文件(*.txt)"), QStringLiteral("txt")},
  };
  chosen_path = ask_save_file_name(owner_, proposed_name, std::string(), filters);
  // An empty path from the dialog means the user cancelled, which returns false.
  return !chosen_path.empty();
}

bool QtDesktopActions::ask_yes_no(const std::string& text, const std::string& caption) {
  return show_message(owner_, text, MessageIcon::Question, MessageButtons::YesNo, caption) == AnswerYes;
}

void QtDesktopActions::set_busy(bool busy) {
  // Qt stacks override cursors, so each set_busy(true) needs a matching set_busy(false).
  if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

}  // namespace qm::ui
