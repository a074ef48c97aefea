/*
 * Paints each cell itself instead of using the style's item drawing, and fixes the row height
 * while keeping the base class's width hint.
 */
#include "ui/history/history_row_delegate.h"

#include <QPainter>

namespace qm::ui {

void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette& pal = option.palette;
    painter->save();
    painter->fillRect(option.rect, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
    painter->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
    painter->setFont(option.font);
    const QRect cell = option.rect.adjusted(kCellInset, 0, -kCellInset, 0);
    const QString text = index.data(Qt::DisplayRole).toString();
    // qMax keeps the elision width from going negative in a column narrower than the two insets.
    const QString shown = option.fontMetrics.elidedText(text, Qt::ElideRight, qMax(0, cell.width()));
    painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter->restore();
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // The height is forced to kRowHeight whatever the font.
    s.setHeight(kRowHeight);
    return s;
}

}  // namespace qm::ui
