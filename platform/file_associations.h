#pragma once
// Opening a file in the user's plain-text editor. This takes the place of the
// registry lookup of the Windows build: GIO names the desktop's default
// application for text/plain and launches it with the file, with the field
// codes of its desktop entry filled in and a terminal around a program that
// needs one (Terminal=true).
#include <string>
#include <vector>

namespace qm {

// Plain-text editors tried, in this order, when the desktop names no default
// application or it cannot be started.
const std::vector<std::string>& fallback_text_editors();

// Opens `file` in a plain-text editor: the default application for text/plain,
// else the first fallback editor found on PATH, else "xdg-open". Every
// program is started with an argument list, never through a shell. False when
// none of them could be started.
bool open_text_file(const std::string& file);

}  // namespace qm
