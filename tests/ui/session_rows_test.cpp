// The session page rows: heights with wrapped notes on both screens, control
// placement, error notes, presses, hover and the page's refit requests.
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/forms/form_style.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_field.h"
#include "ui/forms/session_rows.h"
#include "ui/qt_print.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace nv {
namespace {

using test::MotionAndTheme;
using test::near_color;
using test::sample;

// Notes built from one repeated Han character can break between any two characters, so the number
// of lines follows from the width alone and not from where words end.
const QChar HAN(0x4E2D);

// How many lines `count` Han characters take at the wrap limit, counted
// from the width of runs of them in the note font.
int han_lines(int count, int limit)
{
    // This must be the font the rows draw their notes in. With another size the counted lines
    // would not match the measured row heights.
    const QFontMetrics metrics(chrome_font(form_style::NOTE_PX));
    int per_line = 1;
    // The count starts at 1, so a limit narrower than one character still gives one per line and
    // the division below cannot be by zero. Whole runs are measured instead of one advance being
    // multiplied, so rounding of fractional advances does not add up.
    while (metrics.horizontalAdvance(QString(per_line + 1, HAN)) <= limit)
        ++per_line;
    // Rounds up, so a last line that is only partly filled counts as a line. With 40 characters
    // per line, 60 characters give (60 + 39) / 40 = 2.
    return (count + per_line - 1) / per_line;
}

// Finds a screen by the name the platform gives it. An unknown name gives null, which the height
// test turns into a failure instead of measuring on the wrong screen.
QScreen* screen_named(const char* name)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == QLatin1String(name))
            return screen;
    return nullptr;
}

// A form page: refits are counted, and a refit that is running is marked.
class FakePage : public QWidget, public FormPage {
public:
    // The header is a child, so Qt deletes it with the page. It has to be non-null: a page without
    // a header is skipped when a row looks for its page.
    FakePage() : _header(new QWidget(this)) { setFixedWidth(form_style::PAGE_WIDTH); }
    void refit() override { ++refits; }
    QWidget* header() const override { return _header; }
    int refits = 0;

private:
    QWidget* _header;
};

// ---- heights -------------------------------------------------------------------

enum class Kind { ShortValue, WideValue, Check, Heading };

// One row to build, the note to give it and the height it must then have. The expected height is a
// function of the line count, because that count depends on the font and is only known when the
// test runs.
struct HeightCase {
    const char* name;
    Kind kind;
    int width;     // of the row
    QString note;  // empty for none
    int han;       // > 0: the note is that many Han characters
    // The expected height from the number of lines at the wrap limit for a
    // page width W, or a fixed height when the note is not Han characters.
    std::function<int(int lines)> height;
    // The width a note may fill before it wraps. It is called only for Han notes, so the other
    // cases pass no_limit.
    std::function<int(int w)> limit;
};

struct HeightParam {
    HeightCase c;
    const char* screen;
};

// GoogleTest finds PrintTo through the type's namespace and uses it to name the parameter in
// failure messages. A struct without it is printed as raw bytes.
void PrintTo(const HeightParam& p, std::ostream* out) { *out << p.c.name << " on " << p.screen; }

class RowHeight : public ::testing::TestWithParam<HeightParam> {};

std::unique_ptr<QWidget> make_row(Kind kind, QWidget* parent)
{
    switch (kind) {
    case Kind::ShortValue: {
        auto row = std::make_unique<ValueRow>(new SessionField(SessionField::Kind::Number), false, parent);
        row->set_name(QStringLiteral("Idle cut"));
        return row;
    }
    case Kind::WideValue: {
        auto row = std::make_unique<ValueRow>(new SessionField, true, parent);
        row->set_name(QStringLiteral("Folder"));
        return row;
    }
    case Kind::Check: {
        auto row = std::make_unique<CheckRow>(new SessionMark, parent);
        row->set_name(QStringLiteral("Show time"));
        return row;
    }
    case Kind::Heading: return std::make_unique<SessionHeading>(QStringLiteral("Log"), parent);
    }
    // The switch handles each kind and returns, so this is reached only with a value outside the
    // enum. It also gives the function a return on its last path.
    return nullptr;
}

