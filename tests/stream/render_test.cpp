/*
 * Checks the functions that turn received bytes into what is shown or logged: escaped text, styled
 * spans, hex pairs, the choice to hide a blank body, and the finished log line. The first two run
 * from tables, where each row holds the input of one call and the result expected from it. The log
 * line tests share a fixture that fills in a complete set of options, and each test changes only
 * the options it is about before formatting.
 */
#include "stream/render.h"

#include "stream/timefmt.h"

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this by argument-dependent lookup, so it must sit in the global namespace with
// QString. The quotes make empty text and trailing spaces visible in a failure.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace nv {
namespace {

constexpr Rgb RED{205, 49, 49};
// The style that ESC[31m sets: the colour and its index are both compared, so both must be filled
// in.
const Style RED_FG{.fg = RED, .fg_index = 1};
const Style BOLD{.bold = true};

// fromHex skips characters that are not hex digits, so pairs may be spaced.
QByteArray hex(const char* pairs) { return QByteArray::fromHex(pairs); }

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// --- show_invisible_bytes ---------------------------------------------------

struct InvisibleCase {
    // Printed when a case fails. Test names use the case's index instead, because they cannot
    // contain spaces.
    const char* what;
    QByteArray bytes;
    QString codec;
    // Empty means no byte order is given, and the cases then expect little-endian unless a mark
    // says otherwise.
    std::optional<bool> utf16_be;
    // Bytes at the front that belong to a unit begun earlier; they are shown as escapes and
    // decoding starts after them.
    int utf16_offset;
    QString shown;
};

// Without this GoogleTest would dump the struct's raw memory.
void PrintTo(const InvisibleCase& c, std::ostream* out) { *out << c.what; }

class ShowInvisibleBytes : public testing::TestWithParam<InvisibleCase> {};

TEST_P(ShowInvisibleBytes, EscapeForm)
{
    const InvisibleCase& c = GetParam();
    EXPECT_EQ(show_invisible_bytes(c.bytes, c.codec, c.utf16_be, c.utf16_offset), c.shown);
}

// Bytes that do not decode are escaped one at a time and reading resumes at the next: E4 41 gives
// \xE4 and then A. A control that does decode is shown by its code, so C2 85 gives \x85. A
// byte-order mark counts only where decoding starts, and there it beats the flag; later it stays
// as U+FEFF. With offset 1, 00 FE FF 00 41 gives \x00, then a big-endian mark, then A. An offset
// is ignored outside UTF-16 and on empty input.
INSTANTIATE_TEST_SUITE_P(
    Sets, ShowInvisibleBytes,
    testing::Values(
        InvisibleCase{"controls", hex("41 0D 0A 1B 7F 5C"), "utf-8", {}, 0, text(R"(A\r\n\e\x7F\\)")},
        InvisibleCase{"named escapes", hex("00 07 08 09 0B 0C"), "utf-8", {}, 0,
                      text(R"(\0\a\b\t\v\f)")},
        InvisibleCase{"other controls", hex("01 1F 20"), "utf-8", {}, 0, text(R"(\x01\x1F )")},
        InvisibleCase{"C1 control by its code", hex("C2 85"), "utf-8", {}, 0, text(R"(\x85)")},
        InvisibleCase{"stray byte", hex("FF"), "utf-8", {}, 0, text(R"(\xFF)")},
        InvisibleCase{"three-byte character", hex("E4 B8 AD"), "utf-8", {}, 0, text("中")},
        InvisibleCase{"four-byte character", hex("F0 9F 98 80"), "utf-8", {}, 0, text("😀")},
        InvisibleCase{"cut character", hex("E4 B8"), "utf-8", {}, 0, text(R"(\xE4\xB8)")},
        InvisibleCase{"broken character", hex("E4 41"), "utf-8", {}, 0, text(R"(\xE4A)")},
        InvisibleCase{"encoded surrogate", hex("ED A0 80"), "utf-8", {}, 0,
                      text(R"(\xED\xA0\x80)")},
        InvisibleCase{"overlong form", hex("C0 80"), "utf-8", {}, 0, text(R"(\xC0\x80)")},
        InvisibleCase{"unknown set reads as UTF-8", hex("E4 B8 AD 0A"), "latin-9", {}, 0,
                      text(R"(中\n)")},
        InvisibleCase{"ascii", hex("41 C3 A9 09"), "ascii", {}, 0, text(R"(A\xC3\xA9\t)")},
        InvisibleCase{"gbk", hex("D6 D0 0D"), "gbk", {}, 0, text(R"(中\r)")},
        InvisibleCase{"gbk lead without trail", hex("D6 0A"), "gbk", {}, 0, text(R"(\xD6\n)")},
        InvisibleCase{"gb2312", hex("D6 D0"), "gb2312", {}, 0, text("中")},
        InvisibleCase{"gb2312 outside the set", hex("81 40"), "gb2312", {}, 0, text(R"(\x81@)")},
        InvisibleCase{"utf-16 little-endian", hex("41 00 0D 00"), "utf-16", {}, 0, text(R"(A\r)")},
        InvisibleCase{"utf-16 big-endian flag", hex("00 41 00 0A"), "utf-16", true, 0,
                      text(R"(A\n)")},
        InvisibleCase{"utf-16 mark wins over the flag", hex("FF FE 41 00"), "utf-16", true, 0,
                      text("A")},
        InvisibleCase{"utf-16 big-endian mark", hex("FE FF 00 41"), "utf-16", false, 0,
                      text("A")},
        InvisibleCase{"utf-16 mark only at the start", hex("41 00 FF FE"), "utf-16", {}, 0,
                      text("A\uFEFF")},
        InvisibleCase{"utf-16 surrogate pair", hex("3D D8 00 DE"), "utf-16", {}, 0, text("😀")},
        InvisibleCase{"utf-16 lone surrogate", hex("41 00 00 DC"), "utf-16", {}, 0,
                      text(R"(A\x00\xDC)")},
        InvisibleCase{"utf-16 odd last byte", hex("41 00 42"), "utf-16", {}, 0,
                      text(R"(A\x42)")},
        InvisibleCase{"utf-16 C1 control and backslash", hex("85 00 5C 00"), "utf-16", {}, 0,
                      text(R"(\x85\\)")},
        InvisibleCase{"utf-16 second half of a unit", hex("00 41 00"), "utf-16", {}, 1,
                      text(R"(\x00A)")},
        InvisibleCase{"utf-16 half unit before a mark", hex("00 FE FF 00 41"), "utf-16", {}, 1,
                      text(R"(\x00A)")},
        InvisibleCase{"offset on no bytes", QByteArray(), "utf-16", {}, 1, QString()},
        InvisibleCase{"offset outside utf-16", hex("41"), "utf-8", {}, 1, text("A")}),
    [](const testing::TestParamInfo<InvisibleCase>& info) { return std::to_string(info.index); });

TEST(ShowInvisibleText, EscapesThroughUtf8)
{
    // U+0085 is C2 85 in UTF-8 but must appear as \x85, so the detour through bytes does not show.
    EXPECT_EQ(show_invisible_text(text("a\tb\\中\u0085\x1b[0m")), text(R"(a\tb\\中\x85\e[0m)"));
    EXPECT_EQ(show_invisible_text(QString()), QString());
}

// --- present_body -----------------------------------------------------------

struct BodyCase {
    const char* what;
    QByteArray raw;
    QString codec;
    // Length of the line break in bytes, not characters: CR LF takes 2 in UTF-8 and 4 in UTF-16.
    int break_len;
    BodyOptions options;
    QString plain;
    // Joined together, the span texts equal plain. A body with no text still has one empty span.
    std::vector<Span> spans;
};

void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.what; }

