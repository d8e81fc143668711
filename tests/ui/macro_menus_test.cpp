// The string menu controller against a small window: opening beside the send
// dock, the window widening by the span and back, filters, stored widths,
// edge drags, sending, and add, edit and delete through the edit dialog and
// the workspace.
#include "ui/macros/macro_menus.h"

#include "i18n.h"
#include "macro_host.h"
#include "modal_steps.h"
#include "ui/macros/macro_edit_dialog.h"
#include "ui/macros/macro_menu.h"
#include "widget_support.h"

#include <QElapsedTimer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace nv {
namespace {

using macro_page::group_floor_width;
using macro_page::ListRow;
using test::FakeMacroWindow;
using test::MotionAndTheme;
using test::when_modal;

// Runs the event loop in 10 ms steps so that fades and timers can progress. The condition is asked
// once more on the way out, so it must be safe to call repeatedly, and one that turns true right
// at the deadline still counts.
bool wait_until(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(10);
    return done();
}

// Gives the rows in shown order. Rows that are not a ListRow are taken to be an EmptyRow, and
// their text goes in parentheses, so an expected "(No strings yet)" can't be confused with a
// string of that text.
QStringList row_texts(const MacroMenu* level)
{
    QStringList texts;
    for (QWidget* row : level->row_widgets()) {
        if (auto* list = qobject_cast<ListRow*>(row))
            texts.append(list->shown_text());
        else
            texts.append(QStringLiteral("(%1)").arg(static_cast<macro_page::EmptyRow*>(row)->text()));
    }
    return texts;
}

// The index counts shown rows, not workspace entries, so a filter shifts it. The result is null
// past the end and also when the row is the empty-text one.
ListRow* list_row(const MacroMenu* level, int i)
{
    return qobject_cast<ListRow*>(level->row_widgets().value(i));
}

// The ASSERT leaves only this helper: after a missing row the calling test is marked failed but
// goes on running.
void click_row(const MacroMenu* level, int i)
{
    ListRow* row = list_row(level, i);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 22));
}

QStringList group_names(const Workspace& ws)
{
    QStringList names;
    for (const MacroGroup& g : ws.macro_groups)
        names.append(g.name);
    return names;
}

// A shown window with its menus built.
struct MenusFixture {
    // The window is shown before the menus are built, and pending events are run afterwards so
    // that show and layout events have been handled before a test reads a width.
    explicit MenusFixture(int width = 1000) : win(width)
    {
        win.move(200, 100);
        win.show();
        win.build();
        QCoreApplication::processEvents();
    }
    // Valid only once build() has run, which the constructor sees to.
    MacroMenus& menus() { return *win.menus; }
    // Worked out anew on each call from the current language and group names, so a test that
    // changes either gets the new floor. Compare against a saved value where the old one is meant.
    int floor() const { return group_floor_width(win.language, group_names(win.workspace)); }

    FakeMacroWindow win;
};

TEST(MacroMenusOpen, TheButtonDoesNothingWhileTheSendDockIsHidden)
{
    // With true, closing takes effect at once and the test can read the end state on the next
    // line; tests that pass false have to wait for the fade. It is declared before the fixture, so
    // it outlives the window.
    MotionAndTheme motion(true);
    MenusFixture f;
    f.win.dock->hide();
    QTest::mouseClick(f.win.button, Qt::LeftButton);
    EXPECT_FALSE(f.menus().is_open());
    // The click alone must not leave the button checked: its state follows whether the menus are
    // open.
    EXPECT_FALSE(f.win.button->isChecked());
    EXPECT_TRUE(f.menus().groups->isHidden());
    EXPECT_TRUE(f.win.span_calls.empty());
}

