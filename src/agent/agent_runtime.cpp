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

void BackgroundCapture::start_capture(const QString& path, const QStringList& session_ids, const QString& direction)
{
    if (active())
        throw std::invalid_argument("已有采集任务");
    HostState& state = runtime.state();
    std::vector<CaptureSourceEntry> sources;
    for (const QString& sid : session_ids) {
        const Session* session = state.ws.session(sid);
        SerialProcessWorker* worker = state.workers.find(sid);
        if (!session || !session->connected() || !worker)
            throw std::invalid_argument("采集来源未连接");
        sources.push_back(CaptureSourceEntry{sid, borrowed(worker), session_metadata(*session)});
    }
    task = CaptureTask::create(path, std::move(sources), direction);
    task->start();
    state.ws.prefs.capture_dir = QFileInfo(task->path).absolutePath();
    runtime.save_workspace();
}

void BackgroundCapture::configuration_changed()
{
    if (!active())
        return;
    HostState& state = runtime.state();
    for (const CaptureSourceEntry& entry : task->sources) {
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
    task->stop(QStringLiteral("app_exit"));
    if (!task->done().wait(CAPTURE_SHUTDOWN_SECONDS))
        task->fail(QStringLiteral("shutdown_timeout"));
}

// ---- AgentRuntime ---------------------------------------------------------------------

AgentRuntime::AgentRuntime(QObject* parent) : QObject(parent), _state(std::make_unique<HostState>())
{
    HostState& state = *_state;
    state.ws = fresh_workspace();
    state.profile_store = std::make_unique<ProfileStore>(workspace_file());
    state.profile_store->load(state.ws);
    state.lang = state.ws.prefs.language == u"en" ? QStringLiteral("en") : QStringLiteral("zh");
    state.devices = enumerate_devices();
    _capture = std::make_unique<BackgroundCapture>(*this);
    _engine = std::make_unique<SessionEngine>(state, *this);

    tick = new QTimer(this);
    tick->setInterval(TICK_MS);
    connect(tick, &QTimer::timeout, this, [this] { _run_tick(); });
    tick->start();
    _engine->_resume_window_logs();
}

AgentRuntime::~AgentRuntime()
{
    tick->stop();
    // The capture's writer calls the workers; it must be done before they go.
    _capture->shutdown();
}

AgentRecorder* AgentRuntime::recorder() const
{
    return agent_service ? agent_service->recorder() : nullptr;
}

Json AgentRuntime::fields_of(const Session& session) const { return _engine->fields_of(session); }

std::optional<OpResult> AgentRuntime::apply_session_fields(const QString& sid, const Json& fields)
{
    return _engine->apply_session_fields(sid, fields);
}

void AgentRuntime::toggle_connect(const QString& sid) { _engine->toggle_connect(sid); }

void AgentRuntime::_disconnect(const QString& sid) { _engine->_disconnect(sid); }

SendOutcome AgentRuntime::queue_send(const QString& sid, const QString& text, const QString& mode, bool history,
                                     bool require_selected, bool exact_hex)
{
    return _engine->queue_send(sid, text, mode, history, require_selected, exact_hex);
}

void AgentRuntime::on_select_session(const QString& sid)
{
    _state->ws.select_session(sid);
    if (AgentHost* window = _window())
        window->on_select_session(sid);
}

QStringList AgentRuntime::save_workspace() { return _state->profile_store->publish(_state->ws); }

bool AgentRuntime::isVisible() const
{
    const AgentHost* window = _window();
    return window && window->isVisible();
}

bool AgentRuntime::isMinimized() const
{
    const AgentHost* window = _window();
    return window && window->isMinimized();
}

bool AgentRuntime::isActiveWindow() const
{
    const AgentHost* window = _window();
    return window && window->isActiveWindow();
}

void AgentRuntime::showNormal() { show_gui(); }

void AgentRuntime::raise()
{
    if (AgentHost* window = _window())
        window->raise();
}

void AgentRuntime::activateWindow()
{
    if (AgentHost* window = _window())
        window->activateWindow();
}

void AgentRuntime::close()
{
    if (_closed)
        return;
    _closed = true;
    tick->stop();
    if (AgentHost* window = _window()) {
        // The window's full close shuts the instance down.
        window->_force_exit = true;
        window->close();
        return;
    }

    HostState& state = *_state;
    if (agent_service)
        agent_service->close();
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
    if (AgentHost* window = _window()) {
        window->showNormal();
        window->raise();
        window->activateWindow();
        return;
    }
    throw std::runtime_error("The window is not part of this build of Norvane; it runs headless only.");
}

void AgentRuntime::detach_gui(QObject* window)
{
    if (!window || window != ui)
        return;
    // Whoever owns the agent controller points its host back at the runtime
    // (the controller outlives every window); here only the runtime's side.
    ui = nullptr;
    tick->start();
    window->deleteLater();
}

AgentHost* AgentRuntime::_window() const { return dynamic_cast<AgentHost*>(ui); }

void AgentRuntime::_run_tick()
{
    try {
        _engine->_on_tick();
    } catch (const std::exception& failure) {
        qWarning("Norvane: a tick of the session engine failed: %s", failure.what());
    }
}

}  // namespace nv
