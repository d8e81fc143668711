/*
 * Builds the dark and light token sets at start-up, keeps a pointer to the active one and derives
 * from them what the widgets show. build() spreads the base colours over the tokens, and
 * dark_theme() and light_theme() then add or replace what differs. set_active() moves the pointer
 * that tokens() and scrim_opacity() follow, while span_format() works from the theme it is given.
 * display_name_color() searches for a readable shade through the luminance and HLS helpers, and
 * qss() fills the style sheet's placeholders from TOKEN_FIELDS.
 */
#include "ui/appearance/theme.h"

#include "ui/appearance/fonts.h"

#include <algorithm>
#include <cmath>

namespace nv {

namespace {

// The colours a theme is built from; the rest derive from them.
struct BaseColors {
    // Both themes give these values by position, so the order here must match both lists; a
    // swapped pair still compiles, as every field is plain text.
    const char* canvas;
    const char* reader;
    const char* raised;
    const char* field;
    const char* fg;
    const char* muted;
    const char* faint;
    const char* line;
    const char* hover;
    const char* selected;
    const char* error;
    const char* banner_bg;
};

constexpr char ACCENT[] = "#5E6AD2";
constexpr char ACCENT_HOVER[] = "#828FFF";
constexpr char WHITE[] = "#FFFFFF";
constexpr char DANGER[] = "#EB5757";
constexpr char CONNECTED[] = "#27A644";

// Each base colour fills a group of tokens, as line does for line, line_strong and control_line.
// The accent, danger and connected colours come from the constants, whatever the theme.
// direction_tx and direction_rx stay invalid here, so each theme has to set them itself.
Tokens build(const BaseColors& b)
{
    Tokens t;
    t.canvas = t.bg = t.button = QColor(b.canvas);
    t.reader = QColor(b.reader);
    t.raised = t.toast_bg = QColor(b.raised);
    t.field = QColor(b.field);
    t.fg = t.toast_fg = QColor(b.fg);
    t.muted = t.status_fg = QColor(b.muted);
    t.faint = t.scroll_thumb = QColor(b.faint);
    t.line = t.line_strong = t.control_line = QColor(b.line);
    t.hover = t.field_pressed = QColor(b.hover);
    t.selected = t.pressed = t.selection = QColor(b.selected);
    t.error = t.banner_fg = QColor(b.error);
    t.banner_bg = QColor(b.banner_bg);
    t.primary = t.primary_pressed = t.focus = QColor(ACCENT);
    t.primary_hover = QColor(ACCENT_HOVER);
    t.on_primary = t.on_danger = QColor(WHITE);
    t.danger = t.danger_hover = t.danger_pressed = t.fail = QColor(DANGER);
    t.connected = QColor(CONNECTED);
    return t;
}

Tokens dark_theme()
{
    Tokens t = build({"#101012", "#0C0C0E", "#1A1A1E", "#0C0C0E", "#F4F5F6", "#9B9BA4", "#6E6E76", "#2A2A30",
                      "#222228", "#2A2A32", "#FF8B8B", "#3A2426"});
    t.direction_tx = QColor("#A7AFF9");
    t.direction_rx = QColor("#70C7D0");
    return t;
}

Tokens light_theme()
{
    // build() has to run first, because the assignments below replace part of what it fills in.
    // primary, focus, on_primary and on_danger keep its values.
    Tokens t = build({"#FCFCFD", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#20212A", "#62636C", "#92949F", "#E4E6EC",
                      "#F2F3F8", "#ECEEF8", "#B92F40", "#FFF0F2"});
    // Darker accents and state colours keep their contrast on the light surface.
    t.control_line = t.scroll_thumb = QColor("#858894");
    // build() gives pressed and selection the selected colour, #ECEEF8; on light the three become
    // different shades.
    t.pressed = QColor("#E6E9F4");
    t.selection = QColor("#D7DDF7");
    t.primary_hover = QColor("#515FC5");
    t.primary_pressed = QColor("#4653B3");
    t.danger = QColor("#C23545");
    t.danger_hover = QColor("#AC293A");
    t.danger_pressed = QColor("#942334");
    t.fail = QColor("#B92F40");
    t.connected = QColor("#237B41");
    t.direction_tx = QColor("#515FC5");
    t.direction_rx = QColor("#087687");
    return t;
}

// Must point into THEMES itself and not at a copy, since the light theme is recognised by
// comparing addresses. Taking the address is valid before THEMES is filled further down, but the
// colours may be read only after that.
const Tokens* active = &THEMES.dark;

}  // namespace

// The names serve both find() and the braces in the style sheet. A new token needs a row here and
// a larger count in the header; without a row, its placeholder would stay in the sheet as text.
const std::array<TokenField, 37> TOKEN_FIELDS{{
    {"canvas", &Tokens::canvas},
    {"bg", &Tokens::bg},
    {"button", &Tokens::button},
    {"reader", &Tokens::reader},
    {"raised", &Tokens::raised},
    {"field", &Tokens::field},
    {"field_pressed", &Tokens::field_pressed},
    {"fg", &Tokens::fg},
    {"status_fg", &Tokens::status_fg},
    {"muted", &Tokens::muted},
    {"faint", &Tokens::faint},
    {"line", &Tokens::line},
    {"line_strong", &Tokens::line_strong},
    {"control_line", &Tokens::control_line},
    {"scroll_thumb", &Tokens::scroll_thumb},
    {"hover", &Tokens::hover},
    {"pressed", &Tokens::pressed},
    {"selection", &Tokens::selection},
    {"selected", &Tokens::selected},
    {"primary", &Tokens::primary},
    {"primary_hover", &Tokens::primary_hover},
    {"primary_pressed", &Tokens::primary_pressed},
    {"on_primary", &Tokens::on_primary},
    {"focus", &Tokens::focus},
    {"error", &Tokens::error},
    {"fail", &Tokens::fail},
    {"danger", &Tokens::danger},
    {"danger_hover", &Tokens::danger_hover},
    {"danger_pressed", &Tokens::danger_pressed},
    {"on_danger", &Tokens::on_danger},
    {"banner_bg", &Tokens::banner_bg},
    {"banner_fg", &Tokens::banner_fg},
    {"toast_bg", &Tokens::toast_bg},
    {"toast_fg", &Tokens::toast_fg},
    {"connected", &Tokens::connected},
    {"direction_tx", &Tokens::direction_tx},
    {"direction_rx", &Tokens::direction_rx},
}};

const QColor* Tokens::find(QAnyStringView name) const
{
    // Names are compared with letter case counting. The member pointer is applied to this object,
    // so the result stays valid as long as these Tokens do.
    for (const TokenField& field : TOKEN_FIELDS)
        if (name == QLatin1String(field.name))
            return &(this->*field.member);
    return nullptr;
}

// Filled by position, dark first, as ThemeTable declares its members. The colours are built during
// start-up, so static objects in other source files must not read them from their constructors.
const ThemeTable THEMES{dark_theme(), light_theme()};

// A reference kept across set_active() still shows the previous theme, so fetch it again after a
// switch.
const Tokens& tokens() { return *active; }

void set_active(QAnyStringView theme) { active = &THEMES[theme]; }

QString active_theme() { return active == &THEMES.light ? QStringLiteral("light") : QStringLiteral("dark"); }

// HexRgb leaves out any alpha, so a translucent colour comes out as its opaque one.
QString hex(const QColor& color) { return color.name(QColor::HexRgb).toUpper(); }

const std::array<Rgb, 16> ANSI_LIGHT{{
    {0x20, 0x21, 0x2A},  // black: the foreground
    {0xB9, 0x2F, 0x40},
    {0x23, 0x7B, 0x41},
    {0x85, 0x60, 0x00},
    {0x31, 0x5B, 0xB5},
    {0x8F, 0x3F, 0xA0},
    {0x08, 0x76, 0x87},
    {0x62, 0x63, 0x6C},  // white: the muted grey, readable on white
    {0x62, 0x63, 0x6C},
    {0xCB, 0x34, 0x49},
    {0x25, 0x82, 0x44},
    {0x94, 0x68, 0x00},
    {0x32, 0x64, 0xC8},
    {0x9F, 0x43, 0xB0},
    {0x08, 0x7F, 0x91},
    {0x20, 0x21, 0x2A},  // bright white: the foreground
}};

std::optional<Rgb> ansi_foreground(std::optional<Rgb> color, std::optional<int> index,
                                   std::optional<QAnyStringView> theme)
{
    // A given theme decides alone, even when the active one differs.
    const bool light = theme ? *theme == u"light" : active == &THEMES.light;
    // On light, index 3 gives 85 60 00 whatever the colour holds, even when it is empty. A missing
    // index, or one outside the table such as 40, falls through to the colour as passed.
    if (light && index && *index >= 0 && *index < int(ANSI_LIGHT.size()))
        return ANSI_LIGHT[std::size_t(*index)];
    return color;
}

double scrim_opacity(double dark_amount) { return active == &THEMES.light ? 0.24 : dark_amount; }

// ---- session colours raised for contrast -----------------------------------

namespace {

// Undoes the sRGB curve for one channel from 0 to 1: a straight line near black, a power above it.
// The luminance weights hold only for such linear values.
double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(double r, double g, double b)
{
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double luminance(const QColor& c) { return luminance(c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0); }

// The remainder with the divisor's sign, as the HLS formulas expect of "%".
double floor_mod(double a, double b)
{
    // std::fmod() takes the sign of its first argument: -0.25 by 1 gives -0.25, which adding the
    // divisor turns into 0.75. A zero remainder needs no shift.
    double m = std::fmod(a, b);
    if (m != 0.0 && ((m < 0) != (b < 0)))
        m += b;
    return m;
}

// Hue, lightness and saturation, each from 0 to 1; the hue is a fraction of the colour circle with
// red at 0.
struct Hls {
    double h, l, s;
};

Hls rgb_to_hls(double r, double g, double b)
{
    const double maxc = std::max({r, g, b});
    const double minc = std::min({r, g, b});
    const double sumc = maxc + minc;
    const double rangec = maxc - minc;
    const double l = sumc / 2.0;
    // Greys leave here, because rangec is zero for them and the divisions below need it to be
    // positive.
    if (minc == maxc)
        return {0.0, l, 0.0};
    // The divisor is the widest spread that this lightness allows, so the strongest colour at any
    // lightness has saturation 1.
    const double s = l <= 0.5 ? rangec / sumc : rangec / (2.0 - maxc - minc);
    const double rc = (maxc - r) / rangec;
    const double gc = (maxc - g) / rangec;
    const double bc = (maxc - b) / rangec;
    double h;
    // The largest channel picks a centre of 0, 2 or 4 sixths of the circle, and the other two
    // shift it by at most one sixth. Pure blue has rc and gc 1 and bc 0, so h is 4 and the hue
    // 4/6. Reds leaning to blue come out negative, and floor_mod() wraps them to the top of the
    // range.
    if (r == maxc)
        h = bc - gc;
    else if (g == maxc)
        h = 2.0 + rc - bc;
    else
        h = 4.0 + gc - rc;
    return {floor_mod(h / 6.0, 1.0), l, s};
}

// Reads one channel off a curve over the hue: it climbs from m1 to m2 in the first sixth, holds m2
// up to one half, falls back by two thirds and then stays at m1. The hue is wrapped first because
// callers shift it by a third either way.
double hls_channel(double m1, double m2, double hue)
{
    hue = floor_mod(hue, 1.0);
    if (hue < 1.0 / 6.0)
        return m1 + (m2 - m1) * hue * 6.0;
    if (hue < 0.5)
        return m2;
    if (hue < 2.0 / 3.0)
        return m1 + (m2 - m1) * (2.0 / 3.0 - hue) * 6.0;
    return m1;
}

int to_byte(double c) { return std::clamp(int(std::nearbyint(c * 255.0)), 0, 255); }

QColor hls_to_color(double h, double l, double s)
{
    if (s == 0.0)
        return QColor(to_byte(l), to_byte(l), to_byte(l));
    // m2 and m1 are the highest and lowest channel values, with the lightness midway. Lightness
    // 0.5 and saturation 1 give 1 and 0; at hue 0, red reads the curve at 1/3 and gets 1, while
    // green at 0 and blue at 2/3 get 0.
    const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double m1 = 2.0 * l - m2;
    return QColor(to_byte(hls_channel(m1, m2, h + 1.0 / 3.0)), to_byte(hls_channel(m1, m2, h)),
                  to_byte(hls_channel(m1, m2, h - 1.0 / 3.0)));
}

constexpr double MIN_CONTRAST = 4.5;
constexpr int LIGHTNESS_STEPS = 20;
// Tried in this order at each lightness step, full saturation first, which makes at most 80
// candidates.
constexpr std::array<double, 4> SATURATION_SCALES{1.0, 0.85, 0.7, 0.55};

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21, and equal
    // colours give 1. The order of the arguments does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString display_name_color(const QString& color, const QColor& background)
{
    const QColor stored(color);
    // QColor reads colour names too, so "red" passes this test and comes back as "#FF0000".
    if (!stored.isValid())
        return color;
    QColor best = stored;
    double best_contrast = contrast_ratio(stored, background);
    if (best_contrast >= MIN_CONTRAST)
        return hex(stored);
    const Hls hls = rgb_to_hls(stored.red() / 255.0, stored.green() / 255.0, stored.blue() / 255.0);
    // Dark backgrounds pull the lightness up towards 0.82, others down towards 0.28. The test is
    // on luminance, not lightness, so the middle grey #808080, at about 0.22, counts as dark.
    const double target = luminance(background) < 0.4 ? 0.82 : 0.28;
    for (int step = 1; step <= LIGHTNESS_STEPS; ++step) {
        // Moves in equal parts from the stored lightness to the target: from 0.30 towards 0.82,
        // step 1 gives 0.326 and step 20 the target itself.
        const double l = hls.l + (target - hls.l) * step / LIGHTNESS_STEPS;
        for (const double scale : SATURATION_SCALES) {
            const QColor candidate = hls_to_color(hls.h, l, std::min(1.0, hls.s * scale));
            const double c = contrast_ratio(candidate, background);
            // best starts as the stored colour and changes only for a higher contrast, so the
            // fallback at the end is never worse than what was stored.
            if (c > best_contrast) {
                best = candidate;
                best_contrast = c;
            }
            // The first candidate to pass ends the search. The result is therefore the smallest
            // lightness step that works, with the most saturation that passes there, and not the
            // highest contrast.
            if (c >= MIN_CONTRAST)
                return hex(candidate);
        }
    }
    return hex(best);
}

// ---- ANSI spans --------------------------------------------------------------

namespace {

QColor to_color(const Rgb& c) { return QColor(c.r, c.g, c.b); }
Rgb to_rgb(const QColor& c) { return {c.red(), c.green(), c.blue()}; }

// Keeps 70% of the source: 100 over a surface of 200 gives 70 + 60 = 130.
int blend(int source, int surface) { return int(std::nearbyint(0.7 * source + 0.3 * surface)); }

// Dimmed text: mixed towards the surface on light, darkened on dark.
Rgb dimmed(const Rgb& source, const Rgb& surface, bool light)
{
    if (light)
        return {blend(source.r, surface.r), blend(source.g, surface.g), blend(source.b, surface.b)};
    // The conversion to int cuts the fraction off, so 255 becomes 178; the surface plays no part
    // on dark.
    return {int(0.7 * source.r), int(0.7 * source.g), int(0.7 * source.b)};
}

}  // namespace

QTextCharFormat span_format(const Span& span, const QTextCharFormat& base, QAnyStringView theme)
{
    const Style& style = span.style;
    const Tokens& t = THEMES[theme];
    const bool light = theme == u"light";
    QTextCharFormat format = base;
    std::optional<Rgb> fg = style.fg;
    std::optional<Rgb> bg = style.bg;
    // Palette colours are replaced only where the text sits on the reader's own surface. With a
    // background of its own, or reversed, the span keeps its original pair of colours.
    if (!bg && !style.reverse)
        fg = ansi_foreground(fg, style.fg_index, theme);
    // A side still missing after the swap takes the opposite default, so plain reversed text shows
    // the reader colour on the fg colour.
    if (style.reverse) {
        std::swap(fg, bg);
        if (!fg)
            fg = to_rgb(t.reader);
        if (!bg)
            bg = to_rgb(t.fg);
    }
    // Runs after the reversal, so it dims the colour that is really drawn as text and mixes it
    // with what really lies behind. A span without a foreground gets an explicit one here.
    if (style.dim)
        fg = dimmed(fg.value_or(to_rgb(t.fg)), bg.value_or(to_rgb(t.reader)), light);
    // Without a colour, the base format's own foreground or background stays. The attributes below
    // work the same way: a span can switch them on but not off.
    if (fg)
        format.setForeground(to_color(*fg));
    if (bg)
        format.setBackground(to_color(*bg));
    if (style.bold)
        format.setFontWeight(QFont::Bold);
    if (style.italic)
        format.setFontItalic(true);
    if (style.underline)
        format.setFontUnderline(true);
    if (style.strike)
        format.setFontStrikeOut(true);
    return format;
}

}  // namespace nv

// ---- application style sheet -------------------------------------------------

namespace nv {

namespace {

// Placeholders in braces: token names, the two family lists and the scroll
// bar metrics.
constexpr char STYLE_SHEET[] = R"(
QMainWindow, QDialog, QWidget#central {
  background: {canvas}; color: {fg}; font-family: {ui_family}; font-size: 14px;
}
QWidget#topBar, QWidget#windowBar, QWidget#tabStrip, QWidget#sessionRail, QWidget#sessionList,
QFrame#sendDock, QWidget#statusStrip {
  background: {canvas}; color: {fg};
}
QWidget#railViewport, QWidget#tabViewport { background: transparent; }
QFrame#sendDock { border: none; border-top: 1px solid {line}; border-radius: 0px; }
QWidget#readerWell, QTextEdit#reader {
  background: {reader}; color: {fg}; border: none; border-radius: 0px;
}
QTextEdit#reader {
  font-family: {content_family}; selection-background-color: {selection}; selection-color: {fg};
}
QPlainTextEdit#sendBox {
  background: {field}; color: {fg}; border: 1px solid {line}; border-radius: 6px;
  font-family: {content_family}; selection-background-color: {selection}; selection-color: {fg};
}
QLineEdit, QComboBox, QSpinBox, QListWidget {
  background: {field}; color: {fg}; border: none; border-radius: 6px; padding: 0px 8px;
  min-height: 0px; font-family: {ui_family}; font-size: 14px;
  selection-background-color: {selection}; selection-color: {fg};
}
QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled { color: {faint}; }
QComboBox QAbstractItemView {
  background: {raised}; color: {fg}; border: 1px solid {line};
  selection-background-color: {selected}; selection-color: {fg};
  font-family: {ui_family}; outline: none;
}
QLabel { background: transparent; color: {fg}; font-family: {ui_family}; }
QLabel#mutedLabel, QLabel#emptyHint { color: {muted}; font-size: 12px; }
QLabel#emptyTitle { color: {fg}; font-size: 14px; font-weight: 600; }
QLabel#errorLabel { color: {error}; font-size: 12px; }
QLabel#statusName { background: transparent; }
QWidget#statusStrip { border: none; border-top: 1px solid {line}; }
QWidget#statusStrip QLabel { color: {muted}; font-size: 12px; background: transparent; }
QMenu {
  menu-scrollable: 1; background: {raised}; color: {fg}; border: 1px solid {line};
  border-radius: 8px; padding: 4px; font-family: {ui_family}; font-size: 14px;
}
QMenu::item { padding: 0px 12px; min-height: 32px; border-radius: 6px; background: transparent; }
QMenu::item:selected { background: {hover}; }
QMenu::item:disabled { color: {faint}; }
QToolTip {
  background: {raised}; color: {fg}; border: 1px solid {line}; padding: 4px 8px;
  font-family: {ui_family};
}
QScrollArea { border: none; background: transparent; }
QSplitter::handle:horizontal { background: {line}; width: 1px; }
QScrollBar:vertical { background: transparent; width: {extent}px; margin: 0px; }
QScrollBar:horizontal { background: transparent; height: {extent}px; margin: 0px; }
QScrollBar::handle:vertical {
  background: {scroll_thumb}; min-height: 24px; border-left: {inset}px solid transparent;
  border-right: {inset}px solid transparent; background-clip: padding; border-radius: 6px;
}
QScrollBar::handle:horizontal {
  background: {scroll_thumb}; min-width: 24px; border-top: {inset}px solid transparent;
  border-bottom: {inset}px solid transparent; background-clip: padding; border-radius: 6px;
}
QScrollBar::handle:hover { background: {muted}; }
QScrollBar::handle:pressed { background: {fg}; }
QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page {
  background: transparent; width: 0px; height: 0px;
}
)";

// Both braces belong to the search text, so replacing {line} leaves {line_strong} alone, and the
// sheet's own block braces, which are followed by a space or a line break, never match.
QString brace(const char* name) { return u'{' + QLatin1String(name) + u'}'; }

}  // namespace

QString qss(QAnyStringView theme, const QString& content_family)
{
    // Must come before tokens() below, which reads the active theme. Asking for a sheet therefore
    // switches the theme for the whole application.
    set_active(theme);
    QString sheet = QString::fromLatin1(STYLE_SHEET);
    const Tokens& t = tokens();
    for (const TokenField& field : TOKEN_FIELDS)
        sheet.replace(brace(field.name), hex(t.*field.member));
    sheet.replace(QStringLiteral("{ui_family}"), chrome_css_family());
    sheet.replace(QStringLiteral("{content_family}"), css_family(content_family));
    // With 12 px of extent and a transparent inset of 2 px on both long sides, the visible part of
    // the handle is 8 px thick.
    sheet.replace(QStringLiteral("{extent}"), QString::number(SCROLLBAR_EXTENT));
    sheet.replace(QStringLiteral("{inset}"), QString::number(SCROLLBAR_INSET));
    return sheet;
}

}  // namespace nv
