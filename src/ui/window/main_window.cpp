#include "ui/window/main_window.h"

#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/direction_reader.h"
#include "ui/widgets/notices.h"
#include "workspace/values.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <limits>

namespace nv {
namespace {

constexpr double DARK_SCRIM = 0.45;
// The part of the title bar that must lie on a screen for the user to grab it.
constexpr QSize REACHABLE_BAR{2 * BUTTON_WIDTH, TITLE_HEIGHT / 2};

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

template <class Layout>
Layout* bare_layout(QWidget* widget)
{
    auto* layout = new Layout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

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
    if (!stored.is_array() || stored.size() != 4)
        return std::nullopt;
    std::array<int, 4> v{};
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::optional<std::int64_t> whole = json_whole(stored[i]);
        if (!whole || *whole < std::numeric_limits<int>::min() || *whole > std::numeric_limits<int>::max())
            return std::nullopt;
        v[i] = static_cast<int>(*whole);
    }
    QRect rect(v[0], v[1], std::max(WINDOW_MIN_WIDTH, v[2]), std::max(WINDOW_MIN_HEIGHT, v[3]));
    if (reachable(QRect(rect.topLeft(), QSize(rect.width(), TITLE_HEIGHT)), available))
        return rect;
    // The screen it was on is gone: bring it back where it can be grabbed.
    rect.moveCenter(primary.center());
    rect.moveTopLeft(QPoint(std::max(rect.left(), primary.left()), std::max(rect.top(), primary.top())));
    return rect;
}

// ---- ProbeThread ----------------------------------------------------------------

ProbeThread::ProbeThread(std::vector<DeviceEntry> devices, PortSet ours, std::shared_ptr<PortProbe> prober)
    : _devices(std::move(devices)), _ours(std::move(ours)), _prober(std::move(prober))
{
    setObjectName(QStringLiteral("port-scan"));
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void ProbeThread::run()
{
    try {
        _result = _prober->scan(_devices, _ours);
    } catch (const std::exception& failure) {
        // An empty result leaves every cached state as it was.
        qWarning("Norvane: the port scan failed: %s", failure.what());
    }
}

// ---- Engine hooks -----------------------------------------------------------------

// The window's reactions to the session engine.
class MainWindow::Hooks : public EngineHooks {
public:
    explicit Hooks(MainWindow& window) : _window(window) {}

    void records_taken() override { _window.view_dirty = true; }
    void session_log_dropped(const QString&) override { _log_dropped(); }
    void window_log_dropped(const QString&) override { _log_dropped(); }
    void write_incomplete(const QString&, const QString& text) override { _window.show_banner(text); }

private:
    void _log_dropped() { _window.show_banner(nv::tr(_window.lang(), QStringLiteral("log_dropped"))); }

    MainWindow& _window;
};

// ---- Construction -----------------------------------------------------------------

MainWindow::MainWindow(AgentRuntime& runtime)
    : _runtime(runtime), _state(runtime.state()), _prober(std::make_shared<PortProbe>())
{
    load_bundled_fonts();
    _state.lang = language_of(_state.ws.prefs);

    _ui_font_family = choose_ui_font(_state.ws.prefs.ui_font_family);
    set_ui_font(_ui_font_family);
    QApplication::setFont(chrome_font(14));
    _font_family = choose_font(_state.ws.prefs.font_family);

    _capture = std::make_unique<BackgroundCapture>(*this);
    _hooks = std::make_unique<Hooks>(*this);
    _engine = std::make_unique<SessionEngine>(_state, *this, runtime.engine().make_worker, _hooks.get());
    _system_motion = windows_animations_enabled();
    _port_poll = new QTimer(this);
    _port_poll->setInterval(PORT_POLL_MS);
    apply_motion();

    _build();
    _capture->adopt(runtime.capture_ui().task());
    _restore_geometry();
    _paint_theme(_state.ws.prefs.theme);
    save_soon();
    setWindowFlag(Qt::WindowStaysOnTopHint, _state.ws.prefs.always_on_top);
    setWindowTitle(nv::tr(_state.lang, QStringLiteral("app_title")));

    _relist_devices();
    _probe_ports_once();
    _engine->_resume_window_logs();

    // Created now, started when the window becomes the host.
    _tick = new QTimer(this);
    _tick->setInterval(TICK_MS);
    connect(_tick, &QTimer::timeout, this, [this] {
        try {
            _engine->_on_tick();
        } catch (const std::exception& failure) {
            qWarning("Norvane: a tick of the window failed: %s", failure.what());
        }
    });
    _port_timer = new QTimer(this);
    _port_timer->setInterval(PORT_TIMER_MS);
    connect(_port_timer, &QTimer::timeout, this, [this] { _relist_devices(); });
    _save_timer = new QTimer(this);
    _save_timer->setInterval(SAVE_TIMER_MS);
    connect(_save_timer, &QTimer::timeout, this, [this] { _flush_save(); });
}

MainWindow::~MainWindow() = default;

void MainWindow::_build()
{
    setWindowFlag(Qt::FramelessWindowHint);
    setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
    _title_bar = new WindowTitleBar(this);
    setMenuWidget(_title_bar);

    _central = styled("central");
    auto* column = bare_layout<QVBoxLayout>(_central);
    column->addWidget(_build_top_bar());
    _splitter = new QSplitter(Qt::Horizontal, _central);
    _splitter->setHandleWidth(1);
    _splitter->setChildrenCollapsible(true);
    _rail = styled("sessionRail");
    const int extra = _state.lang == u"en" ? RAIL_EN_EXTRA : 0;
    _rail->setMinimumWidth(RAIL_MIN + extra);
    _rail->setMaximumWidth(RAIL_MAX + extra);
    _splitter->addWidget(_rail);
    _splitter->addWidget(_build_main_column());
    _splitter->setStretchFactor(0, 0);
    _splitter->setStretchFactor(1, 1);
    _splitter->setSizes({RAIL_DEFAULT + extra, 800});
    column->addWidget(_splitter, 1);
    column->addWidget(_build_status_strip());
    _modal_scrim = new Scrim(_central);
    setCentralWidget(_central);
    _shortcuts();
}

QWidget* MainWindow::_build_top_bar()
{
    // The bar's buttons belong to the panels that act on them.
    QWidget* bar = styled("topBar");
    bar->setFixedHeight(48);
    return bar;
}

QWidget* MainWindow::_build_main_column()
{
    QWidget* main_column = styled("mainColumn");
    main_column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    auto* column = bare_layout<QVBoxLayout>(main_column);
    QWidget* window_bar = styled("windowBar", main_column);
    window_bar->setFixedHeight(40);
    column->addWidget(window_bar);
    _banner = new FaultBanner(main_column);
    column->addWidget(_banner);
    _reader_host = styled("readerWell", main_column);
    auto* well = bare_layout<QVBoxLayout>(_reader_host);
    _reader = new DirectionReader(_reader_host);
    _reader->setObjectName(QStringLiteral("reader"));
    _reader->setReadOnly(true);
    _reader->setUndoRedoEnabled(false);
    _reader->setFrameShape(QFrame::NoFrame);
    _reader->document()->setDocumentMargin(12);
    well->addWidget(_reader);
    _toast = new Toast(_reader_host);
    column->addWidget(_reader_host, 1);
    return main_column;
}

QWidget* MainWindow::_build_status_strip()
{
    QWidget* strip = styled("statusStrip");
    strip->setFixedHeight(32);
    return strip;
}

void MainWindow::_shortcuts()
{
    // Ctrl+Q takes the same way out as the title bar's close button.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, [this] { QMainWindow::close(); });
    auto* connect_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), this);
    connect(connect_key, &QShortcut::activated, this, [this] {
        if (_state.ws.selected_session_id)
            toggle_connect(*_state.ws.selected_session_id);
    });
}

