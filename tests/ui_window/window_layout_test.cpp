// The window's adaptive layout on the offscreen screens: the overlay
// thresholds in both languages, the rail's four states, its stored width,
// the tool row's and the top bar's overflow, the empty notice, the modal
// scrim, toasts, the room for the string menus, and the preferences dialog
// run from the settings button.
#include "ui/appearance/motion.h"
#include "ui/forms/settings_controls.h"
#include "ui/gallery.h"
#include "ui/settings/settings_dialog.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/notices.h"
#include "ui/window/splitter.h"
#include "window_fixture.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace nv {
namespace {

// Checks how the window rearranges itself when its width, language, side panels or label lengths
// change. A test stores preferences, shows the window through open(), sets the central width and
// then compares the widget tree with the runtime's preferences. Some layout decisions are
// deferred, so the helpers run pending events before the geometry is read. Preferences a test
// needs at the start must be stored before open(). Many expected numbers share one base: the rail
// is 260 wide within 220 to 320, and English adds 112 to each of the three.
class WindowLayout : public WindowFixture {
protected:
    void SetUp() override
    {
        // Set ahead of the base set-up, so reduced motion already holds while the runtime and
        // controller are made; open() stores the matching preference for the window itself.
        set_reduced(true);
        WindowFixture::SetUp();
    }
    void TearDown() override
    {
        WindowFixture::TearDown();
        // The flag belongs to the process, not to the fixture. Left on, it would carry over into
        // whichever test runs next in the same binary.
        set_reduced(false);
    }

    // Shows the window with the preferences' language.
    MainWindow& open(const char* lang = "zh")
    {
        // Reduced motion is the preference's: the window applies it.
        store_prefs([&](Prefs& prefs) {
            prefs.language = QString::fromLatin1(lang);
            prefs.reduce_motion = QStringLiteral("reduce");
        });
        // The preferences must be in the workspace by now: show() brings the window up from them.
        // Other fields that a test stored earlier survive, because the change above touches just
        // the language and the motion setting.
        MainWindow& shown = show();
        settle();
        return shown;
    }
    // Resizes the window so that its central widget is `width` wide and lets
    // the deferred overlay decision run.
    void central_width(int width)
    {
        // The window is wider than its central widget by a frame that is measured here rather than
        // assumed. With a frame of 2, for example, a request for 901 resizes the window to 903.
        const int frame = window->width() - tree().central->width();
        window->resize(width + frame, window->height());
        settle();
        // A failed ASSERT leaves this helper but not the test that called it, so the test's later
        // checks still run, at the wrong width.
        ASSERT_EQ(tree().central->width(), width);
    }
    // Acts on the preferences dialog once it runs modally over the window.
    void when_settings_open(std::function<void(SettingsDialog&)> act)
    {
        // Must be called before the dialog is opened: the modal dialog blocks its caller in a
        // nested event loop, and this timer is what runs inside that loop. The window owns the
        // timer, so it also goes away if no dialog turns up.
        auto* poll = new QTimer(window);
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
            auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped before acting, because act() may run events itself and another timeout would
            // then act on the dialog twice. The timer is inside its own signal here, hence
            // deleteLater() instead of a plain delete.
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        });
        poll->start();
    }
    static void settle()
    {
        // Handling one event can post another, such as a layout request after a resize, so a
        // single pass may end too early. Three passes are a fixed number, not a wait: a timer that
        // is not yet due does not fire here.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    const WindowTree& t() const { return tree(); }
};

// ---- Overlay mode -------------------------------------------------------------------

