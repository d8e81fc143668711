// One keystroke in a send box that holds 4096 code points: the draft taken
// from the input, checked for a repeating session, the repeat re-applied and
// the target row updated. Each pass types one character at the end and takes
// it back, so a pass is two keystrokes (items).
//
// Send/Text: a text draft, no repeat. Send/HexRepeat: a repeating hex draft,
// which each keystroke makes odd or even (the odd one is refused and keeps the
// last bytes). Send/EscapeRepeat: a repeating text draft with escapes.
#include "bench_app.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/send_rig.h"

#include <QApplication>
#include <QKeyEvent>

#include <benchmark/benchmark.h>

namespace {

QApplication& application() { return nv::bench::offscreen_application("bench_send"); }

constexpr int CODE_POINTS = 4096;

void press(QWidget* target, int key, const QString& text)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
}

void keystrokes(benchmark::State& state, const QString& mode, bool escape, bool repeat, const QString& unit)
{
    application();
    nv::set_ui_font(nv::choose_ui_font());
    nv::test::SendRig rig;
    nv::Session& session = rig.add(QStringLiteral("a"));
    session.input_mode = mode;
    session.escape = escape;
    QString draft;
    while (draft.size() < CODE_POINTS)
        draft += unit;
    session.draft = draft.left(CODE_POINTS);
    rig.select(QStringLiteral("a"));
    rig.panel.show();
    if (repeat)
        rig.parts().repeat->click();
    QPlainTextEdit* input = rig.parts().input;
    input->setFocus();
    input->moveCursor(QTextCursor::End);
    QApplication::processEvents();
    const QString typed = mode == u"hex" ? QStringLiteral("A") : QStringLiteral("x");
    for (auto _ : state) {
        press(input, Qt::Key_A, typed);
        rig.dock->_sync_send_target();
        press(input, Qt::Key_Backspace, {});
        rig.dock->_sync_send_target();
    }
    state.SetItemsProcessed(state.iterations() * 2);
    if (repeat && !rig.host.repeating)
        state.SkipWithError("the repeat stopped");
}

void Text(benchmark::State& state)
{
    keystrokes(state, QStringLiteral("text"), false, false, QStringLiteral("AT+GMR "));
}
void HexRepeat(benchmark::State& state)
{
    keystrokes(state, QStringLiteral("hex"), false, true, QStringLiteral("4"));
}
void EscapeRepeat(benchmark::State& state)
{
    keystrokes(state, QStringLiteral("text"), true, true, QStringLiteral("AT\\r\\n"));
}

}  // namespace

BENCHMARK(Text)->Name("Send/Text")->Unit(benchmark::kMillisecond);
BENCHMARK(HexRepeat)->Name("Send/HexRepeat")->Unit(benchmark::kMillisecond);
BENCHMARK(EscapeRepeat)->Name("Send/EscapeRepeat")->Unit(benchmark::kMillisecond);
