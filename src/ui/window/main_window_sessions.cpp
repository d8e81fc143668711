// The window's sessions and display windows: the session rail, the session
// editor with its logs, the display-window tabs with the window log dialog,
// and the port list kept fresh by enumeration and background probing.
#include "ui/send/send_dock.h"
#include "ui/window/main_window.h"

#include "i18n.h"
#include "stream/codec.h"
#include "text_rules.h"
#include "ui/appearance/theme.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_dialog.h"
#include "ui/sessions/rebind_dialog.h"
#include "ui/sessions/session_form.h"
#include "ui/sessions/session_row.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/tab_strip.h"
#include "ui/window/status_strip.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace nv {

namespace {

using namespace Qt::StringLiterals;

constexpr int CONFIRM_WIDTH = 400;

}  // namespace

// ---- Building and wiring ------------------------------------------------------------

void MainWindow::_build_sessions()
{
    form = new SessionForm(_state.lang);
    // Swatches in the colour session names take on the canvas of the theme
    // in force when they are painted.
    form->color_for = [](const QString& color) { return display_name_color(color, tokens().canvas); };
    editor = new SessionDialog(this);
    editor->mount(form);
    // These are the dialog's own buttons under a second name, so the editor's footer and the sheet
    // code act on the same widgets.
    sheet_save = editor->ok_btn;
    sheet_delete = editor->delete_btn;

    wlog_form = new WindowLogForm(_state.lang);
    wlog_dialog = new SessionDialog(this);
    wlog_dialog->mount(wlog_form);
    wlog_dialog->delete_btn->hide();
}

void MainWindow::_wire_sessions()
{
    const WindowTree& t = _tree;
    connect(t.add_btn, &QAbstractButton::clicked, this, [this] { add_session(); });
    connect(t.tabs, &TabStrip::currentChanged, this, [this](int index) { on_tab(index); });
    connect(t.tabs, &TabStrip::closeRequested, this, [this](int index) { close_tab(index); });
    connect(t.tabs, &TabStrip::logRequested, this, [this](int index) { open_window_log(index); });
    connect(t.new_btn, &QAbstractButton::clicked, this, [this] { new_window(); });
    t.tabs->set_rename_handler(
        [this](int index, const QString& text) { return commit_tab_rename(index, text); });

    connect(sheet_save, &QAbstractButton::clicked, this, [this] { save_sheet(); });
    connect(sheet_delete, &QAbstractButton::clicked, this, [this] { _delete_open_sheet(); });
    // Handles a dismissed editor. Accepting a dialog does not emit rejected, so _close_sheet
    // clears the same state itself.
    connect(editor, &QDialog::rejected, this, [this] { _on_editor_closed(); });
    connect(form, &SessionForm::refresh_requested, this, [this] { refresh_devices(true); });
    connect(form->port, &SessionChoice::popupOpened, this, [this] { _start_port_poll(); });
    connect(form, &SessionForm::log_start_requested, this, [this] { _sheet_start_log(); });
    connect(form, &SessionForm::log_stop_requested, this, [this] { _sheet_stop_log(); });
    // The timer polls without force, which lets _poll_open_ports stop it once nothing that shows
    // ports is open.
    connect(_port_poll, &QTimer::timeout, this, [this] { _poll_open_ports(false); });

    connect(wlog_dialog->ok_btn, &QAbstractButton::clicked, this, [this] { _save_window_log(); });
    connect(wlog_form, &WindowLogForm::start_requested, this, [this] { _start_open_window_log(); });
    connect(wlog_form, &WindowLogForm::stop_requested, this, [this] { _stop_open_window_log(); });
    // The four signals share one signature, so one loop can wire them all. Whatever changed, the
    // row and the open editor are read afresh from the state.
    for (auto signal : {&MainWindow::link_changed, &MainWindow::port_opened, &MainWindow::link_failed,
                        &MainWindow::log_changed})
        connect(this, signal, this, [this](const QString& sid) { _refresh_link_row(sid); });
    rebuild_rows();
    rebuild_tabs();
}

// ---- Lists for the editor -----------------------------------------------------------

