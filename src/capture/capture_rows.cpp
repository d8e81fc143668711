#include "capture/capture_rows.h"

#include "text_rules.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace nv::capture_detail {

namespace {

constexpr size_t CHUNK_ROWS = 256;
// Data up to this size comes with its chunk's statement; larger data is
// read by id, so that walks without data never load it. A chunk ends once
// it holds CHUNK_BYTES of data.
constexpr std::int64_t INLINE_BYTES = 4096;
constexpr qsizetype CHUNK_BYTES = 1048576;
constexpr size_t MAX_NAMES = 64;
// Connections that read a long walk in id order at once.
constexpr size_t READ_LANES = 2;

// The columns of a chunk. DATA is the data itself when short enough to
// come with the chunk (NULL when longer), or only whether it is a BLOB in
// walks without data, which alone read LENGTH. SEQUENCE, WALL and INFO
// follow only when asked for; without them, the info of "configuration"
// rows still comes, as decoding needs it.
enum Column { C_ID, C_SID, C_KIND, C_MONO, C_LENGTH, C_DATA, C_INFO, C_SEQUENCE, C_WALL };

// A chunk's statement: the first chunk, the chunk after a cursor, or (in id
// order) the rows of an id range.
enum class ChunkOf { first, after_cursor, id_range };

std::string chunk_sql(const RowQuery& query, ChunkOf chunk)
{
    const bool after_cursor = chunk != ChunkOf::first;
    // With data, an inline row's length is that of its data, and a large row
    // (NULL here) is read by id with its length: no length for every row.
    std::string columns = "id, sid, kind, mono, ";
    columns += query.with_data
                   ? "0, CASE WHEN length(data) <= " + std::to_string(INLINE_BYTES) + " THEN data END"
                   : std::string("length(data), typeof(data) = 'blob'");
    columns += query.with_texts ? ", info, sequence, wall"
                                : ", CASE WHEN kind = 'configuration' THEN info END";
    std::string sql = "SELECT " + columns + " FROM events WHERE ";
    if (query.id_order) {
        sql += where_of(query, false, true);
        sql += chunk == ChunkOf::id_range ? " AND id > ?2 AND id <= ?9" : after_cursor ? " AND id > ?2" : "";
        sql += " ORDER BY id";
    } else {
        sql += where_of(query, after_cursor, true) + " ORDER BY mono, id";
    }
    if (query.chunked)
        sql += " LIMIT " + std::to_string(CHUNK_ROWS);
    return sql;
}

// The time of the first row in time order among the rows the query passes
// that are stored after ?2. Through the time index, whose entries up to that
// time are passed over without the table (it holds mono and id), or over the
// table's rows after ?2, which is cheaper when few come after.
std::string first_after_sql(const RowQuery& query, bool few_after)
{
    return std::string("SELECT mono FROM events ")
           + (few_after ? "NOT INDEXED WHERE id > ?2" : "INDEXED BY event_time WHERE +id > ?2") + " AND "
           + where_of(query, false, true) + " ORDER BY mono, id LIMIT 1";
}

// Index entries passed over cost about this many times less than table rows.
constexpr std::int64_t INDEX_ENTRIES_PER_ROW = 8;

}  // namespace

RowKind row_kind_of(std::string_view kind)
{
    static constexpr std::pair<std::string_view, RowKind> KINDS[] = {
        {"rx", RowKind::rx},
        {"tx", RowKind::tx},
        {"configuration", RowKind::configuration},
        {"source_start", RowKind::stream_end},
        {"source_end", RowKind::stream_end},
        {"failed", RowKind::stream_end},
    };
    for (const auto& [name, type] : KINDS) {
        if (kind == name)
            return type;
    }
    return RowKind::other;
}

