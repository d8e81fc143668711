#pragma once
// The serial worker: one open port, its reader thread, writes cut into slices
// of line time, the repeat plan, the event queue the owner drains, and the
// worker's side of a capture.
//
// In a port process `run` is called directly on the main thread and owns the
// port. The instance-side worker of the port process derives from this class
// and overrides the owner operations (submit, set_repeat, stop_repeat,
// capture_start, capture_stop, stop, run) while keeping the same state.
//
// Lock order, whenever locks nest: _write_lock, _event_lock, _capture_lock,
// then the capture task's own lock. _close_lock guards only closing `ser`.
// The repeat members say when they expect _write_lock held.

#include "capture/capture_write.h"
#include "clock.h"
#include "json_form.h"
#include "serial/ports.h"
#include "serial/scheduler_wait.h"
#include "serial/serial_port.h"
#include "serial/serial_repeat.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QThread>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nv {

struct Session;

// Limits of the serial link.
inline constexpr std::int64_t IO_CHUNK = 4096;            // largest read; largest write slice
inline constexpr double WRITE_SLICE_SECONDS = 0.005;      // line time one write slice covers
inline constexpr std::int64_t MAX_WRITE_BYTES = 1048576;  // queued plus the request being written
inline constexpr std::int64_t MAX_WRITE_REQUESTS = 128;
inline constexpr std::int64_t MAX_EVENT_BYTES = 4194304;   // undelivered event data
inline constexpr std::int64_t MAX_EVENTS = 8192;           // undelivered events
inline constexpr double OBSERVATION_CLOCK_SECONDS = 0.02;  // quiet time before a "clock"

// Event kinds.
inline constexpr QLatin1StringView KIND_RX("rx");
inline constexpr QLatin1StringView KIND_CLOCK("clock");
inline constexpr QLatin1StringView KIND_TX("tx");
inline constexpr QLatin1StringView KIND_OPENED("opened");
inline constexpr QLatin1StringView KIND_FAILED("failed");
inline constexpr QLatin1StringView KIND_CLOSED("closed");
inline constexpr QLatin1StringView KIND_REPEAT_FAILED("repeat_failed");
inline constexpr QLatin1StringView KIND_REPEAT_SKIPPED("repeat_skipped");
inline constexpr QLatin1StringView KIND_SERIES_TERMINAL("series_terminal");
inline constexpr QLatin1StringView KIND_SEND_REJECTED("send_rejected");
inline constexpr QLatin1StringView KIND_BARRIER("barrier");
inline constexpr QLatin1StringView KIND_CAPTURE_BOUNDARY("capture_boundary");
inline constexpr std::array<QLatin1StringView, 12> SERIAL_EVENT_KINDS{KIND_RX,
                                                                      KIND_CLOCK,
                                                                      KIND_TX,
                                                                      KIND_OPENED,
                                                                      KIND_FAILED,
                                                                      KIND_CLOSED,
                                                                      KIND_REPEAT_FAILED,
                                                                      KIND_REPEAT_SKIPPED,
                                                                      KIND_SERIES_TERMINAL,
                                                                      KIND_SEND_REJECTED,
                                                                      KIND_BARRIER,
                                                                      KIND_CAPTURE_BOUNDARY};

// Statuses of a write: "queued", then "writing", then one final status.
inline constexpr QLatin1StringView WRITE_QUEUED("queued");
inline constexpr QLatin1StringView WRITE_WRITING("writing");
inline constexpr QLatin1StringView WRITE_COMPLETE("complete");
inline constexpr QLatin1StringView WRITE_PARTIAL("partial");
inline constexpr QLatin1StringView WRITE_UNKNOWN("unknown");
inline constexpr QLatin1StringView WRITE_CANCELLED("cancelled");

// Texts the owner shows unchanged.
inline constexpr QStringView TEXT_STOPPING_SEND(u"串口正在停止，未接受发送请求");
inline constexpr QStringView TEXT_SEND_BACKLOG(u"发送积压达到容量上限，本次请求未入队");
inline constexpr QStringView TEXT_EVENT_BACKLOG(u"串口事件积压达到容量上限，已停止连接；已读取数据仍会交付");

