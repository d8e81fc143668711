// Records: making them from received and sent bytes, keeping each window
// within its lines, the history of sent texts, and the text forms of a record.

#include "stream/codec.h"
#include "stream/render.h"
#include "stream/timefmt.h"
#include "text_rules.h"
#include "workspace/record_view.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <limits>

namespace nv {

namespace {

QString rx_name() { return QStringLiteral("rx"); }
QString tx_name() { return QStringLiteral("tx"); }
QString complete_status() { return QStringLiteral("complete"); }
bool is_tx(const Record& record) { return record.direction == u"tx"; }

// Labels of unfinished writes; the same in both interface languages.
struct TxStatusLabel {
    QLatin1StringView status;
    const char16_t* label;
};
constexpr std::array<TxStatusLabel, 3> TX_STATUS_LABELS{{
    {QLatin1StringView("unknown"), u"完成量未知"},
    {QLatin1StringView("partial"), u"部分完成"},
    {QLatin1StringView("cancelled"), u"已取消"},
}};

QString tx_status_label(const QString& status)
{
    for (const TxStatusLabel& entry : TX_STATUS_LABELS)
        if (entry.status == status)
            return QString::fromUtf16(entry.label);
    return status;
}

// The style in force after the record's bytes, from its start style. Bytes
// without ESC hold no escape sequence in any of the character sets, so most
// records need no decoding.
constexpr QStringView UTF8_NAME(u"utf-8");  // its size known at compile time

Style end_style(const Record& record)
{
    if (!record.raw.contains('\x1b'))
        return record.ansi_start;
    const QString codec = record.codec.value_or(QStringLiteral("utf-8"));
    // ASCII is its own UTF-8 text: the common case needs no decoder.
    const bool ascii = codec == UTF8_NAME
                       && std::all_of(record.raw.begin(), record.raw.end(), [](char c) { return c >= 0; });
    const QString text = ascii ? QString::fromLatin1(record.raw)
                               : decode_bytes(record.raw, codec, record.utf16_be, record.utf16_offset);
    return ansi_end_style(text, record.ansi_start);
}

// Parts joined by single blanks, ended by a line feed; empty parts other than
// the body are left out.
QString join_line(const std::optional<QString>& time, const QString& label, const QString& mark,
                  const QString& body)
{
    QString line;
    for (const QString* part : {time ? &*time : nullptr, &label, &mark}) {
        if (part && !part->isEmpty()) {
            line += *part;
            line += u' ';
        }
    }
    line += body;
    line += u'\n';
    return line;
}

// Assigns unless `to` already holds the very text of `from`: a recycled
// record keeps its session's strings without touching their shared counts.
void share(QString& to, const QString& from)
{
    if (to.constData() != from.constData() || to.size() != from.size())
        to = from;
}

void share(std::optional<QString>& to, const QString& from)
{
    if (to)
        share(*to, from);
    else
        to = from;
}

}  // namespace

// ---- making records --------------------------------------------------------

// `record` may be a recycled one (next_slot): every field is set, and its
// former bytes are left in `source` for reuse.
void Workspace::make_record(Record& record, Session& session, bool tx, RecordSource& source,
                            const WallTime& made)
{
    record.id = ++_seq;
    share(record.session_id, session.id);
    share(record.window_id, session.window_id);
    share(record.direction, tx ? tx_name() : rx_name());
    record.raw.swap(source.raw);
    record.break_len = source.break_len;
    record.when = source.when.value_or(made);
    record.frozen_name.reset();
    record.frozen_color.reset();
    record.frozen_mark.reset();
    record.utf16_be = source.utf16_be;
    record.frame_id = source.frame_id;
    record.utf16_offset = source.utf16_offset;
    share(record.codec, source.codec ? *source.codec : session.codec);
    record.last_when = source.last_when ? source.last_when : source.when;
    record.first_ms = source.first_ms;
    record.last_ms = source.last_ms;
    record.created_when = made;
    share(record.tx_status, complete_status());
    record.request_id.reset();
    record.queued_when.reset();
    record.started_when.reset();
    std::optional<Style>& state = tx ? session.ansi_states.tx : session.ansi_states.rx;
    record.ansi_start = state.value_or(Style{});
    record.show_invisible = session.show_invisible;
    record.show_ansi = session.show_ansi;
    state = end_style(record);
}

// The slot of a new record at the back of a window; once the window is
// full, its oldest record's, so that a busy port neither frees nor builds a
// record per line.
Record& Workspace::next_slot(ViewWindow& window) const
{
    Ring<Record>& records = window.records;
    const std::size_t limit = line_limit();
    if (limit == 0 || records.size() < limit)
        return records.emplace_back();
    window.last_removed_record_id = records.front().id;
    return records.recycle_front();
}

// Appends a new record to its window, which keeps only the newest max_lines.
void Workspace::store(const Record& record)
{
    ViewWindow* target = window(record.window_id);
    if (!target)
        return;
    reserve_records(*target, 1);
    next_slot(*target) = record;
    trim(*target);
}

void Workspace::reserve_records(ViewWindow& window, std::size_t arriving) const
{
    // All the slots a full window needs at once, while it holds few records to
    // move: growing by doubling later would move thousands of them in one tick,
    // and every window of a multi-port stream grows in the same one. A full
    // window makes its new records in its oldest ones' slots (next_slot), so
    // no more are needed, and none is moved then either.
    const std::size_t limit = line_limit();
    window.records.reserve(limit > 0 ? std::max(limit, window.records.size())
                                     : window.records.size() + arriving);
}

std::size_t Workspace::line_limit() const { return static_cast<std::size_t>(std::max(prefs.max_lines, 0)); }

void Workspace::trim(ViewWindow& window) const
{
    const std::size_t limit = line_limit();
    if (window.records.size() <= limit)
        return;
    const auto surplus = static_cast<std::ptrdiff_t>(window.records.size() - limit);
    window.last_removed_record_id = window.records[static_cast<std::size_t>(surplus - 1)].id;
    window.records.pop_front(static_cast<std::size_t>(surplus));
}

void Workspace::set_hold_controls(Session& session) const
{
    const ViewWindow* shown_in = window(session.window_id);
    session.framer.hold_controls = session.show_ansi && !session.show_invisible
                                   && !(shown_in && shown_in->hex_view);
}

std::size_t Workspace::received(Session& session, std::vector<Chunk>& chunks, std::vector<Record>* made)
{
    if (chunks.empty())
        return 0;
    const WallTime created = now();  // the records of one arrival are made together
    // One window takes them all; trimming once after the last leaves the same
    // newest max_lines as trimming after each.
    ViewWindow* target = window(session.window_id);
    if (target)
        reserve_records(*target, chunks.size());
    if (made)
        made->reserve(made->size() + chunks.size());
    std::optional<Record> unshown;  // made without a window all the same: ids and styles move on
    if (!target && !made)
        unshown.emplace();
    for (Chunk& chunk : chunks) {
        RecordSource source{std::move(chunk.raw), chunk.break_len, chunk.utf16_be,  chunk.frame_id,
                            chunk.utf16_offset,   chunk.when,      chunk.last_when, chunk.first_ms,
                            chunk.last_ms,        std::nullopt};
        Record& record = target ? next_slot(*target) : made ? made->emplace_back() : *unshown;
        make_record(record, session, false, source, created);
        session.framer.reuse(std::move(source.raw));  // a recycled record's own bytes
        if (target && made)
            made->push_back(record);
    }
    if (target)
        trim(*target);
    return chunks.size();
}

std::vector<Record> Workspace::received(Session& session, std::vector<Chunk> chunks)
{
    std::vector<Record> made;
    received(session, chunks, &made);
    return made;
}

std::vector<Record> Workspace::ingest(QStringView sid, QByteArrayView data, double now_ms,
                                      std::optional<WallTime> observed_at)
{
    std::vector<Record> made;
    receive(sid, data, now_ms, observed_at, &made);
    return made;
}

std::size_t Workspace::receive(QStringView sid, QByteArrayView data, double now_ms,
                               std::optional<WallTime> observed_at, std::vector<Record>* made)
{
    Session* target = session(sid);
    if (!target || data.isEmpty())
        return 0;
    target->rx_bytes += data.size();
    set_hold_controls(*target);
    _arrived.clear();
    target->framer.push(data, now_ms, observed_at ? *observed_at : now(), _arrived);
    return received(*target, _arrived, made);
}

std::vector<Record> Workspace::poll(double now_ms, const QSet<QString>& skip_sids,
                                    const QHash<QString, double>& observed_until)
{
    std::vector<Record> made;
    for (Session& s : sessions) {
        if (!s.connected() || skip_sids.contains(s.id))
            continue;
        const auto observed = observed_until.constFind(s.id);
        const double boundary = observed == observed_until.constEnd() ? now_ms : std::min(now_ms, *observed);
        set_hold_controls(s);
        if (std::optional<Chunk> cut = s.framer.poll(boundary)) {
            std::vector<Chunk> one;
            one.push_back(std::move(*cut));
            for (Record& record : received(s, std::move(one)))
                made.push_back(std::move(record));
        }
    }
    return made;
}

std::vector<Record> Workspace::flush_session(QStringView sid)
{
    Session* target = session(sid);
    if (!target)
        return {};
    std::vector<Chunk> rest;
    if (std::optional<Chunk> cut = target->framer.flush())
        rest.push_back(std::move(*cut));
    return received(*target, std::move(rest));
}

std::optional<Record> Workspace::note_tx(QStringView sid, const QByteArray& raw, int break_len,
                                         std::optional<WallTime> observed_at,
                                         std::optional<double> mono_seconds,
                                         const std::optional<QString>& codec, const TxWrite& write)
{
    Session* target = session(sid);
    if (!target)
        return std::nullopt;
    target->tx_bytes += raw.size();
    RecordSource source;
    source.raw = raw;
    source.break_len = break_len;
    source.when = observed_at;
    if (mono_seconds) {
        source.first_ms = *mono_seconds * 1000.0;
        source.last_ms = source.first_ms;
    }
    source.codec = codec;
    Record record;
    make_record(record, *target, true, source, now());
    record.tx_status = write.status;
    record.request_id = write.request_id;
    record.queued_when = write.queued_when;
    record.started_when = write.started_when;
    store(record);
    return record;
}

OpResult Workspace::set_max_lines(std::int64_t value)
{
    if (value < MAX_LINES_MIN || value > MAX_LINES_MAX)
        return err(QStringLiteral("bad_max_lines"));
    prefs.max_lines = static_cast<int>(value);
    for (ViewWindow& w : windows)
        trim(w);
    return ok();
}

OpResult Workspace::clear_window(QStringView wid)
{
    ViewWindow* target = window(wid);
    if (!target)
        return err(QStringLiteral("bad_window"));
    QSet<QString> had;
    for (const Record& r : target->records)
        had.insert(r.session_id);
    if (!target->records.empty())
        target->last_removed_record_id = target->records.back().id;
    target->records.clear();

    // Byte counters restart only once no window shows anything of the session.
    QSet<QString> still_shown;
    for (const ViewWindow& w : windows)
        for (const Record& r : w.records)
            still_shown.insert(r.session_id);
    for (const QString& sid : had) {
        Session* s = session(sid);
        if (s && !still_shown.contains(sid)) {
            s->rx_bytes = 0;
            s->tx_bytes = 0;
        }
    }
    return ok();
}

// ---- history ---------------------------------------------------------------

void Workspace::remember_history(QStringView sid, const QString& text)
{
    Session* target = session(sid);
    if (!target)
        return;
    target->history_pos.reset();
    if (!target->history.isEmpty() && target->history.constLast() == text)
        return;
    target->history.append(text);
    if (target->history.size() > HISTORY_LIMIT)
        target->history.remove(0, target->history.size() - HISTORY_LIMIT);
}

std::optional<QString> Workspace::history_up(QStringView sid)
{
    Session* target = session(sid);
    if (!target || target->history.isEmpty())
        return std::nullopt;
    const int newest = static_cast<int>(target->history.size()) - 1;
    const int pos = target->history_pos ? std::clamp(*target->history_pos - 1, 0, newest) : newest;
    target->history_pos = pos;
    return target->history.at(pos);
}

std::optional<QString> Workspace::history_down(QStringView sid)
{
    Session* target = session(sid);
    if (!target || !target->history_pos)
        return std::nullopt;
    const int next = *target->history_pos + 1;
    if (next < 0 || next >= target->history.size()) {
        target->history_pos.reset();
        return QString();  // past the newest entry: the input is emptied
    }
    target->history_pos = next;
    return target->history.at(next);
}

// ---- labels and text forms -------------------------------------------------

QString Workspace::shown_label(const Session& session)
{
    if (session.name_display == u"port")
        return session.port;
    if (session.name_display == u"hide")
        return {};
    return session.name;
}

std::pair<QString, QString> Workspace::display_name(const Record& record) const
{
    if (const Session* s = session(record.session_id))
        return {shown_label(*s), s->color};
    QString label = record.frozen_name.value_or(QString());
    if (label.isEmpty())
        label = record.session_id;
    return {label, record.frozen_color ? *record.frozen_color : QString(PALETTE[0])};
}

QString Workspace::direction_mark(const Record& record, const QString& fallback_rx,
                                  const QString& fallback_tx) const
{
    const bool tx = is_tx(record);
    QString mark;
    if (const Session* s = session(record.session_id))
        mark = tx ? s->mark_tx : s->mark_rx;
    else if (record.frozen_mark)
        mark = *record.frozen_mark;
    else
        mark = tx ? fallback_tx : fallback_rx;
    if (tx && record.tx_status != u"complete")
        mark += QStringLiteral(" [") + tx_status_label(record.tx_status) + u']';
    return mark;
}

bool Workspace::is_hidden(const ViewWindow& window, const Record& record) const
{
    if (!window.hide_empty || window.hex_view)
        return false;  // nothing to render: no record can be hidden
    return present_record(record, session(record.session_id), window).hidden;
}

std::optional<QString> Workspace::window_log_line(const Record& record) const
{
    const ViewWindow* shown_in = window(record.window_id);
    if (!shown_in)
        return std::nullopt;
    const PresentedRecord shown = present_record(record, session(record.session_id), *shown_in);
    if (shown.hidden)
        return std::nullopt;
    std::optional<QString> time;
    if (shown_in->show_time)
        time = format_time(record.when, prefs.time_format);
    return join_line(time, display_name(record).first, direction_mark(record), shown.plain);
}

std::optional<QString> Workspace::log_line(const Record& record, const QString& mark_rx,
                                           const QString& mark_tx) const
{
    const Session* s = session(record.session_id);
    if (!s)
        return std::nullopt;
    LogLineOptions line;
    line.when = record.when;
    line.time_format = prefs.time_format;
    line.with_time = s->log_time;
    line.name = shown_label(*s);
    line.mark = direction_mark(record, mark_rx, mark_tx);
    line.raw = record.raw;
    line.break_len = record.break_len;
    line.codec = record.codec.value_or(s->codec);
    line.keep_ansi = s->log_ansi;
    line.utf16_be = record.utf16_be;
    line.utf16_offset = record.utf16_offset;
    return format_log_line(line);
}

QString Workspace::export_text(QStringView wid, const QString& mark_rx, const QString& mark_tx) const
{
    const ViewWindow* target = window(wid);
    if (!target)
        return {};
    QString text;
    for (const Record& record : target->records) {
        const PresentedRecord shown = present_record(record, session(record.session_id), *target);
        if (shown.hidden)
            continue;
        text += join_line(format_time(record.when, prefs.time_format), display_name(record).first,
                          direction_mark(record, mark_rx, mark_tx), shown.plain);
    }
    return text;
}

// ---- line count ------------------------------------------------------------

Workspace::LineCache::Key Workspace::line_key(const ViewWindow& window) const
{
    LineCache::Key key{window.hex_view, window.hide_empty, {}};
    key.sessions.reserve(sessions.size());
    for (const Session& s : sessions)
        key.sessions.push_back({s.id, s.show_invisible, s.show_ansi});
    return key;
}

void Workspace::refresh_line_cache(const ViewWindow& window, LineCache& cache) const
{
    LineCache::Key key = line_key(window);
    if (key != cache.key) {
        cache = LineCache{};
        cache.key = std::move(key);
    }
    // Records that trimming or clearing removed leave the count.
    const std::int64_t oldest = window.records.empty() ? std::numeric_limits<std::int64_t>::max()
                                                       : window.records.front().id;
    while (!cache.visible.empty() && cache.visible.front().record_id < oldest) {
        const LineCache::Entry& gone = cache.visible.front();
        --cache.counts[gone.session_id][static_cast<std::size_t>(gone.direction)];
        cache.visible.pop_front();
    }
    // Records made since the last look join it.
    auto fresh = window.records.end();
    while (fresh != window.records.begin() && std::prev(fresh)->id > cache.newest_examined)
        --fresh;
    for (; fresh != window.records.end(); ++fresh) {
        if (is_hidden(window, *fresh))
            continue;
        const int direction = is_tx(*fresh) ? 1 : 0;
        cache.visible.push_back({fresh->id, fresh->session_id, direction});
        ++cache.counts[fresh->session_id][static_cast<std::size_t>(direction)];
    }
    cache.newest_examined = window.records.empty() ? 0 : window.records.back().id;
}

std::int64_t Workspace::line_count(QStringView sid, QStringView direction)
{
    if (direction != u"rx" && direction != u"tx")
        return 0;
    const std::size_t index = direction == u"tx" ? 1 : 0;
    const QString key = sid.toString();
    std::int64_t total = 0;
    for (const ViewWindow& w : windows) {
        LineCache& cache = _line_cache[w.id];
        refresh_line_cache(w, cache);
        const auto counted = cache.counts.constFind(key);
        if (counted != cache.counts.constEnd())
            total += (*counted)[index];
    }
    return total;
}

}  // namespace nv
