#pragma once
// Inside the capture reader: the keyset walk over the event rows and the
// per-stream decoding that turns their bytes into styled text.

#include "capture/capture_read.h"
#include "capture/sqlite_db.h"
#include "stream/decoder.h"
#include "text_rules.h"

#include <QHash>

#include <array>
#include <limits>
#include <string>

namespace nv::capture_detail {

// A position in the time order: a row's time (a stored REAL) and id.
struct TimeKey {
    double mono = 0;
    std::int64_t id = 0;
};

// What a walk reads: the reader's filter, optionally narrowed to one kind
// and an id range (raw exports).
struct RowQuery {
    ReadFilter filter;
    QString kind;  // only events of this kind, when set
    EventRange range;
    bool with_data = true;  // false: lengths and types only
    // false: no wall text, and info only where decoding needs it ("configuration")
    bool with_texts = true;
    // Read in short keyset chunks over the index "event_time"; without that
    // index (a foreign file) one statement reads everything.
    bool chunked = true;
    // Chunked only: read in id order, which passes over the table pages in
    // file order, and stop at the first row that comes earlier in time than
    // the one before it (see RowWalker::time_order_bound).
    bool id_order = false;
    std::optional<TimeKey> after;  // chunked, in time order: start after this position
    bool checked = true;    // refuse lengths outside 0 to MAX_PAYLOAD and data that is no BLOB
};

// The kinds that reading treats apart, told once per row so that no step
// compares kind texts.
enum class RowKind : std::uint8_t {
    rx,
    tx,
    configuration,
    stream_end,  // "source_start", "source_end" or "failed": each stream starts over
    other,
};
RowKind row_kind_of(std::string_view kind);
inline bool is_data(RowKind kind) { return kind == RowKind::rx || kind == RowKind::tx; }
// The slot of a data kind in per-direction arrays: rx 0, tx 1.
inline size_t direction_slot(RowKind kind) { return kind == RowKind::rx ? 0 : 1; }

// One event as read. Wall, info and data point into the walker's buffers
// and stay valid until its next step; most walks never need them as Qt
// values or parsed, so they stay UTF-8 and bytes.
struct StoredRow {
    std::int64_t id = 0;
    QString sid;
    QString kind;
    RowKind type = RowKind::other;  // what `kind` means to reading
    std::string_view wall;
    double mono = 0;
    std::int64_t sequence = 0;
    QByteArrayView data;
    std::string_view info;
    std::int64_t length = 0;
    bool blob = true;  // the data column holds a BLOB
};

// The SQL conditions of a query (with the numbered parameters below) and
// their bindings, shared by every statement that filters events.
enum Param { MONO = 1, ID, SOURCE, DIRECTION, KIND, FIRST, LAST, LIMIT };
// In time order the filter's terms must not choose an index of their own:
// SQLite would then sort the rest of the file for every chunk.
std::string where_of(const RowQuery& query, bool after_cursor, bool time_order);

// The texts of a query as UTF-8. Statements bind them without a copy, so
// they must outlive every step: a temporary does not compile.
struct QueryTexts {
    explicit QueryTexts(const RowQuery& query)
        : source(utf8(query.filter.source)), direction(utf8(query.filter.direction)),
          kind(utf8(query.kind))
    {
    }
    std::string source;
    std::string direction;
    std::string kind;
};
void bind_query(sql::Statement& statement, const RowQuery& query, const QueryTexts& texts);
void bind_query(sql::Statement& statement, const RowQuery& query, QueryTexts&& texts) = delete;

// The rows of a query in (mono, id) order, read in short chunks through the
// time index: no statement stays open between chunks, so a capture that is
// still recording can commit while a long read goes on.
//
// A walk in id order reads the same chunks without looking each row up
// through the index. One writer storing events as they arrive stores them in
// time order, and then both orders give the same rows; a walk in id order
// ends early at the first row that breaks the time order.
class RowWalker {
public:
    RowWalker(const sql::Database& db, RowQuery query, const CancelFlag* cancel);
    // The next row, or null after the last. Tests the cancel flag first.
    const StoredRow* next();
    // How far the rows given so far are the first rows of the time order, in
    // that order: those whose time is at most the bound are. Infinite in time
    // order. In id order the rows given are in time order, but a row stored
    // later may come earlier in time (a query over the time index finds the
    // first); minus infinity when nothing can be told.
    double time_order_bound() const;
    // True once next() answered null after the last row of the query; in
    // id order, not when the walk stopped at a row out of time order.
    bool gave_all() const { return _exhausted && _next == _chunk.size() && !_out_of_order; }

private:
    // Where a row's texts and inline data lie in the chunk's buffers.
    struct Spans {
        size_t wall = 0, wall_size = 0, info = 0, info_size = 0;
        qsizetype data = 0, data_size = 0;
    };

