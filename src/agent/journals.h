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

// Shared by both journals: ids, the epoch, the kept events and the reading rule.
class Journal {
public:
    Journal(std::size_t max_events, bool booleans_are_numbers);

    const QString& epoch() const { return _epoch; }
    std::int64_t latest_id() const { return _latest_id; }
    std::size_t size() const { return _events.size(); }

    // {"epoch", "oldest_id", "latest_id", "gap", "events", "next_after_id"},
    // or {"error": "stale_epoch", "epoch"} / {"error": "bad_cursor"}.
    Json read(const JournalQuery& query) const;

protected:
    // Appends an event whose first key is "id", numbering it; returns it.
    Json _push(Json event, std::size_t size);
    // Drops the oldest events while over a limit; `over` tells whether it is.
    template <class Over>
    void _trim(Over over)
    {
        while (!_events.empty() && over()) {
            _bytes -= _events.front().size;
            _events.pop_front();
        }
    }
    virtual bool _matches(const Json& event, const JournalQuery& query) const;

    struct Kept {
        Json event;
        std::size_t size = 0;
    };
    std::size_t _max_events;
    std::size_t _bytes = 0;
    std::deque<Kept> _events;

private:
    std::optional<std::int64_t> _cursor_number(const Json& value) const;

    bool _booleans_are_numbers;
    QString _epoch;
    std::int64_t _latest_id = 0;
};

// Wall time as a journal writes it: a worker's own stamp as local time without
// offset (microseconds when not zero), else now with the local offset.
QString journal_time(const std::optional<WallTime>& stamped);

class EventJournal : public Journal {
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
    Json append(const Chunk& chunk);

private:
    bool _matches(const Json& event, const JournalQuery& query) const override;
};

class DiagnosticJournal : public Journal {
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
};

}  // namespace nv