// The casts are unchecked, so kind must be the one make_row was given for this row. A mismatch
// would call a method on an object of another class.
void set_note(QWidget& row, Kind kind, const QString& note)
{
    switch (kind) {
    case Kind::Check: static_cast<CheckRow&>(row).set_note(note); return;
    case Kind::Heading: static_cast<SessionHeading&>(row).set_note(note); return;
    default: static_cast<ValueRow&>(row).set_note(note);
    }
}

TEST_P(RowHeight, GrowsByItsWrappedNoteLines)
{
    const HeightCase& c = GetParam().c;
    QScreen* screen = screen_named(GetParam().screen);
    ASSERT_NE(screen, nullptr);
    QWidget window;
    // A window opens on the screen that holds its position, so it is placed 20 px inside the left
    // edge of the wanted screen. The check after it is exposed confirms that before anything is
    // measured.
    window.setGeometry(screen->geometry().x() + 20, 20, std::max(c.width, 100), 300);
    std::unique_ptr<QWidget> row = make_row(c.kind, &window);
    row->setGeometry(0, 0, c.width, row->height());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.screen(), screen);
    // The note is set only after the row has its width and is on its screen, so the test covers a
    // row that grows while shown.
    set_note(*row, c.kind, c.han > 0 ? QString(c.han, HAN) : c.note);
    // Rows narrower than 200 px are expected to wrap as if they had the page's width. In
    // short_narrow_as_page the row is 150 px wide, yet its lines are counted for PAGE_WIDTH.
    const int w = c.width < 200 ? form_style::PAGE_WIDTH : c.width;
    const int lines = c.han > 0 ? han_lines(c.han, c.limit(w)) : 0;
    if (c.han > 0) {
        // With a single line the height would say nothing about wrapping, so a font narrow enough
        // to fit the whole note fails here instead of passing unnoticed.
        ASSERT_GE(lines, 2) << "the case should wrap";
    }
    EXPECT_EQ(row->height(), c.height(lines));
}

int plain(int) { return 44; }
// Each note line adds 16 px. One line gives 48 + 16 = 64, the same as fixed_64, and two lines give
// 80.
int short_rows(int n) { return 48 + 16 * n; }
// The note starts 6 px lower here than in a short row, so two lines give 54 + 32 = 86.
int wide_rows(int n) { return 54 + 16 * n; }
int fixed_52(int) { return 52; }
// Three heading lines: the one-line height of 52 plus two more lines of 16 px.
int fixed_84(int) { return 84; }
int fixed_32(int) { return 32; }
int fixed_64(int) { return 64; }
// The room left beside the control once margins, gap and control are taken off. A 560 px row
// leaves 448 px, while a wide row of that width leaves 536 because its note runs under the
// control.
int short_limit(int w) { return w - 12 - 16 - 72 - 12; }
int wide_limit(int w) { return w - 24; }
int check_limit(int w) { return w - 56; }
int no_limit(int) { return 0; }

// Besides wrapping, the table fixes two rules for headings. A carriage return with a line feed
// counts as one break, so the three-part note takes three lines and not four, and a note of blanks
// still takes the height of one line.
const HeightCase HEIGHT_CASES[] = {
    {"short_plain", Kind::ShortValue, 560, {}, 0, plain, no_limit},
    {"short_one_line", Kind::ShortValue, 560, QStringLiteral("ok"), 0, fixed_64, no_limit},
    {"short_wraps_beside_control", Kind::ShortValue, 560, {}, 60, short_rows, short_limit},
    {"short_narrow_as_page", Kind::ShortValue, 150, {}, 60, short_rows, short_limit},
    {"wide_wraps_under_control", Kind::WideValue, 560, {}, 60, wide_rows, wide_limit},
    {"wide_on_wider_row", Kind::WideValue, 700, {}, 80, wide_rows, wide_limit},
    {"check_wraps", Kind::Check, 560, {}, 60, short_rows, check_limit},
    {"check_plain", Kind::Check, 560, {}, 0, plain, no_limit},
    {"heading_plain", Kind::Heading, 560, {}, 0, fixed_32, no_limit},
    {"heading_three_lines", Kind::Heading, 560, QStringLiteral("one\ntwo\r\nthree"), 0, fixed_84, no_limit},
    {"heading_blank_note", Kind::Heading, 560, QStringLiteral("   "), 0, fixed_52, no_limit},
};

