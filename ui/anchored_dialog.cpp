/*
 * Applies the anchor arithmetic to real widgets. add_anchor() classifies each control's repaint
 * needs and stores its offsets for the current size. resizeEvent() and a restore from minimised
 * then call arrange_controls() to move all registered controls. arranged_size_ records the size
 * last arranged for, which is how changeEvent() tells that a resize happened while minimised.
 */
#include "ui/anchored_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWindowStateChangeEvent>

namespace qm::ui {
namespace {

// The platform's button styles by kind: push 0, auto check box 3, group box 7,
// auto radio button 9.
RefreshFlags flags_of(const QWidget* w) {
    // Labels take their static style from the qm_static_style property; without it, toUInt() gives
    // 0, a type that needs refresh.
    if (qobject_cast<const QListWidget*>(w)) return refresh_flags_for(ControlClass::ListBox, 0);
    if (qobject_cast<const QLabel*>(w)) {
        return refresh_flags_for(ControlClass::Static, w->property("qm_static_style").toUInt());
    }
    if (qobject_cast<const QGroupBox*>(w)) return refresh_flags_for(ControlClass::Button, 7);
    if (qobject_cast<const QCheckBox*>(w)) return refresh_flags_for(ControlClass::Button, 3);
    if (qobject_cast<const QRadioButton*>(w)) return refresh_flags_for(ControlClass::Button, 9);
    if (qobject_cast<const QPushButton*>(w)) return refresh_flags_for(ControlClass::Button, 0);
    return refresh_flags_for(ControlClass::Other, 0);
}

// Right and bottom are one past the last pixel, matching EdgeRect.
EdgeRect edges_of(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

}  // namespace

void AnchoredDialog::initialize() {
    // The size at this call becomes the minimum, so controls can never be squeezed below their
    // designed places.
    min_track_size_ = size();
    arranged_size_ = size();
    setMinimumSize(min_track_size_);
    initialized_ = true;
}

void AnchoredDialog::add_anchor(QWidget* control, AnchorPoint top_left_anchor, AnchorPoint bottom_right_anchor) {
    if (!control) return;
    const RefreshFlags flags = flags_of(control);
    LayoutEntry entry;
    entry.control = control;
    entry.is_list_box = flags.is_list_box;
    entry.needs_refresh = flags.needs_refresh;
    // Offsets come from the current size, so each control must be registered while the window
    // still has the size its controls were laid out for.
    entry.spec =
        make_anchor_spec(edges_of(control->geometry()), width(), height(), top_left_anchor, bottom_right_anchor);
    entries_.push_back(entry);
}

void AnchoredDialog::add_anchor(int id, AnchorPoint top_left_anchor, AnchorPoint bottom_right_anchor) {
    add_anchor(item(id), top_left_anchor, bottom_right_anchor);
}

void AnchoredDialog::arrange_controls() {
    const int w = width(), h = height();
    // One batch: nothing is painted until every control has its place.
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    for (LayoutEntry& entry : entries_) {
        const QRect current = entry.control->geometry();
        const EdgeRect next = anchored_rect(entry.spec, w, h);
        // Controls already in place are left alone and keep the refresh flag they had.
        if (next == edges_of(current)) continue;
        if (entry.is_list_box) {
            auto* list = static_cast<QListWidget*>(entry.control);
            const QScrollBar* bar = list->horizontalScrollBar();
            // Negative when the list narrows.
            const int growth = (next.right - next.left) - current.width();
            entry.needs_refresh = list_box_needs_refresh(bar->maximum(), bar->value(), growth);
        }
        entry.control->setGeometry(next.left, next.top, next.right - next.left, next.bottom - next.top);
    }
    // Restores the earlier state rather than forcing updates on, so a caller that had them off
    // keeps them off.
    setUpdatesEnabled(updates);
    // Repaints only after all moves, for entries flagged at registration or by the scroll check.
    for (const LayoutEntry& entry : entries_) {
        if (entry.needs_refresh) entry.control->update();
    }
}

void AnchoredDialog::resizeEvent(QResizeEvent* event) {
    TemplateDialog::resizeEvent(event);
    // A resize while minimised is not arranged and leaves arranged_size_ as it was, which
    // changeEvent() relies on.
    if (initialized_ && !isMinimized()) {
        arrange_controls();
        arranged_size_ = size();
    }
}

void AnchoredDialog::changeEvent(QEvent* event) {
    TemplateDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || isMinimized()) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if (!(change->oldState() & Qt::WindowMinimized) || size() == arranged_size_) return;
    // Through the resize handler, so windows that also fit columns do so.
    QResizeEvent restored(size(), arranged_size_);
    // Calls the virtual resizeEvent so subclass overrides run, with the last arranged size as the
    // old size.
    resizeEvent(&restored);
}

}  // namespace qm::ui
