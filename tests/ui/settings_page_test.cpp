// The settings page kit: the choice's width, selection and menu, the field's
// width, the rows' heights and placement on both screens, their focus and
// error painting, revealing rows, the page's fitting under its host, and
// opening and closing with and without motion.
#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/forms/form_style.h"
#include "ui/forms/settings_controls.h"
#include "ui/forms/settings_page.h"
#include "ui/qt_print.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dialogs.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace nv {
namespace {

using test::MotionAndTheme;
using test::near_color;
using test::sample;

// One Chinese character. Repeated, it gives long texts without spaces, so wrapping has to break
// between characters.
const QChar HAN(0x4E2D);

// Width in the interface font, measured afresh on every call, so that a font set with set_ui_font
// counts at once.
int advance(const QString& text, int px = form_style::CONTROL_PX)
{
    return QFontMetrics(chrome_font(px)).horizontalAdvance(text);
}

// A text of about `pixels` wide in the control font.
QString text_of_width(int pixels)
{
    QString text;
    // Stops before the letter that would pass the limit, so the result is never wider than asked
    // and less than one letter short. A limit below one letter gives an empty text.
    while (advance(text + u'm') <= pixels)
        text += u'm';
    return text;
}

// Looks a screen up by its platform name; the tests ask for "plain" and "scaled". Null when there
// is none, which callers must assert before use.
QScreen* screen_named(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

// Whether any pixel of the area is close to the colour.
bool shows_color(QWidget& widget, const QRect& area, const QColor& color, int slack = 24)
{
    // The widget is grabbed once and then searched, so all pixels come from the same moment.
    const QImage image = test::snapshot(widget);
    const qreal ratio = image.devicePixelRatio();
    // The area is in the widget's logical pixels while the image is in device pixels, hence the
    // ratio. At a ratio of 2, x = 10 reads column 20 and column 21 is skipped, which is fine for
    // text and icons but could miss a single device pixel. The area has to lie within the widget.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near_color(image.pixelColor(int(x * ratio), int(y * ratio)), color, slack))
                return true;
    return false;
}

// A window that counts how it is dimmed.
class FakeHost : public QWidget, public ScrimHost {
public:
    void show_scrim() override { ++shows; }
    void hide_scrim() override { ++hides; }
    // Calls are counted instead of keeping a flag, so that dimming or undimming twice shows up in
    // a test.
    int shows = 0;
    int hides = 0;
};

// ---- SettingsChoice --------------------------------------------------------------

struct WidthCase {
    const char* name;
    // A function, so that the fonts are measured when the case runs and not when the table is
    // built.
    std::function<QStringList()> items;
    // The index to select, or -1 for a choice without items.
    int current;
    // Works out the expected outer width from the items.
    std::function<int(const QStringList&)> width;
    bool tip;  // the current text shows as tooltip
};

// GoogleTest finds this by its argument type and prints the case's name in place of its raw bytes.
void PrintTo(const WidthCase& c, std::ostream* out) { *out << c.name; }

class SettingsChoiceWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(SettingsChoiceWidth, FollowsTheWidestItemWithinBounds)
{
    const WidthCase& c = GetParam();
    SettingsChoice choice;
    const QStringList items = c.items();
    for (const QString& item : items)
        choice.addItem(item);
    choice.setCurrentIndex(c.current);
    const int w = c.width(items);
    EXPECT_EQ(choice.size(), QSize(w, 32));
    // value() gives an empty text for index -1, so the empty case needs no branch.
    const QString current = items.value(c.current);
    EXPECT_EQ(test::shown_tooltip(choice.toolTip()), c.tip ? current : QString());
    // Of the width, 44 px are kept for margins and the chevron. At the limit of 240 the text has
    // 196 px before it is cut.
    EXPECT_EQ(choice.shown_text(), QFontMetrics(chrome_font(14)).elidedText(current, Qt::ElideRight, w - 44));
    // Without items the choice has to fall back to its least width and drop the tooltip of the
    // text it showed.
    choice.clear();
    EXPECT_EQ(choice.size(), QSize(96, 32));
    EXPECT_TRUE(choice.toolTip().isEmpty());
}

// The lower bound holds for texts up to 52 px, since 52 + 44 = 96.
int at_least(const QStringList&) { return 96; }
// The upper bound is reached by texts from 196 px on, since 196 + 44 = 240.
int at_most(const QStringList&) { return 240; }
// Applies no bounds itself, so it only suits cases whose widest item lies between 52 and 196 px.
int fitted(const QStringList& items)
{
    int widest = 0;
    for (const QString& item : items)
        widest = std::max(widest, advance(item));
    return widest + 44;
}

// The cases cover both bounds and the range between. A 30 px item needs about 74 px and gets 96,
// one of 120 px gets about 164, and one of 300 px would need about 344 and gets 240.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsChoiceWidth,
    ::testing::Values(
        WidthCase{"empty", [] { return QStringList(); }, -1, at_least, false},
        WidthCase{"item_of_30px", [] { return QStringList{text_of_width(30)}; }, 0, at_least, false},
        WidthCase{"item_of_120px",
                  [] {
                      // The short item comes first, so a width taken from the first item alone
                      // would fail.
                      return QStringList{QStringLiteral("x"), text_of_width(120)};
                  },
                  1, fitted, false},
        WidthCase{"item_of_300px_current",
                  [] {
                      // The long item is current and gets cut, so its full text has to be in the
                      // tooltip.
                      return QStringList{text_of_width(300), QStringLiteral("x")};
                  },
                  0, at_most, true},
        WidthCase{"item_of_300px_not_current",
                  [] {
                      // Same items, but the short one is current. The width still follows the long
                      // item, while the text shown fits and needs no tooltip.
                      return QStringList{text_of_width(300), QStringLiteral("x")};
                  },
                  1, at_most, false},
        WidthCase{"markup_is_literal", [] { return QStringList{test::MARKUP_NAME + text_of_width(300)}; }, 0,
                  at_most, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsChoice, FollowsTheInterfaceFontAtSync)
{
    SettingsChoice choice;
    choice.addItem(text_of_width(120));
    const QString text = choice.itemText(0);
    const int plain = advance(text) + 44;
    EXPECT_EQ(choice.width(), plain);
    // The test syncs by hand after changing the font; the width is then measured again with the
    // new one.
    set_ui_font(QStringLiteral("DejaVu Sans Mono"));
    choice._sync_width();
    const int mono = std::clamp(advance(text) + 44, 96, 240);
    // The font is put back before the checks, because a failing ASSERT leaves the test and would
    // hand the font on to later tests. The choice keeps its monospace width until the next sync.
    set_ui_font({});
    // With equal widths the checks below would pass without any sync.
    ASSERT_NE(mono, plain) << "the fonts should differ";
    EXPECT_EQ(choice.width(), mono);
    choice._sync_width();
    EXPECT_EQ(choice.width(), plain);
}

TEST(SettingsChoice, EmitsOnlyForARealSelectionChange)
{
    SettingsChoice choice;
    QSignalSpy changed(&choice, &SettingsChoice::currentIndexChanged);
    EXPECT_EQ(choice.currentIndex(), -1);
    EXPECT_FALSE(choice.currentData().isValid());
    choice.addItem(QStringLiteral("Dark"), QStringLiteral("dark"));
    choice.addItem(QStringLiteral("Light"), QStringLiteral("light"));
    choice.addItem(QStringLiteral("On"), true);
    choice.addItem(QStringLiteral("None"));
    // The first item added becomes current by itself, and the count of 0 below shows that this
    // sends no signal.
    EXPECT_EQ(choice.currentIndex(), 0);
    EXPECT_EQ(choice.currentText(), QStringLiteral("Dark"));
    EXPECT_EQ(choice.currentData(), QVariant(QStringLiteral("dark")));
    // Three requests that must change nothing: the index already current, one past the last of
    // four items, and -1, which does not clear the selection as it would in a QComboBox.
    choice.setCurrentIndex(0);
    choice.setCurrentIndex(4);
    choice.setCurrentIndex(-1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(choice.currentIndex(), 0);
    choice.setCurrentIndex(1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toInt(), 1);
    {
        // Blocking silences the signal but the selection still moves, so a caller can load a value
        // without being told of its own change.
        const QSignalBlocker blocker(choice);
        choice.setCurrentIndex(2);
    }
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(choice.currentIndex(), 2);
    EXPECT_EQ(choice.findData(QStringLiteral("light")), 1);
    // Data is compared as a variant, so a bool is found as well as a text.
    EXPECT_EQ(choice.findData(true), 2);
    EXPECT_EQ(choice.findData(QStringLiteral("sepia")), -1);
    EXPECT_EQ(choice.itemText(3), QStringLiteral("None"));
    EXPECT_FALSE(choice.currentData().isNull());
    // The item was added without data, so its data is an invalid variant although an item is
    // current.
    choice.setCurrentIndex(3);
    EXPECT_FALSE(choice.currentData().isValid());
    EXPECT_TRUE(choice.itemText(9).isEmpty());
    choice.clear();
    EXPECT_EQ(choice.count(), 0);
    EXPECT_EQ(choice.currentIndex(), -1);
    EXPECT_TRUE(choice.currentText().isEmpty());
    // The two signals are from selecting 1 and 3. The blocked change and clear() added none.
    EXPECT_EQ(changed.count(), 2);
}

TEST(SettingsChoice, PaintsTheTextRightAlignedBeforeTheChevron)
{
    MotionAndTheme guard(true);
    QWidget window;
    window.resize(300, 80);
    auto* choice = new SettingsChoice(&window);
    choice->addItem(text_of_width(150));
    choice->addItem(QStringLiteral("x"));
    // The wide item sets the width and the one letter is shown, which leaves most of the text area
    // empty. That is what tells right alignment from left.
    choice->setCurrentIndex(1);
    choice->move(10, 10);
    ASSERT_TRUE(test::show_active(window));
    const int w = choice->width();
    // The text area starts 10 px in and is w - 44 wide, so it ends 34 px before the right edge. At
    // a width of 194 it runs from 10 to 160.
    const int text_right = 10 + (w - 44);
    const Tokens& t = tokens();
    // Everything up to 20 px before the end of the text has to be free of the text colour.
    EXPECT_FALSE(shows_color(*choice, QRect(10, 8, text_right - 30, 16), t.fg, 40));
    EXPECT_TRUE(shows_color(*choice, QRect(text_right - 12, 8, 12, 16), t.fg, 40));
    // The chevron's square starts 26 px from the right edge, clear of the text area, and uses the
    // muted colour.
    EXPECT_TRUE(shows_color(*choice, QRect(w - 26, 8, 16, 16), t.muted, 40));
    // Compares a point inside the choice with one of the bare window: at rest the choice paints no
    // fill of its own.
    EXPECT_TRUE(near_color(sample(window, choice->pos() + QPoint(4, 4)), sample(window, QPoint(5, 5)), 2));
}

class SettingsChoiceMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(400, 200);
        choice = new SettingsChoice(&window);
        choice->move(20, 20);
        ASSERT_TRUE(test::show_active(window));
    }
    void TearDown() override
    {
        // A test that stops at a failed check can leave the menu open, and an open popup would
        // take the input of the next test.
        if (choice->menu_open())
            choice->menu()->close();
    }
    // Declared before the window, so it is in force while the window is built and is undone only
    // after the window is gone.
    MotionAndTheme guard{true};
    QWidget window;
    SettingsChoice* choice = nullptr;
};

TEST_F(SettingsChoiceMenu, PressOpensBelowWithLiteralTextsAndPressAgainCloses)
{
    choice->addItem(QStringLiteral("Salt & Pepper"), 1);
    choice->addItem(QStringLiteral("Plain"), 2);
    choice->setCurrentIndex(1);
    QSignalSpy changed(choice, &SettingsChoice::currentIndexChanged);
    QTest::mouseClick(choice, Qt::LeftButton);
    ASSERT_TRUE(choice->menu_open());
    EXPECT_TRUE(choice->hasFocus());
    QMenu* menu = choice->menu();
    // The choice is 32 px high and the menu opens 4 px below it, so its top is at 36.
    EXPECT_EQ(menu->pos(), choice->mapToGlobal(QPoint(0, 36)));
    EXPECT_EQ(menu->styleSheet(), form_style::menu_qss());
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    // A single ampersand in a menu text marks a shortcut letter, so it is doubled to appear as
    // one.
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Salt && Pepper"));
    // The menu opens with the current item active, so the keys start from there.
    EXPECT_EQ(menu->activeAction(), actions[1]);
    QTest::mouseClick(choice, Qt::LeftButton);
    EXPECT_FALSE(choice->menu_open());

    QTest::mouseClick(choice, Qt::LeftButton);
    ASSERT_TRUE(choice->menu_open());
    // A guarded pointer to the first menu, which turns null once that menu is deleted.
    const QPointer<QMenu> old = menu;
    // Each opening builds a new menu, so a pointer from menu() must not be kept across openings.
    EXPECT_NE(choice->menu(), menu);
    // Triggering the action stands for picking the item: it selects the index and sends one
    // signal.
    choice->menu()->actions()[0]->trigger();
    EXPECT_EQ(choice->currentIndex(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toInt(), 0);
    // A deleteLater() is only carried out by the event loop, so the pending deletions are run here
    // before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "the previous menu is deleted";
}

TEST_F(SettingsChoiceMenu, KeysToggleTheMenuAndOthersPassOn)
{
    choice->addItem(QStringLiteral("a"));
    choice->addItem(QStringLiteral("b"));
    choice->setFocus();
    // Each of the five keys has to work as a toggle, opening on the first press and closing on the
    // second.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Down, Qt::Key_F4}) {
        QTest::keyClick(choice, key);
        ASSERT_TRUE(choice->menu_open()) << key;
        QTest::keyClick(choice, key);
        EXPECT_FALSE(choice->menu_open()) << key;
    }
    // Up and a letter are not among the opening keys. They must neither open the menu nor step
    // through the items as in a QComboBox.
    QTest::keyClick(choice, Qt::Key_Up);
    QTest::keyClick(choice, Qt::Key_A);
    EXPECT_FALSE(choice->menu_open());
    EXPECT_EQ(choice->currentIndex(), 0);
}

TEST_F(SettingsChoiceMenu, EmptyChoiceOpensNothing)
{
    // Mouse and keyboard are both tried, as either could open an empty menu. Since nothing is
    // opened, menu() stays null.
    QTest::mouseClick(choice, Qt::LeftButton);
    QTest::keyClick(choice, Qt::Key_Space);
    EXPECT_FALSE(choice->menu_open());
    EXPECT_EQ(choice->menu(), nullptr);
}

// ---- SettingsField ---------------------------------------------------------------

TEST(SettingsField, TextWidthFollowsItsTextWithinBoundsAndNumberStays)
{
    SettingsField text;
    SettingsField number(SettingsField::Kind::Number);
    EXPECT_EQ(text.size(), QSize(140, 32));
    EXPECT_EQ(number.size(), QSize(72, 32));
    EXPECT_EQ(text.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_EQ(number.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // Taken from the field, so the expected width uses the font the field really has.
    const QFontMetrics metrics = text.fontMetrics();
    // The targets cross both bounds: 50 stays at 140, 150 and 180 follow the text with 20 px
    // added, and 300 stops at 220. The closing 60 shows that the field also shrinks again.
    for (const int target : {50, 150, 180, 300, 60}) {
        const QString value = text_of_width(target);
        text.setText(value);
        number.setText(value);
        const int expected = std::clamp(metrics.horizontalAdvance(value) + 20, 140, 220);
        EXPECT_EQ(text.width(), expected) << target;
        EXPECT_EQ(number.width(), 72) << target;
    }
}

TEST(SettingsField, ShowsTheStartOfALongTextWhenUnfocused)
{
    QWidget window;
    auto* field = new SettingsField(SettingsField::Kind::Text, &window);
    ASSERT_TRUE(test::show_active(window));
    const QString path = QStringLiteral("/very/long/path/to/a/folder/that/does/not/fit/in/the/field");
    // Showing the window may have focused its only field, and the cursor rule depends on focus.
    field->clearFocus();
    field->setText(path);
    EXPECT_EQ(field->cursorPosition(), 0);
    field->setFocus();
    // With focus the cursor goes to the end, as QLineEdit does by itself, so a user who is typing
    // is not thrown back to the start.
    field->setText(path);
    EXPECT_EQ(field->cursorPosition(), path.size());
    // Losing focus moves the cursor back to 0, which scrolls the start of the text into view.
    field->clearFocus();
    EXPECT_EQ(field->cursorPosition(), 0);
}

// Counts the key presses that reach it from its children.
class KeyCatcher : public QWidget {
public:
    // Qt offers a key to the parent when the child ignores it, so the count tells which keys the
    // field let through. Accepting ends the journey here.
    void keyPressEvent(QKeyEvent* event) override
    {
        ++presses;
        event->accept();
    }
    int presses = 0;
};

TEST(SettingsField, TextFieldKeepsReturnFromTheDialogNumberFieldPassesItOn)
{
    for (const auto kind : {SettingsField::Kind::Text, SettingsField::Kind::Number}) {
        KeyCatcher window;
        auto* field = new SettingsField(kind, &window);
        // Watched beside the parent's count, because a field could keep the key from the parent
        // and still report Return.
        QSignalSpy returned(field, &QLineEdit::returnPressed);
        ASSERT_TRUE(test::show_active(window));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter);
        const bool text = kind == SettingsField::Kind::Text;
        // Return and Enter are both sent, so a field that passes them on counts 2 and one that
        // keeps them counts 0.
        EXPECT_EQ(window.presses, text ? 0 : 2);
        EXPECT_EQ(returned.count(), text ? 0 : 2);
    }
}

// ---- rows: heights and placement on both screens ----------------------------------

enum class Control { Choice, Text, Number };

struct RowCase {
    const char* name;
    Control control;
    const char* name_key;  // a text key, or empty for the long name
    // The note for a language; empty for none.
    std::function<QString(const QString& lang)> note;
    int min_lines;  // the case must wrap to at least this many lines
};

// One row case on one screen in one language.
struct RowParam {
    RowCase c;
    const char* screen;
    const char* lang;
};

void PrintTo(const RowParam& p, std::ostream* out) { *out << p.c.name << " " << p.screen << " " << p.lang; }

class SettingsRowGeometry : public ::testing::TestWithParam<RowParam> {};

// The control is made without a parent and meant for add_row. The choice gets an item so that its
// width comes from a text; the fields stay empty at 140 and 72 px.
QWidget* make_control(Control control)
{
    switch (control) {
    case Control::Choice: {
        auto* choice = new SettingsChoice;
        choice->addItem(QStringLiteral("Microsoft YaHei UI"));
        return choice;
    }
    case Control::Text: return new SettingsField;
    case Control::Number: return new SettingsField(SettingsField::Kind::Number);
    }
    // Reached only by a value outside the enum. Leaving out a default lets the compiler warn when
    // a new kind is not handled.
    return nullptr;
}

TEST_P(SettingsRowGeometry, HeightPlacementAndNameFollowTheMetrics)
{
    const RowCase& c = GetParam().c;
    const QString lang = QString::fromLatin1(GetParam().lang);
    QScreen* screen = screen_named(QString::fromLatin1(GetParam().screen));
    ASSERT_NE(screen, nullptr);
    SettingsPage page;
    // Moved before it is shown, so that it opens on the wanted screen. The check of page.screen()
    // below makes sure the case does not run on the other one.
    page.move(screen->geometry().topLeft() + QPoint(40, 40));
    page.add_group(tr(lang, "theme"));
    SettingsRow* row = page.add_row(make_control(c.control));
    // An empty key selects 60 characters without spaces, too wide for the name's room beside a
    // choice.
    const QString name = *c.name_key ? tr(lang, c.name_key) : QString(60, HAN);
    row->set_name(name);
    const QString note = c.note(lang);
    row->set_note(note, true);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_EQ(page.screen(), screen);

    const int R = 560;
    EXPECT_EQ(row->width(), R);
    // Notes have 12 px on either side, which leaves 536 px. The expected lines come from the same
    // wrapping helper the kit offers, so the loop below measures each of them as a separate check.
    const QStringList lines = note.isEmpty() ? QStringList()
                                             : form_style::wrap_lines(note, R - 24, chrome_font(12));
    ASSERT_GE(lines.size(), c.min_lines);
    for (const QString& line : lines)
        EXPECT_LE(advance(line, 12), R - 24);
    const int n = int(lines.size());
    // A row without a note is 44 px high. With one it is 54 px plus 16 for each line: 70 for one
    // line, 86 for two.
    EXPECT_EQ(row->height(), n == 0 ? 44 : 54 + 16 * n);
    EXPECT_EQ(row->note_lines(), lines);
    const int cw = row->control->width();
    // The control sits 6 px from the top and 12 px from the right edge whatever the note's height.
    // A 72 px number field therefore starts at x = 476.
    EXPECT_EQ(row->control->geometry(), QRect(R - 12 - cw, 6, cw, 32));
    // The name gets what is left after two margins of 12, a gap of 16 and the control, but at
    // least 40 px. Beside a 72 px field that is 448 px.
    const int name_width = std::max(40, R - 12 - 16 - cw - 12);
    EXPECT_EQ(row->shown_name(),
              QFontMetrics(chrome_font(14, QFont::DemiBold)).elidedText(name, Qt::ElideRight, name_width));
    // Title bar 48, heading 32, the row, footer 48. With a note of two lines the page is 214 px
    // high.
    EXPECT_EQ(page.height(), 48 + 32 + row->height() + 48);
    page.hide();
}

QString no_note(const QString&) { return {}; }
QString scope_note(const QString& lang) { return tr(lang, "ui_font_scope"); }
QString error_note(const QString& lang) { return tr(lang, "err_bad_max_lines"); }
// The line break alone guarantees two lines, even where the hint fits on one.
QString hint_and_preview(const QString& lang)
{
    return tr(lang, "time_format_hint") + QStringLiteral("\n12:34:56.789");
}
// At 12 px these 90 characters take roughly 1080 px, about twice the room, so they must wrap
// although there is no space to break at.
QString long_han(const QString&) { return QString(90, HAN); }

// The last number is the least count of note lines. It keeps a wrapping case from passing
// unnoticed on a font narrow enough to need fewer.
const RowCase ROW_CASES[] = {
    {"plain_choice", Control::Choice, "ui_font", no_note, 0},
    {"scope_note_choice", Control::Choice, "ui_font", scope_note, 1},
    {"error_number", Control::Number, "max_lines", error_note, 1},
    {"hint_and_preview_text", Control::Text, "time_format", hint_and_preview, 2},
    {"han_note_wraps", Control::Number, "max_lines", long_han, 2},
    {"long_name_is_elided", Control::Choice, "", no_note, 0},
};

std::vector<RowParam> row_params()
{
    // Two screens, two languages and six rows give 24 runs.
    std::vector<RowParam> params;
    for (const char* screen : {"plain", "scaled"})
        for (const char* lang : {"zh", "en"})
            for (const RowCase& c : ROW_CASES)
                params.push_back({c, screen, lang});
    return params;
}

INSTANTIATE_TEST_SUITE_P(Screens, SettingsRowGeometry, ::testing::ValuesIn(row_params()),
                         [](const auto& info) {
                             // GoogleTest needs a unique name for each run, so all three parts go
                             // into it.
                             return std::string(info.param.c.name) + "_" + info.param.screen + "_"
                                    + info.param.lang;
                         });

TEST(SettingsRowPlacement, GrowingFieldMovesItsControlAndNarrowsTheName)
{
    // The page is never shown, so the placing has to be right without a layout pass or a paint.
    SettingsPage page;
    auto* field = new SettingsField;
    SettingsRow* row = page.add_row(field);
    const QString name = QString(40, HAN);
    row->set_name(name);
    const QFontMetrics names(chrome_font(14, QFont::DemiBold));
    // The 40 px are both margins and the gap. A field of 140 starts at 408 and leaves the name 420
    // px; one of 220 starts at 328 and leaves 340.
    const auto expect_at = [&](int w) {
        EXPECT_EQ(field->geometry(), QRect(560 - 12 - w, 6, w, 32));
        EXPECT_EQ(row->shown_name(), names.elidedText(name, Qt::ElideRight, 560 - 40 - w));
    };
    expect_at(140);
    // Setting the text is all the test does: the field widens to its limit and the row has to move
    // it to keep the right margin.
    field->setText(text_of_width(400));
    expect_at(220);
    field->setText(QStringLiteral("%t"));
    expect_at(140);
    // A control too wide for a name leaves the name its least width.
    auto* wide = new QWidget;
    // With 520 px taken, 560 - 40 - 520 leaves nothing for the name, so the least width of 40
    // applies.
    wide->setFixedWidth(520);
    SettingsRow* crowded = page.add_row(wide);
    crowded->set_name(name);
    EXPECT_EQ(crowded->shown_name(), names.elidedText(name, Qt::ElideRight, 40));
}

TEST(SettingsRowPlacement, ChoiceWidthChangeMovesItsControl)
{
    SettingsPage page;
    auto* choice = new SettingsChoice;
    SettingsRow* row = page.add_row(choice);
    row->set_name(QStringLiteral("Theme"));
    EXPECT_EQ(choice->geometry(), QRect(560 - 12 - 96, 6, 96, 32));
    // Adding the item widens the choice from 96 px, and the row must place it again without being
    // asked.
    choice->addItem(text_of_width(150));
    EXPECT_EQ(choice->geometry(), QRect(560 - 12 - choice->width(), 6, choice->width(), 32));
    EXPECT_GT(choice->width(), 96);
}

// ---- rows: focus, error notes, hover and presses ------------------------------------

struct NoteCase {
    const char* name;
    Control control;
    bool error;
};

void PrintTo(const NoteCase& c, std::ostream* out) { *out << c.name; }

class SettingsErrorNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(SettingsErrorNote, ColoursTheRingAndTheNoteInBothThemes)
{
    const NoteCase& c = GetParam();
    for (const char* theme : {"dark", "light"}) {
        // Made anew in each round and before the page, so the page is built under the theme being
        // tested.
        MotionAndTheme guard(true, QString::fromLatin1(theme));
        QCursor::setPos(QPoint(1500, 900));  // no hover fill
        SettingsPage page;
        SettingsRow* row = page.add_row(make_control(c.control));
        row->set_name(QStringLiteral("Window history"));
        row->set_note(QStringLiteral("Window history must be from 500 to 10240 lines"), c.error);
        EXPECT_EQ(row->error(), c.error);
        ASSERT_TRUE(test::show_active(page));
        row->control->setFocus();
        ASSERT_TRUE(row->control->hasFocus());
        const Tokens& t = tokens();
        const QRect control = row->control->geometry();
        // One pixel to the left of the control, half way down. The ring is outside the control and
        // sampled on the row.
        const QPoint ring(control.left() - 1, control.center().y());
        EXPECT_TRUE(near_color(sample(*row, ring), c.error ? t.error : t.focus, 40)) << theme;
        // The control's fill stays the same with and without an error; only the ring and the note
        // change colour.
        EXPECT_TRUE(near_color(sample(*row, control.topLeft() + QPoint(3, 3)), t.field, 4)) << theme;
        // The strip that holds the first note line, 12 px in and 42 px down.
        const QRect notes(12, 42, 300, 16);
        EXPECT_EQ(shows_color(*row, notes, t.error), c.error) << theme;
        EXPECT_EQ(shows_color(*row, notes, t.muted, 12), !c.error) << theme;
        // The last pixel row of each row is its separating line.
        EXPECT_TRUE(near_color(sample(*row, QPoint(300, row->height() - 1)), t.line, 2)) << theme;
        // Moving the focus away removes the ring even when the row has an error; the note alone
        // then carries the error colour.
        page.cancel_btn->setFocus();
        EXPECT_TRUE(near_color(sample(*row, ring), t.canvas, 4)) << theme;
        page.hide();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsErrorNote,
                         ::testing::Values(NoteCase{"choice_error", Control::Choice, true},
                                           NoteCase{"choice_hint", Control::Choice, false},
                                           NoteCase{"text_error", Control::Text, true},
                                           NoteCase{"text_hint", Control::Text, false},
                                           NoteCase{"number_error", Control::Number, true},
                                           NoteCase{"number_hint", Control::Number, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsRowInput, PressFocusesAnEnabledControlAndHoverFollowsThePointer)
{
    MotionAndTheme guard(true);
    SettingsPage page;
    auto* field = new SettingsField(SettingsField::Kind::Number);
    SettingsRow* row = page.add_row(field);
    auto* locked = new SettingsChoice;
    locked->setEnabled(false);
    SettingsRow* other = page.add_row(locked);
    ASSERT_TRUE(test::show_active(page));
    // The press lands on the left part of the row, away from the control, and must still focus it.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_TRUE(field->hasFocus());
    // A disabled control cannot take the focus, and the press must not take it from the field that
    // has it either.
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_FALSE(locked->hasFocus());
    EXPECT_TRUE(field->hasFocus());

    const QPoint inside(100, 20);
    // The real pointer is moved along with the hover event, so the row gets the same answer from
    // both.
    QCursor::setPos(row->mapToGlobal(inside));
    test::hover(*row, true);
    EXPECT_TRUE(row->hovered());
    EXPECT_TRUE(near_color(sample(*row, inside), tokens().hover));
    QCursor::setPos(QPoint(1500, 900));
    test::hover(*row, false);
    EXPECT_FALSE(row->hovered());
    EXPECT_TRUE(near_color(sample(*row, inside), tokens().canvas));
    // The pointer is now over the control, which lies inside the row, so the row must stay lit.
    QCursor::setPos(field->mapToGlobal(QPoint(10, 10)));
    test::hover(*field, true);
    EXPECT_TRUE(row->hovered());
    page.hide();
}

// A page that scrolls: a small host caps it.
class SettingsReveal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A height of 400 caps the rows' area at 320 px. The heading and twelve rows need 32 + 12
        // * 44 = 560, so the bar can reach 240.
        host.setGeometry(100, 100, 900, 400);
        host.show();
        page = new SettingsPage(&host);
        page->add_group(QStringLiteral("Log"));
        for (int i = 0; i < 12; ++i)
            rows.push_back(page->add_row(new SettingsField(SettingsField::Kind::Number)));
        ASSERT_TRUE(test::show_active(*page));
        // If the page did not scroll, the bar would stay at 0 and some of the tests would pass for
        // nothing.
        ASSERT_EQ(page->scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }
    void TearDown() override { page->hide(); }
    int bar() const { return page->scroll->verticalScrollBar()->value(); }
    // The value that shows the row's bottom 8 px above the viewport's.
    int bottom_value(const SettingsRow* row) const
    {
        // For the tenth row with a one-line note: it starts at 428 and is 70 px high, so 428 + 70
        // + 8 - 320 = 186. Call it after the note is set, since the note changes the height.
        return row->y() + row->height() + 8 - page->scroll->viewport()->height();
    }

    MotionAndTheme guard{true};
    // Parent of the page, so it deletes the page; the plain pointers below are not to be deleted.
    FakeHost host;
    SettingsPage* page = nullptr;
    std::vector<SettingsRow*> rows;
};

TEST_F(SettingsReveal, AnErrorOnTheFocusedRowScrollsItIntoViewOnTheNextTurn)
{
    SettingsRow* last = rows[9];
    last->control->setFocus();
    // Focusing may already have scrolled. Going back to the top makes sure that any later movement
    // comes from the note.
    page->scroll->verticalScrollBar()->setValue(0);
    last->set_note(QString(90, HAN), true);
    EXPECT_EQ(bar(), 0) << "waits for the layout";
    // Handles what the note has queued. Scrolling earlier would use the old row height and leave
    // the note's lower lines out of view.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar(), bottom_value(last));
    // The pixel column where the left side of the focus ring is drawn, to show that the revealed
    // row carries the error colour too.
    const QRect ring(last->control->geometry().topLeft() - QPoint(1, 0), QSize(1, 32));
    EXPECT_TRUE(near_color(sample(*last, ring.topLeft() + QPoint(0, 16)), tokens().error, 40));
}

TEST_F(SettingsReveal, HintsAndUnfocusedRowsStayWhereTheyAre)
{
    SettingsRow* last = rows[9];
    // An error on a row without focus must not scroll, or it would pull the view away from where
    // the user works.
    last->set_note(QStringLiteral("wrong"), true);
    rows[0]->control->setFocus();
    page->scroll->verticalScrollBar()->setValue(0);
    // The opposite case: the row has the focus, but a hint is no reason to scroll.
    rows[0]->set_note(QStringLiteral("a hint"), false);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar(), 0);
    // Focusing a row that shows an error reveals it all the same.
    last->control->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar(), bottom_value(last));
}

TEST_F(SettingsReveal, RevealRowScrollsUpWithItsMargin)
{
    // Starts at the bottom so that the row is above the view. Its top is at 32 + 2 * 44 = 120, so
    // the bar has to stop at 112.
    page->scroll->verticalScrollBar()->setValue(page->scroll->verticalScrollBar()->maximum());
    page->reveal_row(rows[2]);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar(), rows[2]->y() - 8);
}

// ---- the page: groups, fitting on both screens, painting --------------------------

TEST(SettingsPageGroups, OnlyLaterGroupsHaveAGapBeforeTheirHeading)
{
    SettingsPage page;
    SettingsHeading* first = page.add_group(QStringLiteral("Interface"));
    page.add_row(new SettingsChoice);
    SettingsHeading* second = page.add_group(QStringLiteral("Log"));
    SettingsRow* row = page.add_row(new SettingsField);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Headings are kept in the order they were added.
    EXPECT_EQ(page.headings(), (QList<SettingsHeading*>{first, second}));
    EXPECT_EQ(page.rows().size(), 2);
    EXPECT_EQ(first->geometry(), QRect(0, 0, 560, 32));
    const QList<SettingsGap*> gaps = page.body->findChildren<SettingsGap*>();
    ASSERT_EQ(gaps.size(), 1);
    // The gap follows the first heading and its row, so it starts at 32 + 44 = 76 and puts the
    // second heading at 92. None stands before the first heading.
    EXPECT_EQ(gaps[0]->geometry(), QRect(0, 32 + 44, 560, 16));
    EXPECT_EQ(second->y(), 32 + 44 + 16);
    EXPECT_EQ(row->y(), 32 + 44 + 16 + 32);
    EXPECT_EQ(page.height(), 48 + 32 + 44 + 16 + 32 + 44 + 48);
    // The page is found from a control deep inside it.
    EXPECT_EQ(_page_of(row->control), &page);
    page.hide();
}

struct FitCase {
    const char* name;
    int host;  // host height, 0 for no host
    int rows;  // plain rows under one heading
    bool scrolls;
};

struct FitParam {
    FitCase c;
    const char* screen;
};

void PrintTo(const FitParam& p, std::ostream* out) { *out << p.c.name << " " << p.screen; }

class SettingsPageFits : public ::testing::TestWithParam<FitParam> {};

TEST_P(SettingsPageFits, IsItsContentOrEightyPercentOfTheHostPlusTheBars)
{
    const FitCase& c = GetParam().c;
    QScreen* screen = screen_named(QString::fromLatin1(GetParam().screen));
    ASSERT_NE(screen, nullptr);
    MotionAndTheme guard(true);
    FakeHost host;
    // The height is at least 1 because a case without a host has 0 here; that window is then
    // neither shown nor made the parent.
    host.setGeometry(QRect(screen->geometry().topLeft() + QPoint(20, 20), QSize(800, std::max(1, c.host))));
    // Without a parent there is no height to measure against, so the page is as tall as its
    // content.
    SettingsPage page(c.host > 0 ? &host : nullptr);
    page.add_group(QStringLiteral("Log"));
    for (int i = 0; i < c.rows; ++i)
        page.add_row(new SettingsField(SettingsField::Kind::Number));
    if (c.host > 0)
        host.show();
    page.move(screen->geometry().topLeft() + QPoint(40, 40));
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const int content = 32 + 44 * c.rows;
    // Whole number division rounds down: 333 * 8 / 10 is 266.
    const int cap = c.host * 8 / 10;
    EXPECT_EQ(page.width(), 560);
    // The 96 px are the title bar and the footer, which stay outside the cap and do not scroll.
    EXPECT_EQ(page.height(), 96 + (c.scrolls ? cap : content));
    EXPECT_EQ(page.scroll->height(), c.scrolls ? cap : content);
    EXPECT_EQ(page.scroll->verticalScrollBarPolicy(),
              c.scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // When the page is capped only the view gets smaller; the body keeps its full height behind
    // it.
    EXPECT_GE(page.body->height(), content);
    // Qt stacks child widgets in the order of this list, so being last puts the edge above the
    // others, where none of them can paint over it.
    EXPECT_EQ(page.children().last()->metaObject()->className(), std::string("nv::PageEdge"));
    EXPECT_EQ(page.findChild<PageEdge*>()->geometry(), page.rect());
    page.hide();
}

// Thirty rows need 32 + 1320 = 1352 px, used in full without a host and cut to 800 with one of
// 1000. Seventeen is the most that fits there, as one more row would need 824.
const FitCase FIT_CASES[] = {
    {"no_host_no_cap", 0, 30, false}, {"fits_the_host", 1000, 8, false},
    {"just_fits", 1000, 17, false},                                             // 32 + 748 = 780 <= 800
    {"over_the_cap", 1000, 30, true}, {"odd_host_rounds_down", 333, 12, true},  // cap 266
};

std::vector<FitParam> fit_params()
{
    // Two screens and five cases give ten runs.
    std::vector<FitParam> params;
    for (const char* screen : {"plain", "scaled"})
        for (const FitCase& c : FIT_CASES)
            params.push_back({c, screen});
    return params;
}

INSTANTIATE_TEST_SUITE_P(Screens, SettingsPageFits, ::testing::ValuesIn(fit_params()), [](const auto& info) {
    return std::string(info.param.c.name) + "_" + info.param.screen;
});

TEST(SettingsPageFit, NotesGrowAndShrinkThePageAndHiddenRowsTakeNoRoom)
{
    MotionAndTheme guard(true);
    SettingsPage page;
    page.add_group(QStringLiteral("Log"));
    SettingsRow* row = page.add_row(new SettingsField(SettingsField::Kind::Number));
    SettingsRow* spare = page.add_row(new SettingsChoice);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const int before = page.height();
    EXPECT_EQ(before, 96 + 32 + 88);
    // Two lines make the row 86 px high, 42 more than before. The page has to follow within the
    // call, as no events are handled before the checks.
    row->set_note(QStringLiteral("first\nsecond"), true);
    EXPECT_EQ(row->height(), 86);
    EXPECT_EQ(page.height(), before + 42);
    // An empty note takes its room away again and brings the row back to 44 px.
    row->set_note({});
    EXPECT_EQ(row->height(), 44);
    EXPECT_EQ(page.height(), before);
    spare->hide();
    // The test asks for the new fit itself after hiding the row.
    page.refit();
    EXPECT_EQ(page.height(), before - 44);
    page.hide();
}

TEST(SettingsPageFit, OverTheCapNotesScrollInsteadOfGrowing)
{
    MotionAndTheme guard(true);
    FakeHost host;
    host.setGeometry(100, 100, 900, 400);
    host.show();
    SettingsPage page(&host);
    std::vector<SettingsRow*> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back(page.add_row(new SettingsChoice));
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Ten rows need 440 px, more than the 320 that a host of 400 allows, so the page is at its cap
    // before the note is set.
    EXPECT_EQ(page.height(), 96 + 320);
    rows[4]->set_note(QStringLiteral("one\ntwo"));
    EXPECT_EQ(page.height(), 96 + 320);
    // The note's extra 42 px go to the body, which can then be scrolled, and not to the page.
    EXPECT_EQ(page.body->minimumHeight(), 10 * 44 + 42);
    page.hide();
}

TEST(SettingsPagePaint, SurfaceBarsAndEdgeTakeTheThemeAtPolish)
{
    for (const char* theme : {"dark", "light"}) {
        MotionAndTheme guard(true);
        SettingsPage page;
        page.set_title(QStringLiteral("Preferences"));
        page.add_group(QStringLiteral("Interface"));
        auto* field = new SettingsField;
        page.add_row(field);
        page.add_group(QStringLiteral("Log"));
        page.add_row(new SettingsChoice);
        // The theme is switched after the page is built and before it is polished. Colours fixed
        // while building would be wrong in at least one of the two rounds.
        set_active(QString::fromLatin1(theme));
        page.polish();
        ASSERT_TRUE(test::show_active(page));
        const Tokens& t = tokens();
        EXPECT_EQ(page.windowTitle(), QStringLiteral("Preferences"));
        EXPECT_TRUE(field->styleSheet().contains(hex(t.fg))) << theme;
        EXPECT_TRUE(near_color(sample(page, QPoint(400, 30)), t.canvas)) << theme;
        // Row 47 is the last one of the title bar, and 31 px into the heading is the heading's
        // last one; both are lines.
        EXPECT_TRUE(near_color(sample(page, QPoint(300, 47)), t.line)) << theme;
        EXPECT_TRUE(near_color(sample(page, QPoint(300, 48 + 31)), t.line)) << theme;
        // The middle of the 16 px gap between the groups, below title bar, heading and one row,
        // where the plain surface shows.
        EXPECT_TRUE(near_color(sample(page, QPoint(300, 48 + 32 + 44 + 8)), t.canvas)) << theme;
        // The leftmost pixel column, half way down, belongs to the edge. The slack is wider here
        // than for the lines above.
        EXPECT_TRUE(near_color(sample(page, QPoint(0, page.height() / 2)), t.line, 24)) << theme;
        EXPECT_TRUE(shows_color(page, QRect(12, 12, 120, 24), t.fg, 40)) << theme;
        page.hide();
    }
}

// ---- the page: footer, focus order, opening and closing ---------------------------

TEST(SettingsPageChrome, FooterButtonsFitTheirLabelsAndChainAfterTheControls)
{
    MotionAndTheme guard(true);
    SettingsPage page;
    auto* first = new SettingsChoice;
    first->addItem(QStringLiteral("a"));
    auto* second = new SettingsField;
    page.add_row(first);
    page.add_row(second);
    // The labels are set before the refresh, so that the widths checked below belong to these
    // texts.
    page.cancel_btn->set_label(tr(QStringLiteral("zh"), "cancel"));
    page.ok_btn->set_label(QStringLiteral("Save & apply"));
    page.refresh_chrome();
    for (ChromeButton* button : {page.cancel_btn, page.ok_btn}) {
        EXPECT_EQ(button->width(),
                  std::max(32, button->fontMetrics().horizontalAdvance(button->text()) + 24));
        // QDialog makes its push buttons auto-default unless told otherwise, and a Return passed
        // on by a number field would then press one.
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
    EXPECT_EQ(page.ok_btn->role(), QStringLiteral("primary"));
    page.order_focus({first, second, page.cancel_btn, page.ok_btn});
    ASSERT_TRUE(test::show_active(page));
    first->setFocus();
    for (QWidget* next : std::initializer_list<QWidget*>{second, page.cancel_btn, page.ok_btn}) {
        // The key goes to whichever widget has the focus, so one wrong step also shows in those
        // after it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    const QRect ok = page.ok_btn->geometry();
    // The footer draws the focus ring just outside the button, so it is sampled on the footer, one
    // pixel to the left.
    EXPECT_TRUE(near_color(sample(*page.footer, QPoint(ok.left() - 1, ok.center().y())), tokens().focus, 40));
    page.hide();
}

TEST(SettingsPageLifecycle, ReducedMotionShowsAtOnceAndStillDimsTheHost)
{
    MotionAndTheme guard(true);
    FakeHost host;
    host.resize(900, 700);
    host.show();
    SettingsPage page(&host);
    page.add_row(new SettingsField);
    QSignalSpy accepted(&page, &QDialog::accepted);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // With reduced motion there is no fade to wait for, so the page counts as opened as soon as it
    // is shown.
    EXPECT_TRUE(page.opened());
    EXPECT_EQ(host.shows, 1);
    EXPECT_DOUBLE_EQ(page.windowOpacity(), 1.0);
    page.ok_btn->click();
    EXPECT_FALSE(page.isVisible());
    // The flag stays set after the page is hidden; it does not mean that a fade is still running.
    EXPECT_TRUE(page.closing());
    EXPECT_EQ(host.hides, 1);
    EXPECT_EQ(accepted.count(), 1);
}

TEST(SettingsPageLifecycle, ADerivedDialogMayTakeOverOk)
{
    MotionAndTheme guard(true);
    SettingsPage page;
    // The page connects OK to accept by itself. This works only while that connection is made with
    // these same two functions.
    QObject::disconnect(page.ok_btn, &QAbstractButton::clicked, &page, &QDialog::accept);
    int checks = 0;
    QObject::connect(page.ok_btn, &QAbstractButton::clicked, &page, [&] { ++checks; });
    QSignalSpy rejected(&page, &QDialog::rejected);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.ok_btn->click();
    EXPECT_EQ(checks, 1);
    // With accept disconnected nothing closes the page, so a dialog can check its values first and
    // close itself when they are good.
    EXPECT_TRUE(page.isVisible());
    // Cancel keeps its own connection and still rejects.
    page.cancel_btn->click();
    EXPECT_FALSE(page.isVisible());
    EXPECT_EQ(rejected.count(), 1);
}

TEST(SettingsPageLifecycle, FadesInAndOutAndEscapeDuringTheFadeClosesAtOnce)
{
    MotionAndTheme guard(false);
    FakeHost host;
    host.resize(900, 700);
    host.show();
    SettingsPage page(&host);
    page.add_row(new SettingsField);
    page.show();
    ASSERT_TRUE(test::show_active(page));
    EXPECT_LT(page.windowOpacity(), 1.0);
    // The ten seconds are only an upper limit; the wait ends as soon as the page is opaque.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.windowOpacity() >= 1.0; }, 10000));
    page.done(QDialog::Accepted);
    EXPECT_TRUE(page.isVisible()) << "fading out";
    // The host is undimmed when the fade out begins, not when the page is gone.
    EXPECT_EQ(host.hides, 1);
    // A second request to close ends the fade at once, and its result replaces the earlier one:
    // Accepted becomes Rejected.
    QTest::keyClick(&page, Qt::Key_Escape);
    EXPECT_FALSE(page.isVisible());
    EXPECT_EQ(page.result(), QDialog::Rejected);
    // Cutting the fade short must not undim the host a second time.
    EXPECT_EQ(host.hides, 1);
}

TEST(SettingsPageLifecycle, WithoutAHostItFadesOutAndClosesWithItsCode)
{
    MotionAndTheme guard(false);
    SettingsPage page;
    QSignalSpy finished(&page, &QDialog::finished);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.done(QDialog::Accepted);
    // done() returns while the page is still fading, so a caller cannot take the page as hidden
    // afterwards.
    EXPECT_TRUE(page.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isVisible(); }, 10000));
    // The signal comes once, and the code given to done() has to survive the fade.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), int(QDialog::Accepted));
}

}  // namespace
}  // namespace nv