void MainWindow::_paint_theme(const QString& theme)
{
    const QString sheet = qss(theme, _font_family);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(sheet);
    _title_bar->restyle();
    _banner->restyle();
    _toast->restyle();
}

void MainWindow::apply_motion()
{
    const QString& motion = _state.ws.prefs.reduce_motion;
    set_reduced(motion == u"reduce" || (motion != u"full" && !_system_motion));
}

// ---- Hosting ------------------------------------------------------------------------

void MainWindow::begin_hosting(AgentSide* agent)
{
    _agent = agent;
    _hosting = true;
    _tick->start();
    _port_timer->start();
    _save_timer->start();
}

void MainWindow::end_hosting()
{
    _stop_timers();
    _hosting = false;
    _agent = nullptr;
}

void MainWindow::_stop_timers()
{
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

void MainWindow::on_select_session(const QString& sid) { _state.ws.select_session(sid); }

// ---- Notices --------------------------------------------------------------------------

void MainWindow::show_banner(const QString& text) { _banner->present(text); }

void MainWindow::show_toast(const QString& text, bool compact) { _toast->present(text, compact); }

void MainWindow::show_scrim()
{
    _modal_scrim->setGeometry(_central->rect());
    _modal_scrim->show_amount(scrim_opacity(DARK_SCRIM));
}

void MainWindow::hide_scrim() { _modal_scrim->hide_amount(); }

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    _modal_scrim->setGeometry(_central->rect());
    _toast->place();
}

