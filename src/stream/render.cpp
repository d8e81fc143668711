/*
 * Turns a record's raw bytes into text by two routes. The escape route walks the bytes one
 * character at a time and writes control characters and undecodable bytes as escapes; the decoded
 * route drops the line break, decodes the rest in one go, then parses or strips the ANSI
 * sequences. present_body picks the route, and format_log_line builds on it unless the sequences
 * are to stay in the text. The functions here keep no state between calls, so whatever an earlier
 * record left open (byte order, half a unit, a running style) has to come in through the options.
 */
#include "stream/render.h"

#include "stream/codec.h"
#include "stream/decoder.h"
#include "stream/timefmt.h"
#include "text_rules.h"

#include <array>
#include <optional>
#include <span>
#include <utility>

namespace nv {

namespace {

// The letter of "\a"-style escapes for codes below 32, or 0 for the "\xHH" form.
constexpr std::array<char16_t, 32> CONTROL_LETTERS = [] {
    // Zero-filled, so a code without a line below keeps 0 and visible() hands it to hex().
    std::array<char16_t, 32> letters{};
    letters[0] = u'0';
    letters[7] = u'a';
    letters[8] = u'b';
    letters[9] = u't';
    letters[10] = u'n';
    letters[11] = u'v';
    letters[12] = u'f';
    letters[13] = u'r';
    letters[27] = u'e';
    return letters;
}();

// Collects escape-form text in a small local buffer: appending unit by unit
// to a QString costs a call and a capacity check per character.
class EscapeWriter {
public:
    // A quarter more than the byte count leaves room for some escapes: 100 bytes reserve 125
    // units. It is only a hint, as the string still grows when escapes need more.
    explicit EscapeWriter(qsizetype bytes) { _out.reserve(bytes + bytes / 4); }

    // Writes the low eight bits only, so callers must pass a byte or a code below 0x100. One
    // make_room() covers the four units put here.
    void hex(unsigned code)
    {
        static constexpr char16_t DIGITS[] = u"0123456789ABCDEF";
        make_room();
        put(u'\\');
        put(u'x');
        put(DIGITS[code >> 4 & 0xF]);
        put(DIGITS[code & 0xF]);
    }

    // Writes one character in escape form. Code 13 has a letter and gives "\r"; code 1 has none
    // and gives "\x01". A real backslash is doubled so that it cannot be mistaken for the start of
    // an escape. For codes 0x80 to 0x9F the number shown is the character's code, not its bytes:
    // UTF-8 C2 85 gives "\x85".
    void visible(char32_t c)
    {
        make_room();
        if (c < CONTROL_LETTERS.size()) {
            if (const char16_t letter = CONTROL_LETTERS[c]) {
                put(u'\\');
                put(letter);
            } else {
                hex(c);
            }
        } else if (c == u'\\') {
            put(u'\\');
            put(u'\\');
        } else if (c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
            hex(c);
        } else if (QChar::requiresSurrogates(c)) {
            put(QChar::highSurrogate(c));
            put(QChar::lowSurrogate(c));
        } else {
            put(char16_t(c));
        }
    }

    // Callable only on an expiring writer, because it moves the text out. The flush must come
    // first, or the units still in the buffer would be lost.
    QString finish() &&
    {
        flush();
        return std::move(_out);
    }

private:
    static constexpr std::size_t LONGEST = 4;  // "\xHH"

    // Does no bounds check: make_room() must have run before, and at most LONGEST units may follow
    // it.
    void put(char16_t unit) { _buf[_used++] = unit; }
    void make_room()
    {
        // With 256 units the buffer is emptied once more than 252 are used, since 253 + 4 would
        // run past the end.
        if (_used + LONGEST > _buf.size())
            flush();
    }
    void flush()
    {
        _out.append(reinterpret_cast<const QChar*>(_buf.data()), qsizetype(_used));
        _used = 0;
    }

