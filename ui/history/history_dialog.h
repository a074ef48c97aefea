#pragma once
// The history browser (resource 130, "历史会话记录"): the stored exchanges of
// the backend selected now, fifty a page, filtered by a keyword in the
// question or by a date range, with the details of the selected row and the
// views and export of its stored answer.
#include <memory>
#include <vector>

#include "platform/desktop_actions.h"
#include "store/history_row.h"
#include "ui/anchored_dialog.h"

class QMenu;
class QTreeWidget;

namespace qm {
class SettingsStore;
}

namespace qm::ui {

class DateQueryDialog;

const DialogTemplate& history_dialog_template();

// Commands of the list's pop-up menu.
enum HistoryCommand {
    CommandViewHtml = 10,
    CommandViewTxt = 11,
    CommandViewMarkdown = 12,
    CommandSaveAs = 20,
};

class HistoryDialog : public AnchoredDialog {
    Q_OBJECT
public:
    // `desktop` opens and exports answers; null uses the desktop of this session.
    HistoryDialog(SettingsStore& settings, QWidget* parent = nullptr, DesktopActions* desktop = nullptr);
    ~HistoryDialog() override;

    DateQueryDialog* date_window() const { return date_window_; }
    int current_page() const { return current_page_; }
    int page_count() const { return page_count_; }
    int record_count() const { return record_count_; }
    // The rows of the current page in the list's present order.
    std::vector<const HistoryRow*> listed_rows() const;

    // The pop-up menu of the list for the current selection (items carry their
    // command number as data). The right click shows it at the cursor.
    std::unique_ptr<QMenu> make_list_menu();
    // Carries out one menu command on the selected row.
    void run_command(int command);

public slots:
    // The date window's range; (0, 0) or any zero is ignored.
    void on_date_range(qint64 start, qint64 end);

protected:
    bool handle_enter() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QTreeWidget* list() const;
    const HistoryRow* selected_row() const;
    void search_from_first_page();
    void load_page(int page);
    void add_row_item(int index);
    void update_paging();
    void step_page(int step);
    void jump_to_typed_page();
    void on_filter_changed(int index);
    void on_selection_changed();
    void on_header_clicked(int column);
    void on_list_menu(const QPoint& pos);
    void fit_columns();

    SettingsStore& settings_;
    DesktopActions* desktop_;
    std::unique_ptr<DesktopActions> own_desktop_;
    DateQueryDialog* date_window_ = nullptr;
    std::vector<HistoryRow> rows_;
    int current_page_ = 1;
    int page_count_ = 0;
    int record_count_ = 0;
    std::time_t range_start_ = 0;
    std::time_t range_end_ = 0;
    bool sort_ascending_ = false;
};

// Runs the history browser modally.
void run_history_dialog(SettingsStore& settings, QWidget* parent);

}  // namespace qm::ui
