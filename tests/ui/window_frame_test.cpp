// The window frame on the offscreen platform: the hit test, moving by the
// title bar, resizing by the edge band, the caption texts and the title.
#include "ui/frame/window_frame.h"

#include "frame_host.h"
#include "qt_print.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/labels.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace nv {
namespace {

using test::FrameHost;

// Drives real top-level windows with synthetic mouse events and button clicks, then compares
// geometry, cursors, texts and pixels with fixed numbers. This helper builds, places and exposes a
// fresh host, so one case's moves and resizes don't reach the next. Tests then either ask
// frame_hit_test() directly or send events to the window handle, which exists once show() has
// created the native window. State changes such as maximising are waited for before anything is
// read. The override cursor and the active theme belong to the whole application, so a test that
// touches them must leave them as it found them.
std::unique_ptr<FrameHost> shown_host(QPoint at = {100, 100}, QSize size = {800, 600},
                                      const QString& icon = QStringLiteral("norvane"))
{
    auto host = std::make_unique<FrameHost>(icon);
    // Position and size are set before show(), so the window is exposed with the geometry the
    // callers' numbers assume.
    host->setGeometry(QRect(at, size));
    host->show();
    // EXPECT rather than ASSERT, because ASSERT macros return void and this function returns a
    // value.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    return host;
}

// One point and its expected area, in logical window coordinates. The name becomes part of the
// test's name, so it must be unique within its table and hold only letters, digits or underscores.
struct HitCase {
    const char* name;
    int x;
    int y;
    bool maximized;
    Hit hit;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would print as raw bytes.
void PrintTo(const HitCase& c, std::ostream* out) { *out << c.name; }

class HitTest : public testing::TestWithParam<HitCase> {};

TEST_P(HitTest, PointsOfARestoredOrMaximizedWindow)
{
    const HitCase& c = GetParam();
    // Restored windows are 800 by 600; maximised ones fill the 1600 by 1000 screen.
    auto host = shown_host();
    if (c.maximized) {
        host->showMaximized();
        // The state change may arrive later than the call. The width is polled because the hit
        // test depends on the window's size, and a point such as 1597, 997 lies outside the 800 by
        // 600 window.
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->width() == 1600; }, 5000));
    }
    EXPECT_EQ(frame_hit_test(host.get(), c.x, c.y), c.hit);
}

// The cases pin both sides of each limit. The edge band is 6 wide: x 5 is left and x 6 is client,
// while on the right 800 - 6 = 794 starts the band and 793 is client. The three buttons take the
// last 3 * BUTTON_WIDTH columns of the bar, so the column just before them is still caption. A
// maximised window has no band: its top rows become caption, and its left edge and corner become
// client.
INSTANTIATE_TEST_SUITE_P(
    Frame, HitTest,
    testing::Values(HitCase{"TopLeft", 3, 3, false, Hit::top_left}, HitCase{"Top", 400, 3, false, Hit::top},
                    HitCase{"TopRight", 797, 5, false, Hit::top_right},
                    HitCase{"BottomLeft", 0, 599, false, Hit::bottom_left},
                    HitCase{"Bottom", 400, 597, false, Hit::bottom},
                    HitCase{"BottomRight", 794, 594, false, Hit::bottom_right},
                    HitCase{"Left", 5, 300, false, Hit::left}, HitCase{"Right", 797, 300, false, Hit::right},
                    HitCase{"InsideLeftBand", 6, 300, false, Hit::client},
                    HitCase{"InsideRightBand", 793, 300, false, Hit::client},
                    HitCase{"Caption", 400, 20, false, Hit::caption},
                    HitCase{"CaptionBeforeMinimize", 800 - 3 * BUTTON_WIDTH - 1, 20, false, Hit::caption},
                    HitCase{"Minimize", 800 - 3 * BUTTON_WIDTH, 20, false, Hit::client},
                    HitCase{"Close", 780, 20, false, Hit::client},
                    HitCase{"BelowBar", 400, TITLE_HEIGHT, false, Hit::client},
                    HitCase{"MaximizedTop", 400, 3, true, Hit::caption},
                    HitCase{"MaximizedLeft", 3, 300, true, Hit::client},
                    HitCase{"MaximizedCorner", 1597, 997, true, Hit::client}),
    [](const auto& info) { return std::string(info.param.name); });

