// Feeds arbitrary bytes to every conversion of the codec and time-pattern
// modules and checks what must hold for any input: decoding gives well-formed
// text and the same text in any split; strict decoding round-trips through
// encoding; a conversion of the send box keeps its bytes; faults are only
// CodecError.

#include "stream/codec.h"
#include "stream/decoder.h"
#include "stream/timefmt.h"
#include "text_rules.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using namespace nv;

// Aborting, unlike throwing, cannot be caught by allow_codec_error, so a broken invariant always
// ends the run.
void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "codec invariant broken: %s\n", what);
        std::abort();
    }
}

// The five sets and one unknown name, which decodes as UTF-8 and encodes nothing.
const QString CODECS[] = {QStringLiteral("ascii"), QStringLiteral("utf-8"),  QStringLiteral("utf-16"),
                          QStringLiteral("gbk"),   QStringLiteral("gb2312"), QStringLiteral("klingon")};

// Split points for the incremental decoders, reproducible from the input.
class Random {
public:
    // The seed is the whole state: equal seeds give equal split points.
    explicit Random(std::uint64_t seed) : _state(seed) {}
    std::uint64_t next()
    {
        // The arithmetic is unsigned, so it wraps around by definition. The state advances by a
        // fixed step and only the returned copy is mixed.
        std::uint64_t z = (_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t _state;
};

// Accepts a high surrogate only with a low one right after it, and then steps over both. A low
// surrogate met on its own, or a high one at the end, fails; empty text passes.
bool well_formed(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return false;
    }
    return true;
}

// Text over the characters the parsers care about, so that escapes, hex
// pairs and time codes come up often.
QString alphabet_text(const QByteArray& data)
{
    static const QString alphabet = QStringLiteral(
        "0123456789abcdefABCDEF \\\\\\xxnrtabfve0NXq%%YymdhMstN{}yyMMddHHmmsszz\t\n\r中€é/:*?");
    QString text;
    for (const char b : data) {
        // Bytes F8 to FB give high surrogates and FC to FF low ones: FB becomes DB00 and FC
        // becomes DC00. Side by side these two form a valid pair; otherwise they stay lone.
        // Smaller bytes pick from the alphabet by remainder, so a character listed twice comes up
        // more often.
        const auto u = uchar(b);
        if (u >= 0xF8)
            text += QChar(char16_t(0xD800 + (u & 7) * 0x100));  // lone surrogates too
        else
            text += alphabet[u % alphabet.size()];
    }
    return text;
}

// Text whose UTF-16 units are the input's byte pairs, unpaired surrogates and all.
QString unit_text(const QByteArray& data)
{
    QString text;
    // The low byte comes first, so 41 00 gives "A". An odd last byte is left out.
    for (qsizetype i = 0; i + 1 < data.size(); i += 2)
        text += QChar(char16_t(uchar(data[i]) | uchar(data[i + 1]) << 8));
    return text;
}

template <typename F>
void allow_codec_error(F&& f)
{
    // Accepts a CodecError only with one of four codes. Other exception types pass through and end
    // the run.
    try {
        f();
    } catch (const CodecError& e) {
        require(e.code == u"encode" || e.code == u"hex" || e.code == u"empty" || e.code == u"escape",
                "unknown error code");
    }
}

void check_decoding(const QByteArray& data, Random& random)
{
    for (const QString& codec : CODECS) {
        for (const std::optional<bool> be :
             {std::optional<bool>(), std::optional(false), std::optional(true)}) {
            for (const int offset : {0, 1}) {
                // Runs for each character set with the byte order unset, little and big, and from
                // both offsets, so UTF-16 is also read off its unit grid.
                const QString text = decode_bytes(data, codec, be, offset);
                require(well_formed(text), "decoded text holds a lone surrogate");
                require(text.size() <= data.size() + 1, "decoded text too long");
                encode_text(text, u"utf-8");  // well-formed text always encodes
            }
            // The reference for the split run below, made with the same character set and byte
            // order.
            const QString whole = decode_bytes(data, codec, be);
            StreamDecoder decoder(codec, be);
            QString pieces;
            qsizetype at = 0;
            while (at < data.size()) {
                // Pieces are 0 to 5 bytes long, so empty feeds occur as well. The last piece is
                // clipped to what remains, though at may then run past the end, which just stops
                // the loop.
                const qsizetype length = qsizetype(random.next() % 6);
                pieces += decoder.feed(QByteArrayView(data).sliced(at, qMin(length, data.size() - at)));
                // Three is the most an unfinished character can need: the first three bytes of a
                // four-byte UTF-8 character, or a high surrogate plus half of the next UTF-16
                // unit.
                require(decoder.pending() <= 3, "too many pending bytes");
                at += length;
            }
            // Bytes still waiting at the end become text here; without this call a truncated last
            // character would be missing from pieces.
            pieces += decoder.finish();
            require(decoder.pending() == 0, "finish left bytes pending");
            require(pieces == whole, "split decoding differs from whole decoding");
        }
    }
}

void check_round_trips(const QByteArray& data)
{
    for (const CodecName& entry : CODEC_NAMES) {
        StreamDecoder decoder(entry.encoding);
        QString text = decoder.feed(data);
        text += decoder.finish();
        // Input with a replaced byte, such as FF in UTF-8, cannot be restored from the text and is
        // skipped. Without replacements, encoding must return exactly the input bytes.
        if (decoder.replacements() == 0)
            require(encode_text(text, QString(entry.name)) == data, "strict decode does not round-trip");
    }
}

// A conversion of the send box either refuses or keeps the bytes.
void check_conversions(const QString& hex_text, const QString& text)
{
    for (const QString& codec : CODECS) {
        for (const bool escape : {false, true}) {
            // An empty optional means that the conversion was refused, which is allowed. Once it
            // succeeds, the way back with the same settings must succeed too.
            if (const auto converted = convert_input(hex_text, u"hex", u"text", codec, escape)) {
                const auto back = convert_input(*converted, u"text", u"hex", codec, escape);
                require(back.has_value(), "converted text does not convert back");
                if (!hex_text.isEmpty())
                    require(parse_hex(*back) == parse_hex(hex_text), "hex to text lost bytes");
            }
            if (const auto converted = convert_input(text, u"text", u"hex", codec, escape)) {
                if (!text.isEmpty()) {
                    // The expected bytes come from the direct route: unescape when escapes are on,
                    // plain encoding otherwise.
                    const QByteArray expected = escape ? unescape(text, codec) : encode_text(text, codec);
                    require(parse_hex(*converted) == expected || expected.isEmpty(),
                            "text to hex lost bytes");
                }
            }
        }
    }
}

void check_send_input(const QString& text, std::uint8_t flags)
{
    allow_codec_error([&] { parse_hex(text); });
    for (const QString& codec : CODECS) {
        allow_codec_error([&] {
            const QByteArray bytes = unescape(text, codec);
            // Without a backslash there is nothing to unescape, so both functions must agree. If
            // the text cannot be encoded, the CodecError ends this lambda and is accepted.
            if (!text.contains(u'\\'))
                require(bytes == encode_text(text, codec), "unescape of plain text differs");
        });
        static const QString endings[] = {QStringLiteral("crlf"), QStringLiteral("lf"), QStringLiteral("cr"),
                                          QStringLiteral("none"), QStringLiteral("other")};
        // Bit 0 picks hex or text, bits 1 and 5 set the two booleans, and the bits from 2 up pick
        // the ending. For example flags 0x0B gives hex, true, "cr" (11 >> 2 is 2) and false.
        const TxOptions options{codec, (flags & 1) ? QStringLiteral("hex") : QStringLiteral("text"),
                                bool(flags & 2), endings[(flags >> 2) % 5], bool(flags & 32)};
        // The upper limit is CRLF in UTF-16, two units of two bytes each.
        const int break_len = tx_break_len(options);
        require(break_len >= 0 && break_len <= 4, "break length out of range");
        allow_codec_error([&] {
            const QByteArray bytes = build_tx(text, options);
            require(!bytes.isEmpty() && bytes.size() >= break_len, "built bytes too short");
        });
    }
}

void check_time_patterns(const QString& pattern, const QByteArray& data)
{
    std::int64_t epoch_us = 0;
    // Folds up to eight bytes into one number, first byte highest: 01 00 gives 256. A full eight
    // bytes can give a negative value, and the remainder below keeps the sign, so times before
    // 1970 are covered.
    for (const char b : data.left(8))
        epoch_us = epoch_us << 8 | uchar(b);
    // Keep to the years a wall clock can show.
    epoch_us %= std::int64_t{253402300799} * 1'000'000;
    // The second field takes the sign of epoch_us and stays within 49,999 of zero.
    const WallTime when{epoch_us, std::int32_t(epoch_us % 50'000)};
    format_time(when, pattern);
    format_time(when, migrate_legacy_pattern(pattern));
    // The pattern is arbitrary text, slashes and line breaks included, yet the result must be
    // usable as a single file name.
    const QString name = render_filename(pattern, when);
    require(!name.isEmpty(), "empty file name");
    for (const QChar c : QStringView(u"<>:/\\|?*\"\r\n\t"))
        require(!name.contains(c), "file name holds a forbidden character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    std::uint64_t seed = 1469598103934665603ULL;
    // Each byte changes the seed, so the split points depend on the input alone and a failing
    // input fails again when replayed.
    for (const char b : data)
        seed = (seed ^ uchar(b)) * 1099511628211ULL;
    Random random(seed);

    check_decoding(data, random);
    check_round_trips(data);

    const QString text = alphabet_text(data);
    // Empty input has no first byte to read, so its flags are 0. The byte is also still part of
    // data.
    const std::uint8_t flags = size ? bytes[0] : 0;
    check_send_input(text, flags);
    check_send_input(unit_text(data), flags);
    // The first call gives well-formed hex made from the input, so the hex side gets past parsing.
    // The second uses the alphabet text as hex, which is often refused, and raw units as text,
    // which brings in lone surrogates.
    check_conversions(hex_pairs(data), text);
    check_conversions(text, unit_text(data));
    check_time_patterns(text, data);
    return 0;
}
