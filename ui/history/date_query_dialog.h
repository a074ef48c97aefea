#pragma once
// The date window of the history browser (resource 154, "按日期查询"): a
// preset ("本周", "上周", "本月", "上月") or a range of days picked by hand.
// Modeless and owned by the history window, which it tells about a chosen
// range only through the queued signal date_range_posted.
#include <ctime>

#include "ui/template_dialog.h"

namespace qm::ui {

const DialogTemplate& date_query_dialog_template();

// Preset index i of the list stands for DateRangeKind i + 1; the last item
// is the range picked by hand.
inline constexpr int kCustomRangePreset = 4;

class DateQueryDialog : public TemplateDialog {
    Q_OBJECT
public:
    explicit DateQueryDialog(QWidget* history_window);

    // The "查找(&S)" button and Enter: posts the range of the current preset,
    // or of the two pickers (first day 00:00:00 to last day 23:59:59, local
    // time) for a range picked by hand, which must not end before it starts.
    void on_ok() override;
    // Escape and the close box: hide, and post the empty range (0, 0).
    void reject() override;

signals:
    // Always delivered queued, after the sender's handler has returned.
    void date_range_posted(qint64 start, qint64 end);

private:
    void on_preset_changed(int index);
    void show_range(std::time_t start, std::time_t end);
};

}  // namespace qm::ui
