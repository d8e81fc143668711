/*
 * Runs one serial connection on two threads: the run loop opens the port and sends, while a reader
 * thread receives, and both report through events in one inbox. Owner calls queue writes or set
 * plans under the write lock and wake the loop, which makes one request active and sends it slice
 * by slice, looking at the plan between slices. The event lock keeps sequence numbers in queue
 * order, and the close lock covers installing, nudging and closing the port. A failure or a stop
 * clears _run and ends a running series; the loop then closes the port, joins the reader, cancels
 * what is left and queues the closed event last.
 */
#include "serial/serial_worker.h"

#include "workspace/types.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace nv {
namespace {

// Only received data and completed writes can raise the backlog error. Failure, cancel and closed
// events are queued whatever the load, so shutting down cannot fail on a full inbox.
bool counts_for_backlog(const QString& kind, const QString& status)
{
    return kind == KIND_RX || (kind == KIND_TX && status == WRITE_COMPLETE);
}

struct ReceiveErrorName {
    unsigned bit;
    QStringView name;
};
constexpr ReceiveErrorName RECEIVE_ERRORS[] = {
    {1, u"输入缓冲区溢出"},
    {2, u"字符缓冲区溢出"},
    {4, u"校验错误"},
    {8, u"帧错误"},
};

}  // namespace

// ---- configuration -----------------------------------------------------------

PortConfig snapshot_config(const Session& session)
{
    PortConfig cfg;
    cfg.port = session.port;
    cfg.baud = static_cast<int>(session.baud);
    cfg.data_bits = static_cast<int>(session.data_bits);
    cfg.parity = session.parity;
    cfg.stop_bits = session.stop_bits;
    cfg.flow = session.flow;
    cfg.rts = session.rts;
    cfg.dtr = session.dtr;
    return cfg;
}

std::int64_t write_chunk_size(const PortConfig& cfg)
{
    // Bytes the line carries in one slice: 9600 baud at 10 bits per character gives 960 bytes a
    // second, times WRITE_SLICE_SECONDS. The result is held between 1 and IO_CHUNK, since a chunk
    // of 0 could never advance a write.
    const double per_slice = std::floor(cfg.baud * WRITE_SLICE_SECONDS / bits_per_character(cfg));
    if (!(per_slice >= 1))
        return 1;
    return per_slice >= IO_CHUNK ? IO_CHUNK : static_cast<std::int64_t>(per_slice);
}

// ---- event queue -------------------------------------------------------------

void QueueWaker::poke()
{
    // A consumer that found an empty queue after arming sees this put: the
    // queue's lock orders its look before the put, the arming before both.
    if (!_armed.load() || !_armed.exchange(false))
        return;
    // Held during the callback, so detach waits for a wake in progress and no wake starts once
    // detach has returned.
    std::lock_guard lock(_lock);
    if (_wake)
        _wake();
}

void QueueWaker::detach()
{
    std::lock_guard lock(_lock);
    _wake = nullptr;
}

EventQueue::Load EventQueue::put(SerialEvent event)
{
    Load load;
    QueueWaker* waker = nullptr;
    {
        std::lock_guard lock(_lock);
        // A clock directly after another clock replaces it, so a quiet line does not fill the
        // queue. The byte total changes by the difference of the two payloads.
        if (event.kind == KIND_CLOCK && !_events.empty() && _events.back().kind == KIND_CLOCK) {
            _byte_size += event.data.size() - _events.back().data.size();
            _events.back() = std::move(event);
        } else {
            _byte_size += event.data.size();
            _events.push_back(std::move(event));
        }
        _ready.notify_one();
        load = {static_cast<std::int64_t>(_events.size()), _byte_size};
        waker = _waker.get();
    }
    // Called after the queue lock is released, so the wake callback may itself take events from
    // the queue.
    if (waker)
        waker->poke();
    return load;
}

void EventQueue::watch(std::shared_ptr<QueueWaker> waker)
{
    std::lock_guard lock(_lock);
    _waker = std::move(waker);
}

void EventQueue::poke_watcher()
{
    QueueWaker* waker = nullptr;
    {
        std::lock_guard lock(_lock);
        waker = _waker.get();
    }
    if (waker)
        waker->poke();
}

