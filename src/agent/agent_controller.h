#pragma once
// The agent controller: the commands that arrive over the agent pipe, run on
// the instance's current host, each answered with one JSON object. It lives
// as long as the instance; its host changes when a window is attached or
// detached, while its journals, send operations, request keys and series
// tasks stay.
//
// The commands of sessions, connections, sends and the window are in
// agent_controller.cpp; send series and captures in agent_series.cpp.

#include "agent/agent_args.h"
#include "agent/agent_host.h"
#include "agent/agent_pipe.h"
#include "agent/journals.h"
#include "json_form.h"
#include "serial/ports.h"
#include "workspace/types.h"

#include <QSet>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// The session config keys an agent may change: the name, the settings a live
// link holds fixed, and these.
inline constexpr std::array<std::string_view, 9> CONFIG_EDITABLE_UNLINKED{
    "codec",     "line_mode", "idle",   "idle_ms",     "show_invisible",
    "show_ansi", "escape",    "append", "send_enabled"};
inline constexpr auto CONFIG_EDITABLE = [] {
    std::array<std::string_view, 1 + ELECTRICAL.size() + CONFIG_EDITABLE_UNLINKED.size()> keys{"name"};
    std::copy(CONFIG_EDITABLE_UNLINKED.begin(), CONFIG_EDITABLE_UNLINKED.end(),
              std::copy(ELECTRICAL.begin(), ELECTRICAL.end(), keys.begin() + 1));
    return keys;
}();

inline constexpr std::size_t MAX_SEND_OPERATIONS = 2048;
inline constexpr std::size_t MAX_SERIES_TASKS = 256;
inline constexpr qsizetype MAX_SEND_TEXT = 65536;

// One accepted "send".
struct SendOperation {
    QString id;  // 32 hex digits of a random UUID
    QString session_id;
    std::int64_t request_id = 0;
    std::optional<QString> worker_generation;
    QString status = QStringLiteral("queued");
    std::int64_t queued_bytes = 0;
    std::int64_t written_bytes = 0;
    QString queued_hex;
    std::optional<QString> request_key;
};

// One send series, of either cadence.
struct SeriesTask {
    QString id;
    QString session_id;
    QString cadence;  // "confirmed" or "fixed"
    QString text;
    QString mode = QStringLiteral("text");
    bool exact_hex = false;
    std::int64_t count = 0;
    std::int64_t interval_ms = 0;
    QString state = QStringLiteral("running");
    QString error;
    std::int64_t confirmed = 0;
    std::optional<QString> request_key;

    // Confirmed cadence.
    Json config;  // the session's fields when the series started
    std::vector<QString> operations;
    double next_due = 0;
    std::unique_ptr<QTimer> timer;  // ticks every 50 ms while running or cancelling

    // Fixed cadence.
    std::int64_t queued = 0;
    std::int64_t skipped = 0;
    std::int64_t repeat_generation = 0;
    std::optional<QString> worker_generation;
    std::optional<double> cancelled_mono;  // when the worker was asked to cancel

    bool live() const { return state == u"running" || state == u"cancelling"; }
};

// The settings of a session an agent adds, as the agent gave them: the
// workspace checks the values. The defaults are those of "create_session".
struct NewSession {
    Json name;
    Json port;
    Json baud = BAUD_DEFAULT;
    Json data_bits = 8;
    Json parity = "none";
    Json stop_bits = 1;
    Json flow = "none";
    Json rts = true;
    Json dtr = true;
    Json window_id = nullptr;  // null or empty: the current window
};

// A send as the controller queues it, for "send" and for confirmed series.
struct SendRequest {
    QString session_id;
    QString text;
    QString mode = QStringLiteral("text");
    bool exact_hex = false;
    std::optional<QString> request_key;
};

class AgentController : public CommandExecutor, public AgentSide {
public:
    explicit AgentController(AgentHost* host);
    ~AgentController() override;

    // CommandExecutor: the only entry of the pipe service.
    Json execute(const Json& command, const Json& args) override;
    void close() override;  // closes the port probe

    // AgentSide: the session engine's calls and the hand-over's switch.
    void record_rx(const QString& sid, const QByteArray& data, const std::optional<WallTime>& when) override;
    void record_tx(const QString& sid, const QByteArray& data, const SerialEvent& event) override;
    Json record_diagnostic(const std::optional<QString>& sid, const QString& kind,
                           const DiagnosticNote& note = {}) override;
    void record_series_event(const QString& sid, const SerialEvent& event) override;
    std::optional<QString> fixed_series_on(QStringView sid) const override;
    std::optional<SeriesProgress> fixed_series_progress(QStringView sid) const override;
    void cancel_series(const QString& task_id) override;
    void forget_agent_owned(QStringView sid) override;
    void set_host(AgentHost& host) override { _window = &host; }
    bool has_background_work() const override;

