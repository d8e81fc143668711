/*
 * Checks the ANSI escape handling of stream/ansi.h: palette lookup, the effect of colour and style
 * codes, splitting of text into styled spans, stripping, and the search for a sequence's end. The
 * larger groups are tables of cases run through parameterised tests, and one parse table is shared
 * by the tests for parse_ansi_state, parse_ansi and ansi_end_style, so these are held to the same
 * results. The PrintTo overloads exist for GoogleTest, which finds them by argument type and uses
 * them in failure messages. A parse yields spans, an unconsumed tail and an end style. The
 * piecewise test feeds the last two into the next call and compares the outcome with a single
 * parse.
 */
#include "stream/ansi.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Stands outside nv because GoogleTest looks PrintTo up in the namespace of the argument's type,
// and QString lives in the global one.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace nv {

// Prints absent values as "-" and names only the flags that are set, so RED_FG reads as {fg
// 205,49,49 bg - idx 1}.
static void PrintTo(const Style& s, std::ostream* out)
{
    // An unset colour has to look different from black, which prints as 0,0,0.
    const auto colour = [](const std::optional<Rgb>& c) {
        return c ? std::to_string(c->r) + "," + std::to_string(c->g) + "," + std::to_string(c->b)
                 : std::string("-");
    };
    *out << "{fg " << colour(s.fg) << " bg " << colour(s.bg) << " idx "
         << (s.fg_index ? std::to_string(*s.fg_index) : "-") << (s.bold ? " bold" : "")
         << (s.dim ? " dim" : "") << (s.italic ? " italic" : "") << (s.underline ? " underline" : "")
         << (s.reverse ? " reverse" : "") << (s.strike ? " strike" : "") << "}";
}

static void PrintTo(const Span& span, std::ostream* out)
{
    *out << '"' << span.text.toStdString() << "\" ";
    PrintTo(span.style, out);
}

