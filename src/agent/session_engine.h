#pragma once
// The session logic every host of an instance runs on its serial state:
// connecting and disconnecting through port-process workers, the 50 ms tick
// with its event batch, worker events turned into records, log lines and
// agent journal entries, the periodic repeat, queued sends, field changes
// behind the worker's observation barrier, and workers that are slow to stop.
//
// The headless runtime runs it as it is; a window runs the same engine and
// adds its reactions through EngineHooks. GUI thread only.

#include "agent/agent_host.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nv {

// Unfinished bytes one session's line framer may hold before the session fails.
inline constexpr qsizetype MAX_INCOMPLETE_BYTES = 1048576;
inline constexpr QStringView TEXT_INCOMPLETE_LINE(
    u"未完成行超过一兆字节，已停止连接并收尾已读取数据；请检查结束符或等待设置");

// Events of one worker that one refill may put into the batch.
inline constexpr std::size_t EVENTS_PER_FILL = 8;
// Event handling per tick; at least one event is always handled.
inline constexpr double TICK_BUDGET_MS = 8;
inline constexpr int DISCONNECT_WAIT_MS = 2000;
inline constexpr int STOPPING_WAIT_MS = 30;
inline constexpr double BARRIER_WAIT_SECONDS = 2;

// A repeat write completing on the selected session pulses the send button
// only at this interval or slower; faster it would flicker.
inline constexpr std::int64_t PULSE_MIN_REPEAT_MS = 400;

// The banner text of a write that did not complete: "发送", the status word,
// "；已确认写入 ", the count and " 字节", the same in every language.
QString incomplete_write_text(const QString& status, std::int64_t written);

// What a host with a window adds to the engine's work. The engine calls each
// after its own steps for the moment named; every default does nothing,
// which is all the headless runtime needs.
class EngineHooks {
public:
    virtual ~EngineHooks() = default;

    // The session's link row needs a refresh: a connect started or was
    // refused, a disconnect ended (also one left stopping), a stop finished.
    virtual void link_changed(const QString& sid) { (void)sid; }
    // A connect that did not validate, with its explained text.
    virtual void connect_refused(const QString& sid, const QString& text) { (void)sid, (void)text; }
    // The port opened and the session is connected.
    virtual void port_opened(const QString& sid) { (void)sid; }
    // The port process failed the session; `was_connected` tells a lost
    // link from an opening that failed.
    virtual void link_failed(const QString& sid, const QString& port, const QString& reason,
                             bool was_connected)
    {
        (void)sid, (void)port, (void)reason, (void)was_connected;
    }
    // The port opened on a session that asks before its log starts.
    virtual void log_prompt(const QString& sid) { (void)sid; }
    // The port opened on a session with an automatic log: true when the host
    // starts that log itself (a window may ask for the file), so the engine
    // does not.
    virtual bool own_auto_log(const QString& sid) { return (void)sid, false; }
    // A session log was closed by stop_log, after its losses were reported.
    virtual void session_log_stopped(const QString& sid) { (void)sid; }
    // The worker did not confirm its observation barrier: nothing changed.
    virtual void barrier_failed(const QString& sid) { (void)sid; }
    // A field change was applied and its records taken, before the save.
    virtual void fields_applied(const QString& sid) { (void)sid; }

    // A write ended other than complete, after its record and journal entry;
    // `text` is incomplete_write_text of it.
    virtual void write_incomplete(const QString& sid, const QString& text) { (void)sid, (void)text; }
    // A repeat write completed on the selected session at an interval of at
    // least PULSE_MIN_REPEAT_MS.
    virtual void pulse_send(const QString& sid) { (void)sid; }
    // The worker's texts of a failed or skipped repeat and of a refused send.
    virtual void repeat_failed(const QString& sid, const QString& text) { (void)sid, (void)text; }
    virtual void repeat_skipped(const QString& sid, const QString& text) { (void)sid, (void)text; }
    virtual void send_rejected(const QString& sid, const QString& text) { (void)sid, (void)text; }
    // The session's repeat switch went off.
    virtual void repeat_cleared(const QString& sid) { (void)sid; }

    // A session log refused a line or closed with losses (every time).
    virtual void session_log_dropped(const QString& sid) { (void)sid; }
    // A window log lost lines for the first time since it started.
    virtual void window_log_dropped(const QString& window_id) { (void)window_id; }
    // Records were added: what the reader shows has changed.
    virtual void records_taken() {}
};

class SessionEngine {
public:
    using WorkerFactory = std::function<std::unique_ptr<SerialProcessWorker>(const PortConfig&)>;

    // A worker over the built-in port program.
    static std::unique_ptr<SerialProcessWorker> default_worker(const PortConfig& cfg);

    // `host` gives the recorder, the capture holder and the save; `state` is
    // the host's serial state; `hooks`, when given, must outlive the engine.
    SessionEngine(HostState& state, AgentHost& host, WorkerFactory make_worker = default_worker,
                  EngineHooks* hooks = nullptr);
    ~SessionEngine();
    SessionEngine(const SessionEngine&) = delete;
    SessionEngine& operator=(const SessionEngine&) = delete;