class PresentBody : public testing::TestWithParam<BodyCase> {};

TEST_P(PresentBody, PlainAndSpans)
{
    const BodyCase& c = GetParam();
    const Presented out = present_body(c.raw, c.codec, c.break_len, c.options);
    EXPECT_EQ(out.plain, c.plain);
    EXPECT_EQ(out.spans, c.spans);
}

// The invisible option wins over ansi: sequences are escaped, not applied, and the line break is
// kept. With ansi off, sequences are removed and the text is one unstyled span, whatever the start
// style. With it on, a sequence adds to the style in force, so ESC[1m after a red start gives bold
// red. A break length greater than the record removes nothing. Half a UTF-16 unit at the front
// becomes U+FFFD, or \x00 in the invisible form.
INSTANTIATE_TEST_SUITE_P(
    Forms, PresentBody,
    testing::Values(
        BodyCase{"line break removed", "ok\r\n", "utf-8", 2, {}, "ok", {{"ok", {}}}},
        BodyCase{"invisible keeps the break", "ok\r\n", "utf-8", 2, {.invisible = true},
                 R"(ok\r\n)", {{R"(ok\r\n)", {}}}},
        BodyCase{"invisible shows escapes raw", "\x1b[31mx", "utf-8", 0,
                 {.invisible = true, .ansi = true}, R"(\e[31mx)", {{R"(\e[31mx)", {}}}},
        BodyCase{"break longer than the record", "ok", "utf-8", 3, {}, "ok", {{"ok", {}}}},
        BodyCase{"no break", "ok\n", "utf-8", 0, {}, "ok\n", {{"ok\n", {}}}},
        BodyCase{"styles become spans", "\x1b[31mred\x1b[0m plain\r\n", "utf-8", 2,
                 {.ansi = true}, "red plain", {{"red", RED_FG}, {" plain", {}}}},
        BodyCase{"styles stripped", "\x1b[31mred\x1b[0m plain", "utf-8", 0, {}, "red plain",
                 {{"red plain", {}}}},
        BodyCase{"only sequences", "\x1b[31m\x1b[0m", "utf-8", 0, {.ansi = true}, "",
                 {{"", {}}}},
        BodyCase{"unfinished sequence left out", "ab\x1b[3", "utf-8", 0, {.ansi = true}, "ab",
                 {{"ab", {}}}},
        BodyCase{"start style", "x\x1b[1my", "utf-8", 0, {.ansi = true, .ansi_start = RED_FG},
                 "xy", {{"x", RED_FG}, {"y", {.fg = RED, .bold = true, .fg_index = 1}}}},
        BodyCase{"start style ignored without ansi", "x", "utf-8", 0, {.ansi_start = BOLD}, "x",
                 {{"x", {}}}},
        BodyCase{"character set", QByteArray::fromHex("d6d00d0a"), "gbk", 2, {}, text("中"),
                 {{text("中"), {}}}},
        BodyCase{"utf-16 break of four bytes", QByteArray::fromHex("41000d000a00"), "utf-16", 4,
                 {}, "A", {{"A", {}}}},
        BodyCase{"utf-16 big-endian", QByteArray::fromHex("0041"), "utf-16", 0,
                 {.utf16_be = true}, "A", {{"A", {}}}},
        BodyCase{"utf-16 split unit", QByteArray::fromHex("004100"), "utf-16", 0,
                 {.utf16_offset = 1}, text("\uFFFDA"), {{text("\uFFFDA"), {}}}},
        BodyCase{"utf-16 invisible split unit", QByteArray::fromHex("004100"), "utf-16", 0,
                 {.invisible = true, .utf16_offset = 1}, R"(\x00A)", {{R"(\x00A)", {}}}}),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::to_string(info.index); });

