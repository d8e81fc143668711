/*
 * Checks that StreamDecoder gives the same text however its input is cut into pieces. One set of
 * mixed valid and broken streams is decoded whole, in three pieces and byte by byte, with
 * decode_bytes as the reference for the whole text. The remaining tests look at what is held
 * between feeds, how finish turns held bytes into replacements and starts a new stream, and when a
 * byte-order mark is removed. Replacement counts are checked beside the text, because U+FFFD can
 * also be valid input.
 */
#include "stream/decoder.h"

#include "stream/codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nv {
namespace {

std::u16string u16(const QString& text) { return text.toStdU16String(); }
QByteArray bytes_of(const char* hex_text) { return QByteArray::fromHex(hex_text); }

struct Stream {
    const char* codec;
    // Unset leaves the order to a leading mark, or to little-endian when there is none.
    std::optional<bool> utf16_be;
    const char* bytes;
};

// Mixed streams: valid and broken sequences, and sequences cut at the end.
const Stream STREAMS[] = {
    {"ascii", std::nullopt, "41 80 0D 0A FF 7F"},
    {"utf-8", std::nullopt, "41 E4 B8 AD F0 9F 98 80 E2 82 41 ED A0 80 C2 F4 90 80 80 E4 B8"},
    {"utf-8", std::nullopt, "F0 9F 98 EF BF BD 80 BF E0 A0 80 F1 80 80"},
    {"klingon", std::nullopt, "E4 B8 AD E4"},
    {"utf-16", std::nullopt, "FF FE 41 00 3D D8 00 DE 00 D8 41 00 00 DC 3D D8"},
    {"utf-16", std::nullopt, "FE FF 00 41 D8 3D DE 00 DC 00 00"},
    {"utf-16", true, "00 41 D8 3D DE 00 4E 2D 3D"},
    {"utf-16", false, "41 00 FF FE 3D D8 3D D8 00 DE 7A"},
    {"gbk", std::nullopt, "41 D6 D0 81 40 80 D6 0A A1 40 AA A1 FF D6 41 D6"},
    {"gb2312", std::nullopt, "B0 A1 81 40 A1 41 F8 A1 D6 D0 A1 A4 D6"},
};

struct Decoded {
    std::u16string text;
    qsizetype replacements = 0;
};

// Feeds the pieces between the cuts, then the rest, then finishes. Cuts must be in ascending order
// and within the data, because each piece is sliced from the previous cut; equal cuts give an
// empty feed.
Decoded decode_in_pieces(const Stream& s, const QByteArray& data, std::initializer_list<qsizetype> cuts)
{
    StreamDecoder decoder(QString::fromLatin1(s.codec), s.utf16_be);
    QString text;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        text += decoder.feed(QByteArrayView(data).sliced(from, cut - from));
        from = cut;
    }
    text += decoder.feed(QByteArrayView(data).sliced(from));
    text += decoder.finish();
    // After finish nothing may be held, even when the stream ended inside a sequence.
    EXPECT_EQ(decoder.pending(), 0);
    return {u16(text), decoder.replacements()};
}

TEST(StreamDecoder, WholeStreamMatchesDecodeBytes)
{
    for (const Stream& s : STREAMS) {
        const QByteArray data = bytes_of(s.bytes);
        const Decoded whole = decode_in_pieces(s, data, {});
        EXPECT_EQ(whole.text, u16(decode_bytes(data, QString::fromLatin1(s.codec), s.utf16_be)))
            << s.codec << ": " << s.bytes;
        // Guards the table itself: each stream has to contain damage, or the split test would not
        // exercise replacements for it.
        EXPECT_GT(whole.replacements, 0) << s.bytes;
    }
}

TEST(StreamDecoder, AnySplitGivesTheWholeText)
{
    for (const Stream& s : STREAMS) {
        const QByteArray data = bytes_of(s.bytes);
        const Decoded whole = decode_in_pieces(s, data, {});
        // Tries all places for two cuts, including both ends and i equal to j, so empty feeds are
        // covered; the 6-byte ascii stream gives 28 splits.
        for (qsizetype i = 0; i <= data.size(); ++i) {
            for (qsizetype j = i; j <= data.size(); ++j) {
                const Decoded split = decode_in_pieces(s, data, {i, j});
                ASSERT_EQ(split.text, whole.text) << s.bytes << " cut at " << i << ", " << j;
                ASSERT_EQ(split.replacements, whole.replacements) << s.bytes;
            }
        }
        // Two cuts cannot separate all four bytes of a long sequence, so this pass carries held
        // state over several feeds in a row.
        StreamDecoder decoder(QString::fromLatin1(s.codec), s.utf16_be);
        QString text;
        for (const char b : data)
            text += decoder.feed(QByteArrayView(&b, 1));
        text += decoder.finish();
        EXPECT_EQ(u16(text), whole.text) << s.bytes << " byte by byte";
    }
}

