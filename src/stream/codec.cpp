#include "stream/codec.h"

#include "stream/decoder.h"
#include "text_rules.h"

namespace nv {

namespace {

[[noreturn]] void fail(const char* code) { throw CodecError(QString::fromLatin1(code)); }

// A backslash and one of these letters stand for one character.
struct Escape {
    char16_t letter;
    char16_t value;
};

constexpr std::array<Escape, 10> ESCAPES{{
    {u'\\', u'\\'},
    {u'n', u'\n'},
    {u'r', u'\r'},
    {u't', u'\t'},
    {u'a', u'\a'},
    {u'b', u'\b'},
    {u'f', u'\f'},
    {u'v', u'\v'},
    {u'e', u'\x1B'},
    {u'0', u'\0'},
}};

std::optional<char16_t> escaped_value(QChar letter)
{
    for (const Escape& e : ESCAPES) {
        if (letter == e.letter)
            return e.value;
    }
    return std::nullopt;
}

std::optional<char16_t> escape_letter(char32_t c)
{
    for (const Escape& e : ESCAPES) {
        if (c == e.value)
            return e.letter;
    }
    return std::nullopt;
}

int hex_value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool is_hex_mode(QStringView mode) { return mode == u"hex"; }

// The code point at i, advancing i; a lone surrogate is returned as itself.
char32_t next_code_point(QStringView text, qsizetype& i)
{
    const QChar u = text[i++];
    if (u.isHighSurrogate() && i < text.size() && text[i].isLowSurrogate())
        return QChar::surrogateToUcs4(u, text[i++]);
    return u.unicode();
}

void put_utf8(char32_t c, QByteArray& out)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void put_utf16(char16_t unit, bool big_endian, QByteArray& out)
{
    const char high = char(unit >> 8), low = char(unit & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
}

// Appends the encoding of one character (never a surrogate); false when the
// set cannot hold it.
bool put_char(Encoding encoding, char32_t c, QByteArray& out)
{
    switch (encoding) {
    case Encoding::ascii:
        if (c >= 0x80)
            return false;
        out += char(c);
        return true;
    case Encoding::utf8: put_utf8(c, out); return true;
    case Encoding::utf16le:
    case Encoding::utf16be: {
        const bool be = encoding == Encoding::utf16be;
        if (QChar::requiresSurrogates(c)) {
            put_utf16(QChar::highSurrogate(c), be, out);
            put_utf16(QChar::lowSurrogate(c), be, out);
        } else {
            put_utf16(char16_t(c), be, out);
        }
        return true;
    }
    case Encoding::gbk:
    case Encoding::euc_cn: {
        if (c < 0x80) {
            out += char(c);
            return true;
        }
        if (c >= 0x10000)
            return false;
        const auto code = double_byte_code(encoding, char16_t(c));
        if (!code)
            return false;
        out += char(*code >> 8);
        out += char(*code & 0xFF);
        return true;
    }
    }
    return false;
}

// The raw bytes of a line-ending name; an unknown name appends nothing.
QLatin1StringView ending_bytes(QStringView name)
{
    for (const LineEnding& ending : APPEND) {
        if (name == ending.name)
            return ending.bytes;
    }
    return {};
}

// The line ending as build_tx appends it: raw in hex mode, else encoded.
QByteArray line_ending(const TxOptions& options)
{
    const QLatin1StringView raw = ending_bytes(options.append);
    if (is_hex_mode(options.mode))
        return QByteArray(raw.data(), raw.size());
    if (!encoding_of(options.codec))
        return {};  // nothing is built for an unknown set
    return encode_text(QString(raw), options.codec);
}

// Every byte as "\xHH", upper-case, nothing between them.
QString escaped_bytes(const QByteArray& bytes)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size() * 4);
    for (const char b : bytes) {
        out += u"\\x";
        out += QChar(digits[uchar(b) >> 4]);
        out += QChar(digits[uchar(b) & 0xF]);
    }
    return out;
}

// Decoded text written out for the send box with escapes on: escapes for
// the characters of the escape table, printable characters as themselves,
// the bytes of any other character as "\xHH".
QString escaped_text(QStringView text, QStringView codec)
{
    QString out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype start = i;
        const char32_t c = next_code_point(text, i);
        if (const auto letter = escape_letter(c)) {
            out += u'\\';
            out += QChar(*letter);
        } else if (is_printable(c)) {
            out += text.sliced(start, i - start);
        } else {
            out += escaped_bytes(encode_text(text.sliced(start, i - start), codec));
        }
    }
    return out;
}