// A splitter lying in the edge band must stay draggable, so a child showing a horizontal resize
// cursor wins over the window's own edge.
TEST(FrameHitTest, SplitterCursorAtTheEdgeKeepsTheClient)
{
    auto host = shown_host();
    auto* handle = new QWidget(host->body);
    handle->setGeometry(0, 100, 8, 200);
    // A child added to a parent that is already visible stays hidden until it is shown itself.
    handle->show();
    for (const Qt::CursorShape shape : {Qt::SplitHCursor, Qt::SizeHorCursor}) {
        handle->setCursor(shape);
        EXPECT_EQ(frame_hit_test(host.get(), 3, TITLE_HEIGHT + 150), Hit::client) << shape;
    }
    // Same child, same point, other cursor: the band is back. This shows that the cursor shape
    // makes the exception, not the mere presence of a child there.
    handle->setCursor(Qt::IBeamCursor);
    EXPECT_EQ(frame_hit_test(host.get(), 3, TITLE_HEIGHT + 150), Hit::left);
}

TEST(FrameHitTest, FullScreenHidesTheBarAndHasNoCaption)
{
    auto host = shown_host();
    host->showFullScreen();
    // The bar's visibility is the signal waited for, since the hit test below depends on the bar
    // being gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->bar->isVisible(); }, 5000));
    EXPECT_EQ(frame_hit_test(host.get(), 400, 20), Hit::client);
    // Going back to normal must undo both effects: the bar returns and the same point, 400, 20, is
    // caption again.
    host->showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->bar->isVisible(); }, 5000));
    EXPECT_EQ(frame_hit_test(host.get(), 400, 20), Hit::caption);
}

TEST(FrameHitTest, PhysicalPointsScaleToLogicalOnes)
{
    // The arguments are the physical point, the physical size and the logical size, and each axis
    // scales on its own: 900 * 800 / 1200 = 600 and 300 * 600 / 900 = 200. Equal sizes leave the
    // point as it is.
    EXPECT_EQ(logical_point({900, 300}, {1200, 900}, {800, 600}), QPoint(600, 200));
    EXPECT_EQ(logical_point({3, 897}, {1200, 900}, {800, 600}), QPoint(2, 598));
    EXPECT_EQ(logical_point({5, 5}, {800, 600}, {800, 600}), QPoint(5, 5));
}

TEST(FrameHitTest, BandIsLogicalOnAScreenAtRatioOneAndAHalf)
{
    // The second screen of the test platform has a device pixel ratio of 1.5.
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    // The offset is added to the second screen's origin, as window positions are counted across
    // the whole desktop.
    auto host = shown_host(screens[1]->geometry().topLeft() + QPoint(100, 100));
    // Stops here if the window did not land on the second screen, because the checks below would
    // then pass at ratio 1 and prove nothing.
    ASSERT_EQ(host->devicePixelRatioF(), 1.5);
    // The limits are those of the plain screen, 5 inside and 6 outside. A band of 6 physical
    // pixels would end at logical 4 here.
    EXPECT_EQ(frame_hit_test(host.get(), 5, 300), Hit::left);
    EXPECT_EQ(frame_hit_test(host.get(), 6, 300), Hit::client);
    EXPECT_EQ(frame_hit_test(host.get(), 794, 300), Hit::right);
    EXPECT_EQ(frame_hit_test(host.get(), 400, 20), Hit::caption);

    // The resizer's cursor follows the same logical band.
    QWindow* window = host->windowHandle();
    QTest::mouseMove(window, QPoint(5, 300));
    // The pointer is null while no override cursor is set, so it is asserted before its shape is
    // read.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
    // Row 594 is the first of the bottom band, 600 - 6.
    QTest::mouseMove(window, QPoint(400, 594));
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeVerCursor);
    // Leaving the band must take the override cursor away, which also keeps it from leaking into
    // later tests.
    QTest::mouseMove(window, QPoint(400, 300));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// ---- moving and resizing -------------------------------------------------------

TEST(WindowDragTest, TitleBarMovesTheWindowByThePointer)
{
    auto host = shown_host();
    const QPoint start = host->pos();
    QWindow* window = host->windowHandle();
    // The press at 300, 20 lies on the bar, below the top band and left of the buttons, so it
    // starts a move and not a resize.
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(300, 20));
    // The test platform places pointer events by the window's current position.
    const QPoint target = host->mapToGlobal(QPoint(350, 60));
    // The target is fixed in global coordinates before the move, 50 right and 40 down from the
    // press, and mapped back for each event. Once the window has followed, the same global point
    // maps to 300, 20 again, so the release adds no travel.
    QTest::mouseMove(window, host->mapFromGlobal(target));
    EXPECT_EQ(host->pos(), start + QPoint(50, 40));
    QTest::mouseRelease(window, Qt::LeftButton, {}, host->mapFromGlobal(target));
    // Released: moving the pointer no longer moves the window.
    QTest::mouseMove(window, QPoint(100, 100));
    EXPECT_EQ(host->pos(), start + QPoint(50, 40));
}

