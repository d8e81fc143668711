#pragma once
// Painting helpers shared by the self-drawn controls. GUI thread only.

#include <QColor>
#include <QRect>
#include <QRectF>
#include <QString>

class QPainter;
class QScrollArea;

namespace nv {

// A filled, antialiased rounded rectangle with a 1 px border whose straight
// edges are solid bars rather than an antialiased mix of border and fill.
// Callers pass their whole widget rectangle.
void paint_round_frame(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& border,
                       qreal radius = 6);

// A face rounded at the top corners only (view tabs); the bottom edge is
// square and crisp.
void paint_top_round(QPainter& painter, const QRectF& rect, const QColor& fill, qreal radius = 6);

// Makes the scroll area frameless and lets its host's surface show through:
// no system background on the area, its viewport and its widget, and the
// object name on the viewport for a style-sheet rule of its own.
void clear_scroll_viewport(QScrollArea* area, const QString& object_name);

}  // namespace nv