std::string where_of(const RowQuery& query, bool after_cursor, bool time_order)
{
    // A unary "+" keeps a column's term from using an index.
    const std::string sid = time_order ? "+sid" : "sid";
    const std::string kind = time_order ? "+kind" : "kind";
    const std::string id = time_order ? "+id" : "id";
    std::string where = after_cursor ? "(mono, id) > (?1, ?2)" : "1";
    if (!query.filter.source.isEmpty())
        where += " AND " + sid + " = ?3";
    if (query.filter.direction != u"all")
        where += " AND (" + kind + " NOT IN ('rx', 'tx') OR " + kind + " = ?4)";
    if (!query.kind.isEmpty())
        where += " AND " + kind + " = ?5";
    if (query.range.first)
        where += " AND " + id + " >= ?6";
    if (query.range.last)
        where += " AND " + id + " <= ?7";
    return where;
}

void bind_query(sql::Statement& statement, const RowQuery& query, const QueryTexts& texts)
{
    if (!query.filter.source.isEmpty())
        statement.bind_text(SOURCE, texts.source);
    if (query.filter.direction != u"all")
        statement.bind_text(DIRECTION, texts.direction);
    if (!query.kind.isEmpty())
        statement.bind_text(KIND, texts.kind);
    if (query.range.first)
        statement.bind(FIRST, *query.range.first);
    if (query.range.last)
        statement.bind(LAST, *query.range.last);
}

// ---- ChunkReader -----------------------------------------------------------------

namespace {

// Id order and resuming need the keyset chunks; resuming is for time order.
RowQuery normalized(RowQuery query)
{
    query.id_order = query.id_order && query.chunked;
    if (query.id_order || !query.chunked)
        query.after.reset();
    return query;
}

}  // namespace

void RowChunk::clear()
{
    // Cleared but not freed: every chunk needs about as much as the last.
    rows.clear();
    spans.clear();
    texts.clear();
    bytes.resize(0);
    names.clear();
}

void RowChunk::point_rows()
{
    for (size_t i = 0; i < rows.size(); ++i) {
        const Spans& at = spans[i];
        rows[i].wall = std::string_view(texts).substr(at.wall, at.wall_size);
        rows[i].info = std::string_view(texts).substr(at.info, at.info_size);
        rows[i].data = QByteArrayView(bytes).sliced(at.data, at.data_size);
    }
}

ChunkReader::ChunkReader(const sql::Database& db, RowQuery query)
    : _query(normalized(std::move(query))),
      _bound(_query),
      _db(db),
      _first(db.prepare(chunk_sql(_query, ChunkOf::first))),
      _after(_query.chunked ? db.prepare(chunk_sql(_query, ChunkOf::after_cursor)) : sql::Statement()),
      _range(_query.id_order ? db.prepare(chunk_sql(_query, ChunkOf::id_range)) : sql::Statement()),
      _data(db.prepare("SELECT length(data), CASE WHEN length(data) <= " + std::to_string(MAX_PAYLOAD)
                       + " THEN data END FROM events WHERE id = ?1"))
{
}

std::int64_t ChunkReader::last_id() const { return _db.query_int("SELECT max(id) FROM events"); }

std::optional<std::int64_t> ChunkReader::id_after(std::optional<std::int64_t> after) const
{
    sql::Statement first = _db.prepare(after ? "SELECT min(id) FROM events WHERE id > ?1"
                                             : "SELECT min(id) FROM events");
    if (after)
        first.bind(1, *after);
    if (!first.step() || first.is_null(0))
        return std::nullopt;
    return first.int64(0);
}

double ChunkReader::time_order_bound(const std::optional<TimeKey>& given, bool out_of_order) const
{
    constexpr double ALL = std::numeric_limits<double>::infinity();
    if (!_query.id_order)
        return ALL;
    if (!given)
        return out_of_order ? -ALL : ALL;
    const std::int64_t after = last_id() - given->id;
    const bool few_after = after < given->id / INDEX_ENTRIES_PER_ROW;
    sql::Statement first = _db.prepare(first_after_sql(_query, few_after));
    bind_query(first, _query, _bound);
    first.bind(ID, given->id);
    if (!first.step())
        return ALL;
    // Texts and blobs come after every number; other times are left unknown.
    const int type = first.column_type(0);
    return type == SQLITE_FLOAT ? first.real(0) : type == SQLITE_TEXT || type == SQLITE_BLOB ? ALL : -ALL;
}