// Each open level costs its own width plus 1. With a group width of 200 the window goes from 1000
// to 1201, then with the second level at 320 to 1522, and closing takes the same steps back.
TEST(MacroMenusOpen, OpeningWidensByEachLevelAndClosingGivesItBack)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    EXPECT_TRUE(f.menus().is_open());
    EXPECT_TRUE(f.win.button->isChecked());
    EXPECT_EQ(f.win.button->label(), QStringLiteral("Macros"));
    EXPECT_EQ(f.win.button->icon_name(), QStringLiteral("terminal"));
    const int g = f.floor();
    EXPECT_EQ(f.menus().groups->width(), g);
    EXPECT_EQ(f.menus().applied(), 1 + g);
    EXPECT_EQ(f.win.width(), 1000 + 1 + g);
    // The rule shows only while both levels are open; it turns visible below once a group is
    // clicked.
    EXPECT_FALSE(f.win.rule->isVisibleTo(&f.win));

    click_row(f.menus().groups, 0);
    EXPECT_EQ(f.menus().group_index(), 0);
    // No width is stored in this test, so the second level opens at its floor of 320.
    EXPECT_EQ(f.menus().strings->width(), 320);
    EXPECT_EQ(f.menus().applied(), 1 + g + 1 + 320);
    EXPECT_EQ(f.win.width(), 1000 + 1 + g + 1 + 320);
    EXPECT_TRUE(f.win.rule->isVisibleTo(&f.win));
    EXPECT_TRUE(list_row(f.menus().groups, 0)->selected());
    EXPECT_EQ(f.menus().strings->header->title(), QStringLiteral("Modem AT"));
    EXPECT_EQ(row_texts(f.menus().strings), (QStringList{"AT", "ATI", "AT+RST"}));

    // The header's button closes the second level alone: the group loses its selection, while
    // level 1 and its share of the span stay.
    QTest::mouseClick(f.menus().strings->header->close_btn, Qt::LeftButton);
    EXPECT_TRUE(f.menus().strings->isHidden());
    EXPECT_FALSE(f.menus().group_index());
    EXPECT_FALSE(list_row(f.menus().groups, 0)->selected());
    EXPECT_EQ(f.win.width(), 1000 + 1 + g);

    QTest::mouseClick(f.win.button, Qt::LeftButton);
    EXPECT_FALSE(f.menus().is_open());
    EXPECT_FALSE(f.win.button->isChecked());
    EXPECT_EQ(f.menus().applied(), 0);
    EXPECT_EQ(f.win.width(), 1000);
    EXPECT_TRUE(f.win.host->isHidden());
}

// While a level fades it still takes up room, so the window may shrink only once the level is
// hidden. Shrinking earlier would squeeze the rest of the window during the fade.
TEST(MacroMenusOpen, WithMotionTheWidthComesBackOnlyAfterTheFade)
{
    MotionAndTheme motion(false);
    MenusFixture f;
    f.menus().toggle();
    click_row(f.menus().groups, 1);
    const int open_width = f.win.width();
    QTest::mouseClick(f.menus().strings->header->close_btn, Qt::LeftButton);
    EXPECT_EQ(f.win.width(), open_width);  // still fading out
    ASSERT_TRUE(wait_until([&] { return f.menus().strings->isHidden(); }));
    EXPECT_EQ(f.win.width(), 1000 + 1 + f.floor());

    // Opening the group again restores the full span, and close_all() then holds it until both
    // levels are hidden.
    click_row(f.menus().groups, 1);
    f.menus().close_all();
    EXPECT_EQ(f.win.width(), open_width);
    ASSERT_TRUE(wait_until([&] { return f.menus().groups->isHidden() && f.menus().strings->isHidden(); }));
    EXPECT_EQ(f.win.width(), 1000);
    EXPECT_EQ(f.menus().applied(), 0);
}

// The second toggle lands in the middle of a closing fade. Level 1 must come back, while level 2
// finishes closing and gives up its part of the span.
TEST(MacroMenusOpen, ReopeningWhileClosingShowsTheGroupsAndSettlesTheSpan)
{
    MotionAndTheme motion(false);
    MenusFixture f;
    f.menus().toggle();
    click_row(f.menus().groups, 0);
    f.menus().close_all();
    f.menus().toggle();
    ASSERT_TRUE(wait_until([&] { return f.menus().strings->isHidden(); }));
    // Waits on after level 2 has gone, so that a leftover end of the first closing would have had
    // time to hide the groups or take back their width.
    QTest::qWait(MED + 50);
    EXPECT_TRUE(f.menus().groups->isVisible());
    EXPECT_EQ(f.menus().applied(), 1 + f.floor());
    EXPECT_EQ(f.win.width(), 1000 + 1 + f.floor());
}

TEST(MacroMenusOpen, ClosingTheSendDockClosesTheMenus)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    click_row(f.menus().groups, 0);
    f.win.dock->hide();
    // The layout pass has to cope with a dock that is already gone: when it returns, both levels
    // are hidden and the whole span has been given back.
    f.menus().place();
    EXPECT_FALSE(f.menus().is_open());
    EXPECT_TRUE(f.menus().groups->isHidden());
    EXPECT_TRUE(f.menus().strings->isHidden());
    EXPECT_EQ(f.win.width(), 1000);
    // A second place with everything closed does nothing.
    const auto calls = f.win.span_calls.size();
    f.menus().place();
    EXPECT_EQ(f.win.span_calls.size(), calls);
}

