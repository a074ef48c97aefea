/*
 * Shows the stored exchanges one page at a time in a four-column list built from a dialog
 * template. Each load turns the filter selection, the keyword box and the last posted date range
 * into a HistoryQuery, runs its count and page statements on a pooled connection, fills rows_, and
 * adds one list item per row. Each item stores its row's index in rows_, not a copy of the row.
 * Selection, header sorting, the pop-up menu and the answer commands all read rows_ through that
 * index, so rows_ changes only while the list is empty. The paging controls are recomputed after
 * every load from record_count_ and current_page_.
 */
#include "ui/history/history_dialog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <QComboBox>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "app/settings_store.h"
#include "store/answer_files.h"
#include "store/msg_statements.h"
#include "ui/gbk_text.h"
#include "ui/history/date_query_dialog.h"
#include "ui/history/history_paging.h"
#include "ui/history/history_row_delegate.h"
#include "ui/message_box.h"
#include "ui/qt_desktop_actions.h"
#include "ui/settings/settings_rules.h"
#include "util/ascii.h"
#include "util/dates.h"
#include "util/encoding.h"
#include "util/numbers.h"

namespace qm::ui {
namespace {

// Control ids that item() and add_anchor() use to find the widgets made from kControls.
enum : int {
    kPrevious = 1008,
    kNext = 1010,
    kSystemLabel = 1015,
    kFilter = 1016,
    kList = 1017,
    kUserLabel = 1018,
    kUserText = 1019,
    kSystemText = 1020,
    kKeyword = 1021,
    kFind = 1022,
    kLast = 1023,
    kFirst = 1024,
    kJump = 1025,
    kTotals = 1026,
    kUsageText = 1027,
    kPageEdit = 1028,
    kUsageLabel = 1029,
    kPageLabel = 1030,
};

// The page box takes digits only, but its text still goes through parse_dialog_int and
// jump_target_valid before it becomes a page; the jump button starts hidden.
constexpr ControlTemplate kControls[] = {
    {kList, ControlKind::ListView, nullptr, 7, 26, 597, 286,
     TabStop | SingleSelection | ShowSelectionAlways | OwnerDrawRows},
    {kNoControlId, ControlKind::Label, "关键字", 8, 10, 27, 8},
    {kFilter, ControlKind::DropDownList, nullptr, 37, 7, 54, 181, TabStop},
    {kKeyword, ControlKind::Edit, nullptr, 97, 7, 80, 14, TabStop | HorizontalScroll},
    {kFind, ControlKind::PushButton, "查找", 181, 7, 36, 14, TabStop},
    {kTotals, ControlKind::Label, nullptr, 222, 11, 177, 8},
    {kJump, ControlKind::PushButton, "跳转", 401, 7, 34, 14, TabStop | Hidden},
    {kPageLabel, ControlKind::Label, "当前页", 440, 10, 28, 8},
    {kPageEdit, ControlKind::Edit, nullptr, 470, 7, 25, 14, TabStop | DigitsOnly},
    {kFirst, ControlKind::PushButton, "|《", 497, 7, 24, 14, TabStop},
    {kPrevious, ControlKind::PushButton, "《", 523, 7, 24, 14, TabStop},
    {kNext, ControlKind::PushButton, "》", 552, 7, 24, 14, TabStop},
    {kLast, ControlKind::PushButton, "》|", 578, 7, 24, 14, TabStop},
    {kUserLabel, ControlKind::Label, "用户提示", 8, 325, 38, 8},
    {kUserText, ControlKind::Edit, nullptr, 48, 321, 556, 14, TabStop | ReadOnly | HorizontalScroll},
    {kSystemLabel, ControlKind::Label, "系统提示", 8, 341, 38, 8},
    {kSystemText, ControlKind::Edit, nullptr, 48, 340, 556, 14, TabStop | ReadOnly | HorizontalScroll},
    {kUsageLabel, ControlKind::Label, "使用详情", 8, 358, 38, 8},
    {kUsageText, ControlKind::Edit, nullptr, 48, 357, 556, 14, TabStop | ReadOnly | HorizontalScroll},
};

constexpr DialogTemplate kTemplate{.id = 130,
                                   .caption = "历史会话记录",
                                   .width = 611,
                                   .height = 378,
                                   .style = ResizableFrame | MinimiseBox | MaximiseBox,
                                   .controls = kControls};

// Column widths in pixels; the question column takes what the others leave.
constexpr int kTimeColumnWidth = 130;
// Only the opening width; fit_columns later gives the question column the list width minus
// kFixedColumnsWidth.
constexpr int kQuestionColumnWidth = 600;
constexpr int kTokenColumnWidth = 80;
constexpr int kFixedColumnsWidth = 295;

// Item data role holding the row's index in rows_; add_row_item sets it, and selection, listing
// and sorting read it back.
constexpr int kRowIndexRole = Qt::UserRole;

// The format text is converted with gbk() and the six counts print as unsigned 64-bit values;
// snprintf cuts the line at 511 bytes rather than writing past buf.
std::string usage_details(const TokenCounts& c) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  gbk("提示token数%" PRIu64 "（命中缓存%" PRIu64 "，未命中%" PRIu64 "，缓存%" PRIu64
                      "）；补全token数%" PRIu64 "（推理token数%" PRIu64 "）")
                      .c_str(),
                  c.prompt_tokens, c.prompt_cache_hit_tokens, c.prompt_cache_miss_tokens, c.prompt_cached_tokens,
                  c.completion_tokens, c.completion_reasoning_tokens);
    return buf;
}

