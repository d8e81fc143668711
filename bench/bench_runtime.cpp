// The headless runtime under a steady stream: pseudo-terminal masters written
// at a fixed rate by a feeder thread, each slave opened by a real port process
// (this program started again), the session engine's tick driven here every
// 50 ms so that each tick can be timed.
//
// Checks that no link fails and that every byte reaches both the agent journal
// and the records, in order. Reports the GUI thread's CPU time in the tick per
// MB, the whole instance's CPU time per MB (worker and bridge threads
// included, port processes not), and the tick's longest, 99th-percentile and
// mean wall time with its longest CPU time (the wall time also counts time
// the thread was preempted). The event handling of a tick stops after 8 ms.
//
//   one_port:  one port at 2 MB/s
//   ten_ports: ten ports at 200 KB/s each
//
// Duration: NV_BENCH_SECONDS, else 5 s when BENCH_QUICK is set, else 60 s.
//
//   send_to_tx: an agent's "send" through the agent controller, as the pipe
//   service calls it, until "send_status" leaves "queued" because the write's
//   "tx" result came back from the port process; 500 sends one after another
//   on one port, the tick driven without pause so that the latency of the
//   path itself is seen (the 50 ms tick adds up to one period in an
//   instance). Median and 95th percentile in ms; target: median < 5 ms.
#include "agent/agent_controller.h"
#include "agent/agent_pipe.h"
#include "agent/agent_runtime.h"
#include "bench_support.h"
#include "serial/port_process.h"
#include "text_rules.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nv {
namespace {

using bench::PrivateFolders;
using bench::process_cpu_ms;
using bench::Pty;
using bench::thread_cpu_ms;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto TICK = 50ms;
constexpr auto FEED_STEP = 5ms;
constexpr double DRAIN_SECONDS = 15;

double bench_seconds()
{
    if (const char* given = std::getenv("NV_BENCH_SECONDS"))
        return std::max(1.0, std::atof(given));
    return std::getenv("BENCH_QUICK") ? 5.0 : 60.0;
}

// The value below which `share` of `values` lie (0.5: the median, 1: the largest).
double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values.empty()
               ? 0
               : values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

// The byte stream of one port: numbered 64-byte lines ending in CR LF.
class Pattern {
public:
    QByteArray next(qsizetype size)
    {
        while (_pending.size() < size) {
            QByteArray line = QByteArray::number(_line).rightJustified(10, '0') + ' ';
            line += QByteArray(51, static_cast<char>('a' + _line % 26));
            line += "\r\n";
            _pending += line;
            ++_line;
        }
        QByteArray out = _pending.left(size);
        _pending.remove(0, size);
        return out;
    }

private:
    std::int64_t _line = 0;
    QByteArray _pending;
};

// Compares what arrives, piece by piece, with the stream that was written.
struct StreamCheck {
    void feed(const QByteArray& piece)
    {
        intact = intact && piece == expected.next(piece.size());
        bytes += piece.size();
    }
    Pattern expected;
    std::int64_t bytes = 0;
    bool intact = true;
};

class CheckingController : public CommandExecutor, public AgentSide {
public:
    Json execute(const Json&, const Json&) override { return Json::object(); }
    void record_rx(const QString& sid, const QByteArray& data, const std::optional<WallTime>&) override
    {
        journal[sid].feed(data);
    }
    void record_tx(const QString&, const QByteArray&, const SerialEvent&) override {}
    Json record_diagnostic(const std::optional<QString>&, const QString& kind,
                           const DiagnosticNote& note) override
    {
        if (kind == u"io_failed" || kind == u"connect_failed")
            failures << kind + QStringLiteral(": ") + note.reason.value_or(QString());
        return Json::object();
    }
    void record_series_event(const QString&, const SerialEvent&) override {}
    std::optional<QString> fixed_series_on(QStringView) const override { return std::nullopt; }
    void cancel_series(const QString&) override {}
    void forget_agent_owned(QStringView) override {}
    void set_host(AgentHost&) override {}
    bool has_background_work() const override { return false; }