TEST(MacroMenusOpen, WithoutAButtonSyncingDoesNothing)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    // From here on the window reports no button. Syncing must then return without asking for
    // another column fit, yet the menus can still be opened by toggle().
    f.win.with_button = false;
    const int fits = f.win.column_fits;
    f.menus().sync_button();
    EXPECT_EQ(f.win.column_fits, fits);
    f.menus().toggle();
    EXPECT_TRUE(f.menus().is_open());
}

// ---- Filters ---------------------------------------------------------------------

struct FilterCase {
    // Becomes the suffix of the generated test name, so it has to be unique in the suite and made
    // of letters and digits.
    const char* name;
    // Both queries are decoded as UTF-8 before they go into the search fields.
    const char* group_query;
    const char* string_query;
    // The expected rows in the form row_texts() gives, with an empty text in parentheses.
    QStringList groups;
    QStringList strings;
};

class MacroMenusFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(MacroMenusFilter, TheLevelsShowWhatTheirQueriesMatch)
{
    const FilterCase& c = GetParam();
    MotionAndTheme motion(true);
    MenusFixture f;
    // This group serves two cases. Its ß matches "STRASSE" only if folding turns it into ss, and
    // "echo" stands in its string's name but not in its own.
    f.win.workspace.macro_groups.push_back(
        MacroGroup{QStringLiteral("Straße"), {Macro{QStringLiteral("AT echo"), QStringLiteral("ATE0")}}});
    f.menus().toggle();
    click_row(f.menus().groups, 0);
    // The query is typed after the group is opened, because opening another group starts with an
    // empty string search.
    f.menus().strings->search_row->field->setText(QString::fromUtf8(c.string_query));
    f.menus().groups->search_row->field->setText(QString::fromUtf8(c.group_query));
    EXPECT_EQ(row_texts(f.menus().groups), c.groups);
    EXPECT_EQ(row_texts(f.menus().strings), c.strings);
    // The open group stays open whatever level 1 shows.
    EXPECT_EQ(f.menus().group_index(), 0);
    EXPECT_TRUE(f.menus().strings->isVisible());
}