struct Threshold {
    // Decides the rail's width, and with it the boundary: 901 in Chinese and 1013 in English, 112
    // apart like the rail widths.
    const char* lang;
    // The stored preference. It does not move the boundary, but decides whether the rail is
    // visible once the window is docked again.
    bool collapsed;
    int boundary;  // overlay below, docked from here on
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Threshold. A case prints as "en collapsed" instead of as raw bytes.
void PrintTo(const Threshold& c, std::ostream* out) { *out << c.lang << (c.collapsed ? " collapsed" : ""); }

class OverlayThresholds : public WindowLayout, public ::testing::WithParamInterface<Threshold> {};

// Crosses the boundary in both directions, one pixel at a time: docked at 901, overlay at 900,
// docked again at 901. The rail changes its parent on the way, from the splitter to the reader's
// host and back to index 0 of the splitter. Going through overlay mode must leave the stored
// collapsed flag as it was, since the flag decides what docking restores.
TEST_P(OverlayThresholds, HoldBelowTheBoundaryAndTheDockedStateComesBack)
{
    const Threshold& c = GetParam();
    store_prefs([&](Prefs& prefs) { prefs.sidebar_collapsed = c.collapsed; });
    open(c.lang);
    central_width(c.boundary);
    EXPECT_FALSE(window->overlay());
    EXPECT_EQ(t().rail->parentWidget(), t().splitter);
    central_width(c.boundary - 1);
    EXPECT_TRUE(window->overlay());
    EXPECT_EQ(t().rail->parentWidget(), t().reader_host);
    EXPECT_TRUE(t().rail->isHidden());
    EXPECT_TRUE(t().rail_scrim->isHidden());
    EXPECT_FALSE(window->overlay_rail_open());
    // With the rail out of the splitter there is nothing to drag, so the handle takes no width.
    // The same holds for a docked but collapsed rail, checked below.
    EXPECT_EQ(t().splitter->handleWidth(), 0);
    central_width(c.boundary);
    EXPECT_FALSE(window->overlay());
    EXPECT_EQ(t().splitter->widget(0), t().rail);
    EXPECT_EQ(t().rail->isHidden(), c.collapsed);
    EXPECT_EQ(t().splitter->handleWidth(), c.collapsed ? 0 : 1);
    EXPECT_EQ(runtime->state().ws.prefs.sidebar_collapsed, c.collapsed);
    // A hidden rail has no meaningful width to compare, so the target is checked just for the open
    // one.
    if (!c.collapsed) {
        EXPECT_EQ(t().rail->width(), window->_rail_target());
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, OverlayThresholds,
                         ::testing::Values(Threshold{"zh", false, 901}, Threshold{"en", false, 1013},
                                           Threshold{"zh", true, 901}, Threshold{"en", true, 1013}));

// A seated span takes its width from the central area, so the Chinese boundary of 901 becomes 901
// + 300 = 1201: docked at 1201, overlay at 1200.
TEST_F(WindowLayout, TheStringMenusSpanMovesTheBoundaryOut)
{
    open();
    // The closed string menus seat no span when the central area resizes, so
    // the span is seated again after each resize.
    const auto seat_span_at = [&](int width) {
        central_width(width);
        // The order matters: the span must be in place before _apply_density() decides between
        // docked and overlay, and a resize done afterwards would drop the span again.
        window->_seat_macro_host(300);
        window->_apply_density();
        settle();
    };
    seat_span_at(1201);
    EXPECT_FALSE(window->overlay());
    seat_span_at(1200);
    EXPECT_TRUE(window->overlay());
}

TEST_F(WindowLayout, TheFloatingRailOpensAndClosesWithoutTouchingThePreferences)
{
    open();
    central_width(800);
    ASSERT_TRUE(window->overlay());
    // A copy, not a reference, so the comparison at the end sees the values from before the rail
    // was opened and closed. The dirty flag is kept for the same reason.
    const Prefs before = runtime->state().ws.prefs;
    const bool dirty = window->dirty();
    EXPECT_FALSE(t().rail_escape->isEnabled());

    QTest::mouseClick(t().rail_btn, Qt::LeftButton);
    EXPECT_TRUE(window->overlay_rail_open());
    EXPECT_TRUE(t().rail->isVisible());
    // The rail floats at its stored 260 over the left edge of the host. The scrim covers the whole
    // host, so x = 500 below lands beside the rail and on the scrim.
    EXPECT_EQ(t().rail->geometry(), QRect(0, 0, 260, t().reader_host->height()));
    EXPECT_TRUE(t().rail_scrim->isVisible());
    EXPECT_EQ(t().rail_scrim->geometry(), t().reader_host->rect());
    EXPECT_TRUE(t().rail_escape->isEnabled());
    EXPECT_EQ(t().rail_btn->icon_name(), QStringLiteral("panel-left-close"));

    // A press beside the rail closes it and reaches nothing below.
    QTest::mouseClick(t().rail_scrim, Qt::LeftButton, {}, QPoint(500, 100));
    EXPECT_FALSE(window->overlay_rail_open());
    EXPECT_TRUE(t().rail->isHidden());
    EXPECT_TRUE(t().rail_scrim->isHidden());
    EXPECT_FALSE(t().rail_escape->isEnabled());
    EXPECT_EQ(t().rail_btn->icon_name(), QStringLiteral("panel-left-open"));

    window->expand_sidebar();
    // Emits the shortcut's signal directly, so the test does not depend on keyboard focus or on
    // how the offscreen platform delivers keys.
    t().rail_escape->activated();
    EXPECT_FALSE(window->overlay_rail_open());
    EXPECT_EQ(runtime->state().ws.prefs.sidebar_collapsed, before.sidebar_collapsed);
    EXPECT_EQ(runtime->state().ws.prefs.rail_width, before.rail_width);
    EXPECT_EQ(window->dirty(), dirty);
}

// The shortcut is enabled just while the rail floats; docked, Escape stays free for other widgets.
// Calling the handler directly shows that it has its own check and does not collapse a docked
// rail.
TEST_F(WindowLayout, EscapeDoesNothingDocked)
{
    open();
    EXPECT_FALSE(window->overlay());
    EXPECT_FALSE(t().rail_escape->isEnabled());
    window->_dismiss_overlay_rail();
    EXPECT_TRUE(t().rail->isVisible());
    EXPECT_FALSE(runtime->state().ws.prefs.sidebar_collapsed);
}

TEST_F(WindowLayout, AChoiceOnTheFloatingRailClosesItAfterTheDoubleClickInterval)
{
    open();
    central_width(800);
    window->expand_sidebar();
    // The id matches no session, yet the dismissal still starts: it follows the choice, not the
    // success of the selection. The rail stays open for the double-click interval, so the second
    // press of a double click still meets it.
    window->_select_from_rail(QStringLiteral("no-such-session"));
    EXPECT_TRUE(window->rail_dismiss_timer()->isActive());
    EXPECT_EQ(window->rail_dismiss_timer()->interval(), QApplication::doubleClickInterval());
    EXPECT_TRUE(window->overlay_rail_open());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->overlay_rail_open(); }, 5000));
    EXPECT_TRUE(t().rail->isHidden());
}