// The port settings of a session, copied: later edits do not reach a worker.
PortConfig snapshot_config(const Session& session);
// Bytes of one write slice: about WRITE_SLICE_SECONDS of line time, 1 to IO_CHUNK.
std::int64_t write_chunk_size(const PortConfig& cfg);

// One write. Plain values, so it crosses the process boundary whole.
struct WriteRequest {
    std::int64_t id = 0;  // owner writes 1, 2, …; repeat and series writes −1, −2, …
    QByteArray data{};
    Json metadata = Json::object();  // opaque to the worker
    WallTime queued_at{};
    double queued_mono = 0;
    std::optional<WallTime> started_at{};
    std::optional<double> started_mono{};
    QString status = WRITE_QUEUED;
    std::int64_t written = 0;                         // bytes the port confirmed
    std::optional<double> scheduled_mono{};           // repeat and series writes: due time
    std::optional<std::int64_t> repeat_generation{};  // repeat and series writes: plan generation
};

// One event of a worker. Plain values, so it crosses the process boundary whole.
struct SerialEvent {
    QString kind{};
    QByteArray data{};
    WallTime when{};  // local wall time, microseconds
    double mono = 0;  // CLOCK_MONOTONIC seconds, shared by all processes
    std::int64_t sequence = 0;
    std::optional<WriteRequest> request{};  // the write a "tx" settles
    QString status = WRITE_COMPLETE;
    std::optional<std::int64_t> repeat_generation{};
    std::int64_t skipped_periods = 0;
    std::optional<QString> task_id{};
    std::optional<Json> details{};
};

// Wakes a consumer that sleeps while the queues it drains are empty. The
// consumer arms it, then looks at its queues, and sleeps only when it found
// nothing to do; the first put (or poke) after the arming calls `wake`, on
// the putting thread.
class QueueWaker {
public:
    explicit QueueWaker(std::function<void()> wake) : _wake(std::move(wake)) {}
    QueueWaker(const QueueWaker&) = delete;
    QueueWaker& operator=(const QueueWaker&) = delete;

    // The consumer's thread.
    void arm() { _armed.store(true); }
    void disarm() { _armed.store(false); }
    // Any thread: something the consumer must look at has happened.
    void poke();
    // No `wake` starts after this returns; for a consumer that goes away.
    void detach();

private:
    std::atomic<bool> _armed{false};
    std::mutex _lock;  // held while `wake` runs, so `detach` waits for it
    std::function<void()> _wake;
};

// An unbounded thread-safe FIFO of events that keeps the summed data length
// under its own lock, so limit checks never walk the backlog. A "clock" put
// behind a "clock" replaces it: at most one clock waits at the tail.
class EventQueue {
public:
    struct Load {
        std::int64_t events = 0;
        std::int64_t bytes = 0;
        bool over_limit() const { return bytes > MAX_EVENT_BYTES || events > MAX_EVENTS; }
    };

    // The load right after the put.
    Load put(SerialEvent event);
    // Without waiting; absent when empty.
    std::optional<SerialEvent> take();
    // Waits up to `seconds` for an event (absent: without a deadline).
    std::optional<SerialEvent> take_wait(std::optional<double> seconds);
    // Up to `max` events without waiting, oldest first.
    std::vector<SerialEvent> take_batch(std::size_t max);

    Load load() const;
    std::int64_t byte_size() const;
    std::int64_t size() const;
    bool empty() const;

    // Every later put pokes `waker` (null: none). Called before any other
    // thread puts: the queue keeps the waker alive, and a put pokes it after
    // letting go of the lock.
    void watch(std::shared_ptr<QueueWaker> waker);
    // Pokes the watcher without an event (a failure reported on its own).
    void poke_watcher();

private:
    SerialEvent _pop_locked();

    mutable std::mutex _lock;
    std::condition_variable _ready;
    std::deque<SerialEvent> _events;
    std::int64_t _byte_size = 0;
    std::shared_ptr<QueueWaker> _waker;
};