    bool _read_chunk();
    // In id order: false, and the walk ends, when the row is out of time order.
    bool _ordered(const sql::Statement& statement, const StoredRow& row);
    void _finish(StoredRow& row);
    QString _intern(std::string_view text);

    RowQuery _query;
    const CancelFlag* _cancel;
    QueryTexts _bound;
    const sql::Database& _db;
    sql::Statement _first;   // the first chunk
    sql::Statement _after;   // chunks after the last row read
    sql::Statement _data;    // one large event's data by id
    std::vector<StoredRow> _chunk;
    std::vector<Spans> _spans;
    std::string _texts;  // the chunk's wall and info texts (not bound)
    QByteArray _bytes;   // the chunk's inline data
    QByteArray _large;   // the data of the current row when fetched alone
    size_t _next = 0;
    bool _started = false;
    bool _exhausted = false;
    sql::Value _last_mono;  // as stored, so that any value type orders exactly
    std::int64_t _last_id = 0;
    // In id order: the time of the last row read, and whether a row came earlier.
    double _top_mono = -std::numeric_limits<double>::infinity();
    bool _out_of_order = false;
    std::optional<TimeKey> _given;  // the last row that next() gave
    std::vector<std::pair<std::string, QString>> _names;  // session ids and kinds seen
};

// The text of one decoded row.
struct RowText {
    QString text;
    std::vector<Span> spans;
    std::optional<std::int64_t> text_first_origin;
    bool stream_reset = false;
};

// The decoding state of one source and direction.
struct DecodeStream {
    std::optional<StreamDecoder> decoder;
    QByteArray head;  // bytes held until a UTF-16 stream can see its byte order
    Style style;
    QString pending;  // an unfinished escape sequence
    QString encoding;
    std::int64_t byte_origin = 0;  // the row where the decoder's held bytes began
    std::int64_t head_origin = 0;
};

struct DecodeSource {
    QString sid;
    Json metadata = Json::object();
    QString name;
    QString codec;
    std::array<std::optional<DecodeStream>, 2> streams;  // rx, tx
};

// Decoding state per source and direction, carried across rows so that a
// character or an escape sequence split between chunks comes out whole.
class RowDecoder {
public:
    // `sources`: session id to the metadata the file starts with. Throws a
    // lookup error for a character set that no decoder knows.
    RowDecoder(const Json& sources, const QString& codec);
    // Copies are whole states to go on from: a search resumes from one.
    RowDecoder(const RowDecoder& other);
    RowDecoder& operator=(const RowDecoder& other);
    RowDecoder(RowDecoder&& other) noexcept;
    RowDecoder& operator=(RowDecoder&& other) noexcept;
    // Decodes row `index` into `out`, which is reused from row to row.
    void decode(const StoredRow& row, std::int64_t index, RowText& out);
    RowText decode(const StoredRow& row, std::int64_t index)
    {
        RowText out;
        decode(row, index, out);
        return out;
    }
    // The source's current display name.
    QString name_of(const QString& sid) const;

private:
    using Stream = DecodeStream;
    using Source = DecodeSource;

    Source& _source(const QString& sid);
    void _set_metadata(Source& source, const QString& sid, Json metadata);
    void _decode_data(Source& source, const StoredRow& row, std::int64_t index, RowText& out);

    QString _codec;
    QHash<QString, Source> _sources;
    Source* _last = nullptr;  // the source of the previous row
};

// Throws the lookup error of a character-set name no decoder knows.
void check_codec(const QString& codec);

// Spans joined: the text without its escape sequences.
QString joined(const std::vector<Span>& spans);

// The row as the reader's callers see it, info parsed.
CaptureRow public_row(const StoredRow& row);
// Text of strict JSON, or the JSON reader's value error.
Json parsed_json(std::string_view text);

}  // namespace nv::capture_detail
