/*
 * Answers two agent commands from a workspace it only reads: one pages through a window's records
 * after a cursor, the other cuts a slice out of a single record. Both check their arguments first
 * and turn bad ones into an answer with an error code, then find the window and present the record
 * as that window would. Page items carry a view key, and the range read compares it with the
 * current one before cutting, so that a caller does not join slices taken from different
 * presentations.
 */
#include "record_reads.h"

#include "clock.h"
#include "stream/render.h"
#include "text_rules.h"
#include "workspace/record_view.h"

#include <QCryptographicHash>

#include <algorithm>
#include <optional>

namespace nv {

namespace {

constexpr std::int64_t PAGE_LIMIT_MAX = 200;
constexpr std::int64_t RANGE_LENGTH_DEFAULT = 4096;

// An argument as the agent gave it, or its default when absent.
Json arg(const Json& args, const char* key, Json fallback = nullptr)
{
    if (args.is_object())
        if (const auto found = args.find(key); found != args.end())
            return *found;
    return fallback;
}

Json failure(const char* code) { return {{"ok", false}, {"error", code}}; }

// Sends the current key along with the error, so the caller learns it without another read.
Json failure_with_key(const char* code, const QString& view_key)
{
    Json answer = failure(code);
    answer["view_key"] = utf8(view_key);
    return answer;
}

// A page cursor number: a whole number, with JSON true and false as 1 and 0.
std::optional<std::int64_t> cursor_number(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    return whole_number(value);
}

std::optional<QString> text_of(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return from_utf8(value.get_ref<const std::string&>());
}

// An id that is not a string is treated like an unknown one: both give null, which the callers
// answer with "not_found".
const ViewWindow* window_named(const Workspace& ws, const Json& id)
{
    const std::optional<QString> wid = text_of(id);
    return wid ? ws.window(*wid) : nullptr;
}

const Session* session_named(const Workspace& ws, const Json& id)
{
    const std::optional<QString> sid = text_of(id);
    return sid ? ws.session(*sid) : nullptr;
}

// An empty window gives null, so that no number can be mistaken for a record id.
Json record_id_or_null(const Ring<Record>& records, bool newest)
{
    if (records.empty())
        return nullptr;
    return newest ? records.back().id : records.front().id;
}

// One page item. An oversized item carries its sizes in place of its content.
Json record_item(const Workspace& ws, const ViewWindow& window, const Record& record, const QString& text,
                 bool oversized)
{
    const bool tx = record.direction == u"tx";
    Json item = {{"id", record.id},
                 {"session_id", utf8(record.session_id)},
                 {"window_id", utf8(window.id)},
                 {"direction", utf8(record.direction)},
                 {"observed_at", utf8(iso_local(record.when, Fraction::when_nonzero))},
                 {"text", oversized ? Json() : Json(utf8(text))},
                 {"hex", oversized ? Json() : Json(utf8(hex_pairs(record.raw)))},
                 {"codec", record.codec ? Json(utf8(*record.codec)) : Json()},
                 {"tx_status", tx ? utf8(record.tx_status) : std::string("complete")},
                 {"view_key", utf8(_record_view_key(ws, window, record))}};
    // The sizes use the units of read_record_range, code points for text and bytes for raw, so the
    // caller can fetch the left-out content in slices.
    if (oversized) {
        item["content_oversized"] = true;
        item["text_chars"] = code_point_length(text);
        item["raw_bytes"] = record.raw.size();
    }
    return item;
}

// What an item costs of the page budget: its one-line JSON in UTF-8, plus
// one for the separator.
std::int64_t item_size(const Json& item) { return static_cast<std::int64_t>(dump_line(item).size()) + 1; }

struct Page {
    Json items = Json::array();
    std::int64_t next_after_id = 0;
};

// Walks the window's records after the cursor. Every record looked at moves
// the cursor and counts towards the limit, also one the view hides; the page
// ends early when the next item would overrun the budget.
Page collect_page(const Workspace& ws, const ViewWindow& window, const Session* only, std::int64_t after_id,
                  std::int64_t limit)
{
    // Starts at the caller's own cursor, so a page that looks at nothing leaves the cursor where
    // it was.
    Page page{Json::array(), after_id};
    std::int64_t used = 0;
    std::int64_t looked_at = 0;
    for (const Record& record : window.records) {
        if (looked_at >= limit)
            break;
        // Records of other sessions are passed over without counting or moving the cursor. With
        // after_id 10, limit 2 and records 11 (another session), 12, 13 and 14, the walk looks at
        // 12 and 13 and ends with next_after_id 13.
        if (record.id <= after_id || (only && record.session_id != only->id))
            continue;
        const PresentedRecord shown = present_record(record, ws.session(record.session_id), window);
        if (!shown.hidden) {
            Json item = record_item(ws, window, record, shown.plain, false);
            std::int64_t size = item_size(item);
            // Leaving the loop here skips the cursor update below. With 3000000 bytes used, an
            // item of 200000 would exceed 3145728, so it is left for the next page.
            if (used + size > RECORD_PAGE_BUDGET_BYTES) {
                if (!page.items.empty())
                    break;  // the next read starts at this record
                // An item too large for an empty page would stop the cursor for good, so it goes
                // out without its content and the walk moves past it.
                item = record_item(ws, window, record, shown.plain, true);
                size = item_size(item);
            }
            used += size;
            page.items.push_back(std::move(item));
        }
        page.next_after_id = record.id;
        ++looked_at;
    }
    return page;
}

// UTF-16 index reached from `from` after `count` code points, or the end.
// A lone surrogate counts as one code point, as in code_point_length.
qsizetype advance_code_points(QStringView text, qsizetype from, std::int64_t count)
{
    qsizetype i = from;
    for (; i < text.size() && count > 0; --count) {
        // For "a", a surrogate pair and "b", two code points from index 0 lead through 1 to 3, so
        // a slice never splits the pair.
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        i += pair ? 2 : 1;
    }
    return i;
}

struct Slice {
    std::int64_t total = 0;
    Json part;
};

Slice text_slice(QStringView text, std::int64_t offset, std::int64_t length)
{
    // An offset past the end puts both ends at the text's size; the part is then empty while the
    // total is still reported.
    const qsizetype begin = advance_code_points(text, 0, offset);
    const qsizetype end = advance_code_points(text, begin, length);
    return {code_point_length(text), utf8(text.sliced(begin, end - begin))};
}

Slice raw_slice(const QByteArray& raw, std::int64_t offset, std::int64_t length)
{
    const std::int64_t total = raw.size();
    // Clamping the start first keeps total - begin from going negative. Of 10 bytes, offset 8 and
    // length 5 give 2 bytes, and offset 50 gives none.
    const std::int64_t begin = std::min(offset, total);
    const std::int64_t count = std::min(length, total - begin);
    return {total, utf8(hex_pairs(raw.sliced(begin, count)))};
}

// The checked arguments of a slice.
struct RangeQuery {
    std::int64_t record_id = 0;
    bool raw = false;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::optional<std::string> expected_view_key;
};

// Checks the arguments as a whole: one bad value rejects the query, and absent ones take their
// defaults before the check. An offset has no upper limit here, since the slices clamp it.
std::optional<RangeQuery> range_query(const Json& args)
{
    const auto record_id = whole_number(arg(args, "record_id"));
    const Json field = arg(args, "field", "text");
    const auto offset = whole_number(arg(args, "offset", 0));
    const auto length = whole_number(arg(args, "length", RANGE_LENGTH_DEFAULT));
    const Json expected = arg(args, "expected_view_key");
    // Each optional is tested before it is dereferenced, so the order of these conditions matters.
    if (!record_id || *record_id < 1 || (field != "text" && field != "raw") || !offset || *offset < 0
        || !length || *length < 1 || *length > RECORD_RANGE_LENGTH
        || !(expected.is_null() || expected.is_string()))
        return std::nullopt;
    RangeQuery query{*record_id, field == "raw", *offset, *length, std::nullopt};
    if (expected.is_string())
        query.expected_view_key = expected.get<std::string>();
    return query;
}

}  // namespace

QString _record_view_key(const Workspace& ws, const ViewWindow& window, const Record& record)
{
    // While the session exists its current settings decide; the flags stored in the record count
    // once the session is gone.
    const Session* owner = ws.session(record.session_id);
    // The same choice of character set and flags as the presentation makes.
    const QString codec = record.codec && !record.codec->isEmpty() ? *record.codec
                          : owner && !owner->codec.isEmpty()       ? owner->codec
                                                                   : QStringLiteral("utf-8");
    // A JSON array keeps neighbouring values apart, which plain joining would not. Changing the
    // order or the set of values changes every key, so keys that agents hold would be reported as
    // stale.
    const Json parts = Json::array(
        {record.id, utf8(record.session_id), utf8(window.id), window.hex_view, window.hide_empty, utf8(codec),
         owner ? owner->show_invisible : record.show_invisible, owner ? owner->show_ansi : record.show_ansi});
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(dump_line_ascii(parts)),
                                                       QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(16));
}