    QHash<QString, StreamCheck> journal;
    QStringList failures;
};

// A session on the pseudo-terminal's slave, numbered in its name.
QString add_session(Workspace& ws, const Pty& pty)
{
    Json fields = default_fields(*ws.current_window_id, pty.slave);
    fields["name"] = "port " + std::to_string(ws.sessions.size() + 1);
    return ws.add_session(fields).extra;
}

struct StreamResult {
    std::int64_t bytes = 0;
    double seconds = 0;
    double tick_cpu_ms = 0;
    double process_cpu_ms = 0;
    double max_tick_ms = 0;
    double p99_tick_ms = 0;
    double max_tick_cpu_ms = 0;  // without the time the thread was not running
    double mean_tick_ms = 0;
    std::string error;
};

// Writes every port's stream at `rate` bytes per second until `stop`.
void feed(const std::vector<std::unique_ptr<Pty>>& ptys, double rate, const std::atomic<bool>& stop,
          std::vector<std::int64_t>& written)
{
    std::vector<Pattern> streams(ptys.size());
    const auto start = Clock::now();
    while (!stop) {
        const double due = rate * std::chrono::duration<double>(Clock::now() - start).count();
        for (std::size_t i = 0; i < ptys.size(); ++i) {
            const QByteArray piece = streams[i].next(
                std::max<qsizetype>(0, static_cast<qsizetype>(due) - written[i]));
            qsizetype done = 0;
            while (done < piece.size()) {
                const ssize_t n = ::write(ptys[i]->master, piece.constData() + done, piece.size() - done);
                if (n > 0)
                    done += n;
                else if (n < 0 && errno != EINTR && errno != EAGAIN)
                    return;
            }
            written[i] += piece.size();
        }
        std::this_thread::sleep_for(FEED_STEP);
    }
}

StreamResult run_stream(int ports, double rate)
{
    StreamResult result;
    const PrivateFolders folders;

    std::vector<std::unique_ptr<Pty>> ptys;
    for (int i = 0; i < ports; ++i)
        ptys.push_back(std::make_unique<Pty>());

    AgentRuntime runtime;
    runtime.stop_ticking();  // ticked below, so that each tick is timed
    auto made = std::make_unique<CheckingController>();
    CheckingController& controller = *made;
    AgentService service(&runtime, std::move(made), folders.home.path());
    runtime.serve_agents(service, controller);
    Workspace& ws = runtime.state().ws;
    ws.set_max_lines(MAX_LINES_MAX);

    std::vector<QString> sids;
    for (const auto& pty : ptys) {
        sids.push_back(add_session(ws, *pty));
        runtime.toggle_connect(sids.back());
    }

    QHash<QString, StreamCheck> records;
    std::int64_t seen_record = 0;
    std::vector<double> ticks;
    const auto tick_once = [&] {
        const double cpu = thread_cpu_ms();
        const auto began = Clock::now();
        runtime.engine()._on_tick();
        ticks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        const double used = thread_cpu_ms() - cpu;
        result.tick_cpu_ms += used;
        result.max_tick_cpu_ms = std::max(result.max_tick_cpu_ms, used);
        // The records made since the last look, oldest first.
        const Ring<Record>& shown = ws.windows.front().records;
        auto first = shown.end();
        while (first != shown.begin() && std::prev(first)->id > seen_record)
            --first;
        for (auto it = first; it != shown.end(); ++it)
            if (it->direction == u"rx")
                records[it->session_id].feed(it->raw);
        if (!shown.empty())
            seen_record = std::max(seen_record, shown.back().id);
        QCoreApplication::processEvents();
    };
    const auto tick_until = [&](const std::function<bool()>& done, double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        auto next = Clock::now();
        while (!done() && Clock::now() < deadline) {
            tick_once();
            next += TICK;
            std::this_thread::sleep_until(next);
        }
        return done();
    };
    const auto all_connected = [&] {
        for (const QString& sid : sids)
            if (!ws.session(sid)->connected())
                return false;
        return true;
    };
    if (!tick_until(all_connected, 10)) {
        result.error = "a port did not open: " + controller.failures.join(u"; ").toStdString();
        return result;
    }

    std::vector<std::int64_t> written(ptys.size(), 0);
    std::atomic<bool> stop{false};
    const double seconds = bench_seconds();
    const double cpu_before = process_cpu_ms();
    const auto began = Clock::now();
    std::thread feeder(feed, std::cref(ptys), rate, std::cref(stop), std::ref(written));
    tick_until([] { return false; }, seconds);
    stop = true;
    feeder.join();
    const auto everything_journalled = [&] {
        for (std::size_t i = 0; i < sids.size(); ++i)
            if (controller.journal.value(sids[i]).bytes < written[i])
                return false;
        return true;
    };
    tick_until(everything_journalled, DRAIN_SECONDS);
    result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    result.process_cpu_ms = process_cpu_ms() - cpu_before;
    for (const QString& sid : sids)
        runtime._disconnect(sid);  // flushes what the framers still hold
    tick_once();

    double sum = 0;
    for (const double tick : ticks) {
        sum += tick;
        result.max_tick_ms = std::max(result.max_tick_ms, tick);
    }
    result.mean_tick_ms = ticks.empty() ? 0 : sum / static_cast<double>(ticks.size());
    result.p99_tick_ms = percentile(ticks, 0.99);
    for (std::size_t i = 0; i < sids.size(); ++i) {
        const StreamCheck journal = controller.journal.value(sids[i]);
        const StreamCheck shown = records.value(sids[i]);
        result.bytes += written[i];
        if (journal.bytes != written[i] || !journal.intact)
            result.error = "port " + std::to_string(i + 1) + ": journal holds "
                           + std::to_string(journal.bytes) + " of " + std::to_string(written[i]) + " bytes"
                           + (journal.intact ? "" : ", out of order");
        else if (shown.bytes != written[i] || !shown.intact)
            result.error = "port " + std::to_string(i + 1) + ": records hold " + std::to_string(shown.bytes)
                           + " of " + std::to_string(written[i]) + " bytes"
                           + (shown.intact ? "" : ", out of order");
    }
    if (!controller.failures.isEmpty())
        result.error = "link failure: " + controller.failures.join(u"; ").toStdString();
    runtime.close();
    return result;
}

void report(benchmark::State& state, const StreamResult& result)
{
    if (!result.error.empty()) {
        state.SkipWithError(result.error.c_str());
        return;
    }
    const double mb = static_cast<double>(result.bytes) / 1e6;
    state.counters["MB"] = mb;
    state.counters["MB_per_s"] = mb / result.seconds;
    state.counters["tick_cpu_ms_per_MB"] = result.tick_cpu_ms / mb;
    state.counters["process_cpu_ms_per_MB"] = result.process_cpu_ms / mb;
    state.counters["max_tick_ms"] = result.max_tick_ms;
    state.counters["p99_tick_ms"] = result.p99_tick_ms;
    state.counters["max_tick_cpu_ms"] = result.max_tick_cpu_ms;
    state.counters["mean_tick_ms"] = result.mean_tick_ms;
}

void one_port(benchmark::State& state)
{
    StreamResult result;
    for (auto _ : state)
        result = run_stream(1, 2e6);
    report(state, result);
}

void ten_ports(benchmark::State& state)
{
    StreamResult result;
    for (auto _ : state)
        result = run_stream(10, 2e5);
    report(state, result);
}

// ---- send to tx result ------------------------------------------------------------------

constexpr int SENDS = 500;
constexpr double SEND_WAIT_SECONDS = 5;

struct SendResult {
    std::vector<double> ms;  // one per send, in order
    std::string error;
};

// Reads what the port process wrote, so the pseudo-terminal never fills.
void drain(int master)
{
    char buffer[4096];
    while (::read(master, buffer, sizeof buffer) > 0) {
    }
}

SendResult run_sends()
{
    SendResult result;
    const PrivateFolders folders;
    const Pty pty;
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);

