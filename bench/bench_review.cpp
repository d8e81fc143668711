// The capture review window on a capture of 1,000,000 events: the time from
// opening the file to its first page shown, how late a 10 ms timer of the
// GUI thread runs while a search for a missing needle reads in the
// background, and how soon a cancelled search stops. The capture is written
// once by the capture writer and kept in NV_BENCH_DIR (default: the
// temporary folder), as the capture benchmarks keep theirs.
#include "ui/appearance/fonts.h"
#include "ui/capture/capture_review.h"
#include "ui/capture/capture_ui.h"
#include "ui/capture_host.h"
#include "ui/widgets/buttons.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace nv;
using namespace Qt::StringLiterals;

// At 64 bytes an event this makes 64 MB of payload.
constexpr std::int64_t EVENTS = 1000000;
constexpr qsizetype EVENT_BYTES = 64;

// Builds an event from its number alone, always 64 bytes long. For n = 5 the head is "T=5 adc=2731
// " (39595 % 4096), 13 bytes; letters from 's' on, as (13 + 5) % 26 is 18, fill it to 62, and CR
// LF completes it.
QByteArray line_of(std::int64_t n)
{
    QByteArray line = "T=" + QByteArray::number(n) + " adc=" + QByteArray::number(n * 7919 % 4096) + " ";
    while (line.size() < EVENT_BYTES - 2)
        line += static_cast<char>('a' + (line.size() + n) % 26);
    line.truncate(EVENT_BYTES - 2);
    return line + "\r\n";
}

// Returns the path of the capture, writing it on the first call. Existence is the only test, so
// after a change to EVENTS or line_of the kept file must be deleted by hand.
QString review_capture()
{
    const QString folder = qEnvironmentVariableIsEmpty("NV_BENCH_DIR") ? QDir::tempPath()
                                                                       : qEnvironmentVariable("NV_BENCH_DIR");
    const QString path = folder + u"/nv-bench-review-1m.uartcap"_s;
    if (QFile::exists(path))
        return path;
    // Written under another name and renamed at the end, so an interrupted run leaves nothing that
    // the test above would accept. A leftover from such a run is removed first.
    const QString partial = path + u".part"_s;
    QFile::remove(partial);
    auto source = std::make_shared<PlainSource>();
    const auto task = CaptureTask::create(partial,
                                          {{u"s1"_s, source, Json{{"name", "bench"}, {"codec", "utf-8"}}}});
    task->start();
    task->wait_attached(20);
    for (std::int64_t i = 0; i < EVENTS; ++i) {
        // Holds the producer back while more than 4000 events are unsaved: event 4001 waits until
        // at least one has been saved.
        while (i - task->snapshot().saved_events > 4000)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        // Events 9, 19, 29 and so on are "tx", which makes 100,000 sent and 900,000 received.
        task->offer(u"s1"_s, i % 10 == 9 ? u"tx"_s : u"rx"_s, line_of(i), {}, {}, i,
                    Json{{"status", "complete"}});
    }
    task->stop();
    task->done().wait(600);
    // Checked before the rename, so a capture that failed never gets the final name.
    if (!task->snapshot().error.isEmpty())
        std::abort();
    QFile::rename(partial, path);
    return path;
}

// A review window on the big capture with its first page shown.
struct Review {
    test::CaptureHostStub host;
    CaptureController* controller;
    CaptureReview* review;
    // Names of finished operations in order of arrival, repeats kept; wait_for counts them.
    QStringList done;
    double first_page_ms = 0;

    Review()
    {
        // Fetched before the clock starts, so writing the capture never counts towards the first
        // page.
        const QString path = review_capture();
        controller = new CaptureController(host);
        controller->timer()->stop();
        QElapsedTimer clock;
        clock.start();
        controller->open_file(path);
        review = controller->reviews.back();
        // The lambda holds this, so a Review must stay where it was constructed.
        QObject::connect(review, &CaptureReview::operation_done, review,
                         [this](const QString& operation, const QString&) { done.append(operation); });
        if (!wait_for(u"page"_s))
            std::abort();
        QCoreApplication::processEvents();  // the page painted
        first_page_ms = double(clock.nsecsElapsed()) / 1e6;
    }
    // The members are destroyed after this body, so the host still exists during the shutdown.
    ~Review() { controller->shutdown(); }

    // Waits for one more completion than there were on entry: with one "page" already listed, only
    // a second ends the wait. Events are processed meanwhile, since the signal and the timers of
    // this thread depend on them. Returns false on timeout.
    bool wait_for(const QString& operation, int seconds = 600)
    {
        QElapsedTimer waited;
        waited.start();
        const qsizetype before = done.count(operation);
        while (done.count(operation) == before && waited.elapsed() < seconds * 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return done.count(operation) > before;
    }
};

void BM_ReviewFirstPage(benchmark::State& state)
{
    // Makes the file ahead of the loop; the constructor's own call then finds it.
    review_capture();
    for (auto _ : state) {
        Review open;
        state.SetIterationTime(open.first_page_ms / 1000.0);
    }
}
BENCHMARK(BM_ReviewFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A 10 ms timer on the GUI thread while the search reads: its lateness.
void BM_ReviewSearchMissingTimerLateness(benchmark::State& state)
{
    Review open;
    std::vector<double> late;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 due = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            // A tick that comes early counts as 0, not as negative lateness.
            late.push_back(std::max<double>(0, double(now - due) / 1e6));
            // The next due time follows from the actual tick, so one delay is not counted again. A
            // tick at 13 ms is 3 ms late and moves the next to 23 ms.
            due = now + 10'000'000;
        });
        open.review->query->setText(u"needle that is nowhere in the file"_s);
        clock.start();
        due = 10'000'000;
        tick.start();
        open.review->find_button->click();
        if (!open.wait_for(u"search"_s))
            std::abort();
        tick.stop();
    }
    std::sort(late.begin(), late.end());
    state.counters["ticks"] = double(late.size());
    // The samples of all iterations are pooled and sorted. With 151 of them the index is 148, the
    // third largest.
    state.counters["late_p99_ms"] = late.empty() ? 0 : late[std::size_t(double(late.size() - 1) * 0.99)];
    state.counters["late_max_ms"] = late.empty() ? 0 : late.back();
}
BENCHMARK(BM_ReviewSearchMissingTimerLateness)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Cancel task 200 ms into a missing-needle search: until its reading ends.
void BM_ReviewCancelSearch(benchmark::State& state)
{
    Review open;
    open.review->query->setText(u"needle that is nowhere in the file"_s);
    for (auto _ : state) {
        open.review->find_button->click();
        // Taken straight after the click, while the new job is the last in the list; the shared
        // pointer keeps it alive for the checks below.
        const std::shared_ptr<ReviewJob> job = open.review->jobs.back();
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (job->done.is_set())
            std::abort();  // the search must still read when cancelled
        QElapsedTimer clock;
        clock.start();
        open.review->cancel_button->click();
        // Waits on the job itself without processing events, so the time ends with the job and not
        // with the window's reaction to it.
        if (!job->wait(10000))
            std::abort();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_ReviewCancelSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    // The environment has to be settled before QApplication is constructed, because Qt reads the
    // platform and theme variables then. A platform or root folder set by the caller is kept.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("QT_STYLE_OVERRIDE");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KELDRIN_ROOT"))
        qputenv("KELDRIN_ROOT", QByteArrayLiteral(NV_PROGRAM_DIR));
    QApplication app(argc, argv);
    QApplication::setStyle(u"Fusion"_s);
    set_ui_font(choose_ui_font());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
