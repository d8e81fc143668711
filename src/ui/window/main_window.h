#pragma once
// The one top-level window of Norvane. It exists only over the instance's
// headless runtime: it works on the runtime's very HostState, runs its own
// session engine on its own 50 ms tick while it hosts the instance, and at
// its close either hands the state back (agent work goes on headless) or
// shuts the instance down. GUI thread only, apart from the port scan thread.

#include "agent/agent_runtime.h"
#include "agent/session_engine.h"
#include "serial/ports.h"
#include "ui/capture/capture_ui.h"
#include "ui/frame/window_frame.h"
#include "ui/macros/macro_menus.h"
#include "ui/reader/reader_presenter.h"
#include "ui/reader/reader_tools.h"
#include "ui/send/send_stack.h"
#include "ui/sessions/session_form.h"
#include "ui/settings/settings_dialog.h"
#include "ui/widgets/dialogs.h"
#include "ui/window/adaptive_layout.h"

#include <QHash>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRect>
#include <QTextEdit>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QEasingCurve;
class QHBoxLayout;
class QKeyEvent;
class QWheelEvent;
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
class EditorMenu;
class LogWriter;
class EmptyState;
class FaultBanner;
class FocusFrame;
class OverlayScrollArea;
class RoundedMenu;
class SessionDialog;
class SessionRow;
class Scrim;
class SendDock;
class SessionChoice;
class SessionField;
class Splitter;
class StatusStrip;
class TabStrip;
class Toast;

inline constexpr int WINDOW_MIN_WIDTH = 720;
inline constexpr int SEND_FONT_SIZE = 11;          // pt, the send input's content font
inline constexpr double DARK_SCRIM_AMOUNT = 0.45;  // the modal scrim's opacity in the dark theme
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

// What a key press in the send input asks of the send dock: Return or Enter
// with Ctrl (other modifiers allowed) sends; Up and Down without any modifier
// step through the history; everything else reaches the editor.
enum class InputKey { pass, send, history_up, history_down };
InputKey input_key(int key, Qt::KeyboardModifiers modifiers);

// The send dock's answers to those keys.
struct SendKeys {
    std::function<void()> send;
    std::function<void()> history_up;
    std::function<void()> history_down;
};

// Asks for a file to write: (parent, caption, start folder, filter) -> the
// path, empty when cancelled. Tests put their own in place of the dialog.
using SaveFileChooser = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;

// A chosen file name as a window-log pattern that names exactly that file:
// every "%" doubled, so no part of it reads as a time code.
QString literal_pattern(const QString& file_name);

// What a wheel that reports small distances has moved toward the next size
// step, kept between events of one scroll.
struct WheelZoom {
    bool pixel = false;  // pixel distances, else angles
    int remainder = 0;

    bool operator==(const WheelZoom&) const = default;
};

// One wheel event's part in zooming: the whole steps it completes (toward
// zero) and the state to keep. A remainder of the other kind, or one from
// before a scroll's start, is dropped; the end of a scroll clears the state.
std::optional<WheelZoom> wheel_zoom_step(const std::optional<WheelZoom>& state, bool pixel, int distance,
                                         bool phase_begins, bool phase_ends, int& steps);

// The window title: the product, or with the instance's number when it is one of several.
QString window_title(const QString& lang, const QString& instance_number);

