// The whole receive path of an instance, measured the way a user sees it:
// pseudo-terminal masters written by a feeder thread in whole 4 KiB writes (80-byte
// CR LF lines, every fourth one coloured), each slave opened by a real port
// process (this program started again), the session engine's tick driven here
// every 50 ms, the agent controller's journal and the records filled as in an
// instance.
//
// Every case checks that no link fails and that every byte reached both the
// journal and the records, in order (taken as each chunk is handled and after
// each tick, checked after the tick, outside every figure).
// Counters:
//   main_ms_per_MB     CPU of the thread that runs the tick (the GUI thread)
//   instance_ms_per_MB CPU of the instance, feeder thread excluded
//   port_ms_per_MB     CPU of the port processes (all their threads)
//   total_ms_per_MB    instance plus port processes
//   MB_per_s           bytes written over the time until everything arrived
// The silent case reports CPU per second of a connected session that
// receives nothing instead, and of its ticks alone (tick_ms_per_s).
//
// Sizes and rates:
//   flood_20MBps:     one port, 32 MB paced at 20 MB/s, five times (runs_whole of runs
//                     arrived whole; the worst main thread cost and the slowest rate)
//   ten_2MBps:        ten ports at 2 MB/s each
//   paced_4MBps:      one port at 4 MB/s, with and without a running capture
//   paced_200KBps/N:  N ports at 200 KB/s each
//   silent:           one connected port, nothing sent
// Duration of the paced cases: NV_BENCH_SECONDS, else 8 s (3 s with BENCH_QUICK).
#include "agent/agent_controller.h"
#include "agent/agent_pipe.h"
#include "agent/agent_runtime.h"
#include "bench_support.h"
#include "serial/port_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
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
constexpr auto FEED_STEP = 2ms;
constexpr qsizetype FEED_WRITE = 4096;
constexpr double DRAIN_SECONDS = 20;
constexpr double SILENT_SECONDS = 10;

double paced_seconds()
{
    if (const char* given = std::getenv("NV_BENCH_SECONDS"))
        return std::max(1.0, std::atof(given));
    return std::getenv("BENCH_QUICK") ? 3.0 : 8.0;
}

// CPU of every thread of this program's live child processes, in ms, from
// the scheduler's nanosecond counts (finer than the tick-based rusage).
double scan_children_cpu_ms()
{
    const std::string self = std::to_string(::getpid());
    double total_ns = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::string state, ppid;
        std::istringstream(line.substr(close + 2)) >> state >> ppid;
        if (ppid != self)
            continue;
        const std::string tasks = "/proc/" + pid + "/task";
        DIR* dir = ::opendir(tasks.c_str());
        if (!dir)
            continue;
        while (const dirent* task = ::readdir(dir)) {
            if (task->d_name[0] == '.')
                continue;
            std::ifstream schedstat(tasks + "/" + task->d_name + "/schedstat");
            double ns = 0;
            if (schedstat >> ns)
                total_ns += ns;
        }
        ::closedir(dir);
    }
    ::closedir(proc);
    return total_ns / 1e6;
}

// The same; reading all of /proc costs this process milliseconds on a busy
// machine, which go to `scan_ms` for the instance's figure to leave out.
double children_cpu_ms(double& scan_ms)
{
    const double began = thread_cpu_ms();
    const double total = scan_children_cpu_ms();
    scan_ms += thread_cpu_ms() - began;
    return total;
}

// The byte stream of one port: numbered 80-byte lines ending in CR LF, every
// fourth one wrapped in a colour.
class Pattern {
public:
    QByteArray next(qsizetype size)
    {
        while (_pending.size() - _start < size) {
            const bool coloured = _line % 4 == 3;
            QByteArray line = QByteArray::number(_line).rightJustified(10, '0') + ' ';
            const qsizetype body = 80 - 2 - line.size() - (coloured ? 9 : 0);
            if (coloured)
                line += "\x1b[32m";
            line += QByteArray(body, static_cast<char>('a' + _line % 26));
            if (coloured)
                line += "\x1b[0m";
            line += "\r\n";
            _pending += line;
            ++_line;
        }
        QByteArray out = _pending.mid(_start, size);
        _start += size;
        if (_start > 65536) {
            _pending.remove(0, _start);
            _start = 0;
        }
        return out;
    }

private:
    std::int64_t _line = 0;
    QByteArray _pending;
    qsizetype _start = 0;
};