// The caller must hold the lock and have checked that the queue is not empty.
SerialEvent EventQueue::_pop_locked()
{
    SerialEvent event = std::move(_events.front());
    _events.pop_front();
    _byte_size -= event.data.size();
    return event;
}

std::optional<SerialEvent> EventQueue::take()
{
    std::lock_guard lock(_lock);
    if (_events.empty())
        return std::nullopt;
    return _pop_locked();
}

// Without a limit this waits until an event arrives. Zero or negative seconds only look once, and
// the predicate keeps a spurious wake from popping an empty queue.
std::optional<SerialEvent> EventQueue::take_wait(std::optional<double> seconds)
{
    std::unique_lock lock(_lock);
    const auto ready = [this] { return !_events.empty(); };
    if (!seconds) {
        _ready.wait(lock, ready);
    } else if (!_ready.wait_for(lock, std::chrono::duration<double>(std::max(*seconds, 0.0)), ready)) {
        return std::nullopt;
    }
    return _pop_locked();
}

std::vector<SerialEvent> EventQueue::take_batch(std::size_t max)
{
    std::lock_guard lock(_lock);
    std::vector<SerialEvent> batch;
    batch.reserve(std::min(max, _events.size()));
    while (batch.size() < max && !_events.empty())
        batch.push_back(_pop_locked());
    return batch;
}

EventQueue::Load EventQueue::load() const
{
    std::lock_guard lock(_lock);
    return {static_cast<std::int64_t>(_events.size()), _byte_size};
}

std::int64_t EventQueue::byte_size() const { return load().bytes; }
std::int64_t EventQueue::size() const { return load().events; }
bool EventQueue::empty() const { return size() == 0; }

// ---- receive errors ----------------------------------------------------------

QString receive_error_text(unsigned bits)
{
    QStringList names;
    // Bits 1 and 8 together give the value 9, shown as 0x0009 with the first and fourth names. A
    // bit without a name would show only in the hex value.
    for (const ReceiveErrorName& error : RECEIVE_ERRORS) {
        if (bits & error.bit)
            names << error.name.toString();
    }
    const QString hex = QString::number(bits, 16).toUpper().rightJustified(4, u'0');
    return QStringLiteral("串口接收错误（0x%1）：%2；数据完整性无法保证，已停止连接")
        .arg(hex, names.join(u"、"));
}

void ReceiveErrors::add(unsigned bits)
{
    std::lock_guard lock(_lock);
    _bits |= bits & RECEIVE_ERROR_MASK;
}

std::optional<QString> ReceiveErrors::take_error()
{
    std::lock_guard lock(_lock);
    // Reading clears the bits, so an error is handed out once, and errors added before the read
    // are merged into one text.
    const unsigned bits = std::exchange(_bits, 0u);
    if (bits == 0)
        return std::nullopt;
    return receive_error_text(bits);
}

#ifndef Q_OS_WIN
// Only Windows drivers report receive errors apart from the data; termios
// delivers bytes with parity checking off, as the line carried them.
std::unique_ptr<ReceiveErrors> watch_receive_errors(SerialPort&) { return nullptr; }
#endif

// ---- worker ------------------------------------------------------------------

SerialWorker::SerialWorker(PortConfig cfg_, PortOpener open, QObject* parent)
    : QThread(parent), cfg(std::move(cfg_)), _write_chunk(write_chunk_size(cfg)), _open(std::move(open))
{
}

SerialWorker::~SerialWorker()
{
    // wait() also when the run has just ended: the thread may still be
    // inside QThread's own finishing steps.
    stop();
    wait();
    if (_reader.joinable())
        _reader.join();
}

void SerialWorker::run()
{
    try {
        _open_port();
    } catch (const std::exception& error) {
        const QString text = shown_text(error);
        {
            std::lock_guard lock(_write_lock);
            _run = false;
            // A series set before the open must still end, or its agent waits forever.
            _fail_series(text);
            _repeat.reset();
        }
        // With _run false, submit refuses new requests, so the queue stays empty after this. The
        // call takes the write lock itself and must stay outside the block above.
        _cancel_pending();
        _event(KIND_FAILED, text.toUtf8());
        _event(KIND_CLOSED);
        return;
    }
    try {
        // A stop may have arrived during the open, when there was no port to close. Serving is
        // then skipped, and _finish_run closes the port just opened.
        if (_run)
            _serve();
    } catch (const std::exception& error) {
        _fail(shown_text(error));
    }
    _finish_run();
}