// ---- Docked rail ---------------------------------------------------------------------

TEST_F(WindowLayout, TheRailButtonCollapsesAndExpandsTheDockedRailAndStoresIt)
{
    open();
    QTest::mouseClick(t().rail_btn, Qt::LeftButton);
    EXPECT_TRUE(runtime->state().ws.prefs.sidebar_collapsed);
    EXPECT_TRUE(t().rail->isHidden());
    EXPECT_EQ(t().splitter->handleWidth(), 0);
    EXPECT_EQ(t().rail_btn->icon_name(), QStringLiteral("panel-left-open"));
    EXPECT_TRUE(window->dirty());
    QTest::mouseClick(t().rail_btn, Qt::LeftButton);
    EXPECT_FALSE(runtime->state().ws.prefs.sidebar_collapsed);
    EXPECT_TRUE(t().rail->isVisible());
    EXPECT_EQ(t().splitter->handleWidth(), 1);
    // Both limits must come back after the collapse. If one of them kept its collapsed value, the
    // rail could no longer be dragged between 220 and 320.
    EXPECT_EQ(t().rail->minimumWidth(), 220);
    EXPECT_EQ(t().rail->maximumWidth(), 320);
    EXPECT_EQ(t().splitter->sizes().front(), 260);
}

TEST_F(WindowLayout, TheRailAnimatesOneLimitAndFinishesAtTheTarget)
{
    open();
    // open() stored "reduce", so the preference is changed in the live state and apply_motion()
    // makes the window take it up. Without that call the collapse would finish at once and the
    // Running check would fail.
    runtime->state().ws.prefs.reduce_motion = QStringLiteral("full");
    window->apply_motion();
    window->collapse_sidebar();
    EXPECT_EQ(t().rail_anim->state(), QAbstractAnimation::Running);
    // Collapsing lowers the maximum width, which pushes the rail narrower; expanding raises the
    // minimum, which pushes it wider. The opposite limit could move without changing the actual
    // width. At the end the minimum is 220 again while the rail itself stands at 260.
    EXPECT_EQ(t().rail_anim->propertyName(), QByteArray("maximumWidth"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return t().rail->isHidden(); }, 5000));
    window->expand_sidebar();
    EXPECT_EQ(t().rail_anim->propertyName(), QByteArray("minimumWidth"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return t().rail_anim->state() == QAbstractAnimation::Stopped; }, 5000));
    EXPECT_EQ(t().rail->minimumWidth(), 220);
    EXPECT_EQ(t().splitter->sizes().front(), 260);
}

