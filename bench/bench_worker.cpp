// Repeat timing of the serial worker on a socat pseudo-terminal pair: a 10 ms
// periodic repeat over 10,000 periods. Reports how late each write started
// after its due time (median, 99th percentile, worst), the drift (median
// lateness of the last thousand periods minus that of the first thousand),
// the largest distance of a due time from the ideal grid, and the periods skipped.
#include "serial/serial_worker.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

// Runs a SerialWorker on one end of a socat pair while a second thread empties the other end, and
// turns the worker's events into counters. BM_RepeatGrid creates the folder, pair, drain and
// worker in that order, so they are destroyed in reverse and socat outlives both users of its
// devices. run_repeat takes events from the worker's inbox on the benchmark thread and returns
// plain figures, which are evaluated after the worker has stopped. Times are held in seconds and
// reported in microseconds.
extern char** environ;

namespace nv {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t PERIOD_MS = 10;

// A socat pair "a" (the port) and "b" (the peer), ended with SIGKILL.
class SocatPair {
public:
    explicit SocatPair(const QTemporaryDir& dir)
        : a(dir.filePath(QStringLiteral("a"))), b(dir.filePath(QStringLiteral("b")))
    {
        const std::string args[] = {"socat", "pty,raw,echo=0,link=" + a.toStdString(),
                                    "pty,raw,echo=0,link=" + b.toStdString()};
        // posix_spawnp wants mutable pointers and a closing null. They point into args, which
        // therefore has to live until the call returns.
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // On failure the pid must not stay positive, since ready() and the destructor both test
        // for that.
        if (::posix_spawnp(&_pid, "socat", nullptr, nullptr, argv.data(), environ) != 0)
            _pid = -1;
        // socat creates the links some time after the spawn, so this polls for both, up to 5000
        // times with 1 ms sleeps.
        for (int i = 0; i < 5000 && !(QFileInfo::exists(a) && QFileInfo::exists(b)); ++i)
            std::this_thread::sleep_for(1ms);
    }
    ~SocatPair()
    {
        // The guard matters: kill with pid -1 would signal every process the user may signal.
        // waitpid then reaps the child so no zombie remains.
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    bool ready() const { return _pid > 0 && QFileInfo::exists(b); }

    const QString a;
    const QString b;

private:
    pid_t _pid = -1;
};

// Reads and discards what the peer end receives until told to stop.
class PeerDrain {
public:
    explicit PeerDrain(const QString& device)
        : _fd(::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)),
          _thread([this] { run(); })
    {
    }
    ~PeerDrain()
    {
        // The order matters: the flag ends the loop, the join waits for it, and only then is the
        // descriptor closed, so the thread never polls a closed or reused number.
        _running = false;
        _thread.join();
        if (_fd >= 0)
            ::close(_fd);
    }
    PeerDrain(const PeerDrain&) = delete;
    PeerDrain& operator=(const PeerDrain&) = delete;

private:
    void run()
    {
        char buffer[4096];
        while (_running && _fd >= 0) {
            // The 20 ms timeout bounds how long a stop request goes unnoticed on a quiet line.
            // EAGAIN just means another round; other read errors end the thread.
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && ::read(_fd, buffer, sizeof buffer) < 0 && errno != EAGAIN)
                return;
        }
    }

