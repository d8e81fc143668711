/*
 * Draws SVG icons in a given colour and keeps the pixmaps for the life of the process. The
 * tinted_pixmap taking a colour string does the work: it looks in the cache, and on a miss reads
 * the file, puts the colour into the SVG text and paints it. The cache has no lock and drops
 * nothing, so calls belong on one thread and it grows with each new mix of name, colour, size and
 * ratio.
 */
#include "ui/appearance/icons.h"

#include "paths.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace nv {

namespace {

struct IconKey {
    QString name;
    // Lowered by the caller, so that "#FFF" and "#fff" share one entry.
    QString color;  // lower case
    int size;
    qreal dpr;

    friend bool operator==(const IconKey&, const IconKey&) = default;
};

size_t qHash(const IconKey& key, size_t seed = 0)
{
    // Hashes the same four fields that operator== compares; a field added to the key must be added
    // here too, or distinct icons would share a hash.
    return qHashMulti(seed, key.name, key.color, key.size, key.dpr);
}

QHash<IconKey, QPixmap>& cache()
{
    static QHash<IconKey, QPixmap> pixmaps;
    return pixmaps;
}

QPixmap render(const QString& name, const QString& color, int size, qreal dpr)
{
    QFile file(QDir(icon_dir()).filePath(name + QStringLiteral(".svg")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString svg = QString::fromUtf8(file.readAll());
    // A plain text replacement: parts of the icon with a fixed colour keep it.
    svg.replace(QStringLiteral("currentColor"), color);
    QSvgRenderer renderer(svg.toUtf8());
    if (!renderer.isValid())
        return {};
    // Size 16 at ratio 1.5 gives 24 device pixels.
    const int side = int(std::nearbyint(size * dpr));
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // The ratio is already set on the pixmap, so the painter works in logical units and the
    // rectangle uses `size`, not `side`.
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

}  // namespace

QString icon_dir() { return QDir(project_root()).filePath(QStringLiteral("assets/icons")); }

QPixmap tinted_pixmap(const QString& name, const QString& color, int size, qreal dpr)
{
    IconKey key{name, color.toLower(), size, dpr};
    auto& pixmaps = cache();
    if (const auto it = pixmaps.constFind(key); it != pixmaps.constEnd())
        return *it;
    QPixmap pixmap = render(name, color, size, dpr);
    // A failed drawing is not stored, so the file is tried again on the next call.
    if (!pixmap.isNull())
        pixmaps.insert(std::move(key), pixmap);
    return pixmap;
}

QPixmap tinted_pixmap(const QString& name, const QColor& color, int size, qreal dpr)
{
    // The "#rrggbb" form carries no alpha, so a translucent colour is drawn opaque.
    return tinted_pixmap(name, color.name(QColor::HexRgb), size, dpr);
}

QIcon tinted_icon(const QString& name, const QString& color, int size, qreal dpr)
{
    return QIcon(tinted_pixmap(name, color, size, dpr));
}

}  // namespace nv
