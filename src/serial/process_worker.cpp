/*
 * Runs a serial connection through a child process: owner calls become commands that a bridge
 * thread writes to the child's stdin, while the worker thread reads events from the child's stdout
 * into `inbox`. Owner calls change state under _write_lock or push to a locked queue, then set the
 * flag the bridge sleeps on. run() makes the pipes, spawns the child, starts the bridge and reads
 * until the stream ends, then stops, reaps, joins and settles in that order. Barriers and capture
 * boundaries are round trips: a token goes out through the bridge, and the event that brings it
 * back releases the waiting thread.
 */
#include "serial/process_worker.h"

#include "serial/port_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace nv {
namespace {

// Pause between two waitpid checks in ChildProcess::wait_for, so a wait of 2 s makes about 400
// checks at most and may overrun by roughly one pause.
constexpr double REAP_POLL_SECONDS = 0.005;

// Tokens come back as decimal text: token 12 matches an event whose data is "12". The barrier and
// capture checks both compare in this form.
QByteArray token_text(std::int64_t token) { return QByteArray::number(token); }

SerialError os_error(QStringView text) { return SerialError(SerialErrorKind::os, text.toString()); }

// Owns the attributes of one posix_spawn call.
struct SpawnSetup {
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

}  // namespace

// ---- wake flag ------------------------------------------------------------------

void WakeFlag::set()
{
    {
        // The flag changes under the lock so that a waiter cannot miss it between testing the flag
        // and going to sleep.
        std::lock_guard lock(_lock);
        _set = true;
    }
    _changed.notify_all();
}

void WakeFlag::clear()
{
    std::lock_guard lock(_lock);
    _set = false;
}

bool WakeFlag::is_set() const
{
    std::lock_guard lock(_lock);
    return _set;
}

void WakeFlag::wait()
{
    std::unique_lock lock(_lock);
    // Returns at once if the flag is already set, and sleeps on after a spurious wake-up. Waiting
    // does not clear the flag; a thread that wants to wait again must call clear() itself.
    _changed.wait(lock, [this] { return _set; });
}

bool WakeFlag::wait_for(double seconds)
{
    std::unique_lock lock(_lock);
    // Gives the flag's value at the end of the wait, so a set() that lands right at the deadline
    // still counts as true.
    return _changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return _set; });
}

// ---- child process ---------------------------------------------------------------

