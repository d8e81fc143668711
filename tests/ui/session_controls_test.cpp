// The session page's drop-down, fields and check mark, and the form metrics
// they share: wrapping, sizing, shown texts, menus and field values.
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/forms/form_style.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_field.h"
#include "ui/forms/session_page.h"
#include "ui/qt_print.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/outside_text.h"

#include <QFocusEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <climits>

namespace nv {
namespace {

using form_style::wrap_lines;
using test::MotionAndTheme;
using test::near_color;
using test::sample;

QFont note_font() { return chrome_font(form_style::NOTE_PX); }

// Expected widths in these tests are computed from this measure, not written as pixels, so they
// follow whichever font is installed.
int advance(const QString& text, const QFont& font = chrome_font(form_style::CONTROL_PX))
{
    return QFontMetrics(font).horizontalAdvance(text);
}

// A text at least `width` px wide in the control font.
QString text_wider_than(int width, const QString& unit = QStringLiteral("W"))
{
    QString text;
    // The loop goes on while the text just fits, so the result is strictly wider than the width
    // and is sure to be cut there.
    while (advance(text) <= width)
        text += unit;
    return text;
}

// ---- wrap_lines ------------------------------------------------------------------

struct WrapCase {
    // Becomes part of the gtest name, so it may hold letters, digits and underscores and must be
    // unique in its table.
    const char* name;
    QString text;
    int width;  // -1: the advance of "WWW" in the note font
    QStringList lines;
};

// gtest finds this by argument lookup and prints the name when a case fails, instead of the raw
// bytes of the struct.
void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }

class WrapLines : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapLines, BreaksBetweenCharactersWithinTheWidth)
{
    const WrapCase& c = GetParam();
    // The -1 is resolved while the test runs, because font metrics need the GUI application, which
    // may not exist yet when gtest evaluates the case table.
    const int width = c.width < 0 ? advance(QStringLiteral("WWW"), note_font()) : c.width;
    EXPECT_EQ(wrap_lines(c.text, width, note_font()), c.lines);
}

