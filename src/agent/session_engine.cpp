/*
 * Runs the serial sessions of a workspace: it connects and ends their workers, queues sends, and
 * turns worker events into records, log lines, diagnostics and hook calls. A tick moves events
 * from the workers' inboxes into one batch sorted by time, handles them within a time budget and
 * then carries on pending stops, idle cuts and reports. The shared state's worker map decides
 * whose events count. A worker that does not end in time stays there as stopping; once released it
 * is retired until it has ended and no running capture uses it.
 */
#include "agent/session_engine.h"

#include "capture/capture_file.h"
#include "capture/capture_write.h"
#include "i18n.h"
#include "stream/codec.h"
#include "stream/timefmt.h"
#include "text_rules.h"
#include "workspace/document.h"
#include "workspace/values.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QHash>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace nv {
namespace {

using Clock = std::chrono::steady_clock;

// The mode comes separately because a send names its own, while a repeat uses the session's input
// mode.
TxOptions tx_options(const Session& session, const QString& mode)
{
    return TxOptions{session.codec, mode, session.escape, session.append, session.show_invisible};
}

// What every write carries back in its "tx" event.
Json write_metadata(int break_len, const std::optional<QString>& history, const QString& codec)
{
    return Json{{"break_len", break_len},
                {"history", history ? Json(utf8(*history)) : Json(nullptr)},
                {"codec", utf8(codec)}};
}

// A member that is not a string, such as the null history of a send that is not to be remembered,
// gives no text.
std::optional<QString> text_member(const Json& metadata, std::string_view key)
{
    const Json& value = json_member(metadata, key);
    if (!value.is_string())
        return std::nullopt;
    return from_utf8(value.get_ref<const std::string&>());
}

QString reason_of(const SerialEvent& event) { return QString::fromUtf8(event.data); }

// The note points at the worker without owning it, so it must be used while the worker exists.
DiagnosticNote event_note(const SerialWorker& worker, const SerialEvent& event)
{
    DiagnosticNote note;
    note.worker = &worker;
    note.when = event.when;
    note.reason = reason_of(event);
    return note;
}

// Batch order: observation time, then the worker's sequence, then the
// session. A NaN time from a broken event must not break the sort's ordering.
double sortable(double mono) { return std::isnan(mono) ? -std::numeric_limits<double>::infinity() : mono; }

// Events of one worker at the same time 2.0 with sequences 7 and 8 keep that order; the session id
// decides only when both time and sequence are equal.
bool observed_before(const QueuedEvent& a, const QueuedEvent& b)
{
    const double a_mono = sortable(a.event.mono);
    const double b_mono = sortable(b.event.mono);
    return std::tie(a_mono, a.event.sequence, a.sid) < std::tie(b_mono, b.event.sequence, b.sid);
}

// Reactions of a host without a window: none.
EngineHooks& no_hooks()
{
    static EngineHooks none;
    return none;
}

// The word of each status a write can end with other than complete.
struct StatusWord {
    QLatin1StringView status;
    QStringView word;
};
constexpr std::array<StatusWord, 3> STATUS_WORDS{{
    {WRITE_UNKNOWN, u"完成量未知"},
    {WRITE_PARTIAL, u"部分完成"},
    {WRITE_CANCELLED, u"已取消"},
}};

SendOutcome refused(QString message)
{
    SendOutcome outcome;
    outcome.message = std::move(message);
    return outcome;
}

// Removes the session from `_in_disconnect` however the disconnect ends.
class DisconnectGuard {
public:
    DisconnectGuard(QSet<QString>& running, const QString& sid) : _running(running), _sid(sid)
    {
        _running.insert(_sid);
    }
    ~DisconnectGuard() { _running.remove(_sid); }
    DisconnectGuard(const DisconnectGuard&) = delete;
    DisconnectGuard& operator=(const DisconnectGuard&) = delete;

private:
    QSet<QString>& _running;
    // A copy, so that the removal does not depend on the caller's string still being there at the
    // end.
    QString _sid;
};

}  // namespace

QString incomplete_write_text(const QString& status, std::int64_t written)
{
    // A status outside the table appears in the text as it is.
    QString word = status;
    for (const StatusWord& known : STATUS_WORDS)
        if (status == known.status)
            word = known.word.toString();
    return QStringLiteral("发送") + word + QStringLiteral("；已确认写入 ") + QString::number(written)
           + QStringLiteral(" 字节");
}

std::unique_ptr<SerialProcessWorker> SessionEngine::default_worker(const PortConfig& cfg)
{
    return std::make_unique<SerialProcessWorker>(cfg);
}

// An empty factory falls back to default_worker. Hooks are kept by reference, so the given object
// must outlive the engine.
SessionEngine::SessionEngine(HostState& state, AgentHost& host, WorkerFactory factory, EngineHooks* hooks)
    : make_worker(factory ? std::move(factory) : WorkerFactory(default_worker)),
      _state(state),
      _host(host),
      _hooks(hooks ? *hooks : no_hooks())
{
}

SessionEngine::~SessionEngine() = default;

// ---- AgentHost side -------------------------------------------------------------------

Json SessionEngine::fields_of(const Session& session) const
{
    // The same keys, in the same order, as default_fields of the session's window.
    return config_fields(session);
}

