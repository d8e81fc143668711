// Saving a large workspace: the document and its file text, without the disk.
#include "json_form.h"
#include "text_rules.h"
#include "workspace/document.h"
#include "workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// 10 windows, 50 sessions with some history, 20 groups of 50 strings.
nv::Workspace large_workspace()
{
    nv::Workspace ws = nv::fresh_workspace();
    // The count includes any windows the fresh workspace already has, so the loop only tops it up
    // to the limit.
    while (ws.windows.size() < nv::MAX_WINDOWS)
        ws.add_window();
    for (int i = 0; i < 50; ++i) {
        // Sessions are dealt to the windows in turn: with 10 windows, session 13 gets the id of
        // the window at index 3.
        const nv::Json fields = {
            {"name", "会话 " + std::to_string(i)},
            {"port", "/dev/ttyUSB" + std::to_string(i)},
            {"window_id", nv::utf8(ws.windows[static_cast<std::size_t>(i) % ws.windows.size()].id)},
            {"stop_bits", 1.5}};
        const nv::OpResult added = ws.add_session(fields);
        // The add result carries the new session's id in extra; the reference is looked up again
        // on each pass, never held across another add_session.
        nv::Session& session = *ws.session(added.extra);
        session.draft = QStringLiteral("AT+CMD=%1").arg(i);
        for (int h = 0; h < 20; ++h)
            session.history << QStringLiteral("AT+HISTORY=%1,%2").arg(i).arg(h);
    }
    for (int g = 0; g < 20; ++g) {
        ws.add_macro_group(QStringLiteral("分组 %1").arg(g));
        // The doubled backslashes put the escapes into the string as typed characters, not as real
        // CR and LF bytes.
        for (int m = 0; m < 50; ++m)
            ws.add_macro_item(g, QStringLiteral("string %1").arg(m),
                              QStringLiteral("AT+MACRO=%1,%2\\r\\n").arg(g).arg(m));
    }
    return ws;
}

// The workspace is built once, outside the timing; each pass covers both the conversion to JSON
// and its dump to text.
void BM_SaveDocument(benchmark::State& state)
{
    const nv::Workspace ws = large_workspace();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = nv::dump_file(nv::to_dict(ws));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveDocument)->Unit(benchmark::kMillisecond);

// Each pass parses the same text and loads it into a new workspace, whose destruction also falls
// inside the timing.
void BM_LoadDocument(benchmark::State& state)
{
    const std::string text = nv::dump_file(nv::to_dict(large_workspace()));
    for (auto _ : state) {
        nv::Workspace ws;
        nv::load_dict(ws, *nv::parse_strict(text));
        benchmark::DoNotOptimize(ws.sessions.data());
    }
}
BENCHMARK(BM_LoadDocument)->Unit(benchmark::kMillisecond);

}  // namespace