std::vector<HeightParam> height_params()
{
    std::vector<HeightParam> params;
    // Each case runs on both screens, so 11 cases give 22 tests.
    for (const char* screen : {"plain", "scaled"})
        for (const HeightCase& c : HEIGHT_CASES)
            params.push_back({c, screen});
    return params;
}

// GoogleTest needs test names that are unique and made of letters, digits and underscores. The
// screen is appended because each case name occurs once per screen.
INSTANTIATE_TEST_SUITE_P(Screens, RowHeight, ::testing::ValuesIn(height_params()), [](const auto& info) {
    return std::string(info.param.c.name) + "_" + info.param.screen;
});

TEST(RowHeight, HeadingTextKeepsTheHeightAndBlankNoteShowsNoLine)
{
    SessionHeading heading(QStringLiteral("Serial"));
    heading.resize(560, 32);
    // A note of blanks reserves the height of one line but yields no line to draw. Only an empty
    // note, set further down, brings the heading back to 32 px.
    heading.set_note(QStringLiteral(" \t "));
    EXPECT_EQ(heading.height(), 52);
    EXPECT_TRUE(heading.note_lines().isEmpty());
    // Text far wider than the heading must not wrap or grow it, since only the note decides the
    // height.
    heading.set_text(QString(200, HAN));
    EXPECT_EQ(heading.height(), 52);
    heading.set_note({});
    EXPECT_EQ(heading.height(), 32);
}

// ---- page notifications ----------------------------------------------------------

TEST(RowPage, HeightChangesAskThePageToRefitUnlessItIsRefitting)
{
    FakePage page;
    auto* body = new QWidget(&page);
    auto* row = new ValueRow(new SessionField(SessionField::Kind::Number), false, body);
    row->resize(560, 44);
    EXPECT_EQ(_page_of(row), &page);
    // Building and resizing the row may already have asked for refits, so the later counts are
    // taken relative to this value.
    const int before = page.refits;
    row->set_note(QStringLiteral("a"));
    EXPECT_EQ(page.refits, before + 1);
    row->set_note(QStringLiteral("b"));  // same height
    EXPECT_EQ(page.refits, before + 1);
    // While the page is marked as fitting, the row still changes its own height, here from 64 back
    // to 44, but sends no request. Otherwise a page that lays out its rows could be asked to refit
    // from inside its own refit.
    page._fitting = true;
    row->clear_notes();
    EXPECT_EQ(page.refits, before + 1);
    EXPECT_EQ(row->height(), 44);
    page._fitting = false;

    // A row outside any page finds null and must still take its new height, 44 + 20 = 64.
    ValueRow alone(new SessionField(SessionField::Kind::Number));
    alone.set_note(QStringLiteral("a"));
    EXPECT_EQ(_page_of(&alone), nullptr);
    EXPECT_EQ(alone.height(), 64);
}

TEST(RowPage, APageWithoutHeaderIsPassedOver)
{
    // A page whose header is null does not end the search: the row goes on through its ancestors
    // to the outer page, which has one.
    class Headless : public QWidget, public FormPage {
    public:
        void refit() override { ++refits; }
        QWidget* header() const override { return nullptr; }
        int refits = 0;
    };
    FakePage outer;
    auto* inner = new Headless;
    inner->setParent(&outer);
    auto* row = new CheckRow(new SessionMark, inner);
    EXPECT_EQ(_page_of(row), &outer);
}

// Counts layout passes through the virtual call. A pass run by the base constructor is not
// counted, because the override is not in effect until that constructor has finished.
class CountingRow : public ValueRow {
public:
    using ValueRow::ValueRow;
    void relayout() override
    {
        ++passes;
        ValueRow::relayout();
    }
    int passes = 0;
};

TEST(RowPage, TheSameNameOrNoteLaysNothingOut)
{
    CountingRow row(new SessionField);
    row.set_name(QStringLiteral("Name"));
    row.set_note(QStringLiteral("note"), true);
    // Taken once name and note are set, so the repeated calls must add nothing. The error flag is
    // part of the comparison: the same text with another flag costs exactly one pass.
    const int passes = row.passes;
    row.set_name(QStringLiteral("Name"));
    row.set_note(QStringLiteral("note"), true);
    EXPECT_EQ(row.passes, passes);
    row.set_note(QStringLiteral("note"), false);
    EXPECT_EQ(row.passes, passes + 1);
    EXPECT_FALSE(row._error);
}