// Brings the worker to a barrier, handles its earlier events, updates the workspace and then
// adjusts series, repeat and captures before saving. An empty result means an unknown session or a
// missed barrier; a refusal by the workspace comes back as a result that is not ok. In these cases
// the new fields do not take effect.
std::optional<OpResult> SessionEngine::apply_session_fields(const QString& sid, const Json& fields)
{
    Workspace& ws = _state.ws;
    if (!ws.session(sid))
        return std::nullopt;
    if (SerialProcessWorker* worker = _state.workers.find(sid)) {
        // Waiting for the barrier makes the worker deliver what it observed so far, so that the
        // drain below finds it. If the wait fails, the update is abandoned before any field
        // changes.
        if (worker->isRunning() && !worker->synchronize(BARRIER_WAIT_SECONDS)) {
            _hooks.barrier_failed(sid);
            return std::nullopt;
        }
        // What was observed under the old settings is handled under them.
        _drain_worker(sid, worker);
    }
    _state.devices = enumerate_devices();
    QSet<QString> listed;
    for (const DeviceEntry& device : _state.devices)
        listed.insert(device.device);
    OpResult result = ws.update_session(sid, fields, listed);
    if (!result.ok)
        return result;

    // Cancelled only after the fields were accepted, so a refused change leaves an agent's series
    // running.
    if (const std::optional<QString> task = _agent_fixed_task(sid))
        _recorder()->cancel_series(*task);
    _take_records(result.records);
    // Looked up again, since the steps above hand control to the workspace, the recorder and the
    // hooks.
    const Session* session = ws.session(sid);
    if (session && !session->send_enabled)
        _stop_repeat(sid, true);
    else
        _sync_repeat(sid);
    _host.capture_ui().configuration_changed();
    _hooks.fields_applied(sid);
    _host.save_workspace();
    return result;
}

void SessionEngine::toggle_connect(const QString& sid)
{
    Workspace& ws = _state.ws;
    const Session* session = ws.session(sid);
    if (!session)
        return;
    // A worker in the map counts even if its session is not live, so a session whose old worker is
    // still stopping gets another disconnect instead of a second worker.
    if (session->live() || _state.workers.contains(sid)) {
        DiagnosticNote note;
        note.code = QStringLiteral("ui_request");
        _agent_diagnostic(sid, QStringLiteral("disconnect_requested"), note);
        _disconnect(sid);
        return;
    }
    const OpResult check = ws.validate_connect(sid);
    if (!check.ok) {
        // The refusal leaves the session marked as failed with the explained text, and the same
        // text goes to the diagnostic and the hook.
        const QString text = explain(_state.lang, check);
        ws.mark_failed(sid, text);
        DiagnosticNote note;
        note.code = check.code;
        note.reason = text;
        _agent_diagnostic(sid, QStringLiteral("connect_failed"), note);
        _hooks.connect_refused(sid, text);
        _hooks.link_changed(sid);
        return;
    }

    ws.mark_opening(sid);
    _state.opening.insert(sid);
    // The worker gets a snapshot of the settings, not the session itself; later changes reach it
    // through apply_session_fields or a reconnect.
    std::unique_ptr<SerialProcessWorker> made = make_worker(snapshot_config(*session));
    SerialProcessWorker* worker = made.get();
    // The inbox is watched and the worker is in the map before it starts, because _handle_event
    // drops events of a worker that the map does not hold.
    worker->inbox.watch(_state.tick_waker);
    _state.workers.add(sid, std::move(made));
    DiagnosticNote note;
    note.worker = worker;
    _agent_diagnostic(sid, QStringLiteral("connect_started"), note);
    // The worker learns the repeat before its port opens.
    _sync_repeat(sid);
    worker->start();
    _hooks.link_changed(sid);
}

// Stops the worker, waits a limited time and handles what it still delivered. If it has ended, the
// session goes offline and the worker is released; if not, the session is noted as stopping and
// _continue_stopping finishes the same steps on later ticks.
void SessionEngine::_disconnect(const QString& sid)
{
    // Events handled by the drains below can lead back here, for example a failure or a line that
    // grew too long; the nested call must not tear down the worker that the outer one is using.
    if (_state._in_disconnect.contains(sid))
        return;
    {
        const DisconnectGuard guard(_state._in_disconnect, sid);
        _state.opening.remove(sid);
        _stop_repeat(sid, true);
        if (SerialProcessWorker* worker = _state.workers.find(sid)) {
            worker->stop();
            worker->wait(QDeadlineTimer(DISCONNECT_WAIT_MS));
            _drain_worker(sid, worker);
            // The worker may add events between the first drain and this check. Once it no longer
            // runs nothing more can arrive, so the second drain takes the rest before the session
            // is closed.
            if (worker->isRunning()) {
                _state.stopping.insert(sid);
            } else {
                _drain_worker(sid, worker);
                _finish_offline(sid);
                _release_worker(sid, worker);
            }
        } else {
            _state.stopping.remove(sid);
            _finish_offline(sid);
        }
        _hooks.link_changed(sid);
    }
}

// Builds the bytes and hands them to the worker. Accepted means queued, not written: the request
// id ties the answer to the later "tx" event, which carries the final status. Every refusal comes
// back as a readable message.
SendOutcome SessionEngine::queue_send(const QString& sid, const QString& text, const QString& mode,
                                      bool history, bool require_selected, bool exact_hex)
{
    const QString& lang = _state.lang;
    // The dereference below relies on can_send refusing a session that does not exist.
    const OpResult allowed = _state.ws.can_send(sid, require_selected);
    if (!allowed.ok)
        return refused(explain(lang, allowed));
    const Session& session = *_state.ws.session(sid);
    const TxOptions options = tx_options(session, mode);
    QByteArray bytes;
    try {
        // Exact hex is parsed as it stands, without the session's escape and append settings,
        // which is why its break length below is 0.
        bytes = exact_hex ? parse_hex(text) : build_tx(text, options);
        // Empty input takes the same path as a coding error, so the caller gets an explanation
        // instead of a write of no bytes.
        if (bytes.isEmpty())
            throw CodecError(QStringLiteral("empty"));
    } catch (const CodecError& error) {
        return refused(explain(lang, error, QString(HEX_EXAMPLE)));
    }
    SerialProcessWorker* worker = _state.workers.find(sid);
    if (!worker)
        return refused(tr(lang, QStringLiteral("err_not_connected")));
    const Json metadata = write_metadata(exact_hex ? 0 : tx_break_len(options),
                                         history ? std::optional<QString>(text) : std::nullopt,
                                         session.codec);
    try {
        SendOutcome accepted;
        accepted.request_id = worker->submit(bytes, metadata);
        accepted.accepted = true;
        accepted.bytes = bytes;
        return accepted;
    } catch (const SerialError& error) {
        // A worker that refuses a send also loses its repeat, and the session's repeat setting is
        // cleared with it.
        _stop_repeat(sid, true);
        return refused(error.text());
    }
}

