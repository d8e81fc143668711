// The self-drawn push button and check box: colours by role and state, read
// back from their state and sampled at interior pixels of their grabs; sizes,
// transitions, focus rings and literal captions.
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"

#include "gallery.h"
#include "i18n.h"
#include "qt_print.h"
#include "ui/appearance/icons.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace nv {
namespace {

// A colour by token name; "clear" is transparent black, "name@a" the token
// with alpha a.
QColor token(const char* spec)
{
    const QString text = QLatin1String(spec);
    if (text == u"clear")
        return QColor(0, 0, 0, 0);
    const QStringList parts = text.split(u'@');
    // A misspelt token name ends as an invalid QColor, which equals no valid colour, so a typing
    // slip in a table fails its own test instead of passing unnoticed.
    const QColor* found = tokens().find(parts[0]);
    if (!found)
        return QColor();
    QColor c = *found;
    if (parts.size() > 1)
        c.setAlphaF(parts[1].toFloat());
    return c;
}

// Sends the enter event straight to the widget, so neither the real pointer nor a shown window is
// needed. sendEvent delivers before it returns, so the new state can be checked on the next line.
void hover(QWidget& w)
{
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(&w, &enter);
}

void unhover(QWidget& w)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&w, &leave);
}

// Widgets grabbed on a canvas-coloured surface, as they sit in a window.
class Stage {
public:
    // The canvas colour is copied into the palette once, here. A test that needs another theme
    // must call set_active() before it builds its Stage, or the background keeps the earlier
    // theme's colour.
    Stage()
    {
        host_.setAutoFillBackground(true);
        QPalette p = host_.palette();
        p.setColor(QPalette::Window, tokens().canvas);
        host_.setPalette(p);
        host_.setLayout(&layout_);
        layout_.setContentsMargins(8, 8, 8, 8);
    }
    // The layout makes the widget a child of host_, which then owns it. Tests therefore pass a
    // plain new and delete nothing, and their pointers hold for as long as the Stage lives.
    void add(QWidget* w) { layout_.addWidget(w); }
    QWidget& host() { return host_; }
    QImage image_of(QWidget& w)
    {
        // adjustSize() and activate() run the layout now instead of on a later event. Without them
        // a host that was never shown would have a stale w.geometry(), and the grab would cut out
        // the wrong area.
        host_.adjustSize();
        layout_.activate();
        // The host is grabbed, not the widget, so transparent parts show the canvas beneath. The
        // cut is the widget's own rectangle, so pixel (0, 0) is its top left corner. Pixel and
        // widget coordinates agree at a device pixel ratio of 1.
        return host_.grab(w.geometry()).toImage();
    }
    // Shows the stage as the active window and gives the widget the focus.
    bool focus(QWidget& w)
    {
        // Away from the pointer, which would otherwise hover the widget.
        host_.move(QCursor::pos() + QPoint(200, 200));
        // The window has to be shown and active first: in an inactive window setFocus() is merely
        // remembered and hasFocus() stays false. A failed wait is returned as false, since an
        // ASSERT needs a void function; callers wrap this in ASSERT_TRUE.
        host_.show();
        host_.activateWindow();
        if (!QTest::qWaitForWindowActive(&host_))
            return false;
        w.setFocus(Qt::TabFocusReason);
        return QTest::qWaitFor([&] { return w.hasFocus(); });
    }

private:
    // The order of these two members matters. layout_ is destroyed first and detaches itself from
    // host_; the other way round host_ would delete its layout, which is a member and not a heap
    // object.
    QWidget host_;
    QVBoxLayout layout_;
};

// Reduced motion makes colour changes land at once, so most tests here can compare right after an
// event. Those about animation turn it off themselves.
class ButtonsTest : public testing::Test {
protected:
    void SetUp() override { set_reduced(true); }
    void TearDown() override
    {
        // Motion and theme are shared by the whole process, so a test that changes them would
        // otherwise pass its setting on to the next one.
        set_reduced(false);
        set_active(u"dark");
    }
};

// ---- colours by role and state ------------------------------------------------------

enum Press { REST = 0, HOVERED = 1, PRESSED = 2, CHECKED = 4, DISABLED = 8, QUIET = 16 };

