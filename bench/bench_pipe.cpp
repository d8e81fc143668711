// Round trips of "status" over the agent pipe against a background instance
// started for the run in folders of its own: one client at a time (the
// median round trip; target < 2 ms) and eight clients at once (requests per
// second; target >= 1000/s). Each request is a full client call: connect,
// write the line, read the answer, close.
//
// The instance is the Norvane program beside the bench folder, or NORVANE_PROGRAM.

#include "agent/agent_pipe.h"
#include "clock.h"
#include "pipe/agent_client.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// A background instance for the whole run, shut down at its end.
class BenchInstance {
public:
    BenchInstance()
    {
        QFile::setPermissions(_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtime.path()));
        qputenv("KELDRIN_HOME", QFile::encodeName(_home.path()));
        qputenv("KELDRIN_SHARED_HOME", QFile::encodeName(_home.path()));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QString program = qEnvironmentVariable("NORVANE_PROGRAM");
        if (program.isEmpty())
            program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../Norvane"));
        _process.start(program, {QStringLiteral("--agent-background")});
        const double deadline = nv::monotonic_seconds() + 15;
        while (!_ready && nv::monotonic_seconds() < deadline) {
            try {
                _ready = client().request(QStringLiteral("status")).value("ok", nv::Json()) == true;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!_ready)
            std::fprintf(stderr, "no background instance answered (%s)\n", qPrintable(program));
    }
    ~BenchInstance()
    {
        try {
            client().request(QStringLiteral("shutdown"));
        } catch (const std::exception&) {
        }
        if (!_process.waitForFinished(5000))
            _process.kill();
    }

    bool ready() const { return _ready; }
    nv::AgentClient client() const
    {
        return nv::AgentClient({.auto_start = false, .home = _home.path(), .instance_id = {}});
    }

private:
    QTemporaryDir _runtime, _home;
    QProcess _process;
    bool _ready = false;
};

BenchInstance* instance = nullptr;

void BM_StatusRoundTrip(benchmark::State& state)
{
    if (!instance->ready()) {
        state.SkipWithError("no instance");
        return;
    }
    const nv::AgentClient client = instance->client();
    std::vector<double> round_trips;
    for (auto _ : state) {
        const double start = nv::monotonic_seconds();
        benchmark::DoNotOptimize(client.request(QStringLiteral("status")));
        round_trips.push_back(nv::monotonic_seconds() - start);
    }
    std::nth_element(round_trips.begin(), round_trips.begin() + round_trips.size() / 2, round_trips.end());
    state.counters["median_ms"] = round_trips[round_trips.size() / 2] * 1000;
}
BENCHMARK(BM_StatusRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StatusConcurrentClients(benchmark::State& state)
{
    if (!instance->ready()) {
        state.SkipWithError("no instance");
        return;
    }
    const nv::AgentClient client = instance->client();
    for (auto _ : state)
        benchmark::DoNotOptimize(client.request(QStringLiteral("status")));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusConcurrentClients)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchInstance running;
    instance = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    instance = nullptr;
    return 0;
}
