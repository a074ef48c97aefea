/*
 * Gives the default text-editor action by delegating to open_text_file.
 */
#include "platform/desktop_actions.h"

#include "platform/file_associations.h"

namespace qm {

bool DesktopActions::open_in_text_editor(const std::string& path) { return open_text_file(path); }

}  // namespace qm
