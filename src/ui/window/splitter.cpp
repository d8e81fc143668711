#include "ui/window/splitter.h"

#include "ui/appearance/theme.h"

#include <QPainter>

namespace nv {

SplitHandle::SplitHandle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent)
{
}

void SplitHandle::paintEvent(QPaintEvent*)
{
    // Only the line: the handle may be wider than it, and the rest stays clear.
    QPainter painter(this);
    painter.fillRect(QRect(width() / 2, 0, 1, height()), tokens().line);
}

QSplitterHandle* Splitter::createHandle() { return new SplitHandle(orientation(), this); }

}  // namespace nv