// A stored question or system text in a one-line box: all of it, each line
// break shown as a blank (the box would otherwise keep only the first line).
void show_whole_text(QLineEdit* box, const std::string& gbk_text) {
    // "\r\n" is replaced first so that a two-byte break becomes one blank, not two; "a\r\nb" shows
    // as "a b". Lone '\n' and '\r' are handled after it.
    QString text = from_gbk(gbk_text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    box->setText(text);
    // Puts the cursor at the start so that a long text shows its beginning.
    box->setCursorPosition(0);
}

template <class T>
int three_way(const T& a, const T& b) {
    // Needs only operator< and gives -1, 0 or 1, the shape compare_rows returns for every column.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Column numbers follow the header order set in the constructor. Column 1 ignores case for ASCII
// letters only. Any other column compares equal, so stable_sort leaves the order unchanged.
int compare_rows(const HistoryRow& a, const HistoryRow& b, int column) {
    switch (column) {
    case 0:
        return three_way(a.msg_time, b.msg_time);
    case 1:
        return ascii_icompare(a.user_msg, b.user_msg);
    case 2:
        return three_way(a.counts.prompt_tokens, b.counts.prompt_tokens);
    case 3:
        return three_way(a.counts.completion_tokens, b.counts.completion_tokens);
    }
    return 0;
}

// AllRows, and any kind not listed, falls through to the statement for all rows. The range is
// passed as unsigned 32-bit seconds.
SqlStatement page_statement(const HistoryQuery& q) {
    switch (q.kind) {
    case HistoryQuery::Keyword:
        return keyword_page_statement(q.keyword, q.offset, q.count);
    case HistoryQuery::TimeRange:
        return time_range_page_statement(static_cast<std::uint32_t>(q.range_start),
                                         static_cast<std::uint32_t>(q.range_end), q.offset, q.count);
    case HistoryQuery::AllRows:
        break;
    }
    return all_rows_page_statement(q.offset, q.count);
}

// Must choose the same kind as page_statement, so that the totals describe the rows actually
// shown.
SqlStatement count_statement(const HistoryQuery& q) {
    switch (q.kind) {
    case HistoryQuery::Keyword:
        return keyword_count_statement(q.keyword);
    case HistoryQuery::TimeRange:
        return time_range_count_statement(static_cast<std::uint32_t>(q.range_start),
                                          static_cast<std::uint32_t>(q.range_end));
    case HistoryQuery::AllRows:
        break;
    }
    return all_rows_count_statement();
}

}  // namespace

const DialogTemplate& history_dialog_template() { return kTemplate; }

HistoryDialog::HistoryDialog(SettingsStore& settings, QWidget* parent, DesktopActions* desktop)
    : AnchoredDialog(kTemplate, parent), settings_(settings), desktop_(desktop) {
    // With no desktop given, the dialog owns a QtDesktopActions whose message boxes and save
    // dialog belong to this window.
    if (!desktop_) {
        own_desktop_ = std::make_unique<QtDesktopActions>(this);
        desktop_ = own_desktop_.get();
    }
    initialize();

    QTreeWidget* rows = list();
    rows->setColumnCount(4);
    rows->setHeaderLabels({QString::fromUtf8("会话时间"), QString::fromUtf8("用户提示"), QString::fromUtf8("提示Token"),
                           QString::fromUtf8("补全Token")});
    QTreeWidgetItem* header = rows->headerItem();
    header->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 1; column < 4; ++column) header->setTextAlignment(column, Qt::AlignHCenter | Qt::AlignVCenter);
    rows->setColumnWidth(0, kTimeColumnWidth);
    rows->setColumnWidth(1, kQuestionColumnWidth);
    rows->setColumnWidth(2, kTokenColumnWidth);
    rows->setColumnWidth(3, kTokenColumnWidth);
    // The delegate is parented to the list; it fixes the row height and does the cell drawing.
    rows->setItemDelegate(new HistoryRowDelegate(rows));
    // Qt's own sorting stays off. Header clicks sort through on_header_clicked, which compares
    // rows_ values, so the token columns sort as numbers and not as text.
    rows->setSortingEnabled(false);
    rows->header()->setSectionsClickable(true);
    rows->header()->setSectionResizeMode(QHeaderView::Interactive);
    rows->setContextMenuPolicy(Qt::CustomContextMenu);

    add_anchor(kList, TopLeft, BottomRight);
    for (int id : {kUserLabel, kSystemLabel, kUsageLabel}) add_anchor(id, BottomLeft);
    for (int id : {kUserText, kSystemText, kUsageText}) add_anchor(id, BottomLeft, BottomRight);
    for (int id : {kFirst, kPrevious, kNext, kLast, kPageLabel, kPageEdit}) add_anchor(id, TopRight);

    auto* filter = item<QComboBox>(kFilter);
    for (const char* text : {"", "用户提示", "会话时间", "全部会话"}) filter->addItem(QString::fromUtf8(text));
    // No filter item is selected at first. The opening load therefore asks for all rows, because
    // history_query_for keeps AllRows for every index other than the keyword and date items.
    filter->setCurrentIndex(-1);
    // The keyword can be typed only after the keyword filter is chosen.
    item<QLineEdit>(kKeyword)->setReadOnly(true);

    // A choice of the user, even of the item already selected: choosing "会话时间"
    // again brings back a date window that was closed.
    connect(filter, &QComboBox::activated, this, [this](int index) { on_filter_changed(index); });
    connect(item<QPushButton>(kFind), &QPushButton::clicked, this, [this] { search_from_first_page(); });
    connect(item<QPushButton>(kJump), &QPushButton::clicked, this, [this] { jump_to_typed_page(); });
    connect(item<QPushButton>(kFirst), &QPushButton::clicked, this, [this] { step_page(int(PageStep::First)); });
    connect(item<QPushButton>(kPrevious), &QPushButton::clicked, this, [this] { step_page(int(PageStep::Previous)); });
    connect(item<QPushButton>(kNext), &QPushButton::clicked, this, [this] { step_page(int(PageStep::Next)); });
    connect(item<QPushButton>(kLast), &QPushButton::clicked, this, [this] { step_page(int(PageStep::Last)); });
    connect(rows, &QTreeWidget::itemSelectionChanged, this, [this] { on_selection_changed(); });
    connect(rows, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (selected_row()) run_command(CommandViewHtml);
    });
    connect(rows, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { on_list_menu(pos); });
    connect(rows->header(), &QHeaderView::sectionClicked, this, [this](int column) { on_header_clicked(column); });

    // The first page loads here, before the date window exists; load_page does not use
    // date_window_.
    search_from_first_page();

    // Child of this dialog, hidden until "会话时间" is chosen.
    date_window_ = new DateQueryDialog(this);
    date_window_->hide();
    // Posted, as a window message would be: the range arrives after the date
    // window's own handler has finished.
    connect(date_window_, &DateQueryDialog::date_range_posted, this, &HistoryDialog::on_date_range,
            Qt::QueuedConnection);
}

