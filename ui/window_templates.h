#pragma once
// Templates of the main window (102) and the About box (100).
#include "ui/dialog_template.h"

namespace qm::ui {

// Resource numbers of the main window's controls.
enum MainControl {
    kOutputBox = 1000,
    kQuestionBox = 1001,
    kSettingsButton = 1002,
    kSubmitButton = 1003,
    kClearButton = 1004,
    kStatusLine = 1005,
    kSystemRoleBox = 1014,
    kSystemRoleLabel = 1015,
    kMultiTurnBox = 1034,
    kWebSearchBox = 1035,
    kDeepThinkingBox = 1036,
};

inline constexpr int kMainWindowId = 102;
inline constexpr int kAboutBoxId = 100;
inline constexpr int kAboutOkButton = 1;

extern const DialogTemplate kMainWindowTemplate;
extern const DialogTemplate kAboutTemplate;

}  // namespace qm::ui
