#pragma once
// Read-only access to one capture file: a summary, pages of decoded events,
// search across chunk borders, location by id or time, cursor pages with
// short previews, one event's bytes, counts, and raw or text exports.
//
// A reader belongs to the thread that opened it. It never writes to the
// file: a file whose writer died in a transaction is read through a private
// recovery copy. Reads run in short keyset chunks over the time index, so a
// running capture's commits get through between them.

#include "capture/capture_error.h"
#include "capture/event_flag.h"
#include "capture/sqlite_db.h"
#include "json_form.h"
#include "stream/ansi.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nv {

class RecoveryCopy;
class RecoveryCopies;

inline constexpr std::int64_t PAGE_EVENTS = 150;     // most rows in one page
inline constexpr std::int64_t MAX_PAYLOAD = 1048576;  // largest event data read
inline constexpr std::int64_t PAGE_BYTES = 4 * MAX_PAYLOAD;  // data in one page
inline constexpr qsizetype PREVIEW_CHARS = 4096;     // text kept per page row
inline constexpr std::int64_t EVENTS_LIMIT = 100;    // most events of a cursor page
inline constexpr qsizetype PREVIEW_BYTES = 256;      // data previewed per cursor event
inline constexpr qsizetype MAX_NEEDLE = 512;         // bytes or characters searched for
// How long one reader may work, from its opening, unless its caller says otherwise.
inline constexpr std::chrono::milliseconds READ_TIME_LIMIT = std::chrono::minutes(5);

// Set by another thread to stop a long read.
using CancelFlag = EventFlag;
// Throws Cancelled when the flag is given and set.
void check_cancel(const CancelFlag* cancel);

// Which events a read sees: one source (empty: every source) and the data
// events of one direction ("all", "rx" or "tx") beside every other kind.
struct ReadFilter {
    QString source;
    QString direction = QStringLiteral("all");
};

// What bounds a reader's work, and where it finds recovery copies.
struct ReaderOptions {
    // Polled often while statements run, also from the reader's own threads;
    // once true, the running operation throws Cancelled.
    std::function<bool()> cancelled;
    // From the opening on; past it the running operation fails with a value error.
    std::chrono::milliseconds time_limit = READ_TIME_LIMIT;
    // Shares the rolled-back copies of files with a hot journal between
    // readers; without it each reader makes its own and removes it at close.
    RecoveryCopies* copies = nullptr;
};

// Up to a requested length of one event's data from an offset, and the
// length of the whole data.
struct EventBytes {
    std::int64_t total = 0;
    QByteArray bytes;
};

// Event ids, each bound inclusive; null is open.
struct EventRange {
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> last;
};

struct CaptureRow {
    std::int64_t id = 0;
    QString sid;
    QString kind;
    QString wall;
    double mono = 0;
    std::int64_t sequence = 0;
    QByteArray data;
    Json info = Json::object();
    std::int64_t length = 0;
};

struct DecodedRow : CaptureRow {
    QString text;             // decoded, escape sequences included; "" for other kinds
    std::vector<Span> spans;  // the styled runs of the text, without escapes
    QString name;             // the source's display name at this row
    // "rx" and "tx": the index of the row in which this row's first character began.
    std::optional<std::int64_t> text_first_origin;
    bool stream_reset = false;    // a "configuration" that changed the character set
    bool text_truncated = false;  // pages only: text and spans were cut
};

struct CaptureSummary {
    Json meta = Json::object();     // key to text
    Json sources = Json::object();  // session id to metadata, in table order
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    std::int64_t faults = 0;
};

struct CapturePage {
    std::vector<DecodedRow> rows;
    std::int64_t total = 0;
    std::int64_t offset = 0;
};

struct SearchOptions {
    bool hex_query = false;  // the query is hexadecimal bytes
    std::int64_t start = 0;  // the first row index that may answer
    ReadFilter filter{};
    QString codec = QStringLiteral("auto");
    bool invisible = false;  // match the escaped form of the text
    const CancelFlag* cancel = nullptr;
};

struct TextExportOptions {
    ReadFilter filter{};
    QString codec = QStringLiteral("auto");
    bool invisible = false;
    EventRange range{};
    const CancelFlag* cancel = nullptr;
    bool overwrite = true;
};

namespace capture_detail {
struct StoredRow;
class RowWalker;
class RowDecoder;
}  // namespace capture_detail

class CaptureReader;

// The rows under a filter in (mono, id) order, one at a time. A stream
// reads through its reader's connection and must not outlive it.
class RowStream {
public:
    ~RowStream();
    RowStream(RowStream&&) noexcept;
    std::optional<CaptureRow> next();

private:
    friend class CaptureReader;
    explicit RowStream(std::unique_ptr<capture_detail::RowWalker> walker);
    std::unique_ptr<capture_detail::RowWalker> _walker;
};