// Rows show a string's body, so "vers", which is not in "ATI", can match only through the name.
// "+rst" is matched as plain text and without regard to case. Queries of blanks alone, the wide
// U+3000 included, count as no filter.
INSTANTIATE_TEST_SUITE_P(
    All, MacroMenusFilter,
    ::testing::Values(
        FilterCase{"Everything", "", "", {"Modem AT", "Boot loader", "Straße"}, {"AT", "ATI", "AT+RST"}},
        FilterCase{"Blanks", "  ", " \u3000", {"Modem AT", "Boot loader", "Straße"}, {"AT", "ATI", "AT+RST"}},
        FilterCase{"PartOfNameAnyCase", "LOAD", "", {"Boot loader"}, {"AT", "ATI", "AT+RST"}},
        FilterCase{"FullCaseFolding", "STRASSE", "", {"Straße"}, {"AT", "ATI", "AT+RST"}},
        // A group whose strings match stays out: the group filter reads names only.
        FilterCase{"GroupsByNameOnly", "echo", "", {"(No matching string groups)"}, {"AT", "ATI", "AT+RST"}},
        FilterCase{"StringByName", "", "vers", {"Modem AT", "Boot loader", "Straße"}, {"ATI"}},
        FilterCase{"StringByBody", "", "+rst", {"Modem AT", "Boot loader", "Straße"}, {"AT+RST"}},
        FilterCase{
            "NoStringMatches", "", "zzz", {"Modem AT", "Boot loader", "Straße"}, {"(No matching strings)"}},
        FilterCase{"OpenGroupHidden", "boot", "", {"Boot loader"}, {"AT", "ATI", "AT+RST"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MacroMenusRows, EmptyTextsAndRowRecords)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    // The groups go before the first opening. Level 2 is hidden then but still has its rows, and
    // with no group open its title falls back to the general one.
    f.win.workspace.macro_groups.clear();
    f.menus().toggle();
    EXPECT_EQ(row_texts(f.menus().groups), QStringList{"(No string groups yet)"});
    EXPECT_EQ(row_texts(f.menus().strings), QStringList{"(No strings yet)"});
    EXPECT_EQ(f.menus().strings->header->title(), QStringLiteral("String groups"));

    f.win.workspace.macro_groups = {MacroGroup{QStringLiteral("Empty"), {}}};
    // The test writes to the workspace directly, so it has to call refresh() for the levels to
    // take up the new groups.
    f.menus().refresh();
    click_row(f.menus().groups, 0);
    EXPECT_EQ(row_texts(f.menus().strings), QStringList{"(No strings yet)"});

    test::fill_macro_groups(f.win.workspace);
    f.menus().refresh();
    // Looked up only after the refresh, so that the pointer belongs to the rows now shown. The
    // group at index 0 is still the open one, now with other contents.
    ListRow* body = list_row(f.menus().strings, 0);
    ASSERT_NE(body, nullptr);
    // The name comes first and the body on the line below, which lets the user see the name that
    // the row itself leaves out.
    EXPECT_EQ(test::shown_tooltip(body->toolTip()), QStringLiteral("Ping\nAT"));
}

// Clicking the open group again must not wipe a search in progress, whereas moving to another
// group starts with an empty one, or its strings could be hidden by a query meant for the first.
TEST(MacroMenusRows, ASecondGroupKeepsItsOwnSearchAndTheSameGroupKeepsTheText)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    click_row(f.menus().groups, 0);
    f.menus().strings->search_row->field->setText(QStringLiteral("ATI"));
    click_row(f.menus().groups, 0);
    EXPECT_EQ(f.menus().strings->query(), QStringLiteral("ATI"));
    click_row(f.menus().groups, 1);
    EXPECT_TRUE(f.menus().strings->query().isEmpty());
    EXPECT_EQ(f.menus().strings->header->title(), QStringLiteral("Boot loader"));
    // The body appears as stored: the outer spaces stay, and the backslash and r are two
    // characters, not a carriage return.
    EXPECT_EQ(row_texts(f.menus().strings), QStringList{" boot \\r "});
}

// ---- Widths ------------------------------------------------------------------------

TEST(MacroMenusWidths, StoredWidthsAreUsedOnlyAboveTheirFloors)
{
    // A stored width counts only if it is at least the level's floor. The 200 below gives 320 and
    // the later 400 gives 400; for a group floor of 180, a stored 220 is used but 179 gives 180.
    MotionAndTheme motion(true);
    MenusFixture f;
    f.win.workspace.prefs.macro_string_width = 200;
    f.win.workspace.prefs.macro_group_width = f.floor() + 40;
    f.menus().toggle();
    click_row(f.menus().groups, 0);
    EXPECT_EQ(f.menus().groups->width(), f.floor() + 40);
    EXPECT_EQ(f.menus().strings->width(), 320);
    // The menus are closed before the stored widths change, so the second opening has to read them
    // afresh.
    f.menus().close_all();
    f.win.workspace.prefs.macro_group_width = f.floor() - 1;
    f.win.workspace.prefs.macro_string_width = 400;
    f.menus().toggle();
    click_row(f.menus().groups, 0);
    EXPECT_EQ(f.menus().groups->width(), f.floor());
    EXPECT_EQ(f.menus().strings->width(), 400);
}

TEST(MacroMenusWidths, ALongerGroupNameWidensTheGroupsAndItsRemovalNarrowsThem)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    const int before = f.menus().groups->width();
    // With no stored width the group level stands at its floor, which follows the longest name.
    // The added name must therefore widen the level enough to be shown uncut, and taking it away
    // must give the room back.
    f.win.workspace.macro_groups.push_back(MacroGroup{QString(40, u'W'), {}});
    f.menus().refresh();
    const int wide = f.menus().groups->width();
    EXPECT_GT(wide, before);
    EXPECT_EQ(f.menus().applied(), 1 + wide);
    EXPECT_EQ(list_row(f.menus().groups, 2)->shown_text(), QString(40, u'W'));
    f.win.workspace.macro_groups.pop_back();
    f.menus().refresh();
    EXPECT_EQ(f.menus().groups->width(), before);
    EXPECT_EQ(f.win.width(), 1000 + 1 + before);
}