// One row of the colour table. The three colours are specs for token(), resolved in the test body
// once the theme is set, so the same row serves both dark and light.
struct StateCase {
    const char* name;
    const char* role;
    // An OR of Press values. Each has a bit of its own, so CHECKED | HOVERED is 4 + 1 = 5 and
    // enter_state() can test them one by one.
    int state;
    const char* fill;
    const char* border;
    const char* ink;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StateCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

// The rows also fix which state wins. Disabled beats hovered, so primary_disabled_hovered expects
// what primary_disabled does. Pressed beats checked for the fill, while the focus border of a
// checked button stays. "banner_fg@0" is not the same as "clear": it keeps the token's red, green
// and blue, and QColor compares these even at alpha 0.
const StateCase STATE_CASES[] = {
    {"normal", "normal", REST, "button", "line", "fg"},
    {"normal_hovered", "normal", HOVERED, "hover", "line", "fg"},
    {"normal_pressed", "normal", PRESSED, "pressed", "line", "fg"},
    {"normal_checked", "normal", CHECKED, "selected", "focus", "fg"},
    {"normal_checked_hovered", "normal", CHECKED | HOVERED, "selected", "focus", "fg"},
    {"normal_checked_pressed", "normal", CHECKED | PRESSED, "pressed", "focus", "fg"},
    {"normal_disabled", "normal", DISABLED, "button", "line", "faint"},
    {"primary", "primary", REST, "primary", "primary", "on_primary"},
    {"primary_hovered", "primary", HOVERED, "primary_hover", "primary_hover", "on_primary"},
    {"primary_pressed", "primary", PRESSED, "primary_pressed", "primary_pressed", "on_primary"},
    {"primary_checked", "primary", CHECKED, "primary", "primary", "on_primary"},
    {"primary_disabled", "primary", DISABLED, "button", "line", "faint"},
    {"primary_disabled_hovered", "primary", DISABLED | HOVERED, "button", "line", "faint"},
    {"danger", "danger", REST, "danger", "danger", "on_danger"},
    {"danger_hovered", "danger", HOVERED, "danger_hover", "danger_hover", "on_danger"},
    {"danger_pressed", "danger", PRESSED, "danger_pressed", "danger_pressed", "on_danger"},
    {"danger_text", "danger_text", REST, "button", "line", "error"},
    {"danger_text_hovered", "danger_text", HOVERED, "hover", "line", "error"},
    {"subtle", "subtle", REST, "clear", "clear", "fg"},
    {"subtle_hovered", "subtle", HOVERED, "hover", "line", "fg"},
    {"subtle_pressed", "subtle", PRESSED, "pressed", "line", "fg"},
    {"banner", "banner", REST, "banner_fg@0", "clear", "banner_fg"},
    {"banner_hovered", "banner", HOVERED, "banner_fg@0.08", "clear", "banner_fg"},
    {"banner_pressed", "banner", PRESSED, "banner_fg@0.14", "clear", "banner_fg"},
    {"banner_disabled_hovered", "banner", DISABLED | HOVERED, "banner_fg@0", "clear", "faint"},
    {"quiet", "normal", QUIET, "clear", "clear", "muted"},
    {"quiet_hovered", "normal", QUIET | HOVERED, "hover", "clear", "fg"},
    {"quiet_disabled", "normal", QUIET | DISABLED, "clear", "clear", "faint"},
};

// Each parameter pairs a table row with a theme. SetUp activates the theme before the body runs,
// so both the Stage's canvas and the expected tokens come from it.
class ButtonState : public testing::TestWithParam<std::tuple<StateCase, const char*>> {
protected:
    void SetUp() override
    {
        set_reduced(true);
        set_active(QLatin1String(std::get<1>(GetParam())));
        // A block icon shows the ink as whole pixels.
        qputenv("KELDRIN_ROOT", QFile::encodeName(root_.path()));
        // QFile::open creates a file but no folders, so the folder must exist first. icon_dir() is
        // asked after the root variable is set, which keeps the test icon in the temporary folder.
        QDir(root_.path()).mkpath(QStringLiteral("assets/icons"));
        QFile icon(QDir(icon_dir()).filePath(QStringLiteral("block.svg")));
        icon.open(QIODevice::WriteOnly);
        // The file is closed and flushed when icon goes out of scope at the end of SetUp, before
        // the test body asks for the icon.
        icon.write(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
                   R"(<rect width="16" height="16" fill="currentColor"/></svg>)");
    }
    void TearDown() override
    {
        // root_ deletes its folder when the fixture is destroyed, just after this. Left as it was,
        // the variable would point later tests at a folder that is gone.
        qputenv("KELDRIN_ROOT", QByteArrayLiteral(NV_PROGRAM_DIR));
        set_reduced(false);
        set_active(u"dark");
    }