struct DragCase {
    const char* lang;
    // The width on screen, including what the language adds.
    int width;
    // The width kept in the preferences, in the base measure: 400 on screen in English is 400 -
    // 112 = 288, while 300 in Chinese stays 300. This way one stored number serves both languages.
    int stored;
};

class RailDragWindow : public WindowLayout, public ::testing::WithParamInterface<DragCase> {};

TEST_P(RailDragWindow, StoresTheDraggedWidthWithoutTheExtra)
{
    const DragCase& c = GetParam();
    open(c.lang);
    central_width(1400);
    // setSizes() does not emit splitterMoved, so the handler is called by hand as a drag would
    // call it. The central width of 1400 is well above both boundaries, which keeps the rail
    // docked.
    t().splitter->setSizes({c.width, 1400 - c.width});
    window->_on_splitter(c.width, 1);
    EXPECT_EQ(runtime->state().ws.prefs.rail_width, c.stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, RailDragWindow,
                         ::testing::Values(DragCase{"zh", 300, 300}, DragCase{"en", 400, 288}));

TEST_F(WindowLayout, ADragIsNotStoredWhileTheRailIsCollapsedOrFloating)
{
    open();
    window->collapse_sidebar();
    // The handler may still be called while the rail is collapsed. Storing 300 then would make the
    // rail reopen at a width nobody chose, so the preference stays at 260.
    window->_on_splitter(300, 1);
    EXPECT_EQ(runtime->state().ws.prefs.rail_width, 260);
}

TEST_F(WindowLayout, ALanguageChangeResizesTheOpenRailAtOnceAndStoresNothing)
{
    open();
    central_width(1400);
    ASSERT_EQ(t().rail->width(), 260);
    window->set_language(QStringLiteral("en"));
    settle();
    // The stored 260 plus 112 gives 372, and the minimum of 220 becomes 332. Storing 372 instead
    // would add the 112 a second time at the next calculation.
    EXPECT_EQ(t().rail->width(), 372);
    EXPECT_EQ(t().rail->minimumWidth(), 332);
    EXPECT_EQ(runtime->state().ws.prefs.rail_width, 260);
    EXPECT_EQ(runtime->state().ws.prefs.language, QStringLiteral("en"));
}

// ---- Tool row and top bar ------------------------------------------------------------

QList<QWidget*> row_order(const WindowTree& t)
{
    // Left to right as in the row. The tests rely on the positions: the find field is index 4 and
    // the export button is last, and the overflow is compared with the end of this list.
    return {t.hex_box,       t.auto_box,   t.time_box, t.hide_box,  t.find_frame, t.find_prev_btn,
            t.find_next_btn, t.select_btn, t.copy_btn, t.clear_btn, t.export_btn};
}

TEST_F(WindowLayout, ToolsLeaveFromTheRightWholeAndTheMoreMenuHoldsThem)
{
    open();
    const QList<QWidget*> order = row_order(t());
    // Labels as a language gives them, so that text buttons need room.
    for (QWidget* item : order) {
        if (auto* button = qobject_cast<ChromeButton*>(item))
            button->set_label(QStringLiteral("Something"));
        else if (auto* box = qobject_cast<CheckBox*>(item))
            box->set_label(QStringLiteral("Checked"));
    }
    // Beside a collapsed rail the row has the whole client width in both modes.
    window->collapse_sidebar();
    // The overflow of the previous, wider step. As the width falls from 1600 to 720 in steps of
    // 40, the count may stay or grow but not shrink.
    qsizetype hidden = 0;
    for (int width = 1600; width >= 720; width -= 40) {
        central_width(width);
        window->_fit_tool_row();
        const QList<QWidget*>& overflow = window->overflow_widgets();
        EXPECT_GE(overflow.size(), hidden) << width;
        hidden = overflow.size();
        // Element-wise: Qt 6.4 compares two empty lists through a null memcmp.
        const QList<QWidget*> tail = order.mid(order.size() - hidden);
        EXPECT_TRUE(std::equal(overflow.begin(), overflow.end(), tail.begin(), tail.end())) << width;
        EXPECT_EQ(t().more_btn->isVisible(), hidden > 0) << width;
        for (QWidget* item : order)
            EXPECT_EQ(item->isVisible(), !overflow.contains(item)) << width;
        for (QWidget* item : order) {
            if (auto* button = qobject_cast<ChromeButton*>(item)) {
                // Text buttons may shrink when room is short, but not below 32.
                EXPECT_GE(button->minimumWidth(), 32);
            }
        }
    }
    EXPECT_GT(hidden, 0);

    // Too narrow for even the first tool: everything is in the menu.
    t().window_bar->setFixedWidth(100);
    window->_fit_tool_row();
    EXPECT_EQ(window->overflow_widgets(), order);
    // setFixedWidth() sets the minimum and the maximum together, so both have to be released. The
    // row is not fitted again here, so the menu opened next still holds the whole row.
    t().window_bar->setMinimumWidth(0);
    t().window_bar->setMaximumWidth(MAX_WIDGET);

    window->_open_more_menu();
    const QList<QAction*> entries = t().more_menu->actions();
    ASSERT_EQ(entries.size(), order.size());
    EXPECT_EQ(entries[4]->text(), nv::tr("zh", QStringLiteral("find")));
    EXPECT_EQ(entries.back()->text(), QStringLiteral("Something"));
    EXPECT_TRUE(entries[0]->isCheckable());
    const bool hex = t().hex_box->isChecked();
    // Triggering an entry acts on the real widget, so the hidden check box changes along with the
    // menu.
    entries[0]->trigger();
    EXPECT_NE(t().hex_box->isChecked(), hex);
    t().more_menu->close();

    // The find entry brings the field into the row while it has the focus.
    entries[4]->trigger();
    EXPECT_TRUE(t().find_frame->isVisible());
    EXPECT_TRUE(t().find_edit->hasFocus());
}

TEST_F(WindowLayout, KeepOnTopAndCaptureLeaveTheTopBarTogether)
{
    open();
    EXPECT_TRUE(t().top_more->isHidden());
    // A label of 120 wide letters uses up the bar's room whatever the font, so the test needs no
    // exact pixel width.
    t().about_btn->set_label(QString(120, u'w'));
    window->_fit_top_bar();
    EXPECT_TRUE(t().pin_btn->isHidden());
    EXPECT_TRUE(t().capture_sep->isHidden());
    EXPECT_TRUE(t().top_more->isVisible());
    EXPECT_EQ(t().top_more->icon_name(), QStringLiteral("more-horizontal"));
    EXPECT_EQ(t().top_more->toolTip(), nv::tr("zh", QStringLiteral("more")));

    window->_open_top_menu();
    const QList<QAction*> entries = t().top_menu->actions();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries[0]->text(), nv::tr("zh", QStringLiteral("always_on_top")));
    EXPECT_TRUE(entries[0]->isCheckable());
    EXPECT_EQ(entries[0]->isChecked(), runtime->state().ws.prefs.always_on_top);
    t().top_menu->close();

    t().about_btn->set_label(QStringLiteral("About"));
    window->_fit_top_bar();
    EXPECT_TRUE(t().pin_btn->isVisible());
    EXPECT_TRUE(t().capture_sep->isVisible());
    EXPECT_TRUE(t().top_more->isHidden());

    // The agent badge counts while shown: the shell announces it.
    t().agent_badge->set_label(QString(120, u'w'));
    t().agent_badge->show();
    // Unlike above, _fit_top_bar() is not called: the signal alone has to bring about the new fit.
    Q_EMIT window->top_bar_changed();
    EXPECT_TRUE(t().top_more->isVisible());
    EXPECT_TRUE(t().pin_btn->isHidden());
}

