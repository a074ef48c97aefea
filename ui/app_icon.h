#pragma once
// The application icon, drawn once at the sizes a desktop asks for.
#include <QIcon>

namespace qm::ui {

QIcon application_icon();

}  // namespace qm::ui