namespace {

// Equals palette entry 1, as the Color256 table checks, so cases can use it for code 31 as well as
// for 38;5;1.
constexpr Rgb RED{205, 49, 49};

// Kept apart from the text that follows it: a hex escape takes in every hex digit after it, so
// "\x1b" written directly before a "b" would become one different character.
const QString E = QStringLiteral("\x1b");

// Decodes as UTF-8, so cases may hold characters such as 中 or 😀 after the ESC.
QString esc(const char* rest) { return E + QString::fromUtf8(rest); }

// The style of every UTF-16 unit, so that results split into spans
// differently can still be compared.
std::vector<std::pair<char16_t, Style>> styled_units(const std::vector<Span>& spans)
{
    std::vector<std::pair<char16_t, Style>> units;
    // A span "ab" and two spans "a" and "b" of the same style both give the same two pairs.
    for (const Span& span : spans) {
        for (const QChar c : span.text)
            units.emplace_back(c.unicode(), span.style);
    }
    return units;
}

// --- colours ----------------------------------------------------------------

TEST(Color256, Table)
{
    struct Case {
        std::int64_t n;
        Rgb rgb;
    };
    // Entries 16 to 231 form a 6x6x6 cube: 67 - 16 = 51 = 36 * 1 + 6 * 2 + 3, and levels 1, 2 and
    // 3 are 95, 135 and 175. From 232 on come greys in steps of ten, so 244 gives 8 + 10 * 12 =
    // 128.
    const Case cases[] = {
        {0, {0, 0, 0}},           {1, RED},
        {7, {229, 229, 229}},     {8, {102, 102, 102}},
        {9, {241, 76, 76}},       {15, {255, 255, 255}},
        {16, {0, 0, 0}},          {21, {0, 0, 255}},
        {67, {95, 135, 175}},  // 36 * 1 + 6 * 2 + 3
        {196, {255, 0, 0}},       {231, {255, 255, 255}},
        {232, {8, 8, 8}},         {244, {128, 128, 128}},
        {255, {238, 238, 238}},   {256, {0, 0, 0}},       // only the low eight bits count
        {256 + 9, {241, 76, 76}}, {-1, {238, 238, 238}},  // two's complement: 255
    };
    for (const Case& c : cases)
        EXPECT_EQ(color_256(c.n), c.rgb) << "n = " << c.n;
}

// --- apply_sgr --------------------------------------------------------------

struct SgrCase {
    // Shown in failure messages only. The test's own name is its index in the table, since
    // GoogleTest allows no spaces in parameter names, so a case inserted in the middle renumbers
    // those after it.
    const char* what;
    Style start;
    // One whole sequence's numbers, applied in order on top of `start`.
    std::vector<std::int64_t> params;
    Style expected;
};

// Without this overload GoogleTest would show the struct as raw bytes.
void PrintTo(const SgrCase& c, std::ostream* out) { *out << c.what; }

class ApplySgr : public testing::TestWithParam<SgrCase> {};

TEST_P(ApplySgr, Effect)
{
    const SgrCase& c = GetParam();
    EXPECT_EQ(apply_sgr(c.start, c.params), c.expected);
}

const Style BOLD{.bold = true};
// Code 31 sets the colour and its palette index together, so an expected style needs both.
const Style RED_FG{.fg = RED, .fg_index = 1};

// fg_index follows the foreground only: codes for entries 0 to 15 set it (97 gives 15), while a
// cube, grey or true colour clears it and background codes leave it alone. Colour numbers keep
// their low eight bits, so 300, -1, 256 become 44, 255, 0. Code 22 clears both bold and dim, which
// is why five codes undo six flags. A 38;2 with too few values consumes nothing further: in 38, 2,
// 1, 2 the rest is read as dim, bold, dim.
INSTANTIATE_TEST_SUITE_P(
    Codes, ApplySgr,
    testing::Values(
        SgrCase{"empty list resets", {.fg = RED, .bold = true}, {}, {}},
        SgrCase{"0 undoes what came before it", {}, {1, 31, 0, 4}, {.underline = true}},
        SgrCase{
            "flags on",
            {},
            {1, 2, 3, 4, 7, 9},
            {.bold = true, .dim = true, .italic = true, .underline = true, .reverse = true, .strike = true}},
        SgrCase{
            "flags off",
            {.bold = true, .dim = true, .italic = true, .underline = true, .reverse = true, .strike = true},
            {22, 23, 24, 27, 29},
            {}},
        SgrCase{"basic foreground", {}, {31}, RED_FG},
        SgrCase{"bright foreground", {}, {97}, {.fg = Rgb{255, 255, 255}, .fg_index = 15}},
        SgrCase{"basic background keeps fg_index",
                RED_FG,
                {42},
                {.fg = RED, .bg = Rgb{13, 188, 121}, .fg_index = 1}},
        SgrCase{"bright background", {}, {100}, {.bg = Rgb{102, 102, 102}}},
        SgrCase{"39 clears foreground and index", {.fg = RED, .bg = RED, .fg_index = 1}, {39}, {.bg = RED}},
        SgrCase{"49 clears background", {.bg = RED, .bold = true}, {49}, BOLD},
        SgrCase{"256-colour cube", RED_FG, {38, 5, 196}, {.fg = Rgb{255, 0, 0}}},
        SgrCase{"256-colour palette entry", {}, {38, 5, 9}, {.fg = Rgb{241, 76, 76}, .fg_index = 9}},
        SgrCase{
            "256-colour index from low bits", {}, {38, 5, 256 + 3}, {.fg = Rgb{229, 229, 16}, .fg_index = 3}},
        SgrCase{"256-colour grey", {}, {38, 5, 244}, {.fg = Rgb{128, 128, 128}}},
        SgrCase{"256-colour background leaves fg_index",
                RED_FG,
                {48, 5, 9},
                {.fg = RED, .bg = Rgb{241, 76, 76}, .fg_index = 1}},
        SgrCase{"true colour foreground", RED_FG, {38, 2, 1, 2, 3}, {.fg = Rgb{1, 2, 3}}},
        SgrCase{"true colour low bits", {}, {48, 2, 300, -1, 256}, {.bg = Rgb{44, 255, 0}}},
        SgrCase{"parameters after an extended colour",
                {},
                {38, 5, 1, 4},
                {.fg = RED, .underline = true, .fg_index = 1}},
        SgrCase{"38;5 alone changes nothing", BOLD, {38, 5}, BOLD},
        SgrCase{"short true colour reads on as plain codes", {}, {38, 2, 1, 2}, {.bold = true, .dim = true}},
        SgrCase{"48 alone", BOLD, {48}, BOLD},
        SgrCase{"uninterpreted codes", BOLD, {5, 6, 8, 21, 53, 1000, -1}, BOLD}),
    [](const testing::TestParamInfo<SgrCase>& info) { return std::to_string(info.index); });

// --- parse_ansi_state -------------------------------------------------------

struct ParseCase {
    const char* what;
    QString text;
    // An empty optional starts from the default style, and is what {} means in this column of the
    // table.
    std::optional<Style> start;
    std::vector<Span> spans;
    // The unfinished sequence at the end of the input, returned unchanged with its ESC so that it
    // can be put before the next piece.
    QString tail;
    Style end;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.what; }

class ParseAnsi : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseAnsi, SpansTailAndEndStyle)
{
    const ParseCase& c = GetParam();
    const AnsiState state = parse_ansi_state(c.text, c.start);
    EXPECT_EQ(state.spans, c.spans);
    EXPECT_EQ(state.tail, c.tail);
    EXPECT_EQ(state.end_style, c.end);

