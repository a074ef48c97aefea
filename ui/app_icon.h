#pragma once
// The application's desktop identity: its icon at every size it is rendered at
// (16 to 256 px), and the names that tie its windows to its desktop entry.
#include <QIcon>

namespace qm::ui {

QIcon application_icon();

// The name of the desktop entry (packaging/quillmate.desktop without
// ".desktop"), which is also the class of every window (WM_CLASS, matched by the
// entry's StartupWMClass) and the Wayland application id.
inline constexpr char kDesktopId[] = "quillmate";

// Sets the application name, desktop file name and window icon; call it after
// the application object is created and before the first window is shown.
void set_desktop_identity();

}  // namespace qm::ui
