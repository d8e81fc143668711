#include "capture/capture_read.h"

#include "capture/capture_file.h"
#include "capture/capture_recovery.h"
#include "capture/capture_rows.h"
#include "clock.h"
#include "stream/render.h"
#include "text_rules.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>
#include <string_view>
#include <variant>

namespace nv {

using capture_detail::joined;
using capture_detail::parsed_json;
using capture_detail::public_row;
using capture_detail::RowDecoder;
using capture_detail::RowKind;
using capture_detail::RowQuery;
using capture_detail::RowText;
using capture_detail::RowWalker;
using capture_detail::StoredRow;
using capture_detail::TimeKey;

namespace {

const QString NO_FILE = QStringLiteral("采集文件不存在");
const QString NOT_CAPTURE = QStringLiteral("不是原始采集文件");
const QString BAD_VERSION = QStringLiteral("不支持此采集文件版本");
const QString BAD_SOURCES = QStringLiteral("采集来源信息无效");
const QString BAD_DIRECTION = QStringLiteral("方向无效");
const QString BAD_LENGTH = QStringLiteral("采集记录长度超出支持范围");
const QString BAD_NEEDLE = QStringLiteral("查找内容不能为空，且最多五百一十二字节或字符");
const QString BAD_LIMIT = QStringLiteral("事件页大小无效");
const QString NO_SOURCE = QStringLiteral("采集来源不存在");
const QString BAD_CURSOR = QStringLiteral("采集游标无效");
const QString CLOSED = QStringLiteral("采集文件已关闭");
const QString WAL_MODE = QStringLiteral("采集文件处于 WAL 日志模式，不能只读打开");
const QString BAD_SCHEMA = QStringLiteral("采集文件结构无效：%1");
const QString TIME_LIMIT = QStringLiteral("读取采集文件超过时限，已停止");

constexpr int BUSY_TIMEOUT_MS = 1000;

// The tables of the format with the columns a reader reads, and its indexes.
struct FormatTable {
    std::string_view name;
    std::vector<std::string_view> columns;
};
const FormatTable FORMAT_TABLES[] = {
    {"meta", {"key", "value"}},
    {"sources", {"sid", "metadata"}},
    {"events", {"id", "sid", "kind", "wall", "mono", "sequence", "data", "info"}},
};
constexpr std::string_view FORMAT_INDEXES[] = {"event_stream", "event_time"};

// ---- Opening ---------------------------------------------------------------------

// A file URI of an absolute path: every byte but the unreserved ones and
// "/" percent-encoded, so that "?", "#" and "%" in a name stay part of it.
std::string file_uri(const QString& path, const char* mode)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')
                                || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_'
                                || byte == '~' || byte == '/';
        if (unreserved) {
            uri += c;
        } else {
            uri += '%';
            uri += HEX[byte >> 4];
            uri += HEX[byte & 0xF];
        }
    }
    return uri + "?mode=" + mode;
}