// The first text splits at each \n into "  ab \r", an empty piece, "\t cd  " and another empty
// piece. Trimming takes the \r away and empty pieces are dropped, leaving "ab" and "cd". A \r
// without \n stays in the text. Each emoji is two UTF-16 units, so a cut between units instead of
// characters would break it in half.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapLines,
    ::testing::Values(
        WrapCase{"paragraphs_trimmed_empty_dropped",
                 QStringLiteral("  ab \r\n\n\t cd  \n"),
                 400,
                 {QStringLiteral("ab"), QStringLiteral("cd")}},
        WrapCase{"long_word_cut_between_characters",
                 QStringLiteral("WWWWWWWW"),
                 -1,
                 {QStringLiteral("WWW"), QStringLiteral("WWW"), QStringLiteral("WW")}},
        WrapCase{"lone_cr_is_no_break", QStringLiteral("a\rb"), 400, {QStringLiteral("a\rb")}},
        // Width 0 wraps as 8: each wide character alone on its line.
        WrapCase{"width_zero_is_eight", QStringLiteral("WW"), 0, {QStringLiteral("W"), QStringLiteral("W")}},
        WrapCase{"surrogate_pair_kept_whole",
                 QStringLiteral("\U0001F600\U0001F600"),
                 0,
                 {QStringLiteral("\U0001F600"), QStringLiteral("\U0001F600")}},
        WrapCase{"blank_only_gives_nothing", QStringLiteral(" \n \r\n "), 400, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormMetrics, ButtonWidthIsTextAdvancePlus24AtLeast32)
{
    ChromeButton bare;
    // No text gives 0 + 24, which is raised to 32. The "i" also stays at 32, as its advance is at
    // most 8 px.
    EXPECT_EQ(button_width(bare), 32);
    ChromeButton narrow;
    narrow.set_label(QStringLiteral("i"));
    EXPECT_EQ(button_width(narrow), 32);
    ChromeButton browse;
    browse.set_label(QStringLiteral("Browse"));
    EXPECT_EQ(button_width(browse), browse.fontMetrics().horizontalAdvance(QStringLiteral("Browse")) + 24);
}

TEST(FormMetrics, MenuStyleSheetFollowsTheActiveTheme)
{
    for (const char* theme : {"dark", "light"}) {
        MotionAndTheme guard(true, QString::fromLatin1(theme));
        // Built again under each theme, so a sheet kept from the dark pass would fail in the light
        // one wherever the colours differ.
        const QString sheet = form_style::menu_qss();
        EXPECT_TRUE(sheet.contains(hex(tokens().raised))) << theme;
        EXPECT_TRUE(sheet.contains(hex(tokens().hover))) << theme;
        EXPECT_TRUE(sheet.contains(chrome_css_family())) << theme;
    }
}

TEST(FormMetrics, SwatchIconIsADotInASixteenPixelSquare)
{
    for (const qreal dpr : {1.0, 1.5}) {
        const QImage image =
            _swatch_icon(QStringLiteral("#FF0000"), dpr).pixmap(QSize(16, 16), dpr).toImage();
        // The image is in device pixels: 16 at a ratio of 1.0 and 24 at 1.5.
        EXPECT_EQ(image.width(), qRound(16 * dpr));
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(255, 0, 0));
        // A transparent corner with a solid centre tells a dot from a filled square.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    }
}

TEST(StatusDot, HidesOnlyWhenAColourItHadIsRemoved)
{
    StatusDot dot;
    dot.show();
    EXPECT_TRUE(dot.isVisible());
    // set_color reports whether the colour changed. Clearing a dot that has no colour changes
    // nothing, so it returns false and leaves the dot visible; clearing the green one below
    // returns true and hides it.
    EXPECT_FALSE(dot.set_color({}));
    EXPECT_TRUE(dot.isVisible());
    EXPECT_TRUE(dot.set_color(QStringLiteral("#00FF00")));
    EXPECT_FALSE(dot.set_color(QStringLiteral("#00FF00")));
    EXPECT_TRUE(dot.set_color({}));
    EXPECT_FALSE(dot.isVisible());
}

// ---- SessionChoice ---------------------------------------------------------------

TEST(SessionChoice, EmitsOnlyForARealSelectionChange)
{
    SessionChoice choice;
    QSignalSpy spy(&choice, &SessionChoice::currentIndexChanged);
    choice.addItem(QStringLiteral("a"), 1);
    choice.addItem(QStringLiteral("b"), 2);
    // The first item added becomes current by itself, and the count below shows that this emits
    // nothing.
    EXPECT_EQ(choice.currentIndex(), 0);
    // Three calls that must be ignored: the index already current, one past the end, and -1, which
    // does not deselect.
    choice.setCurrentIndex(0);
    choice.setCurrentIndex(5);
    choice.setCurrentIndex(-1);
    EXPECT_EQ(spy.count(), 0);
    choice.setCurrentIndex(1);
    ASSERT_EQ(spy.count(), 1);
    // takeFirst also empties the spy, so the later counts start again from zero.
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 1);
    {
        // Blocking silences the signal but the index still moves, which is how a choice can be set
        // from code without a reaction.
        const QSignalBlocker blocker(&choice);
        choice.setCurrentIndex(0);
    }
    EXPECT_EQ(choice.currentIndex(), 0);
    // Clearing is silent as well, although the current index goes from 0 to -1.
    choice.clear();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(choice.currentIndex(), -1);
    EXPECT_FALSE(choice.currentData().isValid());
    EXPECT_EQ(choice.itemText(0), QString());
}

TEST(SessionChoice, FindsDataWithNumbersByValue)
{
    SessionChoice choice;
    choice.addItem(QStringLiteral("none"));
    choice.addItem(QStringLiteral("9600"), 9600);
    choice.addItem(QStringLiteral("name"), QStringLiteral("COM3"));
    // Numbers match across types, so an int stored as 9600 is found by a double or a 64-bit
    // integer of the same value.
    EXPECT_EQ(choice.findData(9600.0), 1);
    EXPECT_EQ(choice.findData(qlonglong(9600)), 1);
    EXPECT_EQ(choice.findData(QStringLiteral("COM3")), 2);
    // An invalid QVariant finds the item that was added without data, here row 0, and does not
    // mean "not found".
    EXPECT_EQ(choice.findData(QVariant()), 0);
    EXPECT_EQ(choice.findData(115200), -1);
    // Changing the text leaves the data alone, so the item is still found by its number.
    choice.setItemText(1, QStringLiteral("9 600"));
    EXPECT_EQ(choice.itemText(1), QStringLiteral("9 600"));
    EXPECT_EQ(choice.findData(9600), 1);
}