bool ChunkReader::read(RowChunk& chunk)
{
    if (_exhausted)
        return false;
    // Chunked, each chunk is a statement of its own after the last row read
    // (at first after the position to resume from, when given); unchunked,
    // the one statement goes on where it stopped.
    const bool resume = _started && !_query.chunked;
    const bool after = _query.chunked && (_started || _query.after);
    sql::Statement& statement = after ? _after : _first;
    if (!resume) {
        bind_query(statement, _query, _bound);
        if (_started) {
            if (!_query.id_order)
                statement.bind(MONO, _last_mono);
            statement.bind(ID, _last_id);
        } else if (after) {
            statement.bind(MONO, _query.after->mono);
            statement.bind(ID, _query.after->id);
        }
    }
    _started = true;
    const Taken taken = _take(statement, chunk);
    if (taken.more && taken.added) {
        // The statement still stands on the last row taken.
        if (!_query.id_order)
            _last_mono = statement.value(C_MONO);
        _last_id = chunk.rows.back().id;
    }
    _exhausted = !taken.more;
    if (_query.chunked || _exhausted)
        statement.reset();  // releases the read lock until the next chunk
    return taken.added;
}

bool ChunkReader::read_range(RowChunk& chunk, std::int64_t& after, std::int64_t last)
{
    bind_query(_range, _query, _bound);
    _range.bind(ID, after);
    _range.bind(UPTO, last);
    const Taken taken = _take(_range, chunk);
    _range.reset();
    if (taken.added)
        after = chunk.rows.back().id;
    return taken.added && taken.more;
}

ChunkReader::Taken ChunkReader::_take(sql::Statement& statement, RowChunk& chunk)
{
    const auto keep_text = [&chunk](std::string_view text, size_t& at, size_t& size) {
        at = chunk.texts.size();
        size = text.size();
        chunk.texts.append(text);
    };
    const size_t first = chunk.rows.size();
    Taken taken;
    while (chunk.rows.size() - first < CHUNK_ROWS && chunk.bytes.size() < CHUNK_BYTES) {
        if (!statement.step()) {
            taken.more = false;
            break;
        }
        StoredRow& row = chunk.rows.emplace_back();
        RowChunk::Spans& spans = chunk.spans.emplace_back();
        row.id = statement.int64(C_ID);
        const std::string_view kind = statement.text(C_KIND);
        row.sid = _intern(statement.text(C_SID), _last_sid, chunk);
        row.kind = _intern(kind, _last_kind, chunk);
        row.type = row_kind_of(kind);
        // A stored REAL is never NaN; times of other types are left to the
        // time index, which orders them as SQLite does.
        row.timed = statement.column_type(C_MONO) == SQLITE_FLOAT;
        row.mono = statement.real(C_MONO);
        // Without texts the statement gives info only to "configuration" rows.
        if (_query.with_texts || row.type == RowKind::configuration)
            keep_text(statement.text(C_INFO), spans.info, spans.info_size);
        if (_query.with_texts) {
            row.sequence = statement.int64(C_SEQUENCE);
            keep_text(statement.text(C_WALL), spans.wall, spans.wall_size);
        }
        if (!_query.with_data) {
            row.length = statement.int64(C_LENGTH);
            row.blob = statement.int64(C_DATA) != 0;
        } else if (const int type = statement.column_type(C_DATA); type != SQLITE_NULL) {
            row.blob = type == SQLITE_BLOB;
            const QByteArrayView data = statement.blob(C_DATA);
            row.length = data.size();
            spans.data = chunk.bytes.size();
            spans.data_size = data.size();
            chunk.bytes.append(data);
        } else {
            _fetch_large(row, chunk, spans);
        }
    }
    taken.added = chunk.rows.size() > first;
    return taken;
}