// ---- placement -----------------------------------------------------------------

TEST(ValueRowPlacement, ShortControlSitsAtTheRightAndFollowsItsWidth)
{
    auto* choice = new SessionChoice;
    ValueRow row(choice);
    row.resize(560, 44);
    row.show();
    // The control is 96 px wide at its narrowest and ends 12 px from the right edge, so in a 560
    // px row it starts at 452.
    EXPECT_EQ(choice->geometry(), QRect(560 - 12 - 96, 6, 96, 32));
    choice->addItem(QStringLiteral("Hardware flow control (RTS/CTS)"));
    ASSERT_GT(choice->width(), 96);
    EXPECT_EQ(choice->x(), 560 - 12 - choice->width());
    // Making the row narrower than a page leaves the control where it was on a 560 px row, instead
    // of pushing it over the name.
    row.resize(150, 44);
    EXPECT_EQ(choice->x(), 560 - 12 - choice->width());
}

struct WideCase {
    const char* name;
    QString row_name;
    QString side;  // side button text; null for no side button
    bool elided;
};

void PrintTo(const WideCase& c, std::ostream* out) { *out << c.name; }

class WidePlacement : public ::testing::TestWithParam<WideCase> {};

TEST_P(WidePlacement, ControlFillsBetweenNameAndSide)
{
    const WideCase& c = GetParam();
    auto* field = new SessionField;
    ValueRow row(field, true);
    row.resize(560, 44);
    row.show();
    row.set_name(c.row_name);
    int right = 560 - 12;
    // Null and empty differ here: a null text means no side button, while an empty one asks for a
    // button without a label, which must be a 32 px square.
    if (!c.side.isNull()) {
        auto* side = new ChromeButton;
        side->set_label(c.side);
        row.set_side(side);
        const int bw = c.side.isEmpty() ? 32 : side->fontMetrics().horizontalAdvance(c.side) + 24;
        EXPECT_EQ(side->geometry(), QRect(560 - 12 - bw, 6, bw, 32));
        right = side->x() - 8;
    }
    // The name's width is taken in fractions and rounded up, as rounding down could put the field
    // a pixel too close to the name.
    const int name_w = int(
        std::ceil(QFontMetricsF(chrome_font(14, QFont::DemiBold)).horizontalAdvance(c.row_name)));
    // A name that fits puts the field 16 px after it. An elided name leaves the field its minimum
    // of 48 px before the right limit: without a side button, 548 - 48 = 500. The field does not
    // start left of 36.
    const int left = c.elided ? std::max(36, right - 48) : 12 + name_w + 16;
    EXPECT_EQ(field->geometry(), QRect(left, 6, right - left, 32));
    EXPECT_GE(field->width(), 48);
    // The tooltip gives the full name only when the row cannot show it. A name with markup in it
    // has to come back unchanged, as literal text.
    EXPECT_EQ(test::shown_tooltip(row.toolTip()), c.elided ? c.row_name : QString());
    EXPECT_EQ(row.shown_name() == c.row_name, !c.elided) << row.shown_name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WidePlacement,
    ::testing::Values(
        WideCase{"short_name", QStringLiteral("Name"), QString(), false},
        WideCase{"browse_side", QStringLiteral("Log folder"), QStringLiteral("Browse"), false},
        WideCase{"empty_side_is_32", QStringLiteral("Port"), QStringLiteral(""), false},
        WideCase{"han_name", QStringLiteral("\u65E5\u5FD7\u6587\u4EF6\u5939"), QString(), false},
        WideCase{"long_name_elided", QString(80, QChar(0x540D)), QStringLiteral("Browse"), true},
        WideCase{"markup_name_literal", QStringLiteral("<b>x</b> & <img src=x>") + QString(80, u'W'),
                 QString(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActionRowPlacement, ButtonsSitFromTheLeftAndTakeEveryPress)
{
    auto* start = new ChromeButton(QStringLiteral("primary"));
    start->set_label(QStringLiteral("Start logging"));
    auto* stop = new ChromeButton;
    stop->set_label(QStringLiteral("Stop logging"));
    ActionRow row(start, stop);
    row.resize(560, 50);
    row.show();
    const int w1 = start->fontMetrics().horizontalAdvance(QStringLiteral("Start logging")) + 24;
    const int w2 = stop->fontMetrics().horizontalAdvance(QStringLiteral("Stop logging")) + 24;
    EXPECT_EQ(row.height(), 44);
    EXPECT_EQ(start->geometry(), QRect(12, 6, w1, 32));
    EXPECT_EQ(stop->geometry(), QRect(12 + w1 + 8, 6, w2, 32));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(500, 20), QPointF(500, 20), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    // A mouse event is created accepted. Clearing that first means the check below can pass only
    // if the row accepted the press itself, here with the right button.
    press.ignore();
    QCoreApplication::sendEvent(&row, &press);
    EXPECT_TRUE(press.isAccepted());
}

// ---- error notes, focus painting and presses -----------------------------------------

struct NoteCase {
    const char* name;
    bool wide;
    bool check;
    QString note;
    bool error;
};

void PrintTo(const NoteCase& c, std::ostream* out) { *out << c.name; }

class ErrorNote : public ::testing::TestWithParam<NoteCase> {};

// Whether any pixel of the rectangle is close to the colour.
bool shows_color(QWidget& widget, const QRect& area, const QColor& color)
{
    const QImage image = test::snapshot(widget);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near_color(image.pixelColor(x, y), color, 24))
                return true;
    return false;
}

TEST_P(ErrorNote, ColoursTheRingAndTheNote)
{
    const NoteCase& c = GetParam();
    for (const char* theme : {"dark", "light"}) {
        MotionAndTheme guard(true, QString::fromLatin1(theme));
        QCursor::setPos(QPoint(1500, 900));  // no hover fill
        QWidget window;
        window.resize(560, 200);
        // Both row types are reduced to a line and the widget that takes focus, so the checks
        // below are written once.
        QWidget* focused = nullptr;
        FormLine* row = nullptr;
        if (c.check) {
            auto* check = new CheckRow(new SessionMark, &window);
            check->set_name(QStringLiteral("Show time"));
            check->set_note(c.note, c.error);
            EXPECT_EQ(check->error(), c.error);
            focused = check->mark;
            row = check;
        } else {
            auto* value = new ValueRow(
                c.wide ? new SessionField : new SessionField(SessionField::Kind::Number), c.wide, &window);
            value->set_name(QStringLiteral("Baud rate"));
            value->set_note(c.note, c.error);
            EXPECT_EQ(value->_error, c.error);
            focused = value->control;
            row = value;
        }
        row->setGeometry(0, 0, 560, row->height());
        // A widget can hold keyboard focus only in an active window, and the ring is painted for
        // the focused control.
        ASSERT_TRUE(test::show_active(window));
        focused->setFocus();
        ASSERT_TRUE(focused->hasFocus());
        const Tokens& t = tokens();
        const QRect control = focused->geometry();
        const QColor ring = c.error ? t.error : t.focus;
        // The point lies 2 px outside the control and halfway down its side, away from the corners
        // of the ring.
        EXPECT_TRUE(near_color(sample(*row, QPoint(control.left() - 2, control.center().y())), ring, 30))
            << theme;
        if (!c.check) {
            EXPECT_TRUE(near_color(sample(*row, QPoint(control.left() + 3, control.top() + 3)), t.field, 4))
                << theme;
        }
        // The note area starts under the control and ends 12 px above the row's bottom. For one
        // line this leaves 64 - 36 - 12 = 16 px in a short row and 70 - 42 - 12 = 16 px in a wide
        // one.
        const int top = c.wide ? 42 : 36;
        const QRect notes(12, top, 200, row->height() - top - 12);
        EXPECT_EQ(shows_color(*row, notes, t.error), c.error) << theme;
        // The error itself stays set, so this shows that the ring belongs to the focus and that an
        // unfocused row with an error has plain canvas there.
        focused->clearFocus();
        EXPECT_TRUE(near_color(sample(*row, QPoint(control.left() - 2, control.center().y())), t.canvas, 4))
            << theme;
    }
}

// Each error is paired with a hint of the same text, so only the flag can explain a difference in
// colour.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorNote,
    ::testing::Values(
        NoteCase{"short_error", false, false, QStringLiteral("Enter a number from 1 to 99"), true},
        NoteCase{"short_hint", false, false, QStringLiteral("Enter a number from 1 to 99"), false},
        NoteCase{"wide_error", true, false, QStringLiteral("Folder cannot be created"), true},
        NoteCase{"wide_hint", true, false, QStringLiteral("Folder cannot be created"), false},
        NoteCase{"check_error", false, true, QStringLiteral("Logging needs a folder"), true},
        NoteCase{"check_hint", false, true, QStringLiteral("Logging needs a folder"), false}),
    [](const auto& info) { return std::string(info.param.name); });

class RowPress : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(560, 200);
        ASSERT_TRUE(test::show_active(window));
    }
    // Declared before the window, so the theme and motion settings are in place when the window is
    // built and outlast it when the members are destroyed.
    MotionAndTheme guard{true};
    QWidget window;
};