TEST(SessionChoice, ShortChoiceSizesToItsWidestTextWithinBounds)
{
    // The width a short choice needs besides its text. The sum is then held between SHORT_MIN and
    // SHORT_MAX.
    const int chrome = form_style::CHOICE_CHROME + CHOICE_TEXT_SLACK;
    SessionChoice empty;
    EXPECT_EQ(empty.size(), QSize(SHORT_MIN, 32));
    empty.addItem(QString());
    EXPECT_EQ(empty.width(), SHORT_MIN);

    SessionChoice mid;
    const QString text = QStringLiteral("115200 baud rate");
    mid.addItem(QStringLiteral("x"));
    mid.addItem(text);
    // Checks the premise of the next line: if the text fitted within the minimum, the width would
    // be SHORT_MIN and the sum would not be tested.
    ASSERT_GT(advance(text) + chrome, SHORT_MIN);
    EXPECT_EQ(mid.width(), advance(text) + chrome);
    SessionChoice swatched(SessionChoice::Mode::Short, true);
    swatched.addItem(text);
    // A swatch needs extra room, and with it this text may reach the upper bound, hence the min.
    EXPECT_EQ(swatched.width(), std::min(SHORT_MAX, advance(text) + chrome + SWATCH_EXTRA));

    SessionChoice wide_text;
    const QString long_text = text_wider_than(300);
    wide_text.addItem(long_text);
    EXPECT_EQ(wide_text.width(), SHORT_MAX);
    EXPECT_TRUE(wide_text.shown_text().endsWith(QChar(0x2026)));
    // The tooltip carries the full text because the shown one is cut; once the choice is cleared
    // it must be empty again.
    EXPECT_EQ(wide_text.toolTip(), long_text);
    wide_text.clear();
    EXPECT_EQ(wide_text.width(), SHORT_MIN);
    EXPECT_TRUE(wide_text.toolTip().isEmpty());

    SessionChoice wide(SessionChoice::Mode::Wide);
    wide.addItem(long_text);
    EXPECT_EQ(wide.height(), 32);
    // A wide choice takes its width from the layout, so its long text does not size it.
    EXPECT_EQ(wide.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

TEST(SessionChoice, OutsideTextTooltipIsLiteral)
{
    SessionChoice choice(SessionChoice::Mode::Wide);
    // Narrow enough to cut the name, so the choice has a tooltip to check. Qt shows a tooltip that
    // looks like markup as rich text, so the name has to be escaped to appear as typed.
    choice.resize(80, 32);
    choice.addItem(test::MARKUP_NAME);
    EXPECT_EQ(test::shown_tooltip(choice.toolTip()), test::MARKUP_NAME);
}

struct StatusTextCase {
    const char* name;
    int width;        // of a wide choice
    bool label_fits;  // whether "  busy" alone is narrower than the text width
};

void PrintTo(const StatusTextCase& c, std::ostream* out) { *out << c.name; }

class StatusText : public ::testing::TestWithParam<StatusTextCase> {};

// The text is a description followed by two spaces and the state label. When it is too long the
// ellipsis should fall in the description and keep "  busy" whole; when even the label does not
// fit, the text is cut as a whole and loses its ending.
TEST_P(StatusText, KeepsThePortStateWholeWhileTheDescriptionIsCut)
{
    const QString ending = QStringLiteral("  busy");
    const QString text = QStringLiteral("/dev/ttyUSB0 Some very long device description") + ending;
    SessionChoice choice(SessionChoice::Mode::Wide);
    choice.setFixedWidth(GetParam().width);
    choice.addItem(text, QStringLiteral("/dev/ttyUSB0"));
    choice.set_status_color(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("#FF0000"),
                            QStringLiteral("busy"));
    // The text's share of the width: the choice's own chrome and 24 px more are taken off, the
    // latter because a status colour is set.
    const int room = choice.width() - form_style::CHOICE_CHROME - 24;
    // Guards the case itself, since another font could make the label fit where the table says it
    // does not.
    ASSERT_EQ(advance(ending) < room, GetParam().label_fits);
    const QString shown = choice.shown_text();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(shown.endsWith(ending), GetParam().label_fits) << shown.toStdString();
    EXPECT_LE(advance(shown), room);
}

// The second width mirrors the sum in the test, chrome, 24 and then 20 px left for text, which is
// too little for "  busy".
INSTANTIATE_TEST_SUITE_P(Widths, StatusText,
                         ::testing::Values(StatusTextCase{"room_for_label", 200, true},
                                           StatusTextCase{"label_too_wide", 44 + 24 + 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionChoice, StatusColoursShowOnlyForTheirItemsAndGoWithClear)
{
    MotionAndTheme guard(true);
    SessionChoice choice(SessionChoice::Mode::Wide);
    choice.resize(200, 32);
    choice.addItem(QStringLiteral("COM1"), QStringLiteral("COM1"));
    // The dot's centre, x 161 in a choice 200 px wide, at half of its 32 px height.
    const QPoint dot(200 - 44 + 5, 16);
    // A colour may be set for data that no item has. It is accepted, but must not show on the
    // current item.
    choice.set_status_color(QStringLiteral("COM9"), QStringLiteral("#FF0000"));
    EXPECT_FALSE(near_color(sample(choice, dot), QColor(255, 0, 0), 10));
    choice.set_status_color(QStringLiteral("COM1"), QStringLiteral("#FF0000"));
    EXPECT_TRUE(near_color(sample(choice, dot), QColor(255, 0, 0), 10));
    // Clearing drops the colours with the items, so adding the same port again shows no dot until
    // a new colour is set.
    choice.clear();
    choice.addItem(QStringLiteral("COM1"), QStringLiteral("COM1"));
    EXPECT_FALSE(near_color(sample(choice, dot), QColor(255, 0, 0), 10));
}

TEST(SessionChoice, SwatchPaintsTheGetterColourForNonZeroData)
{
    MotionAndTheme guard(true);
    SessionChoice choice(SessionChoice::Mode::Short, true);
    choice.addItem(QStringLiteral("none"), 0);
    choice.addItem(QStringLiteral("red"), QStringLiteral("#FF0000"));
    // The getter turns an item's data into its colour; here the data is the colour text itself.
    choice.set_swatch([](const QVariant& data) { return data.toString(); });
    // The point (18, 16), inside the swatch at the left of the choice.
    const QPoint square(10 + 8, 16);
    EXPECT_FALSE(near_color(sample(choice, square), QColor(255, 0, 0), 10));
    choice.setCurrentIndex(1);
    EXPECT_TRUE(near_color(sample(choice, square), QColor(255, 0, 0), 2));
}

// Puts a wide choice into a real, active window, because opening the menu and taking the focus
// depend on one. The window owns the choice as its child and deletes it.
class ChoiceMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(400, 200);
        choice = new SessionChoice(SessionChoice::Mode::Wide, false, &window);
        choice->setGeometry(20, 20, 300, 32);
        ASSERT_TRUE(test::show_active(window));
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early, and an open popup would then carry over into the
        // next one.
        if (choice->menu_open())
            choice->menu()->close();
    }
    // Collects the row widgets of a status menu in order. Actions without a widget are skipped, so
    // a plain menu gives an empty list. The pointers let a test tell whether rows were kept or
    // rebuilt.
    QList<StatusMenuRow*> rows() const
    {
        QList<StatusMenuRow*> found;
        for (QAction* action : choice->menu()->actions())
            if (auto* widget_action = qobject_cast<QWidgetAction*>(action))
                found.append(qobject_cast<StatusMenuRow*>(widget_action->defaultWidget()));
        return found;
    }

    MotionAndTheme guard{true};
    QWidget window;
    SessionChoice* choice = nullptr;
};

TEST_F(ChoiceMenu, KeysToggleTheMenuBelowTheChoice)
{
    choice->addItem(QStringLiteral("a & b"), 1);
    choice->addItem(QStringLiteral("c"), 2);
    QSignalSpy opened(choice, &SessionChoice::popupOpened);
    QSignalSpy closed(choice, &SessionChoice::popupClosed);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Down, Qt::Key_F4}) {
        QTest::keyClick(choice, key);
        ASSERT_TRUE(choice->menu_open()) << key;
        // The menu opens 4 px below the choice, which is 32 px high.
        EXPECT_EQ(choice->menu()->pos(), choice->mapToGlobal(QPoint(0, 36)));
        // The same key is sent to the choice again, not to the menu, and must close it. Five keys
        // therefore give five openings and five closings.
        QTest::keyClick(choice, key);
        EXPECT_FALSE(choice->menu_open()) << key;
    }
    EXPECT_EQ(opened.count(), 5);
    EXPECT_EQ(closed.count(), 5);
    // Up is not one of the opening keys, and it must not step the selection either.
    QTest::keyClick(choice, Qt::Key_Up);
    EXPECT_FALSE(choice->menu_open());
    EXPECT_EQ(choice->currentIndex(), 0);
}