    AgentRuntime runtime;
    runtime.stop_ticking();  // ticked below without pause
    auto made = std::make_unique<AgentController>(&runtime);
    AgentController& controller = *made;
    AgentService service(&runtime, std::move(made), folders.home.path());
    runtime.serve_agents(service, controller);
    const auto tick = [&] {
        runtime.engine()._on_tick();
        QCoreApplication::processEvents();
    };
    const auto tick_until = [&](const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(SEND_WAIT_SECONDS);
        while (!done() && Clock::now() < deadline)
            tick();
        return done();
    };

    const QString sid = add_session(runtime.state().ws, pty);
    runtime.toggle_connect(sid);
    if (!tick_until([&] { return runtime.state().ws.session(sid)->connected(); })) {
        result.error = "the port did not open: " + runtime.state().ws.session(sid)->fail_reason.toStdString();
        return result;
    }

    const Json send_args{{"session_id", utf8(sid)}, {"text", "ping"}};
    for (int i = 0; i < SENDS; ++i) {
        drain(pty.master);
        const auto began = Clock::now();
        const Json queued = controller.execute(Json("send"), send_args);
        if (queued.value("ok", false) != true) {
            result.error = "send refused: " + queued.dump();
            break;
        }
        const Json status_args{{"operation_id", queued["operation_id"]}};
        Json status;
        tick_until([&] {
            status = controller.execute(Json("send_status"), status_args);
            return status["status"] != "queued";
        });
        result.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        if (status["status"] != "complete") {
            result.error = "send " + std::to_string(i + 1) + " ended " + status.dump();
            break;
        }
    }
    runtime.close();
    return result;
}

void send_to_tx(benchmark::State& state)
{
    SendResult result;
    for (auto _ : state)
        result = run_sends();
    if (!result.error.empty()) {
        state.SkipWithError(result.error.c_str());
        return;
    }
    state.counters["sends"] = static_cast<double>(result.ms.size());
    state.counters["median_ms"] = percentile(result.ms, 0.5);
    state.counters["p95_ms"] = percentile(result.ms, 0.95);
    state.counters["max_ms"] = percentile(result.ms, 1.0);
}

BENCHMARK(one_port)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(ten_ports)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(send_to_tx)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace nv

int main(int argc, char** argv)
{
    // The port processes of the runtime are this program started again.
    if (const std::optional<int> code = nv::port_process_main(argc, argv))
        return *code;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
