/*
 * Pure helpers the history window calls around each load: the page count, the states and GBK texts
 * of the paging controls, the page a button or a typed number leads to, and the query for a filter
 * choice.
 */
#include "ui/history/history_paging.h"

#include "util/ascii.h"
#include "util/encoding.h"

#include <cstdio>

namespace qm::ui {

int history_page_count(int record_count, int page_size) {
    if (record_count <= 0 || page_size <= 0) return 0;
    // Rounds up: 120 records at 50 a page give 2 + 1 = 3 pages, and 100 records give exactly 2.
    return record_count / page_size + (record_count % page_size != 0 ? 1 : 0);
}

PagingDisplay paging_display(int record_count, int page_size, int current_page) {
    PagingDisplay d;
    d.page_count = history_page_count(record_count, page_size);
    d.first_enabled = d.previous_enabled = current_page > 1;
    d.next_enabled = d.last_enabled = current_page < d.page_count;
    // With no records the page count is 0, so Next and Last are off, the label stays empty and the
    // page box is disabled, showing 0.
    if (record_count > 0) {
        char buf[160];
        std::snprintf(buf, sizeof buf, gbk("总计%d条记录，每页显示%d条，共%d页").c_str(), record_count, page_size,
                      d.page_count);
        d.totals_label = buf;
        d.page_edit_enabled = true;
        d.page_edit_value = current_page;
    }
    return d;
}

// Returns 0 when the step is already at its limit, for example Next on page 3 of 3.
int page_after_step(PageStep step, int current_page, int page_count) {
    switch (step) {
    case PageStep::First:
        return current_page > 1 ? 1 : 0;
    case PageStep::Previous:
        return current_page > 1 ? current_page - 1 : 0;
    case PageStep::Next:
        return current_page < page_count ? current_page + 1 : 0;
    case PageStep::Last:
        return current_page < page_count ? page_count : 0;
    }
    return 0;
}

bool jump_target_valid(long long page, int page_count) { return page > 0 && page <= page_count; }

std::string jump_warning_text(int page_count) {
    char buf[96];
    std::snprintf(buf, sizeof buf, gbk("当前页数不在1~%d之间！").c_str(), page_count);
    return buf;
}

HistoryQuery history_query_for(int filter_index, std::string_view keyword_text, std::time_t range_start,
                               std::time_t range_end, int page, int page_size) {
    HistoryQuery q;
    // Page 3 at 50 rows a page starts at offset 100.
    q.offset = (page - 1) * page_size;
    q.count = page_size;
    std::string_view keyword = ascii_trim(keyword_text);
    // A keyword that is blank after trimming falls back to all rows. The date filter uses the
    // stored range even while it is still zero.
    if (filter_index == FilterKeyword && !keyword.empty()) {
        q.kind = HistoryQuery::Keyword;
        q.keyword = std::string(keyword);
    } else if (filter_index == FilterDateRange) {
        q.kind = HistoryQuery::TimeRange;
        q.range_start = range_start;
        q.range_end = range_end;
    }
    return q;
}

}  // namespace qm::ui
