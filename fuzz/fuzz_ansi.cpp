// Arbitrary device bytes through the ANSI parser and the record renderer.
// Checks that a stream parsed in random pieces (each tail put in front of
// the next piece, as the capture reader feeds it) reads as the whole text,
// and that nothing crashes or reads out of bounds in any character set.

#include "stream/ansi.h"
#include "stream/codec.h"
#include "stream/render.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace nv;

const QString CODECS[] = {
    QStringLiteral("ascii"), QStringLiteral("utf-8"),  QStringLiteral("utf-16"),
    QStringLiteral("gbk"),   QStringLiteral("gb2312"), QStringLiteral("unknown"),
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The style of every unit, independent of how the runs were split.
std::vector<std::pair<char16_t, Style>> styled_units(const std::vector<Span>& spans)
{
    std::vector<std::pair<char16_t, Style>> units;
    for (const Span& span : spans) {
        check(!span.text.isEmpty());
        for (const QChar c : span.text)
            units.emplace_back(c.unicode(), span.style);
    }
    return units;
}

// Cut points at character boundaries, taken from the control bytes.
std::vector<qsizetype> cuts(const QString& text, QByteArrayView control)
{
    std::vector<qsizetype> out;
    qsizetype at = 0;
    for (const char b : control) {
        at += uchar(b) % 97;
        if (at >= text.size())
            break;
        if (at > 0 && text[at].isLowSurrogate() && text[at - 1].isHighSurrogate())
            ++at;  // decoded pieces never split a character
        out.push_back(at);
    }
    return out;
}

void check_piecewise(const QString& text, QByteArrayView control)
{
    const AnsiState whole = parse_ansi_state(text);
    std::vector<Span> spans;
    QString tail;
    Style style;
    qsizetype from = 0;
    std::vector<qsizetype> points = cuts(text, control);
    points.push_back(text.size());
    for (const qsizetype to : points) {
        AnsiState piece = parse_ansi_state(tail + text.sliced(from, to - from), style);
        spans.insert(spans.end(), piece.spans.begin(), piece.spans.end());
        tail = std::move(piece.tail);
        style = piece.end_style;
        from = to;
    }
    check(styled_units(spans) == styled_units(whole.spans));
    check(tail == whole.tail);
    check(style == whole.end_style);

    QString joined;
    for (const Span& span : whole.spans)
        joined += span.text;
    check(joined == strip_ansi(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: flags; the next few: cut points; the rest: the record.
    const std::uint8_t flags = data[0];
    const std::size_t control_len = std::min<std::size_t>(data[1] % 16, size - 2);
    const QByteArrayView control(data + 2, control_len);
    const QByteArrayView bytes(data + 2 + control_len, size - 2 - control_len);

    const QString utf8 = decode_bytes(bytes, u"utf-8");
    check_piecewise(utf8, control);
    check_piecewise(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2),
                    control);  // raw units, lone surrogates included
    show_invisible_text(utf8);

    const std::optional<bool> be = flags & 1 ? std::optional(bool(flags & 2)) : std::nullopt;
    const int offset = flags >> 2 & 1;
    const int break_len = flags >> 4;
    for (const QString& codec : CODECS) {
        show_invisible_bytes(bytes, codec, be, offset);
        for (const bool invisible : {false, true}) {
            for (const bool ansi : {false, true}) {
                const Presented out = present_body(
                    bytes, codec, break_len,
                    {.invisible = invisible, .ansi = ansi, .utf16_be = be, .utf16_offset = offset});
                check(!out.spans.empty());
            }
        }
    }
    return 0;
}
