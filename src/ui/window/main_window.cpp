/*
 * Builds the main window, restores its saved state and connects its widgets to the session engine,
 * the runtime and the saved preferences. The constructor makes everything but leaves the tick,
 * port and save timers stopped until begin_hosting starts them. Engine events come in through
 * Hooks and leave as banners, toasts or the window's own signals. Changes only mark the workspace
 * dirty, and the save timer writes it later. Closing either hands the instance back to the runtime
 * or shuts it down, in an order that drains workers before their logs stop.
 */
#include "ui/window/main_window.h"
#include "ui/window/main_window_send.h"

#include "i18n.h"
#include "text_rules.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/direction_reader.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/notices.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/tab_strip.h"
#include "ui/window/about_dialog.h"
#include "ui/window/splitter.h"
#include "ui/window/status_strip.h"
#include "workspace/values.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <array>
#include <limits>

namespace nv {
namespace {

// The part of the title bar that must lie on a screen for the user to grab it.
constexpr QSize REACHABLE_BAR{2 * BUTTON_WIDTH, TITLE_HEIGHT / 2};

// Any stored value other than "en", an empty one included, counts as "zh", so the rest of the
// window meets just these two.
QString language_of(const Prefs& prefs)
{
    return prefs.language == u"en" ? QStringLiteral("en") : QStringLiteral("zh");
}

// A plain widget with a styled background and an object name for the style sheet.
QWidget* styled(const char* name, QWidget* parent = nullptr)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAttribute(Qt::WA_StyledBackground);
    return widget;
}

// The constructor installs the layout on the widget at once, so the widget must not have a layout
// yet. The widget then owns it.
template <class Layout>
Layout* bare_layout(QWidget* widget)
{
    auto* layout = new Layout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QFrame* tool_separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("toolSep"));
    line->setFixedSize(1, 16);
    return line;
}

// A button of the window bar: icon and caption, set to text or icon mode by the layout.
ChromeButton* tool_button(const char* icon, QWidget* parent)
{
    auto* button = new ChromeButton(QStringLiteral("normal"), parent);
    button->set_icon_name(QString::fromLatin1(icon));
    return button;
}

// An icon-only button whose caption is its tooltip.
ChromeButton* icon_button(const char* icon, QWidget* parent)
{
    ChromeButton* button = tool_button(icon, parent);
    button->set_icon_mode(true);
    return button;
}

// One screen has to show enough of the bar in both directions by itself. Parts seen on two screens
// are not added up, so a bar split evenly across a border may fail although all of it is visible.
bool reachable(const QRect& bar, const QList<QRect>& available)
{
    for (const QRect& area : available) {
        const QRect seen = area.intersected(bar);
        if (seen.width() >= REACHABLE_BAR.width() && seen.height() >= REACHABLE_BAR.height())
            return true;
    }
    return false;
}

}  // namespace

// ---- Geometry -------------------------------------------------------------------

std::optional<QRect> restored_geometry(const Json& stored, const QList<QRect>& available,
                                       const QRect& primary)
{
    // The array is x, y, width and height, as _store_geometry writes it. Anything else, such as a
    // missing value or three numbers, yields nullopt, and _restore_geometry then uses the default
    // size.
    if (!stored.is_array() || stored.size() != 4)
        return std::nullopt;
    std::array<int, 4> v{};
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::optional<std::int64_t> whole = json_whole(stored[i]);
        // The stored number has 64 bits, so its range is checked before the cast to int; a larger
        // one would otherwise turn into some unrelated coordinate.
        if (!whole || *whole < std::numeric_limits<int>::min() || *whole > std::numeric_limits<int>::max())
            return std::nullopt;
        v[i] = static_cast<int>(*whole);
    }
    // Sizes below the minimum are raised here, before the reach test, so that the test sees the
    // title bar at the width the window will really have.
    QRect rect(v[0], v[1], std::max(WINDOW_MIN_WIDTH, v[2]), std::max(WINDOW_MIN_HEIGHT, v[3]));
    if (reachable(QRect(rect.topLeft(), QSize(rect.width(), TITLE_HEIGHT)), available))
        return rect;
    // The screen it was on is gone: bring it back where it can be grabbed.
    rect.moveCenter(primary.center());
    // Centring a window larger than the screen puts its corner left of or above the screen's own,
    // and the title bar with it. Pulling the corner back keeps the bar visible and lets the excess
    // run off at the right and bottom.
    rect.moveTopLeft(QPoint(std::max(rect.left(), primary.left()), std::max(rect.top(), primary.top())));
    return rect;
}

// ---- ProbeThread ----------------------------------------------------------------

