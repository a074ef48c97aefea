#pragma once
// The program the desktop associates with a kind of file, as a ready argument
// list. This takes the place of the registry lookup of the Windows build:
// "xdg-mime query default <type>" names the desktop entry of the default
// application, the entry's file is found in the XDG data folders, and its Exec
// line becomes the command.
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The MIME type this program uses for an extension without the dot ("txt" ->
// "text/plain", "md" -> "text/markdown", "html" -> "text/html"); empty for
// any other extension.
std::string mime_type_for_extension(std::string_view extension);

// The XDG data folders in lookup order: $XDG_DATA_HOME (default
// ~/.local/share), then each folder of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share).
std::vector<std::string> xdg_data_dirs();

// The Exec value of the "[Desktop Entry]" group of desktop-entry text, with
// the escapes of the desktop-entry format undone. False when there is none.
bool desktop_entry_exec(std::string_view entry_text, std::string& exec);

// Splits an Exec value into arguments (double quotes with backslash escapes
// inside them) and puts `file` in place of the field codes %f %F %u %U, always
// as one whole argument, once; "%%" becomes "%" and every other field code is
// dropped. When the line has no file code the file is added as the last
// argument. False for an empty or badly quoted line.
bool expand_exec_line(std::string_view exec, const std::string& file, std::vector<std::string>& argv);

// Finds the desktop entry `desktop_id` (for example "org.gnome.TextEditor.desktop")
// under "<dir>/applications/" of the given folders, in order, and expands its
// Exec line for `file`. False when no entry is found or its Exec line is unusable.
bool desktop_entry_command(const std::string& desktop_id, const std::vector<std::string>& data_dirs,
                           const std::string& file, std::vector<std::string>& argv);

// The program registered to open files of `extension` (without the dot), as
// an argument list that opens `file`: the default application of the
// extension's MIME type from xdg-mime, its desktop entry in the XDG data
// folders. Succeeds only when the entry's program exists (argv[0] is then its
// full path).
bool find_open_command(std::string_view extension, const std::string& file, std::vector<std::string>& argv);

// Plain-text editors tried, in this order, when no program is registered.
const std::vector<std::string>& fallback_text_editors();

// The command that opens `file` in a plain-text editor: find_open_command of
// "txt", else the first fallback editor found on PATH, else "xdg-open".
std::vector<std::string> text_editor_command(const std::string& file);

}  // namespace qm