// Compares what arrives, piece by piece, with the stream that was written.
struct StreamCheck {
    void feed(QByteArrayView piece)
    {
        intact = intact && piece == expected.next(piece.size());
        bytes += piece.size();
    }
    Pattern expected;
    std::int64_t bytes = 0;
    bool intact = true;
};

// The agent controller of an instance, with every received chunk also
// checked against the stream that was written.
class CheckingController : public CommandExecutor, public AgentSide {
public:
    explicit CheckingController(AgentHost* host) : inner(host) {}

    Json execute(const Json& command, const Json& args) override { return inner.execute(command, args); }
    void close() override { inner.close(); }
    void record_rx(const QString& sid, const QByteArray& data, const std::optional<WallTime>& when) override
    {
        inner.record_rx(sid, data, when);
        unchecked.push_back({sid, data});  // checked after the tick, outside its timing
        if (on_rx)
            on_rx();
    }
    void check()
    {
        for (const auto& [sid, data] : unchecked)
            journal[sid].feed(data);
        unchecked.clear();
    }
    void record_tx(const QString& sid, const QByteArray& data, const SerialEvent& event) override
    {
        inner.record_tx(sid, data, event);
    }
    Json record_diagnostic(const std::optional<QString>& sid, const QString& kind,
                           const DiagnosticNote& note) override
    {
        if (kind == u"io_failed" || kind == u"connect_failed")
            failures << kind + QStringLiteral(": ") + note.reason.value_or(QString());
        return inner.record_diagnostic(sid, kind, note);
    }
    void record_series_event(const QString& sid, const SerialEvent& event) override
    {
        inner.record_series_event(sid, event);
    }
    std::optional<QString> fixed_series_on(QStringView sid) const override
    {
        return inner.fixed_series_on(sid);
    }
    void cancel_series(const QString& task_id) override { inner.cancel_series(task_id); }
    void forget_agent_owned(QStringView sid) override { inner.forget_agent_owned(sid); }
    void set_host(AgentHost& host) override { inner.set_host(host); }
    bool has_background_work() const override { return inner.has_background_work(); }

    AgentController inner;
    std::vector<std::pair<QString, QByteArray>> unchecked;
    std::function<void()> on_rx;  // after each received chunk's records were made
    QHash<QString, StreamCheck> journal;
    QStringList failures;
};

QString add_session(Workspace& ws, const Pty& pty)
{
    Json fields = default_fields(*ws.current_window_id, pty.slave);
    fields["name"] = "port " + std::to_string(ws.sessions.size() + 1);
    return ws.add_session(fields).extra;
}

struct Load {
    int ports = 1;
    double rate = 0;                    // bytes per second and port
    std::optional<std::int64_t> total;  // bytes per port; else paced_seconds() of writing
    bool capture = false;
};

struct Result {
    std::int64_t bytes = 0;
    double seconds = 0;
    double main_cpu_ms = 0;
    double instance_cpu_ms = 0;
    double port_cpu_ms = 0;
    double max_tick_ms = 0;
    std::string error;
};