    // Puts the button into the state the case names, as events would.
    static void enter_state(ChromeButton& b, int state)
    {
        if (state & QUIET)
            b.set_quiet();
        if (state & CHECKED) {
            // setChecked() does nothing on a button that is not checkable, so the two calls cannot
            // be swapped.
            b.setCheckable(true);
            b.setChecked(true);
        }
        if (state & DISABLED)
            b.setEnabled(false);
        // Qt withholds mouse and key events from a disabled widget but not enter events. In the
        // DISABLED | HOVERED rows the hover does arrive, and the button itself has to let disabled
        // win.
        if (state & HOVERED)
            hover(b);
        // No release follows, so the button stays down while its colours are read.
        if (state & PRESSED)
            QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(4, 4));
    }

private:
    QTemporaryDir root_;
};

// Each case is checked twice: the colours the button reports, then the pixels it paints. The first
// covers translucent colours exactly; the second shows that painting really uses the reported
// ones.
TEST_P(ButtonState, TakesTheFillBorderAndInkOfItsRoleAndState)
{
    const StateCase& c = std::get<0>(GetParam());
    Stage stage;
    auto* b = new ChromeButton(QLatin1String(c.role));
    b->set_label(QStringLiteral("OK"));
    b->setFixedWidth(80);
    stage.add(b);
    enter_state(*b, c.state);

    EXPECT_EQ(b->fill_color(), token(c.fill));
    EXPECT_EQ(b->border_color(), token(c.border));
    EXPECT_EQ(b->ink_color(), token(c.ink));

    // Opaque colours show as they are: the fill inside the left edge, the
    // border as the solid bar of the top edge.
    const QImage image = stage.image_of(*b);
    // A translucent fill blends with the canvas and would not match, so it is left to the checks
    // above. Row 16 is half of the 32 px height, and x 4 lies left of the caption. Quiet fills are
    // sampled along a whole row in QuietButtonFillsSquareAndDrawsNoCaption.
    if (b->fill_color().alpha() == 255 && !(c.state & QUIET)) {
        EXPECT_EQ(image.pixelColor(4, 16), b->fill_color());
    }
    // x 40 is the middle of the 80 px width, far from the rounded corners where the border colour
    // would be blended.
    if (b->border_color().alpha() == 255) {
        EXPECT_EQ(image.pixelColor(40, 0), b->border_color());
    }
}

TEST_P(ButtonState, PaintsItsIconInTheInk)
{
    const StateCase& c = std::get<0>(GetParam());
    Stage stage;
    auto* b = new ChromeButton(QLatin1String(c.role));
    b->set_icon_name(QStringLiteral("block"));
    b->set_icon_mode(true);
    stage.add(b);
    enter_state(*b, c.state);
    // Icon mode fixes the button at 32 by 32, so (16, 16) is its centre and falls inside the solid
    // block icon, where no edge smoothing mixes the ink with the fill.
    EXPECT_EQ(stage.image_of(*b).pixelColor(16, 16), token(c.ink));
}

// 28 rows times 2 themes give 56 instances of each TEST_P above.
INSTANTIATE_TEST_SUITE_P(Roles, ButtonState,
                         testing::Combine(testing::ValuesIn(STATE_CASES), testing::Values("dark", "light")),
                         [](const auto& info) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and needs each to be unique. The last row under the light theme
                             // becomes "quiet_disabled_light".
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

TEST_F(ButtonsTest, ReleaseAndLeaveReturnToRest)
{
    ChromeButton b(QStringLiteral("primary"));
    hover(b);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(4, 4));
    // The release happens over the button, so it falls back to the hover shade and not to rest.
    // The leave event below takes the second step.
    EXPECT_EQ(b.fill_color(), tokens().primary_hover);
    unhover(b);
    EXPECT_EQ(b.fill_color(), tokens().primary);
    EXPECT_EQ(b.border_color(), tokens().primary);
}

