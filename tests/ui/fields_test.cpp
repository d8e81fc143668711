// Field frames, the overlay scroll area and the small display widgets.
#include "ui/appearance/fonts.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/labels.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nv {
namespace {

using test::hover;
using test::MotionAndTheme;
using test::near_color;
using test::sample;

// ---- OverlayScrollArea -------------------------------------------------------

class OverlayAreaTest : public ::testing::Test {
protected:
    // May be called again within a test: assigning the new area destroys the old one together with
    // its content.
    void build(int edge_inset = 0)
    {
        area = std::make_unique<OverlayScrollArea>(nullptr, edge_inset);
        content = new QWidget;
        // 50 px of content in a 100 px area, so each test starts without overflow.
        content->setFixedSize(180, 50);
        area->setWidget(content);
        area->resize(200, 100);
        area->show();
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(area.get()));
        settle();
    }
    // The second pass picks up work that handlers queued during the first, such as a new layout
    // after a size change.
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void set_content_height(int height)
    {
        content->setFixedHeight(height);
        settle();
    }

    std::unique_ptr<OverlayScrollArea> area;
    // Owned by the area, so it is valid only until the next `build()`.
    QWidget* content = nullptr;
};

struct BarCase {
    const char* name;
    int content_height;
    bool hovered;
    bool slider_down;
    bool visible;
};

class OverlayBarVisibility : public OverlayAreaTest, public ::testing::WithParamInterface<BarCase> {};