// Writes every port's stream at `rate` in writes of at most FEED_WRITE bytes
// until `stop` or until `total` bytes per port are written. Its own CPU time
// goes to `cpu_ms`, which the instance's figure leaves out.
void feed(const std::vector<std::unique_ptr<Pty>>& ptys, const Load& load, const std::atomic<bool>& stop,
          std::vector<std::int64_t>& written, std::atomic<bool>& finished, double& cpu_ms)
{
    const double cpu_before = thread_cpu_ms();
    std::vector<Pattern> streams(ptys.size());
    const auto start = Clock::now();
    const std::int64_t limit = load.total.value_or(std::numeric_limits<std::int64_t>::max());
    while (!stop) {
        const double due = load.rate * std::chrono::duration<double>(Clock::now() - start).count();
        bool all_done = true;
        for (std::size_t i = 0; i < ptys.size(); ++i) {
            // Whole writes only, but the last one of a total.
            std::int64_t target = std::min<std::int64_t>(limit, static_cast<std::int64_t>(due));
            if (target < limit)
                target -= (target - written[i]) % FEED_WRITE;
            while (written[i] < target) {
                const QByteArray piece = streams[i].next(
                    std::min<std::int64_t>(FEED_WRITE, target - written[i]));
                qsizetype done = 0;
                while (done < piece.size()) {
                    const ssize_t n = ::write(ptys[i]->master, piece.constData() + done, piece.size() - done);
                    if (n > 0)
                        done += n;
                    else if (n < 0 && errno == EAGAIN && !stop)
                        std::this_thread::sleep_for(FEED_STEP / 4);  // the port is behind: back-pressure
                    else if (n < 0 && errno != EINTR) {
                        written[i] += done;
                        goto out;
                    }
                }
                written[i] += piece.size();
            }
            all_done = all_done && written[i] >= limit;
        }
        if (all_done)
            break;
        std::this_thread::sleep_for(FEED_STEP);
    }
out:
    cpu_ms = thread_cpu_ms() - cpu_before;
    finished = true;
}

// An instance with one session per port, ticked here.
class Instance {
public:
    explicit Instance(int ports)
    {
        for (int i = 0; i < ports; ++i)
            ptys.push_back(std::make_unique<Pty>(true));
        runtime.stop_ticking();  // ticked below, so that each tick is timed
        auto made = std::make_unique<CheckingController>(&runtime);
        controller = made.get();
        service = std::make_unique<AgentService>(&runtime, std::move(made), folders.home.path());
        runtime.serve_agents(*service, *controller);
        // One tick may make more records than the window keeps: they are
        // taken before a later chunk could trim them, and only then, since
        // this runs within the tick's time budget.
        controller->on_rx = [this] {
            const Ring<Record>& shown = ws().windows.front().records;
            if (shown.empty() || shown.back().id - seen_record + IO_CHUNK < ws().prefs.max_lines)
                return;
            const double cpu = thread_cpu_ms();
            collect_records();
            collect_cpu_ms += thread_cpu_ms() - cpu;
        };
        ws().set_max_lines(MAX_LINES_MAX);
        for (const auto& pty : ptys) {
            sids.push_back(add_session(ws(), *pty));
            runtime.toggle_connect(sids.back());
        }
    }
    ~Instance() { runtime.close(); }

    Workspace& ws() { return runtime.state().ws; }

    void tick()
    {
        const double cpu = thread_cpu_ms();
        const auto began = Clock::now();
        runtime.engine()._on_tick();
        max_tick_ms = std::max(max_tick_ms,
                               std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        const double checked = thread_cpu_ms();
        tick_cpu_ms += checked - cpu - collect_cpu_ms;
        check_cpu_ms += collect_cpu_ms;
        collect_cpu_ms = 0;
        controller->check();
        collect_records();
        for (const auto& [sid, raw] : unchecked_records)
            records[sid].feed(raw);
        unchecked_records.clear();
        check_cpu_ms += thread_cpu_ms() - checked;
        QCoreApplication::processEvents();
    }

    bool tick_until(const std::function<bool()>& done, double seconds)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        auto next = Clock::now();
        while (!done() && Clock::now() < deadline) {
            tick();
            next += TICK;
            std::this_thread::sleep_until(next);
        }
        return done();
    }

    bool connected()
    {
        for (const QString& sid : sids)
            if (!ws().session(sid)->connected())
                return false;
        return true;
    }

    // The rx records made since the last look, oldest first, to be checked after the tick.
    void collect_records()
    {
        const Ring<Record>& shown = ws().windows.front().records;
        auto first = shown.end();
        while (first != shown.begin() && std::prev(first)->id > seen_record)
            --first;
        for (auto it = first; it != shown.end(); ++it)
            if (it->direction == u"rx")
                unchecked_records.push_back({it->session_id, it->raw});
        if (!shown.empty())
            seen_record = std::max(seen_record, shown.back().id);
    }

