#include "ui_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

namespace qm::ui::testing {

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
  QTest::keyClicks(w, QString::fromStdString(utf8_text));
}

}  // namespace qm::ui::testing
