#include "capture/capture_rows.h"

#include "text_rules.h"

#include <sqlite3.h>

namespace nv::capture_detail {

namespace {

constexpr int CHUNK_ROWS = 256;
// Data up to this size comes with its chunk (at most 1 MiB per chunk);
// larger data is fetched alone, so no more than one large event is held.
constexpr std::int64_t INLINE_BYTES = 4096;
constexpr size_t MAX_NAMES = 64;

// The columns of a chunk. DATA is the data itself when short enough to
// come with the chunk (NULL when longer), or only whether it is a BLOB in
// walks without data. WALL and INFO follow only when asked for; without
// them, the info of "configuration" rows still comes, as decoding needs it.
enum Column { C_ID, C_SID, C_KIND, C_MONO, C_LENGTH, C_DATA, C_SEQUENCE, C_INFO, C_WALL };

std::string chunk_sql(const RowQuery& query, bool after_cursor)
{
    std::string columns = "id, sid, kind, mono, length(data), ";
    columns += query.with_data ? "CASE WHEN length(data) <= " + std::to_string(INLINE_BYTES)
                                     + " THEN data END"
                               : std::string("typeof(data) = 'blob'");
    columns += query.with_texts ? ", sequence, info, wall"
                                : ", sequence, CASE WHEN kind = 'configuration' THEN info END";
    std::string sql = "SELECT " + columns + " FROM events WHERE "
                    + where_of(query, after_cursor, true) + " ORDER BY mono, id";
    if (query.chunked)
        sql += " LIMIT " + std::to_string(CHUNK_ROWS);
    return sql;
}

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

RowWalker::RowWalker(const sql::Database& db, RowQuery query, const CancelFlag* cancel)
    : _query(std::move(query)),
      _cancel(cancel),
      _bound(_query),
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
    return &row;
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
    // Chunked, each chunk is a statement of its own after the last row read;
    // unchunked, the one statement goes on where it stopped.
    const bool resume = _started && !_query.chunked;
    sql::Statement& statement = _started && _query.chunked ? _after : _first;
    if (!resume) {
        bind_query(statement, _query, _bound);
        if (_started) {
            statement.bind(MONO, _last_mono);
            statement.bind(ID, _last_id);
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
        row.length = statement.int64(C_LENGTH);
        row.sequence = statement.int64(C_SEQUENCE);
        // Without texts the statement gives info only to "configuration" rows.
        if (_query.with_texts || row.type == RowKind::configuration)
            keep_text(statement.text(C_INFO), spans.info, spans.info_size);
        if (_query.with_texts)
            keep_text(statement.text(C_WALL), spans.wall, spans.wall_size);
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
            _last_mono = statement.value(C_MONO);
            _last_id = row.id;
        }
    }
    _exhausted = _chunk.size() < CHUNK_ROWS;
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
