// One level of the string menu and its rows: rows and the empty row, tooltips,
// hover and clicks, the search field, drag strips, fades and width rules.
#include "ui/macros/macro_menu.h"

#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/fields.h"
#include "widget_support.h"

#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace macro_page;
using test::MotionAndTheme;
using test::near_color;
using test::sample;

// A level shown at a fixed size inside a plain parent, as the window's host holds it.
struct LevelFixture {
    // The parent owns the level and deletes it, so the fixture keeps a plain pointer. Events are
    // processed at the end so that geometry read by a test is already laid out.
    explicit LevelFixture(int width = 320, int height = 400) : level(new MacroMenu(&parent))
    {
        parent.resize(width, height);
        level->setFixedWidth(width);
        level->setGeometry(0, 0, width, height);
        parent.show();
        level->show();
        QCoreApplication::processEvents();
    }
    // Gives null for an index out of range, and also when the widget there is the empty row, which
    // is not a ListRow.
    ListRow* row(int i) const { return qobject_cast<ListRow*>(level->row_widgets().value(i)); }

    QWidget parent;
    MacroMenu* level;
};

// The tooltip text is empty and the last flag is off, so such a row gets a tooltip only when its
// text is cut.
MacroRow plain_row(int index, const QString& text, bool selected = false)
{
    return {index, text, {}, true, selected, false};
}

std::vector<MacroRow> numbered_rows(int count)
{
    std::vector<MacroRow> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(plain_row(i, QStringLiteral("Row %1").arg(i)));
    return rows;
}

TEST(MacroLevelRows, NoRowsShowOneEmptyRowAndThirtyRowsScroll)
{
    MotionAndTheme motion(true);
    LevelFixture f(320, 400);
    f.level->set_rows({}, QStringLiteral("No strings yet"), QStringLiteral("Edit"));
    ASSERT_EQ(f.level->row_widgets().size(), 1);
    auto* empty = qobject_cast<EmptyRow*>(f.level->row_widgets()[0]);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("No strings yet"));
    // The placeholder counts as a row, so the list never shrinks to zero height when there is
    // nothing to show.
    EXPECT_EQ(f.level->_rows, 1);
    EXPECT_EQ(f.level->list_host->height(), ROW_H);

    f.level->set_rows(numbered_rows(30), {}, QStringLiteral("Edit"));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.level->_rows, 30);
    // 30 rows of 44 make 1320, far more than the level's height of 400, so the scroll bar must
    // have a range.
    EXPECT_EQ(f.level->list_host->height(), 1320);
    EXPECT_EQ(f.level->list_host->width(), 320);
    EXPECT_GT(f.level->scroll->verticalScrollBar()->maximum(), 0);
    // The rows keep the full 320 although the list scrolls: the scroll bar takes no width from
    // them.
    for (QWidget* row : f.level->row_widgets())
        EXPECT_EQ(row->width(), 320);
}

// Guards the case where a click handler replaces the rows while the clicked row is still handling
// its mouse event. Deleting that widget would leave it running on freed memory.
TEST(MacroLevelRows, ARowsOwnClickMayRebuildTheRows)
{
    MotionAndTheme motion(true);
    LevelFixture f;
    f.level->set_rows(numbered_rows(2), {}, QStringLiteral("Edit"));
    // A QPointer turns null when its widget is deleted, which makes the survival of the row
    // testable.
    QPointer<QWidget> clicked = f.level->row_widgets()[0];
    QObject::connect(f.level, &MacroMenu::activated, f.level, [&f](int) {
        f.level->set_rows({plain_row(5, QStringLiteral("Five"))}, {}, QStringLiteral("Edit"));
    });
    QTest::mouseClick(clicked, Qt::LeftButton, {}, QPoint(20, 22));
    // Carries out pending deleteLater calls at once, so a row merely marked for deletion would be
    // gone by the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(clicked.isNull());
    ASSERT_EQ(f.level->row_widgets().size(), 1);
    EXPECT_EQ(static_cast<ListRow*>(f.level->row_widgets()[0])->shown_text(), QStringLiteral("Five"));
    QSignalSpy activated(f.level, &MacroMenu::activated);
    QTest::mouseClick(f.level->row_widgets()[0], Qt::LeftButton, {}, QPoint(20, 22));
    ASSERT_EQ(activated.size(), 1);
    // The surviving widget reports 5, the index of its new content, and not the 0 it was first
    // bound to.
    EXPECT_EQ(activated[0][0].toInt(), 5);
}

