#pragma once
// What the stored-answer views and exports ask of the desktop. The window
// layer implements it with Qt (file URLs, the save dialog, message boxes);
// tests implement it with a recording stand-in. Every text is GBK, as inside
// the whole program; paths are file-system bytes. Calls are made on the
// user-interface thread.
#include <string>

namespace qm {

class DesktopActions {
public:
    virtual ~DesktopActions() = default;

    // Opens the file with the program the user associates with its type (the
    // shell "open" verb). False when no program could be started for it.
    virtual bool open_file(const std::string& path) = 0;

    // Opens the file in a plain-text editor. The default asks the desktop
    // (platform/file_associations.h); false when nothing could be started.
    virtual bool open_in_text_editor(const std::string& path);

    // Shows the save-as dialog proposing `proposed_name` (GBK) with the filters
    // "Markdown文件(*.md)" and "文本文件(*.txt)"; the selected filter's extension
    // is added when the typed name has none. False when the user cancels.
    virtual bool ask_save_path(const std::string& proposed_name, std::string& chosen_path) = 0;

    // A question box with Yes and No buttons and the question icon; true for Yes.
    virtual bool ask_yes_no(const std::string& text, const std::string& caption) = 0;

    // Tells the user why an action could not be carried out (a box with the
    // caption "提示" and the warning icon), so no action ends silently.
    virtual void show_notice(const std::string&) {}

    // Shows (true) or removes (false) the wait cursor.
    virtual void set_busy(bool) {}
};

}  // namespace qm
