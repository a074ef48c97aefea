/*
 * Asks for a save path with Qt's save dialog and adds the chosen filter's extension to a name
 * typed without one. A process-wide seam guarded by one mutex records every proposed name and can
 * hand back queued names instead of showing the dialog; file_seam fills, empties and drains it.
 * Paths cross between std::string and QString with Qt's file-name encoding.
 */
#include "ui/file_dialog.h"

#include <deque>
#include <mutex>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "ui/gbk_text.h"

namespace qm::ui {
namespace {

struct Seam {
    std::mutex mutex;
    std::deque<std::string> names;
    std::vector<std::string> proposed;
};

Seam& seam() {
    static Seam s;
    return s;
}

}  // namespace

// Only the part after the last slash is checked, and a dot anywhere in it counts. So "/a.b/notes"
// with "md" gives "/a.b/notes.md", while ".profile" is left as it is.
std::string with_default_extension(const std::string& path, const QString& extension) {
    if (path.empty() || extension.isEmpty()) return path;
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.find('.') != std::string::npos) return path;
    return path + "." + extension.toStdString();
}

std::string ask_save_file_name(QWidget* parent, std::string_view proposed_name_gbk, const std::string& directory,
                               const std::vector<FileFilter>& filters) {
    {
        // The braces end the lock before the dialog opens, so the mutex is not held while the
        // dialog runs. The proposed name is recorded whether or not a queued name is returned.
        Seam& s = seam();
        std::lock_guard lock(s.mutex);
        s.proposed.emplace_back(proposed_name_gbk);
        if (!s.names.empty()) {
            std::string name = s.names.front();
            s.names.pop_front();
            return name;
        }
    }
    QStringList labels;
    for (const FileFilter& f : filters) labels << f.label;
    const QString dir = QFile::decodeName(QByteArray::fromStdString(directory));
    const QString start = QDir(dir).filePath(from_gbk(proposed_name_gbk));
    // The first filter starts selected. After the dialog closes, this holds the filter whose
    // extension is added; a label that matches no filter adds nothing.
    QString selected = labels.isEmpty() ? QString() : labels.front();
    const QString chosen =
        QFileDialog::getSaveFileName(parent, QString::fromUtf8("另存为"), start, labels.join(QStringLiteral(";;")),
                                     &selected, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) return {};
    QString extension;
    for (const FileFilter& f : filters) {
        if (f.label == selected) extension = f.extension;
    }
    return with_default_extension(QFile::encodeName(chosen).toStdString(), extension);
}

namespace file_seam {

void queue_save_name(std::string path) {
    std::lock_guard lock(seam().mutex);
    seam().names.push_back(std::move(path));
}

void clear() {
    std::lock_guard lock(seam().mutex);
    seam().names.clear();
    seam().proposed.clear();
}

std::vector<std::string> take_proposed() {
    std::lock_guard lock(seam().mutex);
    std::vector<std::string> out;
    out.swap(seam().proposed);
    return out;
}

}  // namespace file_seam
}  // namespace qm::ui
