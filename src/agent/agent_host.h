#pragma once
// The host of an instance's serial state, and what the agent side sees of it.
//
// One `HostState` per instance holds everything serial: the workspace, the
// workers, the log writers, the port sets and the event batch. The headless
// runtime owns it; a window, once it exists, works on the very same object
// and hands it back. The agent controller and the pipe service reach the
// current host only through `AgentHost`, and the session engine reaches the
// controller only through `AgentRecorder`. Everything here runs on the GUI
// thread.
//
// Hand-over: the runtime owns the state for the whole life of the instance.
// Opening the window (`AgentRuntime::show_gui`) stops the runtime's tick,
// builds the window through the factory the entry gave, switches the agent
// side to it (`AgentSide::set_host`) and lets it start its own timers
// (`WindowHost::begin_hosting`). `AgentRuntime::detach_gui` reverses each
// step and goes on headless; `AgentRuntime::forget_gui` does the same for a
// window that shut the instance down, leaving the runtime's tick stopped.
// The capture task goes with the host (`CaptureHolder::adopt`). A window runs
// its own `SessionEngine` on the same state, with its reactions as
// `EngineHooks`.

#include "agent/send_outcome.h"
#include "clock.h"
#include "errors.h"
#include "json_form.h"
#include "serial/ports.h"
#include "serial/process_worker.h"
#include "stream/log_writer.h"
#include "workspace/profile_store.h"
#include "workspace/workspace.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace nv {

class CaptureTask;

// Session id to its serial worker, in the order the workers were added; at
// most one per session.
class WorkerMap {
public:
    using Entry = std::pair<QString, SerialProcessWorker*>;

    SerialProcessWorker* find(QStringView sid) const;
    bool contains(QStringView sid) const { return find(sid) != nullptr; }
    // Replaces nothing: a session that has a worker keeps it.
    void add(const QString& sid, std::unique_ptr<SerialProcessWorker> worker);
    // Removes the session's worker and hands it over; null when there is none.
    std::unique_ptr<SerialProcessWorker> take(QStringView sid);
    // A copy to walk while the map changes.
    std::vector<Entry> snapshot() const;
    // Walks the map in order without a copy; `visit(sid, worker)` must not change it.
    template <class Visit>
    void for_each(Visit visit) const
    {
        for (const auto& [sid, worker] : _items)
            visit(sid, worker.get());
    }
    bool empty() const { return _items.empty(); }
    std::size_t size() const { return _items.size(); }

private:
    std::vector<std::pair<QString, std::unique_ptr<SerialProcessWorker>>> _items;
};

// One worker event waiting in the host's batch.
struct QueuedEvent {
    QString sid;
    SerialProcessWorker* worker = nullptr;
    SerialEvent event;
};

using LogWriters = std::map<QString, std::unique_ptr<LogWriter>>;

// The serial state of an instance; never copied. Hosts and the controller
// read and change the public members; the engine's own bookkeeping is its alone.
class HostState {
public:
    HostState() = default;
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;

    Workspace ws;
    std::unique_ptr<ProfileStore> profile_store;
    QString lang = QStringLiteral("zh");
    WorkerMap workers;
    LogWriters writers;         // session id -> session log
    LogWriters window_writers;  // display-window id -> window log
    PortSet ours;
    std::vector<DeviceEntry> devices;
    PortStates port_cache;
    QSet<QString> opening;
    QSet<QString> stopping;
    // Watches every worker's inbox made from now on: a host whose tick
    // sleeps while nothing is due wakes on it (null: none sleeps).
    std::shared_ptr<QueueWaker> tick_waker;

private:
    friend class SessionEngine;

    QSet<QString> _in_disconnect;
    std::deque<QueuedEvent> _queued_events;
    // Released workers still running or still read by a capture; they go
    // with the state, so a host that ends leaves none running.
    std::vector<std::unique_ptr<SerialProcessWorker>> _retired;
};

// Who holds the instance's capture task: the runtime's background capture,
// or a window's capture controller.
class CaptureHolder {
public:
    virtual ~CaptureHolder() = default;

    // The current or last task; null before the first.
    const std::shared_ptr<CaptureTask>& task() const { return _task; }
    // Takes over the task of the holder of the host before, at a hand-over.
    void adopt(std::shared_ptr<CaptureTask> task) { _task = std::move(task); }
    // A task exists and its done event is not set.
    bool active() const;
    // Starts a capture of connected sessions. Throws an Error: ValueError when
    // the request cannot be met (a capture runs, a source is not connected),
    // CaptureError when the file cannot be made, OsError when the workspace
    // cannot be saved after the task started (the task then runs on).
    virtual void start_capture(const QString& path, const QStringList& session_ids,
                               const QString& direction = QStringLiteral("all")) = 0;
    // Passes fresh session metadata to every source worker of an active task.
    virtual void configuration_changed() = 0;
    // Stops an active task for program exit.
    virtual void shutdown() = 0;

protected:
    std::shared_ptr<CaptureTask> _task;
};