// Receive error bits of a port (input overflow, overrun, parity, framing).
// Only Windows reports them; elsewhere no port is watched.
inline constexpr unsigned RECEIVE_ERROR_MASK = 15;
class ReceiveErrors {
public:
    virtual ~ReceiveErrors() = default;
    void add(unsigned bits);
    // The message for the bits gathered since the last take, clearing them;
    // absent when none.
    std::optional<QString> take_error();
    virtual void close() {}

private:
    std::mutex _lock;
    unsigned _bits = 0;
};
// "串口接收错误（0x000C）：校验错误、帧错误；数据完整性无法保证，已停止连接".
QString receive_error_text(unsigned bits);
// Starts watching the port's receive errors; absent where the system has none to give.
std::unique_ptr<ReceiveErrors> watch_receive_errors(SerialPort& port);

// What a capture attached to the worker needs.
struct CaptureAttachment {
    std::weak_ptr<CaptureTask> task;
    const CaptureTask* identity = nullptr;  // the attached task, for "this very task"
    QString session_id;
    double boundary = 0;             // events earlier than this are not offered
    Json metadata = Json::object();  // the last configuration offered
};

class SerialWorker : public QThread, public CaptureSource {
    Q_OBJECT

public:
    using PortOpener = std::function<std::unique_ptr<SerialPort>(const PortConfig&)>;

    // Opens nothing yet. `open` is how `run` opens the port (tests give a fake).
    explicit SerialWorker(PortConfig cfg, PortOpener open = open_serial, QObject* parent = nullptr);
    // Stops and waits for the thread, so none is destroyed running.
    ~SerialWorker() override;

    // The run loop: open, read, schedule and write until stopped or failed.
    // Public because a port process calls it on its main thread.
    void run() override;

    // Queues one write and returns its id. Throws an os SerialError
    // TEXT_STOPPING_SEND once stopping, a buffer SerialError TEXT_SEND_BACKLOG
    // at MAX_WRITE_REQUESTS or MAX_WRITE_BYTES outstanding.
    virtual std::int64_t submit(const QByteArray& data, const Json& metadata = Json::object());
    // Sets the periodic repeat, or with `count` and `task_id` a fixed-count
    // series; returns the plan's generation. Throws value and os SerialErrors.
    // A series it replaces still ends with its "series_terminal" "cancelled".
    virtual std::int64_t set_repeat(const QByteArray& data, std::int64_t interval_ms,
                                    const Json& metadata = Json::object(),
                                    std::optional<std::int64_t> generation = std::nullopt,
                                    const Json& count = nullptr,
                                    const std::optional<QString>& task_id = std::nullopt);
    // Ends the plan (a series with a write in flight ends when that write does).
    virtual void stop_repeat(std::optional<std::int64_t> generation = std::nullopt, bool report = true);
    // Any thread, never blocks: ends the run, ends a series, closes the port.
    virtual void stop();

    // Asks for a "clock" at or after `mono` (monotonic seconds) once the port
    // is quiet: the owner's line framer holds an unfinished line that an idle
    // cut may end then. Between such times and after received bytes the
    // reader makes no clocks, so an idle port costs no wake-ups.
    virtual void observe_until(double mono);

    // The first failure text, once.
    std::optional<QString> take_failure();
    // A failure text waits for `take_failure`.
    bool failure_pending() const;
    // The current plan generation.
    std::int64_t repeat_generation() const;
    // A copy of the current plan, absent when none.
    std::optional<RepeatPlan> repeat_plan() const;

    // CaptureSource. The marker, when given, is the event that places the
    // boundary: its `mono` and `when`.
    void capture_start(CaptureTask& task, const QString& sid, const Json& metadata) override;
    void capture_start(CaptureTask& task, const QString& sid, const Json& metadata,
                       const std::optional<SerialEvent>& marker);
    void capture_stop(CaptureTask& task) override;
    void capture_stop(CaptureTask& task, const std::optional<SerialEvent>& marker);
    void capture_configuration(const Json& metadata) override;

