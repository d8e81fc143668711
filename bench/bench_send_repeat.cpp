// A 10 ms repeat started from the send dock of a shown window, as a person
// starts it: the window on the offscreen platform over a real runtime, its
// session on a pseudo-terminal whose slave a real port process opens (this
// program started again), the master read here by a thread of its own that
// stamps each "tick\r\n" as it arrives. The window's 50 ms tick runs
// throughout. Reports how late each arrival is against a 10 ms grid placed so
// that the earliest arrival is on time (median, 99th percentile, worst) over
// 2,000 periods; target: median under 1 ms.
#include "bench_app.h"
#include "bench_support.h"
#include "serial/port_process.h"
#include "ui/forms/session_field.h"
#include "ui/send/send_dock.h"
#include "ui/widgets/buttons.h"
#include "ui/window/main_window.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nv {
namespace {

using bench::PrivateFolders;
using bench::Pty;
using bench::quantile;

using Clock = std::chrono::steady_clock;

constexpr int PERIOD_MS = 10;
constexpr int PERIODS = 2000;
const QByteArray UNIT("tick\r\n");

// Stamps every whole unit that arrives at the master.
class Arrivals {
public:
    explicit Arrivals(int fd) : _thread([this, fd] { _read(fd); }) {}
    ~Arrivals()
    {
        _stop = true;
        _thread.join();
    }
    std::size_t count() const { return _count.load(); }
    // Seconds of each arrival, valid once count() reached the number wanted.
    std::vector<double> times() const { return _times; }

private:
    void _read(int fd)
    {
        QByteArray pending;
        char buffer[4096];
        while (!_stop) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
            if (n <= 0)
                continue;
            pending.append(buffer, n);
            while (pending.size() >= UNIT.size()) {
                pending.remove(0, UNIT.size());
                if (_times.size() < PERIODS)
                    _times.push_back(now);
            }
            _count = _times.size();
        }
    }

    std::vector<double> _times;
    std::atomic<std::size_t> _count{0};
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

bool serve_until(const std::function<bool()>& done, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        QTest::qWait(5);  // the GUI thread idles between events, as in the program
    }
    return true;
}

void dock_repeat(benchmark::State& state)
{
    for (auto _ : state) {
        const PrivateFolders folders;
        Pty pty(true);
        MainWindow* window = nullptr;
        AgentRuntime runtime([&](AgentRuntime& on) {
            auto made = std::make_unique<MainWindow>(on);
            window = made.get();
            return made;
        });
        Workspace& ws = runtime.state().ws;
        Json fields = default_fields(*ws.current_window_id, pty.slave);
        fields["name"] = "bench";
        const QString sid = ws.add_session(fields).extra;
        runtime.show_gui();
        if (!window || !QTest::qWaitForWindowExposed(window)) {
            state.SkipWithError("the window did not show");
            return;
        }
        window->on_select_session(sid);
        window->toggle_connect(sid);
        if (!serve_until([&] { return ws.session(sid)->connected(); }, 20)) {
            state.SkipWithError("the session did not connect");
            return;
        }
        // Typed and ticked as a person does it.
        window->input()->setPlainText(QString::fromLatin1(UNIT.chopped(2)));
        window->repeat_spin()->setFocus();
        window->repeat_spin()->selectAll();
        QTest::keyClicks(window->repeat_spin(), QString::number(PERIOD_MS));
        Arrivals arrivals(pty.master);
        window->repeat_box()->click();
        const bool done = serve_until([&] { return arrivals.count() >= PERIODS; },
                                      PERIODS * PERIOD_MS / 1000.0 * 4);
        window->repeat_box()->click();
        if (!done) {
            state.SkipWithError("the repeat stopped early");
            runtime.close();
            return;
        }
        const std::vector<double> times = arrivals.times();
        // The grid is placed so that the earliest arrival is on time.
        std::vector<double> lateness;
        for (std::size_t i = 0; i < times.size(); ++i)
            lateness.push_back(times[i] - double(i) * PERIOD_MS / 1000.0);
        const double origin = *std::min_element(lateness.begin(), lateness.end());
        for (double& late : lateness)
            late -= origin;
        state.counters["arrivals"] = double(times.size());
        state.counters["late_median_us"] = quantile(lateness, 0.5) * 1e6;
        state.counters["late_p99_us"] = quantile(lateness, 0.99) * 1e6;
        state.counters["late_max_us"] = quantile(lateness, 1.0) * 1e6;
        runtime.close();
    }
}
BENCHMARK(dock_repeat)->Name("Send/DockRepeat10ms")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace nv

int main(int argc, char** argv)
{
    // The port processes of the runtime are this program started again.
    if (const std::optional<int> code = nv::port_process_main(argc, argv))
        return *code;
    return nv::bench::run_in_application(argc, argv);
}