// The optional parts of a diagnostic event.
struct DiagnosticNote {
    const SerialWorker* worker = nullptr;  // whose generation it reports; else the session's
    std::optional<WallTime> when;
    std::optional<QString> code;
    std::optional<QString> reason;
    Json details = Json::object();
};

// What the session engine tells the agent controller and asks of it.
class AgentRecorder {
public:
    virtual ~AgentRecorder() = default;

    virtual void record_rx(const QString& sid, const QByteArray& data,
                           const std::optional<WallTime>& when) = 0;
    // `event` is the "tx" event that settled the write; `data` what it wrote.
    virtual void record_tx(const QString& sid, const QByteArray& data, const SerialEvent& event) = 0;
    virtual Json record_diagnostic(const std::optional<QString>& sid, const QString& kind,
                                   const DiagnosticNote& note = {}) = 0;
    // "repeat_skipped" and "series_terminal" of a fixed-cadence series.
    virtual void record_series_event(const QString& sid, const SerialEvent& event) = 0;

    // The id of the fixed-cadence series running or cancelling on the session.
    virtual std::optional<QString> fixed_series_on(QStringView sid) const = 0;
    // How far that series has come; none while no such series runs.
    virtual std::optional<SeriesProgress> fixed_series_progress(QStringView sid) const
    {
        (void)sid;
        return std::nullopt;
    }
    // Cancels a series as the command "cancel_send_series" does.
    virtual void cancel_series(const QString& task_id) = 0;
    // The session was disconnected or went offline.
    virtual void forget_agent_owned(QStringView sid) = 0;
};

class AgentHost;

// The agent side of an instance as its hosts see it: the recording calls of
// the engine, the host its commands run on, and the agent work that keeps the
// instance alive.
class AgentSide : public AgentRecorder {
public:
    // Commands run on `host` from now on; the hand-over's one switch.
    virtual void set_host(AgentHost& host) = 0;
    // Agent work that keeps an instance from its idle quit and a closing
    // window from ending the instance.
    virtual bool has_background_work() const = 0;
};

// The current host of an instance, as the agent controller, the pipe service
// and the entry use it.
class AgentHost {
public:
    virtual ~AgentHost() = default;

    virtual HostState& state() = 0;
    virtual CaptureHolder& capture_ui() = 0;
    // The pipe service and its controller's recording calls; null until set.
    virtual AgentRecorder* recorder() const = 0;

    // True on the headless runtime while no window is attached ("background").
    virtual bool is_background() const = 0;
    // The session open in the session editor while the editor is visible.
    virtual std::optional<QString> visible_editor_session() const { return std::nullopt; }

    // The 34 session config keys with the session's current values.
    virtual Json fields_of(const Session& session) const = 0;
    // Applies a complete field mapping; absent when nothing changed because the
    // session is gone or its worker did not confirm the observation barrier.
    virtual std::optional<OpResult> apply_session_fields(const QString& sid, const Json& fields) = 0;
    virtual void toggle_connect(const QString& sid) = 0;
    // Disconnects, waiting up to 2 s for the worker.
    virtual void _disconnect(const QString& sid) = 0;
    // Never throws: a refusal is a false outcome with a readable message.
    virtual SendOutcome queue_send(const QString& sid, const QString& text, const QString& mode,
                                   bool history = false, bool require_selected = true,
                                   bool exact_hex = false) = 0;
    virtual void _sync_repeat_note(const QString& sid) { (void)sid; }
    virtual void on_select_session(const QString& sid) = 0;
    virtual void rebuild_rows() {}
    virtual void rebuild_tabs() {}
    // Saves now; answers the shared profile's conflicts. Throws OsError.
    virtual QStringList save_workspace() = 0;

    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isActiveWindow() const = 0;
    virtual void showNormal() = 0;
    virtual void raise() = 0;
    virtual void activateWindow() = 0;
    // Ends the instance's serial work, once.
    virtual void close() = 0;
    // A command has run: it may have given the engine work its tick must do.
    virtual void command_ran() {}

    bool _force_exit = false;  // set by "shutdown" before `close`
};

}  // namespace nv