ViewWindow* MainWindow::current_view()
{
    return _state.ws.current_window_id ? _state.ws.window(*_state.ws.current_window_id) : nullptr;
}

QList<PortEntry> MainWindow::port_choices() const
{
    QList<PortEntry> entries;
    for (const PortChoice& choice : build_choices(_state.devices, _state.ours, _state.port_cache))
        entries.append({choice.device, choice.description, state_text(choice.state)});
    return entries;
}

QList<WindowEntry> MainWindow::window_pairs() const
{
    QList<WindowEntry> pairs;
    for (const ViewWindow& window : _state.ws.windows)
        pairs.append({window.id, window.name});
    return pairs;
}

QSet<QString> MainWindow::known_ports() const
{
    QSet<QString> devices;
    for (const DeviceEntry& entry : _state.devices)
        devices.insert(entry.device);
    return devices;
}

// Empty when the editor is hidden, and also while it shows an unsaved session, which has no id
// yet.
std::optional<QString> MainWindow::visible_editor_session() const
{
    return editor && editor->isVisible() ? _sheet_sid : std::nullopt;
}

// ---- Ports and probing --------------------------------------------------------------

void MainWindow::refresh_devices(bool probe)
{
    // The cache is cut down to the ports still listed: with COM3 and COM4 cached and COM4
    // unplugged, only COM3 keeps its state. The editor gets this list at once, and a probe updates
    // it later from its own thread.
    _relist_devices();
    const QSet<QString> present = known_ports();
    PortStates kept;
    for (auto it = _state.port_cache.cbegin(); it != _state.port_cache.cend(); ++it)
        if (present.contains(it.key()))
            kept.insert(it.key(), it.value());
    _state.port_cache = std::move(kept);
    _push_ports();
    if (probe)
        _probe_ports_once();
}

// At most one probe runs at a time. A request during a run only sets _probe_again, so five
// requests while one thread works lead to one further run, started by _on_probe_finished.
void MainWindow::_probe_ports_once()
{
    if (_ports_closing)
        return;
    if (_probe_thread) {
        _probe_again = true;
        return;
    }
    _relist_devices();
    auto* thread = new ProbeThread(_state.devices, _state.ours, _prober);
    _probe_thread = thread;
    // Connected before the thread's own deleteLater, so it runs first.
    const QPointer<ProbeThread> guarded(thread);
    // With this as context the slot runs in the window's thread, so the results can go into _state
    // without a lock. If the thread object is already gone its results are skipped, but the
    // finishing step is still called.
    connect(thread, &QThread::finished, this, [this, guarded] {
        if (guarded)
            _on_probed(guarded->result());
        _on_probe_finished(guarded.data());
    });
    ++_probe_runs;
    thread->start();
}

// Takes a probe's results into the cache, checked against the present state and not the one the
// thread started with. A port unplugged meanwhile would otherwise come back into the cache, and
// one that has since entered _state.ours would get a stale result.
void MainWindow::_on_probed(const PortStates& states)
{
    if (_ports_closing)
        return;
    const QSet<QString> present = known_ports();
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        if (present.contains(it.key()) && !_state.ours.contains(it.key()))
            _state.port_cache.insert(it.key(), it.value());
    _push_ports();
}

void MainWindow::_on_probe_finished(const ProbeThread* thread)
{
    if (_ports_closing || thread != _probe_thread)
        return;
    // Cleared before the repeat: with the old pointer still set, _probe_ports_once would take a
    // probe to be running and only set the flag again.
    _probe_thread = nullptr;
    if (_probe_again) {
        _probe_again = false;
        _probe_ports_once();
    }
}

void MainWindow::_start_port_poll()
{
    // Forced, so the first probe does not depend on the menu already reporting itself open while
    // its popupOpened signal is being handled.
    _poll_open_ports(true);
    _port_poll->start();
}

// Keeps probing while the editor or the port menu is open. The first unforced tick after both have
// closed stops the timer, so the closing code need not do it.
void MainWindow::_poll_open_ports(bool force)
{
    const bool editor_open = !_sheet_mode.isEmpty() && editor->isVisible();
    if (!force && !editor_open && !form->port->menu_open()) {
        _port_poll->stop();
        return;
    }
    _probe_ports_once();
}