// With a thousand rows only a screenful of widgets exists. Scrolling gives them new content and
// new positions, so a widget must not be taken as belonging to one row for good.
TEST(MacroLevelRows, OnlyTheRowsInViewHaveWidgetsAndScrollingRebindsThem)
{
    MotionAndTheme motion(true);
    LevelFixture f(320, 400);
    f.level->set_rows(numbered_rows(1000), {}, QStringLiteral("Edit"));
    QCoreApplication::processEvents();
    const int view = f.level->scroll->viewport()->height();
    ASSERT_GT(view, 0);
    const QList<QWidget*> in_view = f.level->row_widgets();
    // Division rounded up, so that a partly visible row counts. A view of 300 would need (300 +
    // 43) / 44 = 7 widgets, as six rows cover just 264.
    EXPECT_EQ(in_view.size(), (view + ROW_H - 1) / ROW_H);
    EXPECT_EQ(static_cast<ListRow*>(in_view[0])->shown_text(), QStringLiteral("Row 0"));

    // Ten pixels into row 500, so that row is still partly in view and must be the first one
    // bound. Its y is measured in the full list, not in the view.
    f.level->scroll->verticalScrollBar()->setValue(500 * ROW_H + 10);
    const QList<QWidget*> later = f.level->row_widgets();
    ASSERT_FALSE(later.isEmpty());
    EXPECT_EQ(later[0]->y(), 500 * ROW_H);
    EXPECT_EQ(static_cast<ListRow*>(later[0])->shown_text(), QStringLiteral("Row 500"));
    QSignalSpy edits(f.level, &MacroMenu::edit_requested);
    // The second widget now stands for row 501, and its edit button has to report that number.
    QTest::mouseClick(static_cast<ListRow*>(later[1])->edit_btn, Qt::LeftButton);
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(edits[0][0].toInt(), 501);

    // Fewer rows than widgets: the spare widgets hide.
    f.level->set_rows(numbered_rows(2), {}, QStringLiteral("Edit"));
    EXPECT_EQ(f.level->row_widgets().size(), 2);
    EXPECT_EQ(f.level->list_host->height(), 2 * ROW_H);
}

TEST(MacroLevelRows, EditButtonSitsClearOfTheRightStrip)
{
    MotionAndTheme motion(true);
    LevelFixture f(360);
    f.level->set_rows(numbered_rows(1), {}, QStringLiteral("Edit"));
    ListRow* row = f.row(0);
    const int w = label_button_width(QStringLiteral("Edit"));
    // Counted from the right: 8 for the drag strip, 12 of margin, then the button. A top of 6
    // centres the 32 high button in a row of 44.
    EXPECT_EQ(row->edit_btn->geometry(), QRect(360 - 12 - 8 - w, 6, w, 32));
    EXPECT_EQ(row->edit_btn->role(), QStringLiteral("subtle"));
    EXPECT_FALSE(row->edit_btn->autoDefault());
    // The strip covers the last 8 pixels over the full height. A button reaching under it would
    // lose clicks to dragging.
    EXPECT_EQ(f.level->right_strip()->geometry(), QRect(352, 0, 8, 400));
    EXPECT_TRUE(f.level->left_strip()->isVisible());
    // Turning off dragging on the left hides that strip and leaves the rest of the level alone.
    f.level->set_left_drag(false);
    EXPECT_FALSE(f.level->left_strip()->isVisible());
}

