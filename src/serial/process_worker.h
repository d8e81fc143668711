#pragma once
// The instance's side of a connection. An instance never opens a port: it
// starts a port process (its own program, see port_process.h) that runs a
// SerialWorker over the port, and keeps the SerialWorker owner interface
// here. Writes and repeat settings are accepted at once from local counts
// and a mirror of the repeat plan, then passed on by the bridge thread; every
// due time is kept in the port process. Events come back over a second pipe
// and are republished in `inbox`.
//
// Threads: the owner (GUI) calls the owner operations; the worker thread
// (`run`) reads events; the bridge thread writes commands; a capture task's
// thread calls capture_start and capture_stop.

#include "serial/port_wire.h"
#include "serial/serial_worker.h"

#include <sys/types.h>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nv {

// How long the port process may take after the first stop to send its last
// event; also the bound of the final waits for it and for the bridge.
inline constexpr double PROCESS_STOP_SECONDS = 2;
inline constexpr double EVENT_POLL_SECONDS = 0.05;
// The event pipe is read at most this often while events stream in: the
// host handles them at its 50 ms tick anyway, and each read of a few frames
// would otherwise cost a wake-up. The first event after a quiet spell is read
// at once. The pipe is made large enough to hold what a fast port brings
// meanwhile (20 MB/s for 20 ms is 400 KB).
inline constexpr int EVENT_READ_PACE_MS = 20;
inline constexpr int EVENT_PIPE_BYTES = 1 << 20;
inline constexpr const char* DEFAULT_PORT_PROGRAM = "/proc/self/exe";

inline constexpr QStringView TEXT_PROCESS_DIED(u"串口进程异常结束，在途发送完成量未知");
inline constexpr QStringView TEXT_PROCESS_KILLED(u"串口进程停止超时，已强制释放端口，在途发送完成量未知");
inline constexpr QStringView TEXT_SERIES_RUNNING(u"Agent 有限发送任务正在执行");
inline constexpr QStringView TEXT_CAPTURE_STOPPING(u"串口停止期间无法确认采集边界，文件按中断保存");
inline constexpr QStringView TEXT_CAPTURE_PENDING(u"采集边界正在确认");
inline constexpr QStringView TEXT_CAPTURE_TIMEOUT(u"采集后台边界确认超时");
inline constexpr QStringView TEXT_PORT_STOPPED(u"串口已停止");

// A settable flag that threads wait on.
class WakeFlag {
public:
    void set();
    void clear();
    bool is_set() const;
    void wait();
    // True when set within `seconds`.
    bool wait_for(double seconds);

private:
    mutable std::mutex _lock;
    std::condition_variable _changed;
    bool _set = false;
};

// A first-in first-out queue that producers fill without further locking.
template <class T>
class LockedQueue {
public:
    void push(T value)
    {
        std::lock_guard lock(_lock);
        _items.push_back(std::move(value));
    }
    std::optional<T> pop()
    {
        std::lock_guard lock(_lock);
        if (_items.empty())
            return std::nullopt;
        T value = std::move(_items.front());
        _items.pop_front();
        return value;
    }

private:
    std::mutex _lock;
    std::deque<T> _items;
};

// A child started with posix_spawn. Never left running or unreaped: the
// destructor kills and reaps a child that is still there.
class ChildProcess {
public:
    // Starts `program` with `args` (args[0] is the name it runs as) and the
    // given descriptors as its fds 0 and 1. Every other descriptor made with
    // O_CLOEXEC stays behind. Throws an os SerialError.
    static std::unique_ptr<ChildProcess> spawn(const QString& program, const std::vector<QByteArray>& args,
                                               int stdin_fd, int stdout_fd);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    // Reaps the child when it has ended; true once it is reaped.
    bool exited();
    // Waits up to `seconds` for the child to end.
    bool wait_for(double seconds);
    // SIGKILL, then waits for it.
    void kill_and_reap();

private:
    explicit ChildProcess(pid_t pid) : _pid(pid) {}
    pid_t _pid;
    bool _reaped = false;
};

class SerialProcessWorker : public SerialWorker {
    Q_OBJECT

public:
    // `program` is what runs as the port process: this program by default.
    explicit SerialProcessWorker(PortConfig cfg, QString program = QString::fromLatin1(DEFAULT_PORT_PROGRAM),
                                 QObject* parent = nullptr);
    ~SerialProcessWorker() override;