// The expected rectangle carries four edge offsets, not an area. It is built from two points
// because QRect then returns right() and bottom() exactly as given; the form with width and height
// would shift them by one.
struct ResizeCase {
    const char* name;
    QPoint press;    // in the window
    QPoint moved;    // pointer travel
    QRect expected;  // relative to the window's start geometry: moves of left, top, right, bottom
};

void PrintTo(const ResizeCase& c, std::ostream* out) { *out << c.name; }

class EdgeResizeTest : public testing::TestWithParam<ResizeCase> {};

TEST_P(EdgeResizeTest, BandFollowsThePointer)
{
    const ResizeCase& c = GetParam();
    auto host = shown_host({200, 150}, {640, 420});
    const QRect start = host->geometry();
    QWindow* window = host->windowHandle();
    // The pointer enters the band before the button goes down, so the resizer sees a hover first,
    // as with a real mouse.
    QTest::mouseMove(window, c.press);
    QTest::mousePress(window, Qt::LeftButton, {}, c.press);
    // The test platform places pointer events by the window's current position.
    const QPoint target = host->mapToGlobal(c.press + c.moved);
    QTest::mouseMove(window, host->mapFromGlobal(target));
    // Mapped anew, since dragging the left or top edge moves the window's origin. In the Left case
    // the target is at x -48 before the resize and at x 2 after it.
    QTest::mouseRelease(window, Qt::LeftButton, {}, host->mapFromGlobal(target));
    // Each offset is added to its own edge, and travel along an edge has no effect: the Left case
    // moves by -50, 7 and only the left edge follows. Shrinking stops at the least size while the
    // opposite edge stays put: 640 - 320 = 320 of the 500 asked for, and 420 - 200 = 220 of the
    // 400.
    const QRect expected = start.adjusted(c.expected.left(), c.expected.top(), c.expected.right(),
                                          c.expected.bottom());
    EXPECT_EQ(host->geometry(), expected);
}