HistoryDialog::~HistoryDialog() {
    // The list items point into rows_; clear them first.
    list()->clear();
}

QTreeWidget* HistoryDialog::list() const { return item<QTreeWidget>(kList); }

const HistoryRow* HistoryDialog::selected_row() const {
    const QList<QTreeWidgetItem*> selected = list()->selectedItems();
    if (selected.isEmpty()) return nullptr;
    const int index = selected.front()->data(0, kRowIndexRole).toInt();
    // The bounds check makes an item left from an earlier page yield null instead of reading past
    // rows_.
    if (index < 0 || index >= static_cast<int>(rows_.size())) return nullptr;
    return &rows_[static_cast<std::size_t>(index)];
}

// Follows the list's current order, which may differ from rows_ after a header click.
std::vector<const HistoryRow*> HistoryDialog::listed_rows() const {
    std::vector<const HistoryRow*> out;
    QTreeWidget* rows = list();
    for (int i = 0; i < rows->topLevelItemCount(); ++i) {
        const int index = rows->topLevelItem(i)->data(0, kRowIndexRole).toInt();
        out.push_back(&rows_[static_cast<std::size_t>(index)]);
    }
    return out;
}

bool HistoryDialog::handle_enter() {
    // Enter anywhere searches again from the first page; it never closes.
    search_from_first_page();
    return true;
}

