/*
 * Start-up messages have no parent window and no icon, with only 确定.
 */
#include "ui/qt_startup_messages.h"

#include "ui/message_box.h"

namespace qm::ui {

void QtStartupMessages::show_message(const std::string& text) { ui::show_message(nullptr, text, MessageIcon::None); }

}  // namespace qm::ui
