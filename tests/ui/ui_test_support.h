#pragma once
// Small helpers for window tests: waiting on the event loop with a bound, and
// typing into controls found by resource number.
#include <functional>
#include <string>

#include <QWidget>

namespace qm::test {

// Processes events until `done` is true or `max_ms` has passed; returns done().
// The bound only stops a broken test from hanging; no test measures time.
bool process_until(const std::function<bool()>& done, int max_ms = 20000);

// Types `text` (UTF-8) into the widget with key events.
void type_text(QWidget* w, const std::string& utf8_text);

}  // namespace qm::test