// An empty _sheet_mode means no session is being edited. Nothing is lost by skipping the form
// then, because _open_sheet loads fresh lists each time.
void MainWindow::_push_ports()
{
    if (_sheet_mode.isEmpty())
        return;
    form->set_ports(port_choices());
    form->set_windows(window_pairs());
}

void MainWindow::_push_windows()
{
    if (!_sheet_mode.isEmpty())
        form->set_windows(window_pairs());
}

// ---- Rail and tabs ------------------------------------------------------------------

void MainWindow::rebuild_rows()
{
    // Brings the row widgets in line with the sessions, matched by id: existing rows are reused,
    // missing ones made and wired, and rows whose session is gone removed. Reuse keeps a row alive
    // while its own signal is being handled.
    WindowTree& t = _tree;
    const Workspace& ws = _state.ws;
    QSet<QString> alive;
    for (const Session& session : ws.sessions) {
        alive.insert(session.id);
        // A reference into the map: for a new id the lookup inserts a null pointer, and the
        // assignment below fills that same entry.
        SessionRow*& row = rows[session.id];
        if (!row) {
            row = new SessionRow(session.id, _state.lang, t.row_host);
            connect(row, &SessionRow::select_requested, this,
                    [this](const QString& sid) { _select_from_rail(sid); });
            // An edit or connect request keeps a floating rail open.
            connect(row, &SessionRow::connect_requested, this, [this](const QString& sid) {
                _rail_dismiss_timer->stop();
                toggle_connect(sid);
            });
            connect(row, &SessionRow::edit_requested, this, [this](const QString& sid) {
                _rail_dismiss_timer->stop();
                toggle_sheet(sid);
            });
        }
        // Taken out and appended again, the rows follow the workspace's order.
        t.row_layout->removeWidget(row);
        t.row_layout->addWidget(row);
        row->show();
        row->sync_header(session, _state.lang, _state.writers.count(session.id) > 0);
        row->set_selected(ws.selected_session_id == session.id);
    }
    for (auto it = rows.begin(); it != rows.end();) {
        if (alive.contains(it.key())) {
            ++it;
            continue;
        }
        // Deleted later: its own signal may be what led here.
        t.row_layout->removeWidget(it.value());
        it.value()->hide();
        it.value()->deleteLater();
        // erase returns the following entry, so the iterator is advanced here and not in the loop
        // header.
        it = rows.erase(it);
    }
    t.empty_host->setVisible(ws.sessions.empty());
}

// Rebuilds the whole tab model from the workspace, so it has to follow any change to the windows'
// names, number or order, to the current window, or to which session shows where.
void MainWindow::rebuild_tabs()
{
    WindowTree& t = _tree;
    const Workspace& ws = _state.ws;
    QStringList names;
    QStringList colors;
    QList<bool> closable;
    // The first tab is marked when no window matches the current id.
    int current = 0;
    for (int i = 0; i < int(ws.windows.size()); ++i) {
        const ViewWindow& window = ws.windows[i];
        names.append(window.name);
        closable.append(ws.windows.size() > 1);
        if (ws.current_window_id == window.id)
            current = i;
        const Session* only = nullptr;
        int shown = 0;
        // A tab takes a session's colour only if exactly one session shows in its window. The
        // first match is kept in only and the count goes on: two sessions give shown == 2, so the
        // neutral line colour is used, as with none.
        for (const Session& session : ws.sessions)
            if (session.window_id == window.id && ++shown == 1)
                only = &session;
        colors.append(shown == 1 ? display_name_color(only->color, tokens().bg) : hex(tokens().line_strong));
    }
    {
        // A currentChanged from loading the model would reach on_tab and be handled like a click
        // on a tab.
        const QSignalBlocker blocker(t.tabs);
        t.tabs->set_model(names, current, closable, colors);
    }
    const bool full = int(ws.windows.size()) >= MAX_WINDOWS;
    t.new_btn->setEnabled(!full);
    t.new_btn->setToolTip(full ? nv::tr(_state.lang, u"window_limit"_s) : QString());
    t.tabs->restyle();
    sync_view_controls();
}

