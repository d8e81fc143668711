// Theme tokens, the light ANSI colours, raised session colours, ANSI span
// formats and the application style sheet.
#include "ui/appearance/theme.h"

#include "gallery.h"
#include "i18n.h"
#include "ui/appearance/fonts.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSpinBox>
#include <QTextEdit>

#include "qt_print.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// The active theme is state shared by the whole process. Going back to dark after each test keeps
// tests independent of their order; some read the active theme without setting it first.
class ThemeTest : public testing::Test {
protected:
    void TearDown() override { set_active(u"dark"); }
};

// The colours are compared as text with what hex() returns, so they must be written as # and six
// upper-case digits.
struct TokenCase {
    const char* name;
    const char* dark;
    const char* light;
};

// GoogleTest finds this by argument-dependent lookup and prints the token's name in place of the
// struct's raw bytes.
void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.name; }

// A new token needs a row here, and the count of 37 in the test below has to be raised in both
// places.
const TokenCase TOKEN_CASES[] = {
    {"canvas", "#101012", "#FCFCFD"},         {"bg", "#101012", "#FCFCFD"},
    {"button", "#101012", "#FCFCFD"},         {"reader", "#0C0C0E", "#FFFFFF"},
    {"raised", "#1A1A1E", "#FFFFFF"},         {"field", "#0C0C0E", "#FFFFFF"},
    {"field_pressed", "#222228", "#F2F3F8"},  {"fg", "#F4F5F6", "#20212A"},
    {"status_fg", "#9B9BA4", "#62636C"},      {"muted", "#9B9BA4", "#62636C"},
    {"faint", "#6E6E76", "#92949F"},          {"line", "#2A2A30", "#E4E6EC"},
    {"line_strong", "#2A2A30", "#E4E6EC"},    {"control_line", "#2A2A30", "#858894"},
    {"scroll_thumb", "#6E6E76", "#858894"},   {"hover", "#222228", "#F2F3F8"},
    {"pressed", "#2A2A32", "#E6E9F4"},        {"selection", "#2A2A32", "#D7DDF7"},
    {"selected", "#2A2A32", "#ECEEF8"},       {"primary", "#5E6AD2", "#5E6AD2"},
    {"primary_hover", "#828FFF", "#515FC5"},  {"primary_pressed", "#5E6AD2", "#4653B3"},
    {"on_primary", "#FFFFFF", "#FFFFFF"},     {"focus", "#5E6AD2", "#5E6AD2"},
    {"error", "#FF8B8B", "#B92F40"},          {"fail", "#EB5757", "#B92F40"},
    {"danger", "#EB5757", "#C23545"},         {"danger_hover", "#EB5757", "#AC293A"},
    {"danger_pressed", "#EB5757", "#942334"}, {"on_danger", "#FFFFFF", "#FFFFFF"},
    {"banner_bg", "#3A2426", "#FFF0F2"},      {"banner_fg", "#FF8B8B", "#B92F40"},
    {"toast_bg", "#1A1A1E", "#FFFFFF"},       {"toast_fg", "#F4F5F6", "#20212A"},
    {"connected", "#27A644", "#237B41"},      {"direction_tx", "#A7AFF9", "#515FC5"},
    {"direction_rx", "#70C7D0", "#087687"},
};

class Token : public testing::TestWithParam<TokenCase> {};

TEST_P(Token, HasItsColourInBothThemes)
{
    // find() gives null for an unknown name, so both pointers are asserted before they are read.
    const QColor* dark = THEMES[u"dark"].find(QLatin1String(GetParam().name));
    const QColor* light = THEMES[u"light"].find(QLatin1String(GetParam().name));
    ASSERT_NE(dark, nullptr);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(hex(*dark), QLatin1String(GetParam().dark));
    EXPECT_EQ(hex(*light), QLatin1String(GetParam().light));
}

INSTANTIATE_TEST_SUITE_P(Themes, Token, testing::ValuesIn(TOKEN_CASES));