TEST(MacroLevelRows, TooltipsFollowElisionOrShowTheWholeString)
{
    MotionAndTheme motion(true);
    LevelFixture f(320);
    // Sixty of the widest letters cannot fit in 320, whatever the font.
    const QString long_name = QString(60, u'W');
    f.level->set_rows({plain_row(0, QStringLiteral("Short")),
                       plain_row(1, long_name),
                       {2, QStringLiteral("AT"), QStringLiteral("Ping\nAT"), false, false, true}},
                      {}, QStringLiteral("Edit"));
    // Before the first paint only an always-tip row has a tooltip.
    EXPECT_TRUE(f.row(1)->toolTip().isEmpty());
    // Whether a text is cut is found out while painting, so each row is painted once through grab
    // before its tooltip is read.
    for (int i = 0; i < 3; ++i)
        f.row(i)->grab();
    EXPECT_TRUE(f.row(0)->toolTip().isEmpty());
    EXPECT_NE(f.row(1)->shown_text(), long_name);
    // The cut row offers its whole text as tooltip. The row with the always-on flag shows its own
    // tooltip text although AT fits easily.
    EXPECT_EQ(test::shown_tooltip(f.row(1)->toolTip()), long_name);
    EXPECT_EQ(test::shown_tooltip(f.row(2)->toolTip()), QStringLiteral("Ping\nAT"));
}

// Names come from the user and may look like markup. Qt renders tooltips that look like rich text,
// so they have to be prepared in a way that shows the characters as typed.
TEST(MacroLevelRows, OutsideTextShowsLiterally)
{
    MotionAndTheme motion(true);
    LevelFixture f(200);
    f.level->set_rows(
        {{0, test::MARKUP_NAME, test::MARKUP_NAME + u'\n' + test::MARKUP_NAME, false, false, true}}, {},
        QStringLiteral("Edit"));
    EXPECT_EQ(test::shown_tooltip(f.row(0)->toolTip()), test::MARKUP_NAME + u'\n' + test::MARKUP_NAME);
    // The forty letters make the title too long for a width of 200, since the header has a tooltip
    // only when its title is cut.
    f.level->header->set_title(QString(40, u'x') + test::MARKUP_NAME);
    EXPECT_EQ(test::shown_tooltip(f.level->header->toolTip()), QString(40, u'x') + test::MARKUP_NAME);
}

TEST(MacroLevelRows, HoverFillSkipsTheSelectedRowAndStaysOverTheEditButton)
{
    MotionAndTheme motion(true);
    LevelFixture f(320);
    f.level->set_rows({plain_row(0, QStringLiteral("Plain")), plain_row(1, QStringLiteral("Open"), true)}, {},
                      QStringLiteral("Edit"));
    ListRow* plain = f.row(0);
    ListRow* open = f.row(1);
    const Tokens& t = tokens();
    // The point (4, 4) lies in the corner of the row, clear of text and button, so it gives the
    // plain fill.
    EXPECT_TRUE(near_color(sample(*plain, QPoint(4, 4)), t.canvas));
    test::hover(*plain, true);
    EXPECT_TRUE(plain->hovered());
    EXPECT_TRUE(near_color(sample(*plain, QPoint(4, 4)), t.hover));
    // Moving onto the button and off again must not end the row's hover, otherwise the fill would
    // flicker as the pointer crosses it. Only leaving the row itself does.
    test::hover(*plain->edit_btn, true);
    EXPECT_TRUE(plain->hovered());
    test::hover(*plain->edit_btn, false);
    EXPECT_TRUE(plain->hovered());
    test::hover(*plain, false);
    EXPECT_FALSE(plain->hovered());

    test::hover(*open, true);
    // A selected row does not even report itself as hovered, so its selection colour stays.
    EXPECT_FALSE(open->hovered());
    EXPECT_TRUE(near_color(sample(*open, QPoint(4, 4)), t.selected));
}

TEST(MacroLevelRows, ClicksLeftOfEditActivateAndTheEditButtonOnlyEdits)
{
    MotionAndTheme motion(true);
    LevelFixture f(320);
    // The single row sits at position 0 but carries index 7, so the checks below show that the
    // signals report the index and not the position.
    f.level->set_rows({plain_row(7, QStringLiteral("Seven"))}, {}, QStringLiteral("Edit"));
    QSignalSpy activated(f.level, &MacroMenu::activated);
    QSignalSpy edits(f.level, &MacroMenu::edit_requested);
    ListRow* row = f.row(0);
    const QRect edit = row->edit_btn->geometry();

    // One pixel left of the button is the last place that still activates the row.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(edit.x() - 1, 22));
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated[0][0].toInt(), 7);
    // Between the Edit button and the right strip: nothing.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(edit.right() + 3, 22));
    // The right button does nothing, even where a left click would activate.
    QTest::mouseClick(row, Qt::RightButton, {}, QPoint(20, 22));
    EXPECT_EQ(activated.size(), 1);
    QTest::mouseClick(row->edit_btn, Qt::LeftButton);
    // Pressing Edit must not activate the row as well, so the count stays at 1.
    EXPECT_EQ(activated.size(), 1);
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(edits[0][0].toInt(), 7);
}