void HistoryDialog::search_from_first_page() {
    // The count resets before loading, so a load that gets no connection leaves the totals at
    // zero.
    record_count_ = 0;
    current_page_ = 1;
    load_page(1);
}

void HistoryDialog::load_page(int page) {
    // The keyword is read before anything is cleared. The list is cleared before rows_ so that no
    // item is left indexing a freed row.
    const std::string keyword = control_text(item(kKeyword));
    list()->clear();
    rows_.clear();
    const HistoryQuery query = history_query_for(item<QComboBox>(kFilter)->currentIndex(), keyword, range_start_,
                                                 range_end_, page, kHistoryPageSize);
    bool ok = false;
    {
        // The connection lives only inside this block and is released before any message box is
        // shown. Without a connection, ok stays false.
        PooledConnection connection(&settings_.current_database());
        if (connection) {
            // A count that finds no row would read -1; no rows is what it means.
            record_count_ =
                static_cast<int>(std::max<std::int64_t>(0, connection->query_count(count_statement(query))));
            // Result rows are appended in the order the statement returns them; that order stays
            // in the list until a header click.
            const int n = connection->query(page_statement(query), [this](int columns, char** values, char**) {
                rows_.push_back(history_row_from_columns(columns, values));
            });
            ok = n >= 0;
        }
    }
    if (!ok) {
        // rows_ is emptied so that rows from a query that failed part-way are not listed;
        // update_paging still runs with the count already read.
        rows_.clear();
        show_message(this, gbk("数据库查询失败！"), MessageIcon::Information);
    } else {
        for (std::size_t i = 0; i < rows_.size(); ++i) add_row_item(static_cast<int>(i));
    }
    update_paging();
}

void HistoryDialog::add_row_item(int index) {
    const HistoryRow& row = rows_[static_cast<std::size_t>(index)];
    auto* entry = new QTreeWidgetItem;
    // A time of zero or below leaves the cell empty. The question is stored as UTF-8 and shown
    // after conversion to the ANSI code page and decoding from GBK.
    entry->setText(0, row.msg_time > 0 ? from_gbk(format_time(row.msg_time)) : QString());
    entry->setText(1, from_gbk(utf8_to_ansi(row.user_msg)));
    entry->setText(2, QString::fromStdString(format_u64(row.counts.prompt_tokens)));
    entry->setText(3, QString::fromStdString(format_u64(row.counts.completion_tokens)));
    entry->setData(0, kRowIndexRole, index);
    list()->addTopLevelItem(entry);
}

