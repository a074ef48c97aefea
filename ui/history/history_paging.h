#pragma once
// Paging arithmetic and the texts of the history window, free of widgets.
#include <ctime>
#include <string>
#include <string_view>

namespace qm::ui {

constexpr int kHistoryPageSize = 50;

// Filter list items, by index.
enum HistoryFilterIndex { FilterBlank = 0, FilterKeyword = 1, FilterDateRange = 2, FilterAll = 3 };

int history_page_count(int record_count, int page_size);

// What the paging controls show for a record count and the current page.
struct PagingDisplay {
    int page_count = 0;
    bool first_enabled = false;
    bool previous_enabled = false;
    bool next_enabled = false;
    bool last_enabled = false;
    std::string totals_label;  // GBK; empty when there are no records
    bool page_edit_enabled = false;
    int page_edit_value = 0;
};
PagingDisplay paging_display(int record_count, int page_size, int current_page);

enum class PageStep { First, Previous, Next, Last };
// The page a paging button leads to, or 0 when the button does nothing.
int page_after_step(PageStep step, int current_page, int page_count);

// A typed page number is taken only within 1..page_count.
bool jump_target_valid(long long page, int page_count);
std::string jump_warning_text(int page_count);  // GBK

// Which rows a page load asks the database for.
struct HistoryQuery {
    enum Kind { AllRows, Keyword, TimeRange } kind = AllRows;
    std::string keyword;  // GBK, trimmed; only for Keyword
    std::time_t range_start = 0;
    std::time_t range_end = 0;
    int offset = 0;
    int count = 0;
};
// `filter_index` is the filter list's selection, -1 for none.
HistoryQuery history_query_for(int filter_index, std::string_view keyword_text, std::time_t range_start,
                               std::time_t range_end, int page, int page_size);

}  // namespace qm::ui
