#pragma once
// Incremental decoding of a byte stream that arrives in pieces. Decoding a
// stream in any split gives exactly the text of decoding it whole: a
// sequence cut at the end of a piece waits for the next piece.

#include "stream/codec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace nv {

class StreamDecoder {
public:
    // Plain decoding in one encoding; a byte-order mark is an ordinary character.
    explicit StreamDecoder(Encoding encoding);
    // Received data in a session's character set (unknown names decode as
    // UTF-8). For "utf-16" a byte-order mark at the start of the stream sets
    // the byte order, else `utf16_be` does (null: little-endian).
    explicit StreamDecoder(QStringView codec, std::optional<bool> utf16_be = std::nullopt);

    // The text that the bytes so far complete. Bad bytes become U+FFFD (UTF-8:
    // one per maximal invalid subpart); an unfinished sequence at the end stays
    // pending.
    QString feed(QByteArrayView bytes);
    // The pending bytes as U+FFFD; the decoder then starts a new stream.
    QString finish();

    // Bytes held back as the start of an unfinished sequence.
    qsizetype pending() const { return _pending.size(); }
    // U+FFFD characters written for bad bytes since construction.
    qsizetype replacements() const { return _replacements; }

private:
    QString decode(QByteArrayView bytes, bool final);

    Encoding _start = Encoding::utf8;     // the encoding a new stream begins in
    Encoding _encoding = Encoding::utf8;  // may change by a byte-order mark
    bool _bom_rule = false;               // received "utf-16": a leading mark sets the byte order
    bool _sniff_bom = false;              // that mark may still come
    QByteArray _pending;
    qsizetype _replacements = 0;
};

// The two-byte code of `c` in Encoding::gbk or Encoding::euc_cn (lead byte in
// the high half), or nullopt when the set cannot hold it.
std::optional<std::uint16_t> double_byte_code(Encoding set, char16_t c);

}  // namespace nv