// The reader's side sets the tool-row boxes of the current window; while the
// window is built it does so itself once it exists.
void MainWindow::sync_view_controls()
{
    if (_reader_side)
        _reader_side->sync_view_controls();
}

void MainWindow::on_select_session(const QString& sid)
{
    if (!_state.ws.session(sid))
        return;
    // The draft is captured while the old session is still selected. After select_session the text
    // in the input could no longer be matched to the session it was typed for.
    _send->_capture_draft();
    _state.ws.select_session(sid);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        it.value()->set_selected(it.key() == sid);
    // The tabs read the current window's id afresh, so they follow if the selection has changed
    // it.
    rebuild_tabs();
    view_dirty = true;
    _send->_load_send_panel(true);
    _refresh_status();
}

void MainWindow::on_tab(int index)
{
    // Also turns away an index that no longer fits the list, and calls made while rebuild_tabs has
    // the strip's signals blocked.
    if (index < 0 || index >= int(_state.ws.windows.size()) || _tree.tabs->signalsBlocked())
        return;
    // The scroll position belongs to the window being left, so it is remembered before the
    // workspace moves to the new one.
    reader_presenter->remember_scroll();
    _state.ws.select_window(_state.ws.windows[index].id);
    sync_view_controls();
    view_dirty = true;
    reader_presenter->invalidate();
    _refresh_status();
}

void MainWindow::_refresh_status() { _tree.status_strip->refresh(_state.ws, _state.lang); }

// ---- The session editor -------------------------------------------------------------

void MainWindow::add_session()
{
    Workspace& ws = _state.ws;
    _relist_devices();
    // A session needs a window to appear in. One is added first if there is none, since the id
    // below may be taken from the front of the list.
    if (ws.windows.empty() && ws.add_window().ok)
        rebuild_tabs();
    const ViewWindow* view = current_view();
    const QString wid = view ? view->id : ws.windows.front().id;
    const QString port = _state.devices.empty() ? QString() : _state.devices.front().device;
    // The colours go round by the number of sessions: with a palette of 8, the session added after
    // 8 others gets index 8 % 8 = 0, the first colour again.
    _draft_fields = default_fields(wid, port, PALETTE[ws.sessions.size() % PALETTE.size()]);
    _draft_fields["mark_rx"] = utf8(nv::tr(_state.lang, u"mark_rx"_s));
    _draft_fields["mark_tx"] = utf8(nv::tr(_state.lang, u"mark_tx"_s));
    _open_sheet(std::nullopt);
}

void MainWindow::toggle_sheet(const QString& sid)
{
    // Selected first, so that the rail and the send dock behind the editor belong to the session
    // being edited.
    on_select_session(sid);
    _open_sheet(sid);
}

// Opens the editor on a session, or on a new one if sid is empty. _sheet_mode and _sheet_sid are
// set here and read by the saving, logging and port code to tell what is open: a new session has a
// mode but no id.
void MainWindow::_open_sheet(const std::optional<QString>& sid)
{
    const QString& lang = _state.lang;
    if (!sid) {
        _sheet_mode = u"new"_s;
        _sheet_sid.reset();
        // The fields prepared by add_session are used when present, otherwise plain defaults on
        // the first window, or on no window if the list is empty.
        const Json fields = _draft_fields.is_object()
                                ? _draft_fields
                                : default_fields(_state.ws.windows.empty() ? QString()
                                                                           : _state.ws.windows.front().id);
        form->load(fields, port_choices(), window_pairs(), false);
        form->set_logging(false);
        form->set_draft(true);
        sheet_delete->setEnabled(false);
        editor->set_title(nv::tr(lang, u"add_session"_s));
    } else {
        // An unknown id returns before the mode or id is touched, so an editor that is already
        // open keeps its session.
        const Session* session = _state.ws.session(*sid);
        if (!session)
            return;
        _sheet_mode = u"edit"_s;
        _sheet_sid = *sid;
        form->load(fields_of(*session), port_choices(), window_pairs(),
                   session->link_state == "connected"_L1);
        form->set_draft(false);
        form->set_logging(_state.writers.count(*sid) > 0);
        sheet_delete->setEnabled(true);
        sheet_delete->set_label(nv::tr(lang, u"delete_session"_s));
        editor->set_title(nv::tr(lang, u"edit_session"_s));
    }
    sheet_delete->setVisible(_sheet_mode == "edit"_L1);
    _sync_sheet_button();
    editor->cancel_btn->set_label(nv::tr(lang, u"cancel"_s));
    editor->present();
    // The form opened with the cached port states. The probe refreshes them through _push_ports,
    // which needs _sheet_mode to be set by now.
    _probe_ports_once();
    _port_poll->start();
}