class MainWindow : public FramedWindow<QMainWindow>,
                   public WindowHost,
                   public TitleBarHost,
                   public ScrimHost,
                   public CaptureHost,
                   public SettingsHost {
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
    void apply_motion() override;
    // The About dialog, modal; deleted once closed.
    void open_about();
    // Asks whether to stop the agent's work and exit; yes closes for good.
    void _confirm_stop_background();
    // The send dock hands its input over once built: the window then turns
    // its keys into SendKeys, watches the wheel and the pointer over its
    // viewport, and lets it ask for its context menu.
    void watch_send_input(QPlainTextEdit* input, SendKeys keys);
    QPlainTextEdit* send_input() const { return _send_input; }

    // ---- The window side of the session engine ----------------------------
    // The 50 ms tick: the shared profile's check, the engine, the status
    // strip, the agent badge and the session logs' losses.
    void _on_tick();
    // Starts the session's log; with `ask`, or without a log folder, the
    // user picks the file. Failures show in the banner, never pass on.
    void start_log(const QString& sid, bool ask);
    void stop_log(const QString& sid);
    void start_window_log(const QString& wid, bool ask);
    // `clear` false keeps the log switched on, so it resumes at the next start.
    void stop_window_log(const QString& wid, bool clear);
    void _resume_window_logs();
    // Cancels the agent's fixed-cadence series on the selected session.
    void _stop_agent_series();
    void _update_status();
    SaveFileChooser choose_save_file;

    // ---- Look ------------------------------------------------------------------
    void _refresh_find_icon();
    void _apply_window_frame();
    // Wheel zoom of the reader; true when the event was consumed.
    bool _content_wheel(QWidget* viewport, QWheelEvent* event);
    void _set_reader_size(int size);
    void _reset_reader_size();
    // The reader in the content font at the stored size.
    void _refont_reader();
    std::optional<WheelZoom> _wheel_zoom_state;
    // Every text of the window in its language.
    void retranslate();
    // "zh" or "en"; any other code changes nothing.
    void set_language(const QString& lang) override;
    // "light", else dark; animated, the old look fades out over the new.
    void set_theme(const QString& theme, bool animate);
    void set_theme(const QString& theme) override { set_theme(theme, true); }
    // The content family of the reader and the send input; empty: from the preference.
    void apply_font(const QString& family = {}) override;
    void apply_ui_font(const QString& family) override;
    void set_on_top(bool enabled, bool persist = true);
    void _reader_menu(const QPoint& point);
    void _send_menu(const QPoint& point);
    // The last edit menu opened, while it is open.
    QPointer<EditorMenu> _last_menu;
    bool _painted = false;  // the theme has been painted once
    // Marks the workspace for the save timer; an active capture records the
    // sessions' current settings.
    void save_soon() override;
    void show_banner(const QString& text) override;
    void show_toast(const QString& text, bool compact = false) override;

    // ---- Capture control (main_window_capture.cpp) ----
    CaptureController* capture_control() const { return _capture; }
    // CaptureHost.
    QWidget* capture_window() override { return this; }
    Workspace& workspace() override { return _state.ws; }
    std::shared_ptr<CaptureSource> capture_source(const QString& sid) override;
    void _fit_top_bar() override;
    QWidget* top_more() const override;
    QString font_family() const override { return _font_family; }
    // ---- end of the capture control ----

    // ---- The reader and its view tools (main_window_reader.cpp) ----
    // Renders the current display window into the reader, then shows or
    // hides the empty-reader notice; the tick calls it while view_dirty is set.
    void sync_view();
    std::unique_ptr<ReaderPresenter> reader_presenter;
    std::unique_ptr<ReaderTools> reader_tools;
    // ---- end of the reader ----

    // ---- The string menus (main_window_macros.cpp) ----
    // The window's side of MacroHost, then the controller itself, made in
    // _build right after macro_host with its levels around macro_rule.
    std::unique_ptr<MacroHost> _macro_side;
    std::unique_ptr<MacroMenus> macros;
    void _build_macros();
    // Widens or narrows the window for a new span of the string menus and
    // seats them; returns the span applied.
    int accommodate_macro_span(int change, int span, bool hold_window = false);
    // During a drag of the menus' outer left edge: the width at the press
    // plus the distance, within the screen's available area.
    void nudge_window(int distance);
    // Reserves the span at the central area's right edge for macro_host.
    void _seat_macro_host(int span);
    // Sends a string of a group to the selected session through the send dock.
    void send_macro_item(int group_index, int item_index);
    // The send dock's control column, after the macro button's label changed.
    void fit_send_column();
    // Both levels and the edit dialog in the active theme.
    void _paint_macros();
    int _window_span = 0;  // the part of the span the window added to its own width
    // ---- end of the string menus ----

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
    // ---- end of the send dock ---------------------------------------------------------

    // ---- Sessions, display windows and ports (main_window_sessions.cpp) ----
    void rebuild_rows() override;
    void rebuild_tabs() override;
    std::optional<QString> visible_editor_session() const override;
    ViewWindow* current_view();
    QList<PortEntry> port_choices() const;
    QList<WindowEntry> window_pairs() const;
    QSet<QString> known_ports() const;
    void refresh_devices(bool probe);
    void _start_port_poll();
    void _poll_open_ports(bool force);
    void _on_probe_finished(const ProbeThread* thread);
    void _push_ports();
    void _push_windows();
    void _show_form_error(const OpResult& result);
    void sync_view_controls();
    void on_tab(int index);
    void add_session();
    void toggle_sheet(const QString& sid);
    void _open_sheet(const std::optional<QString>& sid);
    void _sync_sheet_button();
    void _close_sheet();
    void _on_editor_closed();
    void save_sheet();
    bool save_row(const QString& sid);
    void _delete_open_sheet();
    void delete_session(const QString& sid);
    void _sheet_start_log();
    void _sheet_stop_log();
    void toggle_selected_connect();
    // The session's row, and the editor's lock when it shows the session.
    void _refresh_link_row(const QString& sid);
    void open_window_log(int index);
    ViewWindow* _apply_window_log_fields();
    void _save_window_log();
    void _start_open_window_log();
    void _stop_open_window_log();
    void new_window();
    QString commit_tab_rename(int index, const QString& text);
    void close_tab(int index);

    QHash<QString, SessionRow*> rows;
    SessionForm* form = nullptr;
    SessionDialog* editor = nullptr;
    ChromeButton* sheet_save = nullptr;
    ChromeButton* sheet_delete = nullptr;
    WindowLogForm* wlog_form = nullptr;
    SessionDialog* wlog_dialog = nullptr;
    QString _sheet_mode;  // "", "new" or "edit"
    std::optional<QString> _sheet_sid;
    Json _draft_fields;
    std::optional<QString> _wlog_wid;
    bool _probe_again = false;
    int _probe_runs = 0;  // scans started, for the tests

private:
    void _build_sessions();
    void _wire_sessions();
    bool _confirm_delete(const Session& session);
    int _rebind_height() const;
    void _refresh_status();

public:
    // ---- end of sessions ----

    // Shell state the layout and the string menus share.
    bool _rail_ready = false;  // the first show has happened
    bool _overlay = false;     // the rail floats over the reader
    bool _overlay_rail_open = false;
    bool _reparenting = false;      // the rail moves between docked and floating
    bool _macro_adjusting = false;  // the string menus resize the window
    double _next_profile_poll = 0;  // monotonic seconds of the next profile check

Q_SIGNALS:
    // Changes the window's parts follow, each connected in its part's wiring.
    void tool_row_resized();     // window_bar changed size; on the next turn of the event loop
    void reader_well_resized();  // reader_host changed size, while nothing re-seats it
    void reader_well_settled();  // reader_host changed size; on the next turn of the event loop
    void top_bar_changed();      // an item of the top bar was shown or hidden
    void link_changed(const QString& sid);
    void port_opened(const QString& sid);
    void link_failed(const QString& sid);
    void fields_applied(const QString& sid);
    void repeat_changed(const QString& sid);  // a repeat failed, skipped or was cleared
    void pulse_send(const QString& sid);
    void log_changed(const QString& sid);  // a session log started or stopped

public:
    // ---- Preferences and adaptive layout (main_window_settings.cpp,
    // main_window_layout.cpp) ------------------------------------------------
    // SettingsHost.
    Workspace* ws() override { return &_state.ws; }
    QString ui_font_family() const override { return _ui_font_family; }
    void reset_wheel_zoom() override;
    void mark_view_dirty() override { view_dirty = true; }

    // Reads the system's animation setting again and runs a new preferences
    // dialog modally.
    void open_settings();

    // The rail: collapsed, open, or floating over the reader in overlay mode.
    void collapse_sidebar();
    void expand_sidebar();
    void _toggle_rail();
    // Closes the floating rail; nothing in docked mode.
    void _dismiss_overlay_rail();
    // Selects the session; a floating rail closes after the double-click
    // interval unless an edit or connect request stops the timer first.
    void _select_from_rail(const QString& sid);
    void _sync_rail_button();
    // Before the texts change for a new language: the rail's new limits.
    void _refresh_rail_language_width();
    void _on_splitter(int position, int index);
    void _on_rail_width(const QVariant& value);
    // Fits both bars and queues one overlay decision per burst of resizes.
    void _apply_density();
    void _fit_tool_row();
    void _open_more_menu();
    void _open_top_menu();
    void _place_overlay();
    void _place_empty_reader();
    void _place_modal_scrim();
    void _sync_empty();
    // Follows the string menus' edge drag: `gesture` is what they took at the
    // press (nothing outside a drag), `applied` the span they hold.
    void nudge_window(const std::optional<EdgeGesture>& gesture, int distance, int applied);
    bool _rail_collapsed() const;
    bool overlay() const { return _overlay; }
    bool overlay_rail_open() const { return _overlay_rail_open; }
    // The tool row items in the More menu, in row order.
    const QList<QWidget*>& overflow_widgets() const { return _overflow_widgets; }
    int window_span() const { return _window_span; }
    QTimer* rail_dismiss_timer() const { return _rail_dismiss_timer; }

private:
    // Wires the layout's signals and runs the first density pass.
    void _build_layout();
    // The placements a window resize asks for, before the toast's.
    void _relayout();
    void _animate_rail(int target, const QEasingCurve& curve);
    void _finish_rail(int target);
    void _split_at(int rail_width);
    void _queue_overlay();
    void _commit_overlay();
    void _set_overlay(bool overlay);
    int _client_width() const;
    int _main_estimate() const;
    int _column_width() const;
    QList<QWidget*> _tool_items() const;
    QWidget* _capture_button() const;
    bool _capture_needs_notice() const;
    std::optional<QRect> _available_area() const;

    bool _overlay_busy = false;
    bool _overlay_job = false;
    bool _rail_language_adjusting = false;
    bool _find_borrowed = false;  // the find field shows in the row from the More menu
    int _rail_anim_target = 0;
    QTimer* _rail_dismiss_timer = nullptr;
    QMetaObject::Connection _rail_finish;
    // The application's focus changes, cut at the start of the window's destruction.
    QMetaObject::Connection _focus_watch;
    QList<QWidget*> _overflow_widgets;
    // ---- end of preferences and adaptive layout --------------------------------

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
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
    ChromeButton* _build_capture();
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
    void _flush_save();
    void _relist_devices();
    void _probe_ports_once();
    void _on_probed(const PortStates& states);
    // Waits for a running scan, then ends the prober's children.
    void _close_ports();
    void _hand_back();
    void _shut_down();
    void _flush_still_running_for_exit();
    // Every session log, then every window log, kept switched on.
    void _stop_logs_for_exit();
    void _stop_timers();
    void _first_show();
    // The repaint walk over everything themed.
    void _paint_theme();
    void _cross_fade(const QPixmap& before);
    void _apply_icons();
    void _sync_pin_icon();
    void _open_menu(EditorMenu* menu, QAbstractScrollArea* editor, const QPoint& point);
    // The walks the window's parts join: each part adds its retranslation or
    // restyling here, in its layout order.
    void _walk_language();
    void _walk_theme();
    bool _filter_input_key(QKeyEvent* event);
    void _check_profile();
    void _sync_agent_badge();
    void _check_session_logs();
    // A new log writer for the path; false, with the banner, when its folder
    // cannot be made.
    bool _open_log(std::unique_ptr<LogWriter>& into, const QString& path, const QString& codec,
                   const QString& mode);
    // The file of a log: asked for, or made of the folder and the pattern.
    // Empty, with the toast, when the user cancels.
    QString _log_path(bool ask, const QString& folder, const QString& pattern);
    void _closed_log(const std::unique_ptr<LogWriter>& writer, bool& dropped_flag, bool always_banner);

    AgentRuntime& _runtime;
    HostState& _state;
    CaptureController* _capture = nullptr;  // a Qt child, made with the top bar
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
    QPointer<QPlainTextEdit> _send_input;
    // The same input and its viewport as plain objects: the filter compares
    // against these, which stay safe while the input is being destroyed.
    QPointer<QObject> _input_object;
    QPointer<QObject> _input_viewport;
    SendKeys _send_keys;

    QTimer* _tick = nullptr;
    QTimer* _port_timer = nullptr;
    QTimer* _port_poll = nullptr;
    QTimer* _save_timer = nullptr;
};

}  // namespace nv
