// Quillmate: start-up, the main window until it closes, and the way out.
#include <clocale>
#include <csignal>
#include <cstdio>

#include <QApplication>

#include "app/api_keyring.h"
#include "app/desktop_secret_store.h"
#include "app/settings_store.h"
#include "net/net_startup.h"
#include "platform/program_dir.h"
#include "platform/view_cache.h"
#include "ui/app_icon.h"
#include "ui/display_check.h"
#include "ui/main_window.h"
#include "ui/qt_startup_messages.h"
#include "ui/qt_translations.h"

int main(int argc, char** argv) {
    if (!qm::ui::display_available()) {
        std::fprintf(stderr, "%s\n", qm::ui::no_display_message());
        return 1;
    }
    qm::ui::install_startup_failure_handler();
    QApplication app(argc, argv);
    qm::ui::remove_startup_failure_handler();
    // Qt sets LC_ALL from the environment; numbers are never written with a
    // decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    // Qt's own dialogs and menus speak the user's language (Chinese by default).
    qm::ui::install_qt_translation(app);
    qm::ui::set_desktop_identity();
    // A peer that closes early must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    qm::net_startup();

    {
        qm::SettingsStore settings(qm::program_data_dir());
        qm::ui::QtStartupMessages messages;
        settings.startup(messages);
        qm::prune_view_cache();
        // The keys are read from the keyring once the window is shown, never
        // before: start-up does not wait for the keyring.
        qm::ApiKeyring keys(settings, qm::make_desktop_secret_store());
        {
            qm::ui::MainWindow window(settings);
            window.show();
            window.exec();
        }
        qm::net_cleanup();
    }
    return 0;
}
