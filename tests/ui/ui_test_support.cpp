#include "ui_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QThread>

namespace qm::test {

bool process_until(const std::function<bool()>& done, int max_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > max_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

void type_text(QWidget* w, const std::string& utf8_text) {
    // Key events that carry their text, as an input method delivers CJK text;
    // QTest's key helpers take ASCII only.
    for (QChar c : QString::fromStdString(utf8_text)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &release);
    }
}

}  // namespace qm::test
