// The send dock in the window: its body in send_panel, the window's services
// behind it, and the refreshes the engine asks for.
#include "ui/window/main_window_send.h"

#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_field.h"
#include "ui/widgets/buttons.h"

#include <QFontMetrics>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace nv {

namespace {

// The input shows at least this many lines of the content font.
constexpr int INPUT_LINES = 5;
constexpr int INPUT_LINE_EXTRA = 12;

}  // namespace

// Members are initialised in the order the class declares them, so dock is built before _window is
// bound. The dock's constructor may keep the host reference but must not call back through it.
MainWindow::SendSide::SendSide(MainWindow& window, const SendParts& parts, const SendFrame& frame)
    : dock(*this, parts, frame), _window(window)
{
}

SendOutcome MainWindow::SendSide::queue_send(const QString& sid, const QString& text, const QString& mode,
                                             bool history, bool require_selected, bool exact_hex)
{
    return _window.queue_send(sid, text, mode, history, require_selected, exact_hex);
}

// Without an agent there is no series to report, which looks the same to the dock as an empty
// answer from the agent.
std::optional<SeriesProgress> MainWindow::SendSide::_agent_fixed_task(const QString& sid) const
{
    return _window._agent ? _window._agent->fixed_series_progress(sid) : std::nullopt;
}

void MainWindow::SendSide::fit_send_column()
{
    const SendParts& parts = dock.parts();
    apply_send_column_width(parts.column, parts, dock.append_open());
    align_send_target(parts.target_label, parts.target_dot, parts.target_row);
    const QFontMetrics content(mono_font(_window._font_family, CONTENT_FONT_DEFAULT));
    // The extra is added once, not per line: a line spacing of 20 gives 20 * 5 + 12 = 112. The
    // font is measured at the default content size in the window's family, so a change of family
    // needs another call.
    fit_send_input(parts, content.lineSpacing() * INPUT_LINES + INPUT_LINE_EXTRA);
}

void MainWindow::SendSide::_update_status() { _window._update_status(); }

void MainWindow::SendSide::close_string_menus()
{
    // The menus exist only once _build_macros has run.
    if (_window.macros)
        _window.macros->close_all();
}

// Mirrors a change made in the dock into the session editor, if that editor shows the same
// session. A draft has no id, and an empty _sheet_sid compares unequal to every sid, so drafts are
// left alone.
void MainWindow::SendSide::editor_escape_changed(const QString& sid, bool escape)
{
    SessionForm* form = _window.form;
    if (!form || _window._sheet_sid != sid)
        return;
    {
        const QSignalBlocker quiet(form->escape);
        form->escape->setChecked(escape);
    }
    // With its signals blocked the box announces nothing, so the form's dependent rows are brought
    // up to date by hand.
    form->_sync_visibility();
}

void MainWindow::SendSide::editor_append_changed(const QString& sid, const QString& append)
{
    SessionForm* form = _window.form;
    if (form && _window._sheet_sid == sid)
        SessionForm::_select(form->append, append);
}

// ---- The window's side ------------------------------------------------------------

void MainWindow::_build_send_body()
{
    WindowTree& t = _tree;
    auto [body, parts] = build_send_body();
    send_body = body;
    _send_parts = parts;
    t.send_layout->addWidget(body);
    _send_side = std::make_unique<SendSide>(
        *this, parts,
        SendFrame{t.send_panel, t.send_error, t.agent_series_row, t.agent_series_label, t.agent_series_stop});
    // _send points into _send_side, so it is valid only as long as that object lives. The key
    // handlers below copy the same pointer.
    _send = &_send_side->dock;
    SendDock* dock = _send;
    watch_send_input(parts.input, SendKeys{[dock] { dock->send_from_input(true); },
                                           [dock] { dock->history_up(); }, [dock] { dock->history_down(); }});
}

void MainWindow::_wire_send()
{
    _send->wire();
    _send->retranslate();
    _send->_load_send_panel(true, false);
}

QVariantAnimation* MainWindow::append_anim() const { return _send->append_anim(); }

// Does nothing until _build_send_body has set _send.
void MainWindow::_sync_repeat_note(const QString& sid)
{
    if (_send)
        _send->_sync_repeat_note(sid);
}

}  // namespace nv
