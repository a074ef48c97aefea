/*
 * Shows a GBK message in a QMessageBox with Chinese button labels and maps the clicked button back
 * to the answer numbers. While the test seam is armed, it records the call and answers from a
 * queue instead. One process-wide Seam holds the armed flag, the fallback, the queued answers and
 * the records under a single mutex. show_message checks the Seam first and releases the lock
 * before any box is built, so a modal box never holds the mutex. The message_seam functions arm,
 * feed, read and clear that state.
 */
#include "ui/message_box.h"

#include <deque>
#include <mutex>

#include <QMessageBox>
#include <QPushButton>

#include "ui/gbk_text.h"
#include "util/encoding.h"

namespace qm::ui {
namespace {

// Shared test state; every field is read or written only while mutex is held.
struct Seam {
    std::mutex mutex;
    bool armed = false;
    int fallback = AnswerOk;
    std::deque<int> answers;
    std::vector<ShownMessage> shown;
};

// A function-local static, built on first use, so any caller sees the same Seam.
Seam& seam() {
    static Seam s;
    return s;
}

QMessageBox::Icon qt_icon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Stop:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    // MessageIcon::None, and any value not listed, shows no icon.
    return QMessageBox::NoIcon;
}

}  // namespace

int show_message(QWidget* parent, std::string_view gbk_text, MessageIcon icon, MessageButtons buttons,
                 std::string_view gbk_caption) {
    // The default caption is settled before the seam check, so a recorded message carries the
    // caption a real box would show.
    const std::string caption = gbk_caption.empty() ? gbk("提示") : std::string(gbk_caption);
    {
        Seam& s = seam();
        std::lock_guard lock(s.mutex);
        if (s.armed) {
            s.shown.push_back({std::string(gbk_text), caption, icon, buttons});
            // Example: armed with fallback 1 and answer 6 queued, the first call returns 6 and
            // every later call returns 1.
            if (s.answers.empty()) return s.fallback;
            const int answer = s.answers.front();
            s.answers.pop_front();
            return answer;
        }
    }

    // Starts with no standard buttons; the switch adds ones with Chinese labels and the roles Qt
    // uses for layout and Escape.
    QMessageBox box(qt_icon(icon), from_gbk(caption), from_gbk_multiline(gbk_text), QMessageBox::NoButton, parent);
    QPushButton* ok = nullptr;
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    QPushButton* cancel = nullptr;
    // YesNo sets no Escape button, so Escape there depends on Qt's own choice.
    switch (buttons) {
    case MessageButtons::Ok:
        ok = box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
        box.setEscapeButton(ok);
        break;
    case MessageButtons::OkCancel:
        ok = box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
        cancel = box.addButton(QString::fromUtf8("取消"), QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
        break;
    case MessageButtons::YesNo:
        yes = box.addButton(QString::fromUtf8("是"), QMessageBox::YesRole);
        no = box.addButton(QString::fromUtf8("否"), QMessageBox::NoRole);
        break;
    case MessageButtons::YesNoCancel:
        yes = box.addButton(QString::fromUtf8("是"), QMessageBox::YesRole);
        no = box.addButton(QString::fromUtf8("否"), QMessageBox::NoRole);
        cancel = box.addButton(QString::fromUtf8("取消"), QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
        break;
    }
    // Every button set has either 确定 or 是, so a default button is always set.
    box.setDefaultButton(ok ? ok : yes);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked && clicked == yes) return AnswerYes;
    if (clicked && clicked == no) return AnswerNo;
    if (clicked && clicked == cancel) return AnswerCancel;
    if (clicked && clicked == ok) return AnswerOk;
    // Closed without a button: what Escape would have given.
    return cancel ? AnswerCancel : (no ? AnswerNo : AnswerOk);
}

namespace message_seam {

// Does not clear answers or records, so answers queued before arming still count.
void arm(int fallback_answer) {
    std::lock_guard lock(seam().mutex);
    seam().armed = true;
    seam().fallback = fallback_answer;
}

// Drops leftover answers and records, so the next arm starts from an empty queue.
void disarm() {
    std::lock_guard lock(seam().mutex);
    seam().armed = false;
    seam().answers.clear();
    seam().shown.clear();
}

bool armed() {
    std::lock_guard lock(seam().mutex);
    return seam().armed;
}

void queue_answer(int answer) {
    std::lock_guard lock(seam().mutex);
    seam().answers.push_back(answer);
}

std::vector<ShownMessage> take_shown() {
    std::lock_guard lock(seam().mutex);
    std::vector<ShownMessage> out;
    // Swapping leaves the Seam's list empty, so each record is handed out once.
    out.swap(seam().shown);
    return out;
}

}  // namespace message_seam
void report_unsaved_settings(QWidget* parent) {
    show_message(parent, gbk("设置未能保存到文件，本次修改仅在程序运行期间有效！"), MessageIcon::Warning);
}

}  // namespace qm::ui
