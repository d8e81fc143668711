#include "serial/port_process.h"

#include "serial/port_wire.h"
#include "serial/process_worker.h"
#include "serial/serial_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace nv {
namespace {

constexpr std::size_t EVENT_BATCH = 64;  // events per pipe write while a backlog waits
constexpr QStringView TEXT_SEND_REFUSED(u"后台发送容量不足或连接正在停止，本次请求未执行");

// The event stream to the instance. The thread that makes an event writes it,
// with any others waiting, itself: a received chunk reaches the pipe without
// a hand-off to another thread. Writes never block, so a slow instance cannot
// stall the port's reads; while the pipe is full the events wait in the
// worker's inbox, where the backlog limit counts them, and the writer thread
// waits for room and finishes the job.
class EventPipe {
public:
    EventPipe(SerialWorker& worker, int fd) : _worker(worker), _fd(fd)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    // Any thread, after an event joined the inbox.
    void flush()
    {
        if (_write() != Step::done)
            _wake.set();  // the writer thread waits for room, or ends
    }

    // The writer thread: until "closed" was written or the pipe broke.
    void serve()
    {
        pthread_setname_np(pthread_self(), "serial-events");
        for (;;) {
            _wake.wait();
            _wake.clear();  // before the pass, so an event made during it starts another
            for (Step step = _write(); step != Step::done; step = _write()) {
                if (step == Step::broken)
                    _worker.stop();  // the instance is gone: so is the connection
                if (step == Step::closed || step == Step::broken)
                    return;
                pollfd room{_fd, POLLOUT, 0};
                ::poll(&room, 1, -1);
            }
        }
    }

private:
    enum class Step { done, full, closed, broken };

    // Writes what was taken out and then the inbox, batch by batch, until the
    // pipe is full or nothing waits.
    Step _write()
    {
        std::lock_guard lock(_lock);
        for (;;) {
            if (_end)
                return *_end;
            if (_sent == _pending.size() && !_take())
                return Step::done;
            const ssize_t n = ::write(_fd, _pending.constData() + _sent,
                                      static_cast<size_t>(_pending.size() - _sent));
            if (n > 0) {
                _sent += n;
                if (_closing && _sent == _pending.size())
                    _end = Step::closed;  // "closed" is the last message
            } else if (n == 0 || errno == EAGAIN) {
                return Step::full;
            } else if (errno != EINTR) {
                _end = Step::broken;
            }
        }
    }

    // The next batch of the inbox, encoded; false when none waits.
    bool _take()
    {
        _pending.resize(0);
        _sent = 0;
        for (const SerialEvent& event : _worker.inbox.take_batch(EVENT_BATCH)) {
            _pending += encode_event(event);
            if ((_closing = event.kind == KIND_CLOSED))
                break;  // nothing follows it
        }
        return !_pending.isEmpty();
    }

    SerialWorker& _worker;
    const int _fd;
    WakeFlag _wake;
    std::mutex _lock;
    // Under _lock: the encoded batch being written and how much of it went out.
    QByteArray _pending;
    qsizetype _sent = 0;
    bool _closing = false;     // the batch ends with "closed"
    std::optional<Step> _end;  // "closed" is written, or the pipe broke
};

// The worker of the port process, with the handling of each command.
class PortProcessWorker final : public SerialWorker {
public:
    PortProcessWorker(PortConfig cfg, int event_fd) : SerialWorker(std::move(cfg)), events(*this, event_fd) {}

    EventPipe events;

    void handle(PortCommand command)
    {
        std::visit([this](auto& c) { _handle(c); }, command);
    }
    // Fails the link; silent once stopping.
    void fail_link(const QString& text) { _fail(text); }

private:
    void _handle(const RepeatControl& c)
    {
        // A new reset count is a stop_repeat of the owner, even when a new
        // setting followed it before this command was sent.
        if (!_last_reset || *_last_reset != c.reset) {
            _last_reset = c.reset;
            stop_repeat(c.generation, true);
        }
        if (!c.snapshot)
            stop_repeat(c.generation, true);
        else
            set_repeat(c.snapshot->data, c.snapshot->interval_ms, c.snapshot->metadata, c.generation);
    }

