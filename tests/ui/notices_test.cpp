// The fault banner, the toast and the scrim.
#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/notices.h"

#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nv {
namespace {

using test::MotionAndTheme;
using test::near_color;
using test::sample;

// Searches all descendants of the owner and returns the first animation driving that property, or
// null when there is none, so callers assert the result before using it.
QPropertyAnimation* animation_of(QObject& owner, const char* property)
{
    for (auto* anim : owner.findChildren<QPropertyAnimation*>()) {
        if (anim->propertyName() == property)
            return anim;
    }
    return nullptr;
}

// A filled surface to lay notices over; presses on it are counted.
class Surface : public QWidget {
public:
    Surface()
    {
        setAutoFillBackground(true);
        QPalette palette;
        // White gives the colour checks a known base, from which the shade under a scrim can be
        // calculated.
        palette.setColor(QPalette::Window, Qt::white);
        setPalette(palette);
        resize(400, 300);
    }
    int presses = 0;

protected:
    // Qt hands a mouse press that a child ignores on to its parent, so this also counts presses
    // that an overlay lets through.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// ---- FaultBanner -------------------------------------------------------------

class BannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(500, 200);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Created without a parent; addWidget gives it to the window, which then owns and deletes
        // it.
        banner = new FaultBanner;
        layout->addWidget(banner);
        // The stretch takes the spare height, so the banner sits at the top and is not pulled
        // taller by the window.
        layout->addStretch(1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // A changed height limit reaches the geometry through a posted layout request, so height() is
    // only current after the events have run.
    void settle() { QCoreApplication::processEvents(); }

    QWidget window;
    FaultBanner* banner = nullptr;
};

TEST_F(BannerTest, OpensTo32PxInTheBannerColoursOfEitherTheme)
{
    for (const char* theme : {"dark", "light"}) {
        // With true the banner opens and closes without a slide, which the checks straight after
        // present and dismiss rely on.
        MotionAndTheme motion(true, QString::fromLatin1(theme));
        banner->present(QStringLiteral("Port lost"));
        settle();
        EXPECT_TRUE(banner->isVisible());
        EXPECT_EQ(banner->maximumHeight(), FaultBanner::OPEN_HEIGHT);
        EXPECT_EQ(banner->height(), FaultBanner::OPEN_HEIGHT);
        // Right of the short text and left of the close button: the surface.
        const QPoint inside(banner->width() / 2, banner->height() / 2);
        EXPECT_TRUE(near_color(sample(*banner, inside), tokens().banner_bg)) << theme;
        banner->dismiss();
        EXPECT_FALSE(banner->isVisible());
        EXPECT_EQ(banner->maximumHeight(), 0);
    }
}

TEST_F(BannerTest, ShowsOutsideTextLiterallyWithTheWholeTextAsTooltip)
{
    MotionAndTheme motion(true);
    banner->present(test::MARKUP_NAME);
    EXPECT_EQ(banner->text(), test::MARKUP_NAME);
    // PlainText keeps QLabel from detecting markup in the text and rendering it.
    EXPECT_EQ(banner->label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner->label()->text(), test::MARKUP_NAME);
    EXPECT_EQ(test::shown_tooltip(banner->label()->toolTip()), test::MARKUP_NAME);
    EXPECT_FALSE(banner->label()->wordWrap());
}

TEST_F(BannerTest, CloseButtonDismissesAndIsTitledClose)
{
    MotionAndTheme motion(true);
    EXPECT_EQ(banner->close_btn()->toolTip(), tr(QStringLiteral("zh"), QStringLiteral("close")));
    EXPECT_EQ(banner->close_btn()->role(), QStringLiteral("banner"));
    banner->present(QStringLiteral("Port lost"));
    QTest::mouseClick(banner->close_btn(), Qt::LeftButton);
    EXPECT_FALSE(banner->is_shown());
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(BannerTest, OpensOverMedAndASecondPresentOnlyChangesTheText)
{
    MotionAndTheme motion(false);
    banner->present(QStringLiteral("first"));
    QPropertyAnimation* height = animation_of(*banner, "maximumHeight");
    ASSERT_NE(height, nullptr);
    EXPECT_EQ(height->state(), QAbstractAnimation::Running);
    EXPECT_EQ(height->duration(), MED);
    // The slide only advances while the event loop runs; QTRY_COMPARE spins it until the height
    // matches or the wait times out.
    QTRY_COMPARE(banner->maximumHeight(), FaultBanner::OPEN_HEIGHT);

    banner->present(QStringLiteral("second"));
    // The banner already stands at full height, so a second present has nothing to slide.
    EXPECT_NE(height->state(), QAbstractAnimation::Running);
    EXPECT_EQ(banner->text(), QStringLiteral("second"));
    EXPECT_EQ(test::shown_tooltip(banner->label()->toolTip()), QStringLiteral("second"));
}

TEST_F(BannerTest, PresentDuringTheCloseKeepsItOpen)
{
    MotionAndTheme motion(false);
    banner->present(QStringLiteral("first"));
    QTRY_COMPARE(banner->maximumHeight(), FaultBanner::OPEN_HEIGHT);
    banner->dismiss();
    // Waits until the close has visibly begun, so that the next present interrupts a slide in
    // progress.
    QTRY_VERIFY(banner->maximumHeight() < FaultBanner::OPEN_HEIGHT);
    banner->present(QStringLiteral("again"));
    // Checked before the event loop runs again: present during a close puts the full height back
    // at once instead of sliding up to it.
    EXPECT_EQ(banner->maximumHeight(), FaultBanner::OPEN_HEIGHT);
    // Past the stopped close's end: nothing hides the banner.
    QTest::qWait(3 * MED);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(banner->is_shown());
    EXPECT_EQ(banner->maximumHeight(), FaultBanner::OPEN_HEIGHT);
    // A close cut short could leave the banner partly transparent, so the opacity has to be back
    // at 1.0 too.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(banner->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
}

TEST_F(BannerTest, DismissSlidesShutAndHides)
{
    MotionAndTheme motion(false);
    banner->dismiss();  // hidden: nothing to do
    EXPECT_FALSE(banner->isVisible());
    banner->present(QStringLiteral("first"));
    QTRY_COMPARE(banner->maximumHeight(), FaultBanner::OPEN_HEIGHT);
    banner->dismiss();
    // Dismiss only starts the slide; the banner stays visible until the slide has ended.
    EXPECT_TRUE(banner->isVisible());
    QTRY_VERIFY(!banner->isVisible());
    EXPECT_EQ(banner->maximumHeight(), 0);
}

// ---- Toast -------------------------------------------------------------------

struct ToastCase {
    // Becomes part of the test's name, so it must be unique and hold only characters GoogleTest
    // accepts there.
    const char* name;
    bool compact;
    int stay_ms;
    bool lets_clicks_through;
    int radius;
};

class ToastKinds : public ::testing::TestWithParam<ToastCase> {};

TEST_P(ToastKinds, StayTimeClicksAndSurface)
{
    const ToastCase& c = GetParam();
    MotionAndTheme motion(true);
    // The surface must be declared before the toast. Locals are destroyed in reverse order, so the
    // toast leaves its parent first; the other way round the surface would delete a child that
    // lives on the stack.
    Surface surface;
    Toast toast(&surface);
    surface.show();
    // windowHandle() below is null until the surface has a native window, so it has to be shown
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));

