// Rendering of received records: coloured 80-character UTF-8 console lines
// decoded, parsed for ANSI styles and presented as a window shows them.

#include "stream/ansi.h"
#include "stream/codec.h"
#include "stream/render.h"
#include "workspace/record_view.h"
#include "workspace/types.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace nv;

// A mix of log lines as devices print them: a few SGR runs, some non-ASCII
// text, and a CR LF line break; each about 80 characters.
std::vector<QByteArray> make_lines()
{
    // One asprintf call serves all four formats, so each must take the same three integers in the
    // same order: seconds, milliseconds, index. A literal percent sign has to be doubled.
    const char* templates[] = {
        "\x1b[32mINFO\x1b[0m 12:00:%02d.%03d sensor[%d] temperature=23.5°C humidity=41%% ok",
        "\x1b[1;33mWARN\x1b[0m 12:00:%02d.%03d 电机 %d 电流偏高 \x1b[33m1.82A\x1b[0m limit 1.75A",
        "\x1b[31mERR \x1b[0m 12:00:%02d.%03d bus %d timeout, retry \x1b[38;5;208m3/5\x1b[0m",
        "12:00:%02d.%03d [%d] plain line without any styling at all, just text ----",
    };
    std::vector<QByteArray> lines;
    for (int i = 0; i < 256; ++i) {
        // For i = 255 this picks the plain template and gives 12:00:15.785 [255], since 255 % 60
        // is 15 and 1785 % 1000 is 785. The output depends only on i, so every benchmark gets the
        // same bytes.
        QByteArray line =
            QString::asprintf(templates[i % 4], i % 60, i * 7 % 1000, i).toUtf8();
        // Two bytes, which the literal 2 in the present_body calls and break_len below have to
        // match.
        line += "\r\n";
        lines.push_back(line);
    }
    return lines;
}

// Bytes of one pass over the lines, breaks included; multiplied by the iteration count it gives
// the throughput.
qsizetype total_bytes(const std::vector<QByteArray>& lines)
{
    qsizetype total = 0;
    for (const QByteArray& line : lines)
        total += line.size();
    return total;
}

const QString UTF8 = QStringLiteral("utf-8");

void BM_DecodeAndParse(benchmark::State& state)
{
    const std::vector<QByteArray> lines = make_lines();
    // Lives outside both loops: each line starts in the style the line before it ended in, and a
    // new pass continues from the last line of the previous one.
    Style style;
    for (auto _ : state) {
        for (const QByteArray& line : lines) {
            AnsiState parsed = parse_ansi_state(decode_bytes(line, UTF8), style);
            style = parsed.end_style;
            // Keeps the compiler from dropping the parse as unused work.
            benchmark::DoNotOptimize(parsed);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes(lines));
}
BENCHMARK(BM_DecodeAndParse);

void BM_PresentBody(benchmark::State& state)
{
    const std::vector<QByteArray> lines = make_lines();
    // The two registered arguments, 1 and 0, run the same lines with ANSI handling on and off, so
    // the two rates can be compared.
    const bool ansi = state.range(0) != 0;
    for (auto _ : state) {
        for (const QByteArray& line : lines) {
            Presented out = present_body(line, UTF8, 2, {.ansi = ansi});
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes(lines));
}
BENCHMARK(BM_PresentBody)->ArgName("ansi")->Arg(1)->Arg(0);

void BM_PresentBodyInvisible(benchmark::State& state)
{
    const std::vector<QByteArray> lines = make_lines();
    for (auto _ : state) {
        for (const QByteArray& line : lines) {
            Presented out = present_body(line, UTF8, 2, {.invisible = true});
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes(lines));
}
BENCHMARK(BM_PresentBodyInvisible);

void BM_PresentRecord(benchmark::State& state)
{
    const std::vector<QByteArray> lines = make_lines();
    // Filled before the timed loop, so that only present_record is measured.
    std::vector<Record> records(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        records[i].raw = lines[i];
        records[i].break_len = 2;
    }
    Session session;
    ViewWindow window;
    window.hide_empty = true;
    for (auto _ : state) {
        for (const Record& record : records) {
            PresentedRecord out = present_record(record, &session, window);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes(lines));
}
BENCHMARK(BM_PresentRecord);

}  // namespace