// Both the floor and the stored 5000 exceed what the screen offers. The level is cut to the
// available width less 16, so 1904 on a screen with 1920 available, and since the floor leaves
// nothing to trade its edge can't be dragged.
TEST(MacroMenusWidths, AFloorWiderThanTheScreenIsCutAndLocked)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.win.workspace.macro_groups.push_back(MacroGroup{QString(200, u'W'), {}});
    f.win.workspace.prefs.macro_group_width = 5000;
    f.menus().toggle();
    const int room = f.win.screen()->availableGeometry().width() - 16;
    EXPECT_EQ(f.menus().groups->width(), room);
    EXPECT_TRUE(f.menus().groups->drag_locked());
    // The spy shows that a locked edge does not even report the press, so no gesture is started
    // that a later move could act on.
    QSignalSpy pressed(f.menus().groups, &MacroMenu::edge_pressed);
    QTest::mousePress(f.menus().groups->right_strip(), Qt::LeftButton, {}, QPoint(4, 50));
    EXPECT_TRUE(pressed.isEmpty());
    EXPECT_FALSE(f.menus().gesture());
}

// ---- Drags -------------------------------------------------------------------------

struct Drag {
    MacroMenu* level;
    macro_page::DragStrip* strip;
};

// Positions are in the strip's own coordinates, so a distance of 60 moves from x = 4 to x = 64.
// The whole distance comes in one move, which makes the level's limits cut it in a single step.
void drag(const Drag& d, int distance)
{
    QTest::mousePress(d.strip, Qt::LeftButton, {}, QPoint(4, 60));
    QTest::mouseMove(d.strip, QPoint(4 + distance, 60));
    QTest::mouseRelease(d.strip, Qt::LeftButton, {}, QPoint(4 + distance, 60));
}

// While both levels are open, the edge between them moves width from one to the other and the
// window keeps its size. What one level gains is limited by what the other has above its floor.
TEST(MacroMenusDrag, TheDividerTradesWidthWithinBothFloorsAndStoresBoth)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    click_row(f.menus().groups, 0);
    const int g = f.menus().groups->width();
    const int window = f.win.width();
    // Five drags are counted from here, three in the loop and two after it. The one with distance
    // 0 counts too, since the widths are stored on release even if nothing moved.
    const int saves = f.win.saves;
    struct Case {
        int distance;
        int groups;
    };
    for (const Case& c : {Case{60, g}, Case{-500, g}, Case{0, g}}) {
        // Level 2 stands at its floor of 320: it gives nothing; level 1 never goes below its floor.
        drag({f.menus().groups, f.menus().groups->right_strip()}, c.distance);
        EXPECT_EQ(f.menus().groups->width(), c.groups) << c.distance;
        EXPECT_EQ(f.menus().strings->width(), 320) << c.distance;
        EXPECT_EQ(f.win.width(), window) << c.distance;
    }
    f.win.workspace.prefs.macro_string_width = 420;
    // Applies the stored 420, which leaves level 2 with 100 above its floor to give away.
    f.menus().place();
    drag({f.menus().groups, f.menus().groups->right_strip()}, 60);
    EXPECT_EQ(f.menus().groups->width(), g + 60);
    EXPECT_EQ(f.menus().strings->width(), 360);
    EXPECT_EQ(f.win.workspace.prefs.macro_group_width, g + 60);
    EXPECT_EQ(f.win.workspace.prefs.macro_string_width, 360);
    EXPECT_EQ(f.win.width(), window + 100);  // the stored 420 widened it before the drag
    // Of the 200 asked for, level 2 has only 360 - 320 = 40 left to give, so level 1 ends at g +
    // 60 + 40.
    drag({f.menus().groups, f.menus().groups->right_strip()}, 200);
    EXPECT_EQ(f.menus().strings->width(), 320);
    EXPECT_EQ(f.menus().groups->width(), g + 100);
    // Every drag saves twice with level 2 open.
    EXPECT_EQ(f.win.saves - saves, 2 * 5);
    EXPECT_FALSE(f.menus().gesture());
    EXPECT_FALSE(f.menus().groups->_dragging);
}