    const int _fd;
    std::atomic<bool> _running{true};
    // Declared last so that _fd and _running are initialised before the thread starts using them.
    std::thread _thread;
};

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    // Rounds down to a rank from 0 to size - 1. With 10,000 values, 0.5 gives index 4999, 0.99
    // gives 9899 and 1.0 gives 9999, the maximum. nth_element reorders only this by-value copy, so
    // the caller keeps its period order.
    const auto index = static_cast<std::size_t>(std::floor(q * static_cast<double>(values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

struct Timing {
    std::vector<double> lateness;  // seconds from due time to write start, in period order
    double grid_error = 0;         // largest distance of a due time from the ideal grid
    // Counts periods, not events; one event can report several.
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
};

// Runs the repeat until `periods` were written or skipped.
Timing run_repeat(SerialWorker& worker, std::int64_t periods)
{
    Timing timing;
    const double period = PERIOD_MS / 1000.0;
    worker.set_repeat("tick\r\n", PERIOD_MS);
    std::optional<double> first_due;
    // Written and skipped periods both count, so the loop ends even when the worker falls behind.
    // A skip can overshoot: 9,998 plus 5 ends it at 10,003.
    std::int64_t seen = 0;
    while (seen < periods) {
        std::optional<SerialEvent> event = worker.inbox.take_wait(5.0);
        // No event within the wait, or a failure event, ends the run early; the figures gathered
        // so far are still returned.
        if (!event || event->kind == KIND_REPEAT_FAILED || event->kind == KIND_FAILED) {
            ++timing.failed;
            break;
        }
        if (event->kind == KIND_REPEAT_SKIPPED) {
            timing.skipped += event->skipped_periods;
            seen += event->skipped_periods;
        }
        if (event->kind != KIND_TX || !event->request || !event->request->scheduled_mono)
            continue;
        const WriteRequest& request = *event->request;
        // The first due time is the origin of the grid, so its own error is zero.
        if (!first_due)
            first_due = request.scheduled_mono;
        // A due time 0.0302 s after the first is 3.02 steps, 0.02 from the nearest whole one,
        // giving an error of 0.0002 s. Skipped periods add whole steps and so no error.
        const double steps = (*request.scheduled_mono - *first_due) / period;
        timing.grid_error = std::max(timing.grid_error, std::abs(steps - std::round(steps)) * period);
        timing.lateness.push_back(request.started_mono.value_or(0) - *request.scheduled_mono);
        ++seen;
    }
    worker.stop_repeat();
    return timing;
}

void BM_RepeatGrid(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty()) {
        state.SkipWithError("socat is not installed");
        return;
    }
    const std::int64_t periods = state.range(0);
    for (auto _ : state) {
        QTemporaryDir dir;
        SocatPair pair(dir);
        if (!pair.ready()) {
            state.SkipWithError("socat made no pair");
            return;
        }
        // Opened before the worker starts, so the peer is being read from the first write on.
        PeerDrain drain(pair.b);
        PortConfig cfg;
        cfg.port = pair.a;
        cfg.baud = 115200;
        SerialWorker worker(cfg);
        worker.start();
        const Timing timing = run_repeat(worker, periods);
        worker.stop();
        worker.wait();

        // Clamped for short runs: below 2,000 writes the two windows overlap, and at 1,000 or
        // fewer they are identical and the drift is 0. With no writes, quantile returns 0 for
        // both.
        const std::size_t tail = std::min<std::size_t>(1000, timing.lateness.size());
        const std::vector<double> first(timing.lateness.begin(),
                                        timing.lateness.begin() + static_cast<std::ptrdiff_t>(tail));
        const std::vector<double> last(timing.lateness.end() - static_cast<std::ptrdiff_t>(tail),
                                       timing.lateness.end());
        state.counters["writes"] = static_cast<double>(timing.lateness.size());
        state.counters["skipped"] = static_cast<double>(timing.skipped);
        state.counters["failed"] = static_cast<double>(timing.failed);
        state.counters["late_median_us"] = quantile(timing.lateness, 0.5) * 1e6;
        state.counters["late_p99_us"] = quantile(timing.lateness, 0.99) * 1e6;
        state.counters["late_max_us"] = quantile(timing.lateness, 1.0) * 1e6;
        // Medians of 60 us at the start and 75 us at the end give 15; a positive value means
        // writes start later as the run goes on.
        state.counters["drift_us"] = (quantile(last, 0.5) - quantile(first, 0.5)) * 1e6;
        state.counters["grid_error_us"] = timing.grid_error * 1e6;
    }
}
// 10,000 periods of 10 ms take about 100 s, hence the single iteration. Real time is used because
// the benchmark thread mostly waits.
BENCHMARK(BM_RepeatGrid)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace nv
