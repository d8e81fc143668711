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
#include "ui/reader/reader_presenter.h"
#include "ui/reader/reader_tools.h"
#include "ui/send/send_stack.h"
#include "ui/widgets/dialogs.h"
#include "ui/window/adaptive_layout.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QThread>

#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QShortcut;
class QPlainTextEdit;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;

namespace nv {

class CheckBox;
class ChromeButton;
class DirectionReader;
class EmptyState;
class FaultBanner;
class FocusFrame;
class OverlayScrollArea;
class RoundedMenu;
class Scrim;
class SendDock;
class SessionChoice;
class SessionField;
class Splitter;
class StatusStrip;
class TabStrip;
class Toast;

inline constexpr int WINDOW_MIN_WIDTH = 720;
inline constexpr int WINDOW_MIN_HEIGHT = 520;
inline constexpr QSize WINDOW_DEFAULT_SIZE{1120, 720};

inline constexpr int MAX_WIDGET = 16777215;  // Qt's largest widget size: lifts a limit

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

// The window's widgets by the names the rest of the window reaches them by.
// `_build` makes every one of them once; all belong to Qt's object tree below
// the window. The parts that fill a slot keep their own widgets in their own
// members and put them where the slot's comment says.
struct WindowTree {
    WindowTitleBar* title_bar = nullptr;
    // Holds top_bar, splitter and status_strip; parent of macro_host and modal_scrim.
    QWidget* central = nullptr;

    // The top bar, in row order. The capture button goes into top_layout
    // right after capture_sep.
    QWidget* top_bar = nullptr;
    QHBoxLayout* top_layout = nullptr;
    ChromeButton* about_btn = nullptr;
    QFrame* about_sep = nullptr;
    ChromeButton* add_btn = nullptr;
    ChromeButton* rail_btn = nullptr;
    ChromeButton* pin_btn = nullptr;
    QFrame* capture_sep = nullptr;
    ChromeButton* top_more = nullptr;
    ChromeButton* agent_badge = nullptr;
    ChromeButton* settings_btn = nullptr;

    // The rail beside the main column. Session rows go into row_layout after empty_host.
    Splitter* splitter = nullptr;
    QWidget* rail = nullptr;
    QWidget* rail_body = nullptr;
    OverlayScrollArea* rail_scroll = nullptr;
    QWidget* row_host = nullptr;
    QVBoxLayout* row_layout = nullptr;
    QWidget* empty_host = nullptr;
    EmptyState* empty_sessions = nullptr;
    QPropertyAnimation* rail_anim = nullptr;

    // The main column.
    QWidget* main_column = nullptr;
    TabStrip* tabs = nullptr;
    ChromeButton* new_btn = nullptr;
    // The tool row stays empty until the layout's fitting fills it with the
    // bar's tool widgets below, which are the bar's children meanwhile.
    QWidget* window_bar = nullptr;
    QHBoxLayout* tool_row = nullptr;
    CheckBox* hex_box = nullptr;
    CheckBox* auto_box = nullptr;
    CheckBox* time_box = nullptr;
    CheckBox* hide_box = nullptr;
    FocusFrame* find_frame = nullptr;
    QLabel* find_icon = nullptr;
    QLineEdit* find_edit = nullptr;
    ChromeButton* find_prev_btn = nullptr;
    ChromeButton* find_next_btn = nullptr;
    ChromeButton* select_btn = nullptr;
    ChromeButton* copy_btn = nullptr;
    ChromeButton* clear_btn = nullptr;
    ChromeButton* export_btn = nullptr;
    ChromeButton* more_btn = nullptr;
    RoundedMenu* more_menu = nullptr;
    RoundedMenu* top_menu = nullptr;
    FaultBanner* banner = nullptr;
    QWidget* reader_host = nullptr;
    DirectionReader* reader = nullptr;
    EmptyState* empty_reader = nullptr;
    Scrim* rail_scrim = nullptr;
    Toast* toast = nullptr;
    // The send dock: its body goes into send_layout before agent_series_row.
    QFrame* send_panel = nullptr;
    QVBoxLayout* send_layout = nullptr;
    QWidget* agent_series_row = nullptr;
    QLabel* agent_series_label = nullptr;
    ChromeButton* agent_series_stop = nullptr;
    QLabel* send_error = nullptr;

    StatusStrip* status_strip = nullptr;

    // The docked string menus: the group level goes into macro_layout between
    // macro_edge and macro_rule, the string level after macro_rule.
    QWidget* macro_host = nullptr;
    QHBoxLayout* macro_layout = nullptr;
    QFrame* macro_edge = nullptr;
    QFrame* macro_rule = nullptr;
    Scrim* modal_scrim = nullptr;

