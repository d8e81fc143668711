#pragma once
// The one top-level window of Norvane. It exists only over the instance's
// headless runtime: it works on the runtime's very HostState, runs its own
// session engine on its own 50 ms tick while it hosts the instance, and at
// its close either hands the state back (agent work goes on headless) or
// shuts the instance down. GUI thread only, apart from the port scan thread.

#include "agent/agent_runtime.h"
#include "agent/session_engine.h"
#include "serial/ports.h"
#include "ui/frame/window_frame.h"
#include "ui/widgets/dialogs.h"
#include "ui/window/adaptive_layout.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QThread>

#include <memory>
#include <optional>
#include <vector>

class QSplitter;
class QTimer;

namespace nv {

class DirectionReader;
class FaultBanner;
class Scrim;
class Toast;

inline constexpr int WINDOW_MIN_WIDTH = 720;
inline constexpr int WINDOW_MIN_HEIGHT = 520;
inline constexpr QSize WINDOW_DEFAULT_SIZE{1120, 720};

inline constexpr int TICK_MS = 50;
inline constexpr int PORT_TIMER_MS = 1500;
inline constexpr int PORT_POLL_MS = 500;
inline constexpr int SAVE_TIMER_MS = 2000;
// The bounded wait for a running port scan on both closing paths.
inline constexpr unsigned long SCAN_WAIT_MS = 3000;

// Where the window opens for a stored "geometry" preference: nullopt when
// the value is not four whole numbers (the window system places a default
// size then); otherwise the stored rectangle grown to the minimum size and,
// when its title bar would lie on none of the available screen areas (a
// monitor unplugged since), centred on the primary screen's area.
std::optional<QRect> restored_geometry(const Json& stored, const QList<QRect>& available,
                                       const QRect& primary);

// One background scan of the ports. It works on copies of the device list and
// of `ours` taken at construction and on a prober it shares, so it needs
// nothing of the window, which may be gone before it ends: it has no parent
// and deletes itself once finished. The window reads the result through a
// guarded pointer when the thread has finished.
class ProbeThread : public QThread {
    Q_OBJECT

public:
    ProbeThread(std::vector<DeviceEntry> devices, PortSet ours, std::shared_ptr<PortProbe> prober);

    const std::vector<DeviceEntry>& devices() const { return _devices; }
    // Device -> state; complete once the thread has finished.
    const PortStates& result() const { return _result; }

protected:
    void run() override;

private:
    const std::vector<DeviceEntry> _devices;
    const PortSet _ours;
    const std::shared_ptr<PortProbe> _prober;
    PortStates _result;
};

class MainWindow : public FramedWindow<QMainWindow>,
                   public WindowHost,
                   public TitleBarHost,
                   public ScrimHost {
    Q_OBJECT

public:
    // Builds the window on the runtime's state without showing it; throws
    // what a failing step throws.
    explicit MainWindow(AgentRuntime& runtime);
    ~MainWindow() override;

    // WindowHost.
    void begin_hosting(AgentSide* agent) override;
    void end_hosting() override;

    // AgentHost.
    HostState& state() override { return _state; }
    CaptureHolder& capture_ui() override { return *_capture; }
    AgentRecorder* recorder() const override { return _agent; }
    bool is_background() const override { return false; }
    Json fields_of(const Session& session) const override;
    std::optional<OpResult> apply_session_fields(const QString& sid, const Json& fields) override;
    void toggle_connect(const QString& sid) override;
    void _disconnect(const QString& sid) override;
    SendOutcome queue_send(const QString& sid, const QString& text, const QString& mode, bool history = false,
                           bool require_selected = true, bool exact_hex = false) override;
    void on_select_session(const QString& sid) override;
    // Stores the geometry and publishes at once. A failure is shown in the
    // fault banner and leaves the workspace marked, so the save timer tries
    // again; conflicts are shown and count as saved.
    QStringList save_workspace() override;
    bool isVisible() const override { return QMainWindow::isVisible(); }
    bool isMinimized() const override { return QMainWindow::isMinimized(); }
    bool isActiveWindow() const override { return QMainWindow::isActiveWindow(); }
    void showNormal() override { QMainWindow::showNormal(); }
    void raise() override { QMainWindow::raise(); }
    void activateWindow() override { QMainWindow::activateWindow(); }
    void close() override { QMainWindow::close(); }

    // TitleBarHost.
    WindowTitleBar* title_bar() const override { return _title_bar; }
    QString lang() const override { return _state.lang; }
    const Workspace* ws() const override { return &_state.ws; }

    // ScrimHost: dims the central area while a modal dialog is open.
    void show_scrim() override;
    void hide_scrim() override;

    // Reduced motion from the preference, or from the system for "system".
    void apply_motion();
    // Marks the workspace for the save timer; an active capture records the
    // sessions' current settings.
    void save_soon();
    void show_banner(const QString& text);
    void show_toast(const QString& text, bool compact = false);

    // For the tests and the panels built on the shell.
    bool dirty() const { return _dirty; }
    bool view_dirty = true;  // the reader is synced at the next tick
    QTimer* tick() const { return _tick; }
    QTimer* port_timer() const { return _port_timer; }
    QTimer* port_poll() const { return _port_poll; }
    QTimer* save_timer() const { return _save_timer; }
    FaultBanner* banner() const { return _banner; }
    QWidget* central() const { return _central; }
    QWidget* rail() const { return _rail; }
    QWidget* reader_host() const { return _reader_host; }
    // A port scan is running.
    bool probing() const { return !_probe_thread.isNull(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Hooks;

    // The widget tree; the panels of the rail, the bars, the send dock and
    // the status strip fill the slots it leaves.
    void _build();
    QWidget* _build_top_bar();
    QWidget* _build_main_column();
    QWidget* _build_status_strip();
    void _shortcuts();
    void _restore_geometry();
    void _store_geometry();
    // The theme's tokens and the application style sheet, without animation.
    void _paint_theme(const QString& theme);
    void _flush_save();
    void _relist_devices();
    void _probe_ports_once();
    void _on_probed(const PortStates& states);
    // Waits for a running scan, then ends the prober's children.
    void _close_ports();
    void _hand_back();
    void _shut_down();
    void _flush_still_running_for_exit();
    void _stop_timers();

    AgentRuntime& _runtime;
    HostState& _state;
    std::unique_ptr<BackgroundCapture> _capture;
    std::unique_ptr<Hooks> _hooks;
    std::unique_ptr<SessionEngine> _engine;
    AgentSide* _agent = nullptr;
    bool _hosting = false;
    bool _dirty = false;
    bool _system_motion = true;
    bool _ports_closing = false;
    QString _font_family;
    QString _ui_font_family;

    std::shared_ptr<PortProbe> _prober;
    QPointer<ProbeThread> _probe_thread;

    WindowTitleBar* _title_bar = nullptr;
    QWidget* _central = nullptr;
    QSplitter* _splitter = nullptr;
    QWidget* _rail = nullptr;
    QWidget* _reader_host = nullptr;
    DirectionReader* _reader = nullptr;
    FaultBanner* _banner = nullptr;
    Toast* _toast = nullptr;
    Scrim* _modal_scrim = nullptr;

    QTimer* _tick = nullptr;
    QTimer* _port_timer = nullptr;
    QTimer* _port_poll = nullptr;
    QTimer* _save_timer = nullptr;
};

}  // namespace nv
