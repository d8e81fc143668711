#pragma once
// Cuts a session's received byte stream into line records: by the line-ending
// mode, or by an idle wait counted from the oldest waiting byte. Keeps the
// stream decodable across cuts (unfinished escape sequences, UTF-16 byte
// phase and endianness, the LF completing an already handed-out CR).

#include "clock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace nv {

// One framed piece of received bytes.
struct Chunk {
    QByteArray raw;                        // the bytes, line ending included
    int break_len = 0;                     // trailing line-break bytes of raw
    std::optional<bool> utf16_be;          // set only for "utf-16": big-endian stream
    std::optional<std::int64_t> frame_id;  // frame of the first byte
    int utf16_offset = 0;                  // 1: raw starts with the second byte of a split unit
    std::optional<WallTime> when;          // arrival of the first byte
    std::optional<WallTime> last_when;     // arrival of the last byte
    std::optional<double> first_ms;        // monotonic ms of the first byte's arrival
    std::optional<double> last_ms;         // monotonic ms of the last byte's arrival

    friend bool operator==(const Chunk&, const Chunk&) = default;
};

enum class DelimFound { none, partial, found };

struct DelimMatch {
    DelimFound kind = DelimFound::none;
    qsizetype start = 0;  // index of the line ending (or of the unfinished one)
    int length = 0;       // bytes of the line ending; 0 unless found
};

// First line ending of `mode` ("crlf", "lf", "cr"; anything else finds none)
// in bytes, or in whole UTF-16 units in the given byte order.
DelimMatch find_delim(QByteArrayView bytes, QStringView mode, bool utf16, bool big_endian);

// Every byte is 0A or 0D (true for no bytes).
bool only_breaks(QByteArrayView bytes);
// Nothing but line-break characters: bytes as only_breaks, or in UTF-16 whole
// units 000A/000D after an optional byte-order mark.
bool only_newline_payload(QByteArrayView bytes, bool utf16, bool big_endian);

// Start of an escape sequence left unfinished at the end of the bytes, else
// their length.
qsizetype incomplete_control_index(QByteArrayView bytes);
// The same over UTF-16 units (after a leading byte-order mark; an odd last
// byte is left aside); a byte index, or the full byte length.
qsizetype incomplete_utf16_control(QByteArrayView bytes, bool big_endian);

class LineFramer {
public:
    explicit LineFramer(QString mode = QStringLiteral("crlf"), QString encoding = QStringLiteral("utf-8"),
                        bool idle = true, int idle_ms = 500);

    // Settings, kept in step with the session by the owner.
    QString mode;
    QString encoding;
    bool idle = true;
    int idle_ms = 500;
    bool hold_controls = true;  // keep unfinished escape sequences out of idle cuts

    // The chunks finished by this arrival, in stream order. `now_ms` is
    // monotonic; a missing wall time is the current local time.
    std::vector<Chunk> push(QByteArrayView bytes, double now_ms, std::optional<WallTime> wall = std::nullopt);
    // The same, appended to `out`, so a caller can keep one vector's storage.
    void push(QByteArrayView bytes, double now_ms, std::optional<WallTime> wall, std::vector<Chunk>& out);
    // The idle-cut chunk once the oldest waiting byte has waited idle_ms.
    std::optional<Chunk> poll(double now_ms);
    // When `poll` will cut the held bytes (monotonic ms), given the current
    // settings; absent when no idle cut can come without more bytes.
    std::optional<double> idle_due_ms() const;
    // Everything held as one chunk (none when empty or only line breaks); resets.
    std::optional<Chunk> flush();
    // Drops all held bytes and framing state; settings and frame counter stay.
    void reset();
    // The buffer of a chunk made before, which its owner is done with (a
    // record its window dropped): a later chunk's bytes go into it, so that a
    // busy port neither allocates nor frees a buffer per line.
    void reuse(QByteArray&& buffer);

    // The bytes received and not yet handed out.
    QByteArrayView buf() const { return QByteArrayView(_buf).sliced(_pos); }

private:
    struct Arrival {
        qsizetype count = 0;
        double at_ms = 0;
        WallTime wall;
        std::int64_t frame = 0;
    };
    struct Search {
        DelimMatch match;
        qsizetype resume = 0;  // where the next search may start in buf
    };
    bool utf16() const;
    qsizetype held() const { return _buf.size() - _pos; }

    void cut_lines(std::vector<Chunk>& out);
    Search search() const;
    std::optional<Chunk> idle_cut();
    // Hands the first n bytes out as a chunk (when `hand_out`) and discards them.
    std::optional<Chunk> take(qsizetype n, int break_len, bool hand_out);
    void discard(qsizetype n);
    // The bytes in a spare buffer when one fits, else in a new one.
    QByteArray filled(QByteArrayView bytes);
    bool pending_cr(QByteArrayView piece, bool utf16) const;

    QByteArray _buf;
    qsizetype _pos = 0;  // buf starts here: lines leave by moving it, not by erasing
    std::optional<double> _start;
    bool _hold_timer = false;
    bool _be = false;
    bool _endian_set = false;
    std::optional<std::int64_t> _frame_id;
    std::int64_t _frame_seq = 0;
    std::optional<double> _last_byte_at;
    std::deque<Arrival> _arrivals;
    int _phase = 0;
    QByteArray _odd_prefix;
    QByteArray _head;
    QByteArray _cr_prefix;
    std::vector<QByteArray> _spares;  // from reuse, the newest last

    // Bytes of buf known to hold no line ending, and the settings that
    // search ran with; spares re-reading a long unfinished line per push.
    qsizetype _scanned = 0;
    QString _scan_mode;
    bool _scan_utf16 = false;
    bool _scan_be = false;
};

}  // namespace nv
