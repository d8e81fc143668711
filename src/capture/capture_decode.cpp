/*
 * Turns stored rows into styled text, with separate decoding state for each source and direction.
 * decode() finds the row's source, then updates its metadata, drops its streams or passes the
 * bytes to _decode_data(), where the character decoder runs before the ANSI parser. Characters and
 * escape sequences can be split between rows, so a row's result depends on the rows before it and
 * rows must be fed in order, without gaps.
 */
#include "capture/capture_rows.h"

#include "stream/codec.h"
#include "text_rules.h"

namespace nv::capture_detail {

namespace {

constexpr char16_t ESC = 0x1B;

// A text member of an object, or empty text.
QString text_member(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? from_utf8(found->get_ref<const std::string&>())
                                                       : QString();
}

// A missing key and a value that is no object both give null, so two absent codecs compare equal
// in decode().
Json member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found != object.end() ? *found : Json();
}

}  // namespace

void check_codec(const QString& codec)
{
    if (!encoding_of(codec))
        throw CaptureError(CaptureErrorKind::lookup, QStringLiteral("不支持的字符集：") + codec);
}

QString joined(const std::vector<Span>& spans)
{
    if (spans.size() == 1)
        return spans.front().text;
    QString text;
    for (const Span& span : spans)
        text += span.text;
    return text;
}

RowDecoder::RowDecoder(const Json& sources, const QString& codec) : _codec(codec)
{
    // Only a fixed codec is checked here; a source's own codec is checked when its stream creates
    // a decoder, so decode() can throw too.
    if (codec != u"auto")
        check_codec(codec);
    for (const auto& [sid, metadata] : sources.items()) {
        const QString id = from_utf8(sid);
        Source& source = _sources[id];
        source.sid = id;
        _set_metadata(source, id, metadata);
    }
}

RowDecoder::RowDecoder(const RowDecoder& other) : _codec(other._codec), _sources(other._sources)
{
    // Writes through `_last` bypass the hash's copy-on-write, so with shared data, decoding in
    // `other` would change this copy's streams as well.
    _sources.detach();  // `other` keeps its data, and its pointer into them
}

RowDecoder& RowDecoder::operator=(const RowDecoder& other)
{
    if (this != &other)
        *this = RowDecoder(other);
    return *this;
}

RowDecoder::RowDecoder(RowDecoder&& other) noexcept
    : _codec(std::move(other._codec)), _sources(std::move(other._sources))
{
    // The table has moved here, and a kept pointer would let `other` write into it.
    other._last = nullptr;
}

RowDecoder& RowDecoder::operator=(RowDecoder&& other) noexcept
{
    _codec = std::move(other._codec);
    _sources = std::move(other._sources);
    _last = nullptr;
    other._last = nullptr;
    return *this;
}

RowDecoder::Source& RowDecoder::_source(const QString& sid)
{
    // Rows of one source mostly follow each other.
    if (_last && _last->sid == sid)
        return *_last;
    auto found = _sources.find(sid);
    if (found == _sources.end()) {
        found = _sources.insert(sid, Source{});
        found->sid = sid;
        // A sid without a sources entry still decodes, under its sid as name and as UTF-8.
        _set_metadata(*found, sid, Json::object());
    }
    // Set after the insertion, which can move the table's entries and leave an older pointer
    // dangling.
    _last = &*found;
    return *found;
}

void RowDecoder::_set_metadata(Source& source, const QString& sid, Json metadata)
{
    source.metadata = metadata.is_object() ? std::move(metadata) : Json::object();
    source.name = text_member(source.metadata, "name");
    if (source.name.isEmpty())
        source.name = sid;
    source.codec = text_member(source.metadata, "codec");
    if (source.codec.isEmpty())
        source.codec = QStringLiteral("utf-8");
}

QString RowDecoder::name_of(const QString& sid) const
{
    const auto found = _sources.constFind(sid);
    return found != _sources.constEnd() ? found->name : sid;
}

void RowDecoder::decode(const StoredRow& row, std::int64_t index, RowText& out)
{
    out.text.clear();
    out.spans.clear();
    out.text_first_origin.reset();
    out.stream_reset = false;
    Source& source = _source(*row.sid);
    switch (row.type) {
    case RowKind::configuration: {
        Json info = parsed_json(row.info);
        // Compared before _set_metadata() replaces the old codec. A change restarts both
        // directions, dropping held bytes, unfinished escapes and style; a fixed codec ignores it.
        if (_codec == u"auto" && member(info, "codec") != member(source.metadata, "codec")) {
            source.streams = {};
            out.stream_reset = true;
        }
        _set_metadata(source, *row.sid, std::move(info));
        break;
    }
    case RowKind::stream_end: source.streams = {}; break;
    case RowKind::rx:
    case RowKind::tx: _decode_data(source, row, index, out); break;
    case RowKind::other: break;
    }
}

void RowDecoder::_decode_data(Source& source, const StoredRow& row, std::int64_t index, RowText& out)
{
    std::optional<Stream>& slot = source.streams[direction_slot(row.type)];
    if (!slot) {
        slot.emplace();
        slot->encoding = _codec == u"auto" ? source.codec : _codec;
        slot->byte_origin = slot->head_origin = index;
    }
    Stream& stream = *slot;

    // A UTF-16 stream waits for two bytes, so that a byte-order mark can
    // choose its order; the first character then began where the head did.
    std::optional<std::int64_t> head_origin;
    // Declared outside the block because `input` becomes a view of it and feed() reads it later.
    QByteArray head;
    QByteArrayView input = row.data;
    if (!stream.decoder) {
        if (!stream.head.isEmpty())
            head_origin = stream.head_origin;
        stream.head += row.data;
        // No text and no origin yet: if row 7 brings one byte and row 8 the next, row 8's text
        // gets origin 7.
        if (stream.encoding == u"utf-16" && stream.head.size() < 2)
            return;
        check_codec(stream.encoding);
        stream.decoder.emplace(QStringView(stream.encoding));
        head = std::exchange(stream.head, QByteArray());
        input = head;
    }

    const bool held_before = stream.decoder->pending() > 0;
    out.text_first_origin = held_before ? stream.byte_origin : head_origin.value_or(index);
    out.text = stream.decoder->feed(input);
    // The origin stays put while rows only extend one character. With UTF-8 E4, B8, AD in rows 5,
    // 6 and 7, row 5 sets it, row 6 keeps it, and row 7 yields the character with origin 5.
    if (stream.decoder->pending() > 0 && (!out.text.isEmpty() || !held_before))
        stream.byte_origin = index;

    // An unfinished escape must also be ruled out: after ESC "[3", a row starting with "1m" has no
    // ESC but completes the sequence.
    if (stream.pending.isEmpty() && !out.text.contains(QChar(ESC))) {
        // Plain text continues the current style as one run.
        if (!out.text.isEmpty())
            out.spans.push_back(Span{out.text, stream.style});
        return;
    }
    AnsiState state = parse_ansi_state(stream.pending + out.text, stream.style);
    out.spans = std::move(state.spans);
    stream.pending = std::move(state.tail);
    stream.style = state.end_style;
}

}  // namespace nv::capture_detail