void SerialWorker::_open_port()
{
    // Opened before the close lock is taken, so a stop from another thread does not have to wait
    // for a slow open.
    std::unique_ptr<SerialPort> port = _open(cfg);
    std::lock_guard lock(_close_lock);
    ser = std::move(port);
}

void SerialWorker::_serve()
{
    _receive_errors = watch_receive_errors(*ser);
    {
        // The waiter, the ready flag and the first due time change under one lock. A plan set at
        // the same moment either gets its due time here or sees _ready and sets its own.
        std::lock_guard lock(_write_lock);
        _waiter = std::make_unique<DeadlineWait>();
        _ready = true;
        if (_repeat && !_repeat->next_mono)
            _repeat->next_mono = monotonic_seconds() + (_repeat->is_series() ? 0.0 : _repeat->period);
    }
    _event(KIND_OPENED);
    // Started after the opened event is queued, so no received data can come before it in the
    // inbox.
    _reader = std::thread([this] {
        pthread_setname_np(pthread_self(), "serial-rx");
        _receive();
    });

    while (_run) {
        std::optional<double> deadline;
        bool pending = false;
        {
            std::lock_guard lock(_write_lock);
            if (!_run)
                break;
            const double now = monotonic_seconds();
            _schedule_repeat(now);
            pending = _active || !_writes.empty();
            // A series with every period made has no due time left, whatever next_mono says.
            if (_repeat && _repeat->next_mono && !_repeat->series_done())
                deadline = std::max(0.0, *_repeat->next_mono - now);
        }
        // With nothing to send, the loop sleeps until the next due time, or until a wake if there
        // is none. Otherwise it sends at most one slice per turn, so a long write does not keep
        // the schedule from being checked.
        if (!pending)
            _waiter->wait(deadline);
        else if (!_drain())
            break;
    }
}

void SerialWorker::_finish_run()
{
    // Closing the port first is what lets a reader blocked in a read return; joining before that
    // could hang.
    stop();
    if (_reader.joinable())
        _reader.join();
    if (_receive_errors)
        _receive_errors->close();
    {
        // The waiter is removed under the write lock because _notify uses it from other threads
        // under the same lock.
        std::lock_guard lock(_write_lock);
        _ready = false;
        if (_waiter)
            _waiter->close();
        _waiter.reset();
    }
    // The reader has ended and submit is refused by now, so the leftovers are final and the closed
    // event comes after them.
    _cancel_pending();
    _event(KIND_CLOSED);
}

// Milliseconds the next read may wait, or -1 for no limit when no clock is owed. The wait is
// rounded up, 12.3 ms to 13, so that the read does not return just before the clock is due.
int SerialWorker::_quiet_wait_ms(double now, double last_clock, bool unobserved) const
{
    const double clock_due = last_clock + OBSERVATION_CLOCK_SECONDS;
    double until = 0;
    if (unobserved)
        until = std::max(clock_due, now + READ_WAIT_MS / 1000.0);
    else if (const double asked = _observe_until; asked > last_clock)
        until = std::max(clock_due, asked);
    else
        return -1;
    return static_cast<int>(std::max(0.0, std::ceil((until - now) * 1000.0)));
}

void SerialWorker::observe_until(double mono)
{
    double asked = _observe_until;
    // Only ever raises the value; a failed exchange reloads asked and tries again. After a
    // successful one asked still holds the older, smaller value, so the test below returns early
    // only if an equal or later time was already asked for.
    while (mono > asked && !_observe_until.compare_exchange_weak(asked, mono)) {
    }
    if (mono <= asked)
        return;
    std::lock_guard lock(_close_lock);
    if (ser)
        ser->nudge();  // the reader may wait without a limit: let it count again
}