    // How toggle_connect makes a session's worker; tests give their own program.
    WorkerFactory make_worker;

    // ---- What hosts call ------------------------------------------------------
    Json fields_of(const Session& session) const;
    std::optional<OpResult> apply_session_fields(const QString& sid, const Json& fields);
    void toggle_connect(const QString& sid);
    // Works for a session in any state, and for one already deleted whose
    // worker is still there: the worker is stopped and, once it has ended,
    // released. Waits up to DISCONNECT_WAIT_MS.
    void _disconnect(const QString& sid);
    SendOutcome queue_send(const QString& sid, const QString& text, const QString& mode, bool history = false,
                           bool require_selected = true, bool exact_hex = false);

    // The host's 50 ms tick.
    void _on_tick();
    // Nothing is due that a tick would do: no events waiting, no worker
    // opening, stopping, failed or without its session, no capture, no held
    // line an idle cut will end. What changes that is a worker event, which
    // pokes `HostState::tick_waker`, or a command.
    bool idle() const;
    // Handles now every event of the worker in the batch, then in its inbox.
    void _drain_worker(const QString& sid, SerialProcessWorker* worker);
    // Takes a session offline: its unfinished line, log, link state and port.
    void _finish_offline(const QString& sid);
    // Finishes the workers that were slow to stop and have ended since.
    void _continue_stopping();

    void _sync_repeat(const QString& sid);
    void _stop_repeat(const QString& sid, bool clear = false);
    // The fixed-cadence series running or cancelling on the session.
    std::optional<QString> _agent_fixed_task(QStringView sid) const;

    void start_log(const QString& sid);
    void stop_log(const QString& sid);
    void _resume_window_logs();
    // Closes every session and window log, as the instance ends.
    void _close_logs();

    // Journals a capture task's failure once, whichever host sees it first.
    void _report_capture_failure();

protected:
    // ---- The engine's own steps (protected so tests can drive them one by one)
    void _fill_event_batch();
    // Up to `limit` waiting events (all when absent), without waiting; none
    // when the session no longer exists.
    std::vector<QueuedEvent> _collect_worker(const QString& sid, SerialProcessWorker* worker,
                                             std::optional<std::size_t> limit);
    void _handle_event(const QString& sid, SerialProcessWorker* worker, const SerialEvent& event);
    void _on_wrote(const QString& sid, const SerialEvent& event);
    void _take_records(const std::vector<Record>& records);
    void _on_opened(const QString& sid, const std::optional<WallTime>& when);
    void _on_failed(const QString& sid, const QString& reason, const std::optional<WallTime>& when);
    void _release_worker(const QString& sid, SerialProcessWorker* worker);
    void _agent_diagnostic(const std::optional<QString>& sid, const QString& kind,
                           const DiagnosticNote& note = {});

    // The event batch and the sessions being disconnected.
    std::deque<QueuedEvent>& _batch() { return _state._queued_events; }
    const QSet<QString>& _disconnecting() const { return _state._in_disconnect; }

private:
    HostState& _state;
    AgentHost& _host;
    EngineHooks& _hooks;

    // One handler per event kind that does more than advance handled_mono.
    void _event_rx(const QString& sid, SerialProcessWorker& worker, const SerialEvent& event);
    void _event_tx(const QString& sid, SerialProcessWorker& worker, const SerialEvent& event);
    void _event_repeat_failed(const QString& sid, SerialProcessWorker& worker, const SerialEvent& event);
    void _event_repeat_skipped(const QString& sid, SerialProcessWorker& worker, const SerialEvent& event);
    void _event_series_terminal(const QString& sid, SerialProcessWorker& worker, const SerialEvent& event);
    void _event_send_rejected(const QString& sid, SerialProcessWorker& worker, const SerialEvent& event);
    void _event_opened(const QString& sid, SerialProcessWorker& worker, const SerialEvent& event);
    void _event_failed(const QString& sid, SerialProcessWorker& worker, const SerialEvent& event);

    AgentRecorder* _recorder() const { return _host.recorder(); }
    bool _logs_open() const { return !_state.writers.empty() || !_state.window_writers.empty(); }
    // Idle cuts of connected sessions, never past what their port process observed.
    void _cut_idle_lines();
    // Workers whose session was deleted are stopped like a disconnect's.
    void _stop_orphans();
    // The port leaves `ours` unless another session still holds it.
    void _let_port_go(const QString& port, bool forget_state);
    // A released worker is deleted once its thread has ended and no running
    // capture still calls it.
    void _retire(std::unique_ptr<SerialProcessWorker> worker);
    void _sweep_retired();
    bool _capture_uses(const SerialProcessWorker& worker) const;
    // Marks the window log lossy; the hook hears of it once.
    void _window_log_lost(ViewWindow& window);
    std::unique_ptr<LogWriter> _open_log(const QString& folder, const QString& pattern, const QString& codec,
                                         const QString& mode) const;
};

}  // namespace nv