    // The current host: the runtime, or the attached window.
    AgentHost& window() const { return *_window; }

    // The generation of the session's current worker, stamped on first use;
    // absent without a worker.
    std::optional<QString> worker_generation(QStringView sid) const;
    // {"session_id", "state", "config", "revision"}.
    Json _session_config(const Session& session) const;

    EventJournal journal;
    DiagnosticJournal diagnostics;
    std::vector<SendOperation> operations;                     // in the order of creation
    std::map<QString, std::pair<Json, QString>> request_keys;  // key -> (fingerprint, operation id)
    QSet<QString> created_sessions;
    QSet<QString> agent_owned_sessions;
    std::shared_ptr<CaptureTask> agent_capture_task;
    std::unique_ptr<PortProbe> port_probe;
    std::vector<std::unique_ptr<SeriesTask>> series_tasks;    // in the order of creation
    std::map<QString, std::pair<Json, QString>> series_keys;  // key -> (fingerprint, task id)

    // ---- Commands of sessions, connections, sends and the window ----------
    // Each gets its arguments as one object with every parameter present
    // (defaults filled in by `execute`).
    Json status(const Json& args);
    Json ports(const Json& args);
    Json get_session_config(const Json& args);
    Json update_session_config(const Json& args);
    Json ensure_session(const Json& args);
    Json release_session(const Json& args);
    Json create_session(const Json& args);
    Json connect(const Json& args);
    Json disconnect(const Json& args);
    Json send(const Json& args);
    Json send_status(const Json& args);
    Json focus(const Json& args);
    Json show(const Json& args);
    Json profile_flush(const Json& args);
    Json shutdown(const Json& args);
    Json read_events(const Json& args);
    Json read_diagnostic_events(const Json& args);
    Json read_records(const Json& args);
    Json read_record_range(const Json& args);

    // ---- Send series and captures (agent_series.cpp) -------------------------
    Json start_send_series(const Json& args);
    Json send_series_status(const Json& args);
    Json cancel_send_series(const Json& args);
    Json capture_start(const Json& args);
    Json capture_status(const Json& args);
    Json capture_stop(const Json& args);

    SeriesTask* find_series(QStringView task_id) const;
    SendOperation* find_operation(QStringView operation_id);
    // One tick of a series task (a confirmed task's timer, status, cancel).
    void tick_series(SeriesTask& task);

private:
    AgentHost* _window;  // the current host

    // ---- agent_controller.cpp ----------------------------------------------
    // Settles the queued operations that `event` answers.
    void _settle_operations(const QString& sid, std::int64_t request_id, const SerialEvent& event,
                            std::int64_t written);
    // Drops the oldest finished operation, with its request key, once over the limit.
    void _drop_finished_operation();
    // Adds a session, unsaved; the workspace's result, whose extra text is the new id.
    OpResult _add_session(const NewSession& wanted);
    // Saves the workspace after a change; a failed save leaves `answer` a
    // success with "save_error", the save's text, added.
    Json _saved(Json answer);
    // Queues a new operation through the host; null with the host's readable
    // reason when it refuses. The request key is remembered with `fingerprint`.
    SendOperation* _queue_operation(const SendRequest& request, const Json& fingerprint, QString& refusal);
    // A queued operation whose worker is gone or was replaced becomes "unknown".
    void _settle_lost_operation(SendOperation& operation) const;

    // Fires 500 ms after "shutdown"; a member, so it dies with the controller.
    QTimer _shutdown_timer;

    // ---- agent_series.cpp ----------------------------------------------------
    // The fixed-cadence accounting of one write result, at the end of record_tx.
    void _account_fixed_series(const QString& sid, const SerialEvent& event);
    // A series task still at work on a connected session with a worker.
    bool _series_background_work() const;
    Json _start_fixed_series(std::unique_ptr<SeriesTask> task);
    Json _start_confirmed_series(std::unique_ptr<SeriesTask> task);
    // Turns a running task to "cancelling" (a fixed one through its worker).
    void _cancel_series(SeriesTask& task);
    // Stores a new task and remembers its request key.
    SeriesTask& _keep_series(std::unique_ptr<SeriesTask> task);
    void _tick_confirmed(SeriesTask& task);
    void _tick_fixed(SeriesTask& task);
    // Ticks every live fixed task, so tasks whose worker is gone end first.
    void _settle_fixed_series();
    // A live fixed task that will hear no more from its worker: the worker is
    // gone or replaced, or it dropped the cancelled plan without an end.
    bool _fixed_series_lost(const SeriesTask& task) const;
    // Drops the oldest finished task once the limit is reached; false when
    // the limit still holds.
    bool _make_room_for_series();
};

}  // namespace nv