TEST_F(ButtonsTest, RoleThemeAndEnabledChangesSettleAtOnce)
{
    // Motion is on here, so the comparisons right after each call prove that these changes skip
    // the animation. With reduced motion they would pass either way.
    set_reduced(false);
    ChromeButton b;
    b.set_role(QStringLiteral("danger"));
    EXPECT_EQ(b.fill_color(), tokens().danger);
    EXPECT_EQ(b.font().weight(), QFont::Normal);
    b.set_role(QStringLiteral("primary"));
    EXPECT_EQ(b.fill_color(), tokens().primary);
    EXPECT_EQ(b.font().weight(), QFont::DemiBold);
    b.setEnabled(false);
    EXPECT_EQ(b.fill_color(), tokens().button);
    EXPECT_EQ(b.border_color(), tokens().line);
    // No restyle() follows: the enabled change on the next line has to pick up the new theme's
    // colours by itself. THEMES is then indexed by name, so the expected value does not depend on
    // the active theme.
    set_active(u"light");
    b.setEnabled(true);
    EXPECT_EQ(b.fill_color(), THEMES[u"light"].primary);
    b.setCheckable(true);
    b.set_role(QStringLiteral("normal"));
    set_active(u"dark");
    // Only the global theme changed, nothing about the button, so it has to be told to take the
    // new colours.
    b.restyle();
    EXPECT_EQ(b.fill_color(), THEMES[u"dark"].button);
    b.setChecked(true);  // toggling restyles
    EXPECT_EQ(b.fill_color(), tokens().selected);
    EXPECT_EQ(b.border_color(), tokens().focus);
}

TEST_F(ButtonsTest, HoverAnimatesWithoutJumpsUnderNormalMotion)
{
    set_reduced(false);
    ChromeButton b;
    hover(b);
    // The move has only started: the rest colour is still shown.
    EXPECT_EQ(b.fill_color(), tokens().button);
    // qWaitFor runs the event loop, without which the animation would stand still. The comparison
    // is exact, so the move must end on the token itself and not merely near it; 5000 ms is an
    // upper limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return b.fill_color() == tokens().hover; }, 5000));
    unhover(b);
    EXPECT_EQ(b.fill_color(), tokens().hover);
    EXPECT_TRUE(QTest::qWaitFor([&] { return b.fill_color() == tokens().button; }, 5000));
}

TEST_F(ButtonsTest, PulseReturnsToPrimaryThroughThePressedShade)
{
    set_active(u"light");  // the two tokens differ only here
    ChromeButton reduced_button(QStringLiteral("primary"));
    hover(reduced_button);
    reduced_button.pulse();
    EXPECT_EQ(reduced_button.fill_color(), tokens().primary);  // even while hovered

    set_reduced(false);
    ChromeButton b(QStringLiteral("primary"));
    const QColor primary = tokens().primary;
    const QColor pressed = tokens().primary_pressed;
    // The button starts and ends in the same colour, so waiting for primary alone would succeed
    // before the pulse had begun. The flag remembers that a darker shade was seen, and the wait
    // ends when the fill is primary again after that.
    bool darkened = false;
    b.pulse();
    const bool settled = QTest::qWaitFor(
        [&] {
            // Lightness runs from 0 to 255. The margin of 5 keeps rounding from counting as
            // darkening, so the pressed shade must be darker than primary by more than that in
            // this theme.
            darkened = darkened || b.fill_color().lightness() < primary.lightness() - 5;
            return darkened && b.fill_color() == primary;
        },
        5000);
    EXPECT_TRUE(settled);
    EXPECT_TRUE(darkened);
    EXPECT_EQ(b.fill_color(), primary);
    EXPECT_GE(b.fill_color().lightness(), pressed.lightness());
    EXPECT_EQ(b.border_color(), primary);
    // A later hover moves on from the pulse as from rest.
    set_reduced(true);
    hover(b);
    EXPECT_EQ(b.fill_color(), tokens().primary_hover);
}