void HistoryDialog::update_paging() {
    // For example, with 120 records on page 1 there are 3 pages: First and Previous are disabled,
    // Next and Last enabled.
    const PagingDisplay d = paging_display(record_count_, kHistoryPageSize, current_page_);
    page_count_ = d.page_count;
    item(kFirst)->setEnabled(d.first_enabled);
    item(kPrevious)->setEnabled(d.previous_enabled);
    item(kNext)->setEnabled(d.next_enabled);
    item(kLast)->setEnabled(d.last_enabled);
    set_control_text(item(kTotals), d.totals_label);
    item(kPageEdit)->setEnabled(d.page_edit_enabled);
    set_control_text(item(kPageEdit), format_i64(d.page_edit_value));
}

void HistoryDialog::step_page(int step) {
    // Uses page_count_ from the last update_paging; a target of 0 means the button leads nowhere
    // and nothing reloads.
    const int target = page_after_step(static_cast<PageStep>(step), current_page_, page_count_);
    if (target == 0) return;
    current_page_ = target;
    load_page(target);
}

void HistoryDialog::jump_to_typed_page() {
    // Text that does not parse becomes 0, which fails the check and brings up the warning naming 1
    // to page_count_.
    const long long n = parse_dialog_int(control_text(item(kPageEdit))).value_or(0);
    if (!jump_target_valid(n, page_count_)) {
        show_message(this, jump_warning_text(page_count_), MessageIcon::Warning);
        return;
    }
    current_page_ = static_cast<int>(n);
    load_page(current_page_);
}

void HistoryDialog::on_filter_changed(int index) {
    auto* keyword = item<QLineEdit>(kKeyword);
    // The keyword filter only unlocks the box; the search waits for Find or Enter.
    if (index == FilterKeyword) {
        date_window_->hide();
        keyword->setReadOnly(false);
        keyword->setFocus(Qt::OtherFocusReason);
    } else if (index == FilterDateRange) {
        keyword->setReadOnly(true);
        date_window_->show();
        date_window_->raise();
    } else {
        date_window_->hide();
        keyword->setReadOnly(true);
        keyword->clear();
        search_from_first_page();
    }
}

void HistoryDialog::on_date_range(qint64 start, qint64 end) {
    // The empty range that the date window posts on close is dropped here, so the current filter
    // and results stay.
    if (start == 0 || end == 0) return;
    item<QLineEdit>(kKeyword)->setReadOnly(true);
    // Selected from here, not by the user: no filter change follows.
    item<QComboBox>(kFilter)->setCurrentIndex(FilterDateRange);
    // The range is kept for every later page load until another range arrives.
    range_start_ = static_cast<std::time_t>(start);
    range_end_ = static_cast<std::time_t>(end);
    search_from_first_page();
}

void HistoryDialog::on_selection_changed() {
    const HistoryRow* row = selected_row();
    // With no selection, all three detail boxes are emptied.
    if (!row) {
        set_control_text(item(kUserText), {});
        set_control_text(item(kSystemText), {});
        set_control_text(item(kUsageText), {});
        return;
    }
    show_whole_text(item<QLineEdit>(kUserText), utf8_to_ansi(row->user_msg));
    show_whole_text(item<QLineEdit>(kSystemText), utf8_to_ansi(row->system_msg));
    set_control_text(item(kUsageText), usage_details(row->counts));
}

