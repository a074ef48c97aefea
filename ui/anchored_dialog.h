#pragma once
// Base of the resizable windows. A window calls initialize() once it is built
// (its designed size becomes the minimum size), then add_anchor() for each
// control that should follow the size. From then on every resize moves all
// registered controls in one pass; nothing is arranged while minimised.
#include <vector>

#include "ui/anchor_layout.h"
#include "ui/template_dialog.h"

namespace qm::ui {

struct LayoutEntry {
    QWidget* control = nullptr;
    bool is_list_box = false;
    bool needs_refresh = false;
    AnchorSpec spec;
};

class AnchoredDialog : public TemplateDialog {
    Q_OBJECT
public:
    using TemplateDialog::TemplateDialog;

    const std::vector<LayoutEntry>& layout_entries() const { return entries_; }
    bool initialized() const { return initialized_; }
    QSize min_track_size() const { return min_track_size_; }

protected:
    // Records the current client size as the minimum and starts arranging.
    void initialize();
    // Registers a control with its offsets in the current client area.
    void add_anchor(QWidget* control, AnchorPoint top_left_anchor, AnchorPoint bottom_right_anchor = NoAnchor);
    void add_anchor(int id, AnchorPoint top_left_anchor, AnchorPoint bottom_right_anchor = NoAnchor);
    // Moves every registered control to its place in the current client area.
    void arrange_controls();

    void resizeEvent(QResizeEvent* event) override;
    // A size that changed while minimised is arranged on restoring.
    void changeEvent(QEvent* event) override;

private:
    std::vector<LayoutEntry> entries_;
    bool initialized_ = false;
    QSize min_track_size_;
    QSize arranged_size_;  // the size the controls were last arranged for
};

}  // namespace qm::ui
