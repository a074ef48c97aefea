#pragma once
// The desktop behind the views and the export of stored answers: files open
// with the user's associations, the save dialog of this program, questions
// as message boxes, the wait cursor.
#include "platform/desktop_actions.h"

class QWidget;

namespace qm::ui {

class QtDesktopActions : public DesktopActions {
 public:
  explicit QtDesktopActions(QWidget* owner) : owner_(owner) {}

  void open_file(const std::string& path) override;
  bool ask_save_path(const std::string& proposed_name, std::string& chosen_path) override;
  bool ask_yes_no(const std::string& text, const std::string& caption) override;
  void set_busy(bool busy) override;

 private:
  QWidget* owner_;
};

}  // namespace qm::ui