void ChunkReader::_fetch_large(StoredRow& row, RowChunk& chunk, RowChunk::Spans& spans)
{
    // Data longer than a walk may read stays where it is (NULL here).
    _data.bind(1, row.id);
    if (_data.step()) {
        row.length = _data.int64(0);
        row.blob = _data.column_type(1) == SQLITE_BLOB;
        const QByteArrayView data = _data.blob(1);
        spans.data = chunk.bytes.size();
        spans.data_size = data.size();
        chunk.bytes.append(data);
    }
    _data.reset();
}

const QString* ChunkReader::_intern(std::string_view text, size_t& last, RowChunk& chunk)
{
    // Names are a few bytes: compared in place, not through a library call.
    const auto same = [text](const std::string& bytes) {
        if (bytes.size() != text.size())
            return false;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != text[i])
                return false;
        }
        return true;
    };
    // Rows of one column mostly repeat the name of the row before.
    if (last < _names.size() && same(_names[last].first))
        return &_names[last].second;
    for (size_t i = 0; i < _names.size(); ++i) {
        if (same(_names[i].first)) {
            last = i;
            return &_names[i].second;
        }
    }
    if (_names.size() < MAX_NAMES) {
        last = _names.size();
        return &_names.emplace_back(std::string(text), from_utf8(text)).second;
    }
    return &chunk.names.emplace_back(from_utf8(text));
}

// ---- ReadAhead -------------------------------------------------------------------

// Reads a walk's chunks on threads of their own, a few ahead of the walk.
// Each lane is one reader, on a connection of its own, with chunks of its
// own: a lane never waits for chunks that the walk frees only after rows of
// another lane. A single lane reads the query's keyset chunks in turn;
// several lanes (in id order) take id ranges in turn and read them at once.
// The walk takes the chunks in the order of the rows.
class ReadAhead {
public:
    // With `ranges_after`, the lanes read id ranges from there on.
    ReadAhead(const std::vector<ChunkReader*>& readers, std::optional<std::int64_t> ranges_after)
    {
        const bool by_ranges = ranges_after.has_value();
        _range_end = ranges_after.value_or(0);
        for (ChunkReader* reader : readers) {
            auto& lane = *_lanes.emplace_back(std::make_unique<Lane>());
            lane.reader = reader;
            for (auto& chunk : lane.pool)
                lane.free.push_back(&chunk);
        }
        for (auto& lane : _lanes) {
            Lane* at = lane.get();
            lane->thread = std::thread([this, at, by_ranges] { _run(*at, by_ranges); });
        }
    }