Json read_records(const Workspace& ws, const Json& args)
{
    const auto after_id = cursor_number(arg(args, "after_id", 0));
    const auto limit = cursor_number(arg(args, "limit", 100));
    if (!after_id || *after_id < 0 || !limit || *limit < 1 || *limit > PAGE_LIMIT_MAX)
        return failure("bad_cursor");

    // Null means no filter, while an id that names no session is an error rather than an
    // unfiltered read.
    const Json session_id = arg(args, "session_id");
    const Session* only = session_named(ws, session_id);
    if (!session_id.is_null() && !only)
        return failure("not_found");

    const Json window_id = arg(args, "window_id");
    // The window named in the arguments comes first, then the session's own window, then the
    // current one.
    const ViewWindow* window = truthy(window_id)      ? window_named(ws, window_id)
                               : only                 ? ws.window(only->window_id)
                               : ws.current_window_id ? ws.window(*ws.current_window_id)
                                                      : nullptr;
    if (!window)
        return failure("not_found");
    // The session's records are sought in its own window, so the mismatch is reported instead of
    // answered with a page that looks merely empty.
    if (only && only->window_id != window->id)
        return failure("bad_arguments");

    Page page = collect_page(ws, *window, only, *after_id, *limit);
    // Hidden records count here as well, so has_more can be true although the next page turns out
    // to have no items; its cursor still advances.
    const bool has_more = std::any_of(
        window->records.begin(), window->records.end(), [&](const Record& record) {
            return record.id > page.next_after_id && (!only || record.session_id == only->id);
        });
    // The gap tells that records after the cursor may already be removed: with 40 as the last
    // removed id, after_id 25 gives true and after_id 40 gives false.
    return {{"ok", true},
            {"records", std::move(page.items)},
            {"window_id", utf8(window->id)},
            {"oldest_id", record_id_or_null(window->records, false)},
            {"latest_id", record_id_or_null(window->records, true)},
            {"gap", *after_id < window->last_removed_record_id},
            {"next_after_id", page.next_after_id},
            {"has_more", has_more},
            {"retention", "current_reading_area_only"}};
}

