#pragma once
// The save-as question with the program's own overwrite check left to the
// caller: the dialog never asks about an existing file, and the extension of
// the chosen filter is added when the typed name has none.
//
// Test seam: a queued file name is returned instead of showing the dialog
// (an empty queued name means the user cancelled).
#include <string>
#include <string_view>
#include <vector>

#include <QString>

class QWidget;

namespace qm::ui {

struct FileFilter {
    QString label;      // shown, for example "Markdown文件 (*.md)"
    QString extension;  // without the dot, for example "md"; empty for "*.*"
};

// `proposed_name_gbk` is the suggested file name (GBK text); `directory` and
// the result are file-system paths. Returns an empty path when cancelled.
std::string ask_save_file_name(QWidget* parent, std::string_view proposed_name_gbk, const std::string& directory,
                               const std::vector<FileFilter>& filters);

// Adds ".<extension>" to `path` when its file name has no extension and the
// extension is not empty.
std::string with_default_extension(const std::string& path, const QString& extension);

namespace file_seam {
void queue_save_name(std::string path);
void clear();
// The proposed names the dialog was asked with since the last call (GBK).
std::vector<std::string> take_proposed();
}  // namespace file_seam

}  // namespace qm::ui
