#pragma once
// Whether a graphical session is reachable, checked before Qt is started so
// that a missing display is reported in words instead of a crash.
namespace qm::ui {

// True when DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM names a
// platform to use.
bool display_available();

// Printed to standard error when there is none.
const char* no_display_message();

// Turns Qt's fatal start-up failures (a display that is set but cannot be
// reached) into a message and exit code 1 instead of an abort.
void install_startup_failure_handler();
void remove_startup_failure_handler();

}  // namespace qm::ui