TEST(Tokens, BothThemesHaveTheSameThirtySevenNamesAndNoOthers)
{
    // A set drops repeats, so reaching 37 shows that the field names are distinct as well as
    // complete in number.
    QSet<QString> names;
    for (const TokenField& field : TOKEN_FIELDS)
        names.insert(QLatin1String(field.name));
    EXPECT_EQ(names.size(), 37);
    EXPECT_EQ(std::size(TOKEN_CASES), std::size_t(37));
    for (const TokenCase& c : TOKEN_CASES)
        EXPECT_TRUE(names.contains(QLatin1String(c.name))) << c.name;
    // Lookup is case-sensitive: "canvas" is a token and "Canvas" is not.
    EXPECT_EQ(THEMES[u"dark"].find(u"Canvas"), nullptr);
    EXPECT_EQ(THEMES[u"light"].find(u"accent"), nullptr);
}

TEST(Tokens, HexIsUpperCaseWithSixDigits)
{
    // The middle channel, 0x0c, must keep its leading zero. The next line shows that alpha is left
    // out: an almost transparent black still reads #000000.
    EXPECT_EQ(hex(QColor(0xab, 0x0c, 0xef)), QStringLiteral("#AB0CEF"));
    EXPECT_EQ(hex(QColor(0, 0, 0, 10)), QStringLiteral("#000000"));
}

struct ActiveCase {
    const char* requested;
    const char* active;
};

// The base class is the parameterised one and not ThemeTest, so the return to dark is repeated
// here.
class SetActive : public testing::TestWithParam<ActiveCase> {
    void TearDown() override { set_active(u"dark"); }
};

TEST_P(SetActive, OnlyTheExactWordLightSelectsTheLightTheme)
{
    // Starts from light, so a name that falls back to dark has to cause a real switch. From dark,
    // a call that did nothing would pass too.
    set_active(u"light");
    set_active(QLatin1String(GetParam().requested));
    EXPECT_EQ(active_theme(), QLatin1String(GetParam().active));
    const Tokens& expected = THEMES[QLatin1String(GetParam().active)];
    // Compares addresses: tokens() refers to the entry in THEMES itself and is not a copy of it.
    EXPECT_EQ(&tokens(), &expected);
}

INSTANTIATE_TEST_SUITE_P(Names, SetActive,
                         testing::Values(ActiveCase{"light", "light"}, ActiveCase{"dark", "dark"},
                                         ActiveCase{"Light", "dark"}, ActiveCase{"LIGHT", "dark"},
                                         ActiveCase{" light", "dark"}, ActiveCase{"", "dark"},
                                         ActiveCase{"solarized", "dark"}));

TEST_F(ThemeTest, ThemesTableReadsWithoutChangingTheActiveTheme)
{
    set_active(u"dark");
    EXPECT_EQ(hex(THEMES[u"light"].canvas), QStringLiteral("#FCFCFD"));
    // An unknown name reads the dark table, the same fallback that set_active() has.
    EXPECT_EQ(hex(THEMES[u"other"].canvas), QStringLiteral("#101012"));
    EXPECT_EQ(active_theme(), QStringLiteral("dark"));
}

// ---- light ANSI colours --------------------------------------------------------

const char* const ANSI_LIGHT_HEX[16] = {
    "#20212A", "#B92F40", "#237B41", "#856000", "#315BB5", "#8F3FA0", "#087687", "#62636C",
    "#62636C", "#CB3449", "#258244", "#946800", "#3264C8", "#9F43B0", "#087F91", "#20212A",
};

// The parameter is the ANSI palette index: 0 to 7 are the basic colours and 8 to 15 the bright
// ones.
class AnsiLight : public testing::TestWithParam<int> {};

