#pragma once
// A scripted walk through the windows for tools/screenshots.sh: asks a question,
// saves a PNG of the main window while the answer streams in, then opens every
// dialog in turn, saves a PNG of each and closes it, and finally closes the
// main window. Started only when QUILLMATE_SCREENSHOT_DIR names a folder; the
// local model server's address may be given in QUILLMATE_SCREENSHOT_LOCAL_URL.
namespace qm::ui {

class MainWindow;

// Starts the tour when the environment asks for it; returns whether it did.
bool start_screenshot_tour_if_asked(MainWindow& window);

}  // namespace qm::ui