std::unique_ptr<ChildProcess> ChildProcess::spawn(const QString& program, const std::vector<QByteArray>& args,
                                                  int stdin_fd, int stdout_fd)
{
    // Frees the spawn attributes on every way out, including the throw below.
    SpawnSetup setup;
    // dup2 clears close-on-exec on the copies, so only these two cross.
    posix_spawn_file_actions_adddup2(&setup.actions, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, stdout_fd, STDOUT_FILENO);
    // The spawning thread may block signals (Qt threads do); the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    // The mask takes effect only with this flag; without it the child would inherit the mask of
    // the calling thread.
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    // posix_spawn wants writable char pointers, so argv points into this copy rather than the
    // caller's arrays. The copy must stay alive and unchanged until the spawn call returns.
    std::vector<QByteArray> owned = args;
    for (QByteArray& arg : owned)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const QByteArray path = program.toLocal8Bit();
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, which is why `code`
    // goes to strerror. The path is used as given, without a search of PATH.
    const int code = posix_spawn(&pid, path.constData(), &setup.actions, &setup.attr, argv.data(), environ);
    if (code != 0)
        throw SerialError(
            SerialErrorKind::os,
            QStringLiteral("无法启动串口进程：%1").arg(QString::fromLocal8Bit(std::strerror(code))), code);
    // The constructor is private, so make_unique cannot be used here.
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

bool ChildProcess::exited()
{
    // Once reaped, the pid may be given to another process, so it must not be waited for or
    // signalled again.
    if (_reaped)
        return true;
    const pid_t done = ::waitpid(_pid, nullptr, WNOHANG);
    // waitpid gives 0 while the child runs. ECHILD means there is no such child left to wait for,
    // which counts as reaped; otherwise wait_for would poll until its deadline for nothing.
    _reaped = done == _pid || (done < 0 && errno == ECHILD);
    return _reaped;
}

bool ChildProcess::wait_for(double seconds)
{
    const double deadline = monotonic_seconds() + seconds;
    // The child is checked before the deadline, so even a wait of 0 seconds notices one that has
    // already ended.
    while (!exited()) {
        if (monotonic_seconds() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::duration<double>(REAP_POLL_SECONDS));
    }
    return true;
}

void ChildProcess::kill_and_reap()
{
    // Keeps SIGKILL away from a pid that is already reaped. A child that ends after this check
    // stays a zombie and keeps its pid until the waitpid below.
    if (exited())
        return;
    ::kill(_pid, SIGKILL);
    while (::waitpid(_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    _reaped = true;
}

// ---- worker: construction and owner operations -----------------------------------

SerialProcessWorker::SerialProcessWorker(PortConfig cfg_, QString program, QObject* parent)
    : SerialWorker(std::move(cfg_), PortOpener{}, parent),
      _program(std::move(program)),
      _stop_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the whole
    // process; the bridge needs a failed write instead.
    ignore_broken_pipe_signal();
}

SerialProcessWorker::~SerialProcessWorker()
{
    // The base destructor would stop through the base class, after this part is gone.
    if (isRunning()) {
        stop();
        wait();
    }
}

std::int64_t SerialProcessWorker::submit(const QByteArray& data, const Json& metadata)
{
    std::lock_guard lock(_write_lock);
    if (!_run)
        throw os_error(TEXT_STOPPING_SEND);
    // A request that brings the total to exactly MAX_WRITE_BYTES still fits; one byte more is
    // refused whole. Both counts cover writes already passed to the child, since room is given
    // back only by the "tx" event.
    if (static_cast<std::int64_t>(_accepted.size()) >= MAX_WRITE_REQUESTS
        || _write_bytes + data.size() > MAX_WRITE_BYTES)
        throw SerialError(SerialErrorKind::buffer, TEXT_SEND_BACKLOG.toString());
    WriteRequest request;
    request.id = ++_request_id;
    request.data = data;
    request.metadata = metadata.is_object() ? metadata : Json::object();
    request.queued_at = wall_now();
    request.queued_mono = monotonic_seconds();
    _write_bytes += data.size();
    // Kept until the "tx" event for this id arrives, so _settle_accepted can still report it if
    // the child ends first. `_writes` holds only what the bridge has yet to send.
    _accepted.emplace(request.id, request);
    _writes.push_back(std::move(request));
    _wake_bridge();
    return _request_id;
}

std::int64_t SerialProcessWorker::set_repeat(const QByteArray& data, std::int64_t interval_ms,
                                             const Json& metadata, std::optional<std::int64_t> generation,
                                             const Json& count, const std::optional<QString>& task_id)
{
    if (task_id)
        return start_series(data, interval_ms, metadata, count, *task_id);
    {
        // A plain repeat may replace another plain repeat, but not a series, which has to end or
        // be cancelled first.
        std::lock_guard lock(_write_lock);
        if (_repeat && _repeat->is_series())
            throw SerialError(SerialErrorKind::value, TEXT_SERIES_RUNNING.toString());
    }
    const std::int64_t result = SerialWorker::set_repeat(data, interval_ms, metadata, generation);
    {
        std::lock_guard lock(_write_lock);
        // The lock was free since the base call, so a stop() from the worker or bridge thread may
        // have dropped the plan. Then there is nothing to pass on.
        if (!_repeat)
            return result;
        _control = RepeatControl{_repeat->generation, _reset,
                                 RepeatSnapshot{_repeat->data, interval_ms, _repeat->metadata}};
        // The bridge compares versions and sends only the latest control. If versions 4, 5 and 6
        // are made before it looks, only 6 goes out, unless a queued series command carries an
        // earlier one.
        ++_control_version;
    }
    _wake_bridge();
    return result;
}

void SerialProcessWorker::stop_repeat(std::optional<std::int64_t> generation, bool)
{
    // The port process reports the end of its plan; the mirror stays quiet.
    SerialWorker::stop_repeat(generation, false);
    {
        std::lock_guard lock(_write_lock);
        // Runs whether or not the mirror still held a plan, so each stop makes a new version for
        // the bridge to send. A control without a snapshot carries no plan.
        ++_reset;
        _control = RepeatControl{_repeat_generation, _reset, std::nullopt};
        ++_control_version;
    }
    _wake_bridge();
}

std::int64_t SerialProcessWorker::start_series(const QByteArray& data, std::int64_t interval_ms,
                                               const Json& metadata, const Json& count,
                                               const QString& task_id)
{
    // Comes first because the command needs the generation it returns, and because nothing is
    // queued if it throws.
    const std::int64_t generation = SerialWorker::set_repeat(data, interval_ms, metadata, std::nullopt, count,
                                                             task_id);
    SeriesCommand command;
    command.command = SeriesStart{data,  interval_ms, metadata.is_object() ? metadata : Json::object(),
                                  count, task_id,     generation};
    {
        std::lock_guard lock(_write_lock);
        // Version and control are copied under one lock so they belong together. If stop_repeat
        // has just made version 7 and the bridge last sent 6, the bridge sends control 7 and then
        // this start.
        command.control_version = _control_version;
        command.control = _control;
    }
    _series_commands.push(std::move(command));
    _wake_bridge();
    return generation;
}

bool SerialProcessWorker::cancel_series(const QString& task_id, std::int64_t generation)
{
    {
        // Task and generation must both match, so a late cancel of an earlier run cannot end a
        // newer one with the same task id.
        std::lock_guard lock(_write_lock);
        if (!_repeat || !_repeat->is_series() || _repeat->task_id != task_id
            || _repeat->generation != generation)
            return false;
    }
    // Calls the base class directly: the override would also make a new control version, while
    // here the SeriesStop alone carries the end to the port process.
    SerialWorker::stop_repeat(std::nullopt, false);
    SeriesCommand command;
    command.command = SeriesStop{task_id, generation};
    {
        std::lock_guard lock(_write_lock);
        command.control_version = _control_version;
        command.control = _control;
    }
    _series_commands.push(std::move(command));
    _wake_bridge();
    return true;
}

bool SerialProcessWorker::synchronize(double timeout)
{
    std::int64_t token = 0;
    auto ack = std::make_shared<WakeFlag>();
    {
        std::lock_guard lock(_write_lock);
        // One barrier at a time: a second caller gets false at once instead of waiting for its
        // turn.
        if (!_run || _barrier)
            return false;
        token = ++_barrier_id;
        _barrier = Barrier{token, ack};
    }
    _wake_bridge();
    const bool acknowledged = ack->wait_for(timeout);
    {
        // The worker may have cleared this barrier already and another caller may have set the
        // next one; the token check leaves that one in place.
        std::lock_guard lock(_write_lock);
        if (_barrier && _barrier->token == token)
            _barrier.reset();  // a late "barrier" event then acknowledges nothing
    }
    // A stop during the wait makes the result false even if the barrier was acknowledged.
    return acknowledged && _run;
}

void SerialProcessWorker::stop()
{
    {
        std::lock_guard lock(_write_lock);
        _run = false;
        _repeat.reset();
        // Only the first stop sets the time. run() and both threads may call stop() again, and
        // that must not extend the PROCESS_STOP_SECONDS the child has left.
        if (!_stop_mark)
            _stop_mark = monotonic_seconds();
    }
    _wake_bridge();
    if (_stop_wake.valid()) {
        // An eventfd takes exactly eight bytes. It was made non-blocking, so this write cannot
        // hang, and if the counter is full the descriptor is readable anyway.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(_stop_wake.get(), &one, sizeof one);
    }
}

void SerialProcessWorker::observe_until(double mono)
{
    {
        std::lock_guard lock(_write_lock);
        // The time only moves forward: after 12.5, a call with 12.0 changes nothing and does not
        // wake the bridge.
        if (mono <= _observe)
            return;
        _observe = mono;
    }
    _wake_bridge();
}

// ---- worker: captures -------------------------------------------------------------

void SerialProcessWorker::capture_start(CaptureTask& task, const QString& sid, const Json& metadata)
{
    _capture_transition_run(task, QStringLiteral("start"), sid, metadata);
}

void SerialProcessWorker::capture_stop(CaptureTask& task)
{
    // A task that is no longer attached needs no boundary, so stopping it again does nothing.
    if (_capture_attached(task))
        _capture_transition_run(task, QStringLiteral("stop"), {}, Json::object());
}

bool SerialProcessWorker::_capture_attached(const CaptureTask& task)
{
    std::lock_guard lock(_capture_lock);
    return _capture && _capture->identity == &task;
}

void SerialProcessWorker::_fail_capture(CaptureTask& task, const QString& reason)
{
    task.fail(reason);
    SerialWorker::capture_stop(task, std::nullopt);
}

// Leaves one transition for the worker thread, sends its token through the bridge and waits until
// the returning boundary event has been carried out. Returns normally on success, or for a stop
// whose task is already detached; otherwise the task is failed and an error thrown.
void SerialProcessWorker::_capture_transition_run(CaptureTask& task, const QString& action,
                                                  const QString& sid, const Json& metadata)
{
    const bool start = action == u"start";
    // With no port process to answer, an attached task is failed right here. A start then throws,
    // while a stop just returns.
    if (!_run) {
        if (_capture_attached(task))
            _fail_capture(task, TEXT_CAPTURE_STOPPING.toString());
        if (start)
            throw os_error(TEXT_PORT_STOPPED);
        return;
    }
    auto ack = std::make_shared<WakeFlag>();
    std::int64_t token = 0;
    {
        std::lock_guard lock(_capture_transition_lock);
        // Only one exchange can be pending; another caller is refused, not queued.
        if (_capture_transition)
            throw os_error(TEXT_CAPTURE_PENDING);
        token = ++_capture_token;
        _capture_transition = CaptureTransition{token, ack, action, &task, sid, metadata, {}};
    }
    _capture_commands.push(token);
    _wake_bridge();
    ack->wait_for(PROCESS_STOP_SECONDS);

    bool acknowledged = false;
    QString error;
    {
        std::lock_guard lock(_capture_transition_lock);
        // The worker holds this lock while it carries out the transition and sets the flag.
        // Reading the flag under the same lock therefore shows the transition either complete or
        // not begun, even just after a time-out.
        acknowledged = ack->is_set();
        if (_capture_transition && _capture_transition->token == token) {
            error = _capture_transition->error;
            // From here a late boundary event finds no transition, so the task pointer is not used
            // after the caller has moved on.
            _capture_transition.reset();
        }
    }
    if (acknowledged && error.isEmpty())
        return;
    // The port closed meanwhile and the capture hook already ended this task's source.
    if (!acknowledged && !start && !_capture_attached(task))
        return;
    _fail_capture(task, acknowledged ? error : TEXT_CAPTURE_TIMEOUT.toString());
    throw SerialError(SerialErrorKind::os, task.error());
}

// ---- worker thread ------------------------------------------------------------------

void SerialProcessWorker::run()
{
    ReadOutcome outcome;
    bool overflow = false;
    UniqueFd event_pipe;
    try {
        PipeEnds commands = make_pipe();
        PipeEnds events = make_pipe();
        // Best effort: with the default size the port process waits for our reads sooner.
        ::fcntl(events.write.get(), F_SETPIPE_SZ, EVENT_PIPE_BYTES);
        _start_process(commands, events);
        event_pipe = std::move(events.read);
        // Started after the spawn, so a failed spawn leaves no bridge to join. The bridge owns the
        // write end and closes it when it returns, which ends the child's stdin.
        _bridge = std::thread(&SerialProcessWorker::_send_commands, this, std::move(commands.write));
        FrameReader reader(event_pipe.get(), _stop_wake.get());
        reader.pace_reads(EVENT_READ_PACE_MS);
        outcome = _read_events(reader, overflow);
        if (!outcome.closed)
            _event(KIND_FAILED, (outcome.forced ? TEXT_PROCESS_KILLED : TEXT_PROCESS_DIED).toUtf8());
    } catch (const std::exception& error) {
        _event(KIND_FAILED, shown_text(error).toUtf8());
    }
    // The stream can end without anyone having asked for a stop. This wakes the bridge and makes
    // submit() refuse new writes before the accepted ones are settled.
    stop();
    // With the read end closed, a child blocked on writing events gets an error instead of holding
    // up its own exit.
    event_pipe.reset();
    _end_process();
    // The bridge ends at once: it was woken by the stop, and with the port
    // process gone a write on its pipe fails instead of blocking.
    if (_bridge.joinable())
        _bridge.join();
    if (overflow)
        _event(KIND_FAILED, TEXT_EVENT_BACKLOG.toUtf8());
    // The bridge is joined and _run is false, so nothing adds to or takes from the accepted writes
    // any more.
    _settle_accepted(outcome.closed);
    _event(KIND_CLOSED);
}

void SerialProcessWorker::_start_process(PipeEnds& commands, PipeEnds& events)
{
    const std::vector<QByteArray> args{PORT_PROCESS_NAME, PORT_PROCESS_ARG, encode_config(cfg)};
    // The child reads commands from its fd 0 and writes events to its fd 1; the other two pipe
    // ends stay in this process.
    _child = ChildProcess::spawn(_program, args, commands.read.get(), events.write.get());
    // Only the child holds these now, so its exit ends our event stream.
    commands.read.reset();
    events.write.reset();
}

SerialProcessWorker::ReadOutcome SerialProcessWorker::_read_events(FrameReader& reader, bool& overflow)
{
    ReadOutcome outcome;
    QByteArrayView payload;
    const int poll_ms = static_cast<int>(EVENT_POLL_SECONDS * 1000);
    std::optional<double> stop_mark;
    for (;;) {
        // Until a stop, the end of the stream (the port process's exit closes
        // it) and the stop's wake are all there is to wait for.
        const bool timed = stop_mark || !_stop_wake.valid();
        // Waits without limit until a stop. After that, 0.05 s gives turns of 50 ms, so the
        // deadline below is tested even when the child is silent.
        const FrameReader::Result result = reader.next_view(payload, timed ? poll_ms : -1);
        // The outcome stays not closed, so run() reports a failure and the remaining writes settle
        // as unknown.
        if (result == FrameReader::Result::end)
            return outcome;
        if (result == FrameReader::Result::frame) {
            SerialEvent event = decode_event(payload);
            if (event.kind == KIND_CLOSED) {
                // Only the capture sees it: this worker queues its own "closed" last.
                _capture_event(event);
                outcome.closed = true;
                return outcome;
            }
            _accept_event(std::move(event));
            // The flag makes this happen once. Reading goes on after the stop, so the child can
            // still deliver its last events and "closed".
            if (!overflow && inbox.load().over_limit()) {
                overflow = true;
                _report_failure(TEXT_EVENT_BACKLOG.toString());
                stop();
            }
        } else if (_child->exited()) {
            return outcome;
        }
        {
            std::lock_guard lock(_write_lock);
            stop_mark = _stop_mark;
        }
        // Tested after frames too, so a child that keeps sending events cannot outlast the limit.
        // With a first stop at 100.0, a check at 102.05 finds more than 2 s gone and kills it.
        if (stop_mark && monotonic_seconds() - *stop_mark > PROCESS_STOP_SECONDS) {
            _child->kill_and_reap();
            outcome.forced = true;
            return outcome;
        }
    }
}

void SerialProcessWorker::_accept_event(SerialEvent event)
{
    // The transition is carried out first, so the capture hook on the next step already sees its
    // outcome.
    if (event.kind == KIND_CAPTURE_BOUNDARY)
        _carry_out_capture(event);
    _capture_event(event);

    std::shared_ptr<WakeFlag> barrier_ack;
    {
        std::lock_guard lock(_write_lock);
        if (event.kind == KIND_TX && event.request) {
            // Repeat and series writes have negative ids and were never accepted here.
            const auto found = _accepted.find(event.request->id);
            if (found != _accepted.end()) {
                _write_bytes -= found->second.data.size();
                _accepted.erase(found);
            }
        } else if (event.kind == KIND_REPEAT_FAILED && event.repeat_generation == _repeat_generation) {
            // Only a failure of the current generation counts; a late one from a replaced plan
            // leaves the new plan alone.
            _repeat.reset();
            _repeat_blocked = true;
        } else if (event.kind == KIND_SERIES_TERMINAL && _repeat && _repeat->is_series()
                   && _repeat->task_id == event.task_id && event.repeat_generation == _repeat->generation) {
            _repeat.reset();
        } else if (event.kind == KIND_BARRIER && _barrier && event.data == token_text(_barrier->token)) {
            // Taken out under the lock but set only at the end of this method, once the event is
            // in `inbox`. The shared pointer keeps the flag alive if the caller times out
            // meanwhile.
            barrier_ack = std::move(_barrier->ack);
            _barrier.reset();
        }
    }
    {
        std::lock_guard lock(_event_lock);
        // The first failure is kept as the reason; later ones are still queued as events.
        if (event.kind == KIND_FAILED && !_failure_reason)
            _failure_reason = QString::fromUtf8(event.data);
        _sequence = event.sequence;
        inbox.put(std::move(event));
    }
    // Only now is the barrier and everything before it in `inbox`.
    if (barrier_ack)
        barrier_ack->set();
}

void SerialProcessWorker::_carry_out_capture(const SerialEvent& marker)
{
    std::lock_guard lock(_capture_transition_lock);
    // An unknown token belongs to a transition whose caller has given up, so nothing is attached
    // or detached for it.
    if (!_capture_transition || marker.data != token_text(_capture_transition->token))
        return;
    CaptureTransition& transition = *_capture_transition;
    try {
        if (transition.action == u"start")
            SerialWorker::capture_start(*transition.task, transition.session_id, transition.metadata, marker);
        else
            SerialWorker::capture_stop(*transition.task, marker);
    } catch (const std::exception& error) {
        // Handed to the waiting thread, which throws it there. Let out of here, it would end the
        // read loop in run() and with it the connection.
        transition.error = shown_text(error);
    }
    transition.ack->set();
}

void SerialProcessWorker::_settle_accepted(bool closed)
{
    std::vector<WriteRequest> unsettled;
    {
        std::lock_guard lock(_write_lock);
        for (auto& [id, request] : _accepted)
            unsettled.push_back(std::move(request));
        _accepted.clear();
        // Requests the bridge never sent are in `_accepted` as well, so clearing this queue loses
        // no report.
        _writes.clear();
        _write_bytes = 0;
    }
    // After a "closed" the port process cancelled all it held; anything else is unknown.
    const QString status = closed ? QString(WRITE_CANCELLED) : QString(WRITE_UNKNOWN);
    for (WriteRequest& request : unsettled) {
        request.status = status;
        _event(KIND_TX, {}, std::move(request), status);
    }
}

void SerialProcessWorker::_end_process()
{
    if (!_child)
        return;
    // Returns at once for a child that has ended or was killed by the read loop; one that closed
    // its stream but still runs gets this last wait.
    if (!_child->wait_for(PROCESS_STOP_SECONDS))
        _child->kill_and_reap();
    _child.reset();
}

// ---- bridge thread ------------------------------------------------------------------

bool SerialProcessWorker::_send(int fd, const PortCommand& command)
{
    return write_all(fd, encode_command(command));
}

void SerialProcessWorker::_send_commands(UniqueFd pipe)
{
    // Linux keeps 15 bytes of "serial-command-bridge".
    pthread_setname_np(pthread_self(), "serial-command-");
    const int fd = pipe.get();
    std::optional<std::int64_t> sent_version;  // none before the first "repeat"
    std::int64_t sent_barrier = 0;
    double sent_observe = 0;
    const auto control_due = [&](std::int64_t version) { return !sent_version || version > *sent_version; };
    try {
        for (;;) {
            // Cleared before the state is read, so a wake during this pass starts the next at once.
            _command_wake.clear();
            // A stop leaves unsent commands behind; run() settles the writes among them.
            if (!_run)
                break;
            std::int64_t version = 0;
            RepeatControl control;
            std::optional<std::int64_t> barrier;
            double observe = 0;
            {
                // State is copied under the lock and written to the pipe after it is released, so
                // a full pipe holds up only the bridge and not the owner's calls.
                std::lock_guard lock(_write_lock);
                version = _control_version;
                control = _control;
                if (_barrier)
                    barrier = _barrier->token;
                observe = _observe;
            }
            bool ok = true;
            // Series commands go first, each behind the control in force when it
            // was queued: a cancelled series ends before a new repeat replaces it,
            // and a stop_repeat before a new series reaches the port before it.
            while (ok) {
                std::optional<SeriesCommand> series = _series_commands.pop();
                if (!series)
                    break;
                if (control_due(series->control_version)) {
                    ok = _send(fd, series->control);
                    sent_version = series->control_version;
                }
                ok = ok && _send(fd, series->command);
            }
            // A series queued after the copy above may have brought a newer control. If this pass
            // read version 3 and the series sent 4, version 3 is no longer due and cannot undo it.
            if (ok && control_due(version)) {
                ok = _send(fd, control);
                sent_version = version;
            }
            // The barrier stays set until it is acknowledged, so the token check keeps later
            // passes from sending it again.
            if (ok && barrier && *barrier != sent_barrier) {
                ok = _send(fd, BarrierCommand{*barrier});
                sent_barrier = *barrier;
            }
            while (ok) {
                const std::optional<std::int64_t> token = _capture_commands.pop();
                if (!token)
                    break;
                ok = _send(fd, CaptureBoundaryCommand{*token});
            }
            if (ok && observe > sent_observe) {
                ok = _send(fd, ObserveCommand{observe});
                sent_observe = observe;
            }
            std::optional<WriteRequest> request;
            if (ok) {
                std::lock_guard lock(_write_lock);
                // At most one write goes out per pass, so a new control, barrier or capture
                // boundary waits for one write and not for the whole backlog.
                if (!_writes.empty()) {
                    request = std::move(_writes.front());
                    _writes.pop_front();
                }
            }
            // After a write the loop looks for more work at once; it sleeps only when a pass found
            // no write to send.
            if (ok && request)
                ok = _send(fd, WriteCommand{std::move(*request)});
            else if (ok)
                _command_wake.wait();
            // A failed send means the child can no longer be commanded. stop() also wakes the
            // worker thread, which then starts to watch the deadline.
            if (!ok) {
                stop();
                break;
            }
        }
    } catch (const std::exception&) {
        // An exception that left a std::thread's function would terminate the whole process, so it
        // ends the connection instead.
        stop();
    }
}

}  // namespace nv
