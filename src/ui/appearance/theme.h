#pragma once
// The two colour themes as named tokens, the light-theme ANSI colours, the
// contrast-raised session colours and the application style sheet. Widgets
// hold no colours of their own: they read tokens() whenever they restyle or
// paint, so switching the theme is: set_active, apply qss, restyle widgets.
// Everything here belongs to the GUI thread.

#include "stream/ansi.h"

#include <QAnyStringView>
#include <QColor>
#include <QString>
#include <QStringView>
#include <QTextCharFormat>

#include <array>
#include <optional>

namespace nv {

// The named colours of one theme. Every theme has all of them.
struct Tokens {
    QColor canvas;           // window, bar, page and title-bar surface
    QColor bg;               // surface against which tab colours are raised
    QColor button;           // face of a normal button at rest
    QColor reader;           // reader and other text views
    QColor raised;           // dialogs, menus, drop-down lists, tooltips
    QColor field;            // input fields
    QColor field_pressed;    // a field-like control while pressed
    QColor fg;               // text and icons
    QColor status_fg;        // text of the status strip
    QColor muted;            // secondary text, inactive window title
    QColor faint;            // disabled text and icons
    QColor line;             // separators and 1 px borders
    QColor line_strong;      // tab with no single session
    QColor control_line;     // outline of an enabled check mark
    QColor scroll_thumb;     // scroll bar handle
    QColor hover;            // fill under the pointer
    QColor pressed;          // fill while pressed
    QColor selection;        // text selection background
    QColor selected;         // selected item or tab
    QColor primary;          // accent
    QColor primary_hover;    // accent under the pointer, title-bar icon tint
    QColor primary_pressed;  // accent pressed
    QColor on_primary;       // text on the accent
    QColor focus;            // focus rings
    QColor error;            // error text and underlines
    QColor fail;             // failed or busy state marks
    QColor danger;           // destructive button, close caption hovered
    QColor danger_hover;
    QColor danger_pressed;
    QColor on_danger;  // text and glyphs on the danger colour
    QColor banner_bg;  // fault banner surface
    QColor banner_fg;  // fault banner text
    QColor toast_bg;
    QColor toast_fg;
    QColor connected;     // connected or free state marks
    QColor direction_tx;  // badge of sent records
    QColor direction_rx;  // badge of received records

    // The token of that name, or null for an unknown name.
    const QColor* find(QAnyStringView name) const;
};

// A token's name and its place in Tokens, for lookups and style sheets.
struct TokenField {
    const char* name;
    QColor Tokens::*member;
};
extern const std::array<TokenField, 37> TOKEN_FIELDS;

// Both themes. Indexing by a name reads a theme without making it active:
// "light" gives the light theme, any other name the dark one.
struct ThemeTable {
    Tokens dark;
    Tokens light;
    const Tokens& operator[](QAnyStringView theme) const { return theme == u"light" ? light : dark; }
};
extern const ThemeTable THEMES;

// The tokens of the active theme, by reference: read on every paint.
const Tokens& tokens();
// "light" exactly makes the light theme active; anything else the dark one.
void set_active(QAnyStringView theme);
// "dark" or "light".
QString active_theme();

// A colour as "#RRGGBB" with upper-case digits.
QString hex(const QColor& color);

// The basic and bright ANSI foreground colours (palette index 0 to 15) as the
// light theme shows them.
extern const std::array<Rgb, 16> ANSI_LIGHT;

// The foreground to show for an ANSI colour: on the light theme (the given
// one, else the active one) a palette colour becomes its ANSI_LIGHT colour;
// otherwise the colour is returned unchanged.
std::optional<Rgb> ansi_foreground(std::optional<Rgb> color, std::optional<int> index,
                                   std::optional<QAnyStringView> theme = std::nullopt);

// The opacity of a modal scrim: 0.24 on the light theme, else dark_amount.
double scrim_opacity(double dark_amount);

// A stored session colour raised to a contrast of 4.5:1 against the
// background by moving its lightness, or the best contrast found; "#RRGGBB".
// A stored colour that is not a colour comes back unchanged.
QString display_name_color(const QString& color, const QColor& background);

// The contrast ratio of two colours (1 to 21).
double contrast_ratio(const QColor& a, const QColor& b);

// The base format with the span's ANSI colours and attributes, as the named
// theme shows them (which need not be the active one).
QTextCharFormat span_format(const Span& span, const QTextCharFormat& base, QAnyStringView theme);

// Scroll bar thickness and the transparent border on each long side of its
// handle, in px.
inline constexpr int SCROLLBAR_EXTENT = 12;
inline constexpr int SCROLLBAR_INSET = 2;

// Makes the theme active and returns the application style sheet for it,
// with the content family in the reader's and the send box's rules.
QString qss(QAnyStringView theme, const QString& content_family = {});

}  // namespace nv
