// Received chunks becoming records in a window that keeps 2048 lines, with
// the real clocks, as the session engine feeds a busy port.

#include "workspace/workspace.h"

#include <benchmark/benchmark.h>

namespace {

// Each benchmark builds one of these before its timed loop, so the set-up is not timed. The
// session is bound to the id of the front window, which is why later checks read windows.front().
struct Busy {
    nv::Workspace ws = nv::fresh_workspace();
    QString sid;
    QByteArray chunk;

    explicit Busy(int lines_per_chunk, QByteArrayView line)
    {
        nv::Json fields = nv::default_fields(ws.windows.front().id, QStringLiteral("ttyUSB0"));
        fields["name"] = "dev";
        sid = ws.add_session(fields).extra;
        ws.mark_connected(sid);
        for (int i = 0; i < lines_per_chunk; ++i)
            chunk += line;
        // Start full, so that every new record trims one.
        for (int i = 0; i < 2048; ++i)
            ws.ingest(sid, line, 0);
    }
};

// `copies`: the records are also handed back, as ingest does for an open log.
void ingest(benchmark::State& state, QByteArrayView line, bool copies = true)
{
    // The value given by Arg() at registration: the number of lines joined into one chunk.
    const int lines_per_chunk = static_cast<int>(state.range(0));
    Busy busy(lines_per_chunk, line);
    // Taken once, so that reading the wall clock adds nothing to the timed loop.
    const nv::WallTime arrival = nv::wall_now();
    double now_ms = 0;
    std::int64_t records = 0;
    for (auto _ : state) {
        if (copies)
            records += static_cast<std::int64_t>(
                busy.ws.ingest(busy.sid, busy.chunk, now_ms, arrival).size());
        else
            records += static_cast<std::int64_t>(busy.ws.receive(busy.sid, busy.chunk, now_ms, arrival));
        // The simulated arrival clock moves 10 µs per chunk, so 100 chunks span one millisecond.
        now_ms += 0.01;
    }
    // Checked after timing: a window above or below 2048 records means that the steady state was
    // not measured, so the run is reported as an error.
    if (busy.ws.windows.front().records.size() != 2048)
        state.SkipWithError("the window was not trimmed to 2048 lines");
    // kIsRate divides the total by the elapsed time. Records are counted rather than chunks, so
    // runs with 1 and 32 lines per chunk can be compared.
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records),
                                                     benchmark::Counter::kIsRate);
}

void BM_IngestPlainLines(benchmark::State& state)
{
    ingest(state, "temperature=21.5 humidity=40 status=OK\r\n");
}

void BM_IngestColouredLines(benchmark::State& state)
{
    ingest(state, "\x1b[32mI (1234) wifi: connected, rssi=-52\x1b[0m\r\n");
}

void BM_ReceivePlainLines(benchmark::State& state)
{
    ingest(state, "temperature=21.5 humidity=40 status=OK\r\n", false);
}

void BM_ReceiveColouredLines(benchmark::State& state)
{
    ingest(state, "\x1b[32mI (1234) wifi: connected, rssi=-52\x1b[0m\r\n", false);
}

void BM_LineCountWhileIngesting(benchmark::State& state)
{
    // One line per chunk, so each iteration counts as one item below.
    Busy busy(1, "value=42\r\n");
    busy.ws.windows.front().hide_empty = true;  // every new record is rendered once
    double now_ms = 0;
    for (auto _ : state) {
        busy.ws.ingest(busy.sid, busy.chunk, now_ms, nv::WallTime{});
        // DoNotOptimize keeps the count from being discarded as an unused result.
        benchmark::DoNotOptimize(busy.ws.line_count(busy.sid, u"rx"));
        now_ms += 0.01;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// With Arg(32) the plain line of 40 bytes makes a chunk of 1280 bytes.
BENCHMARK(BM_IngestPlainLines)->Arg(1)->Arg(32);
BENCHMARK(BM_IngestColouredLines)->Arg(1)->Arg(32);
BENCHMARK(BM_ReceivePlainLines)->Arg(1)->Arg(32);
BENCHMARK(BM_ReceiveColouredLines)->Arg(1)->Arg(32);
BENCHMARK(BM_LineCountWhileIngesting);
