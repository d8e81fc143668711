#pragma once
// The byte layer of sending and display: text, hexadecimal and escaped input
// turned into the exact bytes for a port, the send box converted between its
// text and hexadecimal forms, and received bytes decoded for display.
// Every function is pure; faults of user input are CodecError.

#include "codec_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace nv {

// The encodings behind the character-set names.
enum class Encoding {
    ascii,
    utf8,
    utf16le,
    utf16be,  // received "utf-16" data only; nothing is sent big-endian
    gbk,
    euc_cn,  // GB 2312 in its EUC-CN byte form
};

// A session's character-set name and the encoding used for sending and
// strict conversion. Received "utf-16" data may also be big-endian (see
// decode_bytes).
struct CodecName {
    QLatin1StringView name;
    Encoding encoding;
};

inline constexpr std::array<CodecName, 5> CODEC_NAMES{{
    {QLatin1StringView("ascii"), Encoding::ascii},
    {QLatin1StringView("utf-8"), Encoding::utf8},
    {QLatin1StringView("utf-16"), Encoding::utf16le},
    {QLatin1StringView("gbk"), Encoding::gbk},
    {QLatin1StringView("gb2312"), Encoding::euc_cn},
}};

// The character set of a record or session that names none.
inline const QString DEFAULT_CODEC = QStringLiteral("utf-8");

// The encoding of a character-set name, or nullopt for a name outside CODEC_NAMES.
std::optional<Encoding> encoding_of(QStringView name);

// A line-ending name and the raw bytes it appends to sent input.
struct LineEnding {
    QLatin1StringView name;
    QLatin1StringView bytes;
};

inline constexpr std::array<LineEnding, 4> APPEND{{
    {QLatin1StringView("crlf"), QLatin1StringView("\r\n")},
    {QLatin1StringView("lf"), QLatin1StringView("\n")},
    {QLatin1StringView("cr"), QLatin1StringView("\r")},
    {QLatin1StringView("none"), QLatin1StringView("")},
}};

// The example shown with a hexadecimal input fault.
inline constexpr QLatin1StringView HEX_EXAMPLE("41 54 0D 0A");

// Received bytes as text; never fails. Bad bytes become U+FFFD (UTF-8: one per
// maximal invalid subpart). "utf-16" honours a leading byte-order mark, else
// `utf16_be` (null: little-endian); `utf16_offset` 1 means the first byte is
// the second half of a unit split off by the previous record. Unknown names
// decode as UTF-8.
QString decode_bytes(QByteArrayView data, QStringView codec,
                     std::optional<bool> utf16_be = std::nullopt, int utf16_offset = 0);

// Strict encoding; "utf-16" is little-endian without a byte-order mark.
// Throws CodecError "encode" for an unknown name, a character the set cannot
// hold, or a lone surrogate.
QByteArray encode_text(QStringView text, QStringView codec);

// Hexadecimal digits with spaces anywhere ("4 1" is 41). Throws "hex" or "empty".
QByteArray parse_hex(QStringView text);

// Text with backslash escapes, encoded in the character set; "\xHH" inserts
// one raw byte. Throws "escape" or "encode"; empty text gives no bytes.
QByteArray unescape(QStringView text, QStringView codec);

// The send settings of a session that shape its bytes. `show_invisible` is
// carried for the callers' convenience and changes nothing here.
struct TxOptions {
    QString codec = QStringLiteral("utf-8");
    QString mode = QStringLiteral("text");  // "hex", or text for anything else
    bool escape = false;
    QString append = QStringLiteral("crlf");
    bool show_invisible = false;
};

// The bytes to send for the send box's text. Throws CodecError.
QByteArray build_tx(QStringView text, const TxOptions& options = {});

// How many bytes of line ending build_tx appends with these settings.
int tx_break_len(const TxOptions& options = {});

// The send box's text in the other input mode, or nullopt when the
// conversion would not keep the bytes. Never throws.
std::optional<QString> convert_input(QStringView text, QStringView source_mode,
                                     QStringView target_mode, QStringView codec, bool escape);

}  // namespace nv
