/*
 * Checks for a graphical session before Qt starts, and turns Qt's fatal start-up messages into a
 * plain error and exit code 1. The install and remove calls mark the span during which the handler
 * applies.
 */
#include "ui/display_check.h"

#include <cstdio>
#include <cstdlib>

#include <QString>
#include <QtGlobal>

namespace qm::ui {
namespace {

// A variable set to the empty string counts as unset.
bool set_and_not_empty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

void startup_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    // Every message is echoed, but only a fatal one ends the process, through _Exit, so no exit
    // handlers run.
    if (type == QtFatalMsg) {
        std::fprintf(stderr,
                     "Quillmate: the window system could not be started (display \"%s\"). "
                     "Check that the display is running and reachable.\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}  // namespace

bool display_available() {
    // QT_QPA_PLATFORM counts on its own, so a platform such as offscreen passes with no display
    // set.
    return set_and_not_empty("DISPLAY") || set_and_not_empty("WAYLAND_DISPLAY") || set_and_not_empty("QT_QPA_PLATFORM");
}

const char* no_display_message() {
    return "Quillmate is a desktop program and needs a graphical session, but no display was found "
           "(neither DISPLAY nor WAYLAND_DISPLAY is set). Start it from a desktop session, or under "
           "xvfb-run for a virtual display.";
}

void install_startup_failure_handler() { qInstallMessageHandler(startup_message_handler); }

// Passing nullptr restores Qt's default message handler.
void remove_startup_failure_handler() { qInstallMessageHandler(nullptr); }

}  // namespace qm::ui