TEST_F(ChoiceMenu, PlainMenuShowsTextsLiterallyAndSelects)
{
    choice->addItem(QStringLiteral("a & b"), 1);
    choice->addItem(QStringLiteral("c"), 2);
    choice->setCurrentIndex(1);
    QTest::mouseClick(choice, Qt::LeftButton);
    ASSERT_TRUE(choice->menu_open());
    // A click gives the choice the focus too, so the keyboard can carry on from there.
    EXPECT_TRUE(choice->hasFocus());
    const QList<QAction*> actions = choice->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    // QAction reads a lone & as a mnemonic mark, so the item's text has to pass through menu_text
    // to show it.
    EXPECT_EQ(actions[0]->text(), menu_text(QStringLiteral("a & b")));
    // The menu opens on the current item, index 1, and triggering the other action then moves the
    // selection to 0.
    EXPECT_EQ(choice->menu()->activeAction(), actions[1]);
    actions[0]->trigger();
    EXPECT_EQ(choice->currentIndex(), 0);
}

TEST_F(ChoiceMenu, DisabledOrEmptyChoiceOpensNothing)
{
    // The choice has no items yet at this point, which is the empty half of the test.
    QTest::keyClick(choice, Qt::Key_Space);
    EXPECT_FALSE(choice->menu_open());
    choice->addItem(QStringLiteral("a"));
    choice->setEnabled(false);
    QTest::keyClick(choice, Qt::Key_Space);
    EXPECT_FALSE(choice->menu_open());
}

