#include "stream/ansi.h"

#include <limits>
#include <utility>

namespace nv {

namespace {

constexpr char16_t ESC = 0x1B;
constexpr char16_t BEL = 0x07;
// Last character position (counted from the ESC) that a control sequence or
// an operating-system command may reach before it is cut off.
constexpr int CSI_REACH = 64;
constexpr int OSC_REACH = 256;
// A control sequence body spans at most CSI_REACH - 2 characters, so it
// never holds more parameters than this.
constexpr int MAX_SGR_PARAMS = CSI_REACH;

constexpr std::array<int, 6> CUBE_LEVELS{0, 95, 135, 175, 215, 255};

int low_byte(std::int64_t n) { return static_cast<int>(static_cast<std::uint64_t>(n) & 0xFF); }

// The flags that single SGR codes switch.
struct FlagCode {
    std::int64_t code;
    bool Style::*flag;
    bool on;
};

constexpr FlagCode FLAG_CODES[] = {
    {1, &Style::bold, true},        {2, &Style::dim, true},       {3, &Style::italic, true},
    {4, &Style::underline, true},   {7, &Style::reverse, true},   {9, &Style::strike, true},
    {22, &Style::bold, false},      {22, &Style::dim, false},     {23, &Style::italic, false},
    {24, &Style::underline, false}, {27, &Style::reverse, false}, {29, &Style::strike, false},
};

bool apply_flag(Style& style, std::int64_t p)
{
    bool hit = false;
    for (const FlagCode& f : FLAG_CODES) {
        if (f.code == p) {
            style.*f.flag = f.on;
            hit = true;
        }
    }
    return hit;
}

// The sixteen-colour and default-colour codes; any other code has no effect.
void apply_colour(Style& style, std::int64_t p)
{
    if (p >= 30 && p <= 37) {
        style.fg = BASIC[p - 30];
        style.fg_index = static_cast<int>(p - 30);
    } else if (p >= 90 && p <= 97) {
        style.fg = BRIGHT[p - 90];
        style.fg_index = static_cast<int>(p - 90 + 8);
    } else if (p >= 40 && p <= 47) {
        style.bg = BASIC[p - 40];
    } else if (p >= 100 && p <= 107) {
        style.bg = BRIGHT[p - 100];
    } else if (p == 39) {
        style.fg.reset();
        style.fg_index.reset();
    } else if (p == 49) {
        style.bg.reset();
    }
}

// 38/48 followed by "5;n" or "2;r;g;b" at params[i]; how many numbers it
// consumed (1 when the form is incomplete, leaving the rest as parameters).
std::size_t apply_extended(Style& style, std::span<const std::int64_t> params, std::size_t i)
{
    const bool foreground = params[i] == 38;
    const std::size_t left = params.size() - i - 1;
    std::optional<Rgb> colour;
    std::optional<int> index;
    std::size_t used = 1;
    if (left >= 2 && params[i + 1] == 5) {
        colour = color_256(params[i + 2]);
        if (const int n = low_byte(params[i + 2]); n < 16)
            index = n;
        used = 3;
    } else if (left >= 4 && params[i + 1] == 2) {
        colour = Rgb{low_byte(params[i + 2]), low_byte(params[i + 3]), low_byte(params[i + 4])};
        used = 5;
    }
    if (!colour)
        return used;
    if (foreground) {
        style.fg = colour;
        style.fg_index = index;
    } else {
        style.bg = colour;
    }
    return used;
}

// A parameter of an SGR body: decimal with optional surrounding spaces and
// sign, else 0. Only the low byte of a colour number matters, so numbers too
// large for any code keep that byte and land far outside every code.
std::int64_t sgr_number(QStringView part)
{
    qsizetype a = 0;
    qsizetype b = part.size();
    while (a < b && part[a] == u' ')
        ++a;
    while (b > a && part[b - 1] == u' ')
        --b;
    const bool negative = a < b && part[a] == u'-';
    if (a < b && (part[a] == u'-' || part[a] == u'+'))
        ++a;
    if (a == b)
        return 0;
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    std::uint64_t value = 0;  // wraps past 2^64; the low byte stays exact
    bool huge = false;
    for (qsizetype k = a; k < b; ++k) {
        const char16_t c = part[k].unicode();
        if (c < u'0' || c > u'9')
            return 0;
        huge = huge || value > static_cast<std::uint64_t>((MAX - 9) / 10);
        value = value * 10 + (c - u'0');
    }
    if (!huge)
        return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    const auto low = static_cast<std::int64_t>(value & 0xFF);
    return negative ? MIN + ((256 - low) & 0xFF) : (MAX & ~std::int64_t{0xFF}) | low;
}

// UTF-16 units of the character at `at`: 2 for a surrogate pair, else 1.
qsizetype char_units(QStringView text, qsizetype at)
{
    return at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate() ? 2 : 1;
}

std::optional<qsizetype> control_sequence_end(QStringView text, qsizetype at)
{
    // Every character that continues a sequence is ASCII, so units and
    // characters count alike here; anything beyond ends it before itself.
    for (qsizetype j = at + 2; j <= at + CSI_REACH; ++j) {
        if (j >= text.size())
            return std::nullopt;
        const char16_t c = text[j].unicode();
        if (c >= 0x40 && c <= 0x7E)
            return j + 1;
        if (c < 0x20 || c > 0x3F)
            return j;
    }
    return at + CSI_REACH + 1;
}

std::optional<qsizetype> os_command_end(QStringView text, qsizetype at)
{
    qsizetype j = at + 2;
    for (int position = 2; position <= OSC_REACH; ++position) {
        if (j >= text.size())
            return std::nullopt;
        const char16_t c = text[j].unicode();
        if (c == BEL)
            return j + 1;
        if (c == ESC) {
            if (j + 1 >= text.size())
                return std::nullopt;
            if (text[j + 1] == u'\\')
                return j + 2;
        }
        j += char_units(text, j);
    }
    return j;
}

bool is_sgr(QStringView text, qsizetype at, qsizetype end)
{
    return text[at + 1] == u'[' && end - 1 > at + 1 && text[end - 1] == u'm';
}

// Parses the body between "[" and "m" into `out`; the parameter count.
std::size_t sgr_params(QStringView body, std::array<std::int64_t, MAX_SGR_PARAMS>& out)
{
    std::size_t count = 0;
    qsizetype from = 0;
    while (count < out.size()) {
        const qsizetype semi = body.indexOf(u';', from);
        const qsizetype to = semi < 0 ? body.size() : semi;
        out[count++] = sgr_number(body.sliced(from, to - from));
        if (semi < 0)
            break;
        from = semi + 1;
    }
    return count;
}

// Walks the text: plain pieces go to on_text, each SGR body to on_sgr, other
// complete sequences vanish. Returns where an unfinished sequence begins.
template <typename OnText, typename OnSgr>
std::optional<qsizetype> walk(QStringView text, OnText on_text, OnSgr on_sgr)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype esc = text.indexOf(QChar(ESC), i);
        if (esc < 0) {
            on_text(text.sliced(i));
            break;
        }
        if (esc > i)
            on_text(text.sliced(i, esc - i));
        const std::optional<qsizetype> end = escape_sequence_end(text, esc);
        if (!end)
            return esc;
        if (is_sgr(text, esc, *end))
            on_sgr(text.sliced(esc + 2, *end - esc - 3));
        i = *end;
    }
    return std::nullopt;
}

}  // namespace