    QString _out;
    std::array<char16_t, 256> _buf;
    std::size_t _used = 0;
};

// The character that exactly these bytes encode, or nullopt when they do not
// decode strictly to one character.
std::optional<char32_t> strict_char(QByteArrayView bytes, Encoding encoding)
{
    // A new decoder for each attempt, so that a failed shorter try leaves nothing behind for the
    // next one.
    StreamDecoder decoder(encoding);
    QString text = decoder.feed(bytes);
    text += decoder.finish();
    // Checked after finish(), so the count also covers what the decoder reports at the end of the
    // input.
    if (decoder.replacements() != 0 || text.isEmpty())
        return std::nullopt;
    if (text.size() == 1)
        return text[0].unicode();
    // Two units count as one character only when they form a surrogate pair; otherwise the bytes
    // held two characters and are refused.
    if (text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return std::nullopt;
}

// Byte lengths a character may take, tried in this order.
std::span<const int> char_lengths(Encoding encoding)
{
    // Each list must rise: char_at takes the first length that decodes and gives up at the first
    // that overruns the bytes.
    static constexpr int UTF16[] = {2, 4};
    static constexpr int UTF8[] = {1, 2, 3, 4};
    static constexpr int OTHER[] = {1, 2};
    switch (encoding) {
    case Encoding::utf16le:
    case Encoding::utf16be:
        return UTF16;
    case Encoding::utf8:
        return UTF8;
    default:
        return OTHER;
    }
}

bool is_utf16(Encoding encoding)
{
    return encoding == Encoding::utf16le || encoding == Encoding::utf16be;
}

// The character at `at` and its byte length, or nullopt when none starts there.
std::optional<std::pair<char32_t, int>> char_at(QByteArrayView bytes, qsizetype at,
                                                Encoding encoding)
{
    // Every set but UTF-16 reads ASCII bytes as themselves.
    if (!is_utf16(encoding) && uchar(bytes[at]) < 0x80)
        return std::pair{char32_t(uchar(bytes[at])), 1};
    // For the UTF-8 bytes E2 82 AC, lengths 1 and 2 fail to decode strictly and 3 gives U+20AC. A
    // single byte left over in UTF-16 is shorter than the first length, so the result is nullopt.
    for (const int length : char_lengths(encoding)) {
        if (at + length > bytes.size())
            break;
        if (const auto c = strict_char(bytes.sliced(at, length), encoding))
            return std::pair{*c, length};
    }
    return std::nullopt;
}

// The bytes without their trailing line break.
QByteArrayView without_break(QByteArrayView raw, int break_len)
{
    // "ok\r\n" with a break of 2 keeps the first 2 bytes. A length of zero, or one longer than the
    // record, leaves the bytes whole.
    if (break_len > 0 && break_len <= raw.size())
        return raw.first(raw.size() - break_len);
    return raw;
}

QString joined(const std::vector<Span>& spans)
{
    if (spans.size() == 1)
        return spans.front().text;
    // The sizes are summed first so that the text is allocated once.
    qsizetype size = 0;
    for (const Span& span : spans)
        size += span.text.size();
    QString text;
    text.reserve(size);
    for (const Span& span : spans)
        text += span.text;
    return text;
}

// Wraps plain text as a single default-styled run, even when it is empty, which keeps the rule
// that a Presented has at least one span. The span takes its copy before the text is moved into
// `plain`; the other order would leave the span empty.
Presented unstyled(QString text)
{
    Presented out;
    out.spans.push_back({text, Style{}});
    out.plain = std::move(text);
    return out;
}

}  // namespace

QString show_invisible_text(QStringView text)
{
    // The bytes handed on are UTF-8, so DEFAULT_CODEC has to name that encoding for the characters
    // to survive the round trip.
    return show_invisible_bytes(text.toUtf8(), DEFAULT_CODEC);
}

QString show_invisible_bytes(QByteArrayView bytes, QStringView codec,
                             std::optional<bool> utf16_be, int utf16_offset)
{
    EscapeWriter out(bytes.size());
    // A codec name that is not recognised is read as UTF-8.
    Encoding encoding = encoding_of(codec).value_or(Encoding::utf8);
    // The byte order is settled in steps: a leading mark wins, then `utf16_be`, then
    // little-endian.
    if (encoding == Encoding::utf16le) {
        // A first byte that completes the previous record's unit comes before
        // any byte-order mark, as in decode_bytes.
        if (utf16_offset != 0 && !bytes.isEmpty()) {
            // Any nonzero offset takes off exactly one byte, which is shown in hex because its
            // other half lies in another record.
            out.hex(uchar(bytes[0]));
            bytes = bytes.sliced(1);
        }
        encoding = utf16_be.value_or(false) ? Encoding::utf16be : Encoding::utf16le;
        // The mark sets the order and is not shown: FF FE 41 00 gives just "A".
        if (bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xFF\xFE")) {
            encoding = uchar(bytes[0]) == 0xFE ? Encoding::utf16be : Encoding::utf16le;
            bytes = bytes.sliced(2);
        }
    }
    // No step in the loop header, since each branch moves on by its own width.
    for (qsizetype i = 0; i < bytes.size();) {
        if (const auto found = char_at(bytes, i, encoding)) {
            out.visible(found->first);
            i += found->second;
        } else {
            // Only one byte is given up, so that reading can pick up again at the next one: FF 41
            // in UTF-8 gives "\xFF" and then "A".
            out.hex(uchar(bytes[i]));
            ++i;
        }
    }
    return std::move(out).finish();
}

Presented present_body(QByteArrayView raw, QStringView codec, int break_len,
                       const BodyOptions& options)
{
    // `invisible` takes precedence over `ansi`, and gets the raw bytes with `break_len` unused so
    // that the line break shows up as escapes.
    if (options.invisible)
        return unstyled(show_invisible_bytes(raw, codec, options.utf16_be, options.utf16_offset));
    const QString decoded = decode_bytes(without_break(raw, break_len), codec, options.utf16_be,
                                         options.utf16_offset);
    if (!options.ansi)
        return unstyled(strip_ansi(decoded));
    AnsiText parsed = parse_ansi(decoded, options.ansi_start);
    // Parsing may yield no runs, for instance when there is no text; one empty run is supplied
    // because callers may rely on at least one.
    if (parsed.spans.empty())
        return unstyled(QString());
    Presented out;
    // Must come before the spans are moved out on the next line.
    out.plain = joined(parsed.spans);
    out.spans = std::move(parsed.spans);
    return out;
}

QString format_hex(const QByteArray& bytes) { return hex_pairs(bytes); }

bool body_is_hidden(QStringView plain, const HideOptions& options)
{
    // The hex view shows white space as visible pairs, so a blank text is not an empty line there.
    if (options.hex_view || !options.hide_empty)
        return false;
    return is_blank(plain);
}

QString format_log_line(const LogLineOptions& options)
{
    // With keep_ansi the decoded text is used as it is; otherwise present_body runs with `ansi`
    // off, which strips the sequences. The line break is removed either way, as this function adds
    // its own.
    const QString body = options.keep_ansi
        ? decode_bytes(without_break(options.raw, options.break_len), options.codec,
                       options.utf16_be, options.utf16_offset)
        : present_body(options.raw, options.codec, options.break_len,
                       {.utf16_be = options.utf16_be, .utf16_offset = options.utf16_offset})
              .plain;
    QString line;
    bool first = true;
    const auto add = [&](QStringView part) {
        // exchange() returns the old flag and clears it, so the first part added gets no space
        // before it, whichever part that is.
        if (!std::exchange(first, false))
            line += u' ';
        line += part;
    };
    if (options.with_time)
        add(format_time(options.when, options.time_format));
    if (!options.name.isEmpty())
        add(options.name);
    if (!options.mark.isEmpty())
        add(options.mark);
    // Added even when empty, so a line with only the name "A" ends as "A" plus a space before the
    // line feed.
    add(body);
    line += u'\n';
    return line;
}

}  // namespace nv