// ---- Tick and event batch ------------------------------------------------------------

void SessionEngine::_on_tick()
{
    // Runs over a snapshot because a failure can release workers while the loop goes on. A failure
    // is handled ahead of the batch, but the disconnect it causes drains that worker first, so
    // data already received is still recorded.
    for (const auto& [sid, worker] : _state.workers.snapshot()) {
        if (_state._in_disconnect.contains(sid) || _state.stopping.contains(sid))
            continue;
        if (_state.workers.find(sid) != worker)
            continue;  // released by the failure of a session handled before
        if (const std::optional<QString> failure = worker->take_failure())
            _on_failed(sid, *failure, std::nullopt);
    }

    auto& batch = _state._queued_events;
    _fill_event_batch();
    const auto deadline = Clock::now()
                          + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double, std::milli>(TICK_BUDGET_MS));
    while (!batch.empty()) {
        // Moved out and removed before handling, since a handler may itself erase entries from the
        // batch when it drains or releases a worker.
        const QueuedEvent next = std::move(batch.front());
        batch.pop_front();
        _handle_event(next.sid, next.worker, next.event);
        // Checked after an event, so each tick makes progress on a filled batch even if one event
        // uses up the whole budget.
        if (Clock::now() >= deadline)
            break;
        // Refilling after each event lets a worker whose entries ran out join again in time order,
        // instead of waiting behind the others' events.
        _fill_event_batch();
    }

    // Orphans come first, so that a worker stopped here can be finished by the next call, and one
    // released there is looked at by the sweep, all in the same tick.
    _stop_orphans();
    _continue_stopping();
    _sweep_retired();
    _cut_idle_lines();
    _report_capture_failure();
}

// Tells whether the tick has nothing left to do. Queued events, unfinished opens and stops,
// retired workers and an active capture all keep it busy.
bool SessionEngine::idle() const
{
    if (!_state._queued_events.empty() || !_state.opening.isEmpty() || !_state.stopping.isEmpty()
        || !_state._in_disconnect.isEmpty() || !_state._retired.empty() || _host.capture_ui().active())
        return false;
    bool quiet = true;
    _state.workers.for_each([&](const QString& sid, const SerialProcessWorker* worker) {
        // A worker without a session also counts as work, because _stop_orphans still has to stop
        // it.
        quiet = quiet && _state.ws.session(sid) && worker->inbox.empty() && !worker->failure_pending();
    });
    // A held line that an idle cut will end keeps the tick going until then.
    const auto& sessions = _state.ws.sessions;
    return quiet && std::none_of(sessions.begin(), sessions.end(), [](const Session& s) {
               return s.connected() && s.framer.idle_due_ms().has_value();
           });
}

// Adds events of the workers that have none left in the batch, a limited number from each, and
// keeps the batch sorted. A busy worker therefore cannot fill the batch without bound, and workers
// being disconnected or stopped are left to the drains of those paths.
void SessionEngine::_fill_event_batch()
{
    auto& batch = _state._queued_events;
    // The batch holds a few workers' events, a filled one in a row: a short list beats a hash.
    std::vector<const SerialProcessWorker*> waiting;
    // Only the last entry is compared, so a worker may be listed twice when events interleave;
    // that does no harm to the search.
    for (const QueuedEvent& queued : batch)
        if (waiting.empty() || waiting.back() != queued.worker)
            waiting.push_back(queued.worker);
    const auto is_waiting = [&](const SerialProcessWorker* worker) {
        return std::find(waiting.begin(), waiting.end(), worker) != waiting.end();
    };
    // The old size is kept rather than an iterator, which the insertions below could invalidate.
    const std::size_t before = batch.size();
    _state.workers.for_each([&](const QString& sid, SerialProcessWorker* worker) {
        if (_state._in_disconnect.contains(sid) || _state.stopping.contains(sid) || is_waiting(worker))
            return;
        for (QueuedEvent& queued : _collect_worker(sid, worker, EVENTS_PER_FILL))
            batch.push_back(std::move(queued));
    });
    if (batch.size() == before)
        return;
    // The batch is kept sorted, so merging the sorted newcomers equals a
    // stable sort of the whole.
    const auto added = batch.begin() + static_cast<std::ptrdiff_t>(before);
    // With times 5 and 9 in the batch and newcomers 8 and 6, the sort gives 6, 8 and the merge 5,
    // 6, 8, 9. Entries that compare equal keep the older one first.
    std::stable_sort(added, batch.end(), observed_before);
    std::inplace_merge(batch.begin(), added, batch.end(), observed_before);
}