    // Stops reading and waits for the threads: the connections are free then.
    ~ReadAhead()
    {
        {
            std::lock_guard guard(_lock);
            _stop = true;
        }
        _changed.notify_all();
        for (auto& lane : _lanes)
            lane->thread.join();
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next chunk with rows, null after the last; a failed read throws
    // here, after the rows read before it. The chunk taken before goes back.
    const RowChunk* take()
    {
        std::unique_lock guard(_lock);
        _give_back();
        for (;;) {
            if (_error)
                std::rethrow_exception(_error);
            if (_ended)
                return nullptr;
            _changed.wait(guard, [this] { return _ready.contains(_wanted); });
            auto found = _ready.extract(_wanted);
            Entry& entry = found.mapped();
            _wanted = entry.last ? Key{_wanted.first + 1, 0} : Key{_wanted.first, _wanted.second + 1};
            _error = entry.error;
            _ended = entry.end;
            if (!entry.chunk)
                continue;
            _current = entry;
            if (!entry.chunk->rows.empty())
                return entry.chunk;
            _give_back();
        }
    }

private:
    // Rows handed over at once: waking the walk costs more than handing it rows.
    static constexpr size_t HANDOFF_ROWS = 4 * CHUNK_ROWS;
    // Ids a lane takes at a time: two handovers, when no id is missing.
    static constexpr std::int64_t RANGE_IDS = 2 * HANDOFF_ROWS;

    struct Lane {
        ChunkReader* reader = nullptr;
        // Enough for a lane to read its next range whole while the walk
        // reads another lane's: with fewer, lanes wait on the walk.
        std::array<RowChunk, 4> pool;
        std::vector<RowChunk*> free;
        std::thread thread;
    };
    // Chunks follow in the order of (range or keyset chunk, part).
    using Key = std::pair<std::int64_t, int>;
    struct Entry {
        RowChunk* chunk = nullptr;
        Lane* lane = nullptr;
        bool last = true;  // the last part of its range
        bool end = false;  // no rows follow
        std::exception_ptr error;
    };

    void _run(Lane& lane, bool by_ranges)
    {
        Key key{0, 0};
        try {
            if (by_ranges)
                _read_ranges(lane, key);
            else
                _read_chunks(lane, key);
        } catch (...) {
            Entry entry;
            entry.error = std::current_exception();
            _publish(key, entry);
        }
    }

    // Refills `chunk` by `read` (a step that adds rows and tells whether
    // more may follow) up to one hand-over; false once `read` says so.
    template <typename Read>
    static bool fill(RowChunk& chunk, Read&& read)
    {
        chunk.clear();
        bool more = true;
        while (more && chunk.rows.size() < HANDOFF_ROWS && chunk.bytes.size() < CHUNK_BYTES)
            more = read();
        chunk.point_rows();
        return more;
    }

    void _read_chunks(Lane& lane, Key& key)
    {
        for (;; ++key.first) {
            RowChunk* chunk = _free_chunk(lane);
            if (!chunk)
                return;
            fill(*chunk, [&] { return lane.reader->read(*chunk); });
            const bool end = chunk->rows.empty();
            _publish(key, Entry{chunk, &lane, true, end, {}});
            if (end)
                return;
        }
    }

    // Takes the next range of ids, after `first` up to `last`, and its place in the order.
    std::pair<std::int64_t, std::int64_t> _take_range(Key& key)
    {
        constexpr std::int64_t MAX_ID = std::numeric_limits<std::int64_t>::max();
        std::lock_guard guard(_lock);
        key = {_ranges++, 0};
        const std::int64_t after = _range_end;
        _range_end = after > MAX_ID - RANGE_IDS ? MAX_ID : after + RANGE_IDS;
        return {after, _range_end};
    }

    void _read_ranges(Lane& lane, Key& key)
    {
        for (;;) {
            const std::pair<std::int64_t, std::int64_t> range = _take_range(key);
            const std::int64_t first = range.first;
            const std::int64_t last = range.second;
            std::int64_t after = first;  // the last row read of the range
            for (bool more = true; more; ++key.second) {
                RowChunk* chunk = _free_chunk(lane);
                if (!chunk)
                    return;
                more = fill(*chunk, [&] { return lane.reader->read_range(*chunk, after, last); });
                bool end = false;
                if (!more && after == first) {
                    // An empty range: the walk ends when no row follows it, and
                    // the ranges taken next skip what no row holds.
                    const std::optional<std::int64_t> next = lane.reader->id_after(last);
                    end = !next;
                    if (next) {
                        std::lock_guard guard(_lock);
                        _range_end = std::max(_range_end, *next - 1);
                    }
                }
                _publish(key, Entry{chunk, &lane, !more, end, {}});
                if (end)
                    return;
            }
        }
    }

    // A chunk of the lane's own once the walk gave one back; null when stopping.
    RowChunk* _free_chunk(Lane& lane)
    {
        std::unique_lock guard(_lock);
        _changed.wait(guard, [&] { return _stop || !lane.free.empty(); });
        if (_stop)
            return nullptr;
        RowChunk* chunk = lane.free.back();
        lane.free.pop_back();
        return chunk;
    }

    void _publish(const Key& key, const Entry& entry)
    {
        {
            std::lock_guard guard(_lock);
            _ready.emplace(key, entry);
        }
        _changed.notify_all();
    }

    // Under the lock.
    void _give_back()
    {
        if (_current.chunk)
            _current.lane->free.push_back(std::exchange(_current.chunk, nullptr));
        _changed.notify_all();
    }

    std::vector<std::unique_ptr<Lane>> _lanes;
    std::mutex _lock;
    std::condition_variable _changed;
    std::map<Key, Entry> _ready;
    Key _wanted{0, 0};
    Entry _current;  // the chunk the walk reads
    std::exception_ptr _error;
    bool _ended = false;
    bool _stop = false;
    std::int64_t _ranges = 0;     // ranges taken by the lanes
    std::int64_t _range_end = 0;  // the last id of the ranges taken
};

// ---- RowWalker -------------------------------------------------------------------

RowWalker::RowWalker(const sql::Database& db, RowQuery query, const CancelFlag* cancel,
                     const Connect& connect)
    : _reader(db, std::move(query)), _cancel(cancel)
{
    const RowQuery& walk = _reader.query();
    if (!walk.read_ahead)
        return;
    std::vector<ChunkReader*> readers{&_reader};
    std::optional<std::int64_t> ranges_after;  // where the id ranges begin
    if (walk.id_order && connect) {
        const std::optional<std::int64_t> first = _reader.id_after(std::nullopt);
        if (first && *first > std::numeric_limits<std::int64_t>::min()) {
            try {
                while (readers.size() < READ_LANES) {
                    _twins.push_back(std::make_unique<Twin>(connect(), walk));
                    readers.push_back(&_twins.back()->reader);
                }
            } catch (const CaptureError&) {
                // Fewer connections read it all, only slower.
            }
            if (readers.size() > 1)
                ranges_after = *first - 1;
        }
    }
    _ahead = std::make_unique<ReadAhead>(readers, ranges_after);
}

RowWalker::~RowWalker() = default;

const StoredRow* RowWalker::next()
{
    check_cancel(_cancel);
    if (_ended || _stopped)
        return nullptr;
    if (!_chunk || _next == _chunk->rows.size()) {
        _chunk = _next_chunk();
        _next = 0;
        if (!_chunk) {
            _ended = true;
            return nullptr;
        }
    }
    const StoredRow& row = _chunk->rows[_next++];
    if (!_ordered(row)) {
        _ended = true;
        return nullptr;
    }
    _check(row);
    _given = TimeKey{row.mono, row.id};
    return &row;
}

const RowChunk* RowWalker::_next_chunk()
{
    if (_ahead)
        return _ahead->take();
    _own.clear();
    if (!_reader.read(_own))
        return nullptr;
    _own.point_rows();
    return &_own;
}

double RowWalker::time_order_bound()
{
    _ahead.reset();  // the query below needs the connection
    _stopped = true;
    return _reader.time_order_bound(_given, _out_of_order);
}

bool RowWalker::_ordered(const StoredRow& row)
{
    if (!_reader.query().id_order)
        return true;
    _out_of_order = !row.timed || row.mono < _top_mono;
    _top_mono = row.mono;
    return !_out_of_order;
}

void RowWalker::_check(const StoredRow& row) const
{
    const RowQuery& query = _reader.query();
    if (query.checked && (row.length < 0 || row.length > MAX_PAYLOAD))
        throw value_error(QStringLiteral("采集记录长度超出支持范围"));
    if (query.checked && !row.blob)
        throw value_error(QStringLiteral("采集字节字段无效"));
}

CaptureRow public_row(const StoredRow& row)
{
    CaptureRow out;
    out.id = row.id;
    out.sid = *row.sid;
    out.kind = *row.kind;
    out.wall = from_utf8(row.wall);
    out.mono = row.mono;
    out.sequence = row.sequence;
    out.data = row.data.toByteArray();
    out.info = parsed_json(row.info);
    out.length = row.length;
    return out;
}

Json parsed_json(std::string_view text)
{
    JsonReadError error;
    std::optional<Json> value = parse_strict(text, &error);
    if (!value)
        throw value_error(from_utf8(error.message));
    return std::move(*value);
}

}  // namespace nv::capture_detail