void SerialWorker::_receive()
{
    double last_clock = monotonic_seconds();
    // Bytes (or the open) not yet followed by a clock: the first quiet read
    // after them reports how far the port was observed.
    bool unobserved = true;
    try {
        while (_run) {
            const std::int64_t waiting = ser->in_waiting();
            // Bytes that are there already are read without a wait.
            const int wait_ms = waiting > 0 ? 0 : _quiet_wait_ms(monotonic_seconds(), last_clock, unobserved);
            // Asks for at least one byte, so that a quiet line waits for the first one: 0 waiting
            // asks for 1, 5 waiting ask for 5, and IO_CHUNK is the upper limit.
            const QByteArray bytes = ser->read_wait(std::max<std::int64_t>(1, std::min(waiting, IO_CHUNK)),
                                                    wait_ms);
            if (!bytes.isEmpty()) {
                _event(KIND_RX, bytes);
                unobserved = true;
            } else if (const double now = monotonic_seconds();
                       now - last_clock >= OBSERVATION_CLOCK_SECONDS
                       && (unobserved || (_observe_until > last_clock && now >= _observe_until))) {
                _event(KIND_CLOCK);
                last_clock = now;
                unobserved = false;
            }
            // Looked at after the bytes are queued, so data read before the error still reaches
            // the consumer.
            if (_receive_errors) {
                if (std::optional<QString> error = _receive_errors->take_error()) {
                    _fail(*error);
                    return;
                }
            }
        }
    } catch (const std::exception& error) {
        QString text = shown_text(error);
        // A driver error may explain the failed read. It is added here because the loop ends and
        // nothing would take it later.
        if (_receive_errors) {
            if (std::optional<QString> pending = _receive_errors->take_error())
                text += QStringLiteral("；") + *pending;
        }
        _fail(text);
    }
}

// ---- writes ------------------------------------------------------------------

std::int64_t SerialWorker::submit(const QByteArray& data, const Json& metadata)
{
    std::lock_guard lock(_write_lock);
    if (!_run)
        throw SerialError(SerialErrorKind::os, TEXT_STOPPING_SEND.toString());
    // _write_bytes also includes the active request, whose bytes are released only when it ends,
    // while the request count covers just the waiting ones.
    if (static_cast<std::int64_t>(_writes.size()) >= MAX_WRITE_REQUESTS
        || _write_bytes + data.size() > MAX_WRITE_BYTES)
        throw SerialError(SerialErrorKind::buffer, TEXT_SEND_BACKLOG.toString());
    WriteRequest request;
    request.id = ++_request_id;
    request.data = data;
    request.metadata = metadata;
    request.queued_at = wall_now();
    request.queued_mono = monotonic_seconds();
    _write_bytes += data.size();
    _writes.push_back(std::move(request));
    _notify();
    return _request_id;
}

bool SerialWorker::_drain()
{
    WriteRequest request;
    {
        std::lock_guard lock(_write_lock);
        if (!_active) {
            if (_writes.empty())
                return true;
            _active = std::move(_writes.front());
            _writes.pop_front();
        }
        // Works on a copy so that the driver calls run without the write lock and owner calls are
        // not held up by a slow port.
        request = *_active;
    }
    // True only before the first slice. Later slices find the status at writing and skip the plan
    // check, so a write once begun is not dropped for being overdue.
    if (request.status == WRITE_QUEUED) {
        // Read before the lock: the driver call may take a while.
        const std::int64_t driver_queue = request.repeat_generation ? ser->out_waiting() : 0;
        std::lock_guard lock(_write_lock);
        if (request.repeat_generation && !_plan_write_current(request, driver_queue)) {
            _drop_stale_write(std::move(request));
            return true;
        }
        // _active is still the same request after the lock was released, because only the run
        // thread replaces or clears it.
        _active->started_at = wall_now();
        _active->started_mono = monotonic_seconds();
        _active->status = WRITE_WRITING;
        request = *_active;
    }
    return _write_slice(request);
}