// Takes events out of the inbox, up to the limit or all of them without one. When the session is
// gone nothing is taken, and the events stay in the inbox.
std::vector<QueuedEvent> SessionEngine::_collect_worker(const QString& sid, SerialProcessWorker* worker,
                                                        std::optional<std::size_t> limit)
{
    std::vector<QueuedEvent> taken;
    if (!worker || !_state.ws.session(sid))
        return taken;
    for (SerialEvent& event :
         worker->inbox.take_batch(limit.value_or(std::numeric_limits<std::size_t>::max())))
        taken.push_back(QueuedEvent{sid, worker, std::move(event)});
    return taken;
}

// Handles everything one worker has delivered right now, ahead of other workers' events. Those
// already in the batch left the inbox earlier, so they go first.
void SessionEngine::_drain_worker(const QString& sid, SerialProcessWorker* worker)
{
    auto& batch = _state._queued_events;
    // Collected completely before any is handled, because a handler can drain or release a worker
    // and so change the batch during the walk.
    std::vector<QueuedEvent> mine;
    for (auto it = batch.begin(); it != batch.end();) {
        if (it->worker == worker) {
            mine.push_back(std::move(*it));
            it = batch.erase(it);
        } else {
            ++it;
        }
    }
    for (QueuedEvent& queued : _collect_worker(sid, worker, std::nullopt))
        mine.push_back(std::move(queued));
    // If one of these events releases the worker, the rest fail the map check in _handle_event and
    // are dropped.
    for (const QueuedEvent& queued : mine)
        _handle_event(queued.sid, queued.worker, queued.event);
}

// Passes an event to the method for its kind, after checking that the worker is still the one the
// map holds for this session. The check compares pointers before the worker is used, so a pointer
// left from a released worker is not followed.
void SessionEngine::_handle_event(const QString& sid, SerialProcessWorker* worker, const SerialEvent& event)
{
    using Handler = void (SessionEngine::*)(const QString&, SerialProcessWorker&, const SerialEvent&);
    struct KindHandler {
        QLatin1StringView kind;
        Handler handle;
    };
    // The table is searched in order and its size is part of the type, so a new kind needs both an
    // entry and a larger count.
    static constexpr std::array<KindHandler, 8> HANDLERS{{
        {KIND_RX, &SessionEngine::_event_rx},
        {KIND_TX, &SessionEngine::_event_tx},
        {KIND_REPEAT_FAILED, &SessionEngine::_event_repeat_failed},
        {KIND_REPEAT_SKIPPED, &SessionEngine::_event_repeat_skipped},
        {KIND_SERIES_TERMINAL, &SessionEngine::_event_series_terminal},
        {KIND_SEND_REJECTED, &SessionEngine::_event_send_rejected},
        {KIND_OPENED, &SessionEngine::_event_opened},
        {KIND_FAILED, &SessionEngine::_event_failed},
    }};

    // A reconnected or removed session no longer owns this worker's events.
    if (!worker || _state.workers.find(sid) != worker || !_state.ws.session(sid))
        return;
    // Set for kinds without a handler too: _cut_idle_lines uses it as the time up to which the
    // port has been observed.
    worker->handled_mono = event.mono;
    for (const KindHandler& entry : HANDLERS) {
        if (event.kind == entry.kind) {
            (this->*entry.handle)(sid, *worker, event);
            return;
        }
    }
    // "clock", "barrier", "capture_boundary", "closed": only the time counts.
}

// Records the bytes in the workspace, passes them to the recorder and ends the link if the
// unfinished line has grown beyond the limit. Event times are in seconds and the workspace takes
// milliseconds: 12.5 becomes 12500.
void SessionEngine::_event_rx(const QString& sid, SerialProcessWorker&, const SerialEvent& event)
{
    // Without an open log the records are wanted in their window only: no copies.
    if (_logs_open())
        _take_records(_state.ws.ingest(sid, event.data, event.mono * 1000.0, event.when));
    else if (_state.ws.receive(sid, event.data, event.mono * 1000.0, event.when) > 0)
        _hooks.records_taken();
    if (AgentRecorder* recorder = _recorder())
        recorder->record_rx(sid, event.data, event.when);
    // Looked up after the bytes were taken, because the size of the held line is known only then.
    const Session* session = _state.ws.session(sid);
    if (session && session->framer.buf().size() > MAX_INCOMPLETE_BYTES)
        _on_failed(sid, TEXT_INCOMPLETE_LINE.toString(), event.when);
}

void SessionEngine::_event_tx(const QString& sid, SerialProcessWorker&, const SerialEvent& event)
{
    _on_wrote(sid, event);
    _host._sync_repeat_note(sid);
}

void SessionEngine::_event_repeat_failed(const QString& sid, SerialProcessWorker& worker,
                                         const SerialEvent& event)
{
    if (event.repeat_generation != worker.repeat_generation())
        return;  // the end of an older plan
    _agent_diagnostic(sid, QStringLiteral("repeat_failed"), event_note(worker, event));
    // Clears the session's setting as well, so the next _sync_repeat does not start the failed
    // repeat again.
    _stop_repeat(sid, true);
    _hooks.repeat_failed(sid, reason_of(event));
}

void SessionEngine::_event_repeat_skipped(const QString& sid, SerialProcessWorker& worker,
                                          const SerialEvent& event)
{
    if (event.repeat_generation != worker.repeat_generation())
        return;
    // Only a skip that names a task goes to the recorder as a series event; the diagnostic and the
    // hook follow in either case.
    if (event.task_id)
        if (AgentRecorder* recorder = _recorder())
            recorder->record_series_event(sid, event);
    DiagnosticNote note = event_note(worker, event);
    note.details = Json{{"skipped_periods", event.skipped_periods}};
    _agent_diagnostic(sid, QStringLiteral("repeat_skipped"), note);
    _hooks.repeat_skipped(sid, reason_of(event));
    _host._sync_repeat_note(sid);
}