void HistoryDialog::on_header_clicked(int column) {
    if (column < 0 || column > 3) return;
    // Each click reverses the direction, whichever column it is on; sort_ascending_ starts false,
    // so the first click sorts ascending.
    sort_ascending_ = !sort_ascending_;
    QTreeWidget* rows = list();
    QTreeWidgetItem* selected = rows->selectedItems().isEmpty() ? nullptr : rows->selectedItems().front();
    std::vector<QTreeWidgetItem*> items;
    {
        // Signals are blocked while the items are taken out and put back, so the detail boxes are
        // not cleared by passing selection changes.
        const QSignalBlocker blocker(rows);
        while (rows->topLevelItemCount() > 0) items.push_back(rows->takeTopLevelItem(0));
        const bool ascending = sort_ascending_;
        // stable_sort keeps rows that compare equal in their previous order.
        std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
            const HistoryRow& ra = rows_[static_cast<std::size_t>(a->data(0, kRowIndexRole).toInt())];
            const HistoryRow& rb = rows_[static_cast<std::size_t>(b->data(0, kRowIndexRole).toInt())];
            const int c = compare_rows(ra, rb, column);
            return ascending ? c < 0 : c > 0;
        });
        for (QTreeWidgetItem* entry : items) rows->addTopLevelItem(entry);
        // The item selected before the sort becomes current again once it is back in the list.
        if (selected) rows->setCurrentItem(selected);
    }
}

std::unique_ptr<QMenu> HistoryDialog::make_list_menu() {
    auto menu = std::make_unique<QMenu>(this);
    // Every item is disabled when no row is selected. The command number is stored as the action's
    // data and read back by on_list_menu.
    const bool has_row = selected_row() != nullptr;
    auto add = [&](const char* text, int command) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setData(command);
        action->setEnabled(has_row);
    };
    add("查看回答（HTML格式）", CommandViewHtml);
    add("查看回答（TXT格式）", CommandViewTxt);
    add("查看回答（Markdown格式）", CommandViewMarkdown);
    menu->addSeparator();
    add("回答另存为（Markdown）...", CommandSaveAs);
    return menu;
}

void HistoryDialog::on_list_menu(const QPoint&) {
    std::unique_ptr<QMenu> menu = make_list_menu();
    // The request position is ignored and the menu opens at the cursor. exec returns null when the
    // menu is dismissed, and then nothing runs.
    QAction* chosen = menu->exec(QCursor::pos());
    if (chosen) run_command(chosen->data().toInt());
}

void HistoryDialog::run_command(int command) {
    const HistoryRow* row = selected_row();
    if (!row) return;
    // The message folder is read from the settings on each command, so it follows the backend
    // selected at that moment; unknown commands do nothing.
    const std::string dir = settings_.current_message_dir();
    switch (command) {
    case CommandViewHtml:
        show_answer(dir, *row, ViewHtml, *desktop_);
        break;
    case CommandViewTxt:
        show_answer(dir, *row, ViewTxt, *desktop_);
        break;
    case CommandViewMarkdown:
        show_answer(dir, *row, ViewMarkdown, *desktop_);
        break;
    case CommandSaveAs:
        save_answer_as(dir, *row, *desktop_);
        break;
    default:
        break;
    }
}

void HistoryDialog::fit_columns() {
    QTreeWidget* rows = list();
    rows->setColumnWidth(0, kTimeColumnWidth);
    // The question column gets the width that remains: a list 900 pixels wide gives it 900 - 295 =
    // 605.
    rows->setColumnWidth(1, rows->width() - kFixedColumnsWidth);
    rows->setColumnWidth(2, kTokenColumnWidth);
    rows->setColumnWidth(3, kTokenColumnWidth);
}

void HistoryDialog::resizeEvent(QResizeEvent* event) {
    AnchoredDialog::resizeEvent(event);
    // The size given before the first show arrives as a resize without an old
    // size; the columns keep their opening widths until the window really changes.
    if (!event->oldSize().isValid()) return;
    if (initialized() && !isMinimized()) fit_columns();
}

void run_history_dialog(SettingsStore& settings, QWidget* parent) {
    // Modal; the dialog and its child date window are destroyed when exec returns.
    HistoryDialog dialog(settings, parent);
    dialog.exec();
}

}  // namespace qm::ui