// ---- Notices ---------------------------------------------------------------------------

TEST_F(WindowLayout, TheEmptyNoticeIsCentredRightOfTheFloatingRail)
{
    open();
    central_width(800);
    EmptyState* notice = t().empty_reader;
    notice->title()->setText(QStringLiteral("Nothing here"));
    notice->show();
    window->_place_empty_reader();
    const QWidget* host = t().reader_host;
    EXPECT_NEAR(notice->geometry().center().x(), host->width() / 2, 1);
    window->expand_sidebar();
    window->_place_empty_reader();
    // QRect::right() is x + width - 1, so a rail at 0 with width 260 ends at 259 and the free span
    // starts at 260. The tolerance of 1 below absorbs the integer halving.
    const int left = t().rail->geometry().right() + 1;
    EXPECT_NEAR(notice->x(), left + (host->width() - left - notice->width()) / 2, 1);

    // Narrower than the notice: it takes the span and its texts wrap.
    notice->title()->setText(QString(60, u'w') + QStringLiteral(" ") + QString(60, u'w'));
    window->_place_empty_reader();
    EXPECT_LE(notice->width(), host->width() - left);
    EXPECT_LE(notice->title()->maximumWidth(), host->width() - left - 32);
    EXPECT_GE(notice->x(), left);
}

