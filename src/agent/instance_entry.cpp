#include "agent/instance_entry.h"

#include "agent/agent_controller.h"
#include "agent/agent_pipe.h"
#include "agent/agent_runtime.h"
#include "clock.h"
#include "paths.h"
#include "pipe/agent_client.h"
#include "private_files.h"
#include "workspace/document.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <thread>

namespace nv {

namespace {

// For tests only: shortens the idle timer's period and the idle limit alike.
constexpr char TEST_IDLE_VARIABLE[] = "NORVANE_TEST_IDLE_SECONDS";

void report(const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", APP_NAME, text.toLocal8Bit().constData());
}

void report(const char* what, const std::exception& error)
{
    report(QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromUtf8(error.what()));
}

QString absolute(const QString& folder) { return QDir::cleanPath(QDir(folder).absolutePath()); }

// Sends one command to the running instance; false (after saying why) unless
// it answered {"ok": true}. An error reply counts as a failure too: a start
// that did not get the window shown or the profile flushed has not succeeded.
bool ask_primary(const AgentClient& client, const char* command)
{
    const QString name = QString::fromLatin1(command);
    QString why;
    try {
        const Json reply = client.request(name);
        if (reply.is_object() && reply.value("ok", Json()) == true)
            return true;
        why = QString::fromStdString(dump_line(reply));
    } catch (const ConnectionError& e) {
        why = QString::fromUtf8(e.what());
    } catch (const std::invalid_argument& e) {
        why = QString::fromUtf8(e.what());
    }
    report(QStringLiteral("the running instance did not take \"%1\": %2").arg(name, why));
    return false;
}

bool is_run_mode(const Json& status, const char* mode)
{
    return status.is_object() && status.value("run_mode", Json()) == mode;
}

// Builds the instance on the lock it holds and runs the event loop; the
// runtime is closed and the lock released on every way out.
int run_instance(bool background, InstanceLock& lock, WindowFactory make_window)
{
    Instance instance(IdleRule::from_environment(), std::move(make_window));
    int code = EXIT_FAILED;
    bool started = false;
    try {
        instance.start(background);
        started = true;
    } catch (const std::exception& e) {
        report("the instance cannot start", e);
    }
    if (started)
        code = QCoreApplication::exec();
    instance.close();
    lock.release();
    return code;
}

}  // namespace

bool is_background_start(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], BACKGROUND_ARG) == 0)
            return true;
    }
    return false;
}

// ---- Instance lock ----------------------------------------------------------

InstanceLock::InstanceLock() = default;
InstanceLock::~InstanceLock() { release(); }
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept
{
    if (this != &other) {
        release();
        _file = std::move(other._file);
        _outcome = other._outcome;
        _error = std::move(other._error);
    }
    return *this;
}

InstanceLock InstanceLock::try_take(const QString& folder)
{
    InstanceLock lock;
    try {
        make_private_folder(folder);
    } catch (const OsError& e) {
        lock._error = QStringLiteral("cannot create the folder: ") + e.text();
        return lock;
    }
    auto file = std::make_unique<QLockFile>(QDir(folder).filePath(QString::fromLatin1(LOCK_FILE_NAME)));
    file->setStaleLockTime(0);
    // Qt takes a lock for held while its process id names a live process of
    // the same program, such as a port process that reused the id of a
    // crashed instance. A live instance also keeps the file locked with
    // flock(), which removeStaleLockFile() tests: only a lock nobody holds
    // that way is removed, and then taken.
    if (file->tryLock(0)
        || (file->error() == QLockFile::LockFailedError && file->removeStaleLockFile() && file->tryLock(0))) {
        lock._file = std::move(file);
        lock._outcome = Outcome::taken;
    } else if (file->error() == QLockFile::LockFailedError) {
        lock._outcome = Outcome::held_elsewhere;
    } else {
        // Any other error (permissions, a full disk) is no proof that an
        // instance runs, so it must not pass for one.
        lock._error = QStringLiteral("cannot take the lock: ") + creation_failure(file->fileName());
    }
    return lock;
}

void InstanceLock::release()
{
    if (_file)
        _file->unlock();
    _file.reset();
}

// ---- Numbered instances -----------------------------------------------------

std::optional<NumberedInstance> claim_numbered_instance(const QString& primary_home)
{
    const QDir instances(QDir(primary_home).filePath(QStringLiteral("instances")));
    for (int number = FIRST_INSTANCE_NUMBER; number <= LAST_INSTANCE_NUMBER; ++number) {
        const QString home = instances.filePath(QString::number(number));
        InstanceLock lock = InstanceLock::try_take(home);
        if (lock.held())
            return NumberedInstance{number, home, std::move(lock)};
    }
    return std::nullopt;
}

void enter_numbered_instance(const NumberedInstance& instance, const QString& primary_home)
{
    qputenv("KELDRIN_HOME", QFile::encodeName(absolute(instance.home)));
    qputenv("KELDRIN_SHARED_HOME", QFile::encodeName(absolute(primary_home)));
    qputenv("KELDRIN_INSTANCE_NUMBER", QByteArray::number(instance.number));
}

// ---- Second start -------------------------------------------------------------