    // parse_ansi must agree with parse_ansi_state on spans and tail for the same input.
    const AnsiText text = parse_ansi(c.text, c.start);
    EXPECT_EQ(text.spans, c.spans);
    EXPECT_EQ(text.tail, c.tail);
}

// Runs the same table through ansi_end_style, so a new parse case covers this function too.
TEST_P(ParseAnsi, EndStyleAloneIsTheSame)
{
    const ParseCase& c = GetParam();
    EXPECT_EQ(ansi_end_style(c.text, c.start), c.end);
}

const QString A64 = QString(64, u'a');

// The length limits are tested on both sides. ESC [ with 61 zeros, "1" and "m" is 65 characters
// and still works; with 62 zeros the 65th character is the "1", so the sequence is dropped and
// "mx" becomes text. A command is cut at 257 characters, counted so that 😀 is one, yet an ST whose
// ESC is the 257th is still taken whole. 18446744073709551647 is 2^64 + 31 and must not wrap round
// to red, whereas as a colour number 2^64 + 1 keeps its low byte, 1.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ParseAnsi,
    testing::Values(
        ParseCase{"plain text", "plain", {}, {{"plain", {}}}, "", {}},
        ParseCase{"empty text", "", BOLD, {}, "", BOLD},
        ParseCase{"colour runs",
                  "A" + esc("[31mB") + esc("[0mC"),
                  {},
                  {{"A", {}}, {"B", RED_FG}, {"C", {}}},
                  "",
                  {}},
        ParseCase{
            "other sequences join the run", "A" + esc("[2JB") + esc("]0;t\aC"), {}, {{"ABC", {}}}, "", {}},
        ParseCase{"back-to-back sequences make no empty span",
                  esc("[1m") + esc("[4mx"),
                  {},
                  {{"x", {.bold = true, .underline = true}}},
                  "",
                  {.bold = true, .underline = true}},
        ParseCase{"start style",
                  esc("[1mx"),
                  RED_FG,
                  {{"x", {.fg = RED, .bold = true, .fg_index = 1}}},
                  "",
                  {.fg = RED, .bold = true, .fg_index = 1}},
        ParseCase{"empty body resets", "a" + esc("[mb"), BOLD, {{"a", BOLD}, {"b", {}}}, "", {}},
        ParseCase{"empty parts are 0", esc("[;mb"), BOLD, {{"b", {}}}, "", {}},
        ParseCase{"sub-parameters are not numbers", esc("[38:5:196mb"), BOLD, {{"b", {}}}, "", {}},
        ParseCase{"spaces and signs",
                  esc("[-0; 1 ;+4mb"),
                  {},
                  {{"b", {.bold = true, .underline = true}}},
                  "",
                  {.bold = true, .underline = true}},
        ParseCase{"private marker reads as 0", esc("[?25mb"), BOLD, {{"b", {}}}, "", {}},
        ParseCase{"huge code is no code", esc("[18446744073709551647mb"), BOLD, {{"b", BOLD}}, "", BOLD},
        ParseCase{"huge colour keeps its low byte",
                  esc("[38;5;18446744073709551617mb"),
                  {},
                  {{"b", RED_FG}},
                  "",
                  RED_FG},
        ParseCase{"huge negative colour",
                  esc("[38;5;-18446744073709551617mb"),
                  {},
                  {{"b", {.fg = Rgb{238, 238, 238}}}},
                  "",
                  {.fg = Rgb{238, 238, 238}}},
        ParseCase{"unfinished control sequence", "abc" + esc("[3"), {}, {{"abc", {}}}, esc("[3"), {}},
        ParseCase{"lone ESC", "abc" + E, BOLD, {{"abc", BOLD}}, E, BOLD},
        ParseCase{"control character ends a sequence before itself", esc("[1\nx"), {}, {{"\nx", {}}}, "", {}},
        ParseCase{"non-ASCII ends a sequence before itself", esc("[1中m"), {}, {{"中m", {}}}, "", {}},
        ParseCase{
            "longest control sequence", esc("[") + QString(61, u'0') + "1mx", {}, {{"x", BOLD}}, "", BOLD},
        ParseCase{"control sequence cut at 65 characters",
                  esc("[") + QString(62, u'0') + "1mx",
                  {},
                  {{"mx", {}}},
                  "",
                  {}},
        ParseCase{"command ended by BEL", esc("]0;title\ax"), {}, {{"x", {}}}, "", {}},
        ParseCase{"command ended by ST", esc("]0;title") + esc("\\x"), {}, {{"x", {}}}, "", {}},
        ParseCase{"ESC inside a command", esc("]0;a") + esc("b\ax"), {}, {{"x", {}}}, "", {}},
        ParseCase{"unfinished command", "x" + esc("]0;title"), {}, {{"x", {}}}, esc("]0;title"), {}},
        ParseCase{"command waiting for its ST", esc("]0;t") + E, {}, {}, esc("]0;t") + E, {}},
        ParseCase{"command cut at 257 characters",
                  esc("]") + QString(255, u'z') + "after",
                  {},
                  {{"after", {}}},
                  "",
                  {}},
        ParseCase{"ST right at the cut",
                  esc("]") + QString(254, u'z') + esc("\\after"),
                  {},
                  {{"after", {}}},
                  "",
                  {}},
        ParseCase{"command counts characters, not units",
                  esc("]") + QString::fromUtf8("😀").repeated(255) + "after",
                  {},
                  {{"after", {}}},
                  "",
                  {}},
        ParseCase{"character-set designation", esc("(Bx"), {}, {{"x", {}}}, "", {}},
        ParseCase{"designation of a surrogate pair", esc(")😀x"), {}, {{"x", {}}}, "", {}},
        ParseCase{"unfinished designation", "x" + esc("*"), {}, {{"x", {}}}, esc("*"), {}},
        ParseCase{"two-character sequence", "a" + esc("Mb"), {}, {{"ab", {}}}, "", {}},
        ParseCase{"two characters with a surrogate pair", esc("😀x"), {}, {{"x", {}}}, "", {}},
        ParseCase{"ESC ESC takes the second", esc("\x1b[31mx"), {}, {{"[31mx", {}}}, "", {}},
        ParseCase{
            "text after a long run", A64 + esc("[31m") + A64, {}, {{A64, {}}, {A64, RED_FG}}, "", RED_FG}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::to_string(info.index); });