ProbeThread::ProbeThread(std::vector<DeviceEntry> devices, PortSet ours, std::shared_ptr<PortProbe> prober)
    : _devices(std::move(devices)), _ours(std::move(ours)), _prober(std::move(prober))
{
    setObjectName(QStringLiteral("port-scan"));
    // The deferred delete needs a running event loop. _close_ports therefore waits for the thread
    // and deletes it directly when the window closes.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void ProbeThread::run()
{
    // An exception that left run() would end the whole program, so a failed scan is only logged.
    try {
        _result = _prober->scan(_devices, _ours);
    } catch (const std::exception& failure) {
        // An empty result leaves every cached state as it was.
        qWarning("Norvane: the port scan failed: %s", failure.what());
    }
}

// ---- Engine hooks -----------------------------------------------------------------

// Shown when a worker does not confirm its observation barrier: the same
// text in both languages.
const QString BARRIER_FAILED_TEXT = QStringLiteral(u"后台观察边界确认失败，未更改串口设置，请稍后重试");

// The window's reactions to the session engine: banners and toasts here,
// everything the window's parts follow as the window's signals.
class MainWindow::Hooks : public EngineHooks {
public:
    explicit Hooks(MainWindow& window) : _window(window) {}

    void link_changed(const QString& sid) override { Q_EMIT _window.link_changed(sid); }
    void connect_refused(const QString&, const QString& text) override { _window.show_banner(text); }
    void port_opened(const QString& sid) override { Q_EMIT _window.port_opened(sid); }
    void link_failed(const QString& sid, const QString& port, const QString& reason,
                     bool was_connected) override
    {
        // A link that had been open gets a sentence naming its port and the reason; a failed
        // attempt to open shows the reason alone.
        _window.show_banner(was_connected ? _text(u"link_lost", {{"port", port}, {"reason", reason}})
                                          : reason);
        Q_EMIT _window.link_failed(sid);
    }
    bool own_auto_log(const QString& sid) override
    {
        // Both paths answer true, since the window takes on the log either way. It starts at once
        // only if the session wants no prompt and has a folder; otherwise the start waits for the
        // event loop.
        const Session* opened = _window._state.ws.session(sid);
        if (opened && !opened->log_prompt && !is_blank(opened->log_dir)) {
            _window.start_log(sid, false);  // no dialog: the log takes this tick's lines too
            return true;
        }
        // The file dialog must not run inside the tick, whose batch and
        // sessions a nested event loop could change beneath it.
        QTimer::singleShot(0, &_window, [window = &_window, sid] {
            // The session is looked up again by its id, because it may have been removed or
            // disconnected, or have got a log by other means, before this runs. A pointer kept
            // from the tick could dangle.
            const Session* session = window->_state.ws.session(sid);
            if (session && session->connected() && !window->_state.writers.contains(sid))
                window->start_log(sid, session->log_prompt);
        });
        return true;
    }
    void barrier_failed(const QString&) override { _window.show_banner(BARRIER_FAILED_TEXT); }
    void fields_applied(const QString& sid) override { Q_EMIT _window.fields_applied(sid); }
    void write_incomplete(const QString&, const QString& text) override { _window.show_banner(text); }
    void pulse_send(const QString& sid) override { Q_EMIT _window.pulse_send(sid); }
    void repeat_failed(const QString& sid, const QString& text) override
    {
        _window.show_banner(text);
        _window.save_soon();  // the cleared repeat switch is stored
        Q_EMIT _window.repeat_changed(sid);
    }
    void repeat_skipped(const QString& sid, const QString& text) override
    {
        _window.show_banner(text);
        Q_EMIT _window.repeat_changed(sid);
    }
    void send_rejected(const QString& sid, const QString& text) override
    {
        _window.show_banner(text);
        Q_EMIT _window.repeat_changed(sid);
    }
    void repeat_cleared(const QString& sid) override { Q_EMIT _window.repeat_changed(sid); }
    void session_log_dropped(const QString&) override { _log_dropped(); }
    void session_log_stopped(const QString& sid) override
    {
        _window.show_toast(_text(u"log_stopped"));
        Q_EMIT _window.log_changed(sid);
    }
    void window_log_dropped(const QString&) override { _log_dropped(); }
    void records_taken() override { _window.view_dirty = true; }

private:
    QString _text(QStringView key, const TextArgs& args = {}) const
    {
        return nv::tr(_window.lang(), key.toString(), args);
    }
    void _log_dropped() { _window.show_banner(_text(u"log_dropped")); }

    // The window makes this object and holds it, so the reference stays valid for as long as the
    // engine calls in.
    MainWindow& _window;
};

// ---- Construction -----------------------------------------------------------------

MainWindow::MainWindow(AgentRuntime& runtime)
    : choose_save_file(
        [](QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
            // Runs a nested event loop until the user answers, which is why own_auto_log never
            // reaches it from inside a tick. A cancelled dialog returns an empty string.
            return QFileDialog::getSaveFileName(parent, caption, folder, filter);
        }),
      _runtime(runtime),
      _state(runtime.state()),
      _prober(std::make_shared<PortProbe>())
{
    load_bundled_fonts();
    // Language and fonts are settled before _build, which reads the language for the rail's limits
    // and tooltips and sets chrome_font on labels while making them.
    _state.lang = language_of(_state.ws.prefs);

    _ui_font_family = choose_ui_font(_state.ws.prefs.ui_font_family);
    set_ui_font(_ui_font_family);
    QApplication::setFont(chrome_font(14));
    _font_family = choose_font(_state.ws.prefs.font_family);

    _hooks = std::make_unique<Hooks>(*this);
    // The engine receives a plain pointer to the hooks, so they have to be made first and must
    // stay alive as long as it can call them.
    _engine = std::make_unique<SessionEngine>(_state, *this, runtime.engine().make_worker, _hooks.get());
    // Read before apply_motion, which falls back on it when the preference is neither "reduce" nor
    // "full".
    _system_motion = windows_animations_enabled();
    _port_poll = new QTimer(this);
    _port_poll->setInterval(PORT_POLL_MS);
    apply_motion();

    _build();
    _capture->adopt(runtime.capture_ui().task());
    _restore_geometry();
    set_theme(_state.ws.prefs.theme, false);
    apply_font(_font_family);
    set_on_top(_state.ws.prefs.always_on_top, false);
    retranslate();

    _relist_devices();
    _probe_ports_once();
    _resume_window_logs();

    // Created now, started when the window becomes the host.
    _tick = new QTimer(this);
    _tick->setInterval(TICK_MS);
    connect(_tick, &QTimer::timeout, this, [this] {
        // An exception must not travel through Qt's event loop. Caught here, a failed tick costs
        // one round and the timer goes on with the next.
        try {
            _on_tick();
        } catch (const std::exception& failure) {
            qWarning("Norvane: a tick of the window failed: %s", failure.what());
        }
    });
    _port_timer = new QTimer(this);
    _port_timer->setInterval(PORT_TIMER_MS);
    connect(_port_timer, &QTimer::timeout, this, [this] { refresh_devices(false); });
    _save_timer = new QTimer(this);
    _save_timer->setInterval(SAVE_TIMER_MS);
    connect(_save_timer, &QTimer::timeout, this, [this] { _flush_save(); });
}

MainWindow::~MainWindow()
{
    // The base classes' destruction moves the focus, and this window is no
    // longer one by then.
    disconnect(_focus_watch);
    // A window dropped without its close still waits for its scan, as both
    // closing paths do.
    if (!_ports_closing)
        _close_ports();
}

// The order matters: the builders fill _tree, and the later steps use its pointers without testing
// them. _wire, _shortcuts and the event filters therefore follow the widgets, and _build_layout
// comes last, when everything it can arrange exists.
void MainWindow::_build()
{
    setWindowFlag(Qt::FramelessWindowHint);
    setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
    WindowTree& t = _tree;
    t.central = styled("central");
    auto* column = bare_layout<QVBoxLayout>(t.central);
    t.title_bar = new WindowTitleBar(this);
    // The menu slot lies above the central widget and outside it. The modal scrim is a child of
    // the central widget, so it cannot cover the title bar.
    setMenuWidget(t.title_bar);
    column->addWidget(_build_top_bar());

    t.splitter = new Splitter(Qt::Horizontal, t.central);
    t.splitter->setHandleWidth(1);
    t.splitter->setChildrenCollapsible(true);
    t.splitter->addWidget(_build_rail());
    t.splitter->addWidget(_build_main_column());
    t.splitter->setStretchFactor(0, 0);
    t.splitter->setStretchFactor(1, 1);
    // Only a starting proportion, since the window has no final width yet; _first_show sets the
    // sizes again from the real one.
    t.splitter->setSizes({_rail_target(), 800});
    column->addWidget(t.splitter, 1);

    t.status_strip = new StatusStrip(t.central);
    column->addWidget(t.status_strip);
    statusBar()->hide();
    _build_macro_host();
    _build_macros();
    // A new child is stacked above its existing siblings. Made after the splitter, the status
    // strip and the macro host, the scrim covers them when it is shown.
    t.modal_scrim = new Scrim(t.central);
    t.modal_scrim->hide();
    setCentralWidget(t.central);

    _build_sessions();
    _wire();
    _shortcuts();
    _build_reader();
    // eventFilter reads t.reader without a null check on the events it watches, so no filter may
    // be installed before the reader exists.
    t.reader_host->installEventFilter(this);
    t.window_bar->installEventFilter(this);
    t.reader->viewport()->installEventFilter(this);
    t.find_edit->installEventFilter(this);
    _build_layout();
}

QWidget* MainWindow::_build_top_bar()
{
    WindowTree& t = _tree;
    t.top_bar = styled("topBar");
    t.top_bar->setFixedHeight(48);
    t.top_layout = new QHBoxLayout(t.top_bar);
    t.top_layout->setContentsMargins(12, 0, 12, 0);
    t.top_layout->setSpacing(8);
    t.about_btn = new ChromeButton(QStringLiteral("subtle"), t.top_bar);
    t.about_btn->setObjectName(QStringLiteral("aboutButton"));
    t.about_sep = tool_separator(t.top_bar);
    t.add_btn = icon_button("plus", t.top_bar);
    t.rail_btn = icon_button("panel-left-close", t.top_bar);
    t.pin_btn = icon_button("pin-off", t.top_bar);
    t.pin_btn->setCheckable(true);
    t.capture_sep = tool_separator(t.top_bar);
    t.top_more = icon_button("more-horizontal", t.top_bar);
    t.top_more->setFixedSize(32, 32);
    t.top_more->hide();
    t.agent_badge = new ChromeButton(QStringLiteral("primary"), t.top_bar);
    t.agent_badge->hide();
    t.settings_btn = icon_button("settings", t.top_bar);
    // The list gives the order on screen from left to right. The stretch after it pushes the badge
    // and the settings button to the right edge; hidden items take no room in the row.
    for (QWidget* item :
         std::initializer_list<QWidget*>{t.about_btn, t.about_sep, t.add_btn, t.rail_btn, t.pin_btn,
                                         t.capture_sep, _build_capture(), t.top_more})
        t.top_layout->addWidget(item);
    t.top_layout->addStretch(1);
    t.top_layout->addWidget(t.agent_badge);
    t.top_layout->addWidget(t.settings_btn);
    return t.top_bar;
}

QWidget* MainWindow::_build_rail()
{
    WindowTree& t = _tree;
    t.rail = styled("sessionRail");
    const auto [least, most] = _rail_limits();
    t.rail->setMinimumWidth(least);
    t.rail->setMaximumWidth(most);
    auto* rail_column = bare_layout<QVBoxLayout>(t.rail);
    t.rail_body = new QWidget(t.rail);
    auto* body = bare_layout<QVBoxLayout>(t.rail_body);
    rail_column->addWidget(t.rail_body);

    t.rail_scroll = new OverlayScrollArea(t.rail_body);
    t.rail_scroll->setWidgetResizable(true);
    t.rail_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->addWidget(t.rail_scroll, 1);
    t.row_host = new QWidget;
    t.row_host->setObjectName(QStringLiteral("sessionList"));
    // With the Ignored policy below, the rows' preferred width does not count: the list takes the
    // width of the viewport. A long session name would otherwise make the list wider than the
    // rail, with no horizontal scroll bar to reach the rest.
    t.row_host->setMinimumWidth(1);
    t.row_host->setAutoFillBackground(false);
    t.row_host->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    t.row_layout = bare_layout<QVBoxLayout>(t.row_host);
    t.row_layout->setAlignment(Qt::AlignTop);

    t.empty_host = new QWidget(t.row_host);
    t.empty_host->setAutoFillBackground(false);
    t.empty_host->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* empty = new QVBoxLayout(t.empty_host);
    empty->setContentsMargins(0, 0, 0, 0);
    t.empty_sessions = new EmptyState({}, true, false, t.empty_host);
    t.empty_sessions->setObjectName(QStringLiteral("emptySessions"));
    empty->addWidget(t.empty_sessions, 0, Qt::AlignTop);
    t.row_layout->addWidget(t.empty_host, 0, Qt::AlignTop);
    t.rail_scroll->setWidget(t.row_host);
    clear_scroll_viewport(t.rail_scroll, QStringLiteral("railViewport"));

    t.rail_anim = new QPropertyAnimation(t.rail, "maximumWidth", this);
    t.rail_anim->setDuration(MED);
    return t.rail;
}

QWidget* MainWindow::_build_main_column()
{
    WindowTree& t = _tree;
    t.main_column = styled("mainColumn");
    // Ignored across, so the splitter does not divide its room by the width the column's contents
    // would like. The tools are fitted to the width the column gets, not the other way round.
    t.main_column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    auto* column = bare_layout<QVBoxLayout>(t.main_column);
    t.tabs = new TabStrip(t.main_column);
    t.new_btn = t.tabs->new_btn();
    column->addWidget(t.tabs);
    column->addWidget(_build_window_bar());
    t.banner = new FaultBanner(t.main_column);
    column->addWidget(t.banner);
    column->addWidget(_build_reader_well(), 1);
    column->addWidget(_build_send_dock());
    return t.main_column;
}

QWidget* MainWindow::_build_window_bar()
{
    WindowTree& t = _tree;
    t.window_bar = styled("windowBar", t.main_column);
    t.window_bar->setFixedHeight(40);
    t.tool_row = new QHBoxLayout(t.window_bar);
    t.tool_row->setContentsMargins(12, 0, 12, 0);
    t.tool_row->setSpacing(8);
    t.tool_row->setAlignment(Qt::AlignVCenter);

    for (CheckBox** box : {&t.hex_box, &t.auto_box, &t.time_box, &t.hide_box})
        *box = new CheckBox(t.window_bar);

    auto* find_row = new QWidget;
    auto* row = new QHBoxLayout(find_row);
    row->setContentsMargins(8, 0, 4, 0);
    row->setSpacing(4);
    t.find_icon = new QLabel(find_row);
    t.find_icon->setFixedSize(16, 16);
    t.find_edit = new QLineEdit(find_row);
    t.find_edit->setObjectName(QStringLiteral("findEdit"));
    t.find_edit->setStyleSheet(
        QStringLiteral("QLineEdit#findEdit { background: transparent; border: none; padding: 0; }"));
    row->addWidget(t.find_icon);
    row->addWidget(t.find_edit, 1);
    // Focus given to the row lands in the line edit. The edit has no border of its own, so
    // eventFilter passes its focus events to the frame, which shows the focus for both.
    find_row->setFocusProxy(t.find_edit);
    t.find_frame = new FocusFrame(find_row, true, t.window_bar);
    t.find_frame->setFixedWidth(140);

    t.find_prev_btn = tool_button("chevron-up", t.window_bar);
    t.find_next_btn = tool_button("chevron-down", t.window_bar);
    t.select_btn = tool_button("square-check", t.window_bar);
    t.copy_btn = tool_button("copy", t.window_bar);
    t.clear_btn = tool_button("eraser", t.window_bar);
    t.export_btn = tool_button("download", t.window_bar);
    t.more_btn = icon_button("more-horizontal", t.window_bar);
    t.more_btn->setFixedSize(32, 32);
    // Out of the row they would pile up at its corner: the fitting shows
    // those that it places.
    for (QWidget* tool : std::initializer_list<QWidget*>{
             t.hex_box, t.auto_box, t.time_box, t.hide_box, t.find_frame, t.find_prev_btn, t.find_next_btn,
             t.select_btn, t.copy_btn, t.clear_btn, t.export_btn, t.more_btn})
        tool->hide();

    t.more_menu = new RoundedMenu(this);
    t.more_menu->setMinimumWidth(160);
    t.top_menu = new RoundedMenu(this);
    t.top_menu->setMinimumWidth(160);
    return t.window_bar;
}

QWidget* MainWindow::_build_reader_well()
{
    WindowTree& t = _tree;
    t.reader_host = styled("readerWell", t.main_column);
    auto* well = new QVBoxLayout(t.reader_host);
    well->setContentsMargins(0, 0, 0, 0);
    auto* holder = new QWidget(t.reader_host);
    // The reader sits in a layout of its own inside the holder. The notice, the scrim and the
    // toast made further down belong to reader_host but to no layout, so they can lie over the
    // text and have to be placed by hand.
    bare_layout<QVBoxLayout>(holder)->addWidget(t.reader = new DirectionReader(holder));
    well->addWidget(holder);

    t.reader->setObjectName(QStringLiteral("reader"));
    t.reader->setReadOnly(true);
    // Text is added by code and never undone by the user; an undo history would grow with every
    // line received.
    t.reader->setUndoRedoEnabled(false);
    t.reader->setFrameShape(QFrame::NoFrame);
    t.reader->setLineWrapMode(QTextEdit::WidgetWidth);
    // Received data may be one long run without spaces. Breaking it at any character keeps it
    // within the view, where wrapping at words could not.
    t.reader->setWordWrapMode(QTextOption::WrapAnywhere);
    t.reader->document()->setDocumentMargin(12);
    t.reader->setContextMenuPolicy(Qt::CustomContextMenu);

    t.empty_reader = new EmptyState({}, false, true, t.reader_host);
    t.empty_reader->setObjectName(QStringLiteral("emptyReader"));
    // The notice lies over the reader, so clicks, selection and the wheel have to pass through it
    // to the text below.
    t.empty_reader->setAttribute(Qt::WA_TransparentForMouseEvents);
    t.rail_scrim = new Scrim(t.reader_host, false);
    t.rail_scrim->hide();
    t.toast = new Toast(t.reader_host);
    return t.reader_host;
}

QWidget* MainWindow::_build_send_dock()
{
    WindowTree& t = _tree;
    t.send_panel = new QFrame(t.main_column);
    t.send_panel->setObjectName(QStringLiteral("sendDock"));
    t.send_panel->setAttribute(Qt::WA_StyledBackground);
    // The dock starts closed in two ways, hidden and with no height. Opening it has to undo both:
    // shown alone, it would still be 0 px high.
    t.send_panel->setMaximumHeight(0);
    t.send_panel->hide();
    t.send_layout = new QVBoxLayout(t.send_panel);
    t.send_layout->setContentsMargins(12, 12, 12, 12);
    t.send_layout->setSpacing(8);

    t.agent_series_row = new QWidget(t.send_panel);
    auto* series = new QHBoxLayout(t.agent_series_row);
    series->setContentsMargins(0, 0, 0, 0);
    series->setSpacing(8);
    t.agent_series_label = new QLabel(t.agent_series_row);
    t.agent_series_label->setFont(chrome_font(12));
    t.agent_series_label->setTextFormat(Qt::PlainText);
    t.agent_series_stop = new ChromeButton(QStringLiteral("normal"), t.agent_series_row);
    series->addWidget(t.agent_series_label, 1);
    series->addWidget(t.agent_series_stop);
    t.agent_series_row->hide();

    t.send_error = new QLabel(t.send_panel);
    t.send_error->setObjectName(QStringLiteral("errorLabel"));
    t.send_error->setWordWrap(true);
    // The text can carry characters from outside, such as "<" in a message. As plain text they
    // appear as they are instead of being read as markup.
    t.send_error->setTextFormat(Qt::PlainText);
    t.send_error->setFont(chrome_font(12));
    t.send_error->hide();
    _build_send_body();
    t.send_layout->addWidget(t.agent_series_row);
    t.send_layout->addWidget(t.send_error);
    return t.send_panel;
}

void MainWindow::_build_macro_host()
{
    WindowTree& t = _tree;
    t.macro_host = styled("macroHost", t.central);
    // Starts at zero width and is put in no layout here, so it takes nothing from the central
    // column until the string menus open.
    t.macro_host->setFixedWidth(0);
    t.macro_layout = bare_layout<QHBoxLayout>(t.macro_host);
    t.macro_edge = new QFrame(t.macro_host);
    t.macro_edge->setFixedWidth(1);
    t.macro_rule = new QFrame(t.macro_host);
    t.macro_rule->setFixedWidth(1);
    t.macro_rule->hide();
    t.macro_layout->addWidget(t.macro_edge);
    t.macro_layout->addWidget(t.macro_rule);
    t.macro_host->hide();
}

void MainWindow::_wire()
{
    WindowTree& t = _tree;
    connect(t.select_btn, &QPushButton::clicked, t.reader, &QTextEdit::selectAll);
    connect(t.copy_btn, &QPushButton::clicked, t.reader, &QTextEdit::copy);
    t.banner->close_btn()->setToolTip(nv::tr(_state.lang, QStringLiteral("close")));
    _wire_sessions();
    connect(t.about_btn, &QPushButton::clicked, this, &MainWindow::open_about);
    connect(t.agent_badge, &QPushButton::clicked, this, &MainWindow::_confirm_stop_background);
    connect(t.agent_series_stop, &QPushButton::clicked, this, &MainWindow::_stop_agent_series);
    // Unlike clicked, toggled also fires when code changes the check state, so a set_on_top that
    // updates the button may come back in through here.
    connect(t.pin_btn, &QPushButton::toggled, this, [this](bool checked) { set_on_top(checked, true); });
    connect(t.reader, &QWidget::customContextMenuRequested, this, &MainWindow::_reader_menu);
    _wire_send();
}

void MainWindow::_shortcuts()
{
    WindowTree& t = _tree;
    const auto key = [this](QKeyCombination combination) {
        return new QShortcut(QKeySequence(combination), this);
    };
    t.clear_key = key(Qt::CTRL | Qt::Key_L);
    t.hex_key = key(Qt::CTRL | Qt::Key_K);
    t.connect_key = key(Qt::CTRL | Qt::Key_D);
    t.export_key = key(Qt::CTRL | Qt::Key_S);
    t.quit_key = key(Qt::CTRL | Qt::Key_Q);
    t.rail_escape = key(Qt::Key_Escape);
    // While enabled, this shortcut takes Escape from the whole window, including widgets that
    // would use the key themselves. It is therefore off at the start and should be on only while
    // there is a rail to dismiss.
    t.rail_escape->setEnabled(false);
    connect(t.connect_key, &QShortcut::activated, this, [this] {
        if (_state.ws.selected_session_id)
            toggle_connect(*_state.ws.selected_session_id);
    });
    // The same way out as the title bar's close button.
    connect(t.quit_key, &QShortcut::activated, this, [this] { QMainWindow::close(); });
}

std::pair<int, int> MainWindow::_rail_limits() const
{
    const RailLimits limits = rail_limits(_state.lang);
    return {limits.min, limits.max};
}

int MainWindow::_rail_target() const { return rail_target(_state.ws.prefs.rail_width, _state.lang); }

void MainWindow::apply_motion()
{
    const QString& motion = _state.ws.prefs.reduce_motion;
    // "reduce" reduces motion and "full" keeps it, whatever the system says. Any other value, an
    // empty one included, follows the system: with its animations off, motion is reduced.
    set_reduced(motion == u"reduce" || (motion != u"full" && !_system_motion));
}

// ---- Openers ---------------------------------------------------------------------

void MainWindow::open_about()
{
    auto* about = new AboutDialog(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks until the dialog closes. It deletes itself on closing, so the pointer must not be
    // used after this call.
    about->exec();
}

void MainWindow::_confirm_stop_background()
{
    AppDialog confirm(this);
    const auto text = [this](const char* key) { return nv::tr(_state.lang, QString::fromLatin1(key)); };
    confirm.title_label()->setText(text("agent_background_stop_title"));
    auto* note = new QLabel(text("agent_background_stop_note"), confirm.body_host());
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    confirm.body()->addWidget(note);
    confirm.cancel_btn()->set_label(text("cancel"));
    confirm.ok_btn()->set_label(text("agent_background_stop_action"));
    confirm.set_danger(true);
    if (confirm.exec() != QDialog::Accepted)
        return;
    // Has to be set before close(): closeEvent would otherwise see the background work and hand
    // the instance back instead of ending it. A cancelled dialog returns earlier and changes
    // nothing.
    _force_exit = true;
    QMainWindow::close();
}

// ---- Events --------------------------------------------------------------------------

InputKey input_key(int key, Qt::KeyboardModifiers modifiers)
{
    // Keys on the number pad carry the keypad flag, so without this a plain arrow there would
    // count as modified and pass. Ctrl with Return sends even if Shift is held too; Return alone
    // passes and breaks the line; Ctrl with Up passes as well.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && held.testFlag(Qt::ControlModifier))
        return InputKey::send;
    if (held != Qt::NoModifier)
        return InputKey::pass;
    if (key == Qt::Key_Up)
        return InputKey::history_up;
    if (key == Qt::Key_Down)
        return InputKey::history_down;
    return InputKey::pass;
}

void MainWindow::watch_send_input(QPlainTextEdit* input, SendKeys keys)
{
    // Both the input and its viewport are remembered and filtered, because key presses arrive at
    // the input and wheel turns at its viewport. Call it once for an input: a second call would
    // connect the context menu again.
    _send_input = input;
    _input_object = input;
    _input_viewport = input->viewport();
    _send_keys = std::move(keys);
    input->installEventFilter(this);
    input->viewport()->installEventFilter(this);
    input->setContextMenuPolicy(Qt::CustomContextMenu);
    input->setFont(mono_font(_font_family, SEND_FONT_SIZE));
    connect(input, &QWidget::customContextMenuRequested, this, &MainWindow::_send_menu);
}

bool MainWindow::_filter_input_key(QKeyEvent* event)
{
    // Points at the stored callback, so nothing is copied, and a callback that was never set can
    // be told apart before the call. Keys that pass return false and go on to the text field.
    const std::function<void()>* answer = nullptr;
    switch (input_key(event->key(), event->modifiers())) {
    case InputKey::send: answer = &_send_keys.send; break;
    case InputKey::history_up: answer = &_send_keys.history_up; break;
    case InputKey::history_down: answer = &_send_keys.history_down; break;
    case InputKey::pass: return false;
    }
    if (*answer)
        (*answer)();
    return true;  // consumed even unanswered: no line break, no caret move between lines
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    const WindowTree& t = _tree;
    // Qt calls this filter from its event delivery, which exceptions must not cross. After a
    // failure the event is logged and still gets the base class's treatment.
    try {
        if (watched == _input_object.data() && event->type() == QEvent::KeyPress)
            return _filter_input_key(static_cast<QKeyEvent*>(event));
        const bool viewport = watched == t.reader->viewport() || watched == _input_viewport.data();
        if (viewport && event->type() == QEvent::Leave)
            _wheel_zoom_state.reset();
        if (viewport && event->type() == QEvent::Wheel)
            return _content_wheel(static_cast<QWidget*>(watched), static_cast<QWheelEvent*>(event));
        // The event is not consumed: the frame gets it first, then the line edit handles it as
        // usual.
        if (watched == t.find_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            QCoreApplication::sendEvent(t.find_frame->inner(), event);  // the frame rings its row
        if (event->type() != QEvent::Resize)
            return QMainWindow::eventFilter(watched, event);
        if (watched == t.window_bar)
            QTimer::singleShot(0, this, &MainWindow::tool_row_resized);
        if (watched == t.reader_host) {
            QTimer::singleShot(0, this, &MainWindow::reader_well_settled);
            // While the window moves its parts about, the reader passes through sizes that do not
            // last, so the toast and the listeners are spared them. The deferred call above still
            // comes.
            if (!_reparenting && !_macro_adjusting) {
                t.toast->place();
                Q_EMIT reader_well_resized();
            }
        }
    } catch (const std::exception& failure) {
        qWarning("Norvane: handling a window event failed: %s", failure.what());
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // Events can reach the window before _build has made the icon, hence the null check.
    if (event->type() == QEvent::DevicePixelRatioChange && _tree.find_icon)
        _refresh_find_icon();
#endif
    return handled;
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    _refresh_find_icon();
    _apply_window_frame();
    // Later shows, for instance after the window was hidden, keep the rail as the user left it.
    if (!_rail_ready)
        _first_show();
}

void MainWindow::_first_show()
{
    _rail_ready = true;
    // Qt 6.4 sends no event when the ratio changes: the screen's change tells.
    if (QWindow* handle = windowHandle())
        connect(handle, &QWindow::screenChanged, this, [this] { _refresh_find_icon(); });
    // A floating rail is left alone by both branches; only one beside the reader is closed or
    // given its stored width here.
    if (!_overlay && _state.ws.prefs.sidebar_collapsed) {
        _finish_rail(0);
    } else if (!_overlay) {
        const auto [least, most] = _rail_limits();
        _tree.rail->setMinimumWidth(least);
        _tree.rail->setMaximumWidth(most);
        const int target = _rail_target();
        // The window has its real width only now. At 1200 px with a target of 260 the reader gets
        // 940; it is never asked to take less than 200.
        _tree.splitter->setSizes({target, std::max(200, width() - target)});
    }
    _apply_density();
    // The reader takes the first focus, so that no button of the top bar
    // starts with a focus ring.
    _tree.reader->setFocus(Qt::OtherFocusReason);
}

// ---- Hosting ------------------------------------------------------------------------

void MainWindow::begin_hosting(AgentSide* agent)
{
    // Kept as a bare pointer until end_hosting clears it, so the agent side has to outlive the
    // hosting. From here on closeEvent acts on the instance; before, it merely lets the window
    // close.
    _agent = agent;
    _hosting = true;
    _tick->start();
    _port_timer->start();
    _save_timer->start();
}

void MainWindow::end_hosting()
{
    // The timers stop first, so that no tick or save falls into the time when the window no longer
    // hosts. A later close then returns early and leaves the runtime alone.
    _stop_timers();
    _hosting = false;
    _agent = nullptr;
}

void MainWindow::_stop_timers()
{
    // Stops two timers more than begin_hosting starts, the capture's and the port poll, since
    // other code may have set them going meanwhile.
    _capture->timer()->stop();
    _tick->stop();
    _port_timer->stop();
    _port_poll->stop();
    _save_timer->stop();
}

Json MainWindow::fields_of(const Session& session) const { return _engine->fields_of(session); }

std::optional<OpResult> MainWindow::apply_session_fields(const QString& sid, const Json& fields)
{
    return _engine->apply_session_fields(sid, fields);
}

void MainWindow::toggle_connect(const QString& sid) { _engine->toggle_connect(sid); }

void MainWindow::_disconnect(const QString& sid) { _engine->_disconnect(sid); }

SendOutcome MainWindow::queue_send(const QString& sid, const QString& text, const QString& mode, bool history,
                                   bool require_selected, bool exact_hex)
{
    return _engine->queue_send(sid, text, mode, history, require_selected, exact_hex);
}


void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Changing the window's parents or flags sends resizes that are only passing; laying out for
    // them would move the rail and tools for nothing.
    if (_reparenting)
        return;
    _relayout();
    _tree.toast->place();
}

// ---- Saving and geometry ----------------------------------------------------------------

QStringList MainWindow::save_workspace()
{
    // Cleared before the write, so that a change marked while it runs is not lost. A failure sets
    // it again and the save timer retries; conflicts do not, so they are reported once for this
    // save and not retried by themselves.
    _dirty = false;
    _store_geometry();
    try {
        const QStringList conflicts = _state.profile_store->publish(_state.ws);
        if (!conflicts.isEmpty())
            show_banner(nv::tr(_state.lang, QStringLiteral("profile_save_conflict")));
        return conflicts;
    } catch (const std::exception& failure) {
        _dirty = true;
        show_banner(nv::tr(_state.lang, QStringLiteral("save_failed"), {{"reason", shown_text(failure)}}));
        // An empty list is also what a save without conflicts returns, so callers cannot tell a
        // failure from the result; the banner and the dirty mark carry it.
        return {};
    }
}

void MainWindow::save_soon()
{
    _dirty = true;
    _capture->configuration_changed();
}

void MainWindow::_flush_save()
{
    if (_dirty)
        save_workspace();
}

void MainWindow::_store_geometry()
{
    // For a maximized window this is the size it would return to, so the next start does not take
    // the full screen for its normal size. The plain geometry stands in when Qt knows no normal
    // one.
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    _state.ws.prefs.geometry = Json::array({normal.x(), normal.y(), normal.width(), normal.height()});
}

void MainWindow::_restore_geometry()
{
    // Available areas leave out panels and docks, so a title bar hidden behind one does not count
    // as reachable.
    QList<QRect> available;
    for (const QScreen* screen : QGuiApplication::screens())
        available.push_back(screen->availableGeometry());
    const QScreen* primary = QGuiApplication::primaryScreen();
    const std::optional<QRect> rect = restored_geometry(_state.ws.prefs.geometry, available,
                                                        primary ? primary->availableGeometry() : QRect());
    if (!rect) {
        resize(WINDOW_DEFAULT_SIZE);
        return;
    }
    // move() places the outer frame while the stored position is that of the content. The two
    // agree because the window is frameless.
    move(rect->topLeft());
    resize(rect->size());
}

// ---- Ports ---------------------------------------------------------------------------------

void MainWindow::_relist_devices() { _state.devices = enumerate_devices(); }

void MainWindow::_close_ports()
{
    // Set before the wait, since the destructor reads it to avoid waiting for the same scan twice.
    _ports_closing = true;
    // A scan still running after the wait keeps the prober it shares and ends on its own.
    if (_probe_thread && !_probe_thread->wait(SCAN_WAIT_MS))
        return;
    // Finished: deleted here, since its own deferred delete never runs once
    // the event loop has quit.
    delete _probe_thread.data();
    // Reached only when no scan is running any more; after a timed-out wait the thread still uses
    // the prober, so it is left open.
    _prober->close();
}

// ---- Closing --------------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event)
{
    // No close is refused: it either hands the instance back or ends it.
    event->accept();
    if (!_hosting)
        return;
    try {
        // Handing back takes all three: no forced exit, an agent side, and background work that
        // still needs the instance. In every other case the instance ends with its window.
        if (!_force_exit && _agent && _agent->has_background_work())
            _hand_back();
        else
            _shut_down();
    } catch (const std::exception& failure) {
        qWarning("Norvane: closing the window failed: %s", failure.what());
    }
}

void MainWindow::_hand_back()
{
    // Saving and the port scan are finished while the runtime still counts this window as its own.
    // Detaching comes last, and nothing of the window is touched after it.
    save_workspace();
    _close_ports();
    _runtime.detach_gui(*this);
}

void MainWindow::_shut_down()
{
    _ports_closing = true;
    // Without these timers no new scan or device listing begins while the workers are being
    // stopped.
    _port_poll->stop();
    _port_timer->stop();
    _capture->shutdown();
    // Walks a snapshot, because disconnecting can change the set of workers during the loop.
    for (const auto& [sid, worker] : _state.workers.snapshot())
        _engine->_disconnect(sid);
    // Draining comes before the logs stop, so that the last records still find their writers open.
    // The save follows both and stores the state they leave.
    _flush_still_running_for_exit();
    _stop_logs_for_exit();
    _close_ports();
    save_workspace();
    // The runtime's close after the event loop closes the pipe service and
    // finishes what is still stopping.
    _runtime.forget_gui(*this);
    QCoreApplication::quit();
}

void MainWindow::_stop_logs_for_exit()
{
    // Stopping a log erases it from its container: walk copies of the keys.
    QStringList sessions;
    for (const auto& [sid, writer] : _state.writers)
        sessions << sid;
    for (const QString& sid : sessions)
        stop_log(sid);
    QStringList windows;
    for (const auto& [wid, writer] : _state.window_writers)
        windows << wid;
    for (const QString& wid : windows)
        stop_window_log(wid, false);
}

void MainWindow::_flush_still_running_for_exit()
{
    // A copy, since finishing a session may take it out of the live set and upset the loop.
    const QSet<QString> stopping = _state.stopping;
    for (const QString& sid : stopping) {
        // The worker may be gone already; then there is nothing to drain, but the session still
        // has to be finished as offline.
        if (SerialProcessWorker* worker = _state.workers.find(sid))
            _engine->_drain_worker(sid, worker);
        _engine->_finish_offline(sid);
    }
    if (!_state.stopping.isEmpty())
        view_dirty = true;
}

}  // namespace nv
