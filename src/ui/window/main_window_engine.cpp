// The main window's side of the session engine: its tick, the session and
// window logs it may ask the user for, and the agent's series and badge.
#include "i18n.h"
#include "stream/log_writer.h"
#include "stream/timefmt.h"
#include "text_rules.h"
#include "ui/send/send_dock.h"
#include "ui/widgets/buttons.h"
#include "ui/window/main_window.h"
#include "ui/window/status_strip.h"
#include "workspace/document.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>


namespace nv {
namespace {

// Runs the window's periodic work and opens, watches and closes log files. Each tick polls the
// shared profile, runs the engine, redraws a dirty view, then refreshes the status, the agent
// badge and the log warnings. Session and window logs start the same way: a path comes from the
// stored folder and pattern or from a dialog, a writer is opened on it, and only an opened writer
// enters the maps in the shared state. Because a dialog lets other events run, sessions and
// windows are looked up again by id afterwards.
constexpr double PROFILE_POLL_S = 2.0;

}  // namespace

// Doubles each percent sign so that rendering the pattern later gives the name back unchanged:
// "load 50%.log" is stored as "load 50%%.log".
QString literal_pattern(const QString& file_name)
{
    QString pattern = file_name;
    return pattern.replace(QLatin1Char('%'), QLatin1String("%%"));
}

// ---- The tick -------------------------------------------------------------------------

void MainWindow::_on_tick()
{
    _check_profile();
    // Runs ahead of the dirty check, so a view it marks dirty is redrawn in this same tick.
    _engine->_on_tick();
    // The reader renders at most once per tick, however many records came.
    if (view_dirty) {
        sync_view();
        view_dirty = false;
    }
    _update_status();
    _sync_agent_badge();
    _check_session_logs();
}

void MainWindow::_check_profile()
{
    const double now = monotonic_seconds();
    if (now < _next_profile_poll)
        return;
    // Set before the comparison, so a store that throws is tried again after two seconds and not
    // on every tick.
    _next_profile_poll = now + PROFILE_POLL_S;
    try {
        if (_state.profile_store->changed_externally())
            show_banner(nv::tr(_state.lang, QStringLiteral("profile_changed_externally")));
    } catch (const std::exception& failure) {
        qWarning("Norvane: the shared profile could not be compared: %s", failure.what());
    }
}

void MainWindow::_update_status()
{
    _tree.status_strip->refresh(_state.ws, _state.lang);
    _send->_sync_send_target();
}

void MainWindow::_sync_agent_badge()
{
    if (!_agent)
        return;
    // Shown exactly while agent work would outlive the window.
    const bool work = _agent->has_background_work();
    // The two values are opposites when the badge is already right: shown (hidden is false) with
    // work true differs, so nothing is done. Hidden with work true is equal, and the badge must
    // change. isHidden() reads the badge's own flag, so a hidden parent window doesn't matter.
    if (_tree.agent_badge->isHidden() != work)
        return;
    _tree.agent_badge->setVisible(work);
    Q_EMIT top_bar_changed();
}

void MainWindow::_check_session_logs()
{
    // Also catches a file the writer's thread could not open before any line was refused.
    for (const auto& [sid, writer] : _state.writers) {
        if (writer->dropped() == 0 && writer->error().isEmpty())
            continue;
        Session* session = _state.ws.session(sid);
        // The flag limits the banner to one per session while it stays set, though the writer's
        // drop count is tested on each tick.
        if (!session || session->log_dropped)
            continue;
        session->log_dropped = true;
        show_banner(nv::tr(_state.lang, QStringLiteral("log_dropped")));
    }
}

// ---- Logs -------------------------------------------------------------------------------

QString MainWindow::_log_path(bool ask, const QString& folder, const QString& pattern)
{
    // A blank folder leads to the dialog even when ask is false. An empty result means the user
    // cancelled and has already seen the toast, so callers just return.
    if (!ask && !is_blank(folder))
        return QDir(folder).filePath(render_filename(pattern, wall_now()));
    const QString path = choose_save_file(this, nv::tr(_state.lang, QStringLiteral("log_pick")), folder,
                                          nv::tr(_state.lang, QStringLiteral("file_filter")));
    if (path.isEmpty())
        show_toast(nv::tr(_state.lang, QStringLiteral("log_cancelled")));
    return path;
}

bool MainWindow::_open_log(std::unique_ptr<LogWriter>& into, const QString& path, const QString& codec,
                           const QString& mode)
{
    try {
        make_folder(QFileInfo(path).absolutePath());
        // If this throws, the assignment never happens and the caller's pointer stays null.
        // Callers store the writer in a map only on true, which lets other code use map entries
        // without a null check.
        into = std::make_unique<LogWriter>(path, codec, mode == u"append");
    } catch (const std::exception& failure) {
        show_banner(nv::tr(_state.lang, QStringLiteral("log_failed"), {{"reason", shown_text(failure)}}));
        return false;
    }
    show_toast(
        nv::tr(_state.lang, QStringLiteral("log_started"), {{"path", QDir::toNativeSeparators(path)}}));
    return true;
}

void MainWindow::start_log(const QString& sid, bool ask)
{
    const Session* session = _state.ws.session(sid);
    if (!session || _state.writers.contains(sid))
        return;
    const bool was_connected = session->connected();
    const QString path = _log_path(ask, session->log_dir, session->log_pattern);
    // A dialog ran its own event loop: the session may have gone, gone
    // offline or begun logging meanwhile.
    session = _state.ws.session(sid);
    // A session that was offline from the start may still begin a log; one that went offline while
    // the path was being chosen may not.
    if (path.isEmpty() || !session || _state.writers.contains(sid)
        || (was_connected && !session->connected()))
        return;
    std::unique_ptr<LogWriter> writer;
    if (!_open_log(writer, path, session->log_codec, session->log_mode))
        return;
    _state.writers[sid] = std::move(writer);
    Q_EMIT log_changed(sid);
}

void MainWindow::stop_log(const QString& sid) { _engine->stop_log(sid); }

void MainWindow::start_window_log(const QString& wid, bool ask)
{
    const ViewWindow* window = _state.ws.window(wid);
    if (!window || _state.window_writers.contains(wid))
        return;
    // Must match the test in _log_path, so that a path picked in the dialog is remembered and one
    // rendered from the pattern doesn't overwrite that pattern.
    const bool asked = ask || is_blank(window->wlog_dir);
    const QString path = _log_path(ask, window->wlog_dir, window->wlog_pattern);
    ViewWindow* found = _state.ws.window(wid);
    if (path.isEmpty() || !found || _state.window_writers.contains(wid))
        return;
    if (asked) {
        // Later automatic starts write to a file of exactly this name.
        const QFileInfo chosen(path);
        found->wlog_dir = chosen.absolutePath();
        found->wlog_pattern = literal_pattern(chosen.fileName());
    }
    std::unique_ptr<LogWriter> writer;
    if (!_open_log(writer, path, found->wlog_codec, found->wlog_mode))
        return;
    _state.window_writers[wid] = std::move(writer);
    found->wlog_on = true;
    // A new log starts with no reported loss, so stop_window_log can show the banner again for
    // this one.
    found->wlog_dropped = false;
    save_soon();
}

void MainWindow::_closed_log(const std::unique_ptr<LogWriter>& writer, bool& dropped_flag, bool always_banner)
{
    // Closing comes first so that a loss during the close is counted below. The flag is both read
    // and set: it holds back a second banner unless always_banner is true.
    writer->close(LogWriter::CLOSE_TIMEOUT_S);
    if (writer->dropped() == 0 && writer->error().isEmpty())
        return;
    if (always_banner || !dropped_flag)
        show_banner(nv::tr(_state.lang, QStringLiteral("log_dropped")));
    dropped_flag = true;
}

void MainWindow::stop_window_log(const QString& wid, bool clear)
{
    ViewWindow* window = _state.ws.window(wid);
    const auto found = _state.window_writers.find(wid);
    const bool running = found != _state.window_writers.end();
    if (running) {
        // The writer leaves the map before it is closed, so nothing reached from the close or the
        // banner finds it there.
        const std::unique_ptr<LogWriter> writer = std::move(found->second);
        _state.window_writers.erase(found);
        // A local copy, because the window may be gone while its writer still has to be closed.
        bool lost_before = window && window->wlog_dropped;
        _closed_log(writer, lost_before, false);
        if (window)
            window->wlog_dropped = lost_before;
    }
    // With clear false, wlog_on stays set and _resume_window_logs can start the log again.
    if (clear && window) {
        window->wlog_on = false;
        save_soon();
    }
    if (running)
        show_toast(nv::tr(_state.lang, QStringLiteral("log_stopped")));
}

void MainWindow::_resume_window_logs()
{
    // The runtime opened these at its start; only those it failed to open are tried here.
    QStringList ids;
    // Windows with a blank folder are skipped, since starting them would open a dialog. Ids are
    // gathered first so that no reference into the window list is held while logs start.
    for (const ViewWindow& window : _state.ws.windows)
        if (window.wlog_on && !is_blank(window.wlog_dir) && !_state.window_writers.contains(window.id))
            ids << window.id;
    for (const QString& wid : ids)
        start_window_log(wid, false);
}

// ---- The agent's work ------------------------------------------------------------------

void MainWindow::_stop_agent_series()
{
    const std::optional<QString>& sid = _state.ws.selected_session_id;
    if (!_agent || !sid)
        return;
    // Acts only on the selected session, and does nothing when the agent reports no such series
    // there.
    if (const std::optional<QString> task = _agent->fixed_series_on(*sid))
        _agent->cancel_series(*task);
}

}  // namespace nv