void MainWindow::_sync_sheet_button()
{
    sheet_save->set_label(nv::tr(_state.lang, _sheet_mode == "new"_L1 ? u"save"_s : u"save_changes"_s));
    // The two labels differ in length, so the footer is fitted again after each change.
    editor->footer->fit_buttons();
}

// Clearing the mode also makes _push_ports skip the form and lets the poll timer stop, unless the
// port menu is open.
void MainWindow::_on_editor_closed()
{
    _sheet_mode.clear();
    _sheet_sid.reset();
}

// Closes the editor after its work is done. The state is cleared before the dialog ends, so
// nothing that runs during done() still finds a session being edited, and an editor already on its
// way out is not ended twice.
void MainWindow::_close_sheet()
{
    _on_editor_closed();
    if (editor->isVisible() && !editor->closing())
        editor->done(QDialog::Accepted);
    hide_scrim();
    _tree.empty_host->setVisible(_state.ws.sessions.empty());
}

void MainWindow::_show_form_error(const OpResult& result)
{
    form->set_error(error_row_key(result.code, result.extra), explain(_state.lang, result, HEX_EXAMPLE));
}

void MainWindow::save_sheet()
{
    form->clear_errors();
    _relist_devices();
    if (_sheet_mode == "new"_L1) {
        // The workspace checks the values against the ports listed just above. If it refuses them
        // the editor stays open with the input intact and the error at its row.
        const OpResult result = _state.ws.add_session(form->values(), known_ports());
        if (!result.ok) {
            _show_form_error(result);
            return;
        }
        _close_sheet();
        rebuild_rows();
        rebuild_tabs();
        save_workspace();
    } else if (_sheet_mode == "edit"_L1 && _sheet_sid && save_row(*_sheet_sid)) {
        _close_sheet();
    }
}

// Writes the form's values into the session. False means nothing more should follow: either
// apply_session_fields gave no result and no error is shown here, or it failed and the form shows
// why. On success the form is loaded again, so it shows what the workspace now holds.
bool MainWindow::save_row(const QString& sid)
{
    const std::optional<OpResult> result = apply_session_fields(sid, form->values());
    if (!result)
        return false;
    if (!result->ok) {
        _show_form_error(*result);
        return false;
    }
    if (const Session* session = _state.ws.session(sid))
        form->load(fields_of(*session), port_choices(), window_pairs(),
                   session->link_state == "connected"_L1);
    return true;
}

void MainWindow::_delete_open_sheet()
{
    if (_sheet_sid)
        delete_session(*_sheet_sid);
}

bool MainWindow::_confirm_delete(const Session& session)
{
    AppDialog confirm(this);
    confirm.setFixedWidth(CONFIRM_WIDTH);
    confirm.set_danger(true);
    const QString& lang = _state.lang;
    confirm.title_label()->setText(nv::tr(lang, u"delete_session"_s));
    auto* body = new QLabel(confirm.body_host());
    // The session name is free text, so a name such as <b>x</b> has to appear as typed and not as
    // formatting.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setText(nv::tr(lang, u"delete_confirm"_s, {{u"name"_s, session.name}}));
    confirm.body()->addWidget(body);
    confirm.ok_btn()->set_label(nv::tr(lang, u"delete_session"_s));
    confirm.cancel_btn()->set_label(nv::tr(lang, u"cancel"_s));
    const bool accepted = confirm.exec() == QDialog::Accepted;
    // The confirmation undimmed the window as it closed; the editor under it
    // is still open and keeps the window dimmed.
    if (!accepted && editor->isVisible() && !editor->closing())
        show_scrim();
    return accepted;
}