TEST_F(RowPress, CheckRowTogglesAnEnabledMarkOnly)
{
    auto* row = new CheckRow(new SessionMark, &window);
    row->setGeometry(0, 0, 560, 44);
    // The window is already visible, and Qt does not show a child that is added later until it is
    // told to.
    row->show();
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_TRUE(row->mark->isChecked());
    EXPECT_TRUE(row->mark->hasFocus());
    // A click on the mark must toggle it once. If the row also reacted to that click, the mark
    // would end up checked again.
    QTest::mouseClick(row->mark, Qt::LeftButton);
    EXPECT_FALSE(row->mark->isChecked());
    row->mark->clearFocus();
    row->mark->setEnabled(false);
    // The event is built by hand because its accepted state has to be read afterwards, which a
    // simulated click does not return.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 20), row->mapToGlobal(QPointF(100, 20)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row, &press);
    EXPECT_FALSE(press.isAccepted());
    EXPECT_FALSE(row->mark->isChecked());
}

TEST_F(RowPress, ValueRowFocusesItsControlWithoutOpeningAMenu)
{
    auto* choice = new SessionChoice(SessionChoice::Mode::Wide);
    choice->addItem(QStringLiteral("COM1"));
    auto* row = new ValueRow(choice, true, &window);
    row->setGeometry(0, 0, 560, 44);
    row->set_name(QStringLiteral("Port"));
    row->show();
    // The point lies on the name, left of the control. Pressing there moves the focus but must not
    // act as a press on the choice, which would open its menu.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(choice->hasFocus());
    EXPECT_FALSE(choice->menu_open());
    choice->clearFocus();
    choice->setEnabled(false);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(choice->hasFocus());
}