bool SerialWorker::_write_slice(WriteRequest& request)
{
    const std::int64_t size = request.data.size();
    // An empty request skips the driver call and completes at once, as a zero-length write would
    // look like a failed one. With a chunk of 960, 2500 bytes go out as 960, 960 and 580 if the
    // driver accepts them whole.
    if (request.written < size) {
        const std::int64_t length = std::min(_write_chunk, size - request.written);
        std::int64_t accepted = 0;
        try {
            accepted = ser->write(QByteArrayView(request.data).sliced(request.written, length));
        } catch (const std::exception& error) {
            // The driver may have taken part of the slice before it threw, so the amount written
            // is unknown. A call that returns without accepting anything leaves a known, partial
            // amount instead.
            request.status = WRITE_UNKNOWN;
            _write_failed(std::move(request), shown_text(error));
            return false;
        }
        if (accepted <= 0) {
            request.status = WRITE_PARTIAL;
            _write_failed(std::move(request), QStringLiteral("write returned 0"));
            return false;
        }
        std::lock_guard lock(_write_lock);
        _active->written += accepted;
        request.written = _active->written;
    }
    if (request.written >= size)
        _complete_write(std::move(request));
    return true;
}

void SerialWorker::_complete_write(WriteRequest request)
{
    std::lock_guard lock(_write_lock);
    request.status = WRITE_COMPLETE;
    _active.reset();
    _write_bytes -= request.data.size();
    // The write is reported before its plan is settled, so a series' end follows its last write.
    // If the event throws on a full backlog, the plan is not settled here; run catches the error
    // and _fail ends the series as failed.
    const SerialEvent tx = _event(KIND_TX, request.data, request, WRITE_COMPLETE);
    _plan_write_completed(request, tx.mono);
}

void SerialWorker::_write_failed(WriteRequest request, const QString& text)
{
    {
        std::lock_guard lock(_write_lock);
        _active.reset();
        _write_bytes -= request.data.size();
    }
    // Status and sizes are copied out before the request is moved into its event; the failure text
    // below still needs them.
    const QString status = request.status;
    const std::int64_t written = request.written;
    const std::int64_t size = request.data.size();
    QByteArray confirmed = request.data.left(written);
    _event(KIND_TX, std::move(confirmed), std::move(request), status);
    _cancel_pending();
    // If a stop has closed the port under this write, the error is its expected result and no
    // failure is reported.
    if (!_run)
        return;
    QString reason = text + QStringLiteral("；已确认写入 %1/%2 字节").arg(written).arg(size);
    if (status == WRITE_UNKNOWN)
        reason += u"，异常期间完成量未知";
    _fail(reason);
}

void SerialWorker::_cancel_pending()
{
    for (;;) {
        WriteRequest request;
        {
            // The lock is taken anew for each request and released before its event is queued. The
            // active one goes first, keeping the sending order, and its event carries just the
            // bytes already confirmed.
            std::lock_guard lock(_write_lock);
            if (_active) {
                request = std::move(*_active);
                _active.reset();
            } else if (!_writes.empty()) {
                request = std::move(_writes.front());
                _writes.pop_front();
            } else {
                return;
            }
            _write_bytes -= request.data.size();
        }
        request.status = WRITE_CANCELLED;
        QByteArray confirmed = request.data.left(request.written);
        _event(KIND_TX, std::move(confirmed), std::move(request), WRITE_CANCELLED);
    }
}

// Needs the write lock. Before the open there is no waiter, and nothing is lost: the loop looks at
// the queue and the plan before its first wait.
void SerialWorker::_notify()
{
    if (_waiter)
        _waiter->wake();
}

// ---- events and failures -----------------------------------------------------

SerialEvent SerialWorker::_event(const QString& kind, QByteArray data, std::optional<WriteRequest> request,
                                 QString status, std::optional<std::int64_t> repeat_generation,
                                 std::int64_t skipped_periods, std::optional<QString> task_id,
                                 std::optional<Json> details)
{
    SerialEvent event;
    event.kind = kind;
    event.data = std::move(data);
    event.request = std::move(request);
    event.status = std::move(status);
    event.repeat_generation = repeat_generation;
    event.skipped_periods = skipped_periods;
    event.task_id = std::move(task_id);
    event.details = std::move(details);

    EventQueue::Load load;
    {
        std::lock_guard lock(_event_lock);
        // The first failure reason stays; later ones do not replace it.
        if (kind == KIND_FAILED && !_failure_reason)
            _failure_reason = QString::fromUtf8(event.data);
        // Number, times and queueing share one lock, so events from both threads lie in the inbox
        // in sequence order.
        event.sequence = ++_sequence;
        event.when = wall_now();
        event.mono = monotonic_seconds();
        _capture_event(event);
        load = inbox.put(event);
    }
    _event_queued();
    // Raised only after queueing, so the data is delivered while the caller stops the link.
    if (counts_for_backlog(kind, event.status) && load.over_limit())
        throw SerialError(SerialErrorKind::buffer, TEXT_EVENT_BACKLOG.toString());
    return event;
}