TEST(MacroLevelSearch, HintFollowsTheTextAndClearingIsSilent)
{
    MotionAndTheme motion(true);
    LevelFixture f;
    f.level->set_chrome(QStringLiteral("String groups"), QStringLiteral("Search groups"),
                        QStringLiteral("New group"), QStringLiteral("Close"));
    SearchField* field = f.level->search_row->field;
    QSignalSpy changes(f.level, &MacroMenu::query_changed);
    EXPECT_TRUE(field->hint_label()->isVisible());
    EXPECT_EQ(field->hint_label()->text(), QStringLiteral("Search groups"));
    // The hint starts at 34 and stops 10 short of the right edge, hence a width of 44 less than
    // the field's.
    EXPECT_EQ(field->hint_label()->geometry(), QRect(34, 8, field->width() - 44, 16));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("at"));
    EXPECT_FALSE(field->hint_label()->isVisible());
    // One signal for each key, with no delay or merging between them.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.last()[0].toString(), QStringLiteral("at"));
    EXPECT_EQ(f.level->query(), QStringLiteral("at"));

    f.level->clear_query();
    // Still 2: clearing from code empties the field without query_changed, so a caller that clears
    // it must refresh the rows itself.
    EXPECT_EQ(changes.size(), 2);
    EXPECT_TRUE(f.level->query().isEmpty());
    EXPECT_TRUE(field->hint_label()->isVisible());
}

TEST(MacroLevelSearch, ReturnDoesNothingAndEscapeLeavesTheLevelOpen)
{
    MotionAndTheme motion(true);
    LevelFixture f;
    QSignalSpy changes(f.level, &MacroMenu::query_changed);
    QSignalSpy closes(f.level, &MacroMenu::close_requested);
    SearchField* field = f.level->search_row->field;
    field->setText(QStringLiteral("x"));
    // setText has already raised a change. It is dropped here so that only signals caused by the
    // keys are counted.
    changes.clear();
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter);
    QTest::keyClick(field, Qt::Key_Escape);
    // Sent to the level as well as to the field, because the key would land there when the field
    // has no focus.
    QTest::keyClick(f.level, Qt::Key_Escape);
    EXPECT_EQ(field->text(), QStringLiteral("x"));
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(closes.isEmpty());
    EXPECT_TRUE(f.level->isVisible());
}

TEST(MacroLevelChrome, CloseButtonRaisesCloseRequestedAndTheTitleElides)
{
    MotionAndTheme motion(true);
    LevelFixture f(200);
    QSignalSpy closes(f.level, &MacroMenu::close_requested);
    f.level->set_chrome(QStringLiteral("Modem"), {}, QStringLiteral("New string"), QStringLiteral("Close"));
    Header* header = f.level->header;
    // The 32 wide button sits 8 from the right edge of a 200 wide level, so its x is 160.
    EXPECT_EQ(header->close_btn->geometry(), QRect(200 - 8 - 32, 8, 32, 32));
    EXPECT_EQ(header->close_btn->toolTip(), QStringLiteral("Close"));
    EXPECT_TRUE(header->toolTip().isEmpty());
    EXPECT_EQ(header->shown_title(), QStringLiteral("Modem"));
    const QString long_title = QString(30, u'M');
    // The header gets its tooltip as soon as the title is set, without a paint first. This differs
    // from the rows, whose tooltips wait for one.
    header->set_title(long_title);
    EXPECT_NE(header->shown_title(), long_title);
    EXPECT_EQ(test::shown_tooltip(header->toolTip()), long_title);
    QTest::mouseClick(header->close_btn, Qt::LeftButton);
    EXPECT_EQ(closes.size(), 1);
    // A second labelling keeps the rule's width, not the button's own size hint.
    f.level->set_chrome(QStringLiteral("Modem"), {}, QStringLiteral("New string"), QStringLiteral("Close"));
    EXPECT_EQ(f.level->add_row->button->geometry(),
              QRect(12, 6, label_button_width(QStringLiteral("New string")), 32));
}