TEST(ParseAnsi, LeavesTheStartStyleAlone)
{
    const Style start = RED_FG;
    const std::optional<Style> given = start;
    // The sequence resets and then sets bold, so a change written through to the caller's style
    // would show.
    parse_ansi_state(esc("[0;1mx"), given);
    EXPECT_EQ(given, start);
}

// A stream parsed piece by piece, each tail put in front of the next piece,
// reads exactly as the whole text, wherever it is cut.
TEST(ParseAnsi, PiecewiseEqualsWhole)
{
    // Holds commands ended by BEL and by ST, a designation, a two-character sequence and
    // characters outside ASCII, and stops inside a sequence so that the final tail is not empty.
    const QString text = "a" + esc("[1;31mbc") + esc("]0;ti中tle\ade") + esc("[0m") + esc("(Bf😀")
                         + esc("[38;5;200mg") + esc("]2;x") + esc("\\h") + esc("Ni") + esc("[K") + "j"
                         + esc("[4");
    const AnsiState whole = parse_ansi_state(text);
    // Both ends are included, so an empty first piece and an empty second piece are tried as well.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        // The bounds come first because at cut == text.size() there is no unit to look at.
        if (cut > 0 && cut < text.size() && text[cut].isLowSurrogate())
            continue;  // decoded pieces never split a character
        const AnsiState first = parse_ansi_state(text.first(cut));
        // Both results must be carried over. Cut after "a", ESC, "[1", the first tail is ESC "[1",
        // which completes the sequence once ";31m" follows; the end style keeps colours running
        // across the cut.
        const AnsiState second = parse_ansi_state(first.tail + text.sliced(cut), first.end_style);
        std::vector<Span> spans = first.spans;
        spans.insert(spans.end(), second.spans.begin(), second.spans.end());
        // Compared unit by unit because a cut inside "bc" leaves two spans where the whole text
        // has one.
        EXPECT_EQ(styled_units(spans), styled_units(whole.spans)) << "cut at " << cut;
        EXPECT_EQ(second.tail, whole.tail) << "cut at " << cut;
        EXPECT_EQ(second.end_style, whole.end_style) << "cut at " << cut;
    }
}

