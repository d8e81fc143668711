// The painting helpers, drawn into plain images and sampled.
#include "ui/widgets/paint.h"

#include "qt_print.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace nv {
namespace {

// Both colours are opaque and differ in every channel, so a blended edge pixel equals neither and
// exact comparison tells solid pixels from antialiased ones.
const QColor FILL(0x20, 0x40, 0x60);
const QColor BORDER(0xE0, 0xC0, 0xA0);

QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // QImage leaves new pixels uninitialised. Starting from transparent also makes the alpha of a
    // pixel show how much of it was painted.
    image.fill(Qt::transparent);
    return image;
}

QImage round_frame(int w, int h, qreal radius)
{
    QImage image = blank(w, h);
    QPainter painter(&image);
    paint_round_frame(painter, QRect(0, 0, w, h), FILL, BORDER, radius);
    return image;
}

TEST(PaintRoundFrame, StraightEdgesAreSolidBarsAroundTheFill)
{
    // With radius 6 the top bar covers x from 6 to 33 and the side bars y from 6 to 13; the points
    // below include both ends of these ranges.
    const QImage image = round_frame(40, 20, 6);
    for (const QPoint p :
         {QPoint(6, 0), QPoint(33, 0), QPoint(20, 19), QPoint(0, 6), QPoint(0, 13), QPoint(39, 10)})
        EXPECT_EQ(image.pixelColor(p), BORDER) << p.x() << "," << p.y();
    EXPECT_EQ(image.pixelColor(20, 10), FILL);
    EXPECT_EQ(image.pixelColor(1, 10), FILL);
    // Antialiasing may leave a faint trace in the corner, so up to about a quarter of full alpha
    // is accepted.
    EXPECT_LT(image.pixelColor(0, 0).alpha(), 64);  // outside the rounded corner
    EXPECT_NE(image.pixelColor(5, 0), BORDER);      // the bar starts at the radius
}

TEST(PaintRoundFrame, NoBarsAlongASideShorterThanTwiceTheRadius)
{
    const QImage image = round_frame(10, 30, 6);
    EXPECT_NE(image.pixelColor(5, 0), BORDER);  // 10 - 12 < 0: no top bar
    EXPECT_NE(image.pixelColor(5, 29), BORDER);
    EXPECT_EQ(image.pixelColor(0, 15), BORDER);  // 30 - 12 > 0: side bars
    EXPECT_EQ(image.pixelColor(9, 15), BORDER);
}

TEST(PaintRoundFrame, LeavesThePainterAsItWas)
{
    QImage image = blank(20, 20);
    QPainter painter(&image);
    // Pen and brush get values unlike the defaults, so a helper that reset them instead of
    // restoring them would be noticed.
    painter.setPen(QPen(Qt::red, 3));
    painter.setBrush(Qt::green);
    paint_round_frame(painter, QRect(0, 0, 20, 20), FILL, BORDER);
    EXPECT_EQ(painter.pen().color(), QColor(Qt::red));
    EXPECT_EQ(painter.pen().width(), 3);
    EXPECT_EQ(painter.brush().color(), QColor(Qt::green));
    EXPECT_FALSE(painter.testRenderHint(QPainter::Antialiasing));
}

struct TopRoundCase {
    const char* name;
    qreal radius;
    QPoint clear;  // lies outside the rounded top corner (none when negative)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TopRoundCase; without it a failure would print the struct's raw bytes.
void PrintTo(const TopRoundCase& c, std::ostream* out) { *out << c.name; }

class PaintTopRound : public testing::TestWithParam<TopRoundCase> {};

TEST_P(PaintTopRound, RoundsTheTopAndKeepsTheBottomSquare)
{
    QImage image = blank(40, 20);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        paint_top_round(painter, QRectF(0, 0, 40, 20), FILL, GetParam().radius);
    }
    // (0, 12) lies below the largest corner, 10 px, so the left edge is solid there for all four
    // radii.
    for (const QPoint p : {QPoint(0, 19), QPoint(39, 19), QPoint(20, 10), QPoint(20, 0), QPoint(0, 12)})
        EXPECT_EQ(image.pixelColor(p), FILL) << p.x() << "," << p.y();
    if (GetParam().clear.x() >= 0) {
        EXPECT_LT(image.pixelColor(GetParam().clear).alpha(), 64);
        // The same point mirrored to the right corner: (2, 2) becomes (37, 2).
        EXPECT_LT(image.pixelColor(39 - GetParam().clear.x(), GetParam().clear.y()).alpha(), 64);
    } else {
        EXPECT_EQ(image.pixelColor(0, 0), FILL);
    }
}

// For the clamped case the centre of pixel (2, 2) lies 7.5 * 1.41 = 10.6 from the arc's centre at
// (10, 10), just outside. With radius 6 the same pixel would be filled, so the point proves the
// larger corner.
INSTANTIATE_TEST_SUITE_P(Radii, PaintTopRound,
                         testing::Values(TopRoundCase{"default", 6, QPoint(0, 0)},
                                         // Clamped to half the height: a corner of 10.
                                         TopRoundCase{"clamped", 100, QPoint(2, 2)},
                                         TopRoundCase{"square", 0, QPoint(-1, -1)},
                                         TopRoundCase{"negative", -4, QPoint(-1, -1)}));

TEST(ClearScrollViewport, LetsTheHostSurfaceShowThrough)
{
    QScrollArea area;
    area.setAutoFillBackground(true);
    auto* content = new QLabel(QStringLiteral("rows"));
    content->setAutoFillBackground(true);
    // setWidget turns background filling on for its widget, so clear_scroll_viewport has to come
    // after it.
    area.setWidget(content);
    area.viewport()->setAutoFillBackground(true);
    clear_scroll_viewport(&area, QStringLiteral("railViewport"));
    EXPECT_FALSE(area.autoFillBackground());
    EXPECT_EQ(area.frameShape(), QFrame::NoFrame);
    EXPECT_EQ(area.viewport()->objectName(), QStringLiteral("railViewport"));
    EXPECT_FALSE(area.viewport()->autoFillBackground());
    EXPECT_TRUE(area.viewport()->testAttribute(Qt::WA_StyledBackground));
    EXPECT_FALSE(content->autoFillBackground());

    // An area without a content widget has a null widget(), which the helper must cope with.
    QScrollArea empty;
    clear_scroll_viewport(&empty, QStringLiteral("tabViewport"));
    EXPECT_EQ(empty.viewport()->objectName(), QStringLiteral("tabViewport"));
}

}  // namespace
}  // namespace nv
