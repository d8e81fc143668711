// Tinted icon pixmaps and their cache, on an icon folder of the test's own.
#include "ui/appearance/icons.h"
#include "ui/widget_support.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "qt_print.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// A square that fills the whole 16 px box in the current colour.
constexpr char BLOCK_SVG[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
    R"(<rect x="0" y="0" width="16" height="16" fill="currentColor"/></svg>)";

// Gives each test a temporary resource root with an empty icon folder, found through KELDRIN_ROOT,
// which icon_dir() follows. The pixmap cache is not reset between tests, so tests take their names
// from unique() and write the drawing themselves.
class IconsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the variable is changed; TearDown needs it so that the tests of the
        // delivered icons further down read the real folder.
        saved_root_ = qgetenv("KELDRIN_ROOT");
        qputenv("KELDRIN_ROOT", QFile::encodeName(root_.path()));
        ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("assets/icons")));
    }
    void TearDown() override { qputenv("KELDRIN_ROOT", saved_root_); }

    // Works only after SetUp, since icon_dir() must already point into the temporary root. A
    // failed ASSERT leaves just this helper, not the calling test. The file is closed when the
    // function returns, so the drawing can be read right after.
    void write_icon(const QString& name, const char* svg)
    {
        QFile file(QDir(icon_dir()).filePath(name + QStringLiteral(".svg")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(svg);
    }

    // Icon names are unique per test: the cache lives for the process.
    static QString unique(const char* name)
    {
        // Shared by all tests in the process, so two calls never give the same name: "block-1",
        // then "dot-2".
        static int count = 0;
        return QLatin1String(name) + u'-' + QString::number(++count);
    }

private:
    // Removes the folder and its icons when the fixture is destroyed.
    QTemporaryDir root_;
    QByteArray saved_root_;
};

TEST_F(IconsTest, IconFolderLiesUnderTheResourceRoot)
{
    EXPECT_EQ(QDir::cleanPath(icon_dir()),
              QDir::cleanPath(QString::fromLocal8Bit(qgetenv("KELDRIN_ROOT")) + "/assets/icons"));
}

TEST_F(IconsTest, PaintsTheIconInTheGivenColour)
{
    const QString name = unique("block");
    write_icon(name, BLOCK_SVG);
    const QPixmap pixmap = tinted_pixmap(name, QStringLiteral("#3264C8"), 16, 1.0);
    ASSERT_FALSE(pixmap.isNull());
    const QImage image = pixmap.toImage();
    // The block fills the whole box, so the centre and a point near the lower left corner must
    // both have the exact colour, with no blending from an edge.
    EXPECT_EQ(image.pixelColor(8, 8), QColor(0x32, 0x64, 0xC8));
    EXPECT_EQ(image.pixelColor(1, 14), QColor(0x32, 0x64, 0xC8));
}

TEST_F(IconsTest, ColourCaseSharesOnePixmap)
{
    const QString name = unique("block");
    write_icon(name, BLOCK_SVG);
    const QPixmap upper = tinted_pixmap(name, QStringLiteral("#F4F5F6"), 16, 1.0);
    const QPixmap lower = tinted_pixmap(name, QStringLiteral("#f4f5f6"), 16, 1.0);
    const QPixmap by_color = tinted_pixmap(name, QColor(0xF4, 0xF5, 0xF6), 16, 1.0);
    // Two QPixmaps have the same cache key when they share their data, so equal keys prove that
    // one drawing serves both spellings and the QColor form.
    EXPECT_EQ(upper.cacheKey(), lower.cacheKey());
    EXPECT_EQ(upper.cacheKey(), by_color.cacheKey());
    // The colour differs by one step in blue and must still get a pixmap of its own.
    EXPECT_NE(upper.cacheKey(), tinted_pixmap(name, QStringLiteral("#F4F5F7"), 16, 1.0).cacheKey());
}

// A logical size, a device pixel ratio and the device pixels per side they must give.
struct RatioCase {
    int size;
    qreal dpr;
    int side;
};

void PrintTo(const RatioCase& c, std::ostream* out) { *out << c.size << "px_at_" << c.dpr; }

// IconsTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class IconRatio : public IconsTest, public testing::WithParamInterface<RatioCase> {};

TEST_P(IconRatio, HasRoundedDevicePixelsPerSide)
{
    const QString name = unique("block");
    write_icon(name, BLOCK_SVG);
    const QPixmap pixmap = tinted_pixmap(name, QStringLiteral("#FFFFFF"), GetParam().size, GetParam().dpr);
    EXPECT_EQ(pixmap.width(), GetParam().side);
    EXPECT_EQ(pixmap.height(), GetParam().side);
    EXPECT_EQ(pixmap.devicePixelRatio(), GetParam().dpr);
    // The drawing covers the logical square at every ratio.
    const QImage image = pixmap.toImage();
    // Looks at the last pixel of the last row, for instance (21, 21) for 18 px at 1.25. A drawing
    // made at the logical size and not scaled up would leave it empty.
    EXPECT_EQ(image.pixelColor(GetParam().side - 1, GetParam().side - 1), QColor(Qt::white));
    // Each ratio needs its own cache entry. At 1.0 the second request would be the same as the
    // first and rightly share its key, so that case is skipped.
    if (GetParam().dpr != 1.0) {
        EXPECT_NE(pixmap.cacheKey(),
                  tinted_pixmap(name, QStringLiteral("#FFFFFF"), GetParam().size, 1.0).cacheKey());
    }
}

// 16 x 1.25 = 20 and 18 x 1.25 = 22.5, which rounds to the even 22.
INSTANTIATE_TEST_SUITE_P(Ratios, IconRatio,
                         testing::Values(RatioCase{16, 1.0, 16}, RatioCase{16, 1.5, 24},
                                         RatioCase{16, 2.0, 32}, RatioCase{16, 1.25, 20},
                                         RatioCase{18, 1.25, 22}, RatioCase{20, 1.5, 30}));

TEST_F(IconsTest, TransparentOutsideTheDrawing)
{
    const QString name = unique("dot");
    write_icon(name, R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
                     R"(<circle cx="8" cy="8" r="2" stroke="currentColor" fill="none"/></svg>)");
    const QImage image = tinted_pixmap(name, QStringLiteral("#FF0000"), 16, 1.5).toImage();
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    // The ring's centre (8, 8) lies at 8 x 1.5 = 12 device pixels. With radius 2 and a stroke 1
    // wide, the hole reaches 1.5 units or 2.25 pixels outwards, so this pixel is clear of the
    // stroke.
    EXPECT_EQ(image.pixelColor(12, 12).alpha(), 0);  // centre of the ring
}

TEST_F(IconsTest, MissingIconIsNotCachedAndFoundOnceItExists)
{
    const QString name = unique("late");
    // A failed lookup must leave nothing in the cache: the same name, colour, size and ratio are
    // asked for again after the file is written and must then succeed.
    EXPECT_TRUE(tinted_pixmap(name, QStringLiteral("#FFFFFF"), 16, 1.0).isNull());
    EXPECT_TRUE(tinted_icon(name, QStringLiteral("#FFFFFF"), 16, 1.0).isNull());
    write_icon(name, BLOCK_SVG);
    EXPECT_FALSE(tinted_pixmap(name, QStringLiteral("#FFFFFF"), 16, 1.0).isNull());
}

TEST_F(IconsTest, UnreadableDrawingGivesNoPixmap)
{
    const QString name = unique("broken");
    // The file exists but is not valid XML, so this takes a different path from the missing icon;
    // the result is a null pixmap as well.
    write_icon(name, "<svg not closed");
    EXPECT_TRUE(tinted_pixmap(name, QStringLiteral("#FFFFFF"), 16, 1.0).isNull());
}

// ---- the delivered icons -----------------------------------------------------------

class DeliveredIcon : public testing::TestWithParam<const char*> {};

// Checks an icon twice: its source must use currentColor and hold no hex or rgb() colour, and its
// drawing must come out in the tint alone. This fixture is not IconsTest, so icon_dir() points to
// the real resource root.
TEST_P(DeliveredIcon, IsDrawnOnlyInTheCurrentColour)
{
    QFile file(QDir(icon_dir()).filePath(QLatin1String(GetParam()) + QStringLiteral(".svg")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QString svg = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(svg.contains(QStringLiteral("currentColor")));
    EXPECT_FALSE(svg.contains(QRegularExpression(QStringLiteral("#[0-9A-Fa-f]{3,6}\\b|rgb\\("))));

    const QImage image =
        tinted_pixmap(QLatin1String(GetParam()), QStringLiteral("#B92F40"), 16, 1.5).toImage();
    // 16 px at 1.5 gives 24 pixels per side; an ASSERT, because the pixel loop means nothing on a
    // missing or wrongly sized image.
    ASSERT_EQ(image.width(), 24);
    // Counts just the fully opaque pixels. Those on smoothed edges are partly transparent, and
    // their colour can be off by rounding.
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y); c.alpha() == 255) {
                ++inked;
                EXPECT_EQ(c, QColor(0xB9, 0x2F, 0x40)) << x << "," << y;
            }
    // Without this an empty drawing would pass, since the colour check above would never run.
    EXPECT_GT(inked, 10);
}

INSTANTIATE_TEST_SUITE_P(Interface, DeliveredIcon, testing::ValuesIn(test::INTERFACE_ICONS),
                         [](const auto& info) {
                             std::string name = info.param;
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter's name, so a name like "refresh-cw" becomes "refresh_cw".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(DeliveredArtwork, HoldsTheWordPartsAtTheirRectangles)
{
    for (const char* theme : {"light", "dark"}) {
        const QImage wordmark(
            QDir(icon_dir()).filePath(QStringLiteral("norvane-wordmark-%1.png").arg(QLatin1String(theme))));
        ASSERT_FALSE(wordmark.isNull()) << theme;
        // The right-hand part starts at x 1080 and is 1011 wide, so the image must be at least
        // 2091 wide; the parts end at 217 + 303 = 520 downwards.
        EXPECT_GE(wordmark.width(), 1080 + 1011);
        EXPECT_GE(wordmark.height(), 217 + 303);
        // Each part has ink inside its rectangle and none above it.
        for (const QRect part : {QRect(98, 217, 982, 303), QRect(1080, 217, 1011, 303)}) {
            // Samples every fourth pixel in both directions. The first part gives 246 x 76 = 18696
            // samples, of which more than 1000 must be more than half opaque.
            int inked = 0;
            for (int y = part.top(); y <= part.bottom(); y += 4)
                for (int x = part.left(); x <= part.right(); x += 4)
                    inked += wordmark.pixelColor(x, y).alpha() > 128;
            EXPECT_GT(inked, 1000) << theme;
        }
        // Row 100 lies well above the parts' top edge at 217 and must be fully transparent; the
        // ASSERT stops at the first bad pixel instead of reporting hundreds.
        for (int x = 0; x < wordmark.width(); x += 4)
            ASSERT_EQ(wordmark.pixelColor(x, 100).alpha(), 0) << theme;
    }
    const QImage portrait(QDir(icon_dir()).filePath(QStringLiteral("norvane-portrait-v1.png")));
    EXPECT_FALSE(portrait.isNull());
    EXPECT_FALSE(QIcon(QDir(icon_dir()).filePath(QStringLiteral("norvane-portrait-v1.ico"))).isNull());
}

}  // namespace
}  // namespace nv
