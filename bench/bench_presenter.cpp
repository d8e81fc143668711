// The reader presenter under a fast stream: each pass brings coloured
// 80-character received lines (ANSI colours) into a display window that
// keeps 10240 records, and the presenter appends their rows with direction
// badges and cuts as many from the front. Items are lines per second; the
// workspace's own framing is left out of the timing.
//
// Presenter/Document: the reader is hidden, nothing is laid out.
// Presenter/Shown: the reader is on screen with auto-scroll, so each pass
// also lays out the new rows and paints the bottom of the view.
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/reader/reader_presenter.h"
#include "ui/widgets/direction_reader.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_presenter";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KELDRIN_FONTS", NV_UI_FONTS);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// One received line: 80 characters in three colours, then CR LF.
QByteArray line(int seq)
{
    return QByteArray(
               "\x1b[31mtemp=23.5C hum=41% \x1b[0madc0=0x1F3A adc1=0x0042 state=RUN err=0 \x1b[32mseq=")
           + QByteArray::number(1000000 + seq).right(6) + QByteArray(" ok      \x1b[0m\r\n");
}

class Stream {
public:
    explicit Stream(bool latin_mark)
    {
        ws.add_window();
        ws.prefs.max_lines = nv::MAX_LINES_MAX;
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
    Stream stream(state.range(1) != 0);
    nv::ReaderPresenter presenter(*reader, stream.ws);
    const QString family = nv::choose_font();
    stream.receive(nv::MAX_LINES_MAX);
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
    if (reader->document()->blockCount() != nv::MAX_LINES_MAX)
        state.SkipWithError("the reader does not keep its rows");
    state.SetItemsProcessed(state.iterations() * pass);
}

void BM_PresenterDocument(benchmark::State& state) { run(state, false); }
void BM_PresenterShown(benchmark::State& state) { run(state, true); }

// Arguments: lines per pass (125 is one 50 ms tick of a port bringing 2500
// lines/s, 1250 one of a port at 2 MB/s), and 1 for a Latin mark in place
// of the Chinese default.
void passes(benchmark::internal::Benchmark* bench)
{
    bench->ArgsProduct({{125, 1250, 5000}, {0, 1}})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PresenterDocument)->Apply(passes);
BENCHMARK(BM_PresenterShown)->Apply(passes);

}  // namespace
