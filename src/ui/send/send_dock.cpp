/*
 * Keeps the send dock's controls and the selected session's settings in step, in both directions.
 * _load_send_panel copies a session into the controls under signal blockers, so that nothing flows
 * back, while the slots joined in wire() carry a user's change into the session, re-apply the
 * repeat through _resync_repeat and ask the host to save. Text leaves through _transmit, which
 * shows a refusal in the error line. The shared state is _panel_sid, the session whose draft the
 * input holds: it can lag behind the selection until _load_send_panel runs, so the draft code goes
 * by it and the setting slots go by the selection.
 */
#include "ui/send/send_dock.h"

#include "codec_error.h"
#include "i18n.h"
#include "stream/codec.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_field.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/labels.h"
#include "workspace/workspace.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVariantAnimation>

#include <array>

namespace nv {

namespace {

// _set_send_open animates the panel through its maximum height, so an open dock has to be given
// this value back, or it would stay capped at the height where the animation ended.
constexpr int NO_HEIGHT_LIMIT = 16777215;  // QWIDGETSIZE_MAX
// Room the opening dock needs besides the input: margins, the top row, gaps.
constexpr int DOCK_CHROME = 96;

const QString AGENT_SERIES_BLOCKS_REPEAT = QStringLiteral("Agent 定时发送任务正在执行，请先停止该任务");

// The line endings in the order the choice lists them, with their text keys.
struct AppendEntry {
    const char* value;
    const char* key;
};
// The first entry doubles as the default: _fill_append selects index 0 when the value chosen
// before is not in this list.
constexpr std::array<AppendEntry, 4> APPEND_ENTRIES{{
    {"crlf", "append_crlf"},
    {"lf", "append_lf"},
    {"cr", "append_cr"},
    {"none", "append_none"},
}};

// The short state of a send target, first match.
struct TargetStatus {
    bool (*applies)(const Session&);
    const char* key;
};
// The order decides: sending switched off is tested before the link, so a connected session with
// send_enabled false reads send_status_disabled and not send_status_ok. The last entry matches
// whatever is left, so each session gets a key.
constexpr std::array<TargetStatus, 4> TARGET_STATUSES{{
    {[](const Session& s) { return !s.send_enabled; }, "send_status_disabled"},
    {[](const Session& s) { return s.link_state == u"connected"; }, "send_status_ok"},
    {[](const Session& s) { return s.link_state == u"failed"; }, "send_status_fail"},
    {[](const Session&) { return true; }, "send_status_down"},
}};

// The values go to TxOptions by position, so a change in the order of its members has to be
// followed here.
TxOptions tx_of(const Session& session)
{
    return TxOptions{session.codec, session.input_mode, session.escape, session.append,
                     session.show_invisible};
}

}  // namespace

// The frame's panel and error label are used without a null check and must be set; only the series
// row is optional. The host is kept by reference and has to outlive the dock.
SendDock::SendDock(SendHost& host, const SendParts& parts, const SendFrame& frame, QObject* parent)
    : QObject(parent),
      _host(host),
      _parts(parts),
      _frame(frame),
      _append_anim(new QVariantAnimation(this)),
      _send_anim(new QVariantAnimation(this))
{
    connect(_append_anim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { _on_append_width(value.toInt()); });
    connect(_send_anim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { _frame.panel->setMaximumHeight(value.toInt()); });
}

// Call it once: a second call would connect the signals again, and one click on the send button
// would then send twice. From here on, code that sets a control from the session has to block that
// control's signals, or the matching slot would take it for a user's change.
void SendDock::wire()
{
    connect(_parts.send, &QPushButton::clicked, this, [this] { send_from_input(true); });
    connect(_parts.hex_input, &QAbstractButton::toggled, this, [this](bool checked) {
        set_input_mode(checked ? QStringLiteral("hex") : QStringLiteral("text"));
    });
    connect(_parts.escape, &QAbstractButton::toggled, this, &SendDock::on_escape);
    connect(_parts.append, &SessionChoice::currentIndexChanged, this, [this] { on_append(); });
    connect(_parts.repeat, &QAbstractButton::toggled, this, &SendDock::on_repeat_toggled);
    connect(_parts.interval, &SessionField::valueChanged, this, &SendDock::on_repeat_interval);
    connect(_parts.input, &QPlainTextEdit::textChanged, this, &SendDock::on_draft);
}

void SendDock::retranslate()
{
    const QString lang = _host.lang();
    _parts.hex_input->set_label(nv::tr(lang, QStringLiteral("input_hex")));
    _parts.escape->set_label(nv::tr(lang, QStringLiteral("field_escape")));
    _parts.send->set_label(nv::tr(lang, QStringLiteral("send")));
    _parts.repeat->set_label(nv::tr(lang, QStringLiteral("repeat")));
    _parts.note->setText(nv::tr(lang, QStringLiteral("repeat_running")));
    _parts.input->setPlaceholderText(nv::tr(lang, QStringLiteral("send_placeholder")));
    _parts.interval->setSuffix(u' ' + nv::tr(lang, QStringLiteral("ms_suffix")));
    _parts.interval->setToolTip(nv::tr(lang, QStringLiteral("repeat_ms")));
    // Comes after the labels because _fill_append and _sync_repeat_note both end in
    // fit_send_column, which has to lay out the column with the new texts.
    _fill_append();
    const Workspace& ws = _host.send_workspace();
    _sync_repeat_note(ws.selected_session_id);
    _sync_send_target();
}

void SendDock::restyle()
{
    _parts.input_frame->_style_editor();
    _parts.send->restyle();
    _parts.macro->restyle();
    _parts.interval->_restyle();
    _sync_send_target();
    // LinkDot reads its colour from the theme while it paints, so a repaint is enough for it.
    for (QWidget* widget : {static_cast<QWidget*>(_parts.target_dot), static_cast<QWidget*>(_parts.hex_input),
                            static_cast<QWidget*>(_parts.escape), static_cast<QWidget*>(_parts.repeat),
                            static_cast<QWidget*>(_parts.append)})
        widget->update();
}

// ---- Sessions ------------------------------------------------------------------

Session* SendDock::_selected() const
{
    Workspace& ws = _host.send_workspace();
    return ws.selected_session_id ? ws.session(*ws.selected_session_id) : nullptr;
}

Session* SendDock::_sendable() const
{
    Session* session = _selected();
    return session && session->send_enabled ? session : nullptr;
}

// The session is looked up by id on each call and not held as a pointer, since it may be removed
// between two events.
Session* SendDock::_panel_session() const
{
    return _panel_sid ? _host.send_workspace().session(*_panel_sid) : nullptr;
}

void SendDock::_show_error(const QString& message)
{
    _frame.error->setText(message);
    _frame.error->show();
}

void SendDock::_hide_error() { _frame.error->hide(); }

// The blocker matters most in _load_send_panel, where the text is replaced before _panel_sid moves
// on: with signals on, on_draft would write the new session's text into the draft of the old one.
void SendDock::_set_input_text(const QString& text)
{
    const QSignalBlocker quiet(_parts.input);
    _parts.input->setPlainText(text);
}

// Without a selected session that may send, the dock closes and forgets its session; otherwise it
// opens and takes over that session's settings. With force the input is reloaded from the draft
// even if the dock already shows this session.
void SendDock::_load_send_panel(bool force, bool animate)
{
    Session* session = _sendable();
    if (!session) {
        // The draft is captured first, because _capture_draft needs both a visible panel and
        // _panel_sid, and the next two calls may take these away.
        _capture_draft();
        _set_send_open(false, animate);
        _panel_sid.reset();
        _host._update_status();
        return;
    }
    // A dock that is already open is not animated again, or each reload would make it grow from
    // height 0.
    _set_send_open(true, animate && _frame.panel->isHidden());
    // The text is left alone while the session stays the same, since setPlainText would drop the
    // cursor position and the undo history.
    if (force || _panel_sid != session->id) {
        _set_input_text(session->draft);
        _panel_sid = session->id;
    }
    {
        const QSignalBlocker quiet_repeat(_parts.repeat);
        const QSignalBlocker quiet_interval(_parts.interval);
        _parts.repeat->setChecked(session->repeat);
        // The stored 64-bit interval is brought into the field's range before the narrowing: 5
        // becomes 10, and 3000000000 becomes 2147483647, the largest int.
        _parts.interval->setValue(int(std::clamp<std::int64_t>(session->repeat_ms, 10, 2147483647)));
    }
    _mark_input_mode(session->input_mode);
    _apply_escape_ui(session->escape, false);
    // A line ending that the list does not know gives index -1; the choice then keeps what it
    // showed, and the session's value is not touched.
    if (const int index = _parts.append->findData(session->append); index >= 0) {
        const QSignalBlocker quiet(_parts.append);
        _parts.append->setCurrentIndex(index);
    }
    _sync_repeat_note(session->id);
    _hide_error();
    _host._update_status();
}

void SendDock::_capture_draft()
{
    if (Session* session = _panel_session(); session && _frame.panel->isVisible())
        session->draft = _parts.input->toPlainText();
}

// Runs on each change of the input, so the draft is stored even while it does not build. It writes
// to the panel's session, which is the one the text belongs to, and does nothing when the dock
// holds none.
void SendDock::on_draft()
{
    Session* session = _panel_session();
    if (!session)
        return;
    session->draft = _parts.input->toPlainText();
    if (session->repeat) {
        // A draft that does not build yet (half a hex pair, say) leaves the
        // worker on the last bytes that did, and the repeat switched on.
        if (const QString error = _draft_error(*session); error.isEmpty()) {
            // Hands over the empty error it has just worked out, which saves _resync_repeat from
            // building the same bytes a second time.
            _resync_repeat(*session, error);
        } else {
            _show_error(error);
        }
    }
    _host.save_soon();
}

// Builds the bytes as a trial and throws them away. There are two ways to fail: the codec throws,
// or the draft builds to nothing at all, which has its own message.
QString SendDock::_draft_error(const Session& session) const
{
    try {
        if (build_tx(session.draft, tx_of(session)).isEmpty())
            return nv::tr(_host.lang(), QStringLiteral("err_empty"));
        return {};
    } catch (const CodecError& error) {
        return explain(_host.lang(), error, QString(HEX_EXAMPLE));
    }
}

void SendDock::_resync_repeat(const Session& session, std::optional<QString> known_error)
{
    const QString sid = session.id;  // the session may go while the host works
    const bool repeating = session.repeat;
    // Worked out before the host is called, because _sync_repeat may clear the repeat or remove
    // the session, and the reason could not be found afterwards. A session that does not repeat is
    // not checked.
    const QString error = !repeating ? QString() : known_error ? *known_error : _draft_error(session);
    _host._sync_repeat(sid);
    const Session* after = _host.send_workspace().session(sid);
    if (!after)
        return;
    {
        // The check box follows the session only if the dock still holds it; otherwise it belongs
        // to another session by now.
        const QSignalBlocker quiet(_parts.repeat);
        if (_panel_sid == sid)
            _parts.repeat->setChecked(after->repeat);
    }
    // A repeat that the host cleared shows the draft's error. One that runs, or was not wanted,
    // clears the line. If it was cleared although the draft builds, the line stays as it is, so a
    // message set by the host during the call is not wiped.
    if (repeating && !after->repeat && !error.isEmpty())
        _show_error(error);
    else if (after->repeat || !repeating)
        _hide_error();
}

// ---- Opening and closing -------------------------------------------------------

void SendDock::_set_send_open(bool opening, bool animate)
{
    QWidget* panel = _frame.panel;
    _send_anim->stop();
    // The finished handler of the last run has to go: left connected, the handler of an
    // interrupted closing would hide the panel at the end of the next opening.
    disconnect(_send_anim, &QAbstractAnimation::finished, this, nullptr);
    if (opening) {
        panel->show();
        if (!animate || dur(MED) == 0) {
            panel->setMaximumHeight(NO_HEIGHT_LIMIT);
            return;
        }
        // The target allows for an input taller than the size hint tells: with a hint of 150 and
        // an input minimum of 80, the end is max(150, 80 + 96) = 176.
        const int end = std::max(panel->sizeHint().height(), _parts.input->minimumHeight() + DOCK_CHROME);
        connect(_send_anim, &QAbstractAnimation::finished, this,
                [panel] { panel->setMaximumHeight(NO_HEIGHT_LIMIT); });
        play_variant(_send_anim, 0, end, MED, curve_enter(), {});
        return;
    }
    _host.close_string_menus();
    if (panel->isHidden()) {
        panel->setMaximumHeight(0);
        return;
    }
    if (!animate || dur(MED) == 0) {
        panel->hide();
        panel->setMaximumHeight(0);
        return;
    }
    connect(_send_anim, &QAbstractAnimation::finished, this, [panel] {
        panel->hide();
        panel->setMaximumHeight(0);
    });
    // Starts from the present height, so closing a dock that is still half open does not jump.
    play_variant(_send_anim, panel->height(), 0, MED, curve_exit(), {});
}

// ---- Escape and line ending -----------------------------------------------------

void SendDock::_on_append_width(int value)
{
    const int width = std::max(0, value);
    _parts.frame->setFixedSize(width, TARGET_ROW_H);
    // At width 0 the frame has to be hidden as well: place_send_bar skips only hidden controls,
    // and control_width would give a visible frame of width 0 its preferred width.
    _parts.frame->setVisible(width > 0);
    place_send_bar(_parts);
}

// Folds the line-ending choice away while escapes are on and unfolds it when they are off. Only
// the display changes; the session keeps its append value for the next unfolding.
void SendDock::_apply_escape_ui(bool collapsed, bool animate)
{
    {
        const QSignalBlocker quiet(_parts.escape);
        const Session* session = _selected();
        _parts.escape->setChecked(session && session->escape);
    }
    _append_open = !collapsed;
    const int end = collapsed ? 0 : append_natural_width(_parts);
    if (!animate || dur(MED) == 0) {
        _append_anim->stop();
        _on_append_width(end);
        return;
    }
    // Shown before the first step, since the bar leaves out a hidden frame. The run starts from
    // the frame's present width, so a quick second click turns it round where it is.
    _parts.frame->show();
    play_variant(_append_anim, _parts.frame->width(), end, MED, collapsed ? curve_exit() : curve_enter(),
                 [this](const QVariant& value) { _on_append_width(value.toInt()); });
}

void SendDock::on_escape(bool checked)
{
    Session* session = _selected();
    if (!session)
        return;
    session->escape = checked;
    _host.editor_escape_changed(session->id, checked);
    _apply_escape_ui(checked, true);
    _resync_repeat(*session);
    _host.save_soon();
}

void SendDock::on_append()
{
    Session* session = _selected();
    if (!session)
        return;
    // An empty list has no valid data; the session then keeps its line ending.
    if (const QVariant value = _parts.append->currentData(); value.isValid())
        session->append = value.toString();
    _host.editor_append_changed(session->id, session->append);
    _resync_repeat(*session);
    _host.save_soon();
}

// Rebuilds the list for a new language and selects the same value again. The blocker keeps the
// clearing and refilling from reaching on_append, which would overwrite the session's line ending
// with a passing selection.
void SendDock::_fill_append()
{
    SessionChoice* choice = _parts.append;
    const QVariant before = choice->currentData();
    {
        const QSignalBlocker quiet(choice);
        choice->clear();
        for (const AppendEntry& entry : APPEND_ENTRIES)
            choice->addItem(nv::tr(_host.lang(), QString::fromLatin1(entry.key)),
                            QString::fromLatin1(entry.value));
        const int index = choice->findData(before.isValid() ? before : QVariant(QStringLiteral("crlf")));
        choice->setCurrentIndex(std::max(0, index));
    }
    _host.fit_send_column();
}

// ---- Input mode ----------------------------------------------------------------

void SendDock::_mark_input_mode(const QString& mode)
{
    const QSignalBlocker quiet(_parts.hex_input);
    _parts.hex_input->setChecked(mode == u"hex");
}

// Converts the text in the input to the other notation and changes the session only if that
// succeeds. The early return for an unchanged mode still sets the check box, so the two agree
// after each call.
void SendDock::set_input_mode(const QString& mode)
{
    Session* session = _sendable();
    if (!session)
        return;
    if (session->input_mode == mode) {
        _mark_input_mode(mode);
        return;
    }
    const std::optional<QString> converted = convert_input(_parts.input->toPlainText(), session->input_mode,
                                                           mode, session->codec, session->escape);
    if (!converted) {
        // The user's click has already moved the check box, so it is put back to the mode that
        // still holds. Text, draft and mode are unchanged.
        _mark_input_mode(session->input_mode);
        _show_error(nv::tr(_host.lang(), QStringLiteral("err_input_conversion")));
        return;
    }
    session->input_mode = mode;
    _set_input_text(*converted);
    // _set_input_text blocks textChanged, so on_draft does not run and the draft has to be stored
    // here, before _resync_repeat builds bytes from it in the new mode.
    session->draft = *converted;
    _mark_input_mode(mode);
    _hide_error();
    _resync_repeat(*session);
    _host.save_soon();
}

// ---- Sending -------------------------------------------------------------------

void SendDock::send_from_input(bool history)
{
    Session* session = _selected();
    if (!session) {
        _host.show_toast(nv::tr(_host.lang(), QStringLiteral("no_session")));
        return;
    }
    session->draft = _parts.input->toPlainText();
    _transmit(session->id, session->draft, session->input_mode, history);
}

// Sends one string of a macro group to the selected session. Indexes outside the lists are ignored
// silently, and can_send is asked first so that a refusal can be shown even while the dock is
// closed.
void SendDock::send_macro_item(qsizetype group_index, qsizetype item_index)
{
    const Workspace& ws = _host.send_workspace();
    if (group_index < 0 || group_index >= qsizetype(ws.macro_groups.size()))
        return;
    const MacroGroup& group = ws.macro_groups[std::size_t(group_index)];
    if (item_index < 0 || item_index >= qsizetype(group.items.size()))
        return;
    const QString sid = ws.selected_session_id.value_or(QString());
    if (const OpResult allowed = ws.can_send(sid); !allowed.ok) {
        _report_macro_block(explain(_host.lang(), allowed));
        return;
    }
    // A string goes as text whatever the input mode, and never into the history.
    _transmit(sid, group.items[std::size_t(item_index)].body, QStringLiteral("text"), false);
}

void SendDock::_report_macro_block(const QString& message)
{
    if (_frame.panel->isVisible())
        _show_error(message);
    else
        _host.show_toast(message);
}

// A refusal without a message leaves the error line as it was; only an accepted send clears it.
bool SendDock::_transmit(const QString& sid, const QString& text, const QString& mode, bool history)
{
    const SendOutcome outcome = _host.queue_send(sid, text, mode, history);
    if (outcome.accepted)
        _hide_error();
    else if (!outcome.message.isEmpty())
        _show_error(outcome.message);
    return outcome.accepted;
}

// ---- Repeat --------------------------------------------------------------------

void SendDock::on_repeat_toggled(bool checked)
{
    Session* session = _selected();
    if (!session)
        return;
    // A repeat and the agent's fixed series exclude each other on one session. The box is
    // unchecked with its signals blocked, as this slot would otherwise run again for the uncheck.
    if (checked && _host._agent_fixed_task(session->id)) {
        const QSignalBlocker quiet(_parts.repeat);
        _parts.repeat->setChecked(false);
        _host.show_banner(AGENT_SERIES_BLOCKS_REPEAT);
        return;
    }
    session->repeat = checked;
    // Copied because the session may be gone once _resync_repeat returns; _sync_repeat_note looks
    // it up afresh.
    const QString sid = session->id;
    _resync_repeat(*session);
    _sync_repeat_note(sid);
    _host.save_soon();
}

void SendDock::on_repeat_interval(int value)
{
    Session* session = _selected();
    if (!session)
        return;
    session->repeat_ms = value;
    _resync_repeat(*session);
    _host.save_soon();
}

// Brings the check box, the running note and the series row up to date for one session. A null or
// unknown id, or a session that is not selected, hides the note and the series row.
void SendDock::_sync_repeat_note(const std::optional<QString>& sid)
{
    Workspace& ws = _host.send_workspace();
    const Session* session = sid ? ws.session(*sid) : nullptr;
    const bool selected = session && ws.selected_session_id == session->id;
    // The engine clears a repeat that fails on its own (a refused write, say).
    if (session && _panel_sid == session->id) {
        const QSignalBlocker quiet(_parts.repeat);
        _parts.repeat->setChecked(session->repeat);
    }
    _parts.note->setVisible(selected && session->repeat && session->send_enabled
                            && session->link_state == u"connected");
    const std::optional<SeriesProgress> series = selected ? _host._agent_fixed_task(session->id)
                                                          : std::nullopt;
    if (_frame.series_row) {
        _frame.series_row->setVisible(series.has_value());
        if (series) {
            _frame.series_label->setText(
                nv::tr(_host.lang(), QStringLiteral("agent_series_running"),
                       {{QStringLiteral("confirmed"), QString::number(series->confirmed)},
                        {QStringLiteral("count"), QString::number(series->count)},
                        {QStringLiteral("skipped"), QString::number(series->skipped)}}));
            // The stop button works only while the series runs; one that is already being
            // cancelled still shows its row, with the button disabled.
            _frame.series_stop->setEnabled(series->state == u"running");
        }
    }
    _host.fit_send_column();
}

// ---- History -------------------------------------------------------------------

void SendDock::_show_history(const std::optional<QString>& text)
{
    if (!text)
        return;
    // The input's textChanged runs on_draft, which keeps the draft.
    _parts.input->setPlainText(*text);
    // Covers the case where the panel holds no session and on_draft returned without storing
    // anything.
    if (Session* session = _selected())
        session->draft = *text;
}

void SendDock::history_up()
{
    Workspace& ws = _host.send_workspace();
    if (ws.selected_session_id)
        _show_history(ws.history_up(*ws.selected_session_id));
}

void SendDock::history_down()
{
    Workspace& ws = _host.send_workspace();
    if (ws.selected_session_id)
        _show_history(ws.history_down(*ws.selected_session_id));
}

// ---- Target --------------------------------------------------------------------

QString SendDock::_target_status(const Session& session) const
{
    for (const TargetStatus& status : TARGET_STATUSES) {
        if (status.applies(session))
            return nv::tr(_host.lang(), QString::fromLatin1(status.key));
    }
    return {};
}

void SendDock::_sync_send_target() { _sync_send_target(_selected()); }

// With no session the row is emptied and sending is disabled. Otherwise the button needs both an
// open link and send_enabled, and its tool tip says which state applies.
void SendDock::_sync_send_target(const Session* session)
{
    ElideLabel* label = _parts.target_label;
    LinkDot* dot = _parts.target_dot;
    if (!session) {
        label->set_full({});
        dot->set_link_state(QStringLiteral("disconnected"));
        dot->setToolTip({});
        _parts.send->setEnabled(false);
    } else {
        const QString status = _target_status(*session);
        label->set_full(Workspace::shown_label(*session));
        // The status strip re-targets on every tick: restyle only on a change.
        const QString look = QStringLiteral("color: %1; background: transparent; padding: 0px; margin: 0px;")
                                 .arg(hex(tokens().fg));
        if (label->styleSheet() != look)
            label->setStyleSheet(look);
        dot->set_link_state(session->link_state);
        // Escaped because Qt shows a tool tip as rich text when it looks like markup.
        dot->setToolTip(status.toHtmlEscaped());
        _parts.send->setEnabled(session->link_state == u"connected" && session->send_enabled);
        _parts.send->setToolTip(status.toHtmlEscaped());
    }
    align_send_target(label, dot, _parts.target_row);
}

}  // namespace nv