    void run() override;

    std::int64_t submit(const QByteArray& data, const Json& metadata = Json::object()) override;
    // A periodic repeat; with `task_id` the same as start_series.
    std::int64_t set_repeat(const QByteArray& data, std::int64_t interval_ms,
                            const Json& metadata = Json::object(),
                            std::optional<std::int64_t> generation = std::nullopt,
                            const Json& count = nullptr,
                            const std::optional<QString>& task_id = std::nullopt) override;
    // Drops the mirror plan without reporting; the port process reports its end.
    void stop_repeat(std::optional<std::int64_t> generation = std::nullopt, bool report = true) override;
    std::int64_t start_series(const QByteArray& data, std::int64_t interval_ms, const Json& metadata,
                              const Json& count, const QString& task_id);
    // False when the mirror plan is not that series. Its end arrives later as
    // the port process's "series_terminal".
    bool cancel_series(const QString& task_id, std::int64_t generation);
    // True once everything the port process emitted before it saw the
    // barrier is in `inbox`; false on a time-out, a pending barrier or a stop.
    bool synchronize(double timeout = PROCESS_STOP_SECONDS);
    // Never blocks.
    void stop() override;
    // Passed on to the port process, which keeps the clocks.
    void observe_until(double mono) override;

    // From the capture task's thread: the boundary is placed in the port's
    // event stream by an exchange with the port process.
    void capture_start(CaptureTask& task, const QString& sid, const Json& metadata) override;
    void capture_stop(CaptureTask& task) override;

    // Written by the owner: the `mono` of the last event it handled.
    std::atomic<double> handled_mono{0.0};

private:
    struct Barrier {
        std::int64_t token = 0;
        std::shared_ptr<WakeFlag> ack;
    };
    struct CaptureTransition {
        std::int64_t token = 0;
        std::shared_ptr<WakeFlag> ack;
        QString action;               // "start" or "stop"
        CaptureTask* task = nullptr;  // the caller waits on it, so it outlives the transition
        QString session_id;
        Json metadata = Json::object();
        QString error;
    };
    // A series command with the repeat control in force when it was queued,
    // so the port process sees the two in the order the owner made them.
    struct SeriesCommand {
        PortCommand command;
        std::int64_t control_version = 0;
        RepeatControl control;
    };
    struct ReadOutcome {
        bool closed = false;
        bool forced = false;
    };

    // Worker thread.
    void _start_process(PipeEnds& commands, PipeEnds& events);
    // Takes events in until "closed", the end of the stream or a forced end.
    ReadOutcome _read_events(FrameReader& reader, bool& overflow);
    void _accept_event(SerialEvent event);
    void _carry_out_capture(const SerialEvent& marker);
    void _settle_accepted(bool closed);
    void _end_process();

    // Bridge thread.
    void _send_commands(UniqueFd pipe);
    bool _send(int fd, const PortCommand& command);

    bool _capture_attached(const CaptureTask& task);
    // Fails the attached task and detaches it at the current time.
    void _fail_capture(CaptureTask& task, const QString& reason);
    void _capture_transition_run(CaptureTask& task, const QString& action, const QString& sid,
                                 const Json& metadata);
    void _wake_bridge() { _command_wake.set(); }

    const QString _program;
    std::unique_ptr<ChildProcess> _child;
    std::thread _bridge;

    // Under _write_lock. Ids grow, so key order is acceptance order.
    std::map<std::int64_t, WriteRequest> _accepted;
    RepeatControl _control;
    std::int64_t _control_version = 0;
    std::int64_t _reset = 0;
    std::optional<double> _stop_mark;
    std::int64_t _barrier_id = 0;
    std::optional<Barrier> _barrier;
    double _observe = 0;  // the latest clock time asked for

    // Ends the worker thread's wait for events at a stop, so the wait
    // needs no time-out until then.
    UniqueFd _stop_wake;

    WakeFlag _command_wake;
    LockedQueue<SeriesCommand> _series_commands;
    LockedQueue<std::int64_t> _capture_commands;

    std::mutex _capture_transition_lock;
    std::optional<CaptureTransition> _capture_transition;
    std::int64_t _capture_token = 0;  // under _capture_transition_lock
};

}  // namespace nv