TEST_F(ChoiceMenu, StatusMenuRowsFollowNewStatesInPlaceAndRebuildForNewPorts)
{
    choice->addItem(test::MARKUP_NAME, QStringLiteral("A"));
    choice->addItem(QStringLiteral("B"), QStringLiteral("B"));
    // One coloured item is enough to get rows with dots for the whole menu; B has no colour, so
    // its dot is empty.
    choice->set_status_color(QStringLiteral("A"), QStringLiteral("#00FF00"));
    QTest::keyClick(choice, Qt::Key_Space);
    ASSERT_TRUE(choice->menu_open());
    const QList<StatusMenuRow*> before = rows();
    ASSERT_EQ(before.size(), 2);
    EXPECT_EQ(before[0]->findChild<QLabel*>()->textFormat(), Qt::PlainText);
    EXPECT_EQ(before[0]->dot().color(), QStringLiteral("#00FF00"));
    EXPECT_EQ(before[1]->dot().color(), QString());

    // Same ports, new text and state: refill_menu must update the existing rows, and comparing the
    // pointers proves that they are the same widgets.
    choice->setItemText(1, QStringLiteral("B  busy"));
    choice->set_status_color(QStringLiteral("B"), QStringLiteral("#FF0000"));
    choice->refill_menu();
    ASSERT_TRUE(choice->menu_open());
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(before[1]->text(), QStringLiteral("B  busy"));
    EXPECT_EQ(before[1]->dot().color(), QStringLiteral("#FF0000"));

    // A third port changes the set of items, so the rows are made anew while the menu stays open.
    // The pointers in before must not be used after this refill.
    choice->addItem(QStringLiteral("C"), QStringLiteral("C"));
    choice->refill_menu();
    ASSERT_TRUE(choice->menu_open());
    const QList<StatusMenuRow*> after = rows();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[2]->data, QVariant(QStringLiteral("C")));

    // Clicking the row widget itself must select its item and close the menu.
    QTest::mouseClick(after[2], Qt::LeftButton);
    EXPECT_EQ(choice->currentIndex(), 2);
    EXPECT_FALSE(choice->menu_open());
}