TEST(StreamDecoder, HoldsUnfinishedSequences)
{
    StreamDecoder utf8(u"utf-8");
    // The A is complete and comes out at once, while E4 B8 waits for its third byte.
    EXPECT_EQ(u16(utf8.feed(bytes_of("41 E4 B8"))), u"A");
    EXPECT_EQ(utf8.pending(), 2);
    EXPECT_EQ(u16(utf8.feed(bytes_of("AD"))), u"中");
    EXPECT_EQ(utf8.pending(), 0);
    EXPECT_EQ(u16(utf8.feed(bytes_of("F0 9F"))), u"");
    EXPECT_EQ(utf8.pending(), 2);
    EXPECT_EQ(u16(utf8.finish()), u"\uFFFD");  // one maximal subpart
    EXPECT_EQ(utf8.pending(), 0);
    // The count is still readable after finish, although the decoder is then ready for a new
    // stream.
    EXPECT_EQ(utf8.replacements(), 1);

    StreamDecoder gbk(u"gbk");
    EXPECT_EQ(u16(gbk.feed(bytes_of("D6"))), u"");
    EXPECT_EQ(gbk.pending(), 1);
    EXPECT_EQ(u16(gbk.feed(bytes_of("D0 D6"))), u"中");
    EXPECT_EQ(u16(gbk.finish()), u"\uFFFD");

    StreamDecoder utf16(u"utf-16");
    EXPECT_EQ(u16(utf16.feed(bytes_of("3D D8 00"))), u"");
    EXPECT_EQ(utf16.pending(), 3);  // a high surrogate and half of the next unit
    // The held surrogate and the odd byte are two separate faults, hence two replacements for
    // three bytes.
    EXPECT_EQ(u16(utf16.finish()), u"\uFFFD\uFFFD");
}

TEST(StreamDecoder, ByteOrderMarkStartsEachStream)
{
    StreamDecoder decoder(u"utf-16");
    EXPECT_EQ(u16(decoder.feed(bytes_of("FE"))), u"");
    EXPECT_EQ(decoder.pending(), 1);
    // The completed mark yields no text but sets the order, so the following 00 41 reads as A.
    EXPECT_EQ(u16(decoder.feed(bytes_of("FF"))), u"");
    EXPECT_EQ(decoder.pending(), 0);
    EXPECT_EQ(u16(decoder.feed(bytes_of("00 41 FE FF"))), u"A\uFEFF");  // only at the start
    EXPECT_EQ(u16(decoder.finish()), u"");
    // After finish a new stream begins, little-endian unless it says otherwise.
    EXPECT_EQ(u16(decoder.feed(bytes_of("41 00"))), u"A");
    EXPECT_EQ(u16(decoder.finish()), u"");
    // A single byte as a whole stream shows that the earlier finishes left nothing behind to pair
    // it with.
    EXPECT_EQ(u16(decoder.feed(bytes_of("41"))), u"");
    EXPECT_EQ(u16(decoder.finish()), u"\uFFFD");

    StreamDecoder big(u"utf-16", true);
    // Past the start FF FE is ordinary data, read big-endian as U+FFFE, and the 41 00 after it as
    // U+4100.
    EXPECT_EQ(u16(big.feed(bytes_of("00 41 FF FE 41 00"))), u"A\uFFFE\u4100");
    StreamDecoder marked(u"utf-16", true);
    EXPECT_EQ(u16(marked.feed(bytes_of("FF FE 41 00"))), u"A");
}

TEST(StreamDecoder, PlainEncodingsKeepTheMark)
{
    // Built from an Encoding instead of a name, the decoder does not look for a mark, so FF FE
    // stays in the text as U+FEFF.
    StreamDecoder le(Encoding::utf16le);
    EXPECT_EQ(u16(le.feed(bytes_of("FF FE 41 00"))), u"\uFEFFA");
    StreamDecoder be(Encoding::utf16be);
    EXPECT_EQ(u16(be.feed(bytes_of("FE FF 00 41"))), u"\uFEFFA");
    StreamDecoder utf8(Encoding::utf8);
    EXPECT_EQ(u16(utf8.feed(bytes_of("EF BB BF 41"))), u"\uFEFFA");
}

TEST(StreamDecoder, CountsReplacementsNotDecodedReplacementCharacters)
{
    struct Case {
        const char* codec;
        const char* bytes;
        qsizetype replacements;
    };
    // Second row: F1 80 80, E1 80, C2, 80, 80 and BF are replaced once each, which makes 6. In the
    // UTF-16 row FD FF is a genuine U+FFFD and only the lone surrogate counts.
    const Case cases[] = {
        {"utf-8", "EF BF BD", 0},  // U+FFFD itself is valid text
        {"utf-8", "61 F1 80 80 E1 80 C2 62 80 63 80 BF 64", 6},
        {"utf-8", "F8 88 80 80 80", 5},
        {"utf-8", "E0 A0", 1},
        {"utf-16", "FD FF 00 D8", 1},
        {"gbk", "D6 D0 80 FF", 2},
        {"ascii", "41 42", 0},
    };
    for (const Case& c : cases) {
        StreamDecoder decoder(QString::fromLatin1(c.codec));
        decoder.feed(bytes_of(c.bytes));
        // Sequences cut off at the end, such as E0 A0, are counted only here.
        decoder.finish();
        EXPECT_EQ(decoder.replacements(), c.replacements) << c.codec << ": " << c.bytes;
    }
}

}  // namespace
}  // namespace nv
