# The settings dialogs, paths relative to ui/.
list(APPEND QM_UI_SOURCES
  settings/settings_rules.h settings/settings_rules.cpp
  settings/backend_dialog.h settings/backend_dialog.cpp
  settings/api_params_dialog.h settings/api_params_dialog.cpp
  settings/search_settings_dialog.h settings/search_settings_dialog.cpp
  settings/search_prompt_dialog.h settings/search_prompt_dialog.cpp
)
