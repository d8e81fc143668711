#include "serial/port_process.h"

#include "serial/port_wire.h"
#include "serial/serial_worker.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace nv {
namespace {

constexpr std::size_t EVENT_BATCH = 64;  // events per pipe write while a backlog waits
constexpr QStringView TEXT_SEND_REFUSED(u"后台发送容量不足或连接正在停止，本次请求未执行");

// The worker of the port process, with the handling of each command.
class PortProcessWorker final : public SerialWorker {
public:
    using SerialWorker::SerialWorker;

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

void send_events(SerialWorker& worker, int fd)
{
    pthread_setname_np(pthread_self(), "serial-events");
    for (;;) {
        std::vector<SerialEvent> batch;
        batch.push_back(*worker.inbox.take_wait(std::nullopt));
        if (batch.front().kind != KIND_CLOSED) {
            for (SerialEvent& event : worker.inbox.take_batch(EVENT_BATCH - 1))
                batch.push_back(std::move(event));
        }
        QByteArray out;
        bool closed = false;
        for (const SerialEvent& event : batch) {
            out += encode_event(event);
            if ((closed = event.kind == KIND_CLOSED))
                break;  // "closed" is the last message; nothing follows it
        }
        if (!write_all(fd, out)) {
            worker.stop();
            return;
        }
        if (closed)
            return;
    }
}

}  // namespace

int serve_port(const PortConfig& cfg, int command_fd, int event_fd)
{
    ignore_broken_pipe_signal();  // a closed event pipe is a write error, not the end of the process
    // Shared with the command thread, which is left blocked on its pipe when
    // the process ends and must not find the worker gone before that.
    auto worker = std::make_shared<PortProcessWorker>(cfg);
    std::thread events([worker, event_fd] { send_events(*worker, event_fd); });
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