// Hexadecimal to text, or nullopt when the bytes would not survive.
std::optional<QString> hex_to_text(QStringView text, QStringView codec, bool escape)
{
    const QByteArray bytes = parse_hex(text);
    const auto encoding = encoding_of(codec);
    if (!encoding)
        return std::nullopt;
    StreamDecoder decoder(*encoding);
    QString decoded = decoder.feed(bytes);
    decoded += decoder.finish();
    const bool decodes = decoder.replacements() == 0;
    if (!escape)
        return decodes ? std::optional(decoded) : std::nullopt;
    if (decodes) {
        try {
            const QString written = escaped_text(decoded, codec);
            if (!is_blank(written) && unescape(written, codec) == bytes)
                return written;
        } catch (const CodecError&) {
            // not representable character by character: fall back to raw bytes
        }
    }
    return escaped_bytes(bytes);
}

}  // namespace

std::optional<Encoding> encoding_of(QStringView name)
{
    for (const CodecName& entry : CODEC_NAMES) {
        if (name == entry.name)
            return entry.encoding;
    }
    return std::nullopt;
}

QString decode_bytes(QByteArrayView data, QStringView codec, std::optional<bool> utf16_be, int utf16_offset)
{
    QString text;
    if (codec == u"utf-16" && utf16_offset != 0 && !data.isEmpty()) {
        // The first byte completes a unit whose first half ended the previous record.
        text = QChar(QChar::ReplacementCharacter);
        data = data.sliced(1);
    }
    StreamDecoder decoder(codec, utf16_be);
    text += decoder.feed(data);
    text += decoder.finish();
    return text;
}

QByteArray encode_text(QStringView text, QStringView codec)
{
    const auto encoding = encoding_of(codec);
    if (!encoding)
        fail("encode");
    QByteArray out;
    out.reserve(text.size() * (*encoding == Encoding::utf8 ? 3 : 2));
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if (QChar::isSurrogate(c) || !put_char(*encoding, c, out))
            fail("encode");
    }
    return out;
}

QByteArray parse_hex(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    int high = -1;  // the first digit of a pair, once read
    for (const QChar c : text) {
        if (c == u' ')
            continue;
        const int value = hex_value(c);
        if (value < 0)
            fail("hex");
        if (high < 0) {
            high = value;
        } else {
            bytes += char(high << 4 | value);
            high = -1;
        }
    }
    if (bytes.isEmpty() && high < 0)
        fail("empty");
    if (high >= 0)
        fail("hex");
    return bytes;
}

QByteArray unescape(QStringView text, QStringView codec)
{
    if (text.isEmpty())
        return {};
    QByteArray out;
    qsizetype run = 0;  // start of the ordinary characters not yet encoded
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != u'\\') {
            ++i;
            continue;
        }
        out += encode_text(text.sliced(run, i - run), codec);
        if (i + 1 == text.size())
            fail("escape");
        const QChar letter = text[i + 1];
        if (const auto value = escaped_value(letter)) {
            out += encode_text(QStringView(&*value, 1), codec);
            i += 2;
        } else if (letter == u'x') {
            const int high = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
            const int low = i + 3 < text.size() ? hex_value(text[i + 3]) : -1;
            if (high < 0 || low < 0)
                fail("escape");
            out += char(high << 4 | low);  // a raw byte, never encoded
            i += 4;
        } else {
            fail("escape");
        }
        run = i;
    }
    out += encode_text(text.sliced(run), codec);
    return out;
}

QByteArray build_tx(QStringView text, const TxOptions& options)
{
    if (is_blank(text))
        fail("empty");
    QByteArray bytes = is_hex_mode(options.mode) ? parse_hex(text)
                       : options.escape          ? unescape(text, options.codec)
                                                 : encode_text(text, options.codec);
    // Escaped input carries its own line ends, so no ending is added to it.
    if (!options.escape)
        bytes += line_ending(options);
    if (bytes.isEmpty())
        fail("empty");
    return bytes;
}

int tx_break_len(const TxOptions& options) { return options.escape ? 0 : int(line_ending(options).size()); }

std::optional<QString> convert_input(QStringView text, QStringView source_mode, QStringView target_mode,
                                     QStringView codec, bool escape)
{
    if (source_mode == target_mode || text.isEmpty())
        return text.toString();
    const bool from_hex = is_hex_mode(source_mode), to_hex = is_hex_mode(target_mode);
    if (from_hex == to_hex)
        return text.toString();
    try {
        if (to_hex)
            return hex_pairs(escape ? unescape(text, codec) : encode_text(text, codec));
        return hex_to_text(text, codec, escape);
    } catch (const CodecError&) {
        return std::nullopt;
    }
}

}  // namespace nv