// Window 640 by 420 with a least size of 320 by 200.
INSTANTIATE_TEST_SUITE_P(
    Edges, EdgeResizeTest,
    testing::Values(ResizeCase{"Left", {2, 200}, {-50, 7}, QRect(QPoint(-50, 0), QPoint(0, 0))},
                    ResizeCase{"Right", {637, 200}, {60, 0}, QRect(QPoint(0, 0), QPoint(60, 0))},
                    ResizeCase{"Top", {300, 1}, {0, -30}, QRect(QPoint(0, -30), QPoint(0, 0))},
                    ResizeCase{"Bottom", {300, 418}, {9, 45}, QRect(QPoint(0, 0), QPoint(0, 45))},
                    ResizeCase{"TopLeft", {1, 1}, {-20, -25}, QRect(QPoint(-20, -25), QPoint(0, 0))},
                    ResizeCase{"TopRight", {638, 2}, {30, 40}, QRect(QPoint(0, 40), QPoint(30, 0))},
                    ResizeCase{"BottomLeft", {3, 417}, {40, -20}, QRect(QPoint(40, 0), QPoint(0, -20))},
                    ResizeCase{"BottomRight", {639, 419}, {-100, 80}, QRect(QPoint(0, 0), QPoint(-100, 80))},
                    ResizeCase{"StopsAtLeastWidth", {2, 200}, {500, 0}, QRect(QPoint(320, 0), QPoint(0, 0))},
                    ResizeCase{
                        "StopsAtLeastHeight", {300, 418}, {0, -400}, QRect(QPoint(0, 0), QPoint(0, -220))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EdgeResizeTest, CursorShowsOverTheBandOnly)
{
    auto host = shown_host();
    QWindow* window = host->windowHandle();
    // An empty shape means that no override cursor may be set. Opposite corners share a diagonal.
    // The two points outside the band come last, so the test ends with the cursor cleared.
    const struct {
        QPoint at;
        std::optional<Qt::CursorShape> shape;
    } cases[] = {
        {{2, 2}, Qt::SizeFDiagCursor},   {{797, 598}, Qt::SizeFDiagCursor}, {{797, 2}, Qt::SizeBDiagCursor},
        {{1, 597}, Qt::SizeBDiagCursor}, {{400, 2}, Qt::SizeVerCursor},     {{1, 300}, Qt::SizeHorCursor},
        {{400, 20}, std::nullopt},       {{400, 300}, std::nullopt},
    };
    for (const auto& c : cases) {
        QTest::mouseMove(window, c.at);
        const QCursor* cursor = QGuiApplication::overrideCursor();
        if (c.shape) {
            ASSERT_NE(cursor, nullptr) << c.at.x() << "," << c.at.y();
            EXPECT_EQ(cursor->shape(), *c.shape) << c.at.x() << "," << c.at.y();
        } else {
            EXPECT_EQ(cursor, nullptr) << c.at.x() << "," << c.at.y();
        }
    }
}

// ---- caption buttons and title -------------------------------------------------

struct CaptionCase {
    const char* name;
    const char* own;    // the host's own language
    const char* owner;  // the language of its win(), null for none
    bool maximized;
    // The three expected tooltips. The middle one is also the button's accessible name and changes
    // to the restore text when the window is maximised.
    const char16_t* minimize;
    const char16_t* maximize;
    const char16_t* close;
};

void PrintTo(const CaptionCase& c, std::ostream* out) { *out << c.name; }

class CaptionTextTest : public testing::TestWithParam<CaptionCase> {};

TEST_P(CaptionTextTest, TooltipsFollowTheLanguageAndState)
{
    const CaptionCase& c = GetParam();
    // Declared before the host, so it is destroyed after it and the host's pointer to it stays
    // valid throughout.
    FrameHost owner;
    if (c.owner != nullptr)
        owner.language = QString::fromUtf8(c.owner);
    auto host = shown_host();
    host->language = QString::fromUtf8(c.own);
    host->owner = c.owner != nullptr ? &owner : nullptr;
    if (c.maximized) {
        host->bar->maximize()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->isMaximized(); }, 5000));
    }
    // Language and owner are plain member writes after the window was built, so the bar is told to
    // read them again before its texts are checked.
    host->bar->restyle();
    EXPECT_EQ(host->bar->minimize()->toolTip(), QString::fromUtf16(c.minimize));
    EXPECT_EQ(host->bar->maximize()->toolTip(), QString::fromUtf16(c.maximize));
    EXPECT_EQ(host->bar->maximize()->accessibleName(), QString::fromUtf16(c.maximize));
    EXPECT_EQ(host->bar->close_button()->toolTip(), QString::fromUtf16(c.close));
}

// The host's own language comes first, then its owner's, and Chinese when neither is set. Only the
// exact code "en" selects English, so "EN" gives Chinese texts.
INSTANTIATE_TEST_SUITE_P(
    Languages, CaptionTextTest,
    testing::Values(CaptionCase{"Chinese", "zh", nullptr, false, u"最小化", u"最大化", u"关闭"},
                    CaptionCase{"ChineseMaximized", "zh", nullptr, true, u"最小化", u"还原", u"关闭"},
                    CaptionCase{"English", "en", nullptr, false, u"Minimize", u"Maximize", u"Close"},
                    CaptionCase{"EnglishMaximized", "en", nullptr, true, u"Minimize", u"Restore", u"Close"},
                    CaptionCase{"OwnersEnglish", "", "en", false, u"Minimize", u"Maximize", u"Close"},
                    CaptionCase{"OwnLanguageFirst", "zh", "en", false, u"最小化", u"最大化", u"关闭"},
                    CaptionCase{"NoLanguageAtAll", "", nullptr, false, u"最小化", u"最大化", u"关闭"},
                    CaptionCase{"OnlyExactEnglish", "EN", nullptr, false, u"最小化", u"最大化", u"关闭"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowTitleBarTest, CaptionButtonsAndDoubleClickDriveTheWindow)
{
    auto host = shown_host();
    host->bar->maximize()->click();
    // Each change is awaited before the next click, because the button toggles: a click on a state
    // not yet updated could go the wrong way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->isMaximized(); }, 5000));
    host->bar->maximize()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->isMaximized(); }, 5000));
    // A free spot of the bar, clear of the buttons, toggles the window just as the maximise button
    // does.
    QTest::mouseDClick(host->bar, Qt::LeftButton, {}, QPoint(300, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->isMaximized(); }, 5000));
    host->bar->close_button()->click();
    EXPECT_FALSE(host->isVisible());
}

