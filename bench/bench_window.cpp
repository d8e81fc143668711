// The main window over a real runtime, on the offscreen platform (no X
// server here), with its sessions on socat pseudo-terminal pairs whose
// ports are real port processes (this program started again):
//
// Window/Start: from opening the runtime's window to its first paint.
// Window/ThemeSwitch, Window/LanguageSwitch: one switch of the whole window
//   (two sessions in the rail, a reader holding 3,000 lines), posted events
//   and the reader's redraw of its rows included.
// Window/Stream2MBps: one port at 2 MB/s of 80-byte lines into the visible
//   reader for 8 s, then the same stream into a headless runtime: whether
//   every byte and line arrived, the GUI thread's CPU per MB of each and
//   their ratio, and how late a 10 ms timer on the GUI thread fires.
// Window/TenPorts: ten ports at 200 KB/s each for 8 s, one shown: each in a
//   display window of its own and the first one's shown (window_each:1), or
//   all ten in the shown window (window_each:0); the window's tick duration
//   against its 8 ms budget, and the same timer.
#include "agent/agent_runtime.h"
#include "bench_app.h"
#include "bench_support.h"
#include "serial/port_process.h"
#include "serial/socat_pair.h"
#include "ui/window/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace nv {
namespace {

using bench::PrivateFolders;
using bench::quantile;
using bench::thread_cpu_ms;

using Clock = std::chrono::steady_clock;

constexpr int LINE_BYTES = 80;
constexpr double STREAM_SECONDS = 8;
constexpr int TIMER_MS = 10;

// One 80-byte received line, CR LF included.
QByteArray line(int seq)
{
    QByteArray text = "adc0=0x1F3A adc1=0x0042 temp=23.5C hum=41% state=RUN err=0 seq="
                      + QByteArray::number(seq);
    text = text.leftJustified(LINE_BYTES - 2, ' ', true);
    return text + "\r\n";
}

bool serve_until(const std::function<bool()>& done, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// A runtime (with or without its window) whose sessions sit on socat pairs.
class Stand {
public:
    // With `window_each`, every session but the first gets a display window
    // of its own, so only the first one's records are shown.
    Stand(int ports, bool windowed, bool window_each = false)
    {
        QStringList names;
        for (int i = 0; i < ports; ++i) {
            pairs.push_back(std::make_unique<SocatPair>());
            names << pairs.back()->port;
        }
        qputenv("KELDRIN_EXTRA_PORTS", QFile::encodeName(names.join(QLatin1Char(':'))));
        WindowFactory factory;
        if (windowed)
            factory = [this](AgentRuntime& on) {
                auto made = std::make_unique<MainWindow>(on);
                window = made.get();
                return made;
            };
        runtime = std::make_unique<AgentRuntime>(factory);
        Workspace& ws = runtime->state().ws;
        const QString shown = *ws.current_window_id;
        for (int i = 0; i < ports; ++i) {
            const QString window = window_each && i > 0 ? ws.add_window().extra : shown;
            Json fields = default_fields(window, names[i]);
            fields["name"] = "dev" + std::to_string(i);
            sids << ws.add_session(fields).extra;
        }
    }
    ~Stand()
    {
        runtime->close();
        runtime.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Stand(const Stand&) = delete;
    Stand& operator=(const Stand&) = delete;

    Workspace& ws() { return runtime->state().ws; }

    bool show()
    {
        runtime->show_gui();
        return window && QTest::qWaitForWindowExposed(window);
    }

    bool connect_all()
    {
        for (const QString& sid : sids)
            runtime->engine().toggle_connect(sid);
        return serve_until(
            [&] {
                return std::all_of(sids.begin(), sids.end(),
                                   [&](const QString& sid) { return ws().session(sid)->connected(); });
            },
            30);
    }

    std::int64_t rx_bytes()
    {
        std::int64_t total = 0;
        for (const QString& sid : sids)
            total += ws().session(sid)->rx_bytes;
        return total;
    }

    PrivateFolders folders;
    std::vector<std::unique_ptr<SocatPair>> pairs;
    std::unique_ptr<AgentRuntime> runtime;
    MainWindow* window = nullptr;
    QStringList sids;
};

// Writes 80-byte lines to every pair's peer at `rate` bytes per second each,
// in 10 ms slices, for `seconds`.
class Writer {
public:
    Writer(std::vector<std::unique_ptr<SocatPair>>& pairs, double rate, double seconds)
        : _thread([this, &pairs, rate, seconds] { _write(pairs, rate, seconds); })
    {
    }
    ~Writer() { _thread.join(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool done() const { return _done.load(); }
    std::int64_t bytes() const { return _bytes.load(); }
    std::int64_t lines() const { return _lines.load(); }

private:
    void _write(std::vector<std::unique_ptr<SocatPair>>& pairs, double rate, double seconds)
    {
        const auto start = Clock::now();
        const auto slice = std::chrono::milliseconds(10);
        const int per_slice = std::max(1, static_cast<int>(rate / 100 / LINE_BYTES));
        int seq = 0;
        for (auto next = start; next - start < std::chrono::duration<double>(seconds); next += slice) {
            QByteArray chunk;
            for (int i = 0; i < per_slice; ++i)
                chunk += line(seq++);
            for (auto& pair : pairs)
                pair->write(chunk);
            _bytes += chunk.size() * static_cast<std::int64_t>(pairs.size());
            _lines += per_slice * static_cast<std::int64_t>(pairs.size());
            std::this_thread::sleep_until(next + slice);
        }
        _done = true;
    }

    std::atomic<std::int64_t> _bytes{0}, _lines{0};
    std::atomic<bool> _done{false};
    std::thread _thread;
};

// How late a 10 ms precise timer on the GUI thread fires past its interval.
class Lateness {
public:
    Lateness()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(TIMER_MS);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            if (_last >= 0)
                _late.push_back(std::max(0.0, double(now - _last) / 1e6 - TIMER_MS));
            _last = now;
        });
        _clock.start();
        _timer.start();
    }
    void report(benchmark::State& state, const std::string& prefix) const
    {
        state.counters[prefix + "p50_ms"] = quantile(_late, 0.5);
        state.counters[prefix + "p99_ms"] = quantile(_late, 0.99);
        state.counters[prefix + "max_ms"] = quantile(_late, 1.0);
    }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
    std::vector<double> _late;
};

// Catches the first paint of any widget of `window`, from the start of the
// clock.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && painted_ms < 0 && watched->isWidgetType())
            painted_ms = double(clock.nsecsElapsed()) / 1e6;
        return false;
    }
    QElapsedTimer clock;
    double painted_ms = -1;
};