// --- format_hex, body_is_hidden ---------------------------------------------

TEST(FormatHex, UpperCasePairs)
{
    EXPECT_EQ(format_hex("ok\r\n"), "6F 6B 0D 0A");
    // Built with fromHex because a plain string literal would end at its zero byte.
    EXPECT_EQ(format_hex(QByteArray::fromHex("ff00")), "FF 00");
    EXPECT_EQ(format_hex(QByteArray()), "");
}

TEST(BodyIsHidden, OnlyBlankTextWhileEmptyLinesAreHidden)
{
    struct Case {
        QString plain;
        HideOptions options;
        bool hidden;
    };
    // Ideographic and no-break spaces count as blank too. In the last row the hex view keeps even
    // an empty body visible.
    const Case cases[] = {
        {"", {.hide_empty = true}, true},
        {text(" \t\u3000\u00A0"), {.hide_empty = true}, true},
        {" x ", {.hide_empty = true}, false},
        {"", {}, false},
        {"", {.hex_view = true, .hide_empty = true}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(body_is_hidden(c.plain, c.options), c.hidden) << c.plain.toStdString();
}

// --- format_log_line --------------------------------------------------------

class FormatLogLine : public testing::Test {
protected:
    FormatLogLine()
    {
        // 08:05:09 at an offset of eight hours, given in seconds. The expected lines show that
        // same local time, with the fraction 123456 appearing as .123.
        options.when = wall_time_from_fields({2026, 3, 15, 8, 5, 9, 123456}, 8 * 3600);
        options.time_format = "%t.%N";
        options.name = "COM3";
        options.mark = "rx";
        options.raw = "ok\r\n";
        options.break_len = 2;
    }

    // GoogleTest builds a new fixture for each test, so changes made here do not carry over.
    LogLineOptions options;
};

TEST_F(FormatLogLine, JoinsTimeNameMarkAndBody)
{
    // The body holds no sequences, so both settings must give the same line.
    for (const bool keep_ansi : {false, true}) {
        options.keep_ansi = keep_ansi;
        // The two break bytes are cut off and a single line feed ends the line.
        EXPECT_EQ(format_log_line(options), "08:05:09.123 COM3 rx ok\n");
    }
}

TEST_F(FormatLogLine, KeepsOrStripsEscapeSequences)
{
    // The break length is still 2 from the constructor, so only CR LF is cut and the closing
    // sequence stays in the body.
    options.raw = "\x1b[31mok\x1b[0m\r\n";
    options.keep_ansi = true;
    EXPECT_EQ(format_log_line(options), "08:05:09.123 COM3 rx \x1b[31mok\x1b[0m\n");
    options.keep_ansi = false;
    EXPECT_EQ(format_log_line(options), "08:05:09.123 COM3 rx ok\n");
}

TEST_F(FormatLogLine, LeavesOutEmptyPartsButTheBody)
{
    options.with_time = false;
    options.name.clear();
    options.mark.clear();
    // An empty part takes its separating space with it, so the line does not begin with a blank.
    EXPECT_EQ(format_log_line(options), "ok\n");

    options.name = "COM3";
    options.raw = "\r\n";
    // The body is never left out: when it is empty, the space before it remains.
    EXPECT_EQ(format_log_line(options), "COM3 \n");
}

TEST_F(FormatLogLine, DecodesTheCharacterSet)
{
    options.with_time = false;
    options.codec = "utf-16";
    options.utf16_be = true;
    options.raw = QByteArray::fromHex("4e2d000d000a");
    // 4E2D is the character and the other four bytes are CR LF in UTF-16. The constructor's value
    // of 2 would remove only the LF.
    options.break_len = 4;
    EXPECT_EQ(format_log_line(options), text("COM3 rx 中\n"));
}

}  // namespace
}  // namespace nv
