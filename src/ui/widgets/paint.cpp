/*
 * Paints rounded frames and top-rounded fills, and strips a scroll area of its own background.
 * Both painters smooth only the curves and then redraw straight parts without antialiasing; they
 * save and restore the painter, so callers keep their pen, brush and hints.
 */
#include "ui/widgets/paint.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include <algorithm>

namespace nv {

void paint_round_frame(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& border,
                       qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset centres the 1 px pen on the outermost pixels, so the border stays
    // inside the rectangle.
    const QRectF face = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(face, radius, radius);
    QPen pen(border, 1);
    pen.setCosmetic(true);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(face, radius, radius);

    // Antialiasing blends a half-pixel line with the fill; solid bars over the
    // straight parts keep the edges crisp.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // At 100 by 32 with radius 6 the top bar starts at x + 6 and is 100 - 12 = 88 wide. A side
    // with no straight part gets no bar.
    const int i = int(radius);
    const int x = rect.x();
    const int y = rect.y();
    const int w = rect.width();
    const int h = rect.height();
    if (w - 2 * i > 0) {
        painter.fillRect(QRect(x + i, y, w - 2 * i, 1), border);
        painter.fillRect(QRect(x + i, y + h - 1, w - 2 * i, 1), border);
    }
    if (h - 2 * i > 0) {
        painter.fillRect(QRect(x, y + i, 1, h - 2 * i), border);
        painter.fillRect(QRect(x + w - 1, y + i, 1, h - 2 * i), border);
    }
    painter.restore();
}

void paint_top_round(QPainter& painter, const QRectF& rect, const QColor& fill, qreal radius)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The inner maximum keeps the upper bound from falling below 0, as std::clamp requires. A 20
    // by 10 rectangle limits a radius of 8 to 5.
    const qreal r = std::clamp(radius, 0.0, std::max(0.0, std::min(rect.width(), rect.height()) / 2));
    QPainterPath path;
    if (r == 0) {
        path.addRect(rect);
    } else {
        const qreal d = 2 * r;
        path.moveTo(rect.bottomLeft());
        path.lineTo(rect.left(), rect.top() + r);
        // Angles count anticlockwise from three o'clock: from 180, a sweep of -90 runs clockwise
        // from the left edge to the top.
        path.arcTo(QRectF(rect.left(), rect.top(), d, d), 180, -90);
        path.lineTo(rect.right() - r, rect.top());
        path.arcTo(QRectF(rect.right() - d, rect.top(), d, d), 90, -90);
        path.lineTo(rect.bottomRight());
        path.closeSubpath();
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawPath(path);
    // The bottom edge must show no antialiased remnant of a corner.
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (const qreal c = std::min(r, rect.height()); c > 0)
        painter.fillRect(QRectF(rect.left(), rect.bottom() - c, rect.width(), c), fill);
    painter.restore();
}

// Call it after setWidget(), which turns the content's background fill on; without content that
// step is skipped.
void clear_scroll_viewport(QScrollArea* area, const QString& object_name)
{
    area->setAutoFillBackground(false);
    area->setFrameShape(QFrame::NoFrame);
    QWidget* viewport = area->viewport();
    viewport->setObjectName(object_name);
    viewport->setAutoFillBackground(false);
    // Lets a style sheet rule for the object name paint the viewport's background.
    viewport->setAttribute(Qt::WA_StyledBackground, true);
    if (QWidget* content = area->widget())
        content->setAutoFillBackground(false);
}

}  // namespace nv