void start(benchmark::State& state)
{
    std::vector<double> times;
    for (auto _ : state) {
        Stand stand(0, true);
        FirstPaint paint;
        qApp->installEventFilter(&paint);
        paint.clock.start();
        stand.runtime->show_gui();
        const bool painted = serve_until([&] { return paint.painted_ms >= 0; }, 20);
        qApp->removeEventFilter(&paint);
        if (!painted) {
            state.SkipWithError("the window was not painted");
            return;
        }
        times.push_back(paint.painted_ms);
        state.SetIterationTime(paint.painted_ms / 1e3);
    }
    state.counters["first_paint_ms_median"] = quantile(times, 0.5);
    state.counters["first_paint_ms_max"] = quantile(times, 1.0);
}
BENCHMARK(start)->Name("Window/Start")->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

// A shown window with two sessions in the rail, the first connected with
// 3,000 lines in its reader.
bool filled(Stand& stand)
{
    stand.ws().prefs.max_lines = 5000;
    if (!stand.show())
        return false;
    stand.runtime->engine().toggle_connect(stand.sids[0]);
    if (!serve_until([&] { return stand.ws().session(stand.sids[0])->connected(); }, 30))
        return false;
    stand.window->on_select_session(stand.sids[0]);
    const std::int64_t before = stand.ws().last_record_id();
    QByteArray lines;
    for (int i = 0; i < 3000; ++i)
        lines += line(i);
    stand.pairs[0]->write(lines);
    return serve_until([&] { return stand.ws().last_record_id() - before >= 3000; }, 30);
}

void switch_all(benchmark::State& state, const std::function<void(MainWindow&, int)>& change)
{
    Stand stand(2, true);
    if (!filled(stand)) {
        state.SkipWithError("the window did not fill");
        return;
    }
    std::vector<double> times;
    int turn = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        change(*stand.window, turn++);
        QApplication::processEvents();
        // The reader redraws its rows at the next tick; the switch is done
        // when it has.
        if (stand.window->view_dirty) {
            stand.window->sync_view();
            stand.window->view_dirty = false;
        }
        stand.window->repaint();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        times.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["switch_ms_median"] = quantile(times, 0.5);
    state.counters["switch_ms_max"] = quantile(times, 1.0);
}

void theme_switch(benchmark::State& state)
{
    switch_all(state, [](MainWindow& w, int turn) {
        w.set_theme(turn % 2 ? QStringLiteral("dark") : QStringLiteral("light"), false);
    });
}
BENCHMARK(theme_switch)
    ->Name("Window/ThemeSwitch")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void language_switch(benchmark::State& state)
{
    switch_all(state, [](MainWindow& w, int turn) {
        w.set_language(turn % 2 ? QStringLiteral("zh") : QStringLiteral("en"));
    });
}
BENCHMARK(language_switch)
    ->Name("Window/LanguageSwitch")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

struct StreamFigures {
    bool ok = false;
    double cpu_ms_per_mb = 0;
    std::int64_t written = 0, received = 0, lines = 0, records = 0;
};