std::optional<Json> poll_status(const AgentClient& client, double wait_s)
{
    const double deadline = monotonic_seconds() + wait_s;
    for (;;) {
        try {
            return client.request(QStringLiteral("status"));
        } catch (const ConnectionError&) {
        } catch (const std::invalid_argument&) {
        }
        if (monotonic_seconds() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(STATUS_PAUSE);
    }
}

SecondStart join_running_primary(const QString& primary_home)
{
    const AgentClient client({.auto_start = false, .home = primary_home, .instance_id = {}});
    const std::optional<Json> status = poll_status(client);
    if (!status) {
        report(QStringLiteral("an instance holds %1 but did not answer within 5 s").arg(primary_home));
        return EXIT_FAILED;
    }
    // A headless primary brings up its window; this start is then done.
    if (is_run_mode(*status, "background"))
        return ask_primary(client, "show") ? EXIT_OK : EXIT_FAILED;
    // A primary with its window open: open another instance beside it, on
    // the profile the primary has just saved.
    if (!ask_primary(client, "profile_flush"))
        return EXIT_FAILED;
    std::optional<NumberedInstance> numbered = claim_numbered_instance(primary_home);
    if (!numbered) {
        report(QStringLiteral("every instance number from %1 to %2 is taken")
                   .arg(FIRST_INSTANCE_NUMBER)
                   .arg(LAST_INSTANCE_NUMBER));
        return EXIT_FAILED;
    }
    enter_numbered_instance(*numbered, primary_home);
    return std::move(*numbered);
}

// ---- Idle rule ----------------------------------------------------------------

IdleRule IdleRule::from_environment()
{
    IdleRule rule;
    bool whole = false;
    const int seconds = env_value(TEST_IDLE_VARIABLE).toInt(&whole);
    if (whole && seconds >= 1 && seconds <= rule.check_ms / 1000) {
        rule.check_ms = seconds * 1000;
        rule.limit_s = seconds;
    }
    return rule;
}

bool IdleRule::expired(bool visible, bool background_work, double seconds_since_request) const
{
    return !visible && !background_work && seconds_since_request >= limit_s;
}

// ---- Instance -----------------------------------------------------------------

Instance::Instance(IdleRule idle, WindowFactory make_window)
    : _idle(idle), _make_window(std::move(make_window))
{
}

Instance::~Instance() { close(); }

void Instance::start(bool background)
{
    _runtime = std::make_unique<AgentRuntime>(_make_window);
    auto controller = std::make_unique<AgentController>(_runtime.get());
    _controller = controller.get();
    _service = std::make_unique<AgentService>(_runtime.get(), std::move(controller));
    _runtime->serve_agents(*_service, *_controller);
    if (!background)
        _runtime->show_gui();
    _idle_timer = new QTimer(_runtime.get());
    _idle_timer->setInterval(_idle.check_ms);
    QObject::connect(_idle_timer, &QTimer::timeout, _runtime.get(), [this] { _check_idle(); });
    _idle_timer->start();
}

void Instance::close()
{
    if (_runtime) {
        try {
            _runtime->close();
        } catch (const std::exception& e) {
            report("closing the instance failed", e);
        }
    }
    _idle_timer = nullptr;
    _controller = nullptr;
    _service.reset();
    _runtime.reset();
}

void Instance::_check_idle()
{
    const double since_request = monotonic_seconds() - _service->last_request_at;
    if (!_idle.expired(_runtime->isVisible(), _controller->has_background_work(), since_request))
        return;
    try {
        _runtime->close();
    } catch (const std::exception& e) {
        report("closing the idle instance failed", e);
    }
    QCoreApplication::quit();
}

// ---- Entry --------------------------------------------------------------------

int run_entry(int argc, char** argv, WindowFactory make_window)
{
    const bool background = is_background_start(argc, argv);

    // The application object gets the program name alone. A windowed
    // program has made its widget application already; otherwise this is a
    // core application: no style, no window icon.
    int app_argc = 1;
    char* app_argv[] = {argv[0], nullptr};
    std::unique_ptr<QCoreApplication> own_app;
    if (!QCoreApplication::instance())
        own_app = std::make_unique<QCoreApplication>(app_argc, app_argv);
    QCoreApplication* app = QCoreApplication::instance();
    QCoreApplication::setApplicationName(QString::fromLatin1(APP_NAME));

    // One primary instance per data folder.
    const QString primary_home = data_home();
    InstanceLock lock = InstanceLock::try_take(primary_home);
    if (lock.outcome() == InstanceLock::Outcome::failed) {
        report(lock.error());
        return EXIT_FAILED;
    }
    if (lock.outcome() == InstanceLock::Outcome::held_elsewhere) {
        // A background start never opens a second instance: one serves already.
        if (background)
            return EXIT_OK;
        SecondStart joined = join_running_primary(primary_home);
        if (const int* code = std::get_if<int>(&joined))
            return *code;
        lock = std::move(std::get<NumberedInstance>(joined).lock);
    }

    // Quitting frees the folder at once; the close after the loop follows.
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [&lock] { lock.release(); });
    return run_instance(background, lock, std::move(make_window));
}

}  // namespace nv