    std::string failures() const
    {
        return controller->failures.isEmpty()
                   ? std::string()
                   : "link failure: " + controller->failures.join(u"; ").toStdString();
    }

    PrivateFolders folders;
    std::vector<std::unique_ptr<Pty>> ptys;
    AgentRuntime runtime;
    CheckingController* controller = nullptr;
    std::unique_ptr<AgentService> service;
    std::vector<QString> sids;
    QHash<QString, StreamCheck> records;
    std::int64_t seen_record = 0;
    std::vector<std::pair<QString, QByteArray>> unchecked_records;
    double collect_cpu_ms = 0;  // within the current tick
    double tick_cpu_ms = 0;
    double check_cpu_ms = 0;  // the bench's own checks, left out of the instance's figure
    double max_tick_ms = 0;
};

Result run_stream(const Load& load)
{
    Result result;
    Instance instance(load.ports);
    if (!instance.tick_until([&] { return instance.connected(); }, 10)) {
        result.error = "a port did not open: " + instance.failures();
        return result;
    }
    if (load.capture)
        instance.runtime.capture_ui().start_capture(
            instance.folders.home.filePath(QStringLiteral("bench.uartcap")),
            QStringList(instance.sids.begin(), instance.sids.end()));

    std::vector<std::int64_t> written(instance.ptys.size(), 0);
    std::atomic<bool> stop{false}, finished{false};
    double feeder_cpu_ms = 0;
    double scan_ms = 0;
    const double instance_before = process_cpu_ms();
    const double port_before = children_cpu_ms(scan_ms);
    instance.tick_cpu_ms = 0;
    instance.check_cpu_ms = 0;
    const auto began = Clock::now();
    std::thread feeder(feed, std::cref(instance.ptys), std::cref(load), std::cref(stop), std::ref(written),
                       std::ref(finished), std::ref(feeder_cpu_ms));
    const double seconds = load.total ? 3600.0 : paced_seconds();
    instance.tick_until([&] { return finished.load() || !instance.controller->failures.isEmpty(); }, seconds);
    stop = true;
    feeder.join();
    const auto everything_arrived = [&] {
        for (std::size_t i = 0; i < instance.sids.size(); ++i)
            if (instance.controller->journal.value(instance.sids[i]).bytes < written[i])
                return !instance.controller->failures.isEmpty();
        return true;
    };
    instance.tick_until(everything_arrived, DRAIN_SECONDS);
    result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    result.port_cpu_ms = children_cpu_ms(scan_ms) - port_before;
    for (const QString& sid : instance.sids)
        instance.runtime._disconnect(sid);  // flushes what the framers still hold
    instance.tick();
    instance.runtime.capture_ui().shutdown();
    result.instance_cpu_ms = process_cpu_ms() - instance_before - feeder_cpu_ms - instance.check_cpu_ms
                             - scan_ms;
    result.main_cpu_ms = instance.tick_cpu_ms;
    result.max_tick_ms = instance.max_tick_ms;

    for (std::size_t i = 0; i < instance.sids.size(); ++i) {
        const StreamCheck journal = instance.controller->journal.value(instance.sids[i]);
        const StreamCheck shown = instance.records.value(instance.sids[i]);
        result.bytes += written[i];
        const std::string port = "port " + std::to_string(i + 1);
        if (journal.bytes != written[i] || !journal.intact)
            result.error = port + ": journal holds " + std::to_string(journal.bytes) + " of "
                           + std::to_string(written[i]) + " bytes" + (journal.intact ? "" : ", out of order");
        else if (shown.bytes != written[i] || !shown.intact)
            result.error = port + ": records hold " + std::to_string(shown.bytes) + " of "
                           + std::to_string(written[i]) + " bytes" + (shown.intact ? "" : ", out of order");
    }
    if (!instance.failures().empty())
        result.error = instance.failures();
    return result;
}

