#pragma once
// Monochrome SVG icons recoloured with a theme colour and rasterised per
// device pixel ratio. Pixmaps are cached for the life of the process, so a
// widget may ask for its icons on every paint. GUI thread only.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace nv {

// The folder "assets/icons" under the resource root.
QString icon_dir();

// The icon "{name}.svg" of icon_dir() drawn in the colour (a colour text such
// as "#F4F5F6"; letter case does not matter) on a transparent square of size
// logical pixels at the device pixel ratio. A missing or unreadable file gives
// a null pixmap, which is not cached.
QPixmap tinted_pixmap(const QString& name, const QString& color, int size, qreal dpr);
QPixmap tinted_pixmap(const QString& name, const QColor& color, int size, qreal dpr);
QIcon tinted_icon(const QString& name, const QString& color, int size, qreal dpr);

}  // namespace nv