void SessionEngine::_event_series_terminal(const QString& sid, SerialProcessWorker& worker,
                                           const SerialEvent& event)
{
    if (AgentRecorder* recorder = _recorder())
        recorder->record_series_event(sid, event);
    DiagnosticNote note = event_note(worker, event);
    note.code = event.status;
    note.details = Json{{"task_id", event.task_id ? Json(utf8(*event.task_id)) : Json(nullptr)}};
    // The worker's own details are merged in last, so a member of the same name would replace the
    // task_id set above.
    if (event.details && event.details->is_object())
        for (const auto& [key, value] : event.details->items())
            note.details[key] = value;
    _agent_diagnostic(sid, QStringLiteral("series_terminal"), note);
    _host._sync_repeat_note(sid);
}

void SessionEngine::_event_send_rejected(const QString& sid, SerialProcessWorker& worker,
                                         const SerialEvent& event)
{
    _agent_diagnostic(sid, QStringLiteral("send_rejected"), event_note(worker, event));
    // A rejected send ends the repeat too, as a failed submit does in queue_send.
    _stop_repeat(sid, true);
    _hooks.send_rejected(sid, reason_of(event));
}

void SessionEngine::_event_opened(const QString& sid, SerialProcessWorker&, const SerialEvent& event)
{
    // The drain of a disconnect can still deliver this event; acting on it would mark a session as
    // connected while it is being closed.
    if (!_state._in_disconnect.contains(sid))
        _on_opened(sid, event.when);
}

void SessionEngine::_event_failed(const QString& sid, SerialProcessWorker&, const SerialEvent& event)
{
    _on_failed(sid, reason_of(event), event.when);
}

// Turns the end of a write into a record, history, recorder entry and hooks. A write with no bytes
// and no success makes no record, but its status is still reported except for the periodic case
// below. A partial write is recorded with the bytes that went out and reported as incomplete.
void SessionEngine::_on_wrote(const QString& sid, const SerialEvent& event)
{
    const WriteRequest request = event.request.value_or(WriteRequest{});
    const bool complete = event.status == WRITE_COMPLETE;
    if (event.data.isEmpty() && !complete) {
        // A periodic write cancelled before its first byte leaves no trace; any
        // other end without bytes still tells a waiting send its final status.
        if (event.status == WRITE_CANCELLED && request.repeat_generation)
            return;
        if (AgentRecorder* recorder = _recorder())
            recorder->record_tx(sid, {}, event);
        _hooks.write_incomplete(sid, incomplete_write_text(event.status, 0));
        return;
    }

    const Json& metadata = request.metadata;
    // Kept within the bytes really written: a declared 2 with one byte of data becomes 1, and a
    // missing or unusable number becomes 0.
    const int declared = static_cast<int>(std::clamp<std::int64_t>(
        json_whole(json_member(metadata, "break_len")).value_or(0), 0, event.data.size()));
    TxWrite write;
    write.status = event.status;
    // Left empty without a request, so that the id of the default request above is not taken for a
    // real one.
    if (event.request)
        write.request_id = request.id;
    write.queued_when = request.queued_at;
    write.started_when = request.started_at;
    // After an incomplete write the break may not have gone out, so its length is passed as 0
    // then.
    const std::optional<Record> record = _state.ws.note_tx(sid, event.data, complete ? declared : 0,
                                                           event.when, event.mono,
                                                           text_member(metadata, "codec"), write);
    // Text enters the history once its write has completed, not when it was queued.
    if (complete)
        if (const std::optional<QString> history = text_member(metadata, "history"))
            _state.ws.remember_history(sid, *history);
    if (record)
        _take_records({*record});
    if (AgentRecorder* recorder = _recorder())
        recorder->record_tx(sid, event.data, event);
    if (!complete) {
        _hooks.write_incomplete(sid, incomplete_write_text(event.status, event.data.size()));
        return;
    }
    // The pulse is for periodic writes of the selected session, and only at intervals of at least
    // PULSE_MIN_REPEAT_MS.
    const Session* session = _state.ws.session(sid);
    if (request.repeat_generation && session && session->repeat_ms >= PULSE_MIN_REPEAT_MS
        && _state.ws.selected_session_id == sid)
        _hooks.pulse_send(sid);
}

// Offers each record to the log of its session and to that of its window, independently of each
// other, then tells the hooks once for the whole batch. Log writers that are not open are skipped,
// and a line a writer does not take marks that log as having dropped lines.
void SessionEngine::_take_records(const std::vector<Record>& records)
{
    if (records.empty())
        return;
    // Without an open log there are no lines to make.
    if (!_logs_open()) {
        _hooks.records_taken();
        return;
    }
    Workspace& ws = _state.ws;
    const QString mark_rx = tr(_state.lang, QStringLiteral("mark_rx"));
    const QString mark_tx = tr(_state.lang, QStringLiteral("mark_tx"));
    for (const Record& record : records) {
        if (Session* session = ws.session(record.session_id)) {
            const auto writer = _state.writers.find(record.session_id);
            if (writer != _state.writers.end()) {
                const std::optional<QString> line = ws.log_line(record, mark_rx, mark_tx);
                if (line && !line->isEmpty() && !writer->second->offer(*line)) {
                    session->log_dropped = true;
                    _hooks.session_log_dropped(session->id);
                }
            }
        }
        // The window is looked up through the record, not the session, so its log is served even
        // if the session is gone.
        if (ViewWindow* window = ws.window(record.window_id)) {
            const auto writer = _state.window_writers.find(record.window_id);
            if (writer != _state.window_writers.end()) {
                const std::optional<QString> line = ws.window_log_line(record);
                if (line && !line->isEmpty() && !writer->second->offer(*line))
                    _window_log_lost(*window);
            }
        }
    }
    _hooks.records_taken();
}