Json read_record_range(const Workspace& ws, const Json& args)
{
    const std::optional<RangeQuery> query = range_query(args);
    if (!query)
        return failure("bad_range");
    const ViewWindow* window = window_named(ws, arg(args, "window_id"));
    if (!window)
        return failure("not_found");
    const auto found = std::find_if(window->records.begin(), window->records.end(),
                                    [&](const Record& r) { return r.id == query->record_id; });
    // An id up to the last removed one is answered as gone; a higher one was not removed from this
    // window and is simply not found.
    if (found == window->records.end())
        return failure(query->record_id <= window->last_removed_record_id ? "record_gone" : "not_found");
    const Record& record = *found;

    const QString view_key = _record_view_key(ws, *window, record);
    // Compared before the hidden check, so a caller with an old key hears that the view changed
    // even if the record is now hidden.
    if (query->expected_view_key && *query->expected_view_key != utf8(view_key))
        return failure_with_key("stale_view", view_key);

    // Raw bytes need the presentation only to learn whether the view hides them.
    std::optional<PresentedRecord> shown;
    // A text query always enters this branch, which is what allows shown to be dereferenced for
    // the text slice below.
    if (!query->raw || (window->hide_empty && !window->hex_view)) {
        shown = present_record(record, ws.session(record.session_id), *window);
        if (shown->hidden)
            return failure_with_key("record_hidden", view_key);
    }

    const Slice slice = query->raw ? raw_slice(record.raw, query->offset, query->length)
                                   : text_slice(shown->plain, query->offset, query->length);
    // Written so that offset + length cannot overflow for a huge offset.
    const std::int64_t next_offset = query->offset >= slice.total
                                         ? slice.total
                                         : std::min(slice.total, query->offset + query->length);
    return {{"ok", true},
            {"window_id", utf8(window->id)},
            {"record_id", record.id},
            {"field", query->raw ? "raw" : "text"},
            {"offset", query->offset},
            {"total_length", slice.total},
            {"next_offset", next_offset},
            {"view_key", utf8(view_key)},
            {query->raw ? "hex" : "text", slice.part}};
}

}  // namespace nv
