// The string menus in the main window over a real runtime: where the levels
// sit in the tree, the window widening by their span and giving it back (a
// maximized window keeping its size and its record straight), and a string
// sent from the menu reaching the far end of a socat pair.
#include "i18n.h"
#include "text_rules.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/macros/macro_edit_dialog.h"
#include "ui/macros/macro_menu.h"
#include "ui/send/send_dock.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/notices.h"
#include "window_fixture.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

#include <gtest/gtest.h>

namespace nv {
namespace {

// Drives the string menus through a real window and checks widget geometry, serial bytes and
// notices. The fixture seeds one group with two strings into the workspace before the window is
// built, so row 0 of the first level leads to rows 0 and 1 of the second. Tests open the send dock
// first, since the menus refuse to open without it, then toggle the menus and click down the
// levels. Two numbers are compared throughout: the room the menus take up, and the width the
// window really grew by. They agree in a normal window and part in a maximized one.
class MacroWindow : public WindowFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it makes the runtime whose workspace is filled in
        // below.
        WindowFixture::SetUp();
        Workspace& ws = runtime->state().ws;
        // The window takes its motion from here: every open and close at once.
        ws.prefs.reduce_motion = QStringLiteral("reduce");
        ws.macro_groups = {MacroGroup{QStringLiteral("Board"),
                                      {Macro{QStringLiteral("Ping"), QStringLiteral("AT")},
                                       Macro{QStringLiteral("Hex looking"), QStringLiteral("41 42")}}}};
    }
    void TearDown() override
    {
        // Reduced motion is set outside the window, so it is put back here or it would carry over
        // into later tests.
        set_reduced(false);
        WindowFixture::TearDown();
    }

    // The send dock as it stands open.
    MainWindow& show_with_dock()
    {
        // The panel exists only once the window is shown. Its height cap is lifted before it is
        // made visible, and the pending events are run so that widths read afterwards are settled.
        MainWindow& w = show();
        tree().send_panel->setMaximumHeight(MAX_WIDGET);
        tree().send_panel->show();
        QCoreApplication::processEvents();
        return w;
    }

    // Creates and connects a session as an agent would, then selects it, because a string from the
    // menu goes to the selected session. Connecting finishes later than the call that asks for it,
    // hence the wait.
    QString connected_selected_session()
    {
        const Json made = run("create_session", {{"name", "board"}, {"port", utf8(pair->port)}});
        EXPECT_EQ(made["ok"], true) << made.dump();
        const QString sid = from_utf8(made["session_id"].get<std::string>());
        EXPECT_EQ(run("connect", {{"session_id", utf8(sid)}})["ok"], true);
        EXPECT_TRUE(serve_until([&] { return runtime->state().ws.session(sid)->connected(); }));
        runtime->state().ws.select_session(sid);
        return sid;
    }

    static void click(QWidget* row) { QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 22)); }
};

TEST_F(MacroWindow, TheLevelsStandAroundTheRuleInTheHost)
{
    MainWindow& w = show();
    ASSERT_TRUE(w.macros);
    const WindowTree& t = tree();
    QHBoxLayout* row = t.macro_layout;
    ASSERT_EQ(row->count(), 4);
    EXPECT_EQ(row->itemAt(0)->widget(), t.macro_edge);
    EXPECT_EQ(row->itemAt(1)->widget(), w.macros->groups);
    EXPECT_EQ(row->itemAt(2)->widget(), t.macro_rule);
    EXPECT_EQ(row->itemAt(3)->widget(), w.macros->strings);
    EXPECT_TRUE(w.macros->groups->isHidden());
    EXPECT_TRUE(w.macros->strings->isHidden());
    EXPECT_TRUE(t.macro_host->isHidden());
    // The editor belongs to the window itself, not to the narrow menu host.
    EXPECT_EQ(w.macros->editor->parentWidget(), &w);
    // Without the send dock the menu stays closed.
    w.macros->toggle();
    EXPECT_FALSE(w.macros->is_open());
}

TEST_F(MacroWindow, OpeningWidensTheWindowByTheSpanAndClosingGivesItBack)
{
    MainWindow& w = show_with_dock();
    const int width = w.width();
    w.macros->toggle();
    const int span = w.macros->applied();
    ASSERT_GT(span, 1);
    // The extra pixel is the edge line left of the groups.
    EXPECT_EQ(span, 1 + w.macros->groups->width());
    EXPECT_EQ(w.width(), width + span);
    const WindowTree& t = tree();
    EXPECT_TRUE(t.macro_host->isVisible());
    EXPECT_EQ(t.macro_host->width(), span);
    EXPECT_EQ(t.central->layout()->contentsMargins().right(), span);
    // QRect's right() is the last column inside, so a host flush with a 1000 pixel wide parent
    // ends at 999.
    ASSERT_TRUE(serve_until([&] { return t.macro_host->geometry().right() == t.central->width() - 1; }));

    click(w.macros->groups->row_widgets()[0]);
    // Choosing a group adds the rule and the 320 pixel strings level: with groups 240 wide, 241
    // becomes 562.
    EXPECT_EQ(w.macros->applied(), span + 1 + 320);
    EXPECT_EQ(w.width(), width + span + 1 + 320);
    EXPECT_TRUE(t.macro_rule->isVisible());

    // One toggle closes both levels, so the whole span goes back at once.
    w.macros->toggle();
    EXPECT_EQ(w.macros->applied(), 0);
    EXPECT_EQ(w.width(), width);
    EXPECT_TRUE(t.macro_host->isHidden());
    EXPECT_EQ(t.central->layout()->contentsMargins().right(), 0);
    EXPECT_EQ(w.window_span(), 0);
}

