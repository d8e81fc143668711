// A frameless window on a real X server without a window manager (run under
// Xvfb with the xcb platform): xdotool drags it by its title bar and resizes
// it from each edge and corner, and its geometry follows.
#include "ui/frame/window_frame.h"

#include "ui/frame_host.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace nv {
namespace {

// Shows a FrameHost at a fixed place, lets xdotool drag it with the pointer, and polls until its
// geometry equals the rectangle worked out from START and the travel. Press points are offsets in
// the window added to START, so no drag may begin before the window is there, and SetUp waits for
// that. The window lives in this process, so every wait has to run the Qt event loop for it to
// receive the X events.
constexpr int DEADLINE_MS = 20000;
const QRect START(200, 150, 640, 420);

class RealWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<test::FrameHost>();
        host->setWindowTitle(QStringLiteral("Norvane frame test"));
        host->setGeometry(START);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), DEADLINE_MS));
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->geometry() == START; }, DEADLINE_MS))
            << "the window is not where it was placed";
    }
    // Removes the window before the next test places its own at the same spot.
    void TearDown() override { host.reset(); }

    // Presses the left button at a screen point, moves to another, releases.
    void drag(QPoint from, QPoint to)
    {
        const auto number = [](int value) { return QString::number(value); };
        QProcess xdotool;
        // The whole gesture is one command. --sync holds the press back until the pointer has
        // arrived; otherwise the button could go down somewhere else.
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QStringLiteral("--sync"), number(from.x()),
                       number(from.y()), QStringLiteral("mousedown"), QStringLiteral("1"),
                       QStringLiteral("mousemove"), number(to.x()), number(to.y()), QStringLiteral("mouseup"),
                       QStringLiteral("1")});
        // Waiting with QProcess alone would block the event loop, and the window could not follow
        // the drag.
        ASSERT_TRUE(QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, DEADLINE_MS));
        ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    }

    std::unique_ptr<test::FrameHost> host;
};

TEST_F(RealWindowTest, TitleBarDragMovesTheWindow)
{
    drag(START.topLeft() + QPoint(300, 20), START.topLeft() + QPoint(370, 60));
    // The travel is (370 - 300, 60 - 20) = (70, 40), and the size must stay as it was.
    const QRect expected = START.translated(70, 40);
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->geometry() == expected; }, DEADLINE_MS))
        << host->geometry().x() << "," << host->geometry().y();
}

struct EdgeCase {
    const char* name;
    QPoint press;                  // in the window
    QPoint moved;                  // pointer travel
    // Offsets as QRect::adjusted takes them, positive to the right and down, with 0 for an edge
    // that stays. BottomLeft with 40 and -20 therefore shrinks the window from 640 by 420 to 600
    // by 400.
    int left, top, right, bottom;  // how far each edge moves
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

// The base is already a test fixture, so only the parameter interface is added.
class RealResizeTest : public RealWindowTest, public testing::WithParamInterface<EdgeCase> {};

TEST_P(RealResizeTest, EdgeBandResizesTheWindow)
{
    const EdgeCase& c = GetParam();
    drag(START.topLeft() + c.press, START.topLeft() + c.press + c.moved);
    const QRect expected = START.adjusted(c.left, c.top, c.right, c.bottom);
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->geometry() == expected; }, DEADLINE_MS))
        << "geometry " << host->geometry().x() << "," << host->geometry().y() << " "
        << host->geometry().width() << "x" << host->geometry().height();
}

// The band is 6 px wide along each edge of the 640 by 420 window.
INSTANTIATE_TEST_SUITE_P(Edges, RealResizeTest,
                         testing::Values(EdgeCase{"Left", {2, 200}, {-50, 0}, -50, 0, 0, 0},
                                         EdgeCase{"Right", {637, 200}, {60, 0}, 0, 0, 60, 0},
                                         EdgeCase{"Top", {300, 1}, {0, -30}, 0, -30, 0, 0},
                                         EdgeCase{"Bottom", {300, 418}, {0, 45}, 0, 0, 0, 45},
                                         EdgeCase{"TopLeft", {1, 1}, {-20, -25}, -20, -25, 0, 0},
                                         EdgeCase{"TopRight", {638, 2}, {30, 40}, 0, 40, 30, 0},
                                         EdgeCase{"BottomLeft", {3, 417}, {40, -20}, 40, 0, 0, -20},
                                         EdgeCase{"BottomRight", {639, 419}, {-100, 80}, 0, 0, -100, 80}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nv

int main(int argc, char** argv)
{
    // Must come before QApplication, which reads both while it is constructed; a desktop's theme
    // or style is thus kept out of the test.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("QT_STYLE_OVERRIDE");
    // Made first so that Qt takes its own options from the arguments, and it outlives every window
    // the tests create.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
