// The live reader under a fast stream: each pass appends coloured 80-character
// rows with direction badges and trims as many from the front, so the reader
// keeps 10240 rows. Items are rows per second.
//
// Reader/Document: the text work alone (the view is hidden, nothing is laid
// out). Reader/Shown: the view is on screen, so every pass also lays out the
// new rows and paints the bottom of the view. Trim/Separate: as Shown, with
// the trim and the appending in two edit blocks rather than one. Each runs
// with the Chinese default mark, which comes from a fallback face, and with a
// Latin mark in the content font.
#include "bench_app.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/reader_rows.h"
#include "ui/widgets/direction_reader.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

QApplication& application() { return nv::bench::offscreen_application("bench_reader", NV_UI_FONTS); }

constexpr int KEPT = 10240;

// Rows of one session as a busy device sends them: time, name, mark, then
// 80 characters in three colours.
class Stream {
public:
    Stream(nv::DirectionReader& reader, const QString& mark) : reader_(reader)
    {
        nv::set_active(u"dark");
        base_.setForeground(nv::tokens().fg);
        QTextCharFormat red = base_, green = base_;
        red.setForeground(QColor(0xEB, 0x57, 0x57));
        green.setForeground(QColor(0x27, 0xA6, 0x44));
        row_.time = QStringLiteral("14:03:07.250");
        row_.name = QStringLiteral("COM3");
        row_.mark = mark;
        const QString text = QStringLiteral("temp=23.5C hum=41% adc0=0x1F3A adc1=0x0042 ")
                             + QStringLiteral("state=RUN err=0 seq=000123 ok");
        row_.spans = {{text.left(20), red}, {text.mid(20, 40), base_}, {text.mid(60), green}};
    }

    void append(QTextCursor& cursor, int count)
    {
        nv::test::RowWriter writer(reader_, base_);
        for (int i = 0; i < count; ++i)
            writer.write(cursor, row_);
    }

    // Removes the first `count` rows.
    void trim(int count)
    {
        QTextDocument* document = reader_.document();
        QTextCursor cursor(document);
        cursor.setPosition(document->findBlockByNumber(count).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }

private:
    nv::DirectionReader& reader_;
    QTextCharFormat base_;
    nv::test::ReaderRow row_;
};

enum class Mode { document, shown, separate };

void run(benchmark::State& state, Mode mode)
{
    QApplication& app = application();
    auto reader = std::make_unique<nv::DirectionReader>();
    reader->setReadOnly(true);
    reader->setUndoRedoEnabled(false);
    reader->document()->setDefaultFont(nv::mono_font(nv::choose_font(), 11));
    reader->document()->setDocumentMargin(12);
    QTextOption option = reader->document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    reader->document()->setDefaultTextOption(option);
    reader->resize(1000, 700);
    if (mode != Mode::document)
        reader->show();
    // The Chinese default mark is drawn from a fallback face; a Latin mark
    // stays in the content font.
    Stream stream(*reader, state.range(1) ? QStringLiteral("RX") : QStringLiteral("设备发来"));
    {
        // One edit block, as a full rebuild writes them: else every row
        // would be laid out on its own.
        QTextCursor cursor(reader->document());
        cursor.beginEditBlock();
        stream.append(cursor, KEPT);
        cursor.endEditBlock();
    }
    app.processEvents();

    const int pass = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QTextCursor cursor(reader->document());
        cursor.beginEditBlock();
        if (mode == Mode::separate) {
            stream.trim(pass);
            cursor.endEditBlock();
            cursor.beginEditBlock();
        }
        cursor.movePosition(QTextCursor::End);
        stream.append(cursor, pass);
        if (mode != Mode::separate)
            stream.trim(pass);
        cursor.endEditBlock();
        if (mode != Mode::document) {
            reader->verticalScrollBar()->setValue(reader->verticalScrollBar()->maximum());
            reader->viewport()->repaint();
        }
    }
    if (reader->document()->blockCount() != KEPT)
        state.SkipWithError("the reader does not keep its rows");
    state.SetItemsProcessed(state.iterations() * pass);
}

void BM_ReaderDocument(benchmark::State& state) { run(state, Mode::document); }
void BM_ReaderShown(benchmark::State& state) { run(state, Mode::shown); }
void BM_ReaderTrimSeparate(benchmark::State& state) { run(state, Mode::separate); }

// Arguments: rows per pass (125 is one 50 ms tick of a port bringing 2500
// rows/s), and 1 for a Latin mark in place of the Chinese one.
void passes(benchmark::internal::Benchmark* bench)
{
    bench->ArgsProduct({{125, 1000, 5000}, {0, 1}})->Unit(benchmark::kMillisecond);
}

// What Qt's text document itself costs: a document (no view) keeping 10240
// rows of 80 characters written as 1, 3, 6 or 9 runs of distinct formats,
// 1250 rows appended and 1250 trimmed per pass. A reader row with time,
// name, badge room and three colours is nine runs; this is the floor under
// any writer of such rows into a text document.
void BM_DocumentFloor(benchmark::State& state)
{
    application();
    const int runs = static_cast<int>(state.range(0));
    constexpr int PASS = 1250;
    QTextDocument document;
    document.setUndoRedoEnabled(false);
    std::vector<QTextCharFormat> formats(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        formats[i].setForeground(QColor(20 * i, 80, 80));
        formats[i].setProperty(QTextFormat::UserProperty + i, i);
    }
    const QString run(80 / runs, u'x');
    QTextBlockFormat block;
    block.setLeftMargin(120);
    block.setTextIndent(-120);
    const auto append = [&](int rows) {
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        for (int row = 0; row < rows; ++row) {
            cursor.insertBlock(block, formats[0]);
            for (const QTextCharFormat& format : formats)
                cursor.insertText(run, format);
        }
        cursor.endEditBlock();
    };
    append(KEPT);
    for (auto _ : state) {
        QTextCursor cut(&document);
        cut.setPosition(document.findBlockByNumber(PASS).position(), QTextCursor::KeepAnchor);
        cut.removeSelectedText();
        append(PASS);
    }
    state.SetItemsProcessed(state.iterations() * PASS);
}

BENCHMARK(BM_DocumentFloor)->Arg(1)->Arg(3)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderDocument)->Apply(passes);
BENCHMARK(BM_ReaderShown)->Apply(passes);
BENCHMARK(BM_ReaderTrimSeparate)->Apply(passes);

}  // namespace
