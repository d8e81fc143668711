// The view tab strip: model, selection, sizes, renaming, rebuilds from the
// tabs' own signals, overflow and the context menu.
#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/tab_strip.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nv {
namespace {

using test::MotionAndTheme;
using test::near_color;
using test::sample;

// The numbers start at 1, so names_of(3) gives "Window 1" to "Window 3" and the tab at index i
// carries the number i + 1.
QStringList names_of(int count, const QString& stem = QStringLiteral("Window "))
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(stem + QString::number(i + 1));
    return names;
}

// Puts a real strip into a shown window, because the tests read geometry, visibility and focus.
// Tests fill it through model(), which also settles it. Where a handler has to rebuild the strip
// itself, it calls set_model() directly and the test calls settle() afterwards.
class TabStripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(800, 120);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        strip = new TabStrip;
        // The layout was created on the window, so adding the strip makes the window its parent.
        // The window then deletes it, and the fixture must not.
        layout->addWidget(strip);
        // Takes up the spare height, so the strip stays at the top instead of being stretched over
        // all 120 pixels.
        layout->addStretch(1);
        // A fatal failure here keeps the test body from running. The focus checks further down
        // need an active window.
        ASSERT_TRUE(test::show_active(window));
    }
    // An empty closable list leaves the tabs with their close buttons; the close test relies on
    // that when it clicks them.
    void model(const QStringList& names, int current = 0, const QList<bool>& closable = {})
    {
        strip->set_model(names, current, closable, {});
        settle();
    }
    // Lets posted work run: the overflow pass and the freeing of old tabs.
    void settle()
    {
        // Three steps are needed: processEvents() does not by itself carry out deleteLater()
        // requests, so these are sent by name, and the last call runs whatever the deletions
        // posted in turn.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // Counts the tabs that still exist as descendants of the strip, not those in its model. A
    // replaced tab that was never freed would show up here as a number above the model's.
    int live_tabs() const { return static_cast<int>(strip->findChildren<ViewTab*>().size()); }
    void double_click_label(int index) { QTest::mouseDClick(strip->tab(index)->label(), Qt::LeftButton); }

    // Declared before the window, so it is constructed before the widgets and destroyed after
    // them.
    MotionAndTheme motion{true};
    QWidget window;
    TabStrip* strip = nullptr;
};

TEST_F(TabStripTest, EmptyModelLeavesNothingToSelect)
{
    model({});
    // Attached after the rebuild, so it watches just the setCurrentIndex() call below.
    QSignalSpy changed(strip, &TabStrip::currentChanged);
    EXPECT_EQ(strip->count(), 0);
    EXPECT_EQ(live_tabs(), 0);
    EXPECT_FALSE(strip->indicator()->isVisible());
    EXPECT_FALSE(strip->left_btn()->isVisible());
    EXPECT_FALSE(strip->right_btn()->isVisible());
    strip->setCurrentIndex(2);
    // With no tabs the index reads 0, not -1. Code that uses it to fetch a tab has to look at
    // count() first.
    EXPECT_EQ(strip->currentIndex(), 0);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(TabStripTest, CurrentIndexIsClampedAndEmitsOnlyOnChange)
{
    QSignalSpy changed(strip, &TabStrip::currentChanged);
    // With three tabs the valid indexes are 0 to 2, so 7 becomes 2, -4 becomes 0 and 1 stays. Keep
    // {1, 1} last: the lines after the loop start from tab 1 being current.
    const struct {
        int given;
        int current;
    } cases[] = {{7, 2}, {-4, 0}, {1, 1}};
    for (const auto& c : cases) {
        model(names_of(3), c.given);
        EXPECT_EQ(strip->currentIndex(), c.current) << c.given;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(strip->tab(i)->selected(), i == c.current);
    }
    EXPECT_EQ(changed.count(), 0);  // rebuilds emit nothing

    // Tab 1 is already current from the last case, so this is no change and no signal may come.
    strip->setCurrentIndex(1);
    EXPECT_EQ(changed.count(), 0);
    // 9 is clamped to 2 before it is announced, so listeners receive the index really selected and
    // not the one asked for.
    strip->setCurrentIndex(9);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);
    // Blocking silences the signal but not the change: the index still moves to 0.
    strip->blockSignals(true);
    strip->setCurrentIndex(0);
    strip->blockSignals(false);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(strip->currentIndex(), 0);
}