TEST_P(AnsiLight, ReplacesThePaletteColourOnLightOnly)
{
    const int index = GetParam();
    // Bright colours sit in their own array starting at 0, so index 9 reads BRIGHT[1] and is
    // expected to become #CB3449 on light.
    const Rgb given = index < 8 ? BASIC[std::size_t(index)] : BRIGHT[std::size_t(index - 8)];
    const QColor expected = QColor::fromString(QLatin1String(ANSI_LIGHT_HEX[index]));
    const auto light = ansi_foreground(given, index, u"light");
    ASSERT_TRUE(light.has_value());
    EXPECT_EQ(*light, (Rgb{expected.red(), expected.green(), expected.blue()}));
    // On dark the given colour comes back unchanged, even though it has a palette index.
    EXPECT_EQ(ansi_foreground(given, index, u"dark"), given);
}

INSTANTIATE_TEST_SUITE_P(Palette, AnsiLight, testing::Range(0, 16));

TEST_F(ThemeTest, AnsiForegroundKeepsTrueColoursAndFollowsTheActiveTheme)
{
    const Rgb truecolor{1, 2, 3};
    // Without an index the colour is a true colour chosen by the sender and is kept on both
    // themes; no colour at all stays no colour.
    EXPECT_EQ(ansi_foreground(truecolor, std::nullopt, u"light"), truecolor);
    EXPECT_EQ(ansi_foreground(std::nullopt, std::nullopt, u"light"), std::nullopt);
    set_active(u"light");
    // The index decides, not the colour: 1, 2, 3 passed with index 15 becomes #20212A, which is
    // 32, 33, 42. With no theme named, the active one applies.
    EXPECT_EQ(ansi_foreground(truecolor, 15), (Rgb{32, 33, 42}));
    // A theme passed by name wins over the active one, which is still light here.
    EXPECT_EQ(ansi_foreground(truecolor, 15, u"dark"), truecolor);
    set_active(u"dark");
    EXPECT_EQ(ansi_foreground(truecolor, 15), truecolor);
}

TEST_F(ThemeTest, ScrimOpacityIsFixedOnLight)
{
    set_active(u"light");
    // On light the requested opacity is ignored, so 0.45 and 0.9 both give 0.24. On dark the
    // argument is returned as it is.
    EXPECT_DOUBLE_EQ(scrim_opacity(0.45), 0.24);
    EXPECT_DOUBLE_EQ(scrim_opacity(0.9), 0.24);
    set_active(u"dark");
    EXPECT_DOUBLE_EQ(scrim_opacity(0.45), 0.45);
}

// ---- session colours -------------------------------------------------------------

struct NameColorCase {
    const char* color;
    const char* background;
    const char* shown;
};

void PrintTo(const NameColorCase& c, std::ostream* out) { *out << c.color << " on " << c.background; }

// The aim is a contrast of 4.5 between name and background. #1B9E77 on #101012 has 5.61 and is
// kept. Otherwise lightness moves away from the background: #3949AB on that dark one rises to
// #7078AD, while #FB8C00 on white is darkened to #9D6C2E.
class DisplayNameColor : public testing::TestWithParam<NameColorCase> {};

TEST_P(DisplayNameColor, RaisesContrastByLightness)
{
    // Compared as text, so letter case counts: a valid colour comes back in upper case, and a
    // string that is no colour comes back untouched.
    EXPECT_EQ(display_name_color(QLatin1String(GetParam().color), QColor(GetParam().background)),
              QLatin1String(GetParam().shown));
}