void report(benchmark::State& state, const Result& result)
{
    if (!result.error.empty()) {
        state.SkipWithError(result.error.c_str());
        return;
    }
    const double mb = static_cast<double>(result.bytes) / 1e6;
    state.counters["MB"] = mb;
    state.counters["MB_per_s"] = mb / result.seconds;
    state.counters["main_ms_per_MB"] = result.main_cpu_ms / mb;
    state.counters["instance_ms_per_MB"] = result.instance_cpu_ms / mb;
    state.counters["port_ms_per_MB"] = result.port_cpu_ms / mb;
    state.counters["total_ms_per_MB"] = (result.instance_cpu_ms + result.port_cpu_ms) / mb;
    state.counters["max_tick_ms"] = result.max_tick_ms;
}

void run(benchmark::State& state, const Load& load)
{
    Result result;
    for (auto _ : state)
        result = run_stream(load);
    report(state, result);
}

// Five streams in one benchmark run, each of which must arrive whole: as
// repetitions, the library's statistics crash when the first one failed.
void flood_20MBps(benchmark::State& state)
{
    constexpr int RUNS = 5;
    std::vector<Result> passed;
    std::string failures;
    for (auto _ : state) {
        for (int i = 1; i <= RUNS; ++i) {
            Result result = run_stream({1, 20e6, 32'000'000, false});
            if (result.error.empty())
                passed.push_back(result);
            else
                failures += "run " + std::to_string(i) + ": " + result.error + "; ";
        }
    }
    if (passed.empty()) {
        state.SkipWithError(failures.c_str());
        return;
    }
    double worst_main = 0, slowest_rate = 1e12, max_tick = 0, total = 0;
    for (const Result& result : passed) {
        const double mb = static_cast<double>(result.bytes) / 1e6;
        worst_main = std::max(worst_main, result.main_cpu_ms / mb);
        slowest_rate = std::min(slowest_rate, mb / result.seconds);
        max_tick = std::max(max_tick, result.max_tick_ms);
        total += (result.instance_cpu_ms + result.port_cpu_ms) / mb / static_cast<double>(passed.size());
    }
    state.counters["runs"] = RUNS;
    state.counters["runs_whole"] = static_cast<double>(passed.size());
    state.counters["worst_main_ms_per_MB"] = worst_main;
    state.counters["slowest_MB_per_s"] = slowest_rate;
    state.counters["max_tick_ms"] = max_tick;
    state.counters["mean_total_ms_per_MB"] = total;
    state.SetLabel(failures);
}
void ten_2MBps(benchmark::State& state) { run(state, {10, 2e6, std::nullopt, false}); }
void paced_4MBps(benchmark::State& state) { run(state, {1, 4e6, std::nullopt, state.range(0) != 0}); }
void paced_200KBps(benchmark::State& state)
{
    run(state, {static_cast<int>(state.range(0)), 2e5, std::nullopt, false});
}

// A connected session that receives nothing: CPU per second.
void silent(benchmark::State& state)
{
    for (auto _ : state) {
        Instance instance(1);
        if (!instance.tick_until([&] { return instance.connected(); }, 10)) {
            state.SkipWithError(("the port did not open: " + instance.failures()).c_str());
            return;
        }
        instance.tick_until([] { return false; }, 1);  // past the start-up
        double scan_ms = 0;
        const double instance_before = process_cpu_ms();
        const double port_before = children_cpu_ms(scan_ms);
        instance.tick_cpu_ms = 0;
        const auto began = Clock::now();
        instance.tick_until([] { return false; }, SILENT_SECONDS);
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        const double port_ms = children_cpu_ms(scan_ms) - port_before;
        const double instance_ms = process_cpu_ms() - instance_before - scan_ms;
        state.counters["tick_ms_per_s"] = instance.tick_cpu_ms / seconds;
        state.counters["instance_ms_per_s"] = instance_ms / seconds;
        state.counters["port_ms_per_s"] = port_ms / seconds;
        state.counters["total_ms_per_s"] = (instance_ms + port_ms) / seconds;
    }
}

BENCHMARK(flood_20MBps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(ten_2MBps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(paced_4MBps)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("capture")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(paced_200KBps)
    ->Arg(1)
    ->Arg(4)
    ->Arg(10)
    ->ArgName("ports")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(silent)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