TEST_F(ButtonsTest, FocusRingIsTwoPixelsUnlessTheHostDrawsIt)
{
    // With its own ring, rows 0 and 1 are both in the focus colour. With an external ring, row 0
    // is the resting 1 px border and row 1 is already the fill, so the button shows no sign of
    // focus.
    for (const bool external : {false, true}) {
        Stage stage;
        auto* b = new ChromeButton;
        b->set_label(QStringLiteral("OK"));
        b->set_external_ring(external);
        stage.add(b);
        ASSERT_TRUE(stage.focus(*b));
        const QImage image = stage.image_of(*b);
        EXPECT_EQ(image.pixelColor(40, 0), external ? tokens().line : tokens().focus) << external;
        EXPECT_EQ(image.pixelColor(40, 1), external ? tokens().button : tokens().focus) << external;
        // Losing the focus brings the resting border back.
        b->clearFocus();
        EXPECT_EQ(b->border_color(), tokens().line);
    }
}

TEST_F(ButtonsTest, SpaceClicksWithoutThePressedColour)
{
    Stage stage;
    auto* b = new ChromeButton;
    b->set_label(QStringLiteral("OK"));
    stage.add(b);
    ASSERT_TRUE(stage.focus(*b));
    QSignalSpy clicked(b, &QAbstractButton::clicked);
    QTest::keyPress(b, Qt::Key_Space);
    // Space does put a QAbstractButton down, but the pressed shade is expected from the mouse
    // alone. The click comes with the key's release, which is why it is counted after keyRelease.
    EXPECT_EQ(b->fill_color(), tokens().button);
    QTest::keyRelease(b, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(b->fill_color(), tokens().button);
}

TEST_F(ButtonsTest, QuietButtonFillsSquareAndDrawsNoCaption)
{
    Stage stage;
    auto* b = new ChromeButton;
    // Four wide letters make sure that a caption painted by mistake would cross row 16, where the
    // loop below compares each pixel with the hover fill.
    b->set_label(QStringLiteral("WWWW"));
    b->set_quiet();
    b->setFixedWidth(80);
    stage.add(b);
    hover(*b);
    const QImage image = stage.image_of(*b);
    EXPECT_EQ(image.pixelColor(0, 0), tokens().hover);
    for (int x = 0; x < image.width(); ++x)
        ASSERT_EQ(image.pixelColor(x, 16), tokens().hover) << x;

    auto* framed = new ChromeButton;
    framed->setFixedWidth(80);
    stage.add(framed);
    hover(*framed);
    EXPECT_NE(stage.image_of(*framed).pixelColor(0, 0), tokens().hover);  // rounded
}

// ---- sizes, labels and icon mode -----------------------------------------------------

TEST_F(ButtonsTest, SizeHintCountsTheCaptionAndTheIcon)
{
    ChromeButton b;
    // Measured with the button's own font, so the expected sizes hold whatever font the machine
    // has. If the advance were 50, the hint would be 82, then 106 with the icon, while the minimum
    // stayed at 82.
    const int advance = b.fontMetrics().horizontalAdvance(QStringLiteral("Connect"));
    EXPECT_EQ(b.sizeHint(), QSize(32, 32));
    b.set_label(QStringLiteral("Connect"));
    EXPECT_EQ(b.sizeHint(), QSize(32 + advance, 32));
    EXPECT_EQ(b.minimumWidth(), 32 + advance);
    b.set_icon_name(QStringLiteral("plus"));
    EXPECT_EQ(b.sizeHint(), QSize(32 + advance + 24, 32));
    EXPECT_EQ(b.minimumWidth(), 32 + advance);  // not widened by the icon
    b.set_label({});
    EXPECT_EQ(b.sizeHint(), QSize(32, 32));  // icon without caption: icon-only
    b.set_label(QStringLiteral("i"));
    EXPECT_GE(b.sizeHint().width(), 32);
    EXPECT_EQ(b.height(), 32);
}

TEST_F(ButtonsTest, IconModeShowsTheLabelAsTooltipAndBack)
{
    ChromeButton b;
    b.set_label(QStringLiteral("Settings"));
    b.setToolTip(QStringLiteral("caller's tip"));
    // The label moves from the text to the tooltip and the size is fixed at 32 by 32. label()
    // still returns it, which is what lets the text come back later.
    b.set_icon_mode(true);
    EXPECT_EQ(b.text(), QString());
    EXPECT_EQ(b.toolTip(), QStringLiteral("Settings"));
    EXPECT_EQ(b.label(), QStringLiteral("Settings"));
    EXPECT_EQ(b.minimumSize(), QSize(32, 32));
    EXPECT_EQ(b.maximumSize(), QSize(32, 32));
    // In icon mode a new label goes to the tooltip, not to the text.
    b.set_label(QStringLiteral("Preferences"));
    EXPECT_EQ(b.text(), QString());
    EXPECT_EQ(b.toolTip(), QStringLiteral("Preferences"));
    // Leaving icon mode clears the tooltip; the tip the caller had set before is not brought back.
    // The width limit is lifted again, while the height stays at 32.
    b.set_icon_mode(false);
    EXPECT_EQ(b.text(), QStringLiteral("Preferences"));
    EXPECT_EQ(b.toolTip(), QString());
    EXPECT_EQ(b.minimumWidth(), b.sizeHint().width());
    EXPECT_EQ(b.maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_EQ(b.maximumHeight(), 32);
}

TEST_F(ButtonsTest, OutsideTextStaysLiteral)
{
    ChromeButton b;
    // Qt reads "&3" in a button's text as the shortcut Alt+3 and hides the ampersand. Names from
    // outside, such as a port's, must neither lose a character nor create shortcuts.
    b.set_label(QStringLiteral("COM&3"));
    EXPECT_EQ(b.text(), QStringLiteral("COM&3"));
    EXPECT_TRUE(b.shortcut().isEmpty());
    b.set_label(QStringLiteral("<b>port</b> & more"));
    b.set_icon_mode(true);
    // Qt shows a tooltip that looks like HTML as rich text, so the label has to be escaped there.
    // contains() allows for markup around the escaped words.
    EXPECT_TRUE(b.toolTip().contains(QStringLiteral("&lt;b&gt;port&lt;/b&gt; &amp; more")));
    CheckBox box;
    box.set_label(QStringLiteral("&Hex"));
    EXPECT_TRUE(box.shortcut().isEmpty());
}

// ---- check box ------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    bool checked;
    bool enabled;
    bool hovered;
    const char* fill;
    const char* border;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

// This fixture does not ask for reduced motion, and the test grabs right after hover(), so the
// check box has to show its state colours without a delay.
class CheckBoxState : public testing::TestWithParam<std::tuple<CheckCase, const char*>> {
    void TearDown() override { set_active(u"dark"); }
};

TEST_P(CheckBoxState, PaintsTheBoxInItsStateColours)
{
    const CheckCase& c = std::get<0>(GetParam());
    set_active(QLatin1String(std::get<1>(GetParam())));
    Stage stage;
    auto* box = new CheckBox;
    box->set_label(QStringLiteral("Hex"));
    box->setChecked(c.checked);
    box->setEnabled(c.enabled);
    stage.add(box);
    if (c.hovered)
        hover(*box);
    const QImage image = stage.image_of(*box);
    // Box at x 4, y 9, side 14: a pixel inside a corner, away from the mark,
    // and the left outline.
    EXPECT_EQ(image.pixelColor(6, 11), token(c.fill));
    // The box is centred in the 32 px height: (32 - 14) / 2 = 9. Row 16 is therefore 7 px down its
    // side, on the straight part of the outline and clear of the corners.
    EXPECT_EQ(image.pixelColor(4, 16), token(c.border));
}

// The "disabled" row is hovered as well: its border must be faint and not focus, so disabled wins
// here too. Six rows and two themes make 12 tests.
INSTANTIATE_TEST_SUITE_P(
    States, CheckBoxState,
    testing::Combine(testing::Values(CheckCase{"unchecked", false, true, false, "canvas", "control_line"},
                                     CheckCase{"unchecked_hovered", false, true, true, "canvas", "focus"},
                                     CheckCase{"checked", true, true, false, "primary", "primary"},
                                     CheckCase{"checked_hovered", true, true, true, "primary", "primary"},
                                     CheckCase{"disabled", false, false, true, "canvas", "faint"},
                                     CheckCase{"checked_disabled", true, false, false, "faint", "faint"}),
                     testing::Values("dark", "light")),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

TEST_F(ButtonsTest, CheckedDisabledMarkIsDrawnInTheButtonColour)
{
    Stage stage;
    auto* box = new CheckBox;
    box->setChecked(true);
    box->setEnabled(false);
    stage.add(box);
    const QImage image = stage.image_of(*box);
    // The mark's last leg rises to the top right; its middle lies on a pixel.
    bool found = false;
    // The loops cover just the box, x 4 to 17 and y 9 to 22. The mark is thin and smoothed, so
    // most of its pixels are blends; one exact match is enough.
    for (int y = 9; y < 23 && !found; ++y)
        for (int x = 4; x < 18 && !found; ++x)
            found = image.pixelColor(x, y) == tokens().button;
    EXPECT_TRUE(found);
}

TEST_F(ButtonsTest, CheckBoxFocusRingFollowsTheInset)
{
    // The ring lies min(2.5, inset) outside the box; pixel 1 lies in the
    // ring of a box at inset 4, and no ring exists at inset 0.
    for (const qreal inset : {4.0, 0.0}) {
        Stage stage;
        auto* box = new CheckBox;
        // The arguments are inset, box side, a value that does not affect the width, and the gap
        // before the label. CheckBoxSizeFollowsItsMetrics shows how they add up.
        box->set_metrics(inset, 14, 3, 4);
        stage.add(box);
        ASSERT_TRUE(stage.focus(*box));
        const QImage image = stage.image_of(*box);
        if (inset > 0) {
            // The ring's centre line is at x 4 - 2.5 = 1.5. A stroke of 1.5 px around it covers
            // 0.75 to 2.25, so pixel 1, from 1 to 2, is fully covered and shows the pure focus
            // colour.
            EXPECT_EQ(image.pixelColor(1, 16), tokens().focus);
        } else {
            // With no ring there is no special place to look at, so the whole picture is searched
            // for the focus colour.
            for (int x = 0; x < image.width(); ++x)
                for (int y = 0; y < image.height(); ++y)
                    ASSERT_NE(image.pixelColor(x, y), tokens().focus) << x << "," << y;
        }
        box->clearFocus();
        EXPECT_NE(stage.image_of(*box).pixelColor(1, 16), tokens().focus);
    }
}

TEST_F(ButtonsTest, CheckBoxFocusRingStaysWithinAnInsetOfTwo)
{
    // At inset 2 the ring's 1.5 px stroke is centred on x 0, covering three
    // quarters of pixel 0; 2.5 px out it would cover only a quarter.
    Stage stage;
    auto* box = new CheckBox;
    box->set_metrics(2, 16, 4, 6);
    stage.add(box);
    ASSERT_TRUE(stage.focus(*box));
    const QColor shown = stage.image_of(*box).pixelColor(0, 16);
    const QColor canvas = tokens().canvas;
    const QColor focus = tokens().focus;
    // Undoes the blend: shown = canvas + covered * (focus - canvas), summed over the three
    // channels. If canvas added up to 60 and focus to 460, a shown sum of 360 would give 300 / 400
    // = 0.75. The sums of canvas and focus must differ, or this divides by zero.
    const double covered =
        double(shown.red() + shown.green() + shown.blue() - canvas.red() - canvas.green() - canvas.blue())
        / (focus.red() + focus.green() + focus.blue() - canvas.red() - canvas.green() - canvas.blue());
    // The tolerance accepts 0.60 to 0.90, which leaves room for smoothing but stays well away from
    // the 0.25 of a ring placed too far out.
    EXPECT_NEAR(covered, 0.75, 0.15);
}

TEST_F(ButtonsTest, CheckBoxSizeFollowsItsMetrics)
{
    CheckBox box;
    box.set_label(QStringLiteral("Repeat"));
    const int advance = box.fontMetrics().horizontalAdvance(QStringLiteral("Repeat"));
    // Inset 4, side 14, gap 4, the caption, then 8 px after it.
    EXPECT_EQ(box.sizeHint(), QSize(4 + 14 + 4 + advance + 8, 32));
    EXPECT_EQ(box.minimumWidth(), box.sizeHint().width());
    box.set_metrics(2, 16, 4, 6.5);  // int(24.5) = 24
    EXPECT_EQ(box.sizeHint(), QSize(24 + advance + 8, 32));
    EXPECT_EQ(box.minimumWidth(), 24 + advance + 8);
    CheckBox bare;
    // The sum without a caption would be 4 + 14 + 4 + 8 = 30, but a bare box takes the full 32 by
    // 32.
    EXPECT_EQ(bare.sizeHint(), QSize(32, 32));
}

// ---- gallery ---------------------------------------------------------------------------

TEST_F(ButtonsTest, Gallery)
{
    const char* roles[] = {"normal", "primary", "danger", "danger_text", "subtle", "banner"};
    // The font, like the style sheet, applies to the whole application, so both are reset at the
    // end of the test.
    set_ui_font(choose_ui_font());  // as the main window starts
    for (const char* theme : test::GALLERY_THEMES) {
        for (const char* lang_code : test::GALLERY_LANGS) {
            const QString lang = QLatin1String(lang_code);
            test::apply_theme(QLatin1String(theme));
            QWidget sheet;
            // The object name lets the application's style sheet address the sheet by id, and the
            // attribute makes a plain QWidget paint the background that the style gives it.
            sheet.setObjectName(QStringLiteral("central"));
            sheet.setAttribute(Qt::WA_StyledBackground, true);
            auto* grid = new QGridLayout(&sheet);
            grid->setContentsMargins(16, 16, 16, 16);
            grid->setSpacing(8);
            int row = 0;
            for (const char* role : roles) {
                auto* name = new QLabel(QLatin1String(role));
                name->setTextFormat(Qt::PlainText);
                grid->addWidget(name, row, 0);
                // The columns are rest, with icon, hovered, checked and disabled. Column 0 holds
                // the role's name, hence state + 1 below.
                for (int state = 0; state < 5; ++state) {
                    auto* b = new ChromeButton(QLatin1String(role));
                    b->set_label(tr(lang, state == 1 ? QStringLiteral("connect") : QStringLiteral("ok")));
                    if (state == 1)
                        b->set_icon_name(QStringLiteral("plus"));
                    // SetUp left reduced motion on, so the picture shows the finished hover colour
                    // and not the start of an animation.
                    if (state == 2)
                        hover(*b);
                    if (state == 3) {
                        b->setCheckable(true);
                        b->setChecked(true);
                    }
                    if (state == 4)
                        b->setEnabled(false);
                    grid->addWidget(b, row, state + 1);
                }
                ++row;
            }
            auto* split = new ChromeButton;
            split->set_label(tr(lang, QStringLiteral("send")));
            split->set_icon_name(QStringLiteral("send"));
            split->set_split();
            split->setFixedWidth(120);
            grid->addWidget(split, row, 1);
            auto* quiet = new ChromeButton;
            quiet->set_icon_name(QStringLiteral("x"));
            quiet->set_quiet();
            quiet->setFixedSize(24, 24);
            grid->addWidget(quiet, row, 2);
            auto* hovered_quiet = new ChromeButton;
            hovered_quiet->set_icon_name(QStringLiteral("x"));
            hovered_quiet->set_quiet();
            hovered_quiet->setFixedSize(24, 24);
            hover(*hovered_quiet);
            grid->addWidget(hovered_quiet, row, 3);
            ++row;
            auto* strip = new QHBoxLayout;
            for (const char* icon : test::INTERFACE_ICONS) {
                auto* b = new ChromeButton;
                b->set_icon_name(QLatin1String(icon));
                b->set_label(QLatin1String(icon));
                b->set_icon_mode(true);
                strip->addWidget(b);
            }
            // Six columns are spanned: the role name and the five states.
            grid->addLayout(strip, row++, 0, 1, 6);
            auto* boxes = new QHBoxLayout;
            for (int state = 0; state < 4; ++state) {
                auto* box = new CheckBox;
                box->set_label(tr(lang, QStringLiteral("close")));
                // States 0 and 1 are enabled, 2 and 3 disabled, and the odd ones are checked,
                // which gives the four combinations.
                box->setChecked(state == 1 || state == 3);
                box->setEnabled(state < 2);
                boxes->addWidget(box);
            }
            auto* split_box = new CheckBox;
            split_box->set_metrics(2, 16, 4, 8);
            split_box->set_split();
            split_box->set_label(tr(lang, QStringLiteral("send")));
            split_box->setChecked(true);
            split_box->setFixedWidth(120);
            boxes->addWidget(split_box);
            grid->addLayout(boxes, row++, 0, 1, 6);
            sheet.adjustSize();
            // An empty result counts as a failure to save. The pictures are for people to look at;
            // no pixels are compared. EXPECT rather than ASSERT lets the remaining sheets and the
            // reset below still run.
            EXPECT_FALSE(
                test::save_gallery(sheet, QStringLiteral("buttons"), QLatin1String(theme), lang).isEmpty());
        }
    }
    qApp->setStyleSheet({});
    set_ui_font({});
}

}  // namespace
}  // namespace nv