// A connection to a file that came from outside: no schema object may run
// functions with side effects, nothing may corrupt the file on purpose, and
// every statement runs under the reader's bound.
sql::Database open_guarded(const QString& path, const char* mode, int flags, const sql::Interrupter* bound)
{
    sql::Database db(file_uri(path, mode), flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    db.set_busy_timeout(BUSY_TIMEOUT_MS);
    db.set_interrupter(bound);
    return db;
}

// A read-only connection that never writes, not even through the schema.
sql::Database open_reading(const QString& file, const sql::Interrupter* bound)
{
    sql::Database db = open_guarded(file, "ro", SQLITE_OPEN_READONLY, bound);
    db.exec("PRAGMA query_only = ON; PRAGMA trusted_schema = OFF;");
    return db;
}

// SQLite's header marks WAL mode in its read and write versions. A reader
// of such a file makes "-wal" and "-shm" files beside it, even read-only.
bool in_wal_mode(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(20);
    return head.size() == 20 && head.startsWith(QByteArrayView("SQLite format 3\0", 16))
           && (head[18] == 2 || head[19] == 2);
}

CaptureError missing(const char* what, std::string_view name)
{
    return CaptureError(CaptureErrorKind::sqlite,
                        QStringLiteral("no such %1: %2").arg(QLatin1StringView(what), from_utf8(name)),
                        SQLITE_ERROR);
}

CaptureError not_as_made(std::string_view name) { return value_error(BAD_SCHEMA.arg(from_utf8(name))); }

bool is_regular_file(const QString& path)
{
    std::error_code failed;
    return std::filesystem::is_regular_file(path.toStdString(), failed);
}

// ---- Values ----------------------------------------------------------------------

// Code points in UTF-8 text: the bytes that do not continue a sequence.
qsizetype utf8_length(std::string_view text)
{
    qsizetype count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The UTF-16 position after `chars` code points of `text` (its size when shorter).
qsizetype position_after(QStringView text, qsizetype chars)
{
    qsizetype position = 0;
    for (; chars > 0 && position < text.size(); --chars)
        position += text[position].isHighSurrogate() && position + 1 < text.size()
                            && text[position + 1].isLowSurrogate()
                        ? 2
                        : 1;
    return position;
}

// Text and spans cut to PREVIEW_CHARS code points; true when anything was cut.
bool cut_preview(QString& text, std::vector<Span>& spans)
{
    const qsizetype end = position_after(text, PREVIEW_CHARS);
    if (end == text.size())
        return false;
    text.truncate(end);
    qsizetype left = PREVIEW_CHARS;
    size_t kept = 0;
    for (; kept < spans.size() && left > 0; ++kept) {
        Span& span = spans[kept];
        const qsizetype cut = position_after(span.text, left);
        left -= code_point_length(QStringView(span.text).first(cut));
        span.text.truncate(cut);
    }
    spans.resize(kept);
    return true;
}

Json cursor_of(double mono, std::int64_t id) { return Json{{"mono", mono}, {"id", id}}; }

struct Cursor {
    double mono = 0;
    std::int64_t id = 0;
};

// A capture cursor: exactly {"mono": finite number, "id": integer >= 1}.
std::optional<Cursor> read_cursor(const Json& cursor)
{
    if (cursor.is_null())
        return std::nullopt;
    if (!cursor.is_object() || cursor.size() != 2 || !cursor.contains("mono") || !cursor.contains("id"))
        throw value_error(BAD_CURSOR);
    const Json& mono = cursor["mono"];
    const std::optional<std::int64_t> id = whole_number(cursor["id"]);
    if (!mono.is_number() || !std::isfinite(mono.get<double>()) || !id || *id < 1)
        throw value_error(BAD_CURSOR);
    return Cursor{mono.get<double>(), *id};
}

WallTime read_time(const QString& text)
{
    const std::optional<WallTime> time = parse_iso(text);
    if (!time)
        throw value_error(QStringLiteral("时间不是 ISO 8601 格式：") + text);
    return *time;
}

// Hexadecimal pairs, white space allowed between them.
QByteArray read_hex(const QString& text)
{
    QByteArray bytes;
    qsizetype i = 0;
    const auto digit = [&](qsizetype at) {
        if (at >= text.size())
            return false;
        const char16_t c = text[at].unicode();
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    while (i < text.size()) {
        if (is_space(text[i].unicode())) {
            ++i;
            continue;
        }
        if (!digit(i) || !digit(i + 1))
            throw value_error(QStringLiteral("十六进制内容无效（第 %1 个字符）").arg(i + 1));
        bytes += char(QStringView(text).sliced(i, 2).toUInt(nullptr, 16));
        i += 2;
    }
    return bytes;
}

// ---- Search ----------------------------------------------------------------------

// The first occurrence of a needle at or after `from`, or -1. Most values
// are short and lack the needle's first unit, which a vectorised scan finds
// fastest; where that unit is frequent, Qt's linear-time search takes over.
template <typename View>
qsizetype find(View text, View needle, qsizetype from)
{
    int candidates = 8;
    for (qsizetype at = text.indexOf(needle.front(), from); at >= 0;
         at = text.indexOf(needle.front(), at + 1)) {
        if (text.sliced(at).startsWith(needle))
            return at;
        if (--candidates == 0)
            return text.indexOf(needle, at + 1);
    }
    return -1;
}

// Finds a needle in a stream of values (text or bytes) that arrive row by
// row, including matches that span rows: each stream keeps the last
// needle-length-minus-one units it saw, with the row each unit belongs to.
template <typename Text, typename View>
class StreamMatcher {
public:
    struct Tail {
        Text units;
        std::vector<std::int64_t> owners;
    };

    explicit StreamMatcher(const Text& needle) : _needle(needle) {}

    // The owner of the first match at or after `start` in the tail followed by
    // `value`, whose first `first_units` units belong to `first_owner` and the
    // rest to `owner`. Without one, the tail moves on.
    std::optional<std::int64_t> feed(Tail& tail, View value, std::int64_t owner, std::int64_t first_owner,
                                     qsizetype first_units, std::int64_t start)
    {
        const qsizetype keep = _needle.size() - 1;
        const auto owner_in_value = [&](qsizetype at) { return at < first_units ? first_owner : owner; };
        if (View(tail.units).indexOf(View(_needle).front()) >= 0) {
            // A match that begins in the tail ends within the first keep units of the value.
            _joint.resize(tail.units.size() + std::min(keep, value.size()));
            std::copy(tail.units.cbegin(), tail.units.cend(), _joint.begin());
            std::copy_n(value.begin(), _joint.size() - tail.units.size(), _joint.begin() + tail.units.size());
            const View joint(_joint);
            for (qsizetype at = find(joint, View(_needle), 0); at >= 0 && at < tail.units.size();
                 at = find(joint, View(_needle), at + 1)) {
                if (tail.owners[at] >= start)
                    return tail.owners[at];
            }
        }
        for (qsizetype at = find(value, View(_needle), 0); at >= 0; at = find(value, View(_needle), at + 1)) {
            if (owner_in_value(at) >= start)
                return owner_in_value(at);
        }
        if (keep == 0)
            return std::nullopt;
        // The last keep units of tail and value, kept in place.
        const qsizetype from_value = std::min(keep, value.size());
        const qsizetype dropped = std::max<qsizetype>(0, tail.units.size() + from_value - keep);
        tail.units.remove(0, dropped);
        tail.owners.erase(tail.owners.begin(), tail.owners.begin() + dropped);
        const qsizetype at = value.size() - from_value;
        tail.units.append(value.sliced(at));
        const qsizetype first = std::clamp<qsizetype>(first_units - at, 0, from_value);
        tail.owners.insert(tail.owners.end(), static_cast<size_t>(first), first_owner);
        tail.owners.insert(tail.owners.end(), static_cast<size_t>(from_value - first), owner);
        return std::nullopt;
    }

private:
    Text _needle;
    Text _joint;  // reused: tail plus the head of the value
};

// The tails of every source's rx and tx streams. Rows of one source mostly
// follow each other, so the last source's tails are kept at hand.
template <typename Tail>
class SourceTails {
public:
    SourceTails() = default;
    // Copies are whole states to go on from: a search resumes from one.
    SourceTails(const SourceTails& other) : _tails(other._tails)
    {
        _tails.detach();  // `other` keeps its data, and its pointer into them
    }
    SourceTails& operator=(const SourceTails& other)
    {
        _tails = other._tails;
        _tails.detach();
        _last = nullptr;
        return *this;
    }

    Tail& of(const StoredRow& row)
    {
        if (!_last || _last_sid != *row.sid) {
            _last = &_tails[*row.sid];
            _last_sid = *row.sid;
        }
        return (*_last)[capture_detail::direction_slot(row.type)];
    }
    void remove(const QString& sid)
    {
        _tails.remove(sid);
        _last = nullptr;  // the table may have moved
    }

private:
    QHash<QString, std::array<Tail, 2>> _tails;  // rx, tx
    std::array<Tail, 2>* _last = nullptr;
    QString _last_sid;
};

// UTF-16 units of the first character of a text.
qsizetype first_char_units(const QString& text) { return text.isEmpty() ? 0 : position_after(text, 1); }

// A search for bytes: they need no decoding, only the stream borders matter.
class HexSearch {
public:
    HexSearch(const QByteArray& needle, std::int64_t start) : _matcher(needle), _start(start) {}

    std::optional<std::int64_t> feed(const StoredRow& row, std::int64_t index)
    {
        if (row.type == RowKind::stream_end)
            _tails.remove(*row.sid);
        else if (capture_detail::is_data(row.type))
            return _matcher.feed(_tails.of(row), row.data, index, index, 0, _start);
        return std::nullopt;
    }

private:
    using Matcher = StreamMatcher<QByteArray, QByteArrayView>;
    Matcher _matcher;
    SourceTails<Matcher::Tail> _tails;
    std::int64_t _start;
};

// A search for text in the decoded rows, or in their escaped form.
class TextSearch {
public:
    TextSearch(const QString& needle, const SearchOptions& options, const Json& sources)
        : _matcher(needle),
          _decoder(sources, options.codec),
          _invisible(options.invisible),
          _start(options.start)
    {
    }

    std::optional<std::int64_t> feed(const StoredRow& row, std::int64_t index)
    {
        _decoder.decode(row, index, _text);
        if (row.type == RowKind::stream_end || _text.stream_reset) {
            _tails.remove(*row.sid);
        } else if (capture_detail::is_data(row.type)) {
            const QString value = _invisible ? show_invisible_text(_text.text) : joined(_text.spans);
            const std::int64_t origin = _text.text_first_origin.value_or(index);
            return _matcher.feed(_tails.of(row), value, index, origin, first_char_units(value), _start);
        }
        return std::nullopt;
    }

private:
    using Matcher = StreamMatcher<QString, QStringView>;
    Matcher _matcher;
    SourceTails<Matcher::Tail> _tails;
    RowDecoder _decoder;
    RowText _text;
    bool _invisible;
    std::int64_t _start;
};

// A search state and where it stands: after the first rows of the time
// order, up to `after`, and before the row of `index`.
template <typename Search>
struct SearchPoint {
    Search search;
    std::int64_t index = 0;
    std::optional<TimeKey> after;  // none before the first row
};

// Search states kept along a walk in id order, so that a walk in time order
// can go on from close to any earlier row: the latest few CHECKPOINT_ROWS
// apart, older ones ever farther apart.
template <typename Search>
class Checkpoints {
public:
    static constexpr std::int64_t CHECKPOINT_ROWS = 4096;

    // After each row fed; keeps a copy every CHECKPOINT_ROWS rows.
    void pass(const SearchPoint<Search>& at)
    {
        if (at.index % CHECKPOINT_ROWS != 0)
            return;
        _recent.push_back(at);
        if (_recent.size() <= RECENT)
            return;
        _older.push_back(std::move(_recent.front()));
        _recent.pop_front();
        if (_older.size() > OLDER) {
            // Every other one goes, the latest stays.
            std::deque<SearchPoint<Search>> kept;
            for (size_t i = 0; i < _older.size(); ++i) {
                if ((_older.size() - 1 - i) % 2 == 0)
                    kept.push_back(std::move(_older[i]));
            }
            _older = std::move(kept);
        }
    }

    // The latest point whose rows all come at or before the time `bound`.
    const SearchPoint<Search>* latest_within(double bound) const
    {
        for (const auto* points : {&_recent, &_older}) {
            for (auto point = points->rbegin(); point != points->rend(); ++point) {
                if (point->after->mono <= bound)
                    return &*point;
            }
        }
        return nullptr;
    }

private:
    static constexpr size_t RECENT = 4;
    static constexpr size_t OLDER = 8;
    std::deque<SearchPoint<Search>> _recent;
    std::deque<SearchPoint<Search>> _older;
};

// The answer of a search in id order when the rows it read are the first
// rows of the time order; else the point from which a walk in time order
// goes on: the latest checkpoint that is still among those first rows.
template <typename Search>
std::variant<std::optional<std::int64_t>, SearchPoint<Search>> search_by_id(RowWalker& walker,
                                                                            SearchPoint<Search> at)
{
    const SearchPoint<Search> first = at;
    Checkpoints<Search> checkpoints;
    std::optional<std::int64_t> found;
    while (const StoredRow* row = walker.next()) {
        found = at.search.feed(*row, at.index++);
        at.after = TimeKey{row->mono, row->id};
        if (found)
            break;
        checkpoints.pass(at);
    }
    if (!found && walker.gave_all())
        return found;
    const double bound = walker.time_order_bound();
    if (found && at.after->mono <= bound)
        return found;
    const SearchPoint<Search>* resume = checkpoints.latest_within(bound);
    return resume ? *resume : first;
}

template <typename Search>
std::optional<std::int64_t> search_on(RowWalker& walker, SearchPoint<Search> at)
{
    while (const StoredRow* row = walker.next()) {
        if (std::optional<std::int64_t> found = at.search.feed(*row, at.index++))
            return found;
    }
    return std::nullopt;
}

// Busy and interrupted statements, and a read past its time, fail whatever the rows.
bool fails_any_walk(const CaptureError& error)
{
    const int primary = error.code & 0xFF;
    return (error.kind == CaptureErrorKind::sqlite && (primary == SQLITE_BUSY || primary == SQLITE_INTERRUPT))
           || error.text() == TIME_LIMIT;
}

// A search reads the rows in id order first, which passes over the table
// once instead of looking each row up through the time index. One writer
// storing events as they arrive stores them in time order, and then this is
// exactly what the time order shows. Where a row breaks that order, or a row
// stored later comes earlier in time than a match, the search goes on in
// time order from the latest checkpoint before the break. A row that fails
// sends the search back to the first row in time order, which meets that
// row only if the time order reaches it before an answer.
template <typename Walker, typename MakeSearch>
std::optional<std::int64_t> search_rows(const Walker& walker, bool by_id_first, MakeSearch make)
{
    using Point = SearchPoint<decltype(make())>;
    std::optional<Point> from;  // where the walk in time order goes on; none: the first row
    if (by_id_first) {
        try {
            const std::unique_ptr<RowWalker> by_id = walker(true, std::nullopt);
            auto outcome = search_by_id(*by_id, Point{make(), 0, std::nullopt});
            if (auto* answer = std::get_if<std::optional<std::int64_t>>(&outcome))
                return *answer;
            from = std::get<Point>(std::move(outcome));
        } catch (const CaptureError& error) {
            if (fails_any_walk(error))
                throw;
        }
    }
    const std::unique_ptr<RowWalker> by_time = walker(false, from ? from->after : std::nullopt);
    return search_on(*by_time, from ? std::move(*from) : Point{make(), 0, std::nullopt});
}

}  // namespace

void check_cancel(const CancelFlag* cancel)
{
    if (cancel && cancel->is_set())
        throw Cancelled();
}

// ---- Streams ---------------------------------------------------------------------

RowStream::RowStream(std::unique_ptr<RowWalker> walker) : _walker(std::move(walker)) {}
RowStream::~RowStream() = default;
RowStream::RowStream(RowStream&&) noexcept = default;

std::optional<CaptureRow> RowStream::next()
{
    const StoredRow* row = _walker->next();
    if (!row)
        return std::nullopt;
    return public_row(*row);
}

DecodedStream::DecodedStream(std::unique_ptr<RowWalker> walker, std::unique_ptr<RowDecoder> decoder)
    : _walker(std::move(walker)), _decoder(std::move(decoder))
{
}
DecodedStream::~DecodedStream() = default;
DecodedStream::DecodedStream(DecodedStream&&) noexcept = default;

namespace {

DecodedRow decoded_row(const StoredRow& row, RowText text, const RowDecoder& decoder)
{
    DecodedRow out;
    static_cast<CaptureRow&>(out) = public_row(row);
    out.text = std::move(text.text);
    out.spans = std::move(text.spans);
    out.name = decoder.name_of(*row.sid);
    out.text_first_origin = text.text_first_origin;
    out.stream_reset = text.stream_reset;
    return out;
}

}  // namespace

std::optional<DecodedRow> DecodedStream::next()
{
    const StoredRow* row = _walker->next();
    if (!row)
        return std::nullopt;
    const std::int64_t index = _index++;
    return decoded_row(*row, _decoder->decode(*row, index), *_decoder);
}

// ---- The work bound --------------------------------------------------------------

// Stops the reader's statements: the caller's cancel request and the time
// limit, which fail them with Cancelled and a value error, and the flag of
// set_cancel, which fails them with SQLite's own interrupt error.
class CaptureReader::Bound : public sql::Interrupter {
public:
    using Clock = std::chrono::steady_clock;

    Bound(std::function<bool()> cancelled, std::chrono::milliseconds limit) : _cancelled(std::move(cancelled))
    {
        const Clock::time_point now = Clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max()
                                                                                - now);
        _deadline = limit >= left ? Clock::time_point::max() : now + limit;
    }

    bool stop() const override
    {
        const CancelFlag* flag = set_cancel_flag.load(std::memory_order_relaxed);
        return (flag && flag->is_set()) || _cancel_requested() || _expired();
    }

    void raise() const override
    {
        if (_cancel_requested())
            throw Cancelled();
        if (_expired())
            throw value_error(TIME_LIMIT);
    }

    std::atomic<const CancelFlag*> set_cancel_flag{nullptr};

private:
    bool _cancel_requested() const { return _cancelled && _cancelled(); }
    bool _expired() const { return Clock::now() >= _deadline; }

    std::function<bool()> _cancelled;
    Clock::time_point _deadline;
};

// ---- Opening and closing ---------------------------------------------------------

CaptureReader::CaptureReader(const QString& path, ReaderOptions options)
    : _path(QFileInfo(path).absoluteFilePath()),
      _bound(std::make_unique<Bound>(std::move(options.cancelled), options.time_limit)),
      _copies(options.copies)
{
    if (!is_regular_file(_path))
        throw value_error(NO_FILE);
    if (in_wal_mode(_path))
        throw value_error(WAL_MODE);
    try {
        _open(_path);
    } catch (const CaptureError& error) {
        // A hot journal beside the file (its writer died mid-transaction)
        // needs a rollback, which a read-only connection may not do.
        if (error.kind != CaptureErrorKind::sqlite || !error.text().toLower().contains(u"readonly"))
            throw;
        _recover();
    }
    try {
        _read_tables();
    } catch (...) {
        close();
        throw;
    }
}

CaptureReader::~CaptureReader() { close(); }

void CaptureReader::close()
{
    _db.close();
    _recovery.reset();  // the last reader of a copy removes it with its folder
}

void CaptureReader::_open(const QString& file)
{
    _db = open_reading(file, _bound.get());
    _file = file;
    try {
        if (_db.query_int("PRAGMA application_id") != APPLICATION_ID)
            throw value_error(NOT_CAPTURE);
        if (_db.query_int("PRAGMA user_version") != FORMAT_VERSION)
            throw value_error(BAD_VERSION);
        _check_schema();
        _db.prepare("SELECT sid, kind, wall, mono, sequence, data, info FROM events LIMIT 0").step();
        // Chunked reads need the time index as the format defines it.
        sql::Statement index = _db.prepare(
            "SELECT group_concat(name, ',') FROM pragma_index_info('event_time')"
            " WHERE NOT (SELECT partial FROM pragma_index_list('events') WHERE name = 'event_time')");
        _time_index = index.step() && index.text(0) == "mono,id";
    } catch (...) {
        _db.close();
        throw;
    }
}

void CaptureReader::_check_schema() const
{
    // Names are matched as SQLite matches them, in any letter case. A view,
    // a virtual table or a generated column under a format name would run
    // whatever its definition says whenever a read touches it.
    sql::Statement object = _db.prepare(
        "SELECT type, lower(tbl_name), sql LIKE 'CREATE VIRTUAL%' FROM sqlite_schema"
        " WHERE name = ?1 COLLATE NOCASE");
    sql::Statement rowid = _db.prepare("SELECT wr FROM pragma_table_list(?1) WHERE schema = 'main'");
    sql::Statement columns = _db.prepare(
        "SELECT lower(name), hidden, pk, upper(type) FROM pragma_table_xinfo(?1)");
    for (const FormatTable& table : FORMAT_TABLES) {
        object.bind_text(1, table.name);
        if (!object.step())
            throw missing("table", table.name);
        const bool plain = object.text(0) == "table" && object.int64(2) == 0;
        object.reset();
        rowid.bind_text(1, table.name);
        const bool with_rowid = rowid.step() && rowid.int64(0) == 0;
        rowid.reset();
        if (!plain || !with_rowid)
            throw not_as_made(table.name);
        for (const std::string_view name : table.columns) {
            columns.bind_text(1, table.name);
            bool found = false;
            while (!found && columns.step()) {
                if (columns.text(0) != name)
                    continue;
                found = true;
                // Event ids are the row ids, by which the bytes are read.
                const bool row_id = name != "id" || (columns.int64(2) == 1 && columns.text(3) == "INTEGER");
                if (columns.int64(1) != 0 || !row_id) {
                    columns.reset();
                    throw not_as_made(std::string(table.name) + "." + std::string(name));
                }
            }
            columns.reset();
            if (!found)
                throw missing("column", name);
        }
    }
    // The indexes may be missing (reads then go without them), but a name
    // of theirs on anything else than an index of "events" is no capture.
    for (const std::string_view index : FORMAT_INDEXES) {
        object.bind_text(1, index);
        const bool found = object.step();
        const bool plain = found && object.text(0) == "index" && object.text(1) == "events";
        object.reset();
        if (found && !plain)
            throw not_as_made(index);
    }
}

sql::Database CaptureReader::_open_twin() const
{
    // The file at the path could have been replaced since it was opened; a
    // connection to another capture must not read a part of this one.
    sql::Database twin = open_reading(_file, _bound.get());
    sql::Statement meta = twin.prepare("SELECT value FROM meta WHERE key = 'started'");
    const Json started = meta.step() ? Json(std::string(meta.text(0))) : Json();
    if (started != _meta.value("started", Json()))
        throw CaptureError(CaptureErrorKind::value, QStringLiteral("not the capture opened"));
    return twin;
}

void CaptureReader::_recover()
{
    const auto roll_back = [this](const QString& copy) {
        // Opening the copy for writing rolls its journal back into it.
        sql::Database rollback = open_guarded(copy, "rw", SQLITE_OPEN_READWRITE, _bound.get());
        rollback.query_int("SELECT count(*) FROM sqlite_master");
    };
    try {
        _recovery = _copies ? _copies->copy_of(_path, roll_back) : RecoveryCopy::make(_path, roll_back);
        _open(_recovery->file());
    } catch (...) {
        close();
        throw;
    }
}

void CaptureReader::_read_tables()
{
    sql::Statement meta = _db.prepare("SELECT key, value FROM meta");
    while (meta.step())
        _meta[std::string(meta.text(0))] = std::string(meta.text(1));
    sql::Statement sources = _db.prepare("SELECT sid, metadata FROM sources ORDER BY rowid");
    while (sources.step()) {
        std::optional<Json> metadata = parse_strict(sources.text(1));
        if (sources.column_type(0) != SQLITE_TEXT || !metadata || !metadata->is_object())
            throw value_error(BAD_SOURCES);
        _sources[std::string(sources.text(0))] = std::move(*metadata);
    }
    if (_sources.empty())
        throw value_error(BAD_SOURCES);
}

// ---- Checks ----------------------------------------------------------------------

void CaptureReader::_check_open() const
{
    if (!_db.is_open())
        throw value_error(CLOSED);
}

void CaptureReader::_check_source(const QString& source) const
{
    if (!source.isEmpty() && !_sources.contains(utf8(source)))
        throw value_error(NO_SOURCE);
}

void CaptureReader::_check_filter(const ReadFilter& filter) const
{
    _check_open();
    if (!is_direction(filter.direction))
        throw value_error(BAD_DIRECTION);
}

std::unique_ptr<RowWalker> CaptureReader::_walker(const ReadFilter& filter, const CancelFlag* cancel,
                                                  bool with_data, bool with_texts) const
{
    _check_filter(filter);
    RowQuery query;
    query.filter = filter;
    query.with_data = with_data;
    query.with_texts = with_texts;
    query.chunked = _time_index;
    return std::make_unique<RowWalker>(_db, std::move(query), cancel);
}

std::unique_ptr<RowDecoder> CaptureReader::_decoder(const QString& codec) const
{
    return std::make_unique<RowDecoder>(_sources, codec);
}

std::int64_t CaptureReader::_count(const ReadFilter& filter) const
{
    RowQuery query;
    query.filter = filter;
    sql::Statement count = _db.prepare("SELECT count(*) FROM events WHERE "
                                       + capture_detail::where_of(query, false, false));
    const capture_detail::QueryTexts texts(query);
    capture_detail::bind_query(count, query, texts);
    count.step();
    return count.int64(0);
}

// ---- Operations ------------------------------------------------------------------

CaptureSummary CaptureReader::summary() const
{
    _check_open();
    CaptureSummary summary{_meta, _sources};
    sql::Statement totals = _db.prepare("SELECT count(*), coalesce(sum(length(data)), 0) FROM events");
    totals.step();
    summary.count = totals.int64(0);
    summary.bytes = totals.int64(1);
    summary.faults = _db.query_int(
        "SELECT count(*) FROM events WHERE"
        " kind IN ('failed', 'repeat_failed', 'repeat_skipped', 'send_rejected')"
        " OR (kind = 'tx' AND json_type(info, '$.status') IS NOT NULL"
        "     AND json_extract(info, '$.status') IS NOT 'complete')"
        " OR (kind = 'series_terminal' AND json_extract(info, '$.status') IN ('failed', 'unknown'))");
    return summary;
}

RowStream CaptureReader::rows(const ReadFilter& filter, const CancelFlag* cancel) const
{
    return RowStream(_walker(filter, cancel));
}

DecodedStream CaptureReader::decoded(const ReadFilter& filter, const QString& codec,
                                     const CancelFlag* cancel) const
{
    auto walker = _walker(filter, cancel);
    return DecodedStream(std::move(walker), _decoder(codec));
}

CapturePage CaptureReader::page(std::int64_t offset, const ReadFilter& filter, const QString& codec,
                                const CancelFlag* cancel) const
{
    auto walker = _walker(filter, cancel);
    auto decoder = _decoder(codec);
    CapturePage page;
    page.offset = offset;
    page.total = _count(filter);
    std::int64_t data_bytes = 0;
    RowText skipped;
    for (std::int64_t index = 0;; ++index) {
        const StoredRow* row = walker->next();
        if (!row)
            break;
        if (index < offset) {
            decoder->decode(*row, index, skipped);  // only for the state it leaves
            continue;
        }
        if (!page.rows.empty() && data_bytes + row->length > PAGE_BYTES)
            break;
        data_bytes += row->length;
        DecodedRow& out = page.rows.emplace_back(decoded_row(*row, decoder->decode(*row, index), *decoder));
        out.text_truncated = cut_preview(out.text, out.spans);
        if (static_cast<std::int64_t>(page.rows.size()) == PAGE_EVENTS)
            break;
    }
    return page;
}

std::optional<std::int64_t> CaptureReader::search(const QString& query, const SearchOptions& options) const
{
    _check_filter(options.filter);
    const auto walker = [&](bool id_order, std::optional<TimeKey> after) {
        RowQuery rows;
        rows.filter = options.filter;
        rows.with_texts = false;
        rows.chunked = _time_index;
        rows.id_order = id_order;
        rows.read_ahead = true;
        rows.after = after;
        return std::make_unique<RowWalker>(_db, std::move(rows), options.cancel,
                                           [this] { return _open_twin(); });
    };
    if (options.hex_query) {
        const QByteArray needle = read_hex(query);
        if (needle.isEmpty() || needle.size() > MAX_NEEDLE)
            throw value_error(BAD_NEEDLE);
        return search_rows(walker, _time_index, [&] { return HexSearch(needle, options.start); });
    }
    const qsizetype length = code_point_length(query);
    if (length == 0 || length > MAX_NEEDLE)
        throw value_error(BAD_NEEDLE);
    return search_rows(walker, _time_index, [&] { return TextSearch(query, options, _sources); });
}

std::optional<std::int64_t> CaptureReader::locate(const Json& value, bool by_time, const ReadFilter& filter,
                                                  const CancelFlag* cancel) const
{
    auto walker = _walker(filter, cancel, false);
    if (by_time) {
        if (!value.is_string())
            throw value_error(QStringLiteral("时间不是 ISO 8601 格式"));
        const std::int64_t at = read_time(from_utf8(value.get_ref<const std::string&>())).epoch_us;
        for (std::int64_t index = 0; const StoredRow* row = walker->next(); ++index) {
            const std::optional<WallTime> wall = parse_iso(from_utf8(row->wall));
            if (wall && wall->epoch_us >= at)
                return index;
        }
        return std::nullopt;
    }
    std::optional<std::int64_t> id = whole_number(value);
    if (value.is_string())
        id = parse_whole_number(from_utf8(value.get_ref<const std::string&>()));
    if (!id)
        throw value_error(QStringLiteral("事件编号不是整数"));
    for (std::int64_t index = 0; const StoredRow* row = walker->next(); ++index) {
        if (row->id == *id)
            return index;
    }
    return std::nullopt;
}

Json CaptureReader::events_after(const Json& cursor, const Json& limit, const ReadFilter& filter) const
{
    const std::optional<std::int64_t> count = whole_number(limit);
    if (!count || *count < 1 || *count > EVENTS_LIMIT)
        throw value_error(BAD_LIMIT);
    _check_filter(filter);
    _check_source(filter.source);
    const std::optional<Cursor> after = read_cursor(cursor);

    RowQuery query;
    query.filter = filter;
    sql::Statement select = _db.prepare("SELECT id, sid, kind, wall, mono, sequence, length(data),"
                                        " CASE WHEN length(data) <= "
                                        + std::to_string(PREVIEW_BYTES)
                                        + " THEN data END, info"
                                          " FROM events INDEXED BY event_time WHERE "
                                        + capture_detail::where_of(query, after.has_value(), true)
                                        + " ORDER BY mono, id LIMIT ?8");
    const capture_detail::QueryTexts texts(query);
    capture_detail::bind_query(select, query, texts);
    if (after) {
        select.bind(capture_detail::MONO, after->mono);
        select.bind(capture_detail::ID, after->id);
    }
    select.bind(capture_detail::LIMIT, *count + 1);

    Json events = Json::array();
    Json next_cursor = cursor;
    bool has_more = false;
    sqlite3_blob* blob = nullptr;
    const auto close_blob = qScopeGuard([&] { sqlite3_blob_close(blob); });
    while (select.step()) {
        if (static_cast<std::int64_t>(events.size()) == *count) {
            has_more = true;
            break;
        }
        const std::int64_t id = select.int64(0);
        const double mono = select.real(4);
        const std::int64_t length = select.int64(6);
        if (length < 0 || length > MAX_PAYLOAD)
            throw value_error(BAD_LENGTH);
        QByteArray preview = select.blob(7).toByteArray();
        if (select.is_null(7) && length > 0) {
            // Only the first bytes of a large event are read from the file.
            preview.resize(PREVIEW_BYTES);
            int rc = blob ? sqlite3_blob_reopen(blob, id)
                          : sqlite3_blob_open(_db.handle(), "main", "events", "data", id, 0, &blob);
            if (rc == SQLITE_OK)
                rc = sqlite3_blob_read(blob, preview.data(), PREVIEW_BYTES, 0);
            if (rc != SQLITE_OK)
                throw sql::error_of(_db.handle(), rc);
        }
        const std::string_view info = select.text(8);
        const bool info_truncated = utf8_length(info) > PREVIEW_CHARS;
        events.push_back(Json{
            {"id", id},
            {"source", std::string(select.text(1))},
            {"kind", std::string(select.text(2))},
            {"observed_at", std::string(select.text(3))},
            {"mono", mono},
            {"sequence", select.int64(5)},
            {"length", length},
            {"hex", utf8(hex_pairs(preview))},
            {"hex_truncated", length > PREVIEW_BYTES},
            {"info", info_truncated ? Json() : parsed_json(info)},
            {"info_truncated", info_truncated},
        });
        next_cursor = cursor_of(mono, id);
    }
    select.reset();
    return Json{
        {"events", std::move(events)}, {"next_cursor", std::move(next_cursor)}, {"has_more", has_more}};
}

Json CaptureReader::seek_time(const QString& observed_at, const ReadFilter& filter) const
{
    const std::int64_t at = read_time(observed_at).epoch_us;
    _check_filter(filter);
    _check_source(filter.source);
    RowQuery query;
    query.filter = filter;
    query.with_data = false;
    query.checked = false;
    query.chunked = _time_index;
    RowWalker walker(_db, std::move(query), nullptr);
    Json before = nullptr;
    while (const StoredRow* row = walker.next()) {
        const std::optional<WallTime> wall = parse_iso(from_utf8(row->wall));
        if (wall && wall->epoch_us >= at)
            return Json{{"event_id", row->id}, {"observed_at", std::string(row->wall)}, {"cursor", before}};
        before = cursor_of(row->mono, row->id);
    }
    return Json{{"event_id", nullptr}, {"observed_at", nullptr}, {"cursor", before}};
}

std::optional<QByteArray> CaptureReader::event_data(std::int64_t event_id) const
{
    _check_open();
    sql::Statement select = _db.prepare("SELECT data FROM events WHERE id = ?1");
    select.bind(1, event_id);
    if (!select.step())
        return std::nullopt;
    return select.blob(0).toByteArray();
}

std::optional<EventBytes> CaptureReader::event_bytes(std::int64_t event_id, std::int64_t offset,
                                                     std::int64_t length) const
{
    _check_open();
    // typeof() reads no content: a long value stays where it is.
    sql::Statement select = _db.prepare(
        "SELECT typeof(data) IN ('text', 'blob'),"
        " CASE WHEN typeof(data) IN ('integer', 'real') THEN CAST(data AS BLOB) END"
        " FROM events WHERE id = ?1");
    select.bind(1, event_id);
    if (!select.step())
        return std::nullopt;
    EventBytes out;
    const auto wanted = [&] { return std::clamp<std::int64_t>(out.total - offset, 0, length); };
    if (select.int64(0) == 0) {  // a number or null: a few bytes at most
        const QByteArray all = select.blob(1).toByteArray();
        out.total = all.size();
        out.bytes = all.mid(std::min<std::int64_t>(offset, out.total), wanted());
        return out;
    }
    select.reset();
    sqlite3_blob* blob = nullptr;
    const auto close_blob = qScopeGuard([&] { sqlite3_blob_close(blob); });
    int rc = sqlite3_blob_open(_db.handle(), "main", "events", "data", event_id, 0, &blob);
    if (rc == SQLITE_OK) {
        out.total = sqlite3_blob_bytes(blob);
        out.bytes.resize(wanted());
        if (!out.bytes.isEmpty())
            rc = sqlite3_blob_read(blob, out.bytes.data(), static_cast<int>(out.bytes.size()),
                                   static_cast<int>(offset));
    }
    if (rc != SQLITE_OK)
        throw sql::error_of(_db.handle(), rc);
    return out;
}

std::int64_t CaptureReader::count_events(const QStringList& kinds, const QString& source,
                                         const EventRange& range) const
{
    _check_open();
    if (kinds.isEmpty())
        return 0;
    std::string sql = "SELECT count(*) FROM events WHERE kind IN (";
    for (qsizetype i = 0; i < kinds.size(); ++i)
        sql += (i ? ", ?" : "?") + std::to_string(i + 10);
    sql += ")";
    RowQuery query;
    query.filter.source = source;
    query.range = range;
    sql += " AND " + capture_detail::where_of(query, false, false);
    sql::Statement count = _db.prepare(sql);
    std::vector<std::string> names;
    names.reserve(kinds.size());  // bound in place: no reallocation
    for (qsizetype i = 0; i < kinds.size(); ++i)
        count.bind_text(static_cast<int>(i + 10), names.emplace_back(utf8(kinds[i])));
    const capture_detail::QueryTexts texts(query);
    capture_detail::bind_query(count, query, texts);
    count.step();
    return count.int64(0);
}

void CaptureReader::set_cancel(const CancelFlag* cancel)
{
    _check_open();
    _bound->set_cancel_flag.store(cancel);
}

}  // namespace nv