TEST_F(WindowLayout, TheModalScrimKeepsNoCountAndTheLatestCallDecides)
{
    open();
    window->show_scrim();
    window->show_scrim();
    EXPECT_TRUE(t().modal_scrim->isVisible());
    EXPECT_EQ(t().modal_scrim->geometry(), t().central->rect());
    // Two shows followed by one hide leave the scrim hidden. With a counter, a show left without
    // its hide would keep the window covered.
    window->hide_scrim();
    EXPECT_TRUE(t().modal_scrim->isHidden());
}

TEST_F(WindowLayout, ToastsStackAboveTheNoticeAndCompactOnesLetPressesThrough)
{
    open();
    window->show_toast(QStringLiteral("saved"), true);
    EXPECT_TRUE(t().toast->is_open());
    EXPECT_TRUE(t().toast->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Qt keeps sibling widgets in stacking order within the children list, so a higher index means
    // drawn on top.
    const QObjectList& stack = t().reader_host->children();
    EXPECT_GT(stack.indexOf(t().toast), stack.indexOf(t().empty_reader));
    window->show_toast(QStringLiteral("exported"));
    EXPECT_FALSE(t().toast->testAttribute(Qt::WA_TransparentForMouseEvents));
    window->show_banner(QStringLiteral("the port is gone"));
    EXPECT_TRUE(t().banner->is_shown());
}

// ---- Room for the string menus ---------------------------------------------------------

TEST_F(WindowLayout, TheStringMenusWidenTheWindowAndClosingGivesItBack)
{
    open();
    window->setGeometry(100, 100, 1000, 700);
    settle();
    // Opening adds 300 to the window (1000 to 1300) and reserves the same 300 as the right margin
    // of the central layout, where the host is placed. _window_span remembers how much the window
    // grew, which is what closing takes back: 1200 - 300 = 900 after the user's resize.
    EXPECT_EQ(window->accommodate_macro_span(300, 300), 300);
    settle();
    EXPECT_EQ(window->width(), 1300);
    EXPECT_EQ(window->_window_span, 300);
    EXPECT_EQ(t().central->layout()->contentsMargins().right(), 300);
    EXPECT_TRUE(t().macro_host->isVisible());
    EXPECT_EQ(t().macro_host->geometry(), QRect(t().central->width() - 300, 0, 300, t().central->height()));
    // The user narrows the window meanwhile; closing still gives back 300.
    window->resize(1200, 700);
    settle();
    window->accommodate_macro_span(-300, 0);
    settle();
    EXPECT_EQ(window->width(), 900);
    EXPECT_EQ(window->_window_span, 0);
    EXPECT_TRUE(t().macro_host->isHidden());
    EXPECT_EQ(t().central->layout()->contentsMargins().right(), 0);
    // Never below the minimum width.
    window->accommodate_macro_span(300, 300);
    window->resize(800, 700);
    window->accommodate_macro_span(-300, 0);
    // Giving back 300 from 800 would leave 500, so the window stops at its minimum instead.
    EXPECT_EQ(window->width(), WINDOW_MIN_WIDTH);
}

TEST_F(WindowLayout, AMaximizedWindowKeepsItsSizeAndOwesNothingAfterARestore)
{
    open();
    window->showMaximized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, 5000));
    settle();
    const QSize maximized = window->size();
    window->accommodate_macro_span(300, 300);
    settle();
    EXPECT_EQ(window->size(), maximized);
    // A maximized window cannot grow, so the menus take their room from inside and nothing is
    // recorded as owed. Closing after the restore must therefore not narrow the window by a 300 it
    // never gained.
    EXPECT_EQ(window->_window_span, 0);
    EXPECT_TRUE(t().macro_host->isVisible());
    window->showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized(); }, 5000));
    settle();
    const int restored = window->width();
    window->accommodate_macro_span(-300, 0);
    settle();
    EXPECT_EQ(window->width(), restored);
}