void SessionEngine::_window_log_lost(ViewWindow& window)
{
    // Reported once until the window log starts again.
    if (window.wlog_dropped)
        return;
    window.wlog_dropped = true;
    _hooks.window_log_dropped(window.id);
}

// Completes a connect: the session becomes connected, its port counts as ours, and the repeat and
// the automatic log start if the settings ask for them.
void SessionEngine::_on_opened(const QString& sid, const std::optional<WallTime>& when)
{
    _state.opening.remove(sid);
    SerialProcessWorker* worker = _state.workers.find(sid);
    if (!_state.ws.session(sid) || !worker)
        return;
    DiagnosticNote note;
    note.worker = worker;
    note.when = when;
    _agent_diagnostic(sid, QStringLiteral("connected"), note);
    _take_records(_state.ws.mark_connected(sid));
    const Session& session = *_state.ws.session(sid);
    _state.ours.insert(session.port);
    _state.port_cache.insert(session.port, PortState::ours);
    if (session.repeat && session.send_enabled)
        _sync_repeat(sid);
    // A host that handles automatic logs itself answers true to own_auto_log, and the engine then
    // starts none.
    if (session.log_auto && !_hooks.own_auto_log(sid)) {
        // Only a host that can ask starts a log that wants to be asked for.
        if (session.log_prompt)
            _hooks.log_prompt(sid);
        else
            start_log(sid);
    }
    _hooks.port_opened(sid);
}

// Ends the link after a failure. A link that had been connected is reported as io_failed and ends
// as disconnected; one that never opened is marked as failed with its reason.
void SessionEngine::_on_failed(const QString& sid, const QString& reason, const std::optional<WallTime>& when)
{
    // The running disconnect already does the cleanup, so a failure delivered by its drain needs
    // no handling.
    if (_state._in_disconnect.contains(sid))
        return;
    if (!_state.ws.session(sid)) {
        _disconnect(sid);  // the session is gone: only its worker is left to end
        return;
    }
    // Both values are read before _disconnect, which changes the session's state and may hand
    // control to hooks.
    const bool was_connected = _state.ws.session(sid)->connected();
    const QString port = _state.ws.session(sid)->port;
    DiagnosticNote note;
    note.worker = _state.workers.find(sid);
    note.when = when;
    note.code = QStringLiteral("serial_failure");
    note.reason = reason;
    // Recorded before _disconnect, so the journal shows the cause ahead of "disconnected" and the
    // worker is still there for the note.
    _agent_diagnostic(sid, was_connected ? QStringLiteral("io_failed") : QStringLiteral("connect_failed"),
                      note);
    _disconnect(sid);
    if (!was_connected) {
        // Set after the disconnect, which would otherwise overwrite the failed state and drop the
        // port's busy mark.
        if (const Session* session = _state.ws.session(sid)) {
            _state.ws.mark_failed(sid, reason);
            if (is_busy_message(reason))
                _state.port_cache.insert(session->port, PortState::busy);
        }
    }
    _hooks.link_failed(sid, port, reason, was_connected);
}

// Takes the session to its disconnected state: flush the held line, close the log, mark it, record
// the diagnostic and give up the port. Without a session it does nothing, and _release_worker then
// lets the port go.
void SessionEngine::_finish_offline(const QString& sid)
{
    Workspace& ws = _state.ws;
    const Session* session = ws.session(sid);
    if (!session)
        return;
    const QString port = session->port;
    // Neither live nor holding bytes means there is nothing to close, so a repeated call records
    // no second "disconnected". The cached port state stays, for example a busy mark.
    if (!session->live() && session->framer.buf().isEmpty()) {
        _let_port_go(port, false);
        return;
    }
    // Flushed before the log closes, so that an unfinished last line still reaches the file.
    _take_records(ws.flush_session(sid));
    stop_log(sid);
    ws.mark_disconnected(sid);
    if (AgentRecorder* recorder = _recorder())
        recorder->forget_agent_owned(sid);
    DiagnosticNote note;
    note.worker = _state.workers.find(sid);
    _agent_diagnostic(sid, QStringLiteral("disconnected"), note);
    // Comes after mark_disconnected, because _let_port_go keeps a port that a live session still
    // names.
    _let_port_go(port, true);
}

// Takes the worker out of the map and passes its ownership to _retire. A worker that the map no
// longer holds for this session is left alone, so a second call has no effect.
void SessionEngine::_release_worker(const QString& sid, SerialProcessWorker* worker)
{
    if (!worker || _state.workers.find(sid) != worker)
        return;
    std::unique_ptr<SerialProcessWorker> owned = _state.workers.take(sid);
    _state.stopping.remove(sid);
    // A later worker may be given the same address: no triple of this one may stay.
    std::erase_if(_state._queued_events, [&](const QueuedEvent& queued) { return queued.worker == worker; });
    // Without a session _finish_offline could not free the port, so its name comes from the
    // worker's own settings.
    if (!_state.ws.session(sid))
        _let_port_go(owned->cfg.port, true);
    _retire(std::move(owned));
}