void MainWindow::delete_session(const QString& sid)
{
    const Session* session = _state.ws.session(sid);
    if (!session || !_confirm_delete(*session))
        return;
    // The confirmation ran its own event loop, in which the session may have been removed or moved
    // in memory. The pointer from before is not used again.
    session = _state.ws.session(sid);
    if (!session)
        return;
    // A link can be in progress without being connected yet, so a worker or a pending open also
    // calls for a disconnect. This and the log's stop come before the session itself goes, since
    // both work by its id.
    if (session->link_state == "connected"_L1 || _state.workers.contains(sid) || _state.opening.contains(sid))
        _disconnect(sid);
    stop_log(sid);
    const OpResult result = _state.ws.delete_session(sid);
    if (!result.ok) {
        _show_form_error(result);
        return;
    }
    // Only an editor showing this session is closed. The comparison also fails when no editor is
    // open.
    if (_sheet_sid == sid)
        _close_sheet();
    rebuild_rows();
    rebuild_tabs();
    view_dirty = true;
    save_workspace();
}

void MainWindow::_sheet_start_log()
{
    if (!_sheet_sid)
        return;
    // A copy, so the id survives if the sheet is closed and _sheet_sid reset during the calls
    // below.
    const QString sid = *_sheet_sid;
    // Saved first, so the log_prompt read below is the one just entered. The session is looked up
    // only after that.
    save_row(sid);
    const Session* session = _state.ws.session(sid);
    if (!session || form->_errors.value(u"field_name"_s)->shown)
        return;
    if (session->link_state != "connected"_L1) {
        form->set_error(u"log_dir"_s, nv::tr(_state.lang, u"err_not_connected"_s));
        return;
    }
    start_log(sid, session->log_prompt);
    // Read from the writers and not assumed: if start_log opened none, the form goes on showing
    // that no log runs.
    form->set_logging(_state.writers.count(sid) > 0);
}

void MainWindow::_sheet_stop_log()
{
    if (!_sheet_sid)
        return;
    stop_log(*_sheet_sid);
    _refresh_link_row(*_sheet_sid);
}

void MainWindow::toggle_selected_connect()
{
    if (_state.ws.selected_session_id)
        toggle_connect(*_state.ws.selected_session_id);
}

// Late signals are harmless here: an id whose session or row is gone is ignored. The form is
// touched only if it shows this session, so a link change elsewhere does not alter the open
// editor.
void MainWindow::_refresh_link_row(const QString& sid)
{
    const Session* session = _state.ws.session(sid);
    SessionRow* row = rows.value(sid);
    if (!session || !row)
        return;
    const bool logging = _state.writers.count(sid) > 0;
    row->sync_header(*session, _state.lang, logging);
    if (_sheet_sid == sid) {
        form->set_connected(session->link_state == "connected"_L1);
        form->set_logging(logging);
    }
}

// ---- The window log dialog ----------------------------------------------------------

void MainWindow::open_window_log(int index)
{
    if (index < 0 || index >= int(_state.ws.windows.size()))
        return;
    const ViewWindow& window = _state.ws.windows[index];
    const QString& lang = _state.lang;
    // The id is kept, not the index, because tabs may be closed or added while the dialog is open.
    _wlog_wid = window.id;
    wlog_form->retranslate(lang);
    wlog_form->load(window);
    wlog_form->set_logging(_state.window_writers.count(window.id) > 0);
    wlog_dialog->set_title(nv::tr(lang, u"group_window_log"_s));
    wlog_dialog->delete_btn->hide();
    wlog_dialog->cancel_btn->set_label(nv::tr(lang, u"cancel"_s));
    wlog_dialog->ok_btn->set_label(nv::tr(lang, u"save"_s));
    wlog_dialog->footer->fit_buttons();
    wlog_dialog->present();
}

// Copies the dialog's fields into the window and returns it, or null if no window was chosen or it
// is gone. The change is made in memory only: _save_window_log writes it out, while starting a log
// does not do so itself.
ViewWindow* MainWindow::_apply_window_log_fields()
{
    ViewWindow* window = _wlog_wid ? _state.ws.window(*_wlog_wid) : nullptr;
    if (!window)
        return nullptr;
    const WindowLogValues values = wlog_form->values();
    window->wlog_dir = values.dir;
    window->wlog_pattern = values.pattern;
    window->wlog_mode = values.mode;
    window->wlog_codec = values.codec;
    return window;
}