// Expected values from the WCAG contrast and the HLS model of Python's colorsys.
INSTANTIATE_TEST_SUITE_P(
    Colors, DisplayNameColor,
    testing::Values(
        NameColorCase{"#1B9E77", "#101012", "#1B9E77"},  // 5.61 already
        NameColorCase{"#8E24AA", "#101012", "#A463B5"}, NameColorCase{"#E53935", "#101012", "#E63F3B"},
        NameColorCase{"#FB8C00", "#FFFFFF", "#9D6C2E"}, NameColorCase{"#8E24AA", "#FFFFFF", "#8E24AA"},
        NameColorCase{"#3949AB", "#101012", "#7078AD"},  // 4.51: reduced saturation
        NameColorCase{"#00897B", "#FCFCFD", "#0A7F73"}, NameColorCase{"#FDD835", "#FCFCFD", "#817027"},
        NameColorCase{"#D81B60", "#101012", "#E53173"}, NameColorCase{"#6D4C41", "#0C0C0E", "#A17262"},
        NameColorCase{"#FF00FF", "#FFFFFF", "#C138C1"}, NameColorCase{"#1E88E5", "#FCFCFD", "#4279A9"},
        NameColorCase{"#000000", "#000000", "#7D7D7D"},  // grey: no hue, lightness only
        NameColorCase{"#FFFFFF", "#FFFFFF", "#757575"},
        NameColorCase{"#808080", "#808080", "#D1D1D1"},  // never 4.5: the best one
        NameColorCase{"#1b9e77", "#101012", "#1B9E77"},  // written upper case
        NameColorCase{"teal?", "#101012", "teal?"}));    // not a colour: unchanged

// ---- ANSI spans ----------------------------------------------------------------

struct SpanCase {
    const char* name;
    // Its fg_index is what separates a palette colour from a true colour with the same RGB value.
    Style style;
    const char* theme;
    const char* fg;  // null: the base format's foreground stays
    const char* bg;  // null: no background set
};

void PrintTo(const SpanCase& c, std::ostream* out) { *out << c.name; }

// Leaving out the index makes fg a true colour, which the light theme does not replace.
Style styled(std::optional<Rgb> fg, std::optional<Rgb> bg, std::optional<int> index = std::nullopt)
{
    Style s;
    s.fg = fg;
    s.bg = bg;
    s.fg_index = index;
    return s;
}

// Takes the style by value and switches on the one flag named by the member pointer, so with({},
// &Style::dim) is a default style with only dim set.
Style with(Style s, bool Style::*flag)
{
    s.*flag = true;
    return s;
}

// A palette colour in the cases that pass index 1 along with it. WHITE below is used without an
// index and so counts as a true colour.
const Rgb RED = BASIC[1];
const Rgb WHITE = BASIC[7];

// Light replaces a palette colour only when the span has no background of its own and is not
// reversed; otherwise red stays #CD3131. Reverse swaps the two colours and fills a missing one
// from the theme, fg for the text and reader for the background. Dim on dark multiplies by 0.7 and
// cuts off the fraction: 255, 1, 3 gives 178, 0, 2, or #B20002.
const SpanCase SPAN_CASES[] = {
    {"plain", {}, "dark", nullptr, nullptr},
    {"red_dark_keeps_ansi", styled(RED, {}, 1), "dark", "#CD3131", nullptr},
    {"red_light_substituted", styled(RED, {}, 1), "light", "#B92F40", nullptr},
    {"red_light_on_background_keeps_ansi", styled(RED, Rgb{0, 0, 0}, 1), "light", "#CD3131", "#000000"},
    {"red_light_reversed_keeps_ansi", with(styled(RED, {}, 1), &Style::reverse), "light", "#FFFFFF",
     "#CD3131"},
    {"truecolor_light_stays", styled(Rgb{1, 2, 3}, {}), "light", "#010203", nullptr},
    {"reverse_without_colours_dark", with({}, &Style::reverse), "dark", "#0C0C0E", "#F4F5F6"},
    {"reverse_without_colours_light", with({}, &Style::reverse), "light", "#FFFFFF", "#20212A"},
    {"dim_white_dark_truncates", with(styled(WHITE, {}), &Style::dim), "dark", "#A0A0A0", nullptr},
    {"dim_odd_dark_truncates", with(styled(Rgb{255, 1, 3}, {}), &Style::dim), "dark", "#B20002", nullptr},
    {"dim_without_colour_dark_uses_fg", with({}, &Style::dim), "dark", "#AAABAC", nullptr},
    // 0.3 x 255 is 76.5, which rounds to the even 76.
    {"dim_light_blends_into_reader", with(styled(Rgb{0, 0, 0}, {}), &Style::dim), "light", "#4C4C4C",
     nullptr},
    {"dim_light_blends_into_background", with(styled(Rgb{0, 0, 0}, Rgb{10, 20, 30}), &Style::dim), "light",
     "#030609", "#0A141E"},
    // 0.7 x 5, 15 and 25 fall on halves: 4, 10 and 18, ties to even.
    {"dim_light_rounds_ties_to_even", with(styled(Rgb{5, 15, 25}, Rgb{0, 0, 0}), &Style::dim), "light",
     "#040A12", "#000000"},
    {"dim_light_without_colour_uses_fg", with({}, &Style::dim), "light", "#63646A", nullptr},
};