// The title is what the window is given, and shown is what the label keeps of it beside the mark
// chosen by the icon.
struct TitleCase {
    const char* name;
    const char* icon;
    const char16_t* title;
    const char16_t* shown;
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }

class TitleTextTest : public testing::TestWithParam<TitleCase> {};

TEST_P(TitleTextTest, WordmarkTakesTheProductName)
{
    const TitleCase& c = GetParam();
    auto host = shown_host({100, 100}, {800, 600}, QString::fromUtf8(c.icon));
    host->setWindowTitle(QString::fromUtf16(c.title));
    EXPECT_EQ(host->bar->title()->full_text(), QString::fromUtf16(c.shown));
    // Only the visible text is shortened. Assistive tools and the tooltip still get the whole
    // title.
    EXPECT_EQ(host->bar->title()->accessibleName(), QString::fromUtf16(c.title));
    EXPECT_TRUE(host->bar->title()->toolTip().contains(QString::fromUtf16(c.title)));
}

// The product name is dropped only from the front of the title and only with the product icon,
// along with the space after it. Alone it leaves an empty label; at the end of a title, or beside
// the other icon, it stays.
INSTANTIATE_TEST_SUITE_P(
    Titles, TitleTextTest,
    testing::Values(TitleCase{"ProductAlone", "norvane", u"Norvane", u""},
                    TitleCase{"NumberedInstance", "norvane", u"Norvane · 实例 3", u"· 实例 3"},
                    TitleCase{"OtherTitle", "norvane", u"串口 Norvane", u"串口 Norvane"},
                    TitleCase{"IconKeepsTheWholeTitle", "record", u"Norvane 捕获回看", u"Norvane 捕获回看"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowTitleBarTest, LayoutLeavesRoomForTheMarkAndButtons)
{
    for (const char* icon : {"norvane", "record"}) {
        auto host = shown_host({100, 100}, {800, 600}, QString::fromUtf8(icon));
        // Far wider than the label, so the text must be cut and the label fills all the room the
        // layout gives it.
        const QString title = QString(120, u'W');
        host->setWindowTitle(title);
        // Lets pending layout requests run before positions are read.
        QApplication::processEvents();
        const ElideLabel* label = host->bar->title();
        // The wordmark pushes the label to 158, a plain icon to 40. The label then ends 16 before
        // the three buttons.
        const int left = QString::fromUtf8(icon) == u"norvane" ? 158 : 40;
        EXPECT_EQ(label->x(), left) << icon;
        EXPECT_EQ(label->width(), 800 - left - 16 - 3 * BUTTON_WIDTH) << icon;
        EXPECT_EQ(host->bar->minimize()->geometry(),
                  QRect(800 - 3 * BUTTON_WIDTH, 0, BUTTON_WIDTH, TITLE_HEIGHT));
        // The shown text is the title cut to the label in the 13 px interface font.
        const QFontMetrics metrics(chrome_font(13));
        EXPECT_EQ(label->text(), metrics.elidedText(title, Qt::ElideRight, label->width())) << icon;
    }
}

TEST(WindowTitleBarTest, PaintsCanvasBottomLineAndPressedClose)
{
    // The theme is shared by the whole application and is set back on the last line. The checks
    // between are all EXPECT, so a failure still reaches that line.
    set_active(u"light");
    auto host = shown_host();
    WindowButton* close = host->bar->close_button();
    // Sets the pressed look without emitting a click, so the window is not closed; the visibility
    // check near the end confirms it.
    close->setDown(true);
    const QImage image = host->bar->grab().toImage();
    close->setDown(false);
    // The samples avoid glyphs and text: an empty stretch of the bar, its last row, and points 4
    // in from the right edge of a button.
    EXPECT_EQ(image.pixelColor(300, 5), tokens().canvas);
    EXPECT_EQ(image.pixelColor(300, TITLE_HEIGHT - 1), tokens().line);
    EXPECT_EQ(image.pixelColor(800 - 4, 4), tokens().danger_pressed);
    EXPECT_EQ(image.pixelColor(800 - BUTTON_WIDTH - 4, 4), tokens().canvas);  // maximise at rest
    EXPECT_TRUE(host->isVisible());
    set_active(u"dark");
}

}  // namespace
}  // namespace nv
