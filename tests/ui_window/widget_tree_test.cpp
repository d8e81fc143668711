// The window's widget tree as its construction leaves it: the names the style
// sheet selects, the fixed sizes, what starts hidden, the splitter's divider,
// the wiring of the reader's tool buttons and the window's shortcuts.
#include "text_rules.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/direction_reader.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/notices.h"
#include "ui/widgets/tab_strip.h"
#include "ui/window/splitter.h"
#include "ui/window/status_strip.h"
#include "window_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QStatusBar>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace nv {
namespace {

using Widgets = std::initializer_list<const QWidget*>;

// Adds nothing to the fixture; it only gives the suite its name. Googletest builds a new fixture
// object for each test, so preferences stored through store_prefs() have to be written again in
// every test that needs them, and before its show().
class WidgetTree : public WindowFixture {};

TEST_F(WidgetTree, WidgetsCarryTheNamesTheStyleSheetSelects)
{
    const WindowTree& t = show().tree();
    const struct {
        const QWidget* widget;
        const char* name;
    } named[] = {
        {t.central, "central"},
        {t.top_bar, "topBar"},
        {t.about_btn, "aboutButton"},
        {t.rail, "sessionRail"},
        {t.row_host, "sessionList"},
        {t.empty_sessions, "emptySessions"},
        {t.main_column, "mainColumn"},
        {t.window_bar, "windowBar"},
        {t.find_edit, "findEdit"},
        {t.reader_host, "readerWell"},
        {t.reader, "reader"},
        {t.empty_reader, "emptyReader"},
        {t.send_panel, "sendDock"},
        {t.send_error, "errorLabel"},
        {t.status_strip, "statusStrip"},
        {t.macro_host, "macroHost"},
        {t.rail_scroll->viewport(), "railViewport"},
    };
    // The null check is an ASSERT because the next line calls into the widget; a missing one ends
    // the test with its name in the message. A changed object name would raise no error at run
    // time: the `#name` rule would just stop matching and the widget would lose its style.
    for (const auto& n : named) {
        ASSERT_NE(n.widget, nullptr) << n.name;
        EXPECT_EQ(n.widget->objectName(), QLatin1String(n.name));
    }
    // Both separators of the top bar are found by their name.
    const QList<QFrame*> separators = t.top_bar->findChildren<QFrame*>(QStringLiteral("toolSep"));
    // The search goes through all descendants of the bar. The count together with the two
    // membership checks leaves no room for a third separator under the same name.
    EXPECT_EQ(separators.size(), 2);
    EXPECT_TRUE(separators.contains(t.about_sep));
    EXPECT_TRUE(separators.contains(t.capture_sep));
}

TEST_F(WidgetTree, FixedSizesHold)
{
    const WindowTree& t = show().tree();
    // Equal minimum and maximum pin an axis, while 0 with MAX_WIDGET leaves it free: the top bar
    // is {0, 48} to {MAX_WIDGET, 48}, so 48 high at any width. A maximum of 0 is a collapsed
    // panel, as with the width of macro_host and the height of send_panel.
    const struct {
        const char* name;
        const QWidget* widget;
        QSize minimum;
        QSize maximum;
    } fixed[] = {
        {"top_bar", t.top_bar, {0, 48}, {MAX_WIDGET, 48}},
        {"window_bar", t.window_bar, {0, 40}, {MAX_WIDGET, 40}},
        {"status_strip", t.status_strip, {0, 32}, {MAX_WIDGET, 32}},
        {"about_sep", t.about_sep, {1, 16}, {1, 16}},
        {"capture_sep", t.capture_sep, {1, 16}, {1, 16}},
        {"top_more", t.top_more, {32, 32}, {32, 32}},
        {"more_btn", t.more_btn, {32, 32}, {32, 32}},
        {"find_icon", t.find_icon, {16, 16}, {16, 16}},
        {"macro_edge", t.macro_edge, {1, 0}, {1, MAX_WIDGET}},
        {"macro_rule", t.macro_rule, {1, 0}, {1, MAX_WIDGET}},
        {"macro_host", t.macro_host, {0, 0}, {0, MAX_WIDGET}},
        {"send_panel", t.send_panel, {0, 0}, {MAX_WIDGET, 0}},
    };
    for (const auto& f : fixed) {
        EXPECT_EQ(f.widget->minimumSize(), f.minimum) << f.name;
        EXPECT_EQ(f.widget->maximumSize(), f.maximum) << f.name;
    }
    EXPECT_EQ(t.find_frame->minimumWidth(), 140);
    EXPECT_EQ(t.find_frame->maximumWidth(), 140);
    // In Qt an explicit nonzero minimum takes precedence over the one the layout asks for. With 1
    // the list can follow a narrow rail instead of being held at the width of its widest row.
    EXPECT_EQ(t.row_host->minimumWidth(), 1);
}

TEST_F(WidgetTree, WhatStartsHiddenIsHiddenAndTheBarsShow)
{
    const WindowTree& t = show().tree();
    const struct {
        const char* name;
        const QWidget* widget;
    } hidden[] = {
        {"send_panel", t.send_panel},   {"top_more", t.top_more},
        {"agent_badge", t.agent_badge}, {"agent_series_row", t.agent_series_row},
        {"send_error", t.send_error},   {"macro_host", t.macro_host},
        {"macro_rule", t.macro_rule},   {"rail_scrim", t.rail_scrim},
        {"modal_scrim", t.modal_scrim},
    };
    // isHidden() reads the widget's own flag. A check for !isVisible() would also pass for a
    // widget that is merely inside a hidden parent, such as send_error in the send panel, and
    // would miss that it appears along with the panel.
    for (const auto& h : hidden)
        EXPECT_TRUE(h.widget->isHidden()) << h.name;
    // more_btn is the tool-row fitting's to show: the labelled tools need
    // more than 1120 px beside the rail.
    for (const QWidget* shown :
         Widgets{t.top_bar, t.tabs, t.window_bar, t.reader, t.status_strip, t.about_btn, t.settings_btn})
        EXPECT_TRUE(shown->isVisible()) << shown->metaObject()->className();
    EXPECT_TRUE(window->statusBar()->isHidden());
    // QMainWindow lays its menu widget out above the central widget, which is how the custom title
    // bar gets the full width at the top.
    EXPECT_EQ(window->menuWidget(), t.title_bar);
    EXPECT_EQ(window->centralWidget(), t.central);
}

TEST_F(WidgetTree, TheTopBarHoldsItsItemsInOrderWithTheCaptureSlotAfterItsSeparator)
{
    const WindowTree& t = show().tree();
    // The capture button is taken from the window's capture control, not from the tree, so finding
    // it at index 6 shows that it was really put into the slot behind capture_sep.
    const QWidget* capture = window->capture_control()->button();
    const QWidget* order[] = {t.about_btn, t.about_sep,   t.add_btn, t.rail_btn,
                              t.pin_btn,   t.capture_sep, capture,   t.top_more};
    // Positions are absolute: these eight take 0 to 7, the stretch 8, and the badge and settings
    // button 9 and 10. An item added to the bar shifts all that follow it, and the numbers below
    // must move too.
    for (int i = 0; i < int(std::size(order)); ++i)
        EXPECT_EQ(t.top_layout->itemAt(i)->widget(), order[i]) << i;
    EXPECT_NE(t.top_layout->itemAt(8)->spacerItem(), nullptr);  // the stretch
    EXPECT_EQ(t.top_layout->itemAt(9)->widget(), t.agent_badge);
    EXPECT_EQ(t.top_layout->itemAt(10)->widget(), t.settings_btn);
    EXPECT_EQ(t.top_layout->contentsMargins(), QMargins(12, 0, 12, 0));
    EXPECT_EQ(t.top_layout->spacing(), 8);
    EXPECT_EQ(t.about_btn->role(), "subtle");
    EXPECT_EQ(t.agent_badge->role(), "primary");
    EXPECT_TRUE(t.pin_btn->isCheckable());
    const struct {
        const ChromeButton* button;
        const char* icon;
    } icons[] = {{t.add_btn, "plus"},
                 {t.rail_btn, "panel-left-close"},
                 {t.pin_btn, "pin-off"},
                 {t.top_more, "more-horizontal"},
                 {t.settings_btn, "settings"},
                 {t.find_prev_btn, "chevron-up"},
                 {t.find_next_btn, "chevron-down"},
                 {t.select_btn, "square-check"},
                 {t.copy_btn, "copy"},
                 {t.clear_btn, "eraser"},
                 {t.export_btn, "download"},
                 {t.more_btn, "more-horizontal"}};
    for (const auto& i : icons)
        EXPECT_EQ(i.button->icon_name(), QLatin1String(i.icon));
}

TEST_F(WidgetTree, TheMainColumnAndItsSlotsAreLaidOutAsTheLayoutExpects)
{
    const WindowTree& t = show().tree();
    auto* column = t.main_column->layout();
    const QWidget* order[] = {t.tabs, t.window_bar, t.banner, t.reader_host, t.send_panel};
    for (int i = 0; i < int(std::size(order)); ++i)
        EXPECT_EQ(column->itemAt(i)->widget(), order[i]) << i;
    // The tree's new_btn is a second pointer to the button the tab strip holds, not a button of
    // its own.
    EXPECT_EQ(t.new_btn, t.tabs->new_btn());
    EXPECT_EQ(t.tool_row->contentsMargins(), QMargins(12, 0, 12, 0));
    EXPECT_EQ(t.tool_row->spacing(), 8);
    // The tool widgets belong to the bar whether or not the fitting placed them.
    for (const QWidget* tool : Widgets{t.hex_box, t.hide_box, t.find_frame, t.more_btn})
        EXPECT_EQ(tool->parentWidget(), t.window_bar);
    EXPECT_EQ(t.hex_btn(), t.hex_box);
    // With the proxy set, giving focus to the frame's inner widget puts the caret into the edit.
    EXPECT_EQ(t.find_frame->inner()->focusProxy(), t.find_edit);
    EXPECT_EQ(t.more_menu->minimumWidth(), 160);
    EXPECT_EQ(t.top_menu->minimumWidth(), 160);
    // Overlays of the reader well stay out of its layout.
    for (const QWidget* overlay : Widgets{t.empty_reader, t.rail_scrim, t.toast}) {
        EXPECT_EQ(overlay->parentWidget(), t.reader_host);
        // indexOf() gives -1 for a widget the layout does not manage. As a child of the well the
        // overlay still moves with it and is clipped to it, but takes no room from the reader.
        EXPECT_EQ(t.reader_host->layout()->indexOf(overlay), -1);
    }
    // Mouse events pass through the empty-state overlay to what lies beneath it.
    EXPECT_TRUE(t.empty_reader->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The send dock: body first (added by the dock), then the series row and the error.
    EXPECT_EQ(t.send_layout->contentsMargins(), QMargins(12, 12, 12, 12));
    EXPECT_EQ(t.send_layout->spacing(), 8);
    // Only the neighbourhood is checked, not absolute positions, because the body in front shifts
    // both indexes alike.
    EXPECT_EQ(t.send_layout->indexOf(t.agent_series_row) + 1, t.send_layout->indexOf(t.send_error));
    EXPECT_TRUE(t.send_error->wordWrap());
    EXPECT_EQ(t.agent_series_label->font().pixelSize(), 12);
    // The string menus' host: the edge first, the group level, then the rule.
    EXPECT_EQ(t.macro_layout->indexOf(t.macro_edge), 0);
    EXPECT_EQ(t.macro_layout->indexOf(t.macro_rule), 2);
    EXPECT_EQ(t.macro_host->parentWidget(), t.central);
    // The title bar is the window's menu widget and lies outside the central widget, so a scrim
    // with this parent cannot cover it.
    EXPECT_EQ(t.modal_scrim->parentWidget(), t.central);
}

TEST_F(WidgetTree, TheReaderIsAReadOnlyWrappingViewWithItsOwnMenu)
{
    const DirectionReader* reader = show().tree().reader;
    EXPECT_TRUE(reader->isReadOnly());
    // With undo enabled a QTextDocument also records text inserted by code, so the history would
    // grow with everything the reader receives.
    EXPECT_FALSE(reader->isUndoRedoEnabled());
    EXPECT_EQ(reader->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(reader->lineWrapMode(), QTextEdit::WidgetWidth);
    // Breaking at any character keeps a long run without spaces inside the view; the line above
    // sets only the width at which lines wrap.
    EXPECT_EQ(reader->wordWrapMode(), QTextOption::WrapAnywhere);
    EXPECT_EQ(reader->document()->documentMargin(), 12);
    EXPECT_EQ(reader->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(WidgetTree, TheRailHoldsTheEmptyStateAboveWhereTheRowsGo)
{
    const WindowTree& t = show().tree();
    EXPECT_EQ(t.rail_scroll->widget(), t.row_host);
    EXPECT_TRUE(t.rail_scroll->widgetResizable());
    EXPECT_EQ(t.rail_scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(t.row_layout->itemAt(0)->widget(), t.empty_host);
    // The mask drops any horizontal flags, so only the top alignment is required.
    EXPECT_EQ(t.row_layout->alignment() & Qt::AlignTop, Qt::AlignTop);
    EXPECT_EQ(t.row_host->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    EXPECT_NE(t.empty_sessions->button(), nullptr);
    EXPECT_EQ(t.rail_anim->targetObject(), t.rail);
    EXPECT_EQ(t.rail_anim->propertyName(), "maximumWidth");
    EXPECT_EQ(t.rail_anim->duration(), MED);
}

// ---- The divider ---------------------------------------------------------------------

TEST_F(WidgetTree, TheSplitterKeepsTheRailAtItsTargetBesideTheMainColumn)
{
    // Stored before show() because the window takes its rail width from the preferences. 300 lies
    // within 220 to 320 and comes back unchanged only in a language without the extra; in English
    // the target would be 412.
    store_prefs([](Prefs& prefs) { prefs.rail_width = 300; });
    const WindowTree& t = show().tree();
    EXPECT_EQ(t.splitter->handleWidth(), 1);
    EXPECT_TRUE(t.splitter->childrenCollapsible());
    ASSERT_EQ(t.splitter->count(), 2);
    EXPECT_EQ(t.splitter->widget(0), t.rail);
    EXPECT_EQ(t.splitter->widget(1), t.main_column);
    EXPECT_EQ(t.splitter->sizes().front(), 300);
}

TEST_F(WidgetTree, TheRailTargetIsTheStoredWidthWithinItsLimitsPlusTheEnglishExtra)
{
    // A stored 0 means no width was chosen and gives the default 260, not the minimum. Other
    // values are clamped first and the English extra of 112 is added afterwards: 900 becomes 320,
    // then 432 in English; 100 becomes 220.
    const struct {
        int stored;
        const char* language;
        int target;
    } cases[] = {{0, "zh", 260},   {100, "zh", 220}, {300, "zh", 300},
                 {900, "zh", 320}, {0, "en", 372},   {900, "en", 432}};
    for (const auto& c : cases) {
        store_prefs([&](Prefs& prefs) {
            prefs.rail_width = c.stored;
            prefs.language = QString::fromLatin1(c.language);
        });
        // A window of its own for each case, never shown and destroyed at the end of the round, so
        // that the next one is built from the newly stored preferences.
        MainWindow made(*runtime);
        EXPECT_EQ(made._rail_target(), c.target) << c.stored << c.language;
        // The string_view makes this a comparison of text; two plain char pointers would be
        // compared by address.
        const int extra = c.language == std::string_view("en") ? RAIL_EN_EXTRA : 0;
        EXPECT_EQ(made._rail_limits(), std::make_pair(RAIL_MIN + extra, RAIL_MAX + extra));
    }
}

// The parameter is the handle width. The splitter needs no runtime or main window, so the window
// fixture is left out.
class Divider : public testing::TestWithParam<int> {};

TEST_P(Divider, PaintsOneLineAtTheMiddleOnly)
{
    set_active("dark");
    Splitter splitter(Qt::Horizontal);
    splitter.setHandleWidth(GetParam());
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    splitter.resize(200, 20);
    splitter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splitter));
    // Handle i lies to the left of widget i, so handle 1 is the one between the two widgets; Qt
    // keeps handle 0 hidden.
    QSplitterHandle* handle = splitter.handle(1);
    ASSERT_NE(qobject_cast<SplitHandle*>(handle), nullptr);
    // A narrow handle is widened past its neighbours' edges to be grabbed.
    ASSERT_GE(handle->width(), GetParam());
    QImage image(handle->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background. With the default flags the background
    // could fill the image and no column would stay at alpha 0, which is how the loop below tells
    // unpainted columns.
    handle->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // One column in the line colour, the rest left clear; a narrow handle
    // paints only its middle column, where the divider lies.
    QList<int> painted;
    for (int x = 0; x < image.width(); ++x) {
        if (QColor::fromRgba(image.pixel(x, 10)).alpha() == 0)
            continue;
        painted.push_back(x);
        // The splitter is 20 high, so these are the top, middle and bottom rows: the line has to
        // run the full height in one colour.
        for (int y : {0, 10, 19})
            EXPECT_EQ(QColor::fromRgba(image.pixel(x, y)), tokens().line) << x << "," << y;
    }
    ASSERT_EQ(painted.size(), 1);
    // A handle 6 wide has its line at column 3, one 9 wide at column 4. At width 1 Qt may enlarge
    // the handle for grabbing, so there only the single painted column is required, not its place.
    if (GetParam() > 1) {
        EXPECT_EQ(painted.front(), handle->width() / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, Divider, testing::Values(1, 6, 9));

// ---- Wiring and shortcuts -------------------------------------------------------------

TEST_F(WidgetTree, SelectAndCopyActOnTheReader)
{
    const WindowTree& t = show().tree();
    t.reader->setPlainText(QStringLiteral("first line\nsecond line"));
    t.select_btn->click();
    // QTextCursor separates paragraphs with U+2029 in selectedText(), while the clipboard text
    // further down has a plain newline.
    EXPECT_EQ(t.reader->textCursor().selectedText(), QStringLiteral("first line\u2029second line"));
    // Cleared first so that text left from earlier cannot make the copy check pass.
    QApplication::clipboard()->clear();
    t.copy_btn->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first line\nsecond line"));
    EXPECT_EQ(t.banner->close_btn()->toolTip(), QStringLiteral("关闭"));
}

TEST_F(WidgetTree, TheShortcutsAreTheWindowsAndEscapeStartsDisabled)
{
    const WindowTree& t = show().tree();
    const struct {
        const QShortcut* shortcut;
        QKeySequence key;
    } keys[] = {{t.clear_key, QKeySequence(Qt::CTRL | Qt::Key_L)},
                {t.hex_key, QKeySequence(Qt::CTRL | Qt::Key_K)},
                {t.connect_key, QKeySequence(Qt::CTRL | Qt::Key_D)},
                {t.export_key, QKeySequence(Qt::CTRL | Qt::Key_S)},
                {t.quit_key, QKeySequence(Qt::CTRL | Qt::Key_Q)},
                {t.rail_escape, QKeySequence(Qt::Key_Escape)}};
    for (const auto& k : keys) {
        EXPECT_EQ(k.shortcut->key(), k.key) << k.key.toString().toStdString();
        EXPECT_EQ(k.shortcut->parent(), window);
        EXPECT_EQ(k.shortcut->context(), Qt::WindowShortcut);
        // True for each key but rail_escape, which has to start disabled.
        EXPECT_EQ(k.shortcut->isEnabled(), k.shortcut != t.rail_escape);
    }
    // Escape reaches nothing while disabled: the window stays open and hosting.
    int escapes = 0;
    QObject::connect(t.rail_escape, &QShortcut::activated, [&] { ++escapes; });
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(escapes, 0);
    EXPECT_EQ(runtime->ui(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WidgetTree, CtrlQTakesTheSameDecisionAsTheCloseButton)
{
    // With an agent-connected session both hand back; the process goes on.
    const Json made = run("create_session", {{"name", "board"}, {"port", utf8(pair->port)}});
    const QString sid = from_utf8(made["session_id"].get<std::string>());
    ASSERT_EQ(run("connect", {{"session_id", utf8(sid)}})["ok"], true);
    // A successful reply to "connect" is not yet an open link, so the test serves events until the
    // session reports it.
    ASSERT_TRUE(serve_until([&] { return runtime->state().ws.session(sid)->connected(); }));
    // The session stays connected through the first round, so the second starts from the same
    // state with a newly shown window.
    for (const bool by_key : {true, false}) {
        MainWindow& shown = show();
        if (by_key)
            QTest::keyClick(&shown, Qt::Key_Q, Qt::ControlModifier);
        else
            shown.title_bar()->close_button()->click();
        EXPECT_EQ(runtime->ui(), nullptr) << by_key;
        EXPECT_EQ(run("status")["run_mode"], "background") << by_key;
        EXPECT_TRUE(runtime->state().ws.session(sid)->connected()) << by_key;
        // Runs the pending deleteLater() calls now, since the test does not return to an event
        // loop between rounds. The fixture's pointer is cleared next so that it does not outlive
        // the window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window = nullptr;
    }
}

TEST_F(WidgetTree, TheFindFieldsFrameRingsWhileItsEditHasTheFocus)
{
    // The border is compared as soon as the focus has changed, with no wait for a fade, so motion
    // is reduced before the window is built.
    store_prefs([](Prefs& prefs) { prefs.reduce_motion = QStringLiteral("reduce"); });
    const WindowTree& t = show().tree();
    // The tool-row fitting may have left the frame out, and a hidden edit cannot take the focus.
    // Activation can also arrive late, hence the wait for hasFocus().
    t.find_frame->show();
    window->activateWindow();
    t.find_edit->setFocus();
    ASSERT_TRUE(serve_until([&] { return t.find_edit->hasFocus(); }));
    EXPECT_EQ(t.find_frame->border(), tokens().focus);
    t.reader->setFocus();
    ASSERT_TRUE(serve_until([&] { return !t.find_edit->hasFocus(); }));
    EXPECT_EQ(t.find_frame->border(), tokens().line);
}

}  // namespace
}  // namespace nv