TEST_F(MacroWindow, AMaximizedWindowKeepsItsSizeAndRecordsNoWidthItDidNotAdd)
{
    MainWindow& w = show_with_dock();
    w.showMaximized();
    ASSERT_TRUE(serve_until([&] { return w.isMaximized(); }));
    QCoreApplication::processEvents();
    const int maximized = w.width();
    w.macros->toggle();
    EXPECT_EQ(w.width(), maximized);
    EXPECT_GT(w.macros->applied(), 0);
    // The menus take their room from the central margin here, so the window has no growth to
    // record.
    EXPECT_EQ(w.window_span(), 0);
    EXPECT_EQ(tree().central->layout()->contentsMargins().right(), w.macros->applied());

    w.showNormal();
    ASSERT_TRUE(serve_until([&] { return !w.isMaximized(); }));
    QCoreApplication::processEvents();
    // Measured with the menus still open: closing by the applied span instead of the recorded one
    // would shrink the window below this.
    const int restored = w.width();
    w.macros->toggle();
    EXPECT_EQ(w.width(), restored);  // nothing taken that was never given
}

TEST_F(MacroWindow, AStringSentFromTheMenuReachesThePeer)
{
    connected_selected_session();
    MainWindow& w = show_with_dock();
    w.macros->toggle();
    click(w.macros->groups->row_widgets()[0]);
    // Stops the test before the rows are indexed if the group did not fill the level.
    ASSERT_EQ(w.macros->strings->row_widgets().size(), 2);
    click(w.macros->strings->row_widgets()[0]);
    EXPECT_EQ(pair->read(4), QByteArray("AT\r\n"));
    // Text whatever it looks like, and still open.
    click(w.macros->strings->row_widgets()[1]);
    // Five characters and CR LF make seven bytes; read as hexadecimal it would be AB and CR LF,
    // only four.
    EXPECT_EQ(pair->read(7), QByteArray("41 42\r\n"));
    EXPECT_TRUE(w.macros->strings->isVisible());
    EXPECT_TRUE(tree().send_error->isHidden());
    const Session* session = runtime->state().ws.session(*runtime->state().ws.selected_session_id);
    ASSERT_NE(session, nullptr);
    // Strings sent from the menu stay out of the history that typed sends are recalled from.
    EXPECT_TRUE(session->history.empty());
}

TEST_F(MacroWindow, ASendWithoutTargetIsExplainedBesideTheDock)
{
    MainWindow& w = show_with_dock();
    w.macros->toggle();
    click(w.macros->groups->row_widgets()[0]);
    // No session was created in this test, so the send has nowhere to go.
    click(w.macros->strings->row_widgets()[0]);
    EXPECT_TRUE(tree().send_error->isVisible());
    EXPECT_EQ(tree().send_error->text(), explain(w.lang(), err(QStringLiteral("not_target"))));
    // Out of range: nothing at all.
    tree().send_error->hide();
    // Only group 0 with strings 0 and 1 exists: the first call misses the string, the second the
    // group. The notice was hidden beforehand so that a new one would be noticed.
    w.send_macro_item(0, 9);
    w.send_macro_item(3, 0);
    EXPECT_TRUE(tree().send_error->isHidden());
}

TEST_F(MacroWindow, TheSendDocksButtonTogglesTheMenusAndClosingTheDockClosesThem)
{
    MainWindow& w = show_with_dock();
    ChromeButton* button = w.macro_btn();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->label(), tr(w.lang(), QStringLiteral("macro_title")));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(w.macros->is_open());
    EXPECT_TRUE(button->isChecked());
    const int open_width = w.width();
    // The menus depend on the dock, so closing it must also uncheck the button and return the
    // width.
    w.send_dock()._set_send_open(false, false);
    EXPECT_FALSE(w.macros->is_open());
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(w.macros->applied(), 0);
    EXPECT_LT(w.width(), open_width);
}

TEST_F(MacroWindow, LanguageAndThemeChangesReachBothLevels)
{
    MainWindow& w = show_with_dock();
    w.macros->toggle();
    w.set_language(QStringLiteral("en"));
    EXPECT_EQ(w.macros->groups->header->title(), QStringLiteral("String groups"));
    EXPECT_EQ(w.macros->editor->_lang, QStringLiteral("en"));
    w.set_language(QStringLiteral("zh"));
    EXPECT_EQ(w.macros->groups->header->title(), QStringLiteral("字符串组"));
    // A translated title may change the width of the level, and the applied span has to follow it.
    EXPECT_EQ(w.macros->applied(), 1 + w.macros->groups->width());

    for (const char* theme : {"light", "dark"}) {
        w.set_theme(QString::fromLatin1(theme), false);
        QWidget* header = w.macros->groups->header;
        const QImage shot = header->grab().toImage();
        // The tokens are read after the theme is set, so they belong to the new theme. The grabbed
        // pixel proves the header was repainted, which the style sheet text alone would not.
        EXPECT_EQ(shot.pixelColor(header->width() / 2, 10).name(), tokens().canvas.name()) << theme;
        EXPECT_TRUE(w.macros->groups->styleSheet().contains(hex(tokens().canvas))) << theme;
    }
}

}  // namespace
}  // namespace nv