// --- strip_ansi -------------------------------------------------------------

TEST(StripAnsi, RemovesEverySequence)
{
    struct Case {
        QString text;
        QString plain;
    };
    // An unfinished sequence at the end is dropped here as well, not handed back as a tail: "abc"
    // ESC "[3" gives just "abc".
    const Case cases[] = {
        {"abc" + esc("[3"), "abc"},
        {esc("[31mred") + esc("[0m and ") + esc("]0;t\aplain"), "red and plain"},
        {esc("]0;title"), ""},
        {"x" + E, "x"},
        {"中" + esc("[1m文"), "中文"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strip_ansi(c.text), c.plain) << c.text.toStdString();
}

// --- escape_sequence_end ----------------------------------------------------

TEST(EscapeSequenceEnd, UnitsOfSurrogatePairs)
{
    const QString pair = QString::fromUtf8("😀");
    // The result is an index into the whole text, one past the sequence, counted in UTF-16 units:
    // ESC plus the two units of 😀 ends at 3, and a sequence of four units starting at 2 ends at 6.
    // An unfinished sequence has no end, hence nullopt for a lone ESC.
    EXPECT_EQ(escape_sequence_end(E + pair, 0), 3);
    EXPECT_EQ(escape_sequence_end(esc("(") + pair, 0), 4);
    EXPECT_EQ(escape_sequence_end("ab" + esc("[1m"), 2), 6);
    EXPECT_EQ(escape_sequence_end(E, 0), std::nullopt);
}

}  // namespace
}  // namespace nv