TEST(MacroLevelChrome, TitleShowsWholeWhenTheRowIsSixtyWider)
{
    MotionAndTheme motion(true);
    const QString title = QStringLiteral("String groups");
    const int advance = _advance(title, 15, QFont::DemiBold);
    // The 60 are 12 to the left of the title and 48 to its right, where the close button has its
    // place.
    LevelFixture fits(advance + 60);
    fits.level->header->set_title(title);
    EXPECT_EQ(fits.level->header->shown_title(), title);
    // Two pixels less must cut the title, which shows that the 60 is the real limit and not a
    // generous one.
    LevelFixture cut(advance + 58);
    cut.level->header->set_title(title);
    EXPECT_NE(cut.level->header->shown_title(), title);
}

// ---- Drag strips -------------------------------------------------------------

TEST(MacroLevelDrag, StripsReportPressDistanceAndRelease)
{
    // Distances count from the point of the press at x = 4, not from the previous move: -36 gives
    // -40, and 54 then gives 50 rather than 90.
    MotionAndTheme motion(true);
    LevelFixture f(320);
    QSignalSpy pressed(f.level, &MacroMenu::edge_pressed);
    QSignalSpy moved(f.level, &MacroMenu::edge_moved);
    QSignalSpy released(f.level, &MacroMenu::edge_released);
    DragStrip* right = f.level->right_strip();
    QTest::mousePress(right, Qt::LeftButton, {}, QPoint(4, 100));
    QTest::mouseMove(right, QPoint(-36, 100));
    QTest::mouseMove(right, QPoint(54, 120));
    QTest::mouseRelease(right, Qt::LeftButton, {}, QPoint(54, 120));
    ASSERT_EQ(pressed.size(), 1);
    EXPECT_EQ(pressed[0][0].toString(), QStringLiteral("right"));
    // The last two reports are read from the end, so an extra report before them does no harm.
    ASSERT_GE(moved.size(), 2);
    EXPECT_EQ(moved[moved.size() - 2][1].toInt(), -40);
    EXPECT_EQ(moved.last()[1].toInt(), 50);
    ASSERT_EQ(released.size(), 1);
    EXPECT_EQ(released[0][0].toString(), QStringLiteral("right"));

    // A move without a press reports nothing.
    moved.clear();
    // After the release the strip has forgotten the press, so passing the pointer over it starts
    // nothing.
    QTest::mouseMove(right, QPoint(2, 10));
    EXPECT_TRUE(moved.isEmpty());
}

TEST(MacroLevelDrag, ALockedLevelIgnoresPressesOnBothStrips)
{
    MotionAndTheme motion(true);
    LevelFixture f(320);
    f.level->set_limits(0, true);
    // A floor of 0 is raised to 1, so later code never works with a width of zero.
    EXPECT_EQ(f.level->_floor, 1);
    EXPECT_TRUE(f.level->drag_locked());
    QSignalSpy pressed(f.level, &MacroMenu::edge_pressed);
    QSignalSpy moved(f.level, &MacroMenu::edge_moved);
    QSignalSpy released(f.level, &MacroMenu::edge_released);
    // The whole gesture is sent to each strip, as a lock that stopped only the press could still
    // let a move or release through.
    for (DragStrip* strip : {f.level->left_strip(), f.level->right_strip()}) {
        QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(4, 10));
        QTest::mouseMove(strip, QPoint(40, 10));
        QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(40, 10));
        EXPECT_FALSE(strip->pressed());
    }
    EXPECT_TRUE(pressed.isEmpty());
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_TRUE(released.isEmpty());
}

// ---- Fades ---------------------------------------------------------------------

