#pragma once
// The headless host of an instance: the serial state, the session engine on
// a 50 ms tick, and the background capture. It runs the instance for agents
// while no window is attached, and takes the state back when one closes.

#include "agent/agent_host.h"
#include "agent/session_engine.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace nv {

class AgentService;
class AgentRuntime;

// The runtime's capture holder.
class BackgroundCapture : public CaptureHolder {
public:
    explicit BackgroundCapture(AgentRuntime& runtime) : runtime(runtime) {}

    // Throws std::invalid_argument "已有采集任务" while active and "采集来源未连接"
    // for a session that is missing, not connected or without a worker;
    // OsError when the workspace cannot be saved after the start.
    void start_capture(const QString& path, const QStringList& session_ids,
                       const QString& direction = QStringLiteral("all")) override;
    void configuration_changed() override;
    void shutdown() override;

    AgentRuntime& runtime;
};

class AgentRuntime : public QObject, public AgentHost {
    Q_OBJECT

public:
    // Loads the workspace of the instance's data folder through the profile
    // store (throws OsError when it cannot), lists the ports, starts the tick
    // and resumes the window logs.
    explicit AgentRuntime(QObject* parent = nullptr);
    ~AgentRuntime() override;

    // AgentHost.
    HostState& state() override { return *_state; }
    CaptureHolder& capture_ui() override { return *_capture; }
    AgentRecorder* recorder() const override;
    bool is_background() const override { return ui == nullptr; }
    Json fields_of(const Session& session) const override;
    std::optional<OpResult> apply_session_fields(const QString& sid, const Json& fields) override;
    void toggle_connect(const QString& sid) override;
    void _disconnect(const QString& sid) override;
    SendOutcome queue_send(const QString& sid, const QString& text, const QString& mode, bool history = false,
                           bool require_selected = true, bool exact_hex = false) override;
    void on_select_session(const QString& sid) override;
    QStringList save_workspace() override;
    bool isVisible() const override;
    bool isMinimized() const override;
    bool isActiveWindow() const override;
    void showNormal() override;
    void raise() override;
    void activateWindow() override;
    void close() override;

    // Opens the window on the runtime, or shows and raises the attached one.
    // Throws std::runtime_error while the program is built without a window.
    void show_gui();
    // Takes the state back from a closing window and goes on headless.
    void detach_gui(QObject* window);

    SessionEngine& engine() { return *_engine; }

    AgentService* agent_service = nullptr;  // set by the entry right after construction
    QObject* ui = nullptr;                  // the attached window, or null
    QTimer* tick = nullptr;                 // 50 ms, runs the engine's tick

private:
    // The attached window as a host, when it is one.
    AgentHost* _window() const;
    // The tick's slot: nothing may escape into the event loop.
    void _run_tick();

    std::unique_ptr<HostState> _state;
    std::unique_ptr<BackgroundCapture> _capture;
    std::unique_ptr<SessionEngine> _engine;
    bool _closed = false;
};

}  // namespace nv