// Finishes disconnects whose worker outlived the first wait. Each tick waits briefly for every
// such worker; those still running stay in the set for the next tick.
void SessionEngine::_continue_stopping()
{
    if (_state.stopping.isEmpty())
        return;
    // A copy, since finishing a session removes it from the set. Membership is checked again below
    // because handling one session's events may have finished another.
    const QList<QString> waiting = _state.stopping.values();
    for (const QString& sid : waiting) {
        if (_state._in_disconnect.contains(sid) || !_state.stopping.contains(sid))
            continue;
        SerialProcessWorker* worker = _state.workers.find(sid);
        if (!worker) {
            _state.stopping.remove(sid);
            _finish_offline(sid);
            _hooks.link_changed(sid);
            continue;
        }
        worker->stop();
        worker->wait(QDeadlineTimer(STOPPING_WAIT_MS));
        _drain_worker(sid, worker);
        if (worker->isRunning())
            continue;
        // As in _disconnect, this second drain takes what arrived between the first one and the
        // end of the worker.
        _drain_worker(sid, worker);
        _finish_offline(sid);
        _release_worker(sid, worker);
        _hooks.link_changed(sid);
    }
}

// ---- Repeat, agent calls, logs ----------------------------------------------------------

void SessionEngine::_sync_repeat(const QString& sid)
{
    // Makes the worker's repeat match the session's settings. While an agent's fixed series runs
    // on the session nothing is changed, because _stop_repeat or a new plan would act on the same
    // worker.
    const Session* session = _state.ws.session(sid);
    SerialProcessWorker* worker = _state.workers.find(sid);
    if (!session || !worker || _agent_fixed_task(sid))
        return;
    if (!session->repeat || !session->send_enabled || !session->live()) {
        worker->stop_repeat();
        _host._sync_repeat_note(sid);
        return;
    }
    try {
        // The bytes are built once from the current draft and handed over whole, so a changed
        // draft needs another call to take effect. History is left out, so repeated writes are not
        // remembered.
        const TxOptions options = tx_options(*session, session->input_mode);
        const QByteArray bytes = build_tx(session->draft, options);
        worker->set_repeat(bytes, session->repeat_ms,
                           write_metadata(tx_break_len(options), std::nullopt, session->codec));
    } catch (const CodecError&) {
        _stop_repeat(sid, true);
    } catch (const SerialError&) {
        _stop_repeat(sid, true);
    }
    _host._sync_repeat_note(sid);
}

// Stops the worker's repeat and, with clear, turns off the session's setting too; otherwise a
// later _sync_repeat or reconnect would start it again.
void SessionEngine::_stop_repeat(const QString& sid, bool clear)
{
    if (SerialProcessWorker* worker = _state.workers.find(sid))
        worker->stop_repeat();
    if (clear) {
        if (Session* session = _state.ws.session(sid)) {
            session->repeat = false;
            _hooks.repeat_cleared(sid);
        }
    }
    _host._sync_repeat_note(sid);
}

std::optional<QString> SessionEngine::_agent_fixed_task(QStringView sid) const
{
    // Without a recorder there can be no agent series to respect, so the result is empty.
    if (const AgentRecorder* recorder = _recorder())
        return recorder->fixed_series_on(sid);
    return std::nullopt;
}

void SessionEngine::_agent_diagnostic(const std::optional<QString>& sid, const QString& kind,
                                      const DiagnosticNote& note)
{
    if (AgentRecorder* recorder = _recorder())
        recorder->record_diagnostic(sid, kind, note);
}

// Makes the folder if needed and names the file from the pattern and the time of opening. Failures
// leave as exceptions, which both callers turn into a dropped-lines mark.
std::unique_ptr<LogWriter> SessionEngine::_open_log(const QString& folder, const QString& pattern,
                                                    const QString& codec, const QString& mode) const
{
    make_folder(folder);
    const QString path = QDir(folder).filePath(render_filename(pattern, wall_now()));
    return std::make_unique<LogWriter>(path, codec, mode == u"append");
}

void SessionEngine::start_log(const QString& sid)
{
    Session* session = _state.ws.session(sid);
    // A log that is already open stays as it is, so calling this twice neither opens a second file
    // nor renames the first.
    if (!session || _state.writers.contains(sid) || is_blank(session->log_dir))
        return;
    try {
        _state.writers[sid] = _open_log(session->log_dir, session->log_pattern, session->log_codec,
                                        session->log_mode);
    } catch (const std::exception&) {
        // The folder could not be made or the writer not set up; the session
        // shows it as dropped lines and goes on without a log.
        session->log_dropped = true;
    }
}

// Closes the session's log within a time limit and reports lines lost or a write error. Calling it
// without an open log does nothing, which lets _finish_offline call it unconditionally.
void SessionEngine::stop_log(const QString& sid)
{
    const auto found = _state.writers.find(sid);
    if (found == _state.writers.end())
        return;
    // The writer leaves the map before it is closed, so _take_records cannot offer lines to a
    // closing writer.
    const std::unique_ptr<LogWriter> writer = std::move(found->second);
    _state.writers.erase(found);
    writer->close(LogWriter::CLOSE_TIMEOUT_S);
    if (writer->dropped() > 0 || !writer->error().isEmpty()) {
        if (Session* session = _state.ws.session(sid)) {
            session->log_dropped = true;
            _hooks.session_log_dropped(sid);
        }
    }
    _hooks.session_log_stopped(sid);
}

void SessionEngine::_resume_window_logs()
{
    for (ViewWindow& window : _state.ws.windows) {
        // Windows whose log is already open are skipped, so the call can be repeated without
        // opening files twice.
        if (!window.wlog_on || is_blank(window.wlog_dir) || _state.window_writers.contains(window.id))
            continue;
        try {
            _state.window_writers[window.id] = _open_log(window.wlog_dir, window.wlog_pattern,
                                                         window.wlog_codec, window.wlog_mode);
        } catch (const std::exception&) {
            window.wlog_dropped = true;
        }
    }
}