TEST_F(TabStripTest, PressingATabSelectsAndFocusesIt)
{
    model(names_of(3));
    QSignalSpy changed(strip, &TabStrip::currentChanged);
    // Presses near the tab's corner; without a position mouseClick() would hit the centre.
    QTest::mouseClick(strip->tab(2), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(strip->currentIndex(), 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(strip->tab(2)->hasFocus());
}

TEST_F(TabStripTest, TabWidthFollowsTheNameWithinItsBounds)
{
    // Measured with the same font helper as the tabs, so the expected widths hold whichever font
    // the machine supplies.
    const QFontMetrics metrics(chrome_font(14));
    const QString long_name = QStringLiteral("A very long display window name indeed");
    const struct {
        QString name;
        bool closable;
    } cases[] = {{QStringLiteral("A"), true},
                 {QStringLiteral("A"), false},
                 {QStringLiteral("Window 1"), true},
                 {QStringLiteral("Window 1"), false},
                 {long_name, true}};
    for (const auto& c : cases) {
        model({c.name}, 0, {c.closable});
        // 16 pixels are added to the text and 20 more for a close button, then the sum is held
        // between 72 and 160. A name 50 pixels wide gives 86 when closable; without the button it
        // gives 66, which is raised to 72.
        const int expected = std::clamp(16 + metrics.horizontalAdvance(c.name) + (c.closable ? 20 : 0), 72,
                                        160);
        ViewTab* tab = strip->tab(0);
        EXPECT_EQ(tab->width(), expected) << c.name.toStdString() << c.closable;
        EXPECT_EQ(tab->height(), 32);
        EXPECT_EQ(tab->close_btn()->isVisible(), c.closable);
    }
    // The tab is fetched again because every model() call replaces the tabs. The long name came
    // last in the loop, so it reaches the upper bound: the label ends in an ellipsis and the
    // tooltip holds the full name.
    ViewTab* tab = strip->tab(0);
    EXPECT_EQ(tab->width(), 160);
    EXPECT_TRUE(tab->label()->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(test::shown_tooltip(tab->toolTip()), long_name);
}

TEST_F(TabStripTest, NamesShowLiterally)
{
    model({test::MARKUP_NAME});
    ViewTab* tab = strip->tab(0);
    // QLabel's default format detects rich text by content, so a name that looks like markup would
    // be rendered instead of shown.
    EXPECT_EQ(tab->label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(tab->label()->full_text(), test::MARKUP_NAME);
    EXPECT_EQ(test::shown_tooltip(tab->toolTip()), test::MARKUP_NAME);
    EXPECT_EQ(test::shown_tooltip(tab->label()->toolTip()), test::MARKUP_NAME);
    RoundedMenu* menu = strip->make_menu(0);
    // The third argument is the close button's tooltip, the first the rename entry. The menu
    // already exists when the labels change, and the caller deletes it.
    strip->set_menu_labels(test::MARKUP_NAME, QStringLiteral("Close"), test::MARKUP_NAME);
    EXPECT_EQ(test::shown_tooltip(tab->close_btn()->toolTip()), test::MARKUP_NAME);
    delete menu;
}

TEST_F(TabStripTest, IndicatorRunsAlongTheCurrentTabsBottom)
{
    for (const char* theme : {"dark", "light"}) {
        MotionAndTheme guard(true, QString::fromLatin1(theme));
        // The strip was built before this theme was set, so it has to take up the new colours
        // before they are sampled.
        strip->restyle();
        model(names_of(3), 1);
        const QRect tab = strip->tab(1)->geometry();
        const QRect bar = strip->indicator()->geometry();
        EXPECT_EQ(bar.left(), tab.left());
        EXPECT_EQ(bar.width(), tab.width());
        EXPECT_EQ(bar.height(), 2);
        // QRect::bottom() is the last row inside the rectangle. For a 32-pixel tab starting at 0
        // that is 31, so the bar covers rows 30 and 31 of the tab.
        EXPECT_EQ(bar.bottom(), tab.bottom());
        // Sampled on the strip: the indicator, and the selected tab's face.
        const QPoint in_strip = strip->indicator()->mapTo(strip, QPoint(bar.width() / 2, 1));
        EXPECT_TRUE(near_color(sample(*strip, in_strip), tokens().primary)) << theme;
        const QPoint face = strip->tab(1)->mapTo(strip, QPoint(tab.width() - 3, 12));
        EXPECT_TRUE(near_color(sample(*strip, face), tokens().selected)) << theme;
    }
}

// ---- Renaming ----------------------------------------------------------------

TEST_F(TabStripTest, EscapeEndsARenameWithoutTheHandler)
{
    int calls = 0;
    strip->set_rename_handler([&calls](int, const QString&) {
        ++calls;
        return QString();
    });
    // One closable and one fixed tab, to show that ending a rename brings the close button back
    // just where there was one.
    model(names_of(2), 0, {true, false});
    for (const int index : {0, 1}) {
        double_click_label(index);
        ViewTab* tab = strip->tab(index);
        EXPECT_EQ(strip->edited(), index);
        // The double click also selects: tab 1 becomes current although the model started on tab
        // 0.
        EXPECT_EQ(strip->currentIndex(), index);
        EXPECT_TRUE(tab->editor()->isVisible());
        EXPECT_TRUE(tab->editor()->hasFocus());
        EXPECT_EQ(tab->editor()->text(), tab->name());
        EXPECT_FALSE(tab->label()->isVisible());
        EXPECT_FALSE(tab->close_btn()->isVisible());

        QTest::keyClick(tab->editor(), Qt::Key_Escape);
        EXPECT_EQ(strip->edited(), -1);
        EXPECT_FALSE(tab->editor()->isVisible());
        EXPECT_TRUE(tab->label()->isVisible());
        EXPECT_EQ(tab->close_btn()->isVisible(), index == 0);
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(TabStripTest, LosingTheFocusEndsARename)
{
    model(names_of(2));
    double_click_label(1);
    // No settle() follows, so the rename must end within the focus change itself.
    strip->tab(0)->setFocus();
    EXPECT_EQ(strip->edited(), -1);
    EXPECT_TRUE(strip->tab(1)->label()->isVisible());
}

TEST_F(TabStripTest, RejectedNameReopensTheEditorWithTheError)
{
    QList<std::pair<int, QString>> calls;
    // The handler's answer decides the outcome: an empty string accepts the name, other text
    // rejects it and becomes the error shown.
    strip->set_rename_handler([&calls](int index, const QString& text) {
        calls.append({index, text});
        return QStringLiteral("The name is taken");
    });
    model(names_of(3));
    double_click_label(1);
    QLineEdit* editor = strip->tab(1)->editor();
    editor->setText(QStringLiteral("Window 3"));
    QTest::keyClick(editor, Qt::Key_Return);

    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0], std::make_pair(1, QStringLiteral("Window 3")));
    EXPECT_EQ(strip->edited(), 1);
    EXPECT_TRUE(editor->isVisible());
    // The rejected text is dropped and the editor starts over from the tab's present name.
    EXPECT_EQ(editor->text(), QStringLiteral("Window 2"));
    EXPECT_EQ(test::shown_tooltip(editor->toolTip()), QStringLiteral("The name is taken"));
    EXPECT_TRUE(editor->styleSheet().contains(
        QStringLiteral("border-bottom: 2px solid %1").arg(tokens().error.name())));

    // The editor now holds the unchanged name "Window 2", and Return still asks the handler.
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(calls.size(), 2);
}

TEST_F(TabStripTest, RebuildDuringARenameDropsItSilently)
{
    int calls = 0;
    strip->set_rename_handler([&calls](int, const QString&) {
        ++calls;
        return QString();
    });
    model(names_of(2));
    double_click_label(0);
    // Replacing the tabs takes away the open editor. That must not count as a commit, so the
    // handler stays uncalled.
    model(names_of(3));
    EXPECT_EQ(strip->edited(), -1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(live_tabs(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(strip->tab(i)->editor()->isVisible());
}

// The owner answers a rename or a close by rebuilding the strip from inside
// the tab's own signal; the old tab must outlive that signal.
TEST_F(TabStripTest, AcceptedRenameRebuildsFromInsideTheEditorsReturn)
{
    QStringList names = names_of(3);
    strip->set_rename_handler([&](int index, const QString& text) {
        names[index] = text;
        // Uses set_model() and not model(), whose settle() would force the old tab's deletion
        // while its signal is still being delivered.
        strip->set_model(names, index, {}, {});
        return QString();
    });
    model(names, 0);
    double_click_label(2);
    strip->tab(2)->editor()->setText(QStringLiteral("Renamed"));
    QTest::keyClick(strip->tab(2)->editor(), Qt::Key_Return);
    settle();
    EXPECT_EQ(live_tabs(), 3);
    EXPECT_EQ(strip->tab(2)->name(), QStringLiteral("Renamed"));
    EXPECT_EQ(strip->currentIndex(), 2);
    EXPECT_EQ(strip->edited(), -1);
}

TEST_F(TabStripTest, RejectedRenameAfterARebuildReopensTheNewTab)
{
    strip->set_rename_handler([this](int, const QString&) {
        // Return comes from the old tab, but the error arrives after the rebuild. The editor
        // therefore has to be reopened by index, on the tab now at 1.
        strip->set_model(names_of(3), 1, {}, {});
        return QStringLiteral("No");
    });
    model(names_of(3));
    double_click_label(1);
    QTest::keyClick(strip->tab(1)->editor(), Qt::Key_Return);
    settle();
    EXPECT_EQ(live_tabs(), 3);
    EXPECT_EQ(strip->edited(), 1);
    EXPECT_TRUE(strip->tab(1)->editor()->isVisible());
    EXPECT_EQ(test::shown_tooltip(strip->tab(1)->editor()->toolTip()), QStringLiteral("No"));
}

TEST_F(TabStripTest, CloseRebuildsFromInsideTheCloseButtonsClick)
{
    QStringList names = names_of(4);
    QList<int> closed;
    QObject::connect(strip, &TabStrip::closeRequested, strip, [&](int index) {
        closed.append(index);
        names.removeAt(index);
        // Closing index 1 of four leaves Windows 1, 3 and 4 with Window 3 current. Closing index 2
        // then passes 2 for a strip of two tabs, which is clamped to 1.
        strip->set_model(names, index, {}, {});
    });
    model(names, 0);
    QTest::mouseClick(strip->tab(1)->close_btn(), Qt::LeftButton);
    settle();
    EXPECT_EQ(closed, QList<int>{1});
    EXPECT_EQ(live_tabs(), 3);
    EXPECT_EQ(strip->tab(1)->name(), QStringLiteral("Window 3"));
    QTest::mouseClick(strip->tab(2)->close_btn(), Qt::LeftButton);
    settle();
    EXPECT_EQ(closed, (QList<int>{1, 2}));
    EXPECT_EQ(live_tabs(), 2);
}

// ---- Overflow ----------------------------------------------------------------

TEST_F(TabStripTest, ArrowsShowOnlyWhileTheTabsOverflow)
{
    model(names_of(10, QStringLiteral("Display window ")), 9);
    // Ten tabs take at most 10 x 160 = 1600 pixels and fit in 2000. In the 420 used below they
    // cannot, since even the minimum is 10 x 72 = 720.
    window.resize(2000, 120);
    settle();
    EXPECT_FALSE(strip->left_btn()->isVisible());
    EXPECT_FALSE(strip->right_btn()->isVisible());

    window.resize(420, 120);
    settle();
    EXPECT_TRUE(strip->left_btn()->isVisible());
    EXPECT_TRUE(strip->right_btn()->isVisible());
    // The current, last tab stays in view.
    QWidget* port = strip->scroll()->viewport();
    // Mapped into the viewport's coordinates, so containment means the whole tab is visible and
    // not merely part of it.
    const QRect shown = QRect(strip->tab(9)->mapTo(port, QPoint(0, 0)), strip->tab(9)->size());
    EXPECT_TRUE(port->rect().contains(shown)) << shown.x() << " " << port->width();

    QScrollBar* bar = strip->scroll()->horizontalScrollBar();
    const int before = bar->value();
    QTest::mouseClick(strip->left_btn(), Qt::LeftButton);
    // The value is read straight after the click, so the step must apply at once; near the left
    // end it is cut off at the minimum.
    EXPECT_EQ(bar->value(), std::max(bar->minimum(), before - TabStrip::SCROLL_STEP));
    QTest::mouseClick(strip->right_btn(), Qt::LeftButton);
    EXPECT_EQ(bar->value(), before);

    window.resize(2000, 120);
    settle();
    EXPECT_FALSE(strip->left_btn()->isVisible());
}

TEST_F(TabStripTest, OneTabNeverOverflowsOnItsWidthAlone)
{
    // A tab is never wider than 160 pixels, so a single one fits into 200.
    window.resize(200, 120);
    model({QStringLiteral("Only")});
    EXPECT_FALSE(strip->left_btn()->isVisible());
}

// ---- Context menu and labels -------------------------------------------------

TEST_F(TabStripTest, MenuOffersCloseOnlyForAClosableTab)
{
    model(names_of(2), 0, {true, false});
    QSignalSpy closes(strip, &TabStrip::closeRequested);
    QSignalSpy logs(strip, &TabStrip::logRequested);
    const QString zh = QStringLiteral("zh");
    // No labels were set, so the expected texts are the strip's initial Chinese ones.
    const struct {
        int index;
        QStringList texts;
    } cases[] = {{0, {tr(zh, "rename_window"), tr(zh, "menu_window_log"), tr(zh, "close")}},
                 {1, {tr(zh, "rename_window"), tr(zh, "menu_window_log")}}};
    for (const auto& c : cases) {
        std::unique_ptr<RoundedMenu> menu(strip->make_menu(c.index));
        QStringList texts;
        for (QAction* action : menu->actions())
            texts.append(action->text());
        EXPECT_EQ(texts, c.texts) << c.index;
        EXPECT_GE(menu->minimumWidth(), 160);
        menu->actions().at(1)->trigger();
        EXPECT_EQ(logs.last().at(0).toInt(), c.index);
        if (c.texts.size() == 3) {
            menu->actions().at(2)->trigger();
            EXPECT_EQ(closes.last().at(0).toInt(), c.index);
        }
        // Rename is triggered last because it opens the editor; Escape then closes it before the
        // next case. Nothing answers closeRequested here, so both tabs stay and index 1 remains
        // valid.
        menu->actions().at(0)->trigger();
        EXPECT_EQ(strip->edited(), c.index);
        QTest::keyClick(strip->tab(c.index)->editor(), Qt::Key_Escape);
    }
    EXPECT_EQ(closes.count(), 1);
}

TEST_F(TabStripTest, MenuLabelsAndCloseTooltipFollowTheLanguage)
{
    model(names_of(2));
    const QString zh = QStringLiteral("zh"), en = QStringLiteral("en");
    EXPECT_EQ(test::shown_tooltip(strip->tab(0)->close_btn()->toolTip()), tr(zh, "close"));
    // Changes tabs that already exist: the tooltip of tab 1 is checked without a rebuild in
    // between.
    strip->set_menu_labels(tr(en, "rename_window"), tr(en, "close"), tr(en, "close"),
                           tr(en, "menu_window_log"));
    EXPECT_EQ(test::shown_tooltip(strip->tab(1)->close_btn()->toolTip()), QStringLiteral("Close"));
    std::unique_ptr<RoundedMenu> menu(strip->make_menu(0));
    EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("Window log"));
    // An empty log label keeps the last one.
    strip->set_menu_labels(QStringLiteral("R"), QStringLiteral("C"), QStringLiteral("C"));
    menu.reset(strip->make_menu(0));
    EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("Window log"));
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("R"));
}

}  // namespace
}  // namespace nv