// With level 2 hidden, the right edge of level 1 has no neighbour to trade with, so the window
// itself grows and shrinks. Each such drag saves once, and the string width stays unset rather
// than being stored as 0.
TEST(MacroMenusDrag, RightEdgesMoveTheWindowAndOnlyTheGroupWidthIsStoredWithLevelTwoHidden)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    const int g = f.menus().groups->width();
    const int saves = f.win.saves;
    drag({f.menus().groups, f.menus().groups->right_strip()}, 50);
    EXPECT_EQ(f.menus().groups->width(), g + 50);
    EXPECT_EQ(f.win.width(), 1000 + 1 + g + 50);
    // Starts from g + 50 and asks for far less than the floor. The width that gets stored is the
    // limited one, not the one the pointer asked for.
    drag({f.menus().groups, f.menus().groups->right_strip()}, -400);
    EXPECT_EQ(f.menus().groups->width(), f.floor());
    EXPECT_EQ(f.win.workspace.prefs.macro_group_width, f.floor());
    EXPECT_FALSE(f.win.workspace.prefs.macro_string_width);
    EXPECT_EQ(f.win.saves - saves, 2);

    click_row(f.menus().groups, 0);
    drag({f.menus().strings, f.menus().strings->right_strip()}, 70);
    EXPECT_EQ(f.menus().strings->width(), 390);
    EXPECT_EQ(f.win.width(), 1000 + 1 + f.floor() + 1 + 390);
    // 390 - 300 would be 90, so the level stops at 320 and that is what is stored.
    drag({f.menus().strings, f.menus().strings->right_strip()}, -300);
    EXPECT_EQ(f.menus().strings->width(), 320);
    EXPECT_EQ(f.win.workspace.prefs.macro_string_width, 320);
}

// The left edge leaves the level's width alone and asks the window to move its own edge, as far as
// the reader can shrink to 320.
TEST(MacroMenusDrag, TheOuterEdgeNudgesTheWindowAndKeepsTheReaderAt320)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    const int g = f.menus().groups->width();
    const int reader = f.win.reader->width();
    // The second move needs a reader with room to shrink; without it the first nudge would already
    // be limited.
    ASSERT_GT(reader, 320);
    MacroMenu* groups = f.menus().groups;
    QTest::mousePress(groups->left_strip(), Qt::LeftButton, {}, QPoint(4, 60));
    ASSERT_TRUE(f.menus().gesture());
    // The press records the starting widths that the moves are measured from; a hidden level 2
    // counts as 0.
    EXPECT_EQ(f.menus().gesture()->groups, g);
    EXPECT_EQ(f.menus().gesture()->strings, 0);
    EXPECT_EQ(f.menus().gesture()->window, f.win.width());
    EXPECT_EQ(f.menus().gesture()->reader, reader);
    EXPECT_TRUE(groups->_dragging);
    QTest::mouseMove(groups->left_strip(), QPoint(4 - 50, 60));
    // With a reader of 700 the limit is 320 - 700 = -380. It is taken from the width at the press,
    // not from where the first move ended.
    QTest::mouseMove(groups->left_strip(), QPoint(4 - 2000, 60));
    QTest::mouseRelease(groups->left_strip(), Qt::LeftButton, {}, QPoint(4 - 2000, 60));
    ASSERT_EQ(f.win.nudges.size(), 2u);
    EXPECT_EQ(f.win.nudges[0], -50);
    EXPECT_EQ(f.win.nudges[1], 320 - reader);
    EXPECT_EQ(groups->width(), g);
    // Releasing stores the group width even though this drag did not change it.
    EXPECT_EQ(f.win.workspace.prefs.macro_group_width, g);
}

// The reader starts at 200, below its minimum, so a move of 10 to the left yields 320 - 200 =
// +120: the minimum wins over the direction of the drag.
TEST(MacroMenusDrag, ANarrowReaderWidensTheWindowOnTheFirstMove)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    // Has to be set before the press, which is when the reader's width is recorded.
    f.win.reader->setFixedWidth(200);
    MacroMenu* groups = f.menus().groups;
    QTest::mousePress(groups->left_strip(), Qt::LeftButton, {}, QPoint(4, 60));
    QTest::mouseMove(groups->left_strip(), QPoint(4 - 10, 60));
    QTest::mouseRelease(groups->left_strip(), Qt::LeftButton, {}, QPoint(4 - 10, 60));
    ASSERT_EQ(f.win.nudges.size(), 1u);
    EXPECT_EQ(f.win.nudges[0], 120);
}

// ---- Sending -----------------------------------------------------------------------

TEST(MacroMenusSend, AClickSendsTheStringAndEditOpensTheEditorInstead)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    click_row(f.menus().groups, 1);
    // Filtering to nothing and back replaces the row by the empty text and then restores it, so
    // the click below checks that a restored row still sends.
    f.menus().strings->search_row->field->setText(QStringLiteral("zzz"));
    f.menus().strings->search_row->field->clear();
    click_row(f.menus().strings, 0);
    // Each pair holds the group index and the string index. Sending leaves both levels open.
    EXPECT_EQ(f.win.sent, (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_TRUE(f.menus().strings->isVisible());
    EXPECT_TRUE(f.menus().is_open());

    bool edited = false;
    // The handler is set up before the click, because the click returns only when the dialog has
    // closed.
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        edited = true;
        EXPECT_EQ(d._mode, QStringLiteral("edit_item"));
        d.reject();
    });
    QTest::mouseClick(list_row(f.menus().strings, 0)->edit_btn, Qt::LeftButton);
    EXPECT_TRUE(edited);
    EXPECT_EQ(f.win.sent.size(), 1u);
}

