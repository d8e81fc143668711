#pragma once
// Inside the capture reader: the keyset walk over the event rows and the
// per-stream decoding that turns their bytes into styled text.

#include "capture/capture_read.h"
#include "capture/sqlite_db.h"
#include "stream/decoder.h"
#include "text_rules.h"

#include <QHash>

#include <array>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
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
    bool checked = true;           // refuse lengths outside 0 to MAX_PAYLOAD and data that is no BLOB
    // Read the next chunks on threads of their own while the caller works
    // through the current one (long walks such as a search; in id order on
    // more connections than one, see RowWalker). The walker then owns the
    // connection until it is destroyed or asked for its bound.
    bool read_ahead = false;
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
    // Names kept by the walk, shared by its rows: a row never touches the
    // count of references of a name that another thread reads.
    const QString* sid = nullptr;
    const QString* kind = nullptr;
    RowKind type = RowKind::other;  // what `kind` means to reading
    std::string_view wall;
    double mono = 0;
    std::int64_t sequence = 0;
    QByteArrayView data;
    std::string_view info;
    std::int64_t length = 0;
    bool blob = true;   // the data column holds a BLOB
    bool timed = true;  // mono is stored as a REAL
};

// The SQL conditions of a query (with the numbered parameters below) and
// their bindings, shared by every statement that filters events.
enum Param { MONO = 1, ID, SOURCE, DIRECTION, KIND, FIRST, LAST, LIMIT, UPTO };
// In time order the filter's terms must not choose an index of their own:
// SQLite would then sort the rest of the file for every chunk.
std::string where_of(const RowQuery& query, bool after_cursor, bool time_order);

// The texts of a query as UTF-8. Statements bind them without a copy, so
// they must outlive every step: a temporary does not compile.
struct QueryTexts {
    explicit QueryTexts(const RowQuery& query)
        : source(utf8(query.filter.source)), direction(utf8(query.filter.direction)), kind(utf8(query.kind))
    {
    }
    std::string source;
    std::string direction;
    std::string kind;
};
void bind_query(sql::Statement& statement, const RowQuery& query, const QueryTexts& texts);
void bind_query(sql::Statement& statement, const RowQuery& query, QueryTexts&& texts) = delete;

// The rows of one chunk and the buffers their texts and data point into.
// Held in place (by pointer) once filled: the rows point into its members.
struct RowChunk {
    // Where a row's texts and data lie in the buffers.
    struct Spans {
        size_t wall = 0, wall_size = 0, info = 0, info_size = 0;
        qsizetype data = 0, data_size = 0;
    };
    std::vector<StoredRow> rows;
    std::vector<Spans> spans;
    std::string texts;          // wall and info texts (not bound)
    QByteArray bytes;           // data
    std::deque<QString> names;  // names beyond those the reader keeps

    void clear();
    // Points the rows into the buffers, which are complete now.
    void point_rows();
};

// Reads the rows of a query in chunks over one connection, used by one
// thread at a time: in short keyset chunks through the time index, so that
// no statement stays open between chunks and a capture that is still
// recording can commit while a long read goes on.
//
// In id order it reads the same chunks without looking each row up through
// the index, or the rows of an id range. One writer storing events as they
// arrive stores them in time order, and then both orders give the same
// rows; a walk in id order ends at the first row that breaks the time order.
class ChunkReader {
public:
    ChunkReader(const sql::Database& db, RowQuery query);
    const RowQuery& query() const { return _query; }
    // Adds the next rows to `chunk`, as one statement: at most CHUNK_ROWS,
    // and none once the chunk holds 1 MiB of data (so at most that plus one
    // large event). False when it added none: no row is left, or the chunk
    // was full. The caller points the rows once the chunk is complete.
    bool read(RowChunk& chunk);
    // In id order: adds, as read() does, rows with ids after `after` up to
    // `last`, and moves `after` to the last row added. True while the range
    // may hold more rows.
    bool read_range(RowChunk& chunk, std::int64_t& after, std::int64_t last);
    // The largest id stored now.
    std::int64_t last_id() const;
    // The first id stored after `after` (or at all), if any.
    std::optional<std::int64_t> id_after(std::optional<std::int64_t> after) const;
    // See RowWalker::time_order_bound; `given` is the last row handed out.
    double time_order_bound(const std::optional<TimeKey>& given, bool out_of_order) const;

private:
    struct Taken {
        bool added = false;
        bool more = true;  // false once the statement gave its last row
    };
    // Steps `statement` into `chunk` up to the chunk's limits.
    Taken _take(sql::Statement& statement, RowChunk& chunk);
    // The data of a row too large to come with its chunk, read by id.
    void _fetch_large(StoredRow& row, RowChunk& chunk, RowChunk::Spans& spans);
    // The name of these UTF-8 bytes, from the names seen so far; `last` is
    // where the column found its name before.
    const QString* _intern(std::string_view text, size_t& last, RowChunk& chunk);

