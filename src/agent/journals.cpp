#include "journals.h"

#include "text_rules.h"

#include <QUuid>

namespace nv {

namespace {

Json optional_text(const std::optional<QString>& text)
{
    return text ? Json(utf8(*text)) : Json();
}

}  // namespace

QString journal_time(const std::optional<WallTime>& stamped)
{
    return stamped ? iso_local(*stamped, Fraction::when_nonzero)
                   : iso_with_offset(wall_now(), Fraction::when_nonzero);
}

Journal::Journal(std::size_t max_events, bool booleans_are_numbers)
    : _max_events(max_events),
      _booleans_are_numbers(booleans_are_numbers),
      _epoch(QUuid::createUuid().toString(QUuid::Id128))
{
}

Json Journal::_push(Json event, std::size_t size)
{
    event["id"] = ++_latest_id;  // the caller put "id" first
    _events.push_back({event, size});
    _bytes += size;
    _trim([this] { return _events.size() > _max_events; });
    return event;
}

std::optional<std::int64_t> Journal::_cursor_number(const Json& value) const
{
    if (value.is_boolean())
        return _booleans_are_numbers ? std::optional<std::int64_t>(value.get<bool>() ? 1 : 0)
                                     : std::nullopt;
    return whole_number(value);
}

bool Journal::_matches(const Json& event, const JournalQuery& query) const
{
    return !query.session_id || event["session_id"] == utf8(*query.session_id);
}

Json Journal::read(const JournalQuery& query) const
{
    if (query.epoch && *query.epoch != _epoch)
        return {{"error", "stale_epoch"}, {"epoch", utf8(_epoch)}};
    const auto after_id = _cursor_number(query.after_id);
    const auto limit = _cursor_number(query.limit);
    if (!after_id || *after_id < 0 || !limit || *limit < 1 || *limit > 200)
        return {{"error", "bad_cursor"}};

    const std::int64_t oldest = _events.empty() ? _latest_id + 1 : _events.front().event["id"].get<std::int64_t>();
    Json events = Json::array();
    for (const Kept& kept : _events) {
        if (static_cast<std::int64_t>(events.size()) >= *limit)
            break;
        if (kept.event["id"].get<std::int64_t>() > *after_id && _matches(kept.event, query))
            events.push_back(kept.event);
    }
    const std::int64_t next = events.empty() ? std::max(*after_id, _latest_id)
                                             : events.back()["id"].get<std::int64_t>();
    return {{"epoch", utf8(_epoch)},
            {"oldest_id", oldest},
            {"latest_id", _latest_id},
            {"gap", *after_id < oldest - 1},
            {"events", std::move(events)},
            {"next_after_id", next}};
}

Json EventJournal::append(const Chunk& chunk)
{
    Json event = {{"id", 0},
                  {"session_id", utf8(chunk.session_id)},
                  {"direction", utf8(chunk.direction)},
                  {"hex", utf8(hex_pairs(chunk.data))},
                  {"size", chunk.data.size()},
                  {"observed_at", utf8(journal_time(chunk.observed_at))}};
    if (chunk.direction == u"tx") {
        if (chunk.request_id)
            event["request_id"] = *chunk.request_id;
        event["status"] = optional_text(chunk.status);
    } else if (chunk.generation) {
        event["generation"] = utf8(*chunk.generation);
    }
    const auto size = static_cast<std::size_t>(chunk.data.size());
    Json appended = _push(std::move(event), size);  // a copy: trimming may drop it
    _trim([this] { return _bytes > MAX_BYTES; });
    return appended;
}

bool EventJournal::_matches(const Json& event, const JournalQuery& query) const
{
    return Journal::_matches(event, query)
           && (!query.direction || event["direction"] == utf8(*query.direction));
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
    return _push(std::move(event), 0);
}

}  // namespace nv