// ---- SessionField ----------------------------------------------------------------

void leave(SessionField& field)
{
    // The event is sent straight to the field, so losing the focus can be tested without a shown
    // window that had it.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&field, &out);
}

// Types each character as a key press; QTest knows keys for ASCII only.
void type(QWidget& widget, const QString& text)
{
    for (const QChar c : text) {
        // Control characters pass this test as well: "\b" becomes a Backspace press, which the
        // cases use to delete the start text.
        if (c.unicode() < 0x80) {
            QTest::keyClick(&widget, char(c.unicode()));
            continue;
        }
        // Other characters go in as the text of an event with no known key, so the field sees them
        // as keyboard input and can refuse them.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(&widget, &press);
    }
}

struct FieldCase {
    const char* name;
    bool ranged;    // 10 .. INT_MAX, else no range
    QString start;  // text set before the steps, empty for none
    QString typed;  // typed key by key
    Qt::Key key;    // pressed after typing, Qt::Key_unknown for none
    bool leave;     // then the field loses the focus
    QString text;   // shown afterwards
    int value;
    // The values of valueChanged in order, one for each step that gave a new value in range.
    QList<int> emitted;
};

void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

class NumberField : public ::testing::TestWithParam<FieldCase> {};

// Runs one case in a fixed order: range, start value, typing, one key, leaving.
TEST_P(NumberField, TypesStepsAndReverts)
{
    const FieldCase& c = GetParam();
    SessionField field(SessionField::Kind::Number);
    // Without a range the field takes at most five digits, emits nothing and ignores Up: typing
    // 1234567 shows 12345, before and after leaving. An empty field reads as -1.
    if (c.ranged)
        field.setRange(10, INT_MAX);
    if (!c.start.isEmpty())
        field.setValue(c.start.toInt());
    // The spy is attached after the start value is set, so that step is not among the emitted
    // values.
    QSignalSpy spy(&field, &SessionField::valueChanged);
    type(field, c.typed);
    if (c.key != Qt::Key_unknown)
        QTest::keyClick(&field, c.key);
    // Leaving puts a text outside the range back to the last value that was inside it, or to the
    // low end if there was none.
    if (c.leave)
        leave(field);
    EXPECT_EQ(field.text(), c.text);
    EXPECT_EQ(field.value(), c.value);
    QList<int> emitted;
    for (const QList<QVariant>& args : spy)
        emitted.append(args.at(0).toInt());
    EXPECT_EQ(emitted, c.emitted);
}

// Both texts are made of Unicode decimal digits, so a check with QChar::isDigit alone would let
// them in.
const QString ARABIC_INDIC = QStringLiteral("\u0661\u0662\u0663");
const QString FULL_WIDTH = QStringLiteral("\uFF11\uFF12");

