// Throughput of the capture writer and the capture reader.
//
// Writer: a capture of many equal events, offered as fast as the backlog
// allows, timed from start until the file is closed (every batch committed
// with synchronous=FULL). Reader: operations on a capture of 1,000,000
// events that is made once and kept in NV_BENCH_DIR (default: the temporary
// folder).

#include "capture/capture_read.h"
#include "capture/capture_write.h"
#include "capture/sqlite_db.h"
#include "clock.h"
#include "text_rules.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace nv {
namespace {

// A source that only offers its start and end; the benchmark offers the data.
class QuietSource : public CaptureSource {
public:
    explicit QuietSource(QString sid) : _sid(std::move(sid)) {}
    void capture_start(CaptureTask& task, const QString& sid, const Json& metadata) override
    {
        task.offer(sid, QStringLiteral("source_start"), {}, {}, {}, 0, metadata);
    }
    void capture_stop(CaptureTask& task) override
    {
        if (!std::exchange(_stopped, true))
            task.offer(_sid, QStringLiteral("source_end"));
    }
    void capture_configuration(const Json&) override {}

private:
    QString _sid;
    bool _stopped = false;
};

std::vector<CaptureSourceEntry> sources(int count = 1)
{
    std::vector<CaptureSourceEntry> entries;
    for (int i = 1; i <= count; ++i) {
        const QString sid = QStringLiteral("s%1").arg(i);
        entries.push_back(
            {sid, std::make_shared<QuietSource>(sid), Json{{"name", "bench"}, {"codec", "utf-8"}}});
    }
    return entries;
}

// Offers `count` events of `size` bytes, keeping the backlog below its limits.
void write_capture(const QString& path, std::int64_t count, qsizetype size)
{
    const auto task = CaptureTask::create(path, sources());
    task->start();
    while (task->snapshot().state == u"starting")
        std::this_thread::yield();
    const QByteArray data(size, 'a');
    const Json info{{"status", "complete"}};
    const std::int64_t cost = size + 22 + EVENT_COST;
    const std::int64_t room = std::min<std::int64_t>(CAPTURE_EVENTS / 2, CAPTURE_BYTES / 2 / cost);
    double mono = 1.0;
    for (std::int64_t i = 0; i < count; ++i) {
        if (i % 64 == 0) {
            while (true) {
                const CaptureSnapshot s = task->snapshot();
                if (i - s.saved_events < room)
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        if (!task->offer(QStringLiteral("s1"), QStringLiteral("rx"), data, {}, mono += 0.001, i, info))
            std::abort();
    }
    task->stop();
    task->done().wait(600);
    if (!task->snapshot().error.isEmpty())
        std::abort();
}

void BM_Writer(benchmark::State& state)
{
    const qsizetype size = state.range(0);
    const std::int64_t count = state.range(1);
    for (auto _ : state) {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nv-bench-XXXXXX"));
        write_capture(dir.filePath(QStringLiteral("w.uartcap")), count, size);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * count * size);
}
BENCHMARK(BM_Writer)
    ->Args({64, 300000})
    ->Args({4096, 30000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// What the disk allows: the same file layout, pragmas and batches written by
// SQLite alone on one thread, without the queue, the sources or the task.
// The writer's figures are read against this one, run in the same minutes.
void sqlite_alone(const std::string& path, std::int64_t count, qsizetype size)
{
    sql::Database db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    db.exec(capture_pragmas().c_str());
    db.exec(CAPTURE_SCHEMA);
    sql::Statement insert = db.prepare("INSERT INTO events (sid, kind, wall, mono, sequence, data, info)"
                                       " VALUES ('s1', 'rx', ?, ?, ?, ?, '{\"status\":\"complete\"}')");
    const std::string wall = utf8(now_text());
    const QByteArray data(size, 'a');
    for (std::int64_t i = 0; i < count;) {
        db.exec("BEGIN");
        for (const std::int64_t end = std::min(count, i + BATCH_EVENTS); i < end; ++i) {
            insert.bind_text(1, wall);
            insert.bind(2, 1.0 + static_cast<double>(i) * 0.001);
            insert.bind(3, i);
            insert.bind_blob(4, data);
            insert.step();
            insert.reset();
        }
        db.exec("COMMIT");
    }
}

void BM_SqliteAlone(benchmark::State& state)
{
    const qsizetype size = state.range(0);
    const std::int64_t count = state.range(1);
    for (auto _ : state) {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nv-bench-XXXXXX"));
        sqlite_alone(dir.filePath(QStringLiteral("alone.uartcap")).toStdString(), count, size);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * count * size);
}
BENCHMARK(BM_SqliteAlone)
    ->Args({64, 300000})
    ->Args({4096, 30000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// ---- Reader -------------------------------------------------------------------------

constexpr std::int64_t READER_EVENTS = 1000000;

// Printable device output of `size` bytes ending in CR LF, different per event.
QByteArray line_of(std::int64_t n, qsizetype size)
{
    QByteArray line = "T=" + QByteArray::number(n) + " adc=" + QByteArray::number(n * 7919 % 4096) + " ";
    while (line.size() < size - 2)
        line += static_cast<char>('a' + (line.size() + n) % 26);
    line.truncate(size - 2);
    return line + "\r\n";
}

// How the events of a reader capture are stored.
enum class Stored {
    arrival,      // in time order, as they arrived
    late_row,     // one event stored 100 events late, 99 % into the file
    two_sources,  // two sources whose events are stored a little out of time order
};

// The time of event i, seconds after `start`.
double time_of(Stored stored, std::int64_t i)
{
    constexpr double STEP = 1e-6;  // all well before the sources end
    const std::int64_t late = READER_EVENTS * 99 / 100;
    if (stored == Stored::late_row && i == late)
        return (late - 100.5) * STEP;
    return (i + (stored == Stored::two_sources && i % 2 == 1 ? 1.5 : 0)) * STEP;
}

// A capture of READER_EVENTS events of `size` bytes, written once by the
// capture writer and kept for later runs.
QString reader_capture(qsizetype size, Stored stored = Stored::arrival)
{
    static constexpr const char* NAMES[] = {"", "-late-row", "-two-sources"};
    const QString folder = qEnvironmentVariableIsEmpty("NV_BENCH_DIR") ? QDir::tempPath()
                                                                       : qEnvironmentVariable("NV_BENCH_DIR");
    const QString path = folder
                         + QStringLiteral("/nv-bench-reader-%1%2.uartcap")
                               .arg(size)
                               .arg(QLatin1String(NAMES[static_cast<int>(stored)]));
    if (QFile::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    const int source_count = stored == Stored::two_sources ? 2 : 1;
    const auto task = CaptureTask::create(partial, sources(source_count), QStringLiteral("all"),
                                          CAPTURE_BYTES, CAPTURE_EVENTS);
    task->start();
    while (task->snapshot().state == u"starting")
        std::this_thread::yield();
    const Json info{{"status", "complete"}};
    const double start = monotonic_seconds();  // after every source's start
    for (std::int64_t i = 0; i < READER_EVENTS; ++i) {
        while (i - task->snapshot().saved_events > 4000)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        const std::optional<double> mono = stored == Stored::arrival
                                               ? std::nullopt
                                               : std::optional(start + time_of(stored, i));
        task->offer(QStringLiteral("s%1").arg(1 + i % source_count),
                    i % 10 == 9 ? QStringLiteral("tx") : QStringLiteral("rx"), line_of(i, size), {}, mono, i,
                    info);
    }
    task->stop();
    task->done().wait(600);
    if (!task->snapshot().error.isEmpty())
        std::abort();
    QFile::rename(partial, path);
    return path;
}

void BM_PageLast(benchmark::State& state)
{
    const QString path = reader_capture(state.range(0));
    CaptureReader reader(path);
    for (auto _ : state) {
        const CapturePage page = reader.page(READER_EVENTS - PAGE_EVENTS);
        if (page.rows.size() != PAGE_EVENTS)
            std::abort();
    }
}
BENCHMARK(BM_PageLast)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void search_missing(benchmark::State& state, bool hex, const ReadFilter& filter = {},
                    Stored stored = Stored::arrival)
{
    const qsizetype size = state.range(0);
    CaptureReader reader(reader_capture(size, stored));
    SearchOptions options;
    options.hex_query = hex;
    options.filter = filter;
    const QString needle = hex ? QStringLiteral("DE AD BE EF") : QStringLiteral("needle absent");
    for (auto _ : state) {
        if (reader.search(needle, options))
            std::abort();
    }
    state.SetBytesProcessed(state.iterations() * READER_EVENTS * size);
}

void BM_SearchMissingText(benchmark::State& state) { search_missing(state, false); }
void BM_SearchMissingHex(benchmark::State& state) { search_missing(state, true); }
// Filtered searches read in id order as well, the filter kept off the indexes.
void BM_SearchMissingTextOfSourceRx(benchmark::State& state)
{
    search_missing(state, false, {QStringLiteral("s1"), QStringLiteral("rx")});
}
BENCHMARK(BM_SearchMissingText)
    ->Arg(64)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SearchMissingHex)
    ->Arg(64)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SearchMissingTextOfSourceRx)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Files stored out of time order: search reads in id order while the time
// order holds and goes on in time order from a checkpoint where it breaks.
void BM_SearchMissingTextLateRow(benchmark::State& state)
{
    search_missing(state, false, {}, Stored::late_row);
}
void BM_SearchMissingTextTwoSources(benchmark::State& state)
{
    search_missing(state, false, {}, Stored::two_sources);
}
BENCHMARK(BM_SearchMissingTextLateRow)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SearchMissingTextTwoSources)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// A needle that one event holds, at 50 % or 99.9 % of the file (per mille):
// the walk up to it, and the check that no event stored after it comes
// earlier in time.
void BM_SearchFound(benchmark::State& state)
{
    CaptureReader reader(reader_capture(64));
    const QString needle = QStringLiteral("T=%1 ").arg(READER_EVENTS * state.range(0) / 1000);
    for (auto _ : state) {
        if (!reader.search(needle))
            std::abort();
    }
}
BENCHMARK(BM_SearchFound)->Arg(500)->Arg(999)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One page of 100 events after the cursor of the event at 0 %, 50 % or 99.9 %
// of the file (per mille).
void BM_EventsAfter(benchmark::State& state)
{
    CaptureReader reader(reader_capture(64));
    Json cursor = nullptr;
    const std::int64_t position = READER_EVENTS * state.range(0) / 1000;
    RowStream rows = reader.rows();
    for (std::int64_t i = 0; i < position; ++i) {
        const auto row = rows.next();
        cursor = Json{{"mono", row->mono}, {"id", row->id}};
    }
    for (auto _ : state) {
        const Json page = reader.events_after(cursor, EVENTS_LIMIT);
        if (page["events"].size() != EVENTS_LIMIT)
            std::abort();
    }
}
BENCHMARK(BM_EventsAfter)->Arg(0)->Arg(500)->Arg(999)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nv