void SessionEngine::_close_logs()
{
    // The ids are copied first, because stop_log erases from the map that this loop reads.
    std::vector<QString> sessions;
    for (const auto& [sid, writer] : _state.writers)
        sessions.push_back(sid);
    for (const QString& sid : sessions)
        stop_log(sid);
    // These writers stay in the map while they close, and the map is cleared in one step
    // afterwards.
    for (auto& [wid, writer] : _state.window_writers) {
        writer->close(LogWriter::CLOSE_TIMEOUT_S);
        if (writer->dropped() > 0 || !writer->error().isEmpty())
            if (ViewWindow* window = _state.ws.window(wid))
                _window_log_lost(*window);
    }
    _state.window_writers.clear();
}

void SessionEngine::_report_capture_failure()
{
    const std::shared_ptr<CaptureTask>& task = _host.capture_ui().task();
    AgentRecorder* recorder = _recorder();
    // Without a recorder the failure waits, so it is neither lost nor repeated.
    if (!task || !recorder || task->_agent_error_reported || !task->done().is_set())
        return;
    const QString error = task->error();
    if (error.isEmpty())
        return;
    task->_agent_error_reported = true;
    DiagnosticNote note;
    note.code = error;
    note.reason = error;
    note.details = Json{{"path", utf8(task->path)}};
    recorder->record_diagnostic(std::nullopt, QStringLiteral("capture_failed"), note);
}

// ---- Private helpers -------------------------------------------------------------------

void SessionEngine::_cut_idle_lines()
{
    // Only held bytes can be cut or make a clock worth asking for; a quiet tick stops here.
    const auto& sessions = _state.ws.sessions;
    if (std::none_of(sessions.begin(), sessions.end(),
                     [](const Session& s) { return s.connected() && !s.framer.buf().isEmpty(); }))
        return;
    // Sessions with unhandled events are named to the workspace as waiting, since bytes still
    // queued may continue the line it would otherwise cut.
    QSet<QString> waiting;
    for (const QueuedEvent& queued : _state._queued_events)
        waiting.insert(queued.sid);
    QHash<QString, double> observed;
    for (const auto& [sid, worker] : _state.workers.snapshot()) {
        if (!worker->inbox.empty())
            waiting.insert(sid);
        // Converted from seconds to milliseconds, the unit poll works in.
        observed.insert(sid, worker->handled_mono.load() * 1000.0);
    }
    _take_records(_state.ws.poll(monotonic_seconds() * 1000.0, waiting, observed));
    // A held line is cut once its port was observed quiet past the due time:
    // its port process reports that time only when asked.
    for (const auto& [sid, worker] : _state.workers.snapshot()) {
        const Session* session = _state.ws.session(sid);
        if (!session || !session->connected())
            continue;
        // Converted back for the worker: a due time of 12500 ms asks it to observe until 12.5 s.
        if (const std::optional<double> due = session->framer.idle_due_ms())
            worker->observe_until(*due / 1000.0);
    }
}

// Stops workers whose session no longer exists and enters them as stopping. It does not wait or
// touch the map, which is being walked here; _continue_stopping does the rest.
void SessionEngine::_stop_orphans()
{
    _state.workers.for_each([&](const QString& sid, SerialProcessWorker* worker) {
        if (_state.ws.session(sid) || _state.stopping.contains(sid) || _state._in_disconnect.contains(sid))
            return;
        _state.opening.remove(sid);
        worker->stop();
        _state.stopping.insert(sid);
    });
}

// Gives up a port unless it is empty or a live session still names it, as several sessions may be
// set to the same port. The cached state is dropped only on request, so a busy mark can outlast
// the release.
void SessionEngine::_let_port_go(const QString& port, bool forget_state)
{
    const auto& sessions = _state.ws.sessions;
    const bool held = std::any_of(sessions.begin(), sessions.end(), [&](const Session& session) {
        return session.port == port && session.live();
    });
    if (port.isEmpty() || held)
        return;
    _state.ours.remove(port);
    if (forget_state)
        _state.port_cache.remove(port);
}

bool SessionEngine::_capture_uses(const SerialProcessWorker& worker) const
{
    const std::shared_ptr<CaptureTask>& task = _host.capture_ui().task();
    if (!task || task->done().is_set())
        return false;
    // Converted to the base type first, so that both sides of the comparison are pointers to the
    // same type.
    const CaptureSource* source = &worker;
    return std::any_of(task->sources.begin(), task->sources.end(),
                       [&](const CaptureSourceEntry& entry) { return entry.source.get() == source; });
}

// Destroys a released worker, or keeps it while it runs or a capture still reads from it;
// _sweep_retired repeats the check later.
void SessionEngine::_retire(std::unique_ptr<SerialProcessWorker> worker)
{
    if (!worker->isRunning() && !_capture_uses(*worker)) {
        // Deletion is left to the event loop, because callers further up the stack may still hold
        // the pointer.
        worker.release()->deleteLater();
        return;
    }
    worker->stop();
    _state._retired.push_back(std::move(worker));
}

void SessionEngine::_sweep_retired()
{
    if (_state._retired.empty())
        return;
    // Survivors move into a new list that replaces the old one, so no element is erased during the
    // walk.
    std::vector<std::unique_ptr<SerialProcessWorker>> waiting;
    for (std::unique_ptr<SerialProcessWorker>& worker : _state._retired) {
        if (worker->isRunning() || _capture_uses(*worker))
            waiting.push_back(std::move(worker));
        else
            worker.release()->deleteLater();
    }
    _state._retired = std::move(waiting);
}

}  // namespace nv