// Typing 12345678901 first emits at 12, since 1 is below the low of 10, and the eleventh digit is
// refused. With ten nines the last one passes INT_MAX, so emission stops at 999999999 and leaving
// restores that. Starting from 30, two Backspaces and a 3 leave 3, out of range, so Up counts from
// the last good value and gives 31. On an empty field Up counts from the low end: 10 + 1 = 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberField,
    ::testing::Values(
        FieldCase{"ten_digits_with_range",
                  true,
                  {},
                  QStringLiteral("12345678901"),
                  Qt::Key_unknown,
                  false,
                  QStringLiteral("1234567890"),
                  1234567890,
                  {12, 123, 1234, 12345, 123456, 1234567, 12345678, 123456789, 1234567890}},
        FieldCase{"int_max_accepted",
                  true,
                  {},
                  QStringLiteral("2147483647"),
                  Qt::Key_unknown,
                  true,
                  QStringLiteral("2147483647"),
                  INT_MAX,
                  {21, 214, 2147, 21474, 214748, 2147483, 21474836, 214748364, INT_MAX}},
        FieldCase{"beyond_int_reverts_to_last",
                  true,
                  {},
                  QStringLiteral("9999999999"),
                  Qt::Key_unknown,
                  true,
                  QStringLiteral("999999999"),
                  999999999,
                  {99, 999, 9999, 99999, 999999, 9999999, 99999999, 999999999}},
        FieldCase{"below_low_reverts_to_low",
                  true,
                  {},
                  QStringLiteral("5"),
                  Qt::Key_unknown,
                  true,
                  QStringLiteral("10"),
                  10,
                  {}},
        FieldCase{"below_low_reverts_to_last",
                  true,
                  QStringLiteral("42"),
                  QStringLiteral("\b\b5"),
                  Qt::Key_unknown,
                  true,
                  QStringLiteral("42"),
                  42,
                  {}},
        FieldCase{
            "up_on_empty_steps_from_low", true, {}, {}, Qt::Key_Up, false, QStringLiteral("11"), 11, {11}},
        FieldCase{"up_steps_from_last_when_outside",
                  true,
                  QStringLiteral("30"),
                  QStringLiteral("\b\b3"),
                  Qt::Key_Up,
                  false,
                  QStringLiteral("31"),
                  31,
                  {31}},
        FieldCase{"down_on_low_stays",
                  true,
                  QStringLiteral("10"),
                  {},
                  Qt::Key_Down,
                  false,
                  QStringLiteral("10"),
                  10,
                  {}},
        FieldCase{"up_on_high_stays",
                  true,
                  QStringLiteral("2147483647"),
                  {},
                  Qt::Key_Up,
                  false,
                  QStringLiteral("2147483647"),
                  INT_MAX,
                  {}},
        FieldCase{"no_range_five_digits_never_reverts",
                  false,
                  {},
                  QStringLiteral("1234567"),
                  Qt::Key_Up,
                  true,
                  QStringLiteral("12345"),
                  12345,
                  {}},
        FieldCase{"no_range_empty_reads_minus_one", false, {}, {}, Qt::Key_unknown, true, {}, -1, {}},
        FieldCase{"arabic_indic_digits_refused", true, {}, ARABIC_INDIC, Qt::Key_unknown, false, {}, -1, {}},
        FieldCase{"full_width_digits_refused", false, {}, FULL_WIDTH, Qt::Key_unknown, false, {}, -1, {}},
        FieldCase{"letters_refused",
                  false,
                  {},
                  QStringLiteral("1a2"),
                  Qt::Key_unknown,
                  false,
                  QStringLiteral("12"),
                  12,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberFieldValue, ReadsAsciiDigitsOnly)
{
    SessionField field(SessionField::Kind::Number);
    // With the validator gone, value() has to judge the text on its own.
    field.setValidator(nullptr);  // the text as another source sets it
    // Blanks around the number are accepted, signs are not, and a single foreign digit spoils the
    // whole text. 2147483648 is one more than INT_MAX and gives -1 instead of wrapping. Zero is a
    // real value, which is why -1 stands for none.
    const std::pair<QString, int> cases[] = {
        {QStringLiteral(" 42 "), 42},       {ARABIC_INDIC, -1},         {FULL_WIDTH, -1},
        {QStringLiteral("4\u06602"), -1},   {QStringLiteral("-3"), -1}, {QStringLiteral("+3"), -1},
        {QStringLiteral("2147483648"), -1}, {QStringLiteral("0"), 0},
    };
    for (const auto& [text, value] : cases) {
        field.setText(text);
        EXPECT_EQ(field.value(), value) << text.toStdString();
    }
}

TEST(NumberFieldValue, ReturnIsConsumed)
{
    SessionField field(SessionField::Kind::Number);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&field, &press);
    // QLineEdit passes Return on to its parent, where a dialog would press its default button, so
    // the field has to accept the key itself.
    EXPECT_TRUE(press.isAccepted());
}

