// How late a 10 ms timer on the GUI thread fires while ten pseudo-terminal
// ports are probed in the background, as the window's port scan does.
#include "serial/ports.h"
#include "serial/socat_pair.h"
#include "ui/window/main_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace nv {
namespace {

constexpr int PORTS = 10;
constexpr int TIMER_MS = 10;

void BM_TimerLatenessWhileProbing(benchmark::State& state)
{
    std::vector<std::unique_ptr<SocatPair>> pairs;
    std::vector<DeviceEntry> devices;
    // Each port name handed to the probe belongs to a pair held in `pairs`, which lives until the
    // function returns, after the last pass.
    for (int i = 0; i < PORTS; ++i) {
        pairs.push_back(std::make_unique<SocatPair>());
        devices.push_back({pairs.back()->port, QString()});
    }
    auto prober = std::make_shared<PortProbe>();
    std::vector<double> lateness;
    for (auto _ : state) {
        QEventLoop loop;
        auto* thread = new ProbeThread(devices, {}, prober);
        // Connected before the start so that no finish is missed. The signal comes from the worker
        // thread, so the quit is queued and takes effect inside `exec()` even if probing ends
        // first.
        QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
        QTimer tick;
        // The default coarse timer may drift by 5% of its interval, which would count as lateness
        // here.
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(TIMER_MS);
        QElapsedTimer clock;
        // Reset in each pass, so the gap between two passes is never taken for a late tick.
        qint64 last = -1;
        // Measured between ticks, from the first one on: each tick's delay
        // past its interval.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            // Ticks at 10.0 and 23.5 ms give 13.5 - 10 = 3.5 ms; an early tick counts as 0.
            if (last >= 0)
                lateness.push_back(std::max(0.0, (now - last) / 1e6 - TIMER_MS));
            last = now;
        });
        clock.start();
        tick.start();
        thread->start();
        loop.exec();
        tick.stop();
    }
    prober->close();
    std::sort(lateness.begin(), lateness.end());
    // A pass with fewer than two ticks adds no sample, so the list can be empty.
    if (!lateness.empty()) {
        state.counters["ticks"] = double(lateness.size());
        state.counters["p50_ms"] = lateness[lateness.size() / 2];
        // 200 samples give index 198; 50 give 49, the maximum itself.
        state.counters["p99_ms"] = lateness[std::min(lateness.size() - 1, lateness.size() * 99 / 100)];
        state.counters["max_ms"] = lateness.back();
    }
}
BENCHMARK(BM_TimerLatenessWhileProbing)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nv

int main(int argc, char** argv)
{
    // The event loop and timer in the benchmark need an application object first.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