// Streams `rate` bytes per second into each of the stand's ports until every
// byte arrived, the GUI thread serving events meanwhile.
// `started` runs once every port is open, right before the stream begins.
StreamFigures stream(Stand& stand, double rate, const std::function<void()>& started = {})
{
    StreamFigures figures;
    if (!stand.connect_all())
        return figures;
    if (started)
        started();
    const std::int64_t records_before = stand.ws().last_record_id();
    const std::int64_t rx_before = stand.rx_bytes();
    const double cpu_before = (thread_cpu_ms() / 1e3);
    {
        Writer writer(stand.pairs, rate, STREAM_SECONDS);
        figures.ok = serve_until(
            [&] { return writer.done() && stand.rx_bytes() - rx_before >= writer.bytes(); },
            STREAM_SECONDS * 4);
        figures.written = writer.bytes();
        figures.lines = writer.lines();
    }
    figures.cpu_ms_per_mb = ((thread_cpu_ms() / 1e3) - cpu_before) * 1e3 / (double(figures.written) / 1e6);
    figures.received = stand.rx_bytes() - rx_before;
    // The last lines wait for the framer's idle cut or the next tick.
    serve_until([&] { return stand.ws().last_record_id() - records_before >= figures.lines; }, 10);
    figures.records = stand.ws().last_record_id() - records_before;
    return figures;
}

void stream_2mbps(benchmark::State& state)
{
    constexpr double RATE = 2e6;
    for (auto _ : state) {
        StreamFigures shown, headless;
        {
            Stand stand(1, true);
            if (!stand.show()) {
                state.SkipWithError("the window did not show");
                return;
            }
            stand.window->on_select_session(stand.sids[0]);
            const Lateness lateness;
            shown = stream(stand, RATE);
            lateness.report(state, "timer_");
        }
        {
            Stand stand(1, false);
            headless = stream(stand, RATE);
        }
        if (!shown.ok || !headless.ok)
            state.SkipWithError("bytes were lost");
        state.counters["written_mb"] = double(shown.written) / 1e6;
        state.counters["lost_bytes"] = double(shown.written - shown.received);
        state.counters["lines"] = double(shown.lines);
        state.counters["records"] = double(shown.records);
        state.counters["headless_lost_bytes"] = double(headless.written - headless.received);
        state.counters["cpu_ms_per_mb_shown"] = shown.cpu_ms_per_mb;
        state.counters["cpu_ms_per_mb_headless"] = headless.cpu_ms_per_mb;
        state.counters["cpu_ratio"] = shown.cpu_ms_per_mb / headless.cpu_ms_per_mb;
    }
}
BENCHMARK(stream_2mbps)->Name("Window/Stream2MBps")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Times the window's tick from the delivery of its timer event to the end of
// its timeout's handlers (this one is connected last).
class TickClock : public QObject {
public:
    explicit TickClock(QTimer& tick) : _tick(tick)
    {
        tick.installEventFilter(this);
        _connection = QObject::connect(&tick, &QTimer::timeout, [this] {
            if (_started >= 0)
                durations.push_back(double(_clock.nsecsElapsed() - _started) / 1e6);
            _started = -1;
        });
        _clock.start();
    }
    ~TickClock() override
    {
        QObject::disconnect(_connection);
        _tick.removeEventFilter(this);
    }
    TickClock(const TickClock&) = delete;
    TickClock& operator=(const TickClock&) = delete;

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            _started = _clock.nsecsElapsed();
        return false;
    }

    std::vector<double> durations;

private:
    QTimer& _tick;
    QMetaObject::Connection _connection;
    QElapsedTimer _clock;
    qint64 _started = -1;
};

void ten_ports(benchmark::State& state)
{
    constexpr double RATE = 200e3;
    for (auto _ : state) {
        Stand stand(10, true, state.range(0) != 0);
        if (!stand.show()) {
            state.SkipWithError("the window did not show");
            return;
        }
        stand.window->on_select_session(stand.sids[0]);
        TickClock ticks(*stand.window->tick());
        const Lateness lateness;
        // The ticks that open the ten ports are not part of the stream.
        const StreamFigures figures = stream(stand, RATE, [&] { ticks.durations.clear(); });
        if (!figures.ok)
            state.SkipWithError("bytes were lost");
        lateness.report(state, "timer_");
        state.counters["ticks"] = double(ticks.durations.size());
        state.counters["tick_p50_ms"] = quantile(ticks.durations, 0.5);
        state.counters["tick_p99_ms"] = quantile(ticks.durations, 0.99);
        state.counters["tick_max_ms"] = quantile(ticks.durations, 1.0);
        state.counters["written_mb"] = double(figures.written) / 1e6;
        state.counters["lost_bytes"] = double(figures.written - figures.received);
        state.counters["lines"] = double(figures.lines);
        state.counters["records"] = double(figures.records);
    }
}
BENCHMARK(ten_ports)
    ->Name("Window/TenPorts")
    ->Arg(1)
    ->Arg(0)
    ->ArgName("window_each")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace nv

int main(int argc, char** argv)
{
    // The port processes of the runtime are this program started again.
    if (const std::optional<int> code = nv::port_process_main(argc, argv))
        return *code;
    return nv::bench::run_in_application(argc, argv);
}