// The only shown row is row 0, but its string is the third of the group. Sending by row position
// would give {0, 0}.
TEST(MacroMenusSend, AFilteredRowSendsItsOwnString)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    click_row(f.menus().groups, 0);
    f.menus().strings->search_row->field->setText(QStringLiteral("reset"));
    click_row(f.menus().strings, 0);
    EXPECT_EQ(f.win.sent, (std::vector<std::pair<int, int>>{{0, 2}}));
}

// ---- Edits -------------------------------------------------------------------------

// Types into the edit dialog once it opens and saves.
void save_in_editor(const QString& name, const QString& body = {})
{
    // Call this before the click that opens the dialog. Name and body are captured by copy because
    // the handler runs after this function has returned.
    when_modal<MacroEditDialog>([name, body](MacroEditDialog& d) {
        d.name_row->field->setText(name);
        d.body_row->field->setText(body);
        QTest::mouseClick(d.footer->ok_btn, Qt::LeftButton);
    });
}

// The confirmation opens from within the click on delete, so its handler has to be in place before
// that click. As with save_in_editor(), call this before opening the editor.
void delete_in_editor()
{
    when_modal<MacroEditDialog>([](MacroEditDialog& d) {
        when_modal<AppDialog>([](AppDialog& confirm) { confirm.accept(); });
        QTest::mouseClick(d.footer->delete_btn, Qt::LeftButton);
    });
}

TEST(MacroMenusEdit, GroupsAreAddedRenamedAndDeletedThroughTheWorkspace)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    const int saves = f.win.saves;
    // The blanks around the name are there to be trimmed: the group is stored as "Sensors".
    save_in_editor(QStringLiteral("  Sensors "));
    QTest::mouseClick(f.menus().groups->add_row->button, Qt::LeftButton);
    EXPECT_EQ(group_names(f.win.workspace), (QStringList{"Modem AT", "Boot loader", "Sensors"}));
    EXPECT_EQ(row_texts(f.menus().groups), (QStringList{"Modem AT", "Boot loader", "Sensors"}));
    EXPECT_EQ(f.win.saves, saves + 1);

    save_in_editor(QStringLiteral("Boot ROM"));
    QTest::mouseClick(list_row(f.menus().groups, 1)->edit_btn, Qt::LeftButton);
    EXPECT_EQ(f.win.workspace.macro_groups[1].name, QStringLiteral("Boot ROM"));
    // Renaming must change the name alone and keep the group's strings.
    EXPECT_EQ(f.win.workspace.macro_groups[1].items.size(), 1u);

    delete_in_editor();
    QTest::mouseClick(list_row(f.menus().groups, 2)->edit_btn, Qt::LeftButton);
    EXPECT_EQ(group_names(f.win.workspace), (QStringList{"Modem AT", "Boot ROM"}));
    // One save each for the add, the rename and the delete.
    EXPECT_EQ(f.win.saves, saves + 3);

    // A cancelled dialog changes and saves nothing.
    when_modal<MacroEditDialog>([](MacroEditDialog& d) { d.reject(); });
    QTest::mouseClick(f.menus().groups->add_row->button, Qt::LeftButton);
    EXPECT_EQ(f.win.workspace.macro_groups.size(), 2u);
    EXPECT_EQ(f.win.saves, saves + 3);
}

// The open group is held by index, so deleting an earlier group has to shift it: with index 2
// open, deleting index 0 leaves the same group at index 1. Deleting the open group itself leaves
// no index and closes level 2.
TEST(MacroMenusEdit, DeletingTheOpenGroupClosesLevelTwoAndAnEarlierOneKeepsItOpen)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.win.workspace.macro_groups.push_back(MacroGroup{QStringLiteral("Third"), {}});
    f.menus().toggle();
    click_row(f.menus().groups, 2);
    delete_in_editor();
    QTest::mouseClick(list_row(f.menus().groups, 0)->edit_btn, Qt::LeftButton);
    EXPECT_EQ(f.menus().group_index(), 1);
    EXPECT_EQ(f.menus().strings->header->title(), QStringLiteral("Third"));
    EXPECT_TRUE(list_row(f.menus().groups, 1)->selected());

    delete_in_editor();
    QTest::mouseClick(list_row(f.menus().groups, 1)->edit_btn, Qt::LeftButton);
    EXPECT_FALSE(f.menus().group_index());
    EXPECT_TRUE(f.menus().strings->isHidden());
    EXPECT_EQ(group_names(f.win.workspace), QStringList{"Boot loader"});
    EXPECT_EQ(f.win.width(), 1000 + 1 + f.menus().groups->width());
}

