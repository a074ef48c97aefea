#pragma once
// Message boxes as on a Chinese desktop: caption "提示" unless given, icon,
// buttons 确定 / 是 / 否 / 取消. Returns the platform's answer numbers.
//
// Test seam: while armed, no box is shown; each call is recorded and answered
// from the queued answers in turn, then with the fallback answer.
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace qm::ui {

enum class MessageIcon { None, Information, Warning, Stop, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum MessageAnswer { AnswerOk = 1, AnswerCancel = 2, AnswerYes = 6, AnswerNo = 7 };

// text and caption are GBK; an empty caption means "提示". Must be called on
// the user-interface thread.
int show_message(QWidget* parent, std::string_view gbk_text, MessageIcon icon,
                 MessageButtons buttons = MessageButtons::Ok, std::string_view gbk_caption = {});

// Tells the user that changed settings could not be written to their file
// (an unwritable folder, a full disk, a settings file that could not be read
// and so is not overwritten); the changes stay in effect for this run.
void report_unsaved_settings(QWidget* parent);

struct ShownMessage {
    std::string text;     // GBK
    std::string caption;  // GBK
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
};

namespace message_seam {
void arm(int fallback_answer = AnswerOk);
void disarm();
bool armed();
void queue_answer(int answer);
// The boxes recorded since the last call (oldest first), and forgets them.
std::vector<ShownMessage> take_shown();
}  // namespace message_seam

}  // namespace qm::ui
