/*
 * Pins the text and number rules that decide what counts as white space, printable, true, or a
 * whole number. Each test drives one helper through a table or a few direct calls, with inputs
 * chosen at the edges where Unicode, JSON types or 64-bit range make the answer less than obvious.
 * Helpers that can refuse a value return an empty optional, so a refusal stays distinct from zero.
 */
#include "text_rules.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using nlohmann::ordered_json;

TEST(TextRules, StripUsesTheFullUnicodeWhiteSpaceSet)
{
    struct Case {
        const char16_t* text;
        const char16_t* stripped;
    };
    const Case cases[] = {
        {u"  abc\t\n", u"abc"},
        {u"\u001Cx\u001F", u"x"},        // file and unit separators are white space
        {u"\u0085\u00A0x\u3000", u"x"},  // next line, no-break and ideographic space
        {u"\u2000\u200Ax\u2028\u2029", u"x"},
        {u"\u200Bx", u"\u200Bx"},  // zero-width space is not white space
        {u"a b", u"a b"},
        {u"", u""},
        {u"\U0001F600 ", u"\U0001F600"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(strip(text), QString::fromUtf16(c.stripped)) << text.toStdString();
    }
    // Blank means nothing remains after white space is taken away, so empty text is blank and a
    // zero-width space is not.
    EXPECT_TRUE(is_blank(u" \t\u3000\u001E"));
    EXPECT_TRUE(is_blank(u""));
    EXPECT_FALSE(is_blank(u" \u200B "));
}

TEST(TextRules, CaseFoldingIsFull)
{
    // One letter may fold to two, so the result can be longer than the input and positions in it
    // do not map back.
    EXPECT_EQ(case_fold(u"Straße"), u"strasse");
    EXPECT_EQ(case_fold(u"C:\\Users\\ÄB"), u"c:\\users\\äb");
    // Folding ignores the place in the word: the last sigma becomes σ, not the word-final ς.
    EXPECT_EQ(case_fold(u"ΣΑΣ"), u"σασ");
    EXPECT_EQ(case_fold(u""), u"");
}

TEST(TextRules, PrintableExcludesControlsFormatsAndSeparators)
{
    struct Case {
        char32_t c;
        bool printable;
    };
    // The ordinary space is printable, but the no-break and ideographic spaces are not.
    // Private-use, surrogate and unassigned code points are refused as well.
    const Case cases[] = {
        {U'A', true},    {U' ', true},    {U'中', true},   {0x1F600, true}, {0x00, false},   {0x1B, false},
        {0x7F, false},   {0x85, false},   {0xA0, false},   {0x200B, false}, {0x2028, false}, {0x3000, false},
        {0xE000, false}, {0xD800, false}, {0x0378, false}, {0xAD, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_printable(c.c), c.printable) << std::hex << static_cast<unsigned>(c.c);
}

TEST(TextRules, CodePointLength)
{
    // The emoji takes two UTF-16 units, so the string holds four units but three code points.
    EXPECT_EQ(code_point_length(u"a中\U0001F600"), 3);
    // A surrogate without its partner still counts as one.
    EXPECT_EQ(code_point_length(QString(QChar(0xD800))), 1);
}

TEST(TextRules, TruthOfStoredValues)
{
    // Strings and containers are judged by being empty, not by content, so "false", "0" and an
    // array holding 0 are all true.
    const std::pair<ordered_json, bool> cases[] = {
        {nullptr, false},
        {false, false},
        {0, false},
        {0.0, false},
        {"", false},
        {ordered_json::array(), false},
        {ordered_json::object(), false},
        {true, true},
        {1, true},
        {-0.5, true},
        {"false", true},
        {"0", true},
        {ordered_json::array({0}), true},
    };
    for (const auto& [value, truth] : cases)
        EXPECT_EQ(truthy(value), truth) << value.dump();
}

TEST(TextRules, WholeNumbersAreIntegersButNotBooleans)
{
    EXPECT_EQ(whole_number(ordered_json(5)), 5);
    EXPECT_EQ(whole_number(ordered_json(-7)), -7);
    EXPECT_EQ(whole_number(ordered_json(true)), std::nullopt);
    // The JSON type decides, not the value: 5.0 is stored as floating point and is refused.
    EXPECT_EQ(whole_number(ordered_json(5.0)), std::nullopt);
    EXPECT_EQ(whole_number(ordered_json("5")), std::nullopt);
    // This is the largest unsigned 64-bit value, beyond the signed range, and must not wrap to -1.
    EXPECT_EQ(whole_number(ordered_json(18446744073709551615ULL)), std::nullopt);
}

TEST(TextRules, TruncationGuardsRange)
{
    EXPECT_EQ(truncate_number(5.9), 5);
    EXPECT_EQ(truncate_number(-5.9), -5);
    EXPECT_EQ(truncate_number(1e300), std::nullopt);
    // 2^63 is exact as a double but one above INT64_MAX, so the upper bound is exclusive; -2^63 is
    // INT64_MIN and fits. Converting an out-of-range double is undefined in C++, so the range has
    // to be checked first.
    EXPECT_EQ(truncate_number(9223372036854775808.0), std::nullopt);
    EXPECT_EQ(truncate_number(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(truncate_number(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(truncate_number(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

TEST(TextRules, TextThatSpellsAWholeNumber)
{
    struct Case {
        const char16_t* text;
        std::optional<std::int64_t> value;
    };
    // An underscore is accepted only singly and between digits. The negative range reaches one
    // further than the positive, so 9223372036854775808 parses with a minus sign and is refused
    // without it.
    const Case cases[] = {
        {u"42", 42},
        {u"  -1_000 ", -1000},
        {u"+7", 7},
        {u"\u3000"
         u"12\u00A0",
         12},
        {u"١٢", 12},  // other decimal digits count, as they do in int()
        {u"1__0", std::nullopt},
        {u"_1", std::nullopt},
        {u"1_", std::nullopt},
        {u"1.5", std::nullopt},
        {u"", std::nullopt},
        {u"-", std::nullopt},
        {u"1 2", std::nullopt},
        {u"0x10", std::nullopt},
        {u"9223372036854775807", INT64_MAX},
        {u"-9223372036854775808", INT64_MIN},
        {u"9223372036854775808", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_whole_number(QString::fromUtf16(c.text)), c.value)
            << QString::fromUtf16(c.text).toStdString();
}

TEST(TextRules, HexPairs)
{
    // Bytes count as unsigned and take two digits: 0x0d gives 0D and 0xff gives FF.
    EXPECT_EQ(hex_pairs(QByteArray("\x41\x0d\xff", 3)), u"41 0D FF");
    EXPECT_EQ(hex_pairs(QByteArray()), u"");
    // Built by count, because a plain C string would end at the zero byte and yield an empty
    // array.
    EXPECT_EQ(hex_pairs(QByteArray(1, '\0')), u"00");
}

}  // namespace
}  // namespace nv