TEST(MacroLevelFade, WithoutMotionRevealAndDismissActAtOnce)
{
    MotionAndTheme motion(true);
    QWidget parent;
    parent.resize(320, 400);
    parent.show();
    // Declared after its parent, so it is destroyed first and takes itself off the parent's list
    // of children. The other way round, the parent would try to delete an object on the stack.
    MacroMenu level(&parent);
    EXPECT_TRUE(level.isHidden());
    int runs = 0;
    // A level that is already hidden still runs the callback, and at once. Callers can so hang
    // their next step on dismiss without asking about visibility first.
    level.dismiss([&runs] { ++runs; });
    EXPECT_EQ(runs, 1);  // already hidden

    level.reveal();
    EXPECT_TRUE(level.isVisible());
    EXPECT_EQ(level.graphicsEffect(), nullptr);
    level.dismiss([&runs] { ++runs; });
    EXPECT_TRUE(level.isHidden());
    EXPECT_EQ(runs, 2);
    // The stored callback is cleared once it has run, so the next hide cannot run it again.
    EXPECT_EQ(level._after_hide, nullptr);
}

// Polls every 10 ms while the event loop runs, which is what lets the fades progress. The
// condition is asked once more at the end, so the result reflects the state at return and not
// merely the timeout.
bool wait_until(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(10);
    return done();
}

