/*
 * A non-modal date-range dialog: a preset list and two date pickers produce a start and an end
 * time, posted as seconds through date_range_posted. Choosing a preset fills the pickers and posts
 * at once. The button posts the current preset again or, for the custom entry, the days in the
 * pickers. Closing the dialog posts (0, 0).
 */
#include "ui/history/date_query_dialog.h"

#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>

#include "ui/message_box.h"
#include "util/dates.h"
#include "util/encoding.h"

namespace qm::ui {
namespace {

enum : int { kApply = 1034, kPreset = 1045, kStart = 1046, kEnd = 1047, kDateLabel = 1048 };

// The drop-down's 84 units are the height of its dropped list; the builder makes the closed box
// one line high.
constexpr ControlTemplate kControls[] = {
    {kDateLabel, ControlKind::Label, "日期", 8, 10, 22, 8},
    {kPreset, ControlKind::DropDownList, nullptr, 33, 7, 65, 84, TabStop},
    {kStart, ControlKind::DatePicker, nullptr, 104, 7, 65, 15, TabStop},
    {kEnd, ControlKind::DatePicker, nullptr, 174, 7, 65, 15, TabStop},
    {kApply, ControlKind::PushButton, "查找(&S)", 241, 7, 44, 14, TabStop},
};

constexpr DialogTemplate kTemplate{
    .id = 154, .caption = "按日期查询", .width = 292, .height = 33, .style = CentredPopup, .controls = kControls};

constexpr const char* kPresetNames[] = {"本周", "上周", "本月", "上月", "指定时间段"};

// tm_year counts from 1900 and tm_mon from 0, hence the offsets.
QDate local_date_of(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The local clock time on `date`, daylight saving decided by the system.
std::time_t local_time_on(const QDate& date, int hour, int minute, int second) {
    return local_time_of(date.year(), date.month(), date.day(), hour, minute, second);
}

}  // namespace

const DialogTemplate& date_query_dialog_template() { return kTemplate; }

DateQueryDialog::DateQueryDialog(QWidget* history_window) : TemplateDialog(kTemplate, history_window) {
    setModal(false);
    auto* presets = item<QComboBox>(kPreset);
    for (const char* name : kPresetNames) presets->addItem(QString::fromUtf8(name));
    presets->setCurrentIndex(0);
    std::time_t start = 0, end = 0;
    // The pickers start out showing the ThisWeek range; nothing is posted until the user acts.
    if (date_range(ThisWeek, start, end)) show_range(start, end);
    // Every choice of the user applies, also of the preset already selected;
    // the selection made here at opening posts nothing.
    connect(presets, &QComboBox::activated, this, [this](int index) { on_preset_changed(index); });
    connect(item<QPushButton>(kApply), &QPushButton::clicked, this, [this] { on_ok(); });
}

void DateQueryDialog::show_range(std::time_t start, std::time_t end) {
    item<QDateEdit>(kStart)->setDate(local_date_of(start));
    item<QDateEdit>(kEnd)->setDate(local_date_of(end));
}

void DateQueryDialog::on_preset_changed(int index) {
    std::time_t start = 0, end = 0;
    // A preset below kCustomRangePreset is passed to date_range as index + 1 and shown in the
    // pickers. The custom entry leaves the pickers as they are. Either way the range is then
    // posted.
    if (index >= 0 && index < kCustomRangePreset && date_range(index + 1, start, end)) show_range(start, end);
    on_ok();
}

void DateQueryDialog::on_ok() {
    const int index = item<QComboBox>(kPreset)->currentIndex();
    std::time_t start = 0, end = 0;
    if (index >= 0 && index < kCustomRangePreset) {
        // A preset's range is recomputed when it is posted, not read back from the pickers; if
        // date_range fails, nothing is posted.
        if (!date_range(index + 1, start, end)) return;
    } else {
        // The custom range spans whole days, from 00:00:00 on the start date to 23:59:59 on the
        // end date, so equal dates give one full day.
        start = local_time_on(item<QDateEdit>(kStart)->date(), 0, 0, 0);
        end = local_time_on(item<QDateEdit>(kEnd)->date(), 23, 59, 59);
        if (end < start) {
            show_message(this, gbk("起始日期应小于截止日期！"), MessageIcon::Information);
            return;
        }
    }
    emit date_range_posted(static_cast<qint64>(start), static_cast<qint64>(end));
}

void DateQueryDialog::reject() {
    // The base close runs first, and then (0, 0) is posted on every dismissal.
    TemplateDialog::reject();
    emit date_range_posted(0, 0);
}

}  // namespace qm::ui