// Dim on light mixes 0.7 of the text colour with 0.3 of what lies behind it, the span's background
// or else reader. Black on 10, 20, 30 gives 3, 6, 9. The default text #20212A on white has a red
// of 0.7 x 32 + 0.3 x 255 = 98.9, rounded to 99, or 63 in hex.
class SpanFormat : public testing::TestWithParam<SpanCase> {};

TEST_P(SpanFormat, ColoursFollowTheNamedTheme)
{
    QTextCharFormat base;
    // A colour that no case expects from a style or theme, so finding #123456 in the result proves
    // that the base format's foreground was kept.
    base.setForeground(QColor(0x12, 0x34, 0x56));
    base.setFontFamilies({QStringLiteral("DejaVu Sans Mono")});
    const QTextCharFormat f = span_format({QStringLiteral("x"), GetParam().style}, base,
                                          QLatin1String(GetParam().theme));
    const char* fg = GetParam().fg ? GetParam().fg : "#123456";
    EXPECT_EQ(hex(f.foreground().color()), QLatin1String(fg));
    // Without an expected background the property itself must be absent. Reading the colour would
    // not show this, since an unset brush also reports one.
    if (GetParam().bg)
        EXPECT_EQ(hex(f.background().color()), QLatin1String(GetParam().bg));
    else
        EXPECT_FALSE(f.hasProperty(QTextFormat::BackgroundBrush));
    EXPECT_EQ(f.fontFamilies(), base.fontFamilies());
}

INSTANTIATE_TEST_SUITE_P(Styles, SpanFormat, testing::ValuesIn(SPAN_CASES));

TEST_F(ThemeTest, SpanFormatSetsTheFontAttributesAndNotTheActiveTheme)
{
    Style s;
    s.bold = s.italic = s.underline = s.strike = true;
    // Formats for light while dark is active. The check of active_theme() below shows that naming
    // a theme here does not switch it, unlike qss().
    const QTextCharFormat f = span_format({QStringLiteral("x"), s}, {}, u"light");
    EXPECT_EQ(f.fontWeight(), QFont::Bold);
    EXPECT_TRUE(f.fontItalic());
    EXPECT_TRUE(f.fontUnderline());
    EXPECT_TRUE(f.fontStrikeOut());
    EXPECT_EQ(active_theme(), QStringLiteral("dark"));
    const QTextCharFormat plain = span_format({QStringLiteral("x"), {}}, {}, u"dark");
    // A plain style leaves the weight unset rather than setting it to normal, so the weight of a
    // base format is not overwritten.
    EXPECT_FALSE(plain.hasProperty(QTextFormat::FontWeight));
    EXPECT_FALSE(plain.fontItalic());
}

// ---- style sheet -----------------------------------------------------------------

// The declarations of every rule whose selector list holds the selector.
QStringList declarations(const QString& sheet, const QString& selector)
{
    QStringList found;
    // Each piece then has the form "selectors { declarations". Text after the last brace has no
    // opening one and is skipped. This works because style sheet rules do not nest.
    for (const QString& rule : sheet.split(u'}', Qt::SkipEmptyParts)) {
        const qsizetype open = rule.indexOf(u'{');
        if (open < 0)
            continue;
        QStringList selectors;
        for (const QString& s : rule.left(open).split(u','))
            selectors.append(s.simplified());
        // Selectors are compared whole, so asking for QSpinBox does not return the rules of
        // QSpinBox:disabled.
        if (!selectors.contains(selector))
            continue;
        // Whitespace is collapsed, so a declaration matches "color: red" however the sheet is
        // indented or wrapped.
        for (const QString& d : rule.mid(open + 1).split(u';', Qt::SkipEmptyParts))
            if (const QString t = d.simplified(); !t.isEmpty())
                found.append(t);
    }
    // Holds every match in sheet order without resolving overrides: a declaration that a later
    // rule replaces is still listed.
    return found;
}