TEST(MacroLevelFade, DismissDuringARevealHidesOnceAndARevealDropsAPendingDismiss)
{
    MotionAndTheme motion(false);
    QWidget parent;
    parent.resize(320, 400);
    parent.show();
    MacroMenu level(&parent);
    level.reveal();
    ASSERT_NE(level.fade_effect(), nullptr);
    // Opacity is still 0 here because no event has been processed since reveal, so the animation
    // has not taken a step.
    EXPECT_EQ(level.fade_effect()->opacity(), 0.0);
    QTest::qWait(50);
    int runs = 0;
    level.dismiss([&runs] { ++runs; });
    // Dismissing halfway through a reveal turns the fade around; the level stays visible until it
    // has faded out.
    EXPECT_TRUE(level.isVisible());
    ASSERT_TRUE(wait_until([&] { return level.isHidden(); }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(level.graphicsEffect(), nullptr);

    level.reveal();
    // The opacity effect is removed when a fade finishes, so its absence is the sign that the
    // level has settled.
    ASSERT_TRUE(wait_until([&] { return level.graphicsEffect() == nullptr; }));
    int dropped = 0;
    level.dismiss([&dropped] { ++dropped; });
    QTest::qWait(40);
    // Comes while the level is fading out. The hide and its callback must both be dropped, or the
    // level would vanish just after being asked for.
    level.reveal();
    ASSERT_TRUE(wait_until([&] { return level.graphicsEffect() == nullptr; }));
    // Waits longer than MED, so a hide that was still pending would have happened by now.
    QTest::qWait(MED + 100);
    EXPECT_TRUE(level.isVisible());
    EXPECT_EQ(dropped, 0);
}

// ---- Width rules -----------------------------------------------------------------

TEST(MacroWidthRules, LabelButtonWidthAndResolvedWidths)
{
    // All widths below are measured in the interface font, so it is set before the first of them.
    set_ui_font({});
    // An empty label gives 32, the height of the buttons, and not just the 24 of padding.
    EXPECT_EQ(label_button_width(QString()), 32);
    EXPECT_EQ(label_button_width(QStringLiteral("Edit")), _advance(QStringLiteral("Edit"), 14) + 24);
    EXPECT_EQ(label_button_width(QStringLiteral("Save"), true),
              _advance(QStringLiteral("Save"), 14, QFont::DemiBold) + 24);
    struct Case {
        std::optional<std::int64_t> stored;
        int floor;
        int width;
    };
    // Nothing stored gives the floor, and so do 200 and 319, which lie below it; 480 is kept. The
    // last value does not fit in a 32-bit int and must fall back to the floor rather than wrap
    // around or be clipped.
    for (const Case& c : {Case{std::nullopt, 300, 300}, Case{200, 320, 320}, Case{319, 320, 320},
                          Case{320, 320, 320}, Case{480, 320, 480}, Case{std::int64_t(1) << 40, 320, 320}}) {
        EXPECT_EQ(resolve_menu_width(c.stored, c.floor), c.width) << c.stored.value_or(-1);
    }
}

TEST(MacroWidthRules, GroupFloorIsTheWidestOfItsFourParts)
{
    for (const QString& lang : {QStringLiteral("zh"), QStringLiteral("en")}) {
        // The parts are computed here from text widths and margins, independently of the function,
        // and in both languages because the longest part may differ between them.
        const int add = 12 + label_button_width(tr(lang, QStringLiteral("macro_add_group")));
        const int empty = 12 + _advance(tr(lang, QStringLiteral("macro_group_empty")), 12) + 12;
        const int title = 12 + _advance(tr(lang, QStringLiteral("macro_groups_title")), 15, QFont::DemiBold)
                          + 48;
        const int bare = std::max({add, empty, title});
        EXPECT_EQ(group_floor_width(lang, {}), bare) << lang.toStdString();
        const QString name = QStringLiteral("A rather long group name for the floor");
        // A group row needs its name, a gap of 16, the edit button and 20 at the right, which is
        // the margin of 12 plus the drag strip of 8.
        const int named = 12 + _advance(name, 14, QFont::DemiBold) + 16
                          + label_button_width(tr(lang, QStringLiteral("macro_edit"))) + 20;
        // Two names are given so that the longer one decides. A name raises the floor only when it
        // needs more than the fixed parts.
        EXPECT_EQ(group_floor_width(lang, {QStringLiteral("x"), name}), std::max(bare, named));
    }
}

// Ties the computed floor to what a row really draws: at exactly that width the longest name must
// not be cut.
TEST(MacroWidthRules, AtTheGroupFloorTheLongestNameShowsWhole)
{
    MotionAndTheme motion(true);
    const QString name = QStringLiteral("Production line diagnostics");
    const int floor = group_floor_width(QStringLiteral("en"), {QStringLiteral("A"), name});
    LevelFixture f(floor);
    f.level->set_rows({plain_row(0, QStringLiteral("A")), plain_row(1, name)}, {}, tr("en", "macro_edit"));
    EXPECT_EQ(f.row(1)->shown_text(), name);
    // Painting comes first because a row's tooltip is settled there. Without it, the empty tooltip
    // would prove nothing.
    f.row(1)->grab();
    EXPECT_TRUE(f.row(1)->toolTip().isEmpty());
}

// ---- Paint -------------------------------------------------------------------------

TEST(MacroLevelPaint, PolishFollowsTheThemeAndFocusPaintsTheSearchRing)
{
    for (const char* theme : {"dark", "light"}) {
        MotionAndTheme motion(true, QString::fromLatin1(theme));
        LevelFixture f(320);
        f.level->polish();
        f.level->set_rows({}, QStringLiteral("No string groups yet"), QStringLiteral("Edit"));
        // Read inside the loop, after the theme has been set, so the expected colours are those of
        // the theme being painted.
        const Tokens& t = tokens();
        EXPECT_TRUE(near_color(sample(*f.level->header, QPoint(150, 10)), t.canvas)) << theme;
        // y = 47 is the last line of the header, where the separator runs. For the empty row it is
        // y = 43, the last of its 44.
        EXPECT_TRUE(near_color(sample(*f.level->header, QPoint(150, 47)), t.line)) << theme;
        QWidget* empty = f.level->row_widgets()[0];
        EXPECT_TRUE(near_color(sample(*empty, QPoint(300, 10)), t.canvas)) << theme;
        EXPECT_TRUE(near_color(sample(*empty, QPoint(300, 43)), t.line)) << theme;
        // A field takes the focus only in an active window. Without this check, a window left
        // inactive would look like a missing focus ring.
        ASSERT_TRUE(test::show_active(f.parent));
        f.level->search_row->field->setFocus();
        QCoreApplication::processEvents();
        SearchRow* row = f.level->search_row;
        // Inside the field: the field fill; just outside it: the focus ring.
        EXPECT_TRUE(near_color(sample(*row, QPoint(200, 22)), t.field)) << theme;
        EXPECT_TRUE(near_color(sample(*row, QPoint(200, 5)), t.focus, 40)) << theme;
    }
}

}  // namespace
}  // namespace nv
