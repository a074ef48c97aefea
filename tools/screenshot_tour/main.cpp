// The screenshot tour: Quillmate's own start-up and main window, walked
// through by a script that saves a PNG of every window (tools/screenshots.sh).
//   quillmate_screenshot_tour OUTPUT_DIR [--local-url URL] [--cloud-url URL] [--error-url URL]
// Like the program, it keeps its files beside its executable.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <QApplication>

#include "app/settings_store.h"
#include "net/net_startup.h"
#include "platform/program_dir.h"
#include "tools/screenshot_tour/screenshot_tour.h"
#include "ui/display_check.h"
#include "ui/main_window.h"
#include "ui/qt_startup_messages.h"
#include "ui/qt_translations.h"

namespace {

bool parse_options(int argc, char** argv, qm::tools::TourOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--local-url") == 0 && has_value) {
            options.local_url = argv[++i];
        } else if (std::strcmp(argv[i], "--cloud-url") == 0 && has_value) {
            options.cloud_url = argv[++i];
        } else if (std::strcmp(argv[i], "--error-url") == 0 && has_value) {
            options.error_url = argv[++i];
        } else if (argv[i][0] != '-' && options.dir.isEmpty()) {
            options.dir = QString::fromLocal8Bit(argv[i]);
        } else {
            return false;
        }
    }
    return !options.dir.isEmpty();
}

}  // namespace

int main(int argc, char** argv) {
    if (!qm::ui::display_available()) {
        std::fprintf(stderr, "%s\n", qm::ui::no_display_message());
        return 1;
    }
    qm::ui::install_startup_failure_handler();
    QApplication app(argc, argv);  // takes Qt's own options out of argv
    qm::ui::remove_startup_failure_handler();
    qm::tools::TourOptions options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [--local-url URL] [--cloud-url URL] [--error-url URL]\n", argv[0]);
        return 2;
    }
    std::setlocale(LC_NUMERIC, "C");
    std::signal(SIGPIPE, SIG_IGN);
    qm::ui::install_qt_translation(app);
    qm::net_startup();
    {
        qm::SettingsStore settings(qm::program_data_dir());
        qm::ui::QtStartupMessages messages;
        settings.startup(messages);
        {
            qm::ui::MainWindow window(settings);
            window.show();
            qm::tools::start_screenshot_tour(window, options);
            window.exec();
        }
        qm::net_cleanup();
    }
    return 0;
}
