#pragma once
// A scripted walk through the windows for tools/screenshots.sh: asks a question,
// saves a PNG of the main window while the answer streams in, then opens every
// dialog in turn, saves a PNG of each and closes it, optionally runs a cloud
// exchange with deep thinking and a follow-up, and finally closes the main
// window. It lives outside the program, which carries no such path.
#include <string>

#include <QString>

namespace qm::ui {
class MainWindow;
}

namespace qm::tools {

struct TourOptions {
    QString dir;            // where the PNG files go
    std::string local_url;  // the stand-in local model server; empty keeps the setting
    std::string cloud_url;  // the stand-in cloud service; empty skips the cloud exchange
    std::string error_url;  // a stand-in that answers with errors; empty skips the error replies
};

// Starts the tour on the shown main window; it runs from the window's event loop.
void start_screenshot_tour(ui::MainWindow& window, const TourOptions& options);

}  // namespace qm::tools
