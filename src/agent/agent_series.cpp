// Send series and captures of the agent controller.
//
// A confirmed series queues one send operation at a time, as "send" does, on
// a 50 ms timer that belongs to the task, so it keeps its pace whichever
// host is attached. A fixed series runs in the port process; here
// it is only started, cancelled and counted from the worker's reports.

#include "agent/agent_controller.h"

#include "capture/capture_write.h"
#include "codec_error.h"
#include "paths.h"
#include "private_files.h"
#include "serial/process_worker.h"
#include "serial/serial_repeat.h"
#include "stream/codec.h"
#include "text_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace nv {
namespace {

// Period of the timer a confirmed series runs on. Ticks only look whether the next write is due,
// so an interval that is no multiple of 50 is rounded up: with 120 ms, the ticks at 50 and 100 ms
// do nothing and the one at 150 ms sends.
constexpr int SERIES_TICK_MS = 50;
constexpr std::int64_t SERIES_MAX_INTERVAL_MS = 60000;
constexpr qsizetype MAX_REQUEST_KEY = 128;
constexpr QLatin1StringView CONFIRMED("confirmed");
constexpr QLatin1StringView FIXED("fixed");
constexpr QLatin1StringView RUNNING("running");
constexpr QLatin1StringView CANCELLING("cancelling");
constexpr QLatin1StringView WORKER_LOST("worker_lost");
constexpr QLatin1StringView CAPTURE_SUFFIX(".uartcap");
// The writer creates the file before it starts the sources; the whole wait
// stays within what a pipe client waits for its reply.
constexpr double CAPTURE_FILE_SECONDS = 5;
constexpr double CAPTURE_START_SECONDS = 8;

// What each cadence allows.
struct Cadence {
    QLatin1StringView name;
    std::int64_t max_count;
    std::int64_t min_interval_ms;
    std::int64_t max_span_ms;  // (count - 1) x interval
};

// A confirmed series needs no span limit of its own, as 99 gaps of 60000 ms are its longest. A
// fixed one is held to 3600000 ms: at 60000 ms per gap, a count of 61 passes the span test (60 x
// 60000) and 62 does not.
constexpr std::array<Cadence, 2> CADENCES{{
    {CONFIRMED, 100, 50, std::numeric_limits<std::int64_t>::max()},
    {FIXED, SERIES_MAX_COUNT, REPEAT_MIN_MS, 3600000},
}};

constexpr std::array<QLatin1StringView, 3> CAPTURE_DIRECTIONS{
    QLatin1StringView("all"), QLatin1StringView("rx"), QLatin1StringView("tx")};

Json failure(const char* code) { return Json{{"ok", false}, {"error", code}}; }

Json failure(const char* code, const char* field, const QString& text)
{
    return Json{{"ok", false}, {"error", code}, {field, utf8(text)}};
}

// A value that is not a string reads as an empty text, so a caller that must tell the two apart
// checks the type first.
QString json_text(const Json& value)
{
    return value.is_string() ? from_utf8(value.get_ref<const std::string&>()) : QString();
}

// Matches the exact, case-sensitive name. The pointer leads into the static table, so it stays
// valid and nobody frees it.
const Cadence* cadence_named(const Json& value)
{
    if (!value.is_string())
        return nullptr;
    const QString name = json_text(value);
    const auto found = std::find_if(CADENCES.begin(), CADENCES.end(),
                                    [&](const Cadence& cadence) { return name == cadence.name; });
    return found == CADENCES.end() ? nullptr : &*found;
}

// A new task from the command's arguments; null when an option is out of
// bounds or of the wrong type.
std::unique_ptr<SeriesTask> series_from_args(const Json& args, const QString& sid)
{
    // `at` throws on an absent key, so every argument read here must be present in `args`; an
    // option left out does not fall back to a default.
    const Cadence* cadence = cadence_named(args.at("cadence"));
    const std::optional<std::int64_t> count = whole_number(args.at("count"));
    const std::optional<std::int64_t> interval = whole_number(args.at("interval_ms"));
    const Json& mode = args.at("mode");
    const Json& exact_hex = args.at("exact_hex");
    const Json& text = args.at("text");
    if (!cadence || !count || !interval || !mode.is_string() || !exact_hex.is_boolean() || !text.is_string())
        return nullptr;
    auto task = std::make_unique<SeriesTask>();
    task->session_id = sid;
    task->cadence = cadence->name;
    task->count = *count;
    task->interval_ms = *interval;
    task->mode = json_text(mode);
    task->exact_hex = exact_hex.get<bool>();
    task->text = json_text(text);
    // The order of the tests matters: the span product is formed only after count and interval
    // have both passed their own limits, so huge arguments are refused before they are multiplied.
    const bool bounded = task->count >= 1 && task->count <= cadence->max_count
                         && task->interval_ms >= cadence->min_interval_ms
                         && task->interval_ms <= SERIES_MAX_INTERVAL_MS
                         && (task->count - 1) * task->interval_ms <= cadence->max_span_ms;
    const bool known_mode = task->mode == u"text" || task->mode == u"hex";
    // Exact hex is an option of the hex mode only; with mode "text" it is refused rather than
    // ignored.
    const bool hex_ok = !task->exact_hex || task->mode == u"hex";
    if (!bounded || !known_mode || !hex_ok || code_point_length(task->text) > MAX_SEND_TEXT)
        return nullptr;
    return task;
}

// Null stays absent; anything but a text of 1 to 128 characters is refused.
bool read_request_key(const Json& value, std::optional<QString>& key)
{
    // `key` is left as it was, and the series then starts without protection against a repeated
    // request. An empty text is not treated this way: it is refused below.
    if (value.is_null())
        return true;
    if (!value.is_string())
        return false;
    const QString text = json_text(value);
    const qsizetype length = code_point_length(text);
    if (length < 1 || length > MAX_REQUEST_KEY)
        return false;
    key = text;
    return true;
}

// Everything that makes two requests the same series, compared as a whole when a request key comes
// again. The key itself stays out. An option added to the task that changes what is sent belongs
// here too, or a request that differs in it would be answered with the old task.
Json fingerprint(const SeriesTask& task)
{
    return Json::array({utf8(task.session_id), utf8(task.text), task.count, task.interval_ms, utf8(task.mode),
                        task.exact_hex, utf8(task.cadence)});
}

// Id128 gives 32 hex digits without braces or hyphens.
QString new_task_id() { return QUuid::createUuid().toString(QUuid::Id128); }

Json series_snapshot(const SeriesTask& task)
{
    Json out{{"ok", true},
             {"task_id", utf8(task.id)},
             {"session_id", utf8(task.session_id)},
             {"cadence", utf8(task.cadence)},
             {"state", utf8(task.state)},
             {"count", task.count}};
    // A fixed series has no operations on this side, so its numbers are the counters filled from
    // the worker's reports, and the answer carries no operation ids.
    if (task.cadence == FIXED) {
        out["queued"] = task.queued;
        out["confirmed"] = task.confirmed;
        out["skipped"] = task.skipped;
        out["error"] = utf8(task.error);
        out["repeat_generation"] = task.repeat_generation;
        return out;
    }
    Json ids = Json::array();
    for (const QString& id : task.operations)
        ids.push_back(utf8(id));
    // Counts every operation queued so far, the confirmed ones included: with three queued and two
    // of them complete, this is 3 and "confirmed" is 2.
    out["queued"] = static_cast<std::int64_t>(task.operations.size());
    out["confirmed"] = task.confirmed;
    out["operation_ids"] = std::move(ids);
    out["error"] = utf8(task.error);
    return out;
}

// Marks an answer to a start request: true when an earlier task was found by its key, false when a
// new one was made. Status and cancel answers do not carry the field.
Json with_deduplicated(Json snapshot, bool deduplicated)
{
    snapshot["deduplicated"] = deduplicated;
    return snapshot;
}

// Leaves "running"/"cancelling" for good; the timer has nothing left to tick.
void end_series(SeriesTask& task, const QString& state, const QString& error = {})
{
    // An empty `error` keeps the one already stored, so the failure of a single write in a fixed
    // series is still shown after the series has ended.
    task.state = state;
    if (!error.isEmpty())
        task.error = error;
    // Only a confirmed series has a timer; for a fixed one the pointer is null.
    if (task.timer)
        task.timer->stop();
}

// The bytes and metadata of each write of a fixed series, built as a queued
// send builds them. Throws CodecError.
struct SeriesPayload {
    QByteArray bytes;
    Json metadata;
};

SeriesPayload series_payload(const Session& session, const SeriesTask& task)
{
    const TxOptions options{session.codec, task.mode, session.escape, session.append, session.show_invisible};
    SeriesPayload payload;
    // Exact hex is sent just as parsed, without the session's escape and append settings; every
    // other text goes through them in `build_tx`. For the same reason its break length is 0 in the
    // metadata.
    payload.bytes = task.exact_hex ? parse_hex(task.text) : build_tx(task.text, options);
    // A text can pass the option checks and still yield no bytes. That is refused here, before a
    // plan reaches the worker, and the caller reports it as "bad_input".
    if (payload.bytes.isEmpty())
        throw CodecError(QStringLiteral("empty"));
    payload.metadata = Json{{"break_len", task.exact_hex ? 0 : tx_break_len(options)},
                            {"history", nullptr},
                            {"codec", utf8(session.codec)}};
    return payload;
}

// The status of a finished series as the worker reports it; anything else is unknown.
QString final_series_state(const QString& status)
{
    for (const QLatin1StringView known : {SERIES_COMPLETED, SERIES_CANCELLED, SERIES_FAILED, SERIES_UNKNOWN})
        if (status == known)
            return known;
    return SERIES_UNKNOWN;
}

// Leaves `into` unchanged when the key is missing or its value is not a whole number, so a report
// with gaps in it does not wipe the tallies kept so far.
void take_count(const Json& details, const char* key, std::int64_t& into)
{
    if (!details.is_object() || !details.contains(key))
        return;
    if (const std::optional<std::int64_t> value = whole_number(details.at(key)))
        into = *value;
}

// "capture_" local date and time, "_" and 8 hex digits, in the data folder's "captures".
QString default_capture_path()
{
    const QString folder = QDir(data_home()).filePath(QStringLiteral("captures"));
    try_make_private_folder(folder);  // a folder that cannot be made fails the capture's start
    const DateTimeFields now = local_fields(wall_now());
    // Zero padding keeps each field at a fixed width (month 3 becomes "03"), so names sort by
    // time. The random digits at the end keep two captures of the same second apart.
    const QString name = QStringLiteral("capture_%1%2%3_%4%5%6_%7")
                             .arg(now.year, 4, 10, QLatin1Char('0'))
                             .arg(now.month, 2, 10, QLatin1Char('0'))
                             .arg(now.day, 2, 10, QLatin1Char('0'))
                             .arg(now.hour, 2, 10, QLatin1Char('0'))
                             .arg(now.minute, 2, 10, QLatin1Char('0'))
                             .arg(now.second, 2, 10, QLatin1Char('0'))
                             .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    return QDir(folder).filePath(name + CAPTURE_SUFFIX);
}

// The absolute path with its folder's links resolved, when it names a new
// ".uartcap" file in an existing folder; else absent. A NUL would end the name
// the system sees before the suffix that was checked.
std::optional<QString> resolve_capture_path(const QString& path)
{
    if (is_blank(path) || path.contains(QChar(u'\0')))
        return std::nullopt;
    const QFileInfo given(path);
    // Only the folder is made canonical. The file must not exist yet, and `canonicalFilePath`
    // returns an empty text for a missing path, which is also how a missing folder is noticed. A
    // relative path is taken from the process's current directory.
    const QString folder = QFileInfo(given.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return std::nullopt;
    // A path that ends in a slash has an empty file name, so this names the folder itself and is
    // refused below as already existing.
    const QFileInfo resolved(QDir(folder).filePath(given.fileName()));
    // A dangling link counts as taken: the capture would write where it points.
    if (resolved.exists() || resolved.isSymLink())
        return std::nullopt;
    if (!resolved.fileName().endsWith(CAPTURE_SUFFIX, Qt::CaseInsensitive))
        return std::nullopt;
    return resolved.absoluteFilePath();
}

// A list of distinct session ids, or absent.
std::optional<QStringList> capture_sessions(const Json& value)
{
    if (!value.is_array() || value.empty())
        return std::nullopt;
    QStringList ids;
    // The set only finds repeats; the list keeps the caller's order, which becomes the order of
    // the capture's sources.
    QSet<QString> seen;
    for (const Json& item : value) {
        if (!item.is_string())
            return std::nullopt;
        const QString id = json_text(item);
        // A repeated id is refused, not dropped: the capture makes one source per id, so the same
        // worker would be attached twice.
        if (seen.contains(id))
            return std::nullopt;
        seen.insert(id);
        ids.append(id);
    }
    return ids;
}

Json capture_answer(const CaptureTask& task)
{
    Json out{{"ok", true}};
    // Kept in a named variable because `items()` only refers to the value it walks; a temporary
    // could be gone before the loop reads it.
    const Json snapshot = to_json(task.snapshot());
    for (const auto& [key, value] : snapshot.items())
        out[key] = value;
    return out;
}

}  // namespace

// ---- start, status, cancel -------------------------------------------------------------

Json AgentController::start_send_series(const Json& args)
{
    const QString sid = text_arg(args, "session_id");
    std::unique_ptr<SeriesTask> task = series_from_args(args, sid);
    if (!task)
        return failure("bad_series_options");
    if (!read_request_key(args.at("request_key"), task->request_key))
        return failure("bad_request_key");

    // This comes before the checks of the session, so a client that repeats a request after a lost
    // answer gets its task back even if the port has since disconnected or the series has ended.
    // The same key with, say, count 6 instead of 5 is a conflict.
    if (task->request_key) {
        const auto known = series_keys.find(*task->request_key);
        if (known != series_keys.end()) {
            if (known->second.first != fingerprint(*task))
                return failure("request_key_conflict");
            if (const SeriesTask* stored = find_series(known->second.second))
                return with_deduplicated(series_snapshot(*stored), true);
        }
    }

    const Session* session = _window->state().ws.session(sid);
    if (!session || !session->connected())
        return failure("source_disconnected");
    // A fixed series whose worker is gone stays live until a tick notices, and it has no timer to
    // tick it. Without this step it would block new series on the session with "series_active".
    _settle_fixed_series();
    // One live series per session, whatever its cadence; a cancelled one that has not ended yet
    // still counts where `live()` says so.
    const bool active = std::any_of(series_tasks.begin(), series_tasks.end(), [&](const auto& other) {
        return other->session_id == sid && other->live();
    });
    if (active)
        return failure("series_active");
    return task->cadence == FIXED ? _start_fixed_series(std::move(task))
                                  : _start_confirmed_series(std::move(task));
}

// Relies on `start_send_series` having just found the session connected, so the session pointer is
// used without a check. The worker can still be absent and is checked on its own.
Json AgentController::_start_fixed_series(std::unique_ptr<SeriesTask> task)
{
    HostState& host = _window->state();
    const Session* session = host.ws.session(task->session_id);
    SerialProcessWorker* worker = host.workers.find(task->session_id);
    // Both places are asked, because a repeat may be set on the session or already be planned in
    // the worker.
    if (session->repeat || (worker && worker->repeat_plan()))
        return failure("repeat_busy");
    const OpResult allowed = host.ws.can_send(task->session_id, false);
    if (!allowed.ok)
        return Json{{"ok", false}, {"error", utf8(allowed.code)}, {"detail", utf8(allowed.extra)}};
    // The bytes are built once, from the session's settings at this moment, and handed to the
    // worker. A confirmed series instead compares the settings again before each write.
    SeriesPayload payload;
    try {
        payload = series_payload(*session, *task);
    } catch (const CodecError& error) {
        return failure("bad_input", "message", error.code);
    }
    if (!worker)
        return failure("source_disconnected");
    // Comes after the checks that can refuse the request, since making room discards a finished
    // task whose status could still be asked for.
    if (!_make_room_for_series())
        return failure("task_limit");

    // The id must exist before the worker starts: its reports are matched to the task by this id
    // together with the repeat generation.
    task->id = new_task_id();
    try {
        task->repeat_generation = worker->start_series(payload.bytes, task->interval_ms, payload.metadata,
                                                       Json(task->count), task->id);
    } catch (const SerialError& error) {
        return failure("series_rejected", "message", error.text());
    }
    // Remembered to notice a replaced worker: after a reconnect the number differs and the series
    // counts as lost.
    task->worker_generation = worker_generation(task->session_id);
    // Stored only once the worker has accepted the plan. A rejected start leaves neither a task
    // nor a request key behind, so the same key can be tried again.
    SeriesTask& kept = _keep_series(std::move(task));
    _window->_sync_repeat_note(kept.session_id);
    return with_deduplicated(series_snapshot(kept), false);
}

Json AgentController::_start_confirmed_series(std::unique_ptr<SeriesTask> task)
{
    if (!_make_room_for_series())
        return failure("task_limit");
    const Session* session = _window->state().ws.session(task->session_id);
    task->id = new_task_id();
    // The session's fields at the start. Each later write compares them again, and any difference
    // ends the series with "config_changed".
    task->config = _window->fields_of(*session);
    task->timer = std::make_unique<QTimer>();
    task->timer->setInterval(SERIES_TICK_MS);
    SeriesTask& kept = _keep_series(std::move(task));
    SeriesTask* ticked = &kept;  // tasks are held by pointer, so the address stays
    // The timer is also the context of the connection, so erasing the task deletes the timer and
    // the connection together, and the slot cannot run on a deleted task.
    QObject::connect(kept.timer.get(), &QTimer::timeout, kept.timer.get(), [this, ticked] {
        try {
            tick_series(*ticked);
        } catch (const std::exception& error) {  // nothing may leave the slot
            qWarning("send series %s: %s", qPrintable(ticked->id), error.what());
            end_series(*ticked, SERIES_FAILED, QStringLiteral("internal_error"));
        }
    });
    // The first write goes out now instead of 50 ms later. If it is refused, the task has already
    // failed in this answer and its timer is never started.
    tick_series(kept);
    if (kept.state == RUNNING)
        kept.timer->start();
    return with_deduplicated(series_snapshot(kept), false);
}

SeriesTask& AgentController::_keep_series(std::unique_ptr<SeriesTask> task)
{
    // Must come before the move below, which leaves `task` empty. The returned reference outlives
    // growth of the list, but not the erase in `_make_room_for_series`.
    if (task->request_key)
        series_keys[*task->request_key] = {fingerprint(*task), task->id};
    series_tasks.push_back(std::move(task));
    return *series_tasks.back();
}

bool AgentController::_make_room_for_series()
{
    if (series_tasks.size() < MAX_SERIES_TASKS)
        return true;
    // Tasks are appended at the end, so the first one that is no longer live is the oldest
    // finished. Live tasks are never dropped: when all are live, the result is false and the
    // caller answers "task_limit".
    const auto finished = std::find_if(series_tasks.begin(), series_tasks.end(),
                                       [](const auto& task) { return !task->live(); });
    if (finished != series_tasks.end()) {
        const QString id = (*finished)->id;
        // Its request keys go with it, so a later request with such a key starts a new series
        // instead of pointing to a task that is gone.
        std::erase_if(series_keys, [&](const auto& entry) { return entry.second.second == id; });
        series_tasks.erase(finished);  // deletes its timer with it
    }
    return series_tasks.size() < MAX_SERIES_TASKS;
}

Json AgentController::send_series_status(const Json& args)
{
    SeriesTask* task = find_series(text_arg(args, "task_id"));
    if (!task)
        return failure("unknown_task");
    // Brings the task up to date before it is reported. For a confirmed series this is a full
    // tick: it can count a finished write and also queue the next one if that is due.
    tick_series(*task);
    return series_snapshot(*task);
}

Json AgentController::cancel_send_series(const Json& args)
{
    SeriesTask* task = find_series(text_arg(args, "task_id"));
    if (!task)
        return failure("unknown_task");
    _cancel_series(*task);
    return series_snapshot(*task);
}

void AgentController::_cancel_series(SeriesTask& task)
{
    if (task.cadence == CONFIRMED) {
        if (task.state == RUNNING)
            task.state = CANCELLING;
        // With no write in flight the series ends as cancelled right here. With one still queued
        // it stays "cancelling", and the timer ends it once that write has settled. A task that
        // has already ended is not changed.
        tick_series(task);
        return;
    }
    // The test for a lost series also proves that a worker exists, which the call on `worker`
    // below depends on.
    if (task.state == RUNNING && !_fixed_series_lost(task)) {
        task.state = CANCELLING;
        // Starts the wait for the worker's terminal report; `_fixed_series_lost` gives the task up
        // once PROCESS_STOP_SECONDS have passed without it.
        task.cancelled_mono = monotonic_seconds();
        SerialProcessWorker* worker = _window->state().workers.find(task.session_id);
        if (!worker->cancel_series(task.id, task.repeat_generation))
            end_series(task, SERIES_UNKNOWN, WORKER_LOST);
    } else {
        // Reached on a second cancel, on a finished task or when the worker is lost. The tick
        // changes only the last case, so a repeated cancel does not restart the wait.
        tick_series(task);
    }
    _window->_sync_repeat_note(task.session_id);
}

void AgentController::cancel_series(const QString& task_id)
{
    if (SeriesTask* task = find_series(task_id))
        _cancel_series(*task);
}

SeriesTask* AgentController::find_series(QStringView task_id) const
{
    const auto found = std::find_if(series_tasks.begin(), series_tasks.end(),
                                    [&](const auto& task) { return task->id == task_id; });
    return found == series_tasks.end() ? nullptr : found->get();
}

// ---- ticks --------------------------------------------------------------------------------

void AgentController::tick_series(SeriesTask& task)
{
    if (task.cadence == FIXED)
        _tick_fixed(task);
    else
        _tick_confirmed(task);
}

void AgentController::_tick_confirmed(SeriesTask& task)
{
    if (!task.live())
        return;
    // At most one operation is in flight, so the number queued is either equal to `confirmed` or
    // one more. The extra one is the last in the list and must settle before anything else
    // happens.
    if (static_cast<std::int64_t>(task.operations.size()) > task.confirmed) {
        // An operation dropped by the limit can no longer tell how it ended.
        SendOperation* last = find_operation(task.operations.back());
        if (last)
            _settle_lost_operation(*last);
        const QString status = last ? last->status : QString(WRITE_UNKNOWN);
        if (status == WRITE_UNKNOWN)
            return end_series(task, SERIES_FAILED, QStringLiteral("send_unknown"));
        if (status == WRITE_QUEUED)
            return;
        // A write with status complete still fails the series if it is short, for example 3 of 5
        // bytes, so the next text never follows a cut one.
        if (status != WRITE_COMPLETE || last->written_bytes < last->queued_bytes)
            return end_series(task, SERIES_FAILED, QStringLiteral("send_") + status);
        ++task.confirmed;
    }
    // Looked at only after the write in flight has settled, so that write is still counted. It
    // also comes before the test for completion: a cancel during the last write ends as cancelled
    // even when every write was confirmed.
    if (task.state == CANCELLING)
        return end_series(task, SERIES_CANCELLED);
    if (task.confirmed >= task.count)
        return end_series(task, SERIES_COMPLETED);
    const double now = monotonic_seconds();
    if (static_cast<std::int64_t>(task.operations.size()) >= task.count || now < task.next_due)
        return;
    const Session* session = _window->state().ws.session(task.session_id);
    if (!session || _window->fields_of(*session) != task.config)
        return end_series(task, SERIES_FAILED, QStringLiteral("config_changed"));

    const SendRequest request{task.session_id, task.text, task.mode, task.exact_hex, std::nullopt};
    QString refusal;
    const SendOperation* sent = _queue_operation(request, Json(), refusal);
    if (!sent)
        return end_series(task, SERIES_FAILED, QStringLiteral("send_rejected"));
    task.operations.push_back(sent->id);
    // Counted from this send, not from the previous due time, so delays are not made up by a
    // burst. With 200 ms, a write sent at 0 and confirmed at 500 is followed by one at 500, and
    // the next is due at 700.
    task.next_due = now + static_cast<double>(task.interval_ms) / 1000.0;
}

// The worker paces the writes, so a tick has only one thing to do here: end a series whose worker
// can no longer report.
void AgentController::_tick_fixed(SeriesTask& task)
{
    if (!task.live() || !_fixed_series_lost(task))
        return;
    end_series(task, SERIES_UNKNOWN, WORKER_LOST);
    _window->_sync_repeat_note(task.session_id);
}

void AgentController::_settle_fixed_series()
{
    for (const auto& task : series_tasks)
        if (task->cadence == FIXED)
            _tick_fixed(*task);
}

bool AgentController::_fixed_series_lost(const SeriesTask& task) const
{
    SerialProcessWorker* worker = _window->state().workers.find(task.session_id);
    if (!worker || worker_generation(task.session_id) != task.worker_generation)
        return true;
    // Before a cancel, an existing worker of the right generation is enough. Its plan is not
    // looked at, so a series whose last writes are still being reported is not taken for lost.
    if (task.state != CANCELLING || !task.cancelled_mono)
        return false;
    // The cancel took the plan out of the worker's mirror at once; the port
    // process ends it with "series_terminal" after its write in flight. A
    // plan it dropped for a newer one never reports, so after the stop time
    // the task is given up (a late terminal event still sets its end).
    const std::optional<RepeatPlan> plan = worker->repeat_plan();
    // The generation is compared as well as the id, so a newer plan in the same worker is not
    // mistaken for this one.
    const bool still_planned = plan && plan->task_id == task.id && plan->generation == task.repeat_generation;
    return !still_planned && monotonic_seconds() - *task.cancelled_mono > PROCESS_STOP_SECONDS;
}

// ---- worker reports --------------------------------------------------------------------------

void AgentController::_account_fixed_series(const QString& sid, const SerialEvent& event)
{
    if (!event.request)
        return;
    const WriteRequest& request = *event.request;
    const Json* task_id = request.metadata.is_object() && request.metadata.contains("agent_task_id")
                              ? &request.metadata.at("agent_task_id")
                              : nullptr;
    // Writes that belong to no agent series carry no such id and are passed over.
    if (!task_id || !task_id->is_string())
        return;
    SeriesTask* task = find_series(json_text(*task_id));
    if (!task || task->cadence != FIXED || task->session_id != sid || !task->live()
        || request.repeat_generation != task->repeat_generation)
        return;
    // Counts every reported write, whatever its result. A failed one only records its error; the
    // series goes on until its terminal report.
    ++task->queued;
    if (event.status == WRITE_COMPLETE && request.written >= request.data.size())
        ++task->confirmed;
    else if (event.status != WRITE_CANCELLED)
        task->error = QStringLiteral("send_") + event.status;
}

void AgentController::record_series_event(const QString& sid, const SerialEvent& event)
{
    SeriesTask* task = event.task_id ? find_series(*event.task_id) : nullptr;
    // Unlike the accounting of single writes, this does not ask for a live task, because the
    // terminal report may arrive after the task was given up.
    if (!task || task->cadence != FIXED || task->session_id != sid
        || event.repeat_generation != task->repeat_generation)
        return;
    if (event.kind == KIND_REPEAT_SKIPPED) {
        // Adds up the periods since the last such report, while the terminal report below brings
        // totals that replace the running counts.
        task->skipped += event.skipped_periods;
        return;
    }
    if (event.kind != KIND_SERIES_TERMINAL)
        return;
    const Json details = event.details.value_or(Json::object());
    take_count(details, "scheduled", task->queued);
    take_count(details, "confirmed", task->confirmed);
    take_count(details, "skipped", task->skipped);
    // The worker's own end overrides a task given up as lost: it did hear back.
    if (task->error == WORKER_LOST)
        task->error.clear();
    end_series(*task, final_series_state(event.status), QString::fromUtf8(event.data));
}

std::optional<QString> AgentController::fixed_series_on(QStringView sid) const
{
    // Skips a lost series without ending it, as a const method cannot; the task keeps its state
    // until the next tick.
    for (const auto& task : series_tasks)
        if (task->cadence == FIXED && task->session_id == sid && task->live() && !_fixed_series_lost(*task))
            return task->id;
    return std::nullopt;
}

std::optional<SeriesProgress> AgentController::fixed_series_progress(QStringView sid) const
{
    const std::optional<QString> id = fixed_series_on(sid);
    if (!id)
        return std::nullopt;
    for (const auto& task : series_tasks)
        if (task->id == *id)
            return SeriesProgress{task->state, task->confirmed, task->count, task->skipped};
    return std::nullopt;
}

bool AgentController::_series_background_work() const
{
    const HostState& host = _window->state();
    return std::any_of(series_tasks.begin(), series_tasks.end(), [&](const auto& task) {
        if (!task->live())
            return false;
        // A live task whose session is disconnected or has no worker is not counted as work, even
        // before a tick has ended it.
        const Session* session = host.ws.session(task->session_id);
        if (!session || !session->connected() || !host.workers.contains(task->session_id))
            return false;
        return task->cadence != FIXED || !_fixed_series_lost(*task);
    });
}

// ---- captures ------------------------------------------------------------------------------

Json AgentController::capture_start(const Json& args)
{
    const std::optional<QStringList> ids = capture_sessions(args.at("session_ids"));
    const Json& direction = args.at("direction");
    const bool known_direction = direction.is_string()
                                 && std::find(CAPTURE_DIRECTIONS.begin(), CAPTURE_DIRECTIONS.end(),
                                              json_text(direction))
                                        != CAPTURE_DIRECTIONS.end();
    if (!ids || !known_direction)
        return failure("bad_capture_options");
    CaptureHolder& holder = _window->capture_ui();
    if (holder.active())
        return failure("capture_active");
    const HostState& host = _window->state();
    // `start_capture` makes similar checks, but its error does not say which session failed. Here
    // the answer names the first unusable one.
    for (const QString& sid : *ids) {
        const Session* session = host.ws.session(sid);
        if (!session || !session->connected() || !host.workers.contains(sid))
            return failure("source_disconnected", "session_id", sid);
    }

    const Json& given = args.at("path");
    if (!given.is_null() && !given.is_string())
        return failure("bad_capture_path");
    // The default path passes through the same checks, so a "captures" folder that could not be
    // made shows up as "bad_capture_path".
    const std::optional<QString> path = resolve_capture_path(given.is_null() ? default_capture_path()
                                                                             : json_text(given));
    if (!path)
        return failure("bad_capture_path");

    try {
        holder.start_capture(*path, *ids, json_text(direction));
    } catch (const Error& error) {
        // Also a failed save of the workspace right after the task started:
        // that capture runs on, and capture_status shows it, but it is not
        // the agent's task, so it keeps no instance from its idle quit.
        return failure("capture_start_failed", "message", error.text());
    }
    agent_capture_task = holder.task();

    // Everything received after the answer must be in the file, so the answer
    // waits until every source has placed its start boundary; each source
    // waits for its port process within the usual limit.
    const CaptureTask& task = *holder.task();
    // Five seconds for the file plus PROCESS_STOP_SECONDS for each source, cut off at 8, so many
    // sources do not lengthen the wait without end. Running out of time is not an error: the
    // answer is taken as things stand then.
    task.wait_attached(
        std::min(CAPTURE_START_SECONDS,
                 CAPTURE_FILE_SECONDS + PROCESS_STOP_SECONDS * static_cast<double>(ids->size())));
    Json answer = capture_answer(task);
    const QStringList started = task.started_sources();
    Json not_started = Json::array();
    for (const QString& sid : *ids) {
        if (!started.contains(sid))
            not_started.push_back(utf8(sid));
    }
    // Present only when some source had not started in time; the answer still has "ok" true, so a
    // client must look for this field to know that data from those sessions may be missing at the
    // beginning.
    if (!not_started.empty())
        answer["not_started"] = std::move(not_started);
    answer["direction"] = utf8(json_text(direction));
    answer["session_ids"] = args.at("session_ids");
    return answer;
}

Json AgentController::capture_status(const Json&)
{
    // The shared pointer keeps the task alive while the answer is built, even if the holder takes
    // another one meanwhile.
    const std::shared_ptr<CaptureTask> task = _window->capture_ui().task();
    if (!task)
        return Json{{"ok", true}, {"state", "none"}};
    // Done is read before the snapshot: the writer sets its final state before
    // it sets done, so an answer with "done" true always carries the final state.
    const bool done = task->done().is_set();
    Json answer = capture_answer(*task);
    answer["done"] = done;
    answer["direction"] = utf8(task->direction);
    Json ids = Json::array();
    for (const CaptureSourceEntry& source : task->sources)
        ids.push_back(utf8(source.sid));
    answer["session_ids"] = std::move(ids);
    return answer;
}

Json AgentController::capture_stop(const Json& args)
{
    const std::shared_ptr<CaptureTask> task = _window->capture_ui().task();
    if (!task)
        return failure("no_capture");
    // A finished capture is not stopped again, only reported. After a stop the answer does not
    // wait for the writer, so "done" may still be false and a later `capture_status` shows the
    // end.
    if (!task->done().is_set())
        task->stop(QStringLiteral("user_stop"));
    return capture_status(args);
}

}  // namespace nv
