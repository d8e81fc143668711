#pragma once
// The headless host of an instance: the serial state, the session engine on
// a 50 ms tick, and the background capture. It runs the instance for agents
// while no window is attached, and takes the state back when one closes.

#include "agent/agent_host.h"
#include "agent/session_engine.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace nv {

class AgentService;
class AgentRuntime;

// The capture holder of a host: the runtime's, and a window's until the
// window has a capture control of its own.
class BackgroundCapture : public CaptureHolder {
public:
    explicit BackgroundCapture(AgentHost& host) : _host(host) {}

    // Throws ValueError "已有采集任务" while active and "采集来源未连接" for a
    // session that is missing, not connected or without a worker; else as
    // CaptureHolder says.
    void start_capture(const QString& path, const QStringList& session_ids,
                       const QString& direction = QStringLiteral("all")) override;
    void configuration_changed() override;
    void shutdown() override;

private:
    AgentHost& _host;
};

// A desktop window that hosts the instance while it is open. It is made on
// the runtime (`AgentRuntime::state` is the state it works on, the runtime
// capture holder's task the one it adopts), runs its own session engine on
// its own timers, and ends when the runtime lets it go.
class WindowHost : public AgentHost {
public:
    // The window is the host now: it reports to `agent` (null while no agent
    // side is served) and starts its timers, its tick among them.
    virtual void begin_hosting(AgentSide* agent) = 0;
    // The window is no longer the host: its timers stop and it touches the
    // state no more. What it holds then is what the runtime goes on with.
    virtual void end_hosting() = 0;
};

// Makes the window on a runtime; throws what its construction throws.
using WindowFactory = std::function<std::unique_ptr<WindowHost>(AgentRuntime& runtime)>;

// What `show_gui` answers while the program has no window to show.
inline constexpr char NO_WINDOW_TEXT[] =
    "no window can be shown: no display is reachable (DISPLAY and WAYLAND_DISPLAY are unset or do not answer) "
    "or the window is not part of this build; start with --agent-background";

class AgentRuntime : public QObject, public AgentHost {
    Q_OBJECT

public:
    // Loads the workspace of the instance's data folder through the profile
    // store (throws OsError when it cannot), lists the ports, starts the tick
    // and resumes the window logs. Without `make_window` the instance can
    // only run headless.
    explicit AgentRuntime(WindowFactory make_window = {}, QObject* parent = nullptr);
    ~AgentRuntime() override;

    // The pipe service and the agent side behind it, served from now on; set
    // by the entry right after construction. Both outlive the runtime's use.
    void serve_agents(AgentService& service, AgentSide& agent);

    // AgentHost.
    HostState& state() override { return *_state; }
    CaptureHolder& capture_ui() override { return *_capture; }
    AgentRecorder* recorder() const override { return _agent; }
    bool is_background() const override { return !_window; }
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

    // Opens the window on the runtime and shows it, or shows and raises the
    // attached one. Throws std::runtime_error NO_WINDOW_TEXT without a window
    // factory, and what the window's construction throws, after which the
    // runtime goes on as the host.
    void show_gui();
    // Takes the state back from a closing window and goes on headless; the
    // window is deleted when control returns to the event loop.
    void detach_gui(WindowHost& window);
    // The window shut the instance down: the runtime takes the state back
    // without going on headless, and its own close finishes the work.
    void forget_gui(WindowHost& window);

    // Wakes a sleeping tick at the next turn of the event loop.
    void command_ran() override { _state->tick_waker->poke(); }

    // The attached window, or null.
    WindowHost* ui() const { return _window.get(); }
    // The runtime's own 50 ms tick is running, or sleeps while nothing is due.
    bool ticking() const { return _tick->isActive() || _asleep; }
    // The tick sleeps: the engine was idle, and no event or command came since.
    bool asleep() const { return _asleep; }
    // For a caller that runs the engine's tick itself (a benchmark timing
    // each tick); a later hand-back starts it again.
    void stop_ticking() { _halt_tick(); }

    SessionEngine& engine() { return *_engine; }

private:
    // The window is taken off; its state stays with the runtime.
    void _take_back(WindowHost& window);
    // The tick's slot: nothing may escape into the event loop. An idle
    // engine puts the tick to sleep until a worker event or a command.
    void _run_tick();
    void _sleep_when_idle();
    // A sleeping tick runs at once and then on its period again.
    void _wake();
    // The tick neither runs nor sleeps.
    void _halt_tick();

    std::unique_ptr<HostState> _state;
    std::unique_ptr<BackgroundCapture> _capture;
    std::unique_ptr<SessionEngine> _engine;
    WindowFactory _make_window;
    AgentService* _service = nullptr;
    AgentSide* _agent = nullptr;
    std::unique_ptr<WindowHost> _window;
    // Windows handed back, deleted at the next turn of the event loop.
    std::vector<std::unique_ptr<WindowHost>> _leaving;
    QTimer* _tick = nullptr;  // 50 ms, runs the engine's tick
    bool _asleep = false;     // the tick is stopped until `_wake`
    bool _closed = false;
};

}  // namespace nv