// The decoded rows under a filter, one at a time.
class DecodedStream {
public:
    ~DecodedStream();
    DecodedStream(DecodedStream&&) noexcept;
    std::optional<DecodedRow> next();

private:
    friend class CaptureReader;
    DecodedStream(std::unique_ptr<capture_detail::RowWalker> walker,
                  std::unique_ptr<capture_detail::RowDecoder> decoder);
    std::unique_ptr<capture_detail::RowWalker> _walker;
    std::unique_ptr<capture_detail::RowDecoder> _decoder;
    std::int64_t _index = 0;
};

class CaptureReader {
public:
    // Value errors "采集文件不存在", "不是原始采集文件", "不支持此采集文件版本",
    // "采集来源信息无效", and for files that are not as the format makes them
    // (WAL mode, format tables that are views or lack columns as plain
    // columns); SQLite and operating-system errors pass through.
    explicit CaptureReader(const QString& path, ReaderOptions options = {});
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // Closes the connection and removes the recovery copy; idempotent.
    void close();

    const QString& path() const { return _path; }  // the capture, also when a copy is read
    const Json& meta() const { return _meta; }
    const Json& sources() const { return _sources; }
    bool recovered() const { return _recovery != nullptr; }

    CaptureSummary summary() const;
    RowStream rows(const ReadFilter& filter = {}, const CancelFlag* cancel = nullptr) const;
    DecodedStream decoded(const ReadFilter& filter = {},
                          const QString& codec = QStringLiteral("auto"),
                          const CancelFlag* cancel = nullptr) const;
    CapturePage page(std::int64_t offset = 0, const ReadFilter& filter = {},
                     const QString& codec = QStringLiteral("auto"),
                     const CancelFlag* cancel = nullptr) const;
    // The index of the first row, at or after options.start, in which a match begins.
    std::optional<std::int64_t> search(const QString& query, const SearchOptions& options = {}) const;
    // By id (an integer, or text spelling one) or by ISO 8601 time text.
    std::optional<std::int64_t> locate(const Json& value, bool by_time = false,
                                       const ReadFilter& filter = {},
                                       const CancelFlag* cancel = nullptr) const;
    // {"events", "next_cursor", "has_more"}; the cursor is {"mono", "id"}.
    Json events_after(const Json& cursor = nullptr, const Json& limit = EVENTS_LIMIT,
                      const ReadFilter& filter = {}) const;
    // {"event_id", "observed_at", "cursor"} of the first event at or after the time.
    Json seek_time(const QString& observed_at, const ReadFilter& filter = {}) const;
    std::optional<QByteArray> event_data(std::int64_t event_id) const;
    // Only the bytes asked for are read, however long the data.
    std::optional<EventBytes> event_bytes(std::int64_t event_id, std::int64_t offset,
                                          std::int64_t length) const;
    std::int64_t count_events(const QStringList& kinds, const QString& source = {},
                              const EventRange& range = {}) const;

    // While the flag is set, SQLite interrupts the running statement; null removes it.
    void set_cancel(const CancelFlag* cancel);

    // The data of one source's events of one kind ("rx" or "tx"); the byte count.
    std::int64_t export_raw(const QString& target, const QString& source,
                            const QString& direction, const EventRange& range = {},
                            const CancelFlag* cancel = nullptr, bool overwrite = true) const;
    // One UTF-8 line per data event: wall, name, "RX" or "TX", body.
    void export_text(const QString& target, const TextExportOptions& options = {}) const;

private:
    class Bound;

    void _open(const QString& file);
    void _check_schema() const;
    void _recover();
    // One more connection to the file, for reading a long walk at once.
    sql::Database _open_twin() const;
    void _read_tables();
    void _check_open() const;
    void _check_filter(const ReadFilter& filter) const;
    void _check_source(const QString& source) const;
    std::int64_t _count(const ReadFilter& filter) const;
    std::unique_ptr<capture_detail::RowWalker> _walker(const ReadFilter& filter,
                                                      const CancelFlag* cancel,
                                                      bool with_data = true,
                                                      bool with_texts = true) const;
    std::unique_ptr<capture_detail::RowDecoder> _decoder(const QString& codec) const;

    QString _path;
    QString _file;  // the file the connection reads: the path, or its recovery copy
    sql::Database _db;
    Json _meta = Json::object();
    Json _sources = Json::object();
    std::unique_ptr<Bound> _bound;  // of every connection the reader opens
    RecoveryCopies* _copies = nullptr;
    std::shared_ptr<const RecoveryCopy> _recovery;
    bool _time_index = true;  // "event_time" on (mono, id): reads go in chunks
};

}  // namespace nv
