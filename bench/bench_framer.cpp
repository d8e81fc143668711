// Throughput of the line framer on the two shapes a busy port produces: a
// line-oriented log, and a stream without line endings cut by the idle wait.

#include "stream/framer.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <vector>

namespace {

constexpr qsizetype PIECE = 4096;
constexpr qsizetype STREAM = 1 << 20;

// A 1 MiB stream of 80-byte lines (78 characters and CR LF), some coloured.
QByteArray log_stream()
{
    QByteArray stream;
    stream.reserve(STREAM + 80);
    for (int line = 0; stream.size() < STREAM; ++line) {
        QByteArray text = line % 4 == 0 ? QByteArray("\x1b[32mok\x1b[0m ") : QByteArray("data ");
        text += QByteArray::number(line);
        text += QByteArray(78 - text.size(), 'x');
        stream += text + "\r\n";
    }
    return stream;
}

std::vector<QByteArray> pieces_of(const QByteArray& stream)
{
    std::vector<QByteArray> pieces;
    for (qsizetype at = 0; at < stream.size(); at += PIECE)
        pieces.push_back(stream.mid(at, PIECE));
    return pieces;
}

void BM_CrLfLines(benchmark::State& state)
{
    const QByteArray stream = log_stream();
    const auto pieces = pieces_of(stream);
    const nv::WallTime wall{1'700'000'000'000'000, 0};
    nv::LineFramer framer;
    double now = 0;
    std::size_t chunks = 0;
    for (auto _ : state) {
        for (const QByteArray& piece : pieces) {
            now += 1;
            chunks += framer.push(piece, now, wall).size();
        }
    }
    benchmark::DoNotOptimize(chunks);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_CrLfLines);

void BM_IdleCut(benchmark::State& state)
{
    const QByteArray stream = log_stream();
    const auto pieces = pieces_of(stream);
    const nv::WallTime wall{1'700'000'000'000'000, 0};
    nv::LineFramer framer(QStringLiteral("none"), QStringLiteral("utf-8"), true, 20);
    double now = 0;
    std::size_t bytes_out = 0;
    for (auto _ : state) {
        // A piece every 10 ms and a tick after each: every second piece is cut.
        for (const QByteArray& piece : pieces) {
            now += 10;
            for (const auto& chunk : framer.push(piece, now, wall))
                bytes_out += chunk.raw.size();
            if (auto chunk = framer.poll(now + 5))
                bytes_out += chunk->raw.size();
        }
    }
    benchmark::DoNotOptimize(bytes_out);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_IdleCut);

}  // namespace
