#pragma once
// Start-up's message boxes, shown before the main window exists.
#include "app/startup_messages.h"

namespace qm::ui {

class QtStartupMessages : public StartupMessages {
public:
    void show_message(const std::string& text) override;
};

}  // namespace qm::ui