Rgb color_256(std::int64_t n)
{
    const int c = low_byte(n);
    if (c < 8)
        return BASIC[c];
    if (c < 16)
        return BRIGHT[c - 8];
    if (c < 232) {
        const int cube = c - 16;
        return {CUBE_LEVELS[cube / 36], CUBE_LEVELS[cube / 6 % 6], CUBE_LEVELS[cube % 6]};
    }
    const int grey = 8 + 10 * (c - 232);
    return {grey, grey, grey};
}

Style apply_sgr(const Style& style, std::span<const std::int64_t> params)
{
    if (params.empty())
        return Style{};
    Style out = style;
    for (std::size_t i = 0; i < params.size();) {
        const std::int64_t p = params[i];
        if (p == 38 || p == 48) {
            i += apply_extended(out, params, i);
            continue;
        }
        if (p == 0)
            out = Style{};
        else if (!apply_flag(out, p))
            apply_colour(out, p);
        ++i;
    }
    return out;
}

std::optional<qsizetype> escape_sequence_end(QStringView text, qsizetype at)
{
    if (at + 1 >= text.size())
        return std::nullopt;
    switch (text[at + 1].unicode()) {
    case u'[': return control_sequence_end(text, at);
    case u']': return os_command_end(text, at);
    case u'(':
    case u')':
    case u'*':
    case u'+':
        // A character-set designation: ESC, the selector and one character.
        if (at + 2 >= text.size())
            return std::nullopt;
        return at + 2 + char_units(text, at + 2);
    default: return at + 1 + char_units(text, at + 1);
    }
}

AnsiState parse_ansi_state(QStringView text, const std::optional<Style>& start)
{
    AnsiState out;
    out.end_style = start.value_or(Style{});
    QString run;
    const auto close_run = [&] {
        if (!run.isEmpty())
            out.spans.push_back({std::exchange(run, QString()), out.end_style});
    };
    const std::optional<qsizetype> unfinished = walk(
        text, [&](QStringView piece) { run.append(piece); },
        [&](QStringView body) {
            close_run();
            std::array<std::int64_t, MAX_SGR_PARAMS> params;
            const std::size_t count = sgr_params(body, params);
            out.end_style = apply_sgr(out.end_style, std::span(params.data(), count));
        });
    close_run();
    if (unfinished)
        out.tail = text.sliced(*unfinished).toString();
    return out;
}

Style ansi_end_style(QStringView text, const std::optional<Style>& start)
{
    Style style = start.value_or(Style{});
    walk(
        text, [](QStringView) {},
        [&](QStringView body) {
            std::array<std::int64_t, MAX_SGR_PARAMS> params;
            const std::size_t count = sgr_params(body, params);
            style = apply_sgr(style, std::span(params.data(), count));
        });
    return style;
}

AnsiText parse_ansi(QStringView text, const std::optional<Style>& start)
{
    AnsiState state = parse_ansi_state(text, start);
    return {std::move(state.spans), std::move(state.tail)};
}

QString strip_ansi(QStringView text)
{
    QString out;
    out.reserve(text.size());
    walk(
        text, [&](QStringView piece) { out.append(piece); }, [](QStringView) {});
    return out;
}

}  // namespace nv