// The bar needs overflow and, besides that, the pointer or a held slider. Content of 60 px fits
// the 100 px area and keeps the bar hidden in either case; 400 px shows it for one of the two.
TEST_P(OverlayBarVisibility, ShowsOnlyWhenOverflowingAndPointedAtOrHeld)
{
    const BarCase& c = GetParam();
    build();
    set_content_height(c.content_height);
    hover(*area, c.hovered);
    // Set after the hover state, so that the held cases grab the slider while the pointer is
    // already away.
    if (c.slider_down)
        area->bar()->setSliderDown(true);
    EXPECT_EQ(area->bar()->isVisible(), c.visible);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayBarVisibility,
                         ::testing::Values(BarCase{"fits_hovered", 60, true, false, false},
                                           BarCase{"fits_held", 60, false, true, false},
                                           BarCase{"overflows_hovered", 400, true, false, true},
                                           BarCase{"overflows_away", 400, false, false, false},
                                           BarCase{"overflows_held_away", 400, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayAreaTest, DragKeepsTheBarAfterTheLeaveUntilRelease)
{
    build();
    set_content_height(400);
    hover(*area, true);
    area->bar()->setSliderDown(true);
    hover(*area, false);
    EXPECT_TRUE(area->bar()->isVisible());
    // No events are processed before the check, so the release itself has to hide the bar.
    area->bar()->setSliderDown(false);
    EXPECT_FALSE(area->bar()->isVisible());
}

TEST_F(OverlayAreaTest, GrowingContentShowsTheBarWithoutANewEnter)
{
    build();
    // The area has to remember this enter: nothing overflows yet, and no second enter follows when
    // the content grows.
    hover(*area, true);
    EXPECT_FALSE(area->bar()->isVisible());
    set_content_height(400);
    EXPECT_TRUE(area->bar()->isVisible());
}

TEST_F(OverlayAreaTest, BarLiesOverTheRightEdgeLessTheInset)
{
    for (const int inset : {0, 8}) {
        build(inset);
        set_content_height(400);
        const QRect port = area->viewport()->geometry();
        const QRect bar = area->bar()->geometry();
        // Both `right()` values name the last pixel inside, so they differ by exactly the inset: a
        // viewport ending at 199 with an inset of 8 puts the bar's end at 191.
        EXPECT_EQ(bar.right(), port.right() - inset) << inset;
        EXPECT_EQ(bar.width(), SCROLLBAR_EXTENT);
        EXPECT_EQ(bar.top(), port.top());
        EXPECT_EQ(bar.height(), port.height());
        // The content keeps its width under the bar.
        EXPECT_EQ(area->viewport()->width(), 200);
    }
}

TEST_F(OverlayAreaTest, OverlayAndBuiltInBarsShareTheScrollPosition)
{
    build();
    set_content_height(400);
    // The range runs to 400 - 100 = 300, so neither 120 nor 40 is clamped. One value is set on
    // each bar to check that the link works both ways.
    area->bar()->setValue(120);
    EXPECT_EQ(area->verticalScrollBar()->value(), 120);
    area->verticalScrollBar()->setValue(40);
    EXPECT_EQ(area->bar()->value(), 40);
    EXPECT_EQ(area->bar()->maximum(), area->verticalScrollBar()->maximum());
    EXPECT_EQ(area->bar()->pageStep(), area->verticalScrollBar()->pageStep());
}

// ---- FieldShell and FocusFrame -----------------------------------------------

// An input without a look of its own, so that what the frame paints shows.
QWidget* bare_input()
{
    auto* input = new QWidget;
    input->setFocusPolicy(Qt::StrongFocus);
    return input;
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(240, 80);
        layout = new QVBoxLayout(&window);
        other = new QLineEdit(&window);
        layout->addWidget(other);
    }
    // Call it after the widget under test is in the layout. The window must be active, because
    // `hasFocus()` is false in an inactive one; `other` then takes the focus so that the tested
    // input starts without it.
    void show()
    {
        ASSERT_TRUE(test::show_active(window));
        other->setFocus();
    }

    // Declared before the window, so it is set up first and destroyed last: the widgets live
    // entirely under this theme and motion setting.
    MotionAndTheme motion{true};
    QWidget window;
    QVBoxLayout* layout = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(FrameTest, FieldShellDrawsTheFocusBorderOnlyForAFocusedEnabledInput)
{
    QWidget* input = bare_input();
    auto* shell = new FieldShell(input);
    layout->addWidget(shell);
    show();
    EXPECT_EQ(shell->height(), 32);
    const Tokens& t = tokens();
    // Points at half of the 32 px height: the outermost column, the one beside it that the focus
    // border also covers, and the middle of the field.
    const QPoint edge(0, 16), ring(1, 16), inside(shell->width() / 2, 16);

    EXPECT_TRUE(near_color(sample(*shell, edge), t.line));
    EXPECT_TRUE(near_color(sample(*shell, inside), t.field));

    input->setFocus();
    ASSERT_TRUE(input->hasFocus());
    EXPECT_TRUE(near_color(sample(*shell, ring), t.focus));
    EXPECT_TRUE(near_color(sample(*shell, inside), t.field));

    // Qt takes the focus from a widget that is disabled, so the shell has to return to its plain
    // border.
    input->setEnabled(false);
    EXPECT_TRUE(near_color(sample(*shell, edge), t.line));
    // The wider tolerance makes this check stricter: even a faint remainder within 40 of the focus
    // colour fails.
    EXPECT_FALSE(near_color(sample(*shell, ring), t.focus, 40));
}

struct RingCase {
    const char* name;
    bool focused;
    bool alert;
    // A pointer to member names the role and not a colour. The cases are built before any theme is
    // set up, and the colour is looked up in the active tokens when the test runs.
    QColor Tokens::*ring;  // null: no ring drawn
};

class FocusFrameRing : public FrameTest, public ::testing::WithParamInterface<RingCase> {};

// An alert outranks focus, so the case with both expects the error colour.
TEST_P(FocusFrameRing, FollowsAlertThenFocus)
{
    const RingCase& c = GetParam();
    QWidget* input = bare_input();
    auto* frame = new FocusFrame(input);
    layout->addWidget(frame);
    show();
    EXPECT_EQ(frame->height(), 32);
    // 28 of the 32 px: the frame keeps 2 px above and below the input for the ring.
    EXPECT_EQ(input->height(), 28);
    if (c.focused)
        input->setFocus();
    frame->set_alert(c.alert);
    if (!c.ring) {
        // Nothing painted: the frame shows its window through.
        EXPECT_TRUE(near_color(sample(window, frame->geometry().topLeft() + QPoint(1, 16)),
                               sample(window, frame->geometry().topLeft() + QPoint(0, 16))));
        return;
    }
    EXPECT_EQ(frame->border(), tokens().*c.ring);
    // The anti-aliased 1 px ring along x = 1 shows over the window's surface.
    const QPoint at = frame->geometry().topLeft() + QPoint(1, 16);
    // Checks only that something is drawn here, because blending keeps the pixel from the exact
    // ring colour; `border()` above has already confirmed that colour.
    EXPECT_FALSE(near_color(sample(window, at), window.palette().color(QPalette::Window), 30));
}

INSTANTIATE_TEST_SUITE_P(Cases, FocusFrameRing,
                         ::testing::Values(RingCase{"idle", false, false, nullptr},
                                           RingCase{"focused", true, false, &Tokens::focus},
                                           RingCase{"alert_unfocused", false, true, &Tokens::error},
                                           RingCase{"alert_focused", true, true, &Tokens::error}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, AlertOffWhileFocusedLeavesTheFocusRing)
{
    QWidget* input = bare_input();
    auto* frame = new FocusFrame(input);
    layout->addWidget(frame);
    show();
    input->setFocus();
    // The alert covers the focus ring for a moment. Taking it away must bring back the focus
    // colour and not clear the ring, as the input never lost focus.
    frame->set_alert(true);
    frame->set_alert(false);
    EXPECT_EQ(frame->border(), tokens().focus);
}

TEST_F(FrameTest, FocusChangesAnimateTheRingOverFast)
{
    // The fixture starts with reduced motion, under which the other tests read the final colour at
    // once; this one needs the animation to run.
    set_reduced(false);
    QWidget* input = bare_input();
    auto* frame = new FocusFrame(input);
    layout->addWidget(frame);
    show();
    input->setFocus();
    auto* anim = frame->findChild<QVariantAnimation*>();
    ASSERT_NE(anim, nullptr);
    // Checked before any events are processed, so the animation cannot have finished yet.
    EXPECT_EQ(anim->state(), QAbstractAnimation::Running);
    EXPECT_EQ(anim->duration(), FAST);
    // Keeps the event loop running and compares repeatedly until the ring reaches its final colour
    // or the wait times out.
    QTRY_COMPARE(frame->border(), tokens().focus);
}

TEST_F(FrameTest, PressedLookAndThemeChangeRepaintTheInputsFill)
{
    auto* input = new QLineEdit;
    auto* frame = new FocusFrame(input);
    layout->addWidget(frame);
    show();
    // Near the right end at half height, away from the text cursor at the left of the empty input.
    const QPoint inside(input->width() - 4, input->height() / 2);

    // The press also gives the input the focus, which is why the last check expects the focus
    // colour although `setFocus` is never called.
    QTest::mousePress(input, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(near_color(sample(*input, inside), THEMES.dark.field_pressed));
    QTest::mouseRelease(input, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(near_color(sample(*input, inside), THEMES.dark.field));

    set_active(u"light");
    // Changing the active theme does not recolour the input by itself; `restyle()` carries the new
    // colours over.
    frame->restyle();
    EXPECT_TRUE(near_color(sample(*input, inside), THEMES.light.field));
    EXPECT_EQ(frame->border(), THEMES.light.focus);
}

// ---- ElideLabel, Dot and EmptyState ------------------------------------------

TEST(ElideLabelTest, ElidesToItsWidthAndKeepsTheWholeTextAsTooltip)
{
    const QString full = QStringLiteral("Receive window of the bench supply 0123456789");
    ElideLabel label;
    label.setFont(chrome_font(14));
    label.set_full(full);
    label.show();
    const QFontMetrics metrics(label.font());
    // A width of 2 is below the 4 px limit and keeps the full text, 60 and 120 cut it, and 2000
    // has room for all of it.
    for (const int width : {2, 60, 120, 2000}) {
        label.resize(width, 20);
        const QString expected = width < 4 ? full : metrics.elidedText(full, Qt::ElideRight, width);
        EXPECT_EQ(label.text(), expected) << width;
        EXPECT_EQ(label.full_text(), full);
        EXPECT_EQ(test::shown_tooltip(label.toolTip()), full);
    }
    label.resize(60, 20);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));
    const QString narrow = label.text();
    // Widening must bring characters back, which works only if the label elides from the full text
    // and not from what it shows now.
    label.resize(120, 20);
    EXPECT_GT(label.text().size(), narrow.size());
}

TEST(ElideLabelTest, LetsALayoutMakeItNarrowerThanItsText)
{
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* label = new ElideLabel;
    label->set_full(QStringLiteral("A display window name far wider than its row can hold"));
    layout->addWidget(label);
    // If the label asked for its whole text as minimum width, the layout would force the row wider
    // than 120.
    row.resize(120, 30);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_EQ(row.width(), 120);
    EXPECT_LE(label->width(), 120);
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
}

TEST(ElideLabelTest, ShowsMarkupLiterally)
{
    ElideLabel label;
    label.resize(2000, 20);
    label.set_full(test::MARKUP_NAME);
    // With QLabel's default format, text that looks like markup could be rendered as rich text and
    // its tags would vanish.
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), test::MARKUP_NAME);
    EXPECT_EQ(test::shown_tooltip(label.toolTip()), test::MARKUP_NAME);
}

TEST(DotTest, PaintsItsColourFaintAtFirst)
{
    MotionAndTheme theme(true, QStringLiteral("light"));
    QWidget host;
    host.resize(40, 40);
    // The host owns the dot, which stays at the host's top left corner. Pixel (0, 0) is therefore
    // the dot's own corner, and (30, 30) is bare host to compare it with.
    auto& dot = *new Dot(&host);
    EXPECT_EQ(dot.size(), QSize(8, 8));
    EXPECT_TRUE(near_color(sample(dot, QPoint(4, 4)), THEMES.light.faint));
    dot.set_color(QStringLiteral("#27A644"));
    EXPECT_TRUE(near_color(sample(dot, QPoint(4, 4)), QColor(0x27, 0xA6, 0x44)));
    // The corners lie outside the circle.
    EXPECT_TRUE(near_color(sample(host, QPoint(0, 0)), sample(host, QPoint(30, 30))));
}

TEST(EmptyStateTest, ButtonAndAlignmentFollowTheConstruction)
{
    EmptyState plain;
    EXPECT_EQ(plain.button(), nullptr);
    // Testing the flag with `&` leaves the vertical alignment open.
    EXPECT_TRUE(plain.title()->alignment() & Qt::AlignLeft);
    EXPECT_EQ(plain.title()->objectName(), QStringLiteral("emptyTitle"));
    EXPECT_EQ(plain.hint()->objectName(), QStringLiteral("emptyHint"));

    EmptyState centred(QStringLiteral("terminal"), true, true);
    ASSERT_NE(centred.button(), nullptr);
    EXPECT_EQ(centred.button()->role(), QStringLiteral("normal"));
    EXPECT_TRUE(centred.title()->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(centred.hint()->alignment() & Qt::AlignHCenter);
    // The alignment is read from the layout item, since the button is centred by its place in the
    // layout and has no such property itself.
    const int at = centred.layout()->indexOf(centred.button());
    EXPECT_EQ(centred.layout()->itemAt(at)->alignment(), Qt::AlignHCenter);
}

TEST(EmptyStateTest, RestyleColoursTitleAndHintFromTheTheme)
{
    // Running both themes catches a colour that is fixed instead of read from the tokens.
    for (const char* theme : {"dark", "light"}) {
        MotionAndTheme guard(true, QString::fromLatin1(theme));
        EmptyState block;
        block.title()->setText(QStringLiteral("No session"));
        block.hint()->setText(QStringLiteral("Add one"));
        block.restyle();
        // The block is never shown, so the style has not been applied yet. Polishing by hand
        // brings the style sheet's colours into the palettes that are read below.
        block.ensurePolished();
        block.title()->ensurePolished();
        block.hint()->ensurePolished();
        EXPECT_EQ(block.title()->palette().color(QPalette::WindowText), tokens().fg) << theme;
        EXPECT_EQ(block.hint()->palette().color(QPalette::WindowText), tokens().muted) << theme;
    }
}

}  // namespace
}  // namespace nv