// Records a reason without queueing an event, then pokes the watcher so that the consumer comes to
// ask for it.
void SerialWorker::_report_failure(const QString& reason)
{
    {
        std::lock_guard lock(_event_lock);
        if (!_failure_reason)
            _failure_reason = reason;
    }
    inbox.poke_watcher();
}

std::optional<QString> SerialWorker::take_failure()
{
    std::lock_guard lock(_event_lock);
    if (!_failure_reason || _failure_delivered)
        return std::nullopt;
    // The reason is kept but handed out once; failure_pending is false from here on.
    _failure_delivered = true;
    return _failure_reason;
}

bool SerialWorker::failure_pending() const
{
    std::lock_guard lock(_event_lock);
    return _failure_reason && !_failure_delivered;
}

void SerialWorker::_fail(const QString& error)
{
    // Queued under the write lock: the run loop's stop takes it before it
    // queues "closed", which must not overtake the failure.
    std::lock_guard lock(_write_lock);
    if (!_run)
        return;  // a failure after a stop is silent
    _run = false;
    // The series ends before the failure event is queued, so its owner sees the terminal event
    // first.
    _fail_series(error);
    _notify();
    _event(KIND_FAILED, error.toUtf8());
}

// May be called from any thread and more than once: a repeated call finds the series already
// ended. The two locks are taken one after the other, so waiting for the close does not block
// owner calls on the write lock.
void SerialWorker::stop()
{
    {
        std::lock_guard lock(_write_lock);
        _run = false;
        _stop_series();
        _repeat.reset();
        _notify();
    }
    // Closing wakes a read or write waiting in another thread and discards
    // unsent output, so a peer holding CTS low cannot hold the stop.
    std::lock_guard lock(_close_lock);
    if (ser) {
        // A close error is dropped because stop also runs in the destructor, where an escaping
        // exception would end the program. The port object is kept, since another thread may still
        // be inside one of its calls.
        try {
            ser->close();
        } catch (const std::exception&) {
        }
    }
}

void SerialWorker::_stop_series()
{
    const QString unknown = QStringLiteral("在途发送完成量未知");
    // A retiring series exists only while its write is in flight.
    _finish_series(_retiring.get(), SERIES_UNKNOWN, unknown);
    if (!_repeat || !_repeat->is_series())
        return;
    // Once started, a write may have reached the line in part, so the series ends as unknown. A
    // series between writes has a known state and ends as cancelled.
    if (_plan_write_in_flight(*_repeat))
        _finish_series(_repeat.get(), SERIES_UNKNOWN, unknown);
    else
        _finish_series(_repeat.get(), SERIES_CANCELLED, QStringLiteral("串口已停止"));
}

// Needs the write lock. Both a retiring series and its successor can exist at once, and each needs
// its own end.
void SerialWorker::_fail_series(const QString& reason)
{
    _finish_series(_retiring.get(), SERIES_FAILED, reason);
    if (_repeat && _repeat->is_series())
        _finish_series(_repeat.get(), SERIES_FAILED, reason);
}

std::int64_t SerialWorker::repeat_generation() const
{
    std::lock_guard lock(_write_lock);
    return _repeat_generation;
}

std::optional<RepeatPlan> SerialWorker::repeat_plan() const
{
    std::lock_guard lock(_write_lock);
    if (!_repeat)
        return std::nullopt;
    // Returns a copy, so the caller can read it without the lock while the worker goes on changing
    // the plan.
    return *_repeat;
}

}  // namespace nv