// Names one declaration that a rule must contain; other declarations under the same selector are
// not checked.
struct SheetCase {
    const char* selector;
    const char* declaration;  // "{token}" stands for the theme's colour
};

void PrintTo(const SheetCase& c, std::ostream* out) { *out << c.selector << " " << c.declaration; }

const SheetCase SHEET_CASES[] = {
    {"QMainWindow", "background: {canvas}"},
    {"QDialog", "color: {fg}"},
    {"QWidget#central", "font-size: 14px"},
    {"QFrame#sendDock", "border-top: 1px solid {line}"},
    {"QWidget#sessionRail", "background: {canvas}"},
    {"QWidget#tabViewport", "background: transparent"},
    {"QTextEdit#reader", "background: {reader}"},
    {"QTextEdit#reader", "font-family: \"DejaVu Sans Mono\""},
    {"QTextEdit#reader", "selection-background-color: {selection}"},
    {"QPlainTextEdit#sendBox", "border: 1px solid {line}"},
    {"QPlainTextEdit#sendBox", "border-radius: 6px"},
    {"QPlainTextEdit#sendBox", "font-family: \"DejaVu Sans Mono\""},
    {"QLineEdit", "background: {field}"},
    {"QListWidget", "padding: 0px 8px"},
    {"QSpinBox:disabled", "color: {faint}"},
    {"QComboBox QAbstractItemView", "selection-background-color: {selected}"},
    {"QComboBox QAbstractItemView", "background: {raised}"},
    {"QLabel#mutedLabel", "color: {muted}"},
    {"QLabel#emptyTitle", "font-weight: 600"},
    {"QLabel#errorLabel", "color: {error}"},
    {"QWidget#statusStrip QLabel", "font-size: 12px"},
    {"QMenu", "border-radius: 8px"},
    {"QMenu::item", "min-height: 32px"},
    {"QMenu::item:selected", "background: {hover}"},
    {"QToolTip", "padding: 4px 8px"},
    {"QSplitter::handle:horizontal", "width: 1px"},
    {"QScrollBar:vertical", "width: 12px"},
    {"QScrollBar:horizontal", "height: 12px"},
    {"QScrollBar::handle:vertical", "background: {scroll_thumb}"},
    {"QScrollBar::handle:vertical", "border-left: 2px solid transparent"},
    {"QScrollBar::handle:horizontal", "border-bottom: 2px solid transparent"},
    {"QScrollBar::handle:pressed", "background: {fg}"},
    {"QScrollBar::sub-page", "height: 0px"},
};

// Combines each row with both theme names. Building the sheet also activates its theme, hence the
// return to dark afterwards.
class StyleSheet : public testing::TestWithParam<std::tuple<SheetCase, const char*>> {
    void TearDown() override { set_active(u"dark"); }
};