    const PortConfig cfg;
    EventQueue inbox;
    QString _agent_generation;  // stamped by the agent controller

protected:
    // Numbers, times and queues one event; a "failed" becomes the failure
    // reason unless one exists. Throws a buffer SerialError TEXT_EVENT_BACKLOG
    // after queueing an "rx" or completed "tx" that crossed the backlog limit.
    SerialEvent _event(const QString& kind, QByteArray data = {},
                       std::optional<WriteRequest> request = std::nullopt, QString status = WRITE_COMPLETE,
                       std::optional<std::int64_t> repeat_generation = std::nullopt,
                       std::int64_t skipped_periods = 0, std::optional<QString> task_id = std::nullopt,
                       std::optional<Json> details = std::nullopt);
    // Sets the failure reason, unless one exists, without an event.
    void _report_failure(const QString& reason);
    // Fails the link: silent once stopping.
    void _fail(const QString& error);
    // The reader thread's body.
    void _receive();
    // How long the reader may wait for bytes: until the next clock is due, or
    // without a limit (negative) when none is.
    int _quiet_wait_ms(double now, double last_clock, bool unobserved) const;
    // Writes one slice; false ends the run loop.
    bool _drain();
    // Cancels the active and every queued write.
    void _cancel_pending();
    // Wakes the scheduler. Call with _write_lock held.
    void _notify();

    // The repeat plan; all of these expect _write_lock held.
    // Makes the write that is due at `now`, skips overdue periods or fails the plan.
    void _schedule_repeat(double now);
    // Skips the periods overdue at `now` from `due`; false when none are.
    bool _skip_overdue_repeat(double now, double due, bool active);
    // A periodic plan is dropped and blocked; a series ends "failed".
    void _repeat_failed(const QString& reason);
    // Ends `plan` with "series_terminal" when it is still the current or the retiring plan.
    void _finish_series(const RepeatPlan* plan, const QString& state, const QString& reason = {});
    // Puts the current plan aside for a newer one. A series ends "cancelled":
    // at once, or with one of its writes in flight as `_retiring`, when that write ends.
    void _drop_plan();
    // Whether a write of `plan` has started and not yet ended.
    bool _plan_write_in_flight(const RepeatPlan& plan) const;
    // Start checks of a plan's write; false when it is stale and must not start.
    bool _plan_write_current(const WriteRequest& request, std::int64_t driver_queue);
    // Bookkeeping after a plan's write completed.
    void _plan_write_completed(const WriteRequest& request, double tx_mono);
    // Ends a plan's write that may no longer start as "cancelled" (a "tx" without data).
    void _drop_stale_write(WriteRequest request);

    // Hands an event to the attached capture; every event passes here.
    void _capture_event(const SerialEvent& event);
    // Called by the thread that made an event, right after it joined `inbox`
    // (no lock of this class's own held but possibly _write_lock). Must not throw.
    virtual void _event_queued() {}

    // configuration
    const std::int64_t _write_chunk;
    PortOpener _open;

    // port
    std::unique_ptr<SerialPort> ser;  // set once by `run`, kept until destruction
    std::unique_ptr<ReceiveErrors> _receive_errors;
    std::mutex _close_lock;

    // writes, repeat plan, running flag
    mutable std::mutex _write_lock;
    std::deque<WriteRequest> _writes;
    std::optional<WriteRequest> _active;
    std::int64_t _write_bytes = 0;
    std::int64_t _request_id = 0;
    std::int64_t _repeat_request_id = 0;
    std::unique_ptr<RepeatPlan> _repeat;
    // A cancelled series replaced by a newer plan while one of its writes was
    // in flight; it ends when that write does.
    std::unique_ptr<RepeatPlan> _retiring;
    std::int64_t _repeat_generation = 0;
    bool _repeat_blocked = false;
    std::unique_ptr<DeadlineWait> _waiter;
    bool _ready = false;
    std::atomic<bool> _run{true};             // written under _write_lock, read anywhere
    std::atomic<double> _observe_until{0.0};  // the latest time a clock was asked for

    // events
    mutable std::mutex _event_lock;
    std::int64_t _sequence = 0;
    std::optional<QString> _failure_reason;
    bool _failure_delivered = false;

    // capture
    std::mutex _capture_lock;
    std::optional<CaptureAttachment> _capture;

private:
    void _open_port();
    void _serve();
    void _finish_run();
    // Under _write_lock: end the current and the retiring series at a stop or a link failure.
    void _stop_series();
    void _fail_series(const QString& reason);
    bool _write_slice(WriteRequest& request);
    void _complete_write(WriteRequest request);
    void _write_failed(WriteRequest request, const QString& text);
    void _offer_capture_event(CaptureTask& task, const CaptureAttachment& attached, const SerialEvent& event);

    std::thread _reader;
};

}  // namespace nv
