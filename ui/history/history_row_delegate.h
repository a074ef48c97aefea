#pragma once
// Draws the rows of the history list the way the window wants them: fixed
// 22-pixel rows, plain window or highlight colours, each cell inset 5 pixels on
// both sides, one line, vertically centred, cut with an ellipsis, and always
// left-aligned whatever the header alignment.
#include <QStyledItemDelegate>

namespace qm::ui {

class HistoryRowDelegate : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 22;
    static constexpr int kCellInset = 5;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace qm::ui