TEST_F(WindowLayout, AnEdgeDragFollowsTheDistanceSinceThePress)
{
    open();
    window->setGeometry(100, 100, 1000, 700);
    settle();
    const EdgeGesture press{window->width(), window->x(), 0, 0};
    window->nudge_window(press, 50, 0);
    EXPECT_EQ(window->width(), 1050);
    // Distances count from the width at the press, not from the last step: -50 after +50 gives
    // 1000 - 50 = 950, not 1000. Without a press gesture the call changes nothing.
    window->nudge_window(press, -50, 0);
    EXPECT_EQ(window->width(), 950);
    EXPECT_EQ(window->x(), 100);
    window->nudge_window(std::nullopt, 200, 0);
    EXPECT_EQ(window->width(), 950);
}

// ---- The preferences dialog from the settings button ------------------------------------

TEST_F(WindowLayout, TheSettingsButtonRunsANewDialogThatAppliesThroughTheWindow)
{
    open();
    bool seen = false;
    // Registered before the click, because the click does not return until the dialog has closed.
    // `seen` proves that the callback ran; otherwise its checks could be skipped unnoticed.
    when_settings_open([&](SettingsDialog& dialog) {
        seen = true;
        EXPECT_TRUE(t().modal_scrim->isVisible());
        dialog.lang_box->setCurrentIndex(dialog.lang_box->findData(QStringLiteral("en")));
        dialog.max_lines->setText(QStringLiteral("4000"));
        QTest::mouseClick(dialog.ok_btn, Qt::LeftButton);
    });
    QTest::mouseClick(t().settings_btn, Qt::LeftButton);
    EXPECT_TRUE(seen);
    EXPECT_EQ(window->lang(), QStringLiteral("en"));
    EXPECT_EQ(runtime->state().ws.prefs.max_lines, 4000);
    // The new language reaches the rail's limits as well: 220 + 112 and 320 + 112.
    EXPECT_EQ(window->_rail_limits(), std::make_pair(332, 432));
    EXPECT_TRUE(t().modal_scrim->isHidden());
    // The dialog must not stay behind as a hidden child, or the window would collect one more with
    // each opening.
    EXPECT_TRUE(window->findChildren<SettingsDialog*>().isEmpty());
}