    void _handle(const SeriesStart& c)
    {
        try {
            set_repeat(c.data, c.interval_ms, c.metadata, c.generation, c.count, c.task_id);
        } catch (const SerialError& error) {
            if (error.kind == SerialErrorKind::buffer)
                throw;
            const Json details{{"count", c.count}, {"scheduled", 0}, {"confirmed", 0}, {"skipped", 0}};
            _event(KIND_SERIES_TERMINAL, error.text().toUtf8(), std::nullopt, QString(SERIES_FAILED),
                   c.generation, 0, c.task_id, details);
        }
    }

    void _handle(const SeriesStop& c)
    {
        const std::optional<RepeatPlan> plan = repeat_plan();
        if (plan && plan->task_id == c.task_id && plan->generation == c.generation)
            stop_repeat();
    }

    void _handle(WriteCommand& c)
    {
        // Moved, not shared: the run loop alone owns the queued request's data.
        WriteRequest request = std::move(c.request);
        std::lock_guard lock(_write_lock);
        const std::int64_t size = request.data.size();
        // Repeat and series writes count here too, so the instance's own
        // count may have let through what this side cannot take.
        if (!_run || static_cast<std::int64_t>(_writes.size()) >= MAX_WRITE_REQUESTS
            || _write_bytes + size > MAX_WRITE_BYTES) {
            request.status = WRITE_CANCELLED;
            _event(KIND_TX, {}, std::move(request), QString(WRITE_CANCELLED));
            _event(KIND_SEND_REJECTED, TEXT_SEND_REFUSED.toUtf8());
            return;
        }
        _write_bytes += size;
        _writes.push_back(std::move(request));
        _notify();
    }

    void _handle(const BarrierCommand& c) { _event(KIND_BARRIER, QByteArray::number(c.token)); }
    void _handle(const CaptureBoundaryCommand& c)
    {
        _event(KIND_CAPTURE_BOUNDARY, QByteArray::number(c.token));
    }
    void _handle(const ObserveCommand& c) { observe_until(c.mono); }

    void _event_queued() override { events.flush(); }

    std::optional<std::int64_t> _last_reset;  // none before the first "repeat"
};

void receive_commands(PortProcessWorker& worker, int fd)
{
    pthread_setname_np(pthread_self(), "serial-commands");
    FrameReader reader(fd);
    QByteArray payload;
    try {
        while (reader.next(payload, -1) == FrameReader::Result::frame)
            worker.handle(decode_command(payload));
        worker.stop();  // the instance closed its end: the connection is over
    } catch (const std::exception& error) {
        worker.fail_link(shown_text(error));
    }
}

}  // namespace

int serve_port(const PortConfig& cfg, int command_fd, int event_fd)
{
    ignore_broken_pipe_signal();  // a closed event pipe is a write error, not the end of the process
    // Shared with the command thread, which is left blocked on its pipe when
    // the process ends and must not find the worker gone before that.
    auto worker = std::make_shared<PortProcessWorker>(cfg, event_fd);
    std::thread events([worker] { worker->events.serve(); });
    std::thread([worker, command_fd] { receive_commands(*worker, command_fd); }).detach();
    worker->run();
    events.join();
    ::close(command_fd);
    ::close(event_fd);
    return 0;
}

std::optional<int> port_process_main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], PORT_PROCESS_ARG) != 0)
        return std::nullopt;
    ::prctl(PR_SET_NAME, PORT_PROCESS_NAME);
    if (argc != 3) {
        std::fprintf(stderr, "%s: expected the port settings as the only argument\n", PORT_PROCESS_NAME);
        return 2;
    }
    PortConfig cfg;
    try {
        cfg = decode_config(QByteArrayView(argv[2], static_cast<qsizetype>(std::strlen(argv[2]))));
    } catch (const WireError& error) {
        std::fprintf(stderr, "%s: %s\n", PORT_PROCESS_NAME, error.what());
        return 2;
    }
    return serve_port(cfg, STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace nv