TEST(SessionFieldShape, SizesByKind)
{
    SessionField number(SessionField::Kind::Number);
    EXPECT_EQ(number.sizeHint(), QSize(72, 32));
    EXPECT_EQ(number.width(), NUMBER_W);
    EXPECT_EQ(number.height(), 32);
    EXPECT_EQ(number.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    SessionField text;
    EXPECT_EQ(text.sizeHint(), QSize(32, 32));
    EXPECT_EQ(text.minimumSizeHint(), QSize(32, 32));
    EXPECT_EQ(text.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // Framing lifts the fixed NUMBER_W: the resize to 200 now takes effect, and the digits move
    // from the right to the left.
    number.set_framed(true);
    number.resize(200, 32);
    EXPECT_EQ(number.width(), 200);
    EXPECT_EQ(number.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
}

TEST(SessionFieldShape, LongTextShowsItsStartWithoutFocus)
{
    SessionField field;
    field.resize(120, 32);
    const QString path = QStringLiteral("/home/user/logs/") + QString(200, u'x');
    field.setText(path);
    // A line edit scrolls to its cursor, so a cursor at 0 keeps the start of the path in view.
    // Leaving the field must bring it back there from the end.
    EXPECT_EQ(field.cursorPosition(), 0);
    field.setCursorPosition(path.size());
    leave(field);
    EXPECT_EQ(field.cursorPosition(), 0);
}

TEST(SessionFieldShape, FramedUnitTextSitsAtTheRightEnd)
{
    MotionAndTheme guard(true);
    SessionField field(SessionField::Kind::Number);
    field.set_framed(true);
    field.resize(160, 32);
    field.show();
    EXPECT_EQ(field.textMargins(), QMargins(12, 0, 12, 0));
    field.setSuffix(QStringLiteral("ms"));
    ASSERT_NE(field.suffix_label(), nullptr);
    // The unit's text plus 2 px. If "ms" measures 18, the label is 20 wide, starts at 160 - 12 -
    // 20 = 128, and the right text margin becomes 32 so digits do not run under it.
    const int unit = advance(QStringLiteral("ms")) + 2;
    EXPECT_EQ(field.suffix_label()->geometry(), QRect(160 - 12 - unit, 0, unit, 32));
    EXPECT_EQ(field.textMargins(), QMargins(12, 0, unit + 12, 0));
    EXPECT_EQ(field.suffix_label()->textFormat(), Qt::PlainText);
    // Clicks on the unit have to pass through to the field below, to place the cursor there.
    EXPECT_TRUE(field.suffix_label()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // At 20 px the unit's position would come out below the left margin, so it is held at 12.
    field.resize(20, 32);
    EXPECT_EQ(field.suffix_label()->x(), 12);
}

// ---- SessionMark -----------------------------------------------------------------

TEST(SessionMark, FillsWithTheAccentOnlyWhenCheckedAndEnabled)
{
    for (const char* theme : {"dark", "light"}) {
        MotionAndTheme guard(true, QString::fromLatin1(theme));
        // A blue parent makes an unfilled box easy to tell: sampling the host shows blue through
        // the mark wherever it paints nothing.
        QWidget host;
        host.setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(0, 0, 255));
        host.setPalette(palette);
        host.resize(16, 16);
        // Declared after host, so it is destroyed first and the parent does not try to delete an
        // object on the stack.
        SessionMark mark(&host);
        mark.set_label(QStringLiteral("&Show time"));
        EXPECT_EQ(mark.text(), QStringLiteral("&Show time"));
        // A button normally takes a shortcut from the & in its text. Here the & is part of the
        // label, so no shortcut may appear.
        EXPECT_TRUE(mark.shortcut().isEmpty());
        // Inside the box but above the check mark, so it shows the fill; (7, 10) below lies on the
        // mark itself, with a wide tolerance for its smoothed edges.
        const QPoint inside(8, 3);
        EXPECT_TRUE(near_color(sample(host, inside), QColor(0, 0, 255))) << theme;
        mark.setChecked(true);
        EXPECT_TRUE(near_color(sample(host, inside), tokens().primary)) << theme;
        EXPECT_TRUE(near_color(sample(host, QPoint(7, 10)), QColor(255, 255, 255), 40)) << theme;
        // The mark is still checked here, so this shows that disabling alone removes the fill.
        mark.setEnabled(false);
        EXPECT_TRUE(near_color(sample(host, inside), QColor(0, 0, 255))) << theme;
    }
}

}  // namespace
}  // namespace nv