void MainWindow::_save_window_log()
{
    if (!_apply_window_log_fields())
        return;
    save_workspace();
    wlog_dialog->done(QDialog::Accepted);
}

void MainWindow::_start_open_window_log()
{
    const ViewWindow* window = _apply_window_log_fields();
    if (!window)
        return;
    // Copied before the log starts, so the check of the writers below does not depend on the
    // window pointer still being good.
    const QString wid = window->id;
    start_window_log(wid, window->wlog_dir.isEmpty());
    wlog_form->set_logging(_state.window_writers.count(wid) > 0);
}

void MainWindow::_stop_open_window_log()
{
    if (!_wlog_wid)
        return;
    stop_window_log(*_wlog_wid, true);
    // Set directly, since a stopped log leaves nothing to look up.
    wlog_form->set_logging(false);
}

// ---- Tabs ---------------------------------------------------------------------------

void MainWindow::new_window()
{
    const OpResult result = _state.ws.add_window();
    if (!result.ok) {
        show_toast(nv::tr(_state.lang, u"window_limit"_s));
        return;
    }
    // On success the result's extra holds the new window's id. The window is selected before the
    // tabs are rebuilt, so its tab comes up as the current one.
    _state.ws.select_window(result.extra);
    rebuild_tabs();
    _push_windows();
    view_dirty = true;
    reader_presenter->invalidate();
    save_workspace();
}

// Returns the error text for the tab strip to show. An empty string means there is nothing to
// report, either because the name was taken or because the index no longer fits a window.
QString MainWindow::commit_tab_rename(int index, const QString& text)
{
    if (index < 0 || index >= int(_state.ws.windows.size()))
        return {};
    const OpResult result = _state.ws.rename_window(_state.ws.windows[index].id, text);
    if (!result.ok)
        return explain(_state.lang, result);
    rebuild_tabs();
    // An open session editor lists windows by name, so it needs the new name as well.
    _push_windows();
    save_workspace();
    return {};
}

// Limits the dialog to what the screen can show: a window 1200 high on a screen with 1040
// available gives 1040.
int MainWindow::_rebind_height() const
{
    const QScreen* screen = this->screen();
    return screen ? std::min(height(), screen->availableGeometry().height()) : height();
}

// Closes a window once each session shown in it has been given another one by the user. With no
// sessions in it there is no dialog and the rebind map stays empty. A cancelled dialog or a
// refusal by the workspace leaves the windows and their logs as they were.
void MainWindow::close_tab(int index)
{
    Workspace& ws = _state.ws;
    if (index < 0 || index >= int(ws.windows.size()))
        return;
    const QString& lang = _state.lang;
    if (ws.windows.size() == 1) {
        show_toast(nv::tr(lang, u"err_last_window"_s));
        return;
    }
    // The id is taken before the dialog runs its event loop, during which the index could come to
    // mean another window.
    const QString wid = ws.windows[index].id;
    QList<WindowEntry> shown;
    QList<WindowEntry> targets;
    for (const Session& session : ws.sessions)
        if (session.window_id == wid)
            shown.append({session.id, session.name});
    // The window being closed is left out. Since the last window was refused above, at least one
    // target remains.
    for (const ViewWindow& window : ws.windows)
        if (window.id != wid)
            targets.append({window.id, window.name});
    QHash<QString, QString> rebind;
    if (!shown.isEmpty()) {
        RebindDialog dialog(lang, shown, targets, _rebind_height(), this);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        if (!accepted)
            return;
        rebind = dialog.rebind();
    }
    const OpResult result = ws.close_window(wid, rebind);
    if (!result.ok) {
        show_toast(explain(lang, result));
        return;
    }
    // Only a window that is really gone loses its log.
    stop_window_log(wid, true);
    // An open session editor must stop offering the closed window.
    _push_windows();
    rebuild_tabs();
    view_dirty = true;
    reader_presenter->invalidate();
    save_workspace();
}

}  // namespace nv
