#pragma once
// The desktop as the stored-answer views and exports see it: the user's file
// associations, the save-as dialog, a yes/no question and notices.
#include "platform/desktop_actions.h"

class QWidget;

namespace qm::ui {

class QtDesktopActions : public DesktopActions {
public:
    explicit QtDesktopActions(QWidget* parent) : parent_(parent) {}
    bool open_file(const std::string& path) override;
    bool ask_save_path(const std::string& proposed_name, std::string& chosen_path) override;
    bool ask_yes_no(const std::string& text, const std::string& caption) override;
    void show_notice(const std::string& text) override;
    void set_busy(bool busy) override;

private:
    QWidget* parent_;
    int busy_depth_ = 0;
};

}  // namespace qm::ui
