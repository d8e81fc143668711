// The reader presenter under a fast stream: each pass brings coloured
// 80-character received lines (ANSI colours) into a display window that
// keeps 2048 (the default) or 10240 records, and the presenter appends their rows with direction
// badges and cuts as many from the front. Items are lines per second; the
// workspace's own framing is left out of the timing.
//
// Presenter/Document: the reader is hidden, nothing is laid out.
// Presenter/Shown: the reader is on screen with auto-scroll, so each pass
// also lays out the new rows and paints the bottom of the view.
#include "bench_app.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/reader/reader_presenter.h"
#include "ui/widgets/direction_reader.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QFile>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QApplication& application() { return nv::bench::offscreen_application("bench_presenter", NV_UI_FONTS); }

// One received line: 80 characters in three colours, then CR LF.
QByteArray line(int seq)
{
    return QByteArray(
               "\x1b[31mtemp=23.5C hum=41% \x1b[0madc0=0x1F3A adc1=0x0042 state=RUN err=0 \x1b[32mseq=")
           + QByteArray::number(1000000 + seq).right(6) + QByteArray(" ok      \x1b[0m\r\n");
}

class Stream {
public:
    Stream(bool latin_mark, int kept)
    {
        ws.add_window();
        ws.prefs.max_lines = kept;
        nv::Json fields = {
            {"name", "dev"}, {"port", "COM3"}, {"window_id", ws.windows.front().id.toStdString()}};
        if (latin_mark)
            fields["mark_rx"] = "RX";
        sid = ws.add_session(fields).extra;
        ws.mark_connected(sid);
    }

    // Frames `count` lines in the workspace.
    void receive(int count)
    {
        QByteArray bytes;
        for (int i = 0; i < count; ++i)
            bytes += line(seq++);
        ws.ingest(sid, bytes, now_ms);
        now_ms += 50;
    }

    nv::Workspace ws{nv::wall_now, nv::monotonic_seconds};
    QString sid;
    int seq = 0;
    double now_ms = 0;
};

void run(benchmark::State& state, bool shown)
{
    application();
    nv::set_active(u"dark");
    auto reader = std::make_unique<nv::DirectionReader>();
    reader->setObjectName(QStringLiteral("reader"));
    reader->setReadOnly(true);
    reader->setUndoRedoEnabled(false);
    reader->document()->setDefaultFont(nv::mono_font(nv::choose_font(), 11));
    reader->resize(1000, 700);
    if (shown)
        reader->show();
    const int kept = static_cast<int>(state.range(2));
    Stream stream(state.range(1) != 0, kept);
    nv::ReaderPresenter presenter(*reader, stream.ws);
    const QString family = nv::choose_font();
    stream.receive(kept);
    presenter.sync(&stream.ws.windows.front(), family, QStringLiteral("zh"));
    QApplication::processEvents();

    const int pass = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        stream.receive(pass);
        state.ResumeTiming();
        presenter.sync(&stream.ws.windows.front(), family, QStringLiteral("zh"));
        if (shown)
            reader->viewport()->repaint();
    }
    if (reader->document()->blockCount() != kept)
        state.SkipWithError("the reader does not keep its rows");
    state.SetItemsProcessed(state.iterations() * pass);
}

// Resident memory in MB, from the kernel's count of resident pages.
double resident_mb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096 / (1024.0 * 1024.0) : -1;
}

// A million lines beyond the kept ones through a shown reader: resident
// memory after the first 100,000 lines and at the end.
void BM_PresenterMemory(benchmark::State& state)
{
    application();
    nv::set_active(u"dark");
    auto reader = std::make_unique<nv::DirectionReader>();
    reader->setReadOnly(true);
    reader->setUndoRedoEnabled(false);
    reader->document()->setDefaultFont(nv::mono_font(nv::choose_font(), 11));
    reader->resize(1000, 700);
    reader->show();
    const int kept = static_cast<int>(state.range(0));
    Stream stream(false, kept);
    nv::ReaderPresenter presenter(*reader, stream.ws);
    const QString family = nv::choose_font();
    constexpr int PASS = 5000;
    double early = 0;
    for (auto _ : state) {
        for (int lines = 0; lines < kept + 1'000'000; lines += PASS) {
            stream.receive(PASS);
            presenter.sync(&stream.ws.windows.front(), family, QStringLiteral("zh"));
            QApplication::processEvents();
            if (lines < 100'000 && lines + PASS >= 100'000)
                early = resident_mb();
        }
    }
    state.counters["rss_100k_mb"] = early;
    state.counters["rss_end_mb"] = resident_mb();
}

void BM_PresenterDocument(benchmark::State& state) { run(state, false); }
void BM_PresenterShown(benchmark::State& state) { run(state, true); }

// Arguments: lines per pass (125 is one 50 ms tick of a port bringing 2500
// lines/s, 1250 one of a port at 2 MB/s), 1 for a Latin mark in place of
// the Chinese default, and the records the window keeps.
// A pass never brings more lines than the window keeps.
void passes(benchmark::internal::Benchmark* bench)
{
    for (const int kept : {nv::MAX_LINES_DEFAULT, nv::MAX_LINES_MAX})
        for (const int pass : {125, 1250, 5000})
            for (const int latin : {0, 1})
                if (pass <= kept)
                    bench->Args({pass, latin, kept});
    bench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PresenterDocument)->Apply(passes);
BENCHMARK(BM_PresenterShown)->Apply(passes);
BENCHMARK(BM_PresenterMemory)->Arg(nv::MAX_LINES_DEFAULT)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
