#include "capture/capture_rows.h"

#include "text_rules.h"

#include <sqlite3.h>

#include <limits>

namespace nv::capture_detail {

namespace {

constexpr int CHUNK_ROWS = 256;
// Data up to this size comes with its chunk (at most 1 MiB per chunk);
// larger data is fetched alone, so no more than one large event is held.
constexpr std::int64_t INLINE_BYTES = 4096;
constexpr size_t MAX_NAMES = 64;

// The columns of a chunk. DATA is the data itself when short enough to
// come with the chunk (NULL when longer), or only whether it is a BLOB in
// walks without data. SEQUENCE, WALL and INFO follow only when asked for;
// without them, the info of "configuration" rows still comes, as decoding
// needs it.
enum Column { C_ID, C_SID, C_KIND, C_MONO, C_LENGTH, C_DATA, C_INFO, C_SEQUENCE, C_WALL };

std::string chunk_sql(const RowQuery& query, bool after_cursor)
{
    std::string columns = "id, sid, kind, mono, length(data), ";
    columns += query.with_data ? "CASE WHEN length(data) <= " + std::to_string(INLINE_BYTES)
                                     + " THEN data END"
                               : std::string("typeof(data) = 'blob'");
    columns += query.with_texts ? ", info, sequence, wall"
                                : ", CASE WHEN kind = 'configuration' THEN info END";
    std::string sql = "SELECT " + columns + " FROM events WHERE ";
    if (query.id_order) {
        sql += where_of(query, false, true);
        sql += after_cursor ? " AND id > ?2 ORDER BY id" : " ORDER BY id";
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
         + (few_after ? "NOT INDEXED WHERE id > ?2" : "INDEXED BY event_time WHERE +id > ?2")
         + " AND " + where_of(query, false, true) + " ORDER BY mono, id LIMIT 1";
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

// ---- RowWalker -------------------------------------------------------------------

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

RowWalker::RowWalker(const sql::Database& db, RowQuery query, const CancelFlag* cancel)
    : _query(normalized(std::move(query))),
      _cancel(cancel),
      _bound(_query),
      _db(db),
      _first(db.prepare(chunk_sql(_query, false))),
      _after(_query.chunked ? db.prepare(chunk_sql(_query, true)) : sql::Statement()),
      _data(db.prepare("SELECT data FROM events WHERE id = ?1"))
{
    _chunk.reserve(CHUNK_ROWS);
}

const StoredRow* RowWalker::next()
{
    check_cancel(_cancel);
    if (_next == _chunk.size() && !_read_chunk())
        return nullptr;
    StoredRow& row = _chunk[_next++];
    _finish(row);
    _given = TimeKey{row.mono, row.id};
    return &row;
}

double RowWalker::time_order_bound() const
{
    constexpr double ALL = std::numeric_limits<double>::infinity();
    if (!_query.id_order)
        return ALL;
    if (!_given)
        return _out_of_order ? -ALL : ALL;
    const std::int64_t after = _db.query_int("SELECT max(id) FROM events") - _given->id;
    const bool few_after = after < _given->id / INDEX_ENTRIES_PER_ROW;
    sql::Statement first = _db.prepare(first_after_sql(_query, few_after));
    bind_query(first, _query, _bound);
    first.bind(ID, _given->id);
    if (!first.step())
        return ALL;
    // Texts and blobs come after every number; other times are left unknown.
    const int type = first.column_type(0);
    return type == SQLITE_FLOAT ? first.real(0)
         : type == SQLITE_TEXT || type == SQLITE_BLOB ? ALL
                                                      : -ALL;
}

bool RowWalker::_read_chunk()
{
    // Cleared but not freed: every chunk needs about as much as the last.
    _chunk.clear();
    _spans.clear();
    _texts.clear();
    _bytes.resize(0);
    _next = 0;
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
    const auto keep_text = [this](std::string_view text, size_t& at, size_t& size) {
        at = _texts.size();
        size = text.size();
        _texts.append(text);
    };
    while (_chunk.size() < CHUNK_ROWS && statement.step()) {
        StoredRow& row = _chunk.emplace_back();
        Spans& spans = _spans.emplace_back();
        row.id = statement.int64(C_ID);
        const std::string_view kind = statement.text(C_KIND);
        row.sid = _intern(statement.text(C_SID));
        row.kind = _intern(kind);
        row.type = row_kind_of(kind);
        row.mono = statement.real(C_MONO);
        if (_query.id_order && !_ordered(statement, row)) {
            _chunk.pop_back();
            _spans.pop_back();
            break;
        }
        row.length = statement.int64(C_LENGTH);
        // Without texts the statement gives info only to "configuration" rows.
        if (_query.with_texts || row.type == RowKind::configuration)
            keep_text(statement.text(C_INFO), spans.info, spans.info_size);
        if (_query.with_texts) {
            row.sequence = statement.int64(C_SEQUENCE);
            keep_text(statement.text(C_WALL), spans.wall, spans.wall_size);
        }
        if (!_query.with_data) {
            row.blob = statement.int64(C_DATA) != 0;
        } else if (row.length <= INLINE_BYTES) {
            row.blob = statement.column_type(C_DATA) == SQLITE_BLOB;
            const QByteArrayView data = statement.blob(C_DATA);
            spans.data = _bytes.size();
            spans.data_size = data.size();
            _bytes.append(data);
        }  // longer data is fetched, and its type tested, row by row
        if (_chunk.size() == CHUNK_ROWS) {
            if (!_query.id_order)
                _last_mono = statement.value(C_MONO);
            _last_id = row.id;
        }
    }
    _exhausted = _out_of_order || _chunk.size() < CHUNK_ROWS;
    if (_query.chunked || _exhausted)
        statement.reset();  // releases the read lock until the next chunk
    // The buffers are complete: the rows may point into them now.
    for (size_t i = 0; i < _chunk.size(); ++i) {
        const Spans& spans = _spans[i];
        _chunk[i].wall = std::string_view(_texts).substr(spans.wall, spans.wall_size);
        _chunk[i].info = std::string_view(_texts).substr(spans.info, spans.info_size);
        _chunk[i].data = QByteArrayView(_bytes).sliced(spans.data, spans.data_size);
    }
    return !_chunk.empty();
}

bool RowWalker::_ordered(const sql::Statement& statement, const StoredRow& row)
{
    // A stored REAL is never NaN; times of other types are left to the
    // time index, which orders them as SQLite does.
    _out_of_order = statement.column_type(C_MONO) != SQLITE_FLOAT || row.mono < _top_mono;
    _top_mono = row.mono;
    return !_out_of_order;
}

void RowWalker::_finish(StoredRow& row)
{
    if (_query.checked && (row.length < 0 || row.length > MAX_PAYLOAD))
        throw value_error(QStringLiteral("采集记录长度超出支持范围"));
    if (_query.checked && !row.blob)
        throw value_error(QStringLiteral("采集字节字段无效"));
    if (!_query.with_data || row.length <= INLINE_BYTES)
        return;
    _data.bind(1, row.id);
    const bool found = _data.step();
    const bool blob = found && _data.column_type(0) == SQLITE_BLOB;
    _large = found ? _data.blob(0).toByteArray() : QByteArray();
    _data.reset();
    if (_query.checked && found && !blob)
        throw value_error(QStringLiteral("采集字节字段无效"));
    row.data = _large;
}

CaptureRow public_row(const StoredRow& row)
{
    CaptureRow out;
    out.id = row.id;
    out.sid = row.sid;
    out.kind = row.kind;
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

QString RowWalker::_intern(std::string_view text)
{
    for (const auto& [bytes, name] : _names) {
        if (bytes == text)
            return name;
    }
    QString name = from_utf8(text);
    if (_names.size() < MAX_NAMES)
        _names.emplace_back(std::string(text), name);
    return name;
}

}  // namespace nv::capture_detail
