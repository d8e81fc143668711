#pragma once
// ANSI select-graphic-rendition styles: decoded text split into runs of one
// style, the style carried from one piece of text to the next, and escape
// sequences stripped for plain output. Blink, conceal and double underline
// are not interpreted. Every function is pure and never fails.

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nv {

// A colour; each channel is 0 to 255.
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The sixteen-colour palette: foreground 30-37 / background 40-47 ...
inline constexpr std::array<Rgb, 8> BASIC{{
    {0, 0, 0},
    {205, 49, 49},
    {13, 188, 121},
    {229, 229, 16},
    {36, 114, 200},
    {188, 63, 188},
    {17, 168, 205},
    {229, 229, 229},
}};

// ... and its bright half: foreground 90-97 / background 100-107 (indexes 8-15).
inline constexpr std::array<Rgb, 8> BRIGHT{{
    {102, 102, 102},
    {241, 76, 76},
    {35, 209, 139},
    {245, 245, 67},
    {59, 142, 234},
    {214, 112, 214},
    {41, 184, 219},
    {255, 255, 255},
}};

// The style of a run of text. Null colours are the view's own.
struct Style {
    std::optional<Rgb> fg{};
    std::optional<Rgb> bg{};
    bool bold = false;
    bool dim = false;
    bool italic = false;
    bool underline = false;
    bool reverse = false;
    bool strike = false;
    // 0 to 15 when fg came from the sixteen-colour palette, so that a view
    // may substitute its own palette; null for cube and true colours.
    std::optional<int> fg_index{};

    friend bool operator==(const Style&, const Style&) = default;
};

// A run of text in one style; the text is non-empty except where noted.
struct Span {
    QString text{};
    Style style{};

    friend bool operator==(const Span&, const Span&) = default;
};

// The 256-colour terminal table; only the low eight bits of n count.
Rgb color_256(std::int64_t n);

// The style after the parameters of one SGR sequence (an empty list is 0).
Style apply_sgr(const Style& style, std::span<const std::int64_t> params);

// End (one past the last UTF-16 unit) of the escape sequence whose ESC is at
// `at`, or nullopt while the text ends before the sequence is complete.
// Lengths count characters, so a surrogate pair is one.
std::optional<qsizetype> escape_sequence_end(QStringView text, qsizetype at);

// Text split into styled runs.
struct AnsiText {
    std::vector<Span> spans;
    QString tail;  // the unfinished escape sequence ending the text, or empty
};

struct AnsiState {
    std::vector<Span> spans;
    QString tail;     // the unfinished escape sequence ending the text, or empty
    Style end_style;  // the style in force after the text
};

// Spans of `text` from `start` (null: the default style). Feeding the tail
// in front of the next piece, with the end style, continues a stream.
AnsiState parse_ansi_state(QStringView text, const std::optional<Style>& start = std::nullopt);
AnsiText parse_ansi(QStringView text, const std::optional<Style>& start = std::nullopt);
// parse_ansi_state's end style alone, without making the spans.
Style ansi_end_style(QStringView text, const std::optional<Style>& start = std::nullopt);
// The text without any escape sequence, an unfinished one at the end included.
QString strip_ansi(QStringView text);

}  // namespace nv