TEST(MacroMenusEdit, StringsAreAddedEditedAndDeletedInTheOpenGroup)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    click_row(f.menus().groups, 1);
    // The name is trimmed but the body is not, since blanks in it are part of what is sent.
    save_in_editor(QStringLiteral(" Exit "), QStringLiteral(" q\\r"));
    QTest::mouseClick(f.menus().strings->add_row->button, Qt::LeftButton);
    // A reference into the workspace, so it shows the later edits without a new lookup. It holds
    // only while no group is added or removed.
    const auto& items = f.win.workspace.macro_groups[1].items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1], (Macro{QStringLiteral("Exit"), QStringLiteral(" q\\r")}));
    EXPECT_EQ(row_texts(f.menus().strings), (QStringList{" boot \\r ", " q\\r"}));

    when_modal<MacroEditDialog>([](MacroEditDialog& d) {
        EXPECT_EQ(d.name_row->field->text(), QStringLiteral("Enter"));
        EXPECT_EQ(d.body_row->field->text(), QStringLiteral(" boot \\r "));
        d.body_row->field->setText(QStringLiteral("boot\\n"));
        QTest::mouseClick(d.footer->ok_btn, Qt::LeftButton);
    });
    QTest::mouseClick(list_row(f.menus().strings, 0)->edit_btn, Qt::LeftButton);
    EXPECT_EQ(items[0], (Macro{QStringLiteral("Enter"), QStringLiteral("boot\\n")}));

    delete_in_editor();
    QTest::mouseClick(list_row(f.menus().strings, 1)->edit_btn, Qt::LeftButton);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, QStringLiteral("Enter"));
    EXPECT_TRUE(f.menus().strings->isVisible());
}

// The save fails because its target is gone. The dialog must stay open with the typed text and
// give the reason, and nothing may be saved.
TEST(MacroMenusEdit, ARefusalShowsOnTheNameRowAndLosesNothingTyped)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    click_row(f.menus().groups, 1);
    const int saves = f.win.saves;
    QString note;
    QString kept;
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        d.name_row->field->setText(QStringLiteral("Exit"));
        d.body_row->field->setText(QStringLiteral("q"));
        // The group went away while the dialog was open.
        f.win.workspace.macro_groups.pop_back();
        QTest::mouseClick(d.footer->ok_btn, Qt::LeftButton);
        // Error and text are copied out here, while the dialog still exists, and checked after the
        // click has returned.
        note = d.name_row->error();
        kept = d.body_row->field->text();
        EXPECT_TRUE(d.isVisible());
        // Ends the modal dialog that the refusal left open; otherwise the click that opened it
        // would not return.
        d.reject();
    });
    QTest::mouseClick(f.menus().strings->add_row->button, Qt::LeftButton);
    EXPECT_EQ(note, QStringLiteral("Item not found"));
    EXPECT_EQ(kept, QStringLiteral("q"));
    EXPECT_EQ(f.win.saves, saves);
}

TEST(MacroMenusLanguage, RetranslateRenamesTheButtonTheLevelsAndTheEditor)
{
    MotionAndTheme motion(true);
    MenusFixture f;
    f.menus().toggle();
    // The language is changed on the window first, and retranslate() then reads it from there. The
    // floor depends on the language too, so the level and the applied span have to be measured
    // again.
    f.win.language = QStringLiteral("zh");
    f.menus().retranslate();
    EXPECT_EQ(f.win.button->label(), QStringLiteral("宏命令"));
    EXPECT_EQ(f.menus().groups->header->title(), QStringLiteral("字符串组"));
    EXPECT_EQ(f.menus().editor->_lang, QStringLiteral("zh"));
    EXPECT_EQ(f.menus().groups->width(), f.floor());
    EXPECT_EQ(f.menus().applied(), 1 + f.floor());
}

}  // namespace
}  // namespace nv