TEST_F(WindowLayout, CancellingTheSettingsChangesNothing)
{
    open();
    const Prefs before = runtime->state().ws.prefs;
    // Three controls are changed before cancelling, so a setting that is applied while the dialog
    // is still open would show up in the comparison below.
    when_settings_open([&](SettingsDialog& dialog) {
        dialog.lang_box->setCurrentIndex(1);
        dialog.theme_box->setCurrentIndex(1);
        dialog.max_lines->setText(QStringLiteral("600"));
        QTest::mouseClick(dialog.cancel_btn, Qt::LeftButton);
    });
    window->open_settings();
    EXPECT_EQ(window->lang(), QStringLiteral("zh"));
    EXPECT_EQ(runtime->state().ws.prefs.max_lines, before.max_lines);
    EXPECT_EQ(runtime->state().ws.prefs.theme, before.theme);
    EXPECT_EQ(runtime->state().ws.prefs.language, before.language);
}

}  // namespace
}  // namespace nv

namespace nv {
namespace {

// Screenshots of the window wide (the rail docked) and narrow (the rail
// floating open over the reader, the tools partly in the More menu).
class WindowLayoutShots : public WindowLayout,
                          public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(WindowLayoutShots, WideAndNarrow)
{
    const QString theme = QString::fromLatin1(GetParam().first);
    const QString lang = QString::fromLatin1(GetParam().second);
    store_prefs([&](Prefs& prefs) { prefs.theme = theme; });
    open(GetParam().second);
    window->show_toast(QStringLiteral("toast"), true);
    central_width(1400);
    EXPECT_FALSE(test::save_gallery(*window, QStringLiteral("window-wide"), theme, lang).isEmpty());
    // 760 is below the boundary of both languages, so the rail leaves the splitter and starts
    // hidden. expand_sidebar() then floats it open for the picture.
    central_width(760);
    window->expand_sidebar();
    settle();
    EXPECT_FALSE(test::save_gallery(*window, QStringLiteral("window-narrow"), theme, lang).isEmpty());
    window->collapse_sidebar();
    window->accommodate_macro_span(240, 240);
    settle();
    EXPECT_FALSE(test::save_gallery(*window, QStringLiteral("window-macro-span"), theme, lang).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Shots, WindowLayoutShots,
                         ::testing::Values(std::pair{"dark", "zh"}, std::pair{"dark", "en"},
                                           std::pair{"light", "zh"}, std::pair{"light", "en"}),
                         [](const auto& info) {
                             // GoogleTest allows just letters, digits and underscores in these
                             // names, giving for example "dark_zh".
                             return std::string(info.param.first) + "_" + info.param.second;
                         });

}  // namespace
}  // namespace nv