TEST_F(RowPress, LockedRowShowsNoHoverUntilThePointerMovesAgain)
{
    auto* field = new SessionField(SessionField::Kind::Number);
    auto* row = new ValueRow(field, false, &window);
    row->setGeometry(0, 0, 560, 44);
    row->set_name(QStringLiteral("Baud rate"));
    row->show();
    const QPoint inside(100, 20);
    QCursor::setPos(row->mapToGlobal(inside));
    test::hover(*row, true);
    ASSERT_TRUE(row->hovered());
    EXPECT_TRUE(near_color(sample(*row, inside), tokens().hover));
    // Locking drops the hover at once, and an enter while locked is ignored. Unlocking does not
    // bring it back although the cursor is still inside, so the row stays plain until a new enter
    // arrives.
    row->set_locked(true);
    EXPECT_FALSE(row->hovered());
    EXPECT_TRUE(near_color(sample(*row, inside), tokens().canvas));
    test::hover(*row, true);
    EXPECT_FALSE(row->hovered());
    row->set_locked(false);
    EXPECT_FALSE(row->hovered());
    // The control's own enter counts too.
    test::hover(*field, true);
    EXPECT_TRUE(row->hovered());
    // The cursor is moved out before the leave is sent, so that its real position and the event
    // agree.
    QCursor::setPos(QPoint(1500, 900));
    test::hover(*row, false);
    EXPECT_FALSE(row->hovered());
}

TEST_F(RowPress, ActionRowIsNeverHovered)
{
    auto* row = new ActionRow(new ChromeButton, new ChromeButton, &window);
    row->setGeometry(0, 0, 560, 44);
    row->show();
    QCursor::setPos(row->mapToGlobal(QPoint(300, 20)));
    test::hover(*row, true);
    EXPECT_FALSE(row->hovered());
    EXPECT_TRUE(near_color(sample(*row, QPoint(300, 20)), tokens().canvas));
}

}  // namespace
}  // namespace nv