    // The window's shortcuts. Ctrl+Q and Ctrl+D are bound here; the reader's
    // tools bind clear_key, hex_key and export_key, the layout rail_escape
    // (disabled until the rail floats open).
    QShortcut* clear_key = nullptr;
    QShortcut* hex_key = nullptr;
    QShortcut* connect_key = nullptr;
    QShortcut* export_key = nullptr;
    QShortcut* quit_key = nullptr;
    QShortcut* rail_escape = nullptr;

    CheckBox* hex_btn() const { return hex_box; }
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
    WindowTitleBar* title_bar() const override { return _tree.title_bar; }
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

    // ---- The reader and its view tools (main_window_reader.cpp) ----
    // Renders the current display window into the reader, then shows or
    // hides the empty-reader notice; the tick calls it while view_dirty is set.
    void sync_view();
    std::unique_ptr<ReaderPresenter> reader_presenter;
    std::unique_ptr<ReaderTools> reader_tools;
    // ---- end of the reader ----

    // The widget tree, for the window's parts and the tests.
    WindowTree& tree() { return _tree; }
    const WindowTree& tree() const { return _tree; }

    // The docked rail's width limits and target for the window's language:
    // 220..320 and rail_width clamped to them, each plus the English extra.
    std::pair<int, int> _rail_limits() const;
    int _rail_target() const;

    // For the tests and the panels built on the shell.
    bool dirty() const { return _dirty; }
    bool view_dirty = true;  // the reader is synced at the next tick
    QTimer* tick() const { return _tick; }
    QTimer* port_timer() const { return _port_timer; }
    QTimer* port_poll() const { return _port_poll; }
    QTimer* save_timer() const { return _save_timer; }
    FaultBanner* banner() const { return _tree.banner; }
    QWidget* central() const { return _tree.central; }
    QWidget* rail() const { return _tree.rail; }
    QWidget* reader_host() const { return _tree.reader_host; }
    // A port scan is running.
    bool probing() const { return !_probe_thread.isNull(); }

    // ---- Send dock (main_window_send.cpp) -------------------------------------------
    // The dock's body in send_panel and its parts, by the names the window
    // reaches them by; SendDock holds the operations.
    SendDock& send_dock() const { return *_send; }
    QWidget* send_body = nullptr;
    SendParts _send_parts;
    SendBar* send_bar() const { return _send_parts.bar; }
    QWidget* target_row() const { return _send_parts.target_row; }
    ElideLabel* target_label() const { return _send_parts.target_label; }
    LinkDot* target_dot() const { return _send_parts.target_dot; }
    CheckBox* hex_input_box() const { return _send_parts.hex_input; }
    CheckBox* escape_box() const { return _send_parts.escape; }
    QPlainTextEdit* input() const { return _send_parts.input; }
    QWidget* send_column() const { return _send_parts.column; }
    SessionChoice* append_box() const { return _send_parts.append; }
    QWidget* append_frame() const { return _send_parts.frame; }
    ChromeButton* macro_btn() const { return _send_parts.macro; }
    ChromeButton* send_btn() const { return _send_parts.send; }
    QLabel* repeat_note() const { return _send_parts.note; }
    CheckBox* repeat_box() const { return _send_parts.repeat; }
    SessionField* repeat_spin() const { return _send_parts.interval; }
    QVariantAnimation* append_anim() const;
    // The engine refreshes the repeat note and the agent series row through this.
    void _sync_repeat_note(const QString& sid) override;
    // The click of agent_series_stop: cancels the agent's series on the target.
    void _stop_agent_series();
    // ---- end of the send dock ---------------------------------------------------------

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Hooks;
    // The send dock's window side (main_window_send.cpp).
    class SendSide;
    void _build_send_body();
    void _wire_send();
    std::unique_ptr<SendSide> _send_side;
    SendDock* _send = nullptr;

    // The widget tree; the panels of the rail, the bars, the send dock and
    // the status strip fill the slots it leaves.
    void _build();
    QWidget* _build_top_bar();
    QWidget* _build_rail();
    QWidget* _build_main_column();
    QWidget* _build_window_bar();
    QWidget* _build_reader_well();
    QWidget* _build_send_dock();
    void _build_macro_host();
    void _wire();
    void _shortcuts();
    // The reader's presenter and tools over the built tree, wired to the
    // tool row and the shortcuts (main_window_reader.cpp).
    void _build_reader();
    std::unique_ptr<ReaderHost> _reader_side;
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

    WindowTree _tree;

    QTimer* _tick = nullptr;
    QTimer* _port_timer = nullptr;
    QTimer* _port_poll = nullptr;
    QTimer* _save_timer = nullptr;
};

}  // namespace nv