// ---- Saving and geometry ----------------------------------------------------------------

QStringList MainWindow::save_workspace()
{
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
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    _state.ws.prefs.geometry = Json::array({normal.x(), normal.y(), normal.width(), normal.height()});
}

void MainWindow::_restore_geometry()
{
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
    move(rect->topLeft());
    resize(rect->size());
}

// ---- Ports ---------------------------------------------------------------------------------

void MainWindow::_relist_devices() { _state.devices = enumerate_devices(); }

void MainWindow::_probe_ports_once()
{
    if (_probe_thread || _ports_closing)
        return;
    auto* thread = new ProbeThread(_state.devices, _state.ours, _prober);
    _probe_thread = thread;
    // Connected before the thread's own deleteLater, so it runs first.
    const QPointer<ProbeThread> guarded(thread);
    connect(thread, &QThread::finished, this, [this, guarded] {
        if (guarded)
            _on_probed(guarded->result());
        _probe_thread = nullptr;
    });
    thread->start();
}

void MainWindow::_on_probed(const PortStates& states)
{
    if (_ports_closing)
        return;
    for (auto it = states.begin(); it != states.end(); ++it)
        _state.port_cache.insert(it.key(), it.value());
}

void MainWindow::_close_ports()
{
    _ports_closing = true;
    // A scan still running after the wait keeps the prober it shares and ends on its own.
    if (_probe_thread && !_probe_thread->wait(SCAN_WAIT_MS))
        return;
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
    save_workspace();
    _close_ports();
    _runtime.detach_gui(*this);
}

void MainWindow::_shut_down()
{
    _ports_closing = true;
    _port_poll->stop();
    _port_timer->stop();
    _capture->shutdown();
    for (const auto& [sid, worker] : _state.workers.snapshot())
        _engine->_disconnect(sid);
    _flush_still_running_for_exit();
    _engine->_close_logs();
    _close_ports();
    save_workspace();
    // The runtime's close after the event loop closes the pipe service and
    // finishes what is still stopping.
    _runtime.forget_gui(*this);
    QCoreApplication::quit();
}

void MainWindow::_flush_still_running_for_exit()
{
    const QSet<QString> stopping = _state.stopping;
    for (const QString& sid : stopping) {
        if (SerialProcessWorker* worker = _state.workers.find(sid))
            _engine->_drain_worker(sid, worker);
        _engine->_finish_offline(sid);
    }
    if (!_state.stopping.isEmpty())
        view_dirty = true;
}

}  // namespace nv