    toast.present(QStringLiteral("Saved"), c.compact);
    EXPECT_TRUE(toast.isVisible());
    EXPECT_TRUE(toast.dismiss_timer().isActive());
    EXPECT_EQ(toast.dismiss_timer().interval(), c.stay_ms);
    EXPECT_TRUE(toast.styleSheet().contains(QStringLiteral("border-radius: %1px").arg(c.radius)));

    // The toast's geometry is in its parent's coordinates, and the parent is the top-level window,
    // so the centre serves directly as a window position.
    const QPoint centre = toast.geometry().center();
    // The click goes to the window rather than to a widget, so Qt itself picks the receiver under
    // the point. Sent to the surface directly, it would bypass the toast and prove nothing.
    QTest::mouseClick(surface.windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(surface.presses, c.lets_clicks_through ? 1 : 0);

    // Inside the border, in the padding: the toast's own surface.
    const QPoint padding = toast.pos() + QPoint(5, toast.height() / 2);
    EXPECT_TRUE(near_color(sample(surface, padding), tokens().toast_bg));
}

// The last argument names the runs after the case, for example
// Kinds/ToastKinds.StayTimeClicksAndSurface/compact.
INSTANTIATE_TEST_SUITE_P(Kinds, ToastKinds,
                         ::testing::Values(ToastCase{"normal", false, 4000, false, 8},
                                           ToastCase{"compact", true, 1200, true, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToastTest, ANewMessageRestartsTheFullTime)
{
    MotionAndTheme motion(true);
    Surface surface;
    Toast toast(&surface);
    toast.present(QStringLiteral("one"));
    QTest::qWait(50);
    toast.present(QStringLiteral("two"), true);
    EXPECT_EQ(toast.text(), QStringLiteral("two"));
    // The compact time from now, not what was left of the normal one.
    EXPECT_GT(toast.dismiss_timer().remainingTime(), Toast::COMPACT_MS * 9 / 10);
    // With the compact stay of 1200 ms the bounds are 1080 and 1320. A timer still running from
    // the first message would have about 3950 ms left and fail here.
    EXPECT_LE(toast.dismiss_timer().remainingTime(), Toast::COMPACT_MS * 11 / 10);
}

TEST(ToastTest, CompactToastGoesAfterItsTime)
{
    MotionAndTheme motion(true);
    Surface surface;
    Toast toast(&surface);
    surface.show();
    // Started before present, so the measured time cannot come out shorter than the toast's real
    // stay.
    QElapsedTimer clock;
    clock.start();
    toast.present(QStringLiteral("Copied"), true);
    QTRY_VERIFY_WITH_TIMEOUT(!toast.isVisible(), 10000);
    // Coarse timers may fire up to 5 % early.
    EXPECT_GE(clock.elapsed(), Toast::COMPACT_MS * 95 / 100);
    EXPECT_FALSE(toast.is_open());
}

TEST(ToastTest, FadesInAndOutOverMed)
{
    MotionAndTheme motion(false);
    Surface surface;
    Toast toast(&surface);
    surface.show();
    toast.present(QStringLiteral("Saved"));
    QPropertyAnimation* fade = animation_of(toast, "opacity");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), MED);
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    // The event loop has not run since present, so this dismiss interrupts the fade in. The toast
    // must still stay visible until the fade out ends.
    toast.dismiss();
    EXPECT_TRUE(toast.isVisible());
    QTRY_VERIFY(!toast.isVisible());
    // A present during the fade out fades in again.
    toast.present(QStringLiteral("again"));
    toast.dismiss();
    toast.present(QStringLiteral("back"));
    // The pointer found earlier still serves: the same animation runs in both directions. Once it
    // has stopped, a leftover hide from the interrupted fade out would show as an invisible toast.
    QTRY_COMPARE(fade->state(), QAbstractAnimation::Stopped);
    EXPECT_TRUE(toast.isVisible());
    EXPECT_TRUE(toast.is_open());
}

TEST(ToastTest, PlacesItselfAtTheBottomCentre)
{
    MotionAndTheme motion(true);
    const QString short_text = QStringLiteral("Saved");
    const QString long_text = QStringLiteral(
        "A message long enough to need more than the whole width of the parent");
    // The expected widths hold only while the toast's label uses this same font.
    const QFontMetrics metrics(chrome_font(12));
    // The text as a label measures it, with margins of 12 px and a 1 px
    // border on either side.
    const auto text_width = [&metrics](const QString& text) {
        return metrics.boundingRect(QRect(0, 0, 100000, 100), Qt::AlignLeft, text).width();
    };
    // Two margins of 12 and two borders of 1 add 26 px to the text, the same 26 as in the wrap
    // check below.
    const int one_line = text_width(short_text) + 2 * 12 + 2;
    // Three widths: a short text takes its own width, a long one the parent less 12 px on either
    // side (400 - 24 = 376), and in a 60 px parent, where that would leave 36, the minimum of 80
    // applies.
    const struct {
        QSize parent;
        QString text;
        int width;
    } cases[] = {
        {{400, 300}, short_text, one_line}, {{400, 300}, long_text, 400 - 24}, {{60, 100}, long_text, 80}};
    for (const auto& c : cases) {
        Surface surface;
        surface.resize(c.parent);
        Toast toast(&surface);
        toast.present(c.text);
        EXPECT_EQ(toast.width(), c.width) << c.text.toStdString();
        // The 376 px toast lands at (400 - 376) / 2 = 12. For the 60 px parent the centre would be
        // (60 - 80) / 2 = -10, so the lower limit of 12 holds and the toast runs past the right
        // edge.
        EXPECT_EQ(toast.x(), std::max(12, (c.parent.width() - c.width) / 2));
        EXPECT_EQ(toast.y(), std::max(12, c.parent.height() - toast.height() - 12));
        const bool wraps = text_width(c.text) + 26 > c.width;
        // One line with its padding stays under the height of two lines plus 16, and wrapped text
        // must exceed it. A text that fills the width exactly does not count as wrapped.
        EXPECT_EQ(toast.height() > metrics.height() * 2 + 16, wraps) << c.text.toStdString();
    }
}

TEST(ToastTest, ShowsOutsideTextLiterally)
{
    MotionAndTheme motion(true);
    Surface surface;
    Toast toast(&surface);
    toast.present(test::MARKUP_NAME);
    EXPECT_EQ(toast.label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(toast.text(), test::MARKUP_NAME);
}

// ---- Scrim -------------------------------------------------------------------

class ScrimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scrim = new Scrim(&surface);
        // No layout manages the scrim, so it is stretched over the surface by hand. The surface
        // owns it as its parent.
        scrim->setGeometry(surface.rect());
        surface.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    }
    // The centre of the 400 by 300 surface, sampled through the surface so that the result
    // includes the scrim on top.
    QColor middle() { return sample(surface, QPoint(200, 150)); }

