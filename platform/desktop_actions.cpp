#include "platform/desktop_actions.h"

#include "platform/process.h"

namespace qm {

bool DesktopActions::start_program(const std::vector<std::string>& argv) { return start_detached(argv); }

}  // namespace qm