TEST_P(StyleSheet, RuleCarriesTheThemeColour)
{
    const auto& [c, theme] = GetParam();
    QString expected = QLatin1String(c.declaration);
    // Turns a row into the text for one theme: "background: {canvas}" becomes "background:
    // #FCFCFD" on light. The braces are part of the search, so replacing {fg} cannot touch
    // {status_fg}.
    for (const TokenField& field : TOKEN_FIELDS)
        expected.replace(u'{' + QLatin1String(field.name) + u'}',
                         hex(THEMES[QLatin1String(theme)].*field.member));
    // The family is passed in because the reader and sendBox rows expect it, in quotes, in their
    // font-family.
    const QString sheet = qss(QLatin1String(theme), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_TRUE(declarations(sheet, QLatin1String(c.selector)).contains(expected))
        << declarations(sheet, QLatin1String(c.selector)).join(u" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rules, StyleSheet,
                         testing::Combine(testing::ValuesIn(SHEET_CASES), testing::Values("dark", "light")));

TEST_F(ThemeTest, StyleSheetMakesItsThemeActiveAndQuotesTheFamilies)
{
    // Called without a family, so the reader falls back to "monospace".
    const QString sheet = qss(u"light");
    EXPECT_EQ(active_theme(), QStringLiteral("light"));
    EXPECT_TRUE(declarations(sheet, QStringLiteral("QTextEdit#reader"))
                    .contains(QStringLiteral("font-family: \"monospace\"")));
    EXPECT_TRUE(declarations(sheet, QStringLiteral("QLabel"))
                    .contains(QStringLiteral(
                        "font-family: \"Microsoft YaHei UI\", \"Microsoft YaHei\", \"Segoe UI\"")));
    // Looks for a placeholder left in the sheet. A rule's body does not match, because its colons
    // and spaces fall outside the letters and underscores allowed between the braces.
    EXPECT_FALSE(sheet.contains(QRegularExpression(QStringLiteral("\\{[a-z_]+\\}"))));
    // Called only for its effect on the active theme; the capital L makes the name unknown, which
    // selects dark.
    qss(u"Light");
    EXPECT_EQ(active_theme(), QStringLiteral("dark"));
}

TEST_F(ThemeTest, StyleSheetTakesEffectOnWidgetsByObjectName)
{
    for (const char* theme : {"dark", "light"}) {
        // qss() also makes the theme active, so tokens() in the checks below refers to the theme
        // whose sheet was just installed.
        qApp->setStyleSheet(qss(QLatin1String(theme)));
        QLabel error;
        error.setObjectName(QStringLiteral("errorLabel"));
        QLabel muted;
        muted.setObjectName(QStringLiteral("mutedLabel"));
        // Qt applies a style sheet to a widget when it is polished, normally on first show. These
        // labels are never shown, so without this their palette and font would still be the
        // defaults.
        error.ensurePolished();
        muted.ensurePolished();
        EXPECT_EQ(hex(error.palette().color(QPalette::WindowText)), hex(tokens().error)) << theme;
        EXPECT_EQ(hex(muted.palette().color(QPalette::WindowText)), hex(tokens().muted)) << theme;
        EXPECT_EQ(muted.font().pixelSize(), 12) << theme;
    }
    // The sheet belongs to the application and would outlive this test; TearDown() resets only the
    // theme.
    qApp->setStyleSheet({});
}

// The style sheet on the widgets it names, for people to look at.
TEST_F(ThemeTest, StyleSheetGallery)
{
    set_ui_font(choose_ui_font());
    for (const char* theme : test::GALLERY_THEMES) {
        for (const char* lang_code : test::GALLERY_LANGS) {
            const QString lang = QLatin1String(lang_code);
            test::apply_theme(QLatin1String(theme));
            // Built anew for each theme and language, after the theme is applied. It lives on the
            // stack and takes its children with it at the end of the pass.
            QWidget central;
            central.setObjectName(QStringLiteral("central"));
            // Lets a plain QWidget paint the background that its style sheet rule gives it.
            central.setAttribute(Qt::WA_StyledBackground, true);
            auto* grid = new QGridLayout(&central);
            // Returns a label without a parent; adding it to the grid hands it over to central,
            // which deletes it.
            const auto label = [&](const char* key, const char* object_name) {
                auto* l = new QLabel(tr(lang, QLatin1String(key)));
                l->setTextFormat(Qt::PlainText);
                l->setObjectName(QLatin1String(object_name));
                return l;
            };
            grid->addWidget(label("app_title", "emptyTitle"), 0, 0);
            grid->addWidget(label("window_limit", "emptyHint"), 0, 1);
            grid->addWidget(label("send", "mutedLabel"), 0, 2);
            grid->addWidget(label("save_failed", "errorLabel"), 0, 3);
            auto* edit = new QLineEdit(QStringLiteral("COM3 115200"));
            grid->addWidget(edit, 1, 0);
            auto* disabled = new QLineEdit(tr(lang, QStringLiteral("close")));
            // Shows the disabled look next to the enabled field.
            disabled->setEnabled(false);
            grid->addWidget(disabled, 1, 1);
            auto* combo = new QComboBox;
            combo->addItems({tr(lang, QStringLiteral("ok")), tr(lang, QStringLiteral("cancel"))});
            grid->addWidget(combo, 1, 2);
            auto* spin = new QSpinBox;
            spin->setValue(11);
            grid->addWidget(spin, 1, 3);
            auto* list = new QListWidget;
            list->addItems(
                {QStringLiteral("COM1"), QStringLiteral("COM2"), tr(lang, QStringLiteral("new_window"))});
            // Gives the list a current row, so the colours of a selected item appear in the
            // picture.
            list->setCurrentRow(1);
            list->setFixedHeight(90);
            grid->addWidget(list, 2, 0);
            auto* reader = new QTextEdit;
            reader->setObjectName(QStringLiteral("reader"));
            reader->setPlainText(QStringLiteral("12:00:01.250 COM3 < OK\n12:00:01.300 COM3 > AT+GMR\n")
                                 + tr(lang, QStringLiteral("app_title")));
            // Selects the whole text to make the selection colours visible.
            reader->selectAll();
            reader->setFixedHeight(90);
            grid->addWidget(reader, 2, 1, 1, 2);
            auto* send = new QPlainTextEdit(QStringLiteral("AT+RST"));
            send->setObjectName(QStringLiteral("sendBox"));
            send->setFixedHeight(90);
            grid->addWidget(send, 2, 3);
            auto* area = new QScrollArea;
            // Twelve lines and a width of 600 exceed the area, which is 80 high and spans two of
            // four columns in a 900-pixel window. Both scroll bars therefore have somewhere to go
            // and draw a handle.
            auto* tall = new QLabel(QStringLiteral("|\n|\n|\n|\n|\n|\n|\n|\n|\n|\n|\n|"));
            tall->setFixedWidth(600);
            area->setWidget(tall);
            area->setFixedHeight(80);
            area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            grid->addWidget(area, 3, 0, 1, 2);
            auto* strip = new QWidget;
            strip->setObjectName(QStringLiteral("statusStrip"));
            strip->setAttribute(Qt::WA_StyledBackground, true);
            auto* strip_layout = new QHBoxLayout(strip);
            strip_layout->addWidget(new QLabel(QStringLiteral("COM3 · 115200 8N1")));
            strip_layout->addWidget(new QLabel(tr(lang, QStringLiteral("connect"))));
            grid->addWidget(strip, 3, 2, 1, 2);
            central.resize(900, 320);
            // An empty result fails the test; what the picture looks like is not checked here.
            EXPECT_FALSE(test::save_gallery(central, QStringLiteral("stylesheet"), QLatin1String(theme), lang)
                             .isEmpty());

            QMenu menu;
            menu.addAction(tr(lang, QStringLiteral("new_window")));
            menu.addAction(tr(lang, QStringLiteral("close")))->setEnabled(false);
            menu.addSeparator();
            menu.addAction(tr(lang, QStringLiteral("about")));
            // Draws the first entry as highlighted without needing a mouse over it.
            menu.setActiveAction(menu.actions().front());
            // The menu is never popped up, which is when it would normally get its size, so it is
            // sized by hand before being drawn.
            menu.adjustSize();
            EXPECT_FALSE(
                test::save_gallery(menu, QStringLiteral("menu"), QLatin1String(theme), lang).isEmpty());
        }
    }
    // The sheet and the font set at the start apply to the whole program, so both are cleared
    // here; TearDown() then restores the theme.
    qApp->setStyleSheet({});
    set_ui_font({});
}

}  // namespace
}  // namespace nv