    Surface surface;
    Scrim* scrim = nullptr;
};

TEST_F(ScrimTest, DimsTheSurfaceByItsOpacityAndClears)
{
    MotionAndTheme motion(true);
    // Showing a parent also shows its children unless they were hidden explicitly, so this proves
    // the scrim stays hidden until show_amount.
    EXPECT_FALSE(scrim->isVisible());
    scrim->show_amount(0.45);
    EXPECT_TRUE(scrim->isVisible());
    // Black at 0.45 over white leaves 255 * 0.55 = 140.25, rounded to 140; the tolerance of 3
    // absorbs blending differences.
    const int shade = qRound(255 * (1 - 0.45));
    EXPECT_TRUE(near_color(middle(), QColor(shade, shade, shade), 3));
    scrim->hide_amount();
    EXPECT_FALSE(scrim->isVisible());
    EXPECT_TRUE(near_color(middle(), Qt::white));
}

TEST_F(ScrimTest, UndimmedScrimPaintsNothingAndCatchesPresses)
{
    MotionAndTheme motion(true);
    // Deleting the scrim from SetUp takes it off the surface, so only the undimmed one can catch
    // the press.
    delete scrim;
    scrim = new Scrim(&surface, false);
    scrim->setGeometry(surface.rect());
    int clicks = 0;
    scrim->set_click([&clicks] { ++clicks; });
    // At the full amount a scrim that painted at all would show most clearly in the sample.
    scrim->show_amount(1.0);
    EXPECT_TRUE(near_color(middle(), Qt::white));
    QTest::mouseClick(surface.windowHandle(), Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(surface.presses, 0);
}

TEST_F(ScrimTest, PressesAreConsumedWithoutACallback)
{
    MotionAndTheme motion(true);
    scrim->show_amount(0.45);
    QTest::mouseClick(surface.windowHandle(), Qt::LeftButton, {}, QPoint(200, 150));
    // An ignored press would travel on to the surface and be counted, so zero means the scrim
    // accepts it even with no callback set.
    EXPECT_EQ(surface.presses, 0);
}

TEST_F(ScrimTest, ShowDuringAHideStaysAtTheNewAmount)
{
    MotionAndTheme motion(false);
    scrim->show_amount(0.45);
    QPropertyAnimation* anim = animation_of(*scrim, "opacity");
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->duration(), MED);
    // The scrim fades at an even pace, unlike the ease-out curves of curve_enter and curve_exit.
    EXPECT_EQ(anim->easingCurve().type(), QEasingCurve::Linear);
    QTRY_COMPARE(anim->state(), QAbstractAnimation::Stopped);
    scrim->hide_amount();
    EXPECT_EQ(anim->state(), QAbstractAnimation::Running);
    // Comes while the hide is still running, so the animation has to turn towards 0.3 and drop the
    // hiding at its end.
    scrim->show_amount(0.3);
    QTRY_COMPARE(anim->state(), QAbstractAnimation::Stopped);
    // Leaves time for a hide that was not cancelled to take effect before the checks.
    QTest::qWait(2 * MED);
    EXPECT_TRUE(scrim->isVisible());
    EXPECT_NEAR(scrim->opacity(), 0.3, 1e-6);
}

TEST_F(ScrimTest, HideFadesThenHides)
{
    MotionAndTheme motion(false);
    scrim->show_amount(0.45);
    // The event loop has not run since show_amount, so the hide takes over a show that has barely
    // begun, and it must still fade before the scrim disappears.
    scrim->hide_amount();
    EXPECT_TRUE(scrim->isVisible());
    QTRY_VERIFY(!scrim->isVisible());
    EXPECT_NEAR(scrim->opacity(), 0.0, 1e-6);
}

}  // namespace
}  // namespace nv