    RowQuery _query;
    QueryTexts _bound;
    const sql::Database& _db;
    sql::Statement _first;  // the first chunk
    sql::Statement _after;  // chunks after the last row read
    sql::Statement _range;  // in id order: the rows of an id range
    sql::Statement _data;   // one large event's data by id
    bool _started = false;
    bool _exhausted = false;
    sql::Value _last_mono;  // as stored, so that any value type orders exactly
    std::int64_t _last_id = 0;
    std::deque<std::pair<std::string, QString>> _names;  // session ids and kinds seen
    size_t _last_sid = 0;
    size_t _last_kind = 0;
};

class ReadAhead;

// Opens one more connection to the file a walk reads.
using Connect = std::function<sql::Database()>;

// The rows of a query in (mono, id) order, or in id order while that is
// the time order (see ChunkReader). Reading ahead in id order with
// `connect`, READ_LANES connections read alternate id ranges at once.
class RowWalker {
public:
    RowWalker(const sql::Database& db, RowQuery query, const CancelFlag* cancel, const Connect& connect = {});
    ~RowWalker();
    RowWalker(const RowWalker&) = delete;
    RowWalker& operator=(const RowWalker&) = delete;
    // The next row, or null after the last. Tests the cancel flag first.
    const StoredRow* next();
    // How far the rows given so far are the first rows of the time order, in
    // that order: those whose time is at most the bound are. Infinite in time
    // order. In id order the rows given are in time order, but a row stored
    // later may come earlier in time (a query over the time index finds the
    // first); minus infinity when nothing can be told. Ends the walk:
    // next() answers null afterwards.
    double time_order_bound();
    // True once next() answered null after the last row of the query; in
    // id order, not when the walk stopped at a row out of time order.
    bool gave_all() const { return _ended && !_out_of_order; }

private:
    // The next chunk, read here or taken from the reading threads.
    const RowChunk* _next_chunk();
    // In id order: false, and the walk ends, when the row is out of time order.
    bool _ordered(const StoredRow& row);
    void _check(const StoredRow& row) const;

    ChunkReader _reader;
    const CancelFlag* _cancel;
    // Reading ahead in id order: further connections, each with its reader.
    struct Twin {
        Twin(sql::Database connection, const RowQuery& query) : db(std::move(connection)), reader(db, query)
        {
        }
        sql::Database db;
        ChunkReader reader;
    };
    std::vector<std::unique_ptr<Twin>> _twins;
    std::unique_ptr<ReadAhead> _ahead;  // with RowQuery::read_ahead, until the walk stops
    RowChunk _own;                      // the chunk read here, without reading ahead
    const RowChunk* _chunk = nullptr;
    size_t _next = 0;
    bool _ended = false;    // next() answered null after the last row
    bool _stopped = false;  // time_order_bound() ended the walk
    // In id order: the time of the last row given, and whether a row came earlier.
    double _top_mono = -std::numeric_limits<double>::infinity();
    bool _out_of_order = false;
    std::optional<TimeKey> _given;  // the last row that next() gave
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
