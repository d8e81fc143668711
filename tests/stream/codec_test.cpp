/*
 * Runs tables of inputs through the text and byte conversions and compares bytes as spaced hex
 * pairs and text as UTF-16. Expected failures pass through error_of, which turns a CodecError into
 * its code so that a row can name it like any other result. Sending is covered by build_tx and the
 * encode_text, parse_hex and unescape calls, receiving by decode_bytes and StreamDecoder, and
 * convert_input joins the two directions. Two tests close the loop by turning converted data back
 * into its original bytes. The tests share no state, so rows can be added or moved freely.
 */
#include "stream/codec.h"
#include "stream/decoder.h"
#include "text_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace nv {
namespace {

using namespace std::string_view_literals;

// Bytes and texts compared in forms that gtest prints readably.
std::string hex(const QByteArray& bytes) { return hex_pairs(bytes).toStdString(); }
std::u16string u16(const QString& text) { return text.toStdU16String(); }
// QByteArray::fromHex skips characters that are not hex digits, so the blanks in the tables do no
// harm, but a mistyped digit shifts the rest instead of failing.
QByteArray bytes_of(const char* hex_text) { return QByteArray::fromHex(hex_text); }
// Unlike QString::fromUtf16, keeps a leading U+FEFF.
QString text_of(const char16_t* text) { return QStringView(text).toString(); }

// The code of the CodecError that `convert` throws, or "" when it returns.
template <typename F>
std::string error_of(F&& convert)
{
    // Only CodecError is caught; any other exception travels on to the test body and fails the
    // test there.
    try {
        convert();
    } catch (const CodecError& e) {
        // Checked on each expected failure, so what() and code have to stay the same text.
        EXPECT_EQ(e.what(), e.code.toStdString());
        return e.code.toStdString();
    }
    return "";
}

// Lookup is by exact spelling: an upper-case GBK or a utf8 without its hyphen is unknown, and the
// result is nullopt rather than a fallback.
TEST(CodecNames, LookUpExactNamesOnly)
{
    // The name gives no byte order and resolves to little-endian, which is why the tables below
    // expect 41 00 for an A.
    EXPECT_EQ(encoding_of(u"utf-16"), Encoding::utf16le);
    EXPECT_EQ(encoding_of(u"gb2312"), Encoding::euc_cn);
    EXPECT_EQ(encoding_of(u"GBK"), std::nullopt);
    EXPECT_EQ(encoding_of(u"utf8"), std::nullopt);
    EXPECT_EQ(encoding_of(u""), std::nullopt);
}

// build_tx converts the body and then adds the ending in the chosen character set, while
// tx_break_len works out the size of that ending from the options alone. Both have to follow the
// same rules, or the receiver of the length would split the sent bytes in the wrong place.
TEST(CodecBuildTx, BytesAndBreakLengthsAgree)
{
    struct Case {
        const char16_t* text;
        TxOptions options;
        const char* bytes;  // expected bytes, or the error code when `error`
        int break_len;
        bool error = false;
    };
    // With escape on, no ending is added and the break length is 0, in hex mode too. Text and raw
    // bytes may mix: in UTF-16 the A of A\x0D becomes 41 00, but the \x0D stays one byte, giving
    // three bytes in all. Blank input counts as empty, including tabs and U+3000, while spaces
    // around other text are sent as they are.
    const Case cases[] = {
        {u"AT", {}, "41 54 0D 0A", 2},
        {u"AT", {.codec = "utf-16"}, "41 00 54 00 0D 00 0A 00", 4},
        {u"AT\\r\\n", {.escape = true}, "41 54 0D 0A", 0},
        {u"A\\x0D", {.codec = "utf-16", .escape = true}, "41 00 0D", 0},
        {u"41 54", {.mode = "hex", .escape = true}, "41 54", 0},
        {u"A", {.append = "lf"}, "41 0A", 1},
        {u"A", {.append = "cr"}, "41 0D", 1},
        {u"A", {.append = "none"}, "41", 0},
        {u"A", {.append = "CRLF"}, "41", 0},  // unknown ending: nothing
        {u"A", {.codec = "utf-16", .append = "lf"}, "41 00 0A 00", 2},
        {u"中", {.codec = "gbk"}, "D6 D0 0D 0A", 2},
        {u"中", {.codec = "gb2312", .append = "none"}, "D6 D0", 0},
        {u" A ", {.append = "none"}, "20 41 20", 0},
        {u"   ", {}, "empty", 2, true},
        {u"   ", {.mode = "hex"}, "empty", 2, true},
        {u"   ", {.escape = true}, "empty", 0, true},
        {u"\u3000\t", {}, "empty", 2, true},
        {u"", {}, "empty", 2, true},
        {u"4G", {.mode = "hex"}, "hex", 2, true},
        {u"414", {.mode = "hex"}, "hex", 2, true},
        {u"41\n54", {.mode = "hex"}, "hex", 2, true},
        {u"中", {.codec = "ascii"}, "encode", 2, true},
        {u"A", {.codec = "latin-1"}, "encode", 0, true},
        {u"A\\q", {.escape = true}, "escape", 0, true},
    };
    for (const Case& c : cases) {
        const QString text = text_of(c.text);
        SCOPED_TRACE(text.toStdString() + " / " + c.options.codec.toStdString() + " / "
                     + c.options.mode.toStdString() + " / " + c.options.append.toStdString());
        // Each row runs with the display option off and on against the same expectation, so that
        // option must not change what is sent.
        for (const bool invisible : {false, true}) {
            TxOptions options = c.options;
            options.show_invisible = invisible;
            if (c.error) {
                EXPECT_EQ(error_of([&] { build_tx(text, options); }), c.bytes);
            } else {
                const QByteArray sent = build_tx(text, options);
                EXPECT_EQ(hex(sent), c.bytes);
                // Rows with escape have no ending to take away, and rows with none would only be
                // compared with themselves.
                if (!options.escape && options.append != u"none") {
                    // The break length covers exactly what the ending added.
                    TxOptions bare = options;
                    // Example: AT in UTF-16 is 8 bytes with CR LF and 4 without, so the break
                    // length must be 4.
                    bare.append = "none";
                    EXPECT_EQ(sent.size() - build_tx(text, bare).size(), tx_break_len(options));
                }
            }
            // Runs for failing rows as well, since the length does not depend on the text: the
            // blank row with default options still expects 2.
            EXPECT_EQ(tx_break_len(options), c.break_len);
        }
    }
}

// In hex mode the ending stays in single bytes, so utf-16 gives 0D 0A and not 0D 00 0A 00, and
// even an unknown set name is accepted.
TEST(CodecBuildTx, HexInputIgnoresTheCharacterSet)
{
    for (const char* codec : {"ascii", "utf-8", "utf-16", "gbk", "gb2312", "unknown"}) {
        const TxOptions options{.codec = codec, .mode = "hex"};
        EXPECT_EQ(hex(build_tx(u"41 54", options)), "41 54 0D 0A") << codec;
        EXPECT_EQ(tx_break_len(options), 2) << codec;
    }
}

// One character outside the set fails the whole call with "encode"; nothing is replaced or
// dropped. The set name is checked even when there is no text to convert, so an empty text passes
// in gbk but not in nope.
TEST(CodecEncode, IsStrictInEverySet)
{
    struct Case {
        const char16_t* text;
        const char* codec;
        const char* bytes;  // nullptr: "encode"
    };
    // The two Chinese sets cannot stand in for each other: A1 A4 A1 AA comes from one pair of
    // punctuation marks in gbk and from a different pair in gb2312. In UTF-16 the emoji is the
    // surrogates D83D DE00, written low byte first as 3D D8 00 DE.
    const Case cases[] = {
        {u"AT", "ascii", "41 54"},
        {u"\u007F", "ascii", "7F"},
        {u"é", "ascii", nullptr},
        {u"中文", "utf-8", "E4 B8 AD E6 96 87"},
        {u"😀", "utf-8", "F0 9F 98 80"},
        {u"A😀", "utf-16", "41 00 3D D8 00 DE"},  // little-endian, no byte-order mark
        {u"\uFEFF", "utf-16", "FF FE"},
        {u"中文", "gbk", "D6 D0 CE C4"},
        {u"中文", "gb2312", "D6 D0 CE C4"},
        {u"丂", "gbk", "81 40"},     // GBK extension
        {u"丂", "gb2312", nullptr},  // not in GB 2312
        {u"é", "gb2312", "A8 A6"},
        {u"·—", "gbk", "A1 A4 A1 AA"},
        {u"・―", "gb2312", "A1 A4 A1 AA"},
        {u"€", "gbk", nullptr},       // 80 is a Windows addition, not GBK
        {u"\uE000", "gbk", nullptr},  // user-defined areas are not mapped
        {u"😀", "gbk", nullptr},
        {u"\u0080", "gb2312", nullptr},
        {u"", "gbk", ""},
        {u"", "nope", nullptr},
        {u"A", "UTF-8", nullptr},
    };
    for (const Case& c : cases) {
        const QString text = text_of(c.text);
        SCOPED_TRACE(text.toStdString() + " in " + c.codec);
        const QString codec = QString::fromLatin1(c.codec);
        if (c.bytes)
            EXPECT_EQ(hex(encode_text(text, codec)), c.bytes);
        else
            EXPECT_EQ(error_of([&] { encode_text(text, codec); }), "encode");
    }
}

TEST(CodecEncode, LoneSurrogatesFailEverywhere)
{
    // Assembled from single QChar values because a universal character name in a literal may not
    // denote a surrogate.
    const QString lone_high = QString(u'A') + QChar(0xD800) + u'B';
    const QString lone_low = QString(QChar(0xDC00));
    // The two halves of a valid pair in the wrong order; a check that only looks for both kinds
    // being present would let this through.
    const QString reversed = QString(QChar(0xDE00)) + QChar(0xD83D);
    // Walking CODEC_NAMES brings a newly added set under this test without an edit here.
    for (const CodecName& entry : CODEC_NAMES) {
        for (const QString& text : {lone_high, lone_low, reversed}) {
            EXPECT_EQ(error_of([&] { encode_text(text, QString(entry.name)); }), "encode")
                << entry.name.data();
        }
    }
}

// Every pair the double-byte sets define decodes to one character and
// encodes back to the same pair; the counts are those of the GBK and
// GB 2312 standards (21791 and 7445 characters with two bytes).
TEST(CodecEncode, DoubleByteTablesRoundTrip)
{
    struct Case {
        const char* codec;
        int pairs;
    };
    for (const Case& c : {Case{"gbk", 21791}, Case{"gb2312", 7445}}) {
        // The dereference needs a known name, so both names in the list above must stay
        // resolvable.
        const Encoding encoding = *encoding_of(QString::fromLatin1(c.codec));
        int mapped = 0;
        // The ranges are wider than either set on purpose: 128 lead values times 192 trail values
        // make 24576 pairs, and those that are not defined must show up as replacements.
        for (int lead = 0x80; lead <= 0xFF; ++lead) {
            for (int trail = 0x40; trail <= 0xFF; ++trail) {
                const char raw[2] = {char(lead), char(trail)};
                const QByteArray pair(raw, 2);
                // A fresh decoder for each pair keeps a held byte or an earlier replacement count
                // from leaking into the next one.
                StreamDecoder decoder(encoding);
                QString text = decoder.feed(pair);
                text += decoder.finish();
                // The count decides whether a pair is defined. The text alone would mislead, since
                // 81 40 in gb2312 still yields an @ after its U+FFFD.
                if (decoder.replacements() != 0)
                    continue;
                ++mapped;
                // One UTF-16 unit rules out both a surrogate pair and two bytes decoded
                // separately.
                ASSERT_EQ(text.size(), 1) << c.codec << " " << hex(pair);
                EXPECT_EQ(hex(encode_text(text, QString::fromLatin1(c.codec))), hex(pair));
            }
        }
        // Needed because the loop skips undefined pairs silently: a hole in the decoding table
        // would otherwise pass unnoticed.
        EXPECT_EQ(mapped, c.pairs) << c.codec;
    }
}

// Spaces are ignored wherever they stand and do not mark byte borders, so 4 1 is the single byte
// 41. Any other non-digit, or an odd number of digits, gives "hex".
TEST(CodecParseHex, DigitsAndSpacesOnly)
{
    struct Case {
        const char16_t* text;
        const char* result;  // bytes, or the error code when `error`
        bool error = false;
    };
    const Case cases[] =
        {
            {u"41 54", "41 54"},        {u"4 1", "41"},
            {u"  4154  ", "41 54"},     {u"aBcD", "AB CD"},
            {u"", "empty", true},       {u"   ", "empty", true},
            {u"4", "hex", true},        {u"4G", "hex", true},
            {u"41\t54", "hex", true},   {u"41\n", "hex", true},
            {u"41\u00A0", "hex", true},                        // only U+0020 separates
            {u"４１", "hex", true},                            // full-width digits
            {u"0x41", "hex", true},     {u"G ", "hex", true},  // a bad character outranks "empty"
        };
    for (const Case& c : cases) {
        const QString text = text_of(c.text);
        if (c.error)
            EXPECT_EQ(error_of([&] { parse_hex(text); }), c.result) << text.toStdString();
        else
            EXPECT_EQ(hex(parse_hex(text)), c.result) << text.toStdString();
    }
}

// Named escapes go through the character set but \x bytes do not: in UTF-16 \n becomes 0A 00 while
// \x41 stays the single byte 41. Input is handled from left to right, so when two faults are
// present the earlier one decides the code.
TEST(CodecUnescape, EscapesRawBytesAndFaults)
{
    struct Case {
        const char16_t* text;
        const char* codec;
        const char* result;  // bytes, or the error code when `error`
        bool error = false;
    };
    // The \0 escape takes no further digits, so \01 is a zero byte followed by the character 1, 00
    // 31. An unknown set is refused even when the text holds nothing but a raw byte, yet an empty
    // text returns empty without that complaint.
    const Case cases[] = {
        {u"\\\\\\n\\r\\t\\a\\b\\f\\v\\e\\0", "utf-8", "5C 0A 0D 09 07 08 0C 0B 1B 00"},
        {u"\\n", "utf-16", "0A 00"},
        {u"\\x41", "utf-16", "41"},  // a raw byte is not widened
        {u"\\xff\\xFf", "utf-8", "FF FF"},
        {u"a\\n中", "gbk", "61 0A D6 D0"},
        {u"\\01", "ascii", "00 31"},
        {u"", "utf-8", ""},
        {u"", "unknown", ""},
        {u"abc\\", "utf-8", "escape", true},
        {u"\\x4", "utf-8", "escape", true},
        {u"\\x4G", "utf-8", "escape", true},
        {u"\\x", "utf-8", "escape", true},
        {u"\\N", "utf-8", "escape", true},
        {u"\\X41", "utf-8", "escape", true},
        {u"\\😀", "utf-8", "escape", true},
        {u"中\\q", "ascii", "encode", true},  // the text before the backslash comes first
        {u"\\q中", "ascii", "escape", true},
        {u"ok\\n中", "ascii", "encode", true},
        {u"\\x41", "unknown", "encode", true},
    };
    for (const Case& c : cases) {
        const QString text = text_of(c.text);
        const QString codec = QString::fromLatin1(c.codec);
        SCOPED_TRACE(text.toStdString() + " in " + c.codec);
        if (c.error)
            EXPECT_EQ(error_of([&] { unescape(text, codec); }), c.result);
        else
            EXPECT_EQ(hex(unescape(text, codec)), c.result);
    }
    // Here the lone surrogate follows an escape, so the strict check has to cover the text behind
    // a backslash sequence too, not just the run before the first one.
    const QString lone = QString(u'\\') + u'n' + QChar(0xD800);
    EXPECT_EQ(error_of([&] { unescape(lone, u"utf-8"); }), "encode");
}

TEST(CodecDecode, Utf16ByteOrderAndPhase)
{
    struct Case {
        const char* bytes;
        // Unset reads as little-endian; a byte-order mark overrides either value.
        std::optional<bool> be;
        // With 1, the data starts in the middle of a unit: the first byte becomes one U+FFFD and
        // the pairs are counted from the second byte.
        int offset;
        const char16_t* text;
    };
    // The mark is looked for after the offset byte, so 00 FF FE 41 00 with offset 1 loses its FF
    // FE and leaves U+FFFD and A. A broken surrogate uses up only its own unit: in 3D D8 3D D8 00
    // DE the first is replaced and the second still forms the emoji.
    const Case cases[] = {
        {"FF FE 41 00", std::nullopt, 0, u"A"},
        {"FE FF 00 41", false, 0, u"A"},  // the mark outranks the flag
        {"FF FE 41 00", true, 0, u"A"},
        {"00 41", true, 0, u"A"},
        {"41 00", std::nullopt, 0, u"A"},
        {"41 00 42", false, 0, u"A\uFFFD"},         // odd last byte
        {"00 41 00", std::nullopt, 1, u"\uFFFDA"},  // first byte ends the previous unit
        {"00 FF FE 41 00", std::nullopt, 1, u"\uFFFDA"},
        {"", std::nullopt, 1, u""},
        {"41 00 FF FE", std::nullopt, 0, u"A\uFEFF"},  // a mark only counts at the start
        {"3D D8 00 DE", std::nullopt, 0, u"😀"},
        {"D8 3D DE 00", true, 0, u"😀"},
        {"00 D8 41 00", std::nullopt, 0, u"\uFFFDA"},  // unpaired high surrogate
        {"00 DC", std::nullopt, 0, u"\uFFFD"},
        {"3D D8", std::nullopt, 0, u"\uFFFD"},
        {"3D D8 3D D8 00 DE", std::nullopt, 0, u"\uFFFD😀"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(u16(decode_bytes(bytes_of(c.bytes), u"utf-16", c.be, c.offset)), c.text) << c.bytes;
    }
}

// Decoding does not refuse bad input as encoding does; it puts U+FFFD in place and goes on, so
// text around the damage survives.
TEST(CodecDecode, OtherSetsReplaceBadBytes)
{
    struct Case {
        const char* bytes;
        const char* codec;
        // A view with a length is needed because some texts contain U+0000, where a plain pointer
        // would end early; the sv suffix keeps all three units of the second row.
        std::u16string_view text;
    };
    // In the long UTF-8 row F1 80 80, E1 80 and C2 are three cut-off sequences and give three
    // U+FFFD before the b. In gb2312, D6 B0 A1 pairs its first two bytes, so the A1 is left alone
    // and replaced.
    const Case cases[] = {
        {"41 80 FF", "ascii", u"A\uFFFD\uFFFD"},
        {"00 41 00", "ascii", u"\0A\0"sv},
        {"E4 B8 AD", "klingon", u"中"},  // unknown names decode as UTF-8
        {"41 00", "utf-8", u"A\0"sv},
        // UTF-8: one U+FFFD per maximal subpart, as Unicode recommends.
        {"61 F1 80 80 E1 80 C2 62 80 63 80 BF 64", "utf-8", u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"C0 AF", "utf-8", u"\uFFFD\uFFFD"},                    // overlong lead
        {"E0 80 AF", "utf-8", u"\uFFFD\uFFFD\uFFFD"},           // overlong
        {"ED A0 80", "utf-8", u"\uFFFD\uFFFD\uFFFD"},           // encoded surrogate
        {"F4 90 80 80", "utf-8", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"F8 88 80 80 80", "utf-8", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"E2 82", "utf-8", u"\uFFFD"},  // cut short at the end
        {"E2 82 41", "utf-8", u"\uFFFDA"},
        {"F0 9F 98", "utf-8", u"\uFFFD"},
        {"F0 9F 98 80 EF BF BD", "utf-8", u"😀\uFFFD"},
        {"C2 A9 E2 82 AC", "utf-8", u"©€"},
        // GBK and GB 2312: an unassigned pair is one U+FFFD, but an ASCII byte
        // after a lead byte is kept.
        {"D6 D0 41", "gbk", u"中A"},
        {"A1 A4 A1 AA", "gbk", u"·—"},
        {"80 FF", "gbk", u"\uFFFD\uFFFD"},
        {"D6", "gbk", u"\uFFFD"},
        {"D6 41", "gbk", u"諥"},  // 40..7E trail in GBK
        {"D6 0A", "gbk", u"\uFFFD\n"},
        {"D6 7F", "gbk", u"\uFFFD\u007F"},
        {"A1 40", "gbk", u"\uFFFD@"},  // user-defined area
        {"AA A1 41", "gbk", u"\uFFFDA"},
        {"B0 A1 D6 D0", "gb2312", u"啊中"},
        {"A1 A4 A1 AA", "gb2312", u"・―"},
        {"81 40", "gb2312", u"\uFFFD@"},  // GBK only: 81 cannot lead
        {"A1 41", "gb2312", u"\uFFFDA"},
        {"F8 A1 41", "gb2312", u"\uFFFDA"},  // unassigned row
        {"D6 B0 A1", "gb2312", u"职\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(u16(decode_bytes(bytes_of(c.bytes), QString::fromLatin1(c.codec))), c.text)
            << c.bytes << " in " << c.codec;
    }
}

// The result must stand for exactly the same bytes in the other mode, otherwise it is nullopt.
// Without escape, hex to text works only when the bytes decode cleanly; with escape, what cannot
// be shown as text is written as backslash sequences.
TEST(CodecConvertInput, KeepsTheBytesOrRefuses)
{
    struct Case {
        const char16_t* text;
        const char* from;
        const char* to;
        const char* codec;
        bool escape;
        const char16_t* result;  // nullptr: cannot be converted
    };
    // In UTF-8 the FF of 41 FF does not decode, and then the A before it is written as a raw byte
    // too. A lone space comes out as \x20 because build_tx treats blank text as empty. When the
    // mode does not change between hex and text the input is returned unread, so zz passes as hex.
    const Case cases[] = {
        {u"AT", "text", "hex", "utf-8", false, u"41 54"},
        {u"  ", "text", "hex", "utf-8", false, u"20 20"},  // blank text is accepted
        {u"A\\n", "text", "hex", "utf-8", true, u"41 0A"},
        {u"A\\n", "text", "hex", "utf-8", false, u"41 5C 6E"},
        {u"AT", "text", "hex", "utf-16", false, u"41 00 54 00"},
        {u"A\\q", "text", "hex", "utf-8", true, nullptr},
        {u"中", "text", "hex", "ascii", false, nullptr},
        {u"A", "text", "hex", "unknown", false, nullptr},
        {u"41 54 0D 0A", "hex", "text", "utf-8", true, u"AT\\r\\n"},
        {u"41 54 0D 0A", "hex", "text", "utf-8", false, u"AT\r\n"},
        {u"4 1", "hex", "text", "utf-8", false, u"A"},
        {u"20", "hex", "text", "utf-8", true, u"\\x20"},  // blank when written out
        {u"20 20", "hex", "text", "utf-8", true, u"\\x20\\x20"},
        {u"20 41", "hex", "text", "utf-8", true, u" A"},
        {u"FF", "hex", "text", "utf-8", false, nullptr},
        {u"FF", "hex", "text", "utf-8", true, u"\\xFF"},
        {u"41 FF", "hex", "text", "utf-8", true, u"\\x41\\xFF"},
        {u"5C 09 1B 00 07", "hex", "text", "utf-8", true, u"\\\\\\t\\e\\0\\a"},
        {u"7F C2 85 C2 A0", "hex", "text", "utf-8", true, u"\\x7F\\xC2\\x85\\xC2\\xA0"},
        {u"E3 80 80", "hex", "text", "utf-8", true, u"\\xE3\\x80\\x80"},
        {u"E3 80 80", "hex", "text", "utf-8", false, u"\u3000"},
        {u"D6 D0 0A", "hex", "text", "gbk", true, u"中\\n"},
        {u"D6 D0 0A", "hex", "text", "gbk", false, u"中\n"},
        {u"80", "hex", "text", "gbk", false, nullptr},
        {u"80", "hex", "text", "gbk", true, u"\\x80"},
        {u"41 00", "hex", "text", "utf-16", false, u"A"},
        {u"41", "hex", "text", "utf-16", false, nullptr},
        {u"41", "hex", "text", "utf-16", true, u"\\x41"},
        {u"FF FE 41 00", "hex", "text", "utf-16", false, u"\uFEFFA"},  // strictly little-endian
        {u"FF FE 41 00", "hex", "text", "utf-16", true, u"\\xFF\\xFEA"},
        {u"0A 00 85 00", "hex", "text", "utf-16", true, u"\\n\\x85\\x00"},
        {u"41", "hex", "text", "unknown", false, nullptr},
        {u"   ", "hex", "text", "utf-8", true, nullptr},
        {u"4G", "hex", "text", "utf-8", false, nullptr},
        {u"zz", "hex", "hex", "utf-8", false, u"zz"},   // same mode: unchanged
        {u"中", "text", "raw", "ascii", false, u"中"},  // two text modes: unchanged
        {u"", "text", "hex", "unknown", true, u""},
        {u"", "hex", "text", "utf-8", false, u""},
    };
    for (const Case& c : cases) {
        const QString text = text_of(c.text);
        SCOPED_TRACE(text.toStdString() + " " + c.from + "->" + c.to + " in " + c.codec
                     + (c.escape ? " escaped" : ""));
        const auto converted = convert_input(text, QString::fromLatin1(c.from), QString::fromLatin1(c.to),
                                             QString::fromLatin1(c.codec), c.escape);
        if (!c.result) {
            EXPECT_FALSE(converted.has_value());
        } else {
            // An assertion, since the next line dereferences the result; a failure here ends the
            // test and leaves the later rows unchecked.
            ASSERT_TRUE(converted.has_value());
            EXPECT_EQ(u16(*converted), c.result);
        }
    }
}

// Whatever the hex-to-text conversion writes gives back the same bytes.
TEST(CodecConvertInput, EscapedTextRebuildsTheBytes)
{
    // Each input is tried in each set, also where it does not fit, such as FF in UTF-8 or five
    // bytes in UTF-16, so the raw-byte form is exercised along with plain text.
    const char* inputs[] = {"00 01 02 41 5C 7F 80 FF", "E4 B8 AD 0D 0A", "C2 85 F0 9F 98 80",
                            "D6 D0 A1 A4 80 41"};
    for (const CodecName& entry : CODEC_NAMES) {
        for (const char* input : inputs) {
            const QString hex_text = QString::fromLatin1(input);
            const QString codec(entry.name);
            const auto text = convert_input(hex_text, u"hex", u"text", codec, true);
            ASSERT_TRUE(text.has_value());
            // The comparison is on strings, so the inputs must keep the form hex() writes:
            // upper-case pairs with one space between them.
            EXPECT_EQ(hex(unescape(*text, codec)), input) << entry.name.data() << ": " << text->toStdString();
        }
    }
}

}  // namespace
}  // namespace nv
