/*
 * Keeps bounded in-memory logs of traffic chunks and diagnostic notes that readers page through
 * with an id cursor. Both journals append through _push, which numbers the entry and trims by
 * count; the chunk journal then trims by bytes too. A read checks epoch and cursor, filters the
 * entries after the cursor with _matches and renders the hits. The reader passes next_after_id
 * back as its next after_id.
 */
#include "journals.h"

#include "text_rules.h"

#include <QUuid>

#include <algorithm>

namespace nv {

namespace {

Json optional_text(const std::optional<QString>& text) { return text ? Json(utf8(*text)) : Json(); }

}  // namespace

QString journal_time(const std::optional<WallTime>& stamped)
{
    return stamped ? iso_local(*stamped, Fraction::when_nonzero)
                   : iso_with_offset(wall_now(), Fraction::when_nonzero);
}

template <class Entry>
Journal<Entry>::Journal(std::size_t max_events, bool booleans_are_numbers)
    : _max_events(max_events),
      _booleans_are_numbers(booleans_are_numbers),
      _epoch(QUuid::createUuid().toString(QUuid::Id128))
{
}

template <class Entry>
Entry& Journal<Entry>::_push(Entry entry, std::size_t size)
{
    // Ids rise by one in append order; the binary search and the gap test in read depend on that.
    entry.id = ++_latest_id;
    entry.size = size;
    _events.push_back(std::move(entry));
    _bytes += size;
    _trim([this] { return _events.size() > _max_events; });
    return _events.back();
}

template <class Entry>
std::optional<std::int64_t> Journal<Entry>::_cursor_number(const Json& value) const
{
    // A boolean counts as 1 or 0 only if the journal was built that way; otherwise it gives no
    // number and read answers bad_cursor.
    if (value.is_boolean())
        return _booleans_are_numbers ? std::optional<std::int64_t>(value.get<bool>() ? 1 : 0) : std::nullopt;
    return whole_number(value);
}

template <class Entry>
bool Journal<Entry>::_matches(const Entry&, const JournalQuery&) const
{
    return true;
}

template <class Entry>
Json Journal<Entry>::read(const JournalQuery& query) const
{
    if (query.epoch && *query.epoch != _epoch)
        return {{"error", "stale_epoch"}, {"epoch", utf8(_epoch)}};
    const auto after_id = _cursor_number(query.after_id);
    const auto limit = _cursor_number(query.limit);
    if (!after_id || *after_id < 0 || !limit || *limit < 1 || *limit > 200)
        return {{"error", "bad_cursor"}};

    // With nothing kept, this is the id the next entry will get, so a cursor behind latest_id
    // still reports a gap. With 5 to 9 kept, after_id 3 gives a gap (3 < 4, entry 4 is gone) and
    // after_id 4 gives none.
    const std::int64_t oldest = _events.empty() ? _latest_id + 1 : _events.front().id;
    Json events = Json::array();
    std::int64_t last_returned = 0;
    // Ids grow along the deque, so the entries after the cursor start at a found place.
    auto it = std::upper_bound(_events.begin(), _events.end(), *after_id,
                               [](std::int64_t id, const Entry& entry) { return id < entry.id; });
    for (; it != _events.end() && static_cast<std::int64_t>(events.size()) < *limit; ++it) {
        if (_matches(*it, query)) {
            events.push_back(it->render());
            last_returned = it->id;
        }
    }
    // An empty result means the loop reached the end, so the cursor may skip what the filter
    // rejected: after_id 4 with latest_id 9 gives 9. After a hit it stays at the last entry
    // returned, since the limit may have cut off later matches.
    const std::int64_t next = events.empty() ? std::max(*after_id, _latest_id) : last_returned;
    return {{"epoch", utf8(_epoch)},         {"oldest_id", oldest},         {"latest_id", _latest_id},
            {"gap", *after_id < oldest - 1}, {"events", std::move(events)}, {"next_after_id", next}};
}

// The template members are defined in this source file, so a new entry type needs its own
// instantiation here to link elsewhere.
template class Journal<JournalChunk>;
template class Journal<JournalNote>;

Json JournalChunk::render() const
{
    Json event = {{"id", id},
                  {"session_id", utf8(session_id)},
                  {"direction", tx ? "tx" : "rx"},
                  {"hex", utf8(hex_pairs(data))},
                  {"size", data.size()},
                  {"observed_at", utf8(stamped ? iso_local(observed_at, Fraction::when_nonzero)
                                               : iso_with_offset(observed_at, Fraction::when_nonzero))}};
    if (tx) {
        if (request_id)
            event["request_id"] = *request_id;
        // Unlike request_id, status is present even when unset, as null.
        event["status"] = optional_text(status);
    } else if (generation) {
        event["generation"] = utf8(*generation);
    }
    return event;
}

EventJournal::Appended EventJournal::append(const Chunk& chunk)
{
    JournalChunk entry;
    entry.session_id = chunk.session_id;
    entry.tx = chunk.direction == u"tx";
    entry.data = chunk.data;
    entry.stamped = chunk.observed_at.has_value();
    entry.observed_at = chunk.observed_at ? *chunk.observed_at : wall_now();
    if (entry.tx) {
        entry.request_id = chunk.request_id;
        entry.status = chunk.status;
    } else {
        entry.generation = chunk.generation;
    }
    const auto size = static_cast<std::size_t>(chunk.data.size());
    Appended appended(_push(std::move(entry), size));  // a copy: trimming may drop it
    _trim([this] { return _bytes > MAX_BYTES; });
    return appended;
}

bool EventJournal::_matches(const JournalChunk& entry, const JournalQuery& query) const
{
    return (!query.session_id || entry.session_id == *query.session_id)
           && (!query.direction || *query.direction == (entry.tx ? u"tx" : u"rx"));
}

Json DiagnosticJournal::append(const Entry& entry)
{
    Json event = {{"id", 0},
                  {"session_id", optional_text(entry.session_id)},
                  {"kind", utf8(entry.kind)},
                  {"observed_at", utf8(journal_time(entry.observed_at))},
                  {"generation", optional_text(entry.generation)}};
    if (entry.code)
        event["code"] = utf8(*entry.code);
    if (entry.reason)
        event["reason"] = utf8(*entry.reason);
    if (entry.details.is_object() && !entry.details.empty())
        event["details"] = entry.details;
    JournalNote note;
    note.event = std::move(event);
    // Size 0 keeps notes out of the byte total; only their count limits them.
    JournalNote& kept = _push(std::move(note), 0);
    kept.event["id"] = kept.id;  // "id" stays the first key
    return kept.event;
}

bool DiagnosticJournal::_matches(const JournalNote& entry, const JournalQuery& query) const
{
    // The key exists in every note because append writes null for a missing session; null equals
    // no string, so a session filter leaves such notes out.
    return !query.session_id || entry.event["session_id"] == utf8(*query.session_id);
}

}  // namespace nv
