#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qm::ui {
namespace {

QPixmap draw_icon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A blue speech bubble with a white quill stroke across it.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(s * 0.06, s * 0.08, s * 0.88, s * 0.68), s * 0.18, s * 0.18);
    QPainterPath tail;
    tail.moveTo(s * 0.24, s * 0.70);
    tail.lineTo(s * 0.18, s * 0.94);
    tail.lineTo(s * 0.46, s * 0.74);
    tail.closeSubpath();
    p.fillPath(bubble.united(tail), QColor(0x2f, 0x6f, 0xde));
    QPen pen(Qt::white, s * 0.08, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(s * 0.30, s * 0.60), QPointF(s * 0.72, s * 0.20));
    p.setPen(QPen(Qt::white, s * 0.05, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.44, s * 0.58), QPointF(s * 0.70, s * 0.34));
    return pixmap;
}

}  // namespace

QIcon application_icon() {
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 24, 32, 48, 64, 128}) i.addPixmap(draw_icon(size));
        return i;
    }();
    return icon;
}

}  // namespace qm::ui
