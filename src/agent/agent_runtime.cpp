#include "agent/agent_runtime.h"

#include "agent/agent_pipe.h"
#include "capture/capture_file.h"
#include "capture/capture_write.h"
#include "paths.h"
#include "workspace/document.h"

#include <QFileInfo>
#include <QtGlobal>

#include <stdexcept>

namespace nv {
namespace {

constexpr int TICK_MS = 50;
constexpr double CAPTURE_SHUTDOWN_SECONDS = 3;
constexpr double CLOSE_STOPPING_SECONDS = 3;

// The task holds its sources without owning them: the engine keeps a worker
// alive while an unfinished task still lists it.
std::shared_ptr<CaptureSource> borrowed(SerialProcessWorker* worker)
{
    return std::shared_ptr<CaptureSource>(worker, [](CaptureSource*) {});
}

}  // namespace

// ---- BackgroundCapture --------------------------------------------------------------

void BackgroundCapture::start_capture(const QString& path, const QStringList& session_ids,
                                      const QString& direction)
{
    if (active())
        throw ValueError(QStringLiteral("已有采集任务"));
    HostState& state = _host.state();
    std::vector<CaptureSourceEntry> sources;
    for (const QString& sid : session_ids) {
        const Session* session = state.ws.session(sid);
        SerialProcessWorker* worker = state.workers.find(sid);
        if (!session || !session->connected() || !worker)
            throw ValueError(QStringLiteral("采集来源未连接"));
        sources.push_back(CaptureSourceEntry{sid, borrowed(worker), session_metadata(*session)});
    }
    _task = CaptureTask::create(path, std::move(sources), direction);
    _task->start();
    state.ws.prefs.capture_dir = QFileInfo(_task->path).absolutePath();
    _host.save_workspace();
}

void BackgroundCapture::configuration_changed()
{
    if (!active())
        return;
    HostState& state = _host.state();
    for (const CaptureSourceEntry& entry : _task->sources) {
        const Session* session = state.ws.session(entry.sid);
        SerialProcessWorker* worker = state.workers.find(entry.sid);
        // A reconnected session's new worker was never attached to this task.
        if (session && worker && static_cast<CaptureSource*>(worker) == entry.source.get())
            worker->capture_configuration(session_metadata(*session));
    }
}

void BackgroundCapture::shutdown()
{
    if (!active())
        return;
    _task->stop(QStringLiteral("app_exit"));
    if (!_task->done().wait(CAPTURE_SHUTDOWN_SECONDS))
        _task->fail(QStringLiteral("shutdown_timeout"));
}

// ---- AgentRuntime ---------------------------------------------------------------------

AgentRuntime::AgentRuntime(WindowFactory make_window, QObject* parent)
    : QObject(parent), _state(std::make_unique<HostState>()), _make_window(std::move(make_window))
{
    HostState& state = *_state;
    state.ws = fresh_workspace();
    state.profile_store = std::make_unique<ProfileStore>(workspace_file());
    state.profile_store->load(state.ws);
    state.lang = state.ws.prefs.language == u"en" ? QStringLiteral("en") : QStringLiteral("zh");
    state.devices = enumerate_devices();
    _capture = std::make_unique<BackgroundCapture>(*this);
    // Any thread may poke it: the wake runs here, at the next turn of the event loop.
    state.tick_waker = std::make_shared<QueueWaker>([this] {
        QMetaObject::invokeMethod(
            this, [this] { _wake(); }, Qt::QueuedConnection);
    });
    _engine = std::make_unique<SessionEngine>(state, *this);

    _tick = new QTimer(this);
    _tick->setInterval(TICK_MS);
    connect(_tick, &QTimer::timeout, this, [this] { _run_tick(); });
    _tick->start();
    _engine->_resume_window_logs();
}

AgentRuntime::~AgentRuntime()
{
    _halt_tick();
    // Workers that outlive the runtime (retired with the state) wake nothing.
    _state->tick_waker->detach();
    // The agent side may be gone already: only the window's timers stop here.
    if (_window)
        _window->end_hosting();
    // The capture's writer calls the workers; it must be done before they go.
    _capture->shutdown();
}

void AgentRuntime::serve_agents(AgentService& service, AgentSide& agent)
{
    _service = &service;
    _agent = &agent;
}

Json AgentRuntime::fields_of(const Session& session) const { return _engine->fields_of(session); }

std::optional<OpResult> AgentRuntime::apply_session_fields(const QString& sid, const Json& fields)
{
    return _engine->apply_session_fields(sid, fields);
}

void AgentRuntime::toggle_connect(const QString& sid) { _engine->toggle_connect(sid); }

void AgentRuntime::_disconnect(const QString& sid) { _engine->_disconnect(sid); }

SendOutcome AgentRuntime::queue_send(const QString& sid, const QString& text, const QString& mode,
                                     bool history, bool require_selected, bool exact_hex)
{
    return _engine->queue_send(sid, text, mode, history, require_selected, exact_hex);
}

void AgentRuntime::on_select_session(const QString& sid)
{
    _state->ws.select_session(sid);
    if (_window)
        _window->on_select_session(sid);
}

QStringList AgentRuntime::save_workspace() { return _state->profile_store->publish(_state->ws); }

bool AgentRuntime::isVisible() const { return _window && _window->isVisible(); }

bool AgentRuntime::isMinimized() const { return _window && _window->isMinimized(); }

bool AgentRuntime::isActiveWindow() const { return _window && _window->isActiveWindow(); }

void AgentRuntime::showNormal() { show_gui(); }

void AgentRuntime::raise()
{
    if (_window)
        _window->raise();
}

void AgentRuntime::activateWindow()
{
    if (_window)
        _window->activateWindow();
}

void AgentRuntime::close()
{
    if (_closed)
        return;
    _closed = true;
    _halt_tick();
    if (_window) {
        // The window's full close shuts the instance down.
        _window->_force_exit = true;
        _window->close();
        return;
    }

    HostState& state = *_state;
    if (_service)
        _service->close();
    _capture->shutdown();
    for (const auto& [sid, worker] : state.workers.snapshot())
        _engine->_disconnect(sid);
    const double until = monotonic_seconds() + CLOSE_STOPPING_SECONDS;
    while (!state.stopping.isEmpty() && monotonic_seconds() < until)
        _engine->_continue_stopping();
    _engine->_close_logs();
    try {
        save_workspace();
    } catch (const std::exception& failure) {
        // No window to show it: the instance still quits and frees its lock.
        qWarning("Norvane: the workspace could not be saved at exit: %s", failure.what());
    }
}

void AgentRuntime::show_gui()
{
    if (_window) {
        _window->showNormal();
        _window->raise();
        _window->activateWindow();
        return;
    }
    if (!_make_window)
        throw std::runtime_error(NO_WINDOW_TEXT);
    // One tick at a time: the window's starts only once the runtime's stopped.
    _halt_tick();
    try {
        _window = _make_window(*this);
    } catch (...) {
        _tick->start();
        throw;
    }
    if (_agent)
        _agent->set_host(*_window);
    _window->begin_hosting(_agent);
    _window->showNormal();
}

void AgentRuntime::detach_gui(WindowHost& window)
{
    if (&window != _window.get())
        return;
    _take_back(window);
    _tick->start();
}

void AgentRuntime::forget_gui(WindowHost& window)
{
    if (&window == _window.get())
        _take_back(window);
}

void AgentRuntime::_take_back(WindowHost& window)
{
    window.end_hosting();
    // The window may have started a capture of its own since it adopted ours.
    _capture->adopt(window.capture_ui().task());
    if (_agent)
        _agent->set_host(*this);
    // The window is still inside its own close: it goes at the next turn.
    _leaving.push_back(std::move(_window));
    QMetaObject::invokeMethod(
        this, [this] { _leaving.clear(); }, Qt::QueuedConnection);
}

void AgentRuntime::_run_tick()
{
    try {
        _engine->_on_tick();
    } catch (const std::exception& failure) {
        qWarning("Norvane: a tick of the session engine failed: %s", failure.what());
    }
    _sleep_when_idle();
}

void AgentRuntime::_sleep_when_idle()
{
    // Armed before the look: an event that comes after it pokes the waker.
    QueueWaker& waker = *_state->tick_waker;
    waker.arm();
    if (!_engine->idle()) {
        waker.disarm();
        return;
    }
    _tick->stop();
    _asleep = true;
}

void AgentRuntime::_wake()
{
    if (!_asleep)
        return;
    _asleep = false;
    _tick->start();
    _run_tick();
}

void AgentRuntime::_halt_tick()
{
    _tick->stop();
    _asleep = false;
    _state->tick_waker->disarm();
}

}  // namespace nv
