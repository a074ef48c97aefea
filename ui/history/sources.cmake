# The history browser and its date window, paths relative to ui/.
list(APPEND QM_UI_SOURCES
  history/history_paging.h history/history_paging.cpp
  history/history_row_delegate.h history/history_row_delegate.cpp
  history/date_query_dialog.h history/date_query_dialog.cpp
  history/history_dialog.h history/history_dialog.cpp
)
