#pragma once
// The two bounded journals that agents follow with a cursor: raw chunks sent
// and received, and diagnostic events of links, repeats, series and captures.
// Ids count from 1 in each run; the epoch names the run.

#include "clock.h"
#include "json_form.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

namespace nv {

// The arguments of a journal read as they arrived; checked by `read`.
struct JournalQuery {
    Json after_id = 0;
    Json limit = 100;
    std::optional<QString> session_id;
    std::optional<QString> direction;  // event journal only
    std::optional<QString> epoch;
};

// Shared by both journals: ids, the epoch, the kept entries and the reading
// rule. `Entry` has an `id` and renders itself as the event a read returns.
template <class Entry>
class Journal {
public:
    Journal(std::size_t max_events, bool booleans_are_numbers);
    virtual ~Journal() = default;

    const QString& epoch() const { return _epoch; }
    std::int64_t latest_id() const { return _latest_id; }
    std::size_t size() const { return _events.size(); }

    // {"epoch", "oldest_id", "latest_id", "gap", "events", "next_after_id"},
    // or {"error": "stale_epoch", "epoch"} / {"error": "bad_cursor"}.
    Json read(const JournalQuery& query) const;

protected:
    // Appends an entry, numbering it; returns it.
    Entry& _push(Entry entry, std::size_t size);
    // Drops the oldest entries while over a limit; `over` tells whether it is.
    template <class Over>
    void _trim(Over over)
    {
        while (!_events.empty() && over()) {
            _bytes -= _events.front().size;
            _events.pop_front();
        }
    }
    virtual bool _matches(const Entry& entry, const JournalQuery& query) const;

    std::size_t _max_events;
    std::size_t _bytes = 0;
    std::deque<Entry> _events;

private:
    std::optional<std::int64_t> _cursor_number(const Json& value) const;

    bool _booleans_are_numbers;
    QString _epoch;
    std::int64_t _latest_id = 0;
};

// Wall time as a journal writes it: a worker's own stamp as local time without
// offset (microseconds when not zero), else now with the local offset.
QString journal_time(const std::optional<WallTime>& stamped);

// A received or sent chunk as the event journal keeps it: the bytes, not their
// hex text, which is made only for the reads that return the chunk.
struct JournalChunk {
    std::int64_t id = 0;
    std::size_t size = 0;
    QString session_id;
    bool tx = false;
    QByteArray data;
    WallTime observed_at;
    bool stamped = false;  // observed_at is the worker's stamp, not the journal's clock
    std::optional<std::int64_t> request_id;
    std::optional<QString> status;
    std::optional<QString> generation;

    Json render() const;
};

class EventJournal : public Journal<JournalChunk> {
public:
    static constexpr std::size_t MAX_EVENTS = 1024;
    static constexpr std::size_t MAX_BYTES = 1048576;

    EventJournal() : Journal(MAX_EVENTS, true) {}

    struct Chunk {
        QString session_id;
        QString direction;  // "rx" or "tx"
        QByteArray data;
        std::optional<WallTime> observed_at;
        std::optional<std::int64_t> request_id;  // "tx" only
        std::optional<QString> status;           // "tx" only
        std::optional<QString> generation;       // "rx" only
    };
    // The appended chunk, rendered as its event only when asked.
    class Appended {
    public:
        explicit Appended(JournalChunk chunk) : _chunk(std::move(chunk)) {}
        operator Json() const { return _chunk.render(); }

    private:
        JournalChunk _chunk;
    };
    Appended append(const Chunk& chunk);

private:
    bool _matches(const JournalChunk& entry, const JournalQuery& query) const override;
};

// A diagnostic as its event, made when it is appended (diagnostics are few).
struct JournalNote {
    std::int64_t id = 0;
    std::size_t size = 0;
    Json event;

    const Json& render() const { return event; }
};

class DiagnosticJournal : public Journal<JournalNote> {
public:
    static constexpr std::size_t MAX_EVENTS = 1024;

    DiagnosticJournal() : Journal(MAX_EVENTS, false) {}

    struct Entry {
        std::optional<QString> session_id{};
        QString kind{};
        std::optional<WallTime> observed_at{};
        std::optional<QString> generation{};
        std::optional<QString> code{};
        std::optional<QString> reason{};
        Json details = Json::object();
    };
    Json append(const Entry& entry);

private:
    bool _matches(const JournalNote& entry, const JournalQuery& query) const override;
};

extern template class Journal<JournalChunk>;
extern template class Journal<JournalNote>;

}  // namespace nv
