// Session and window logs as the window starts and stops them: it asks for a
// file when told to or when no folder is set, and reports in the banner and
// in toasts where the headless host stays silent.
#include "ui/window/main_window.h"

#include "i18n.h"
#include "stream/log_writer.h"
#include "stream/timefmt.h"
#include "ui/sessions/session_form.h"
#include "ui/sessions/session_row.h"
#include "ui/widgets/buttons.h"
#include "workspace/document.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace nv {

namespace {

using namespace Qt::StringLiterals;

// The file of a new log: asked for, or the folder joined with the pattern
// rendered now. Empty when the user cancelled (the toast says so).
QString log_path(MainWindow& window, bool ask, const QString& folder, const QString& pattern)
{
    if (!ask && !folder.trimmed().isEmpty())
        return QDir(folder).filePath(render_filename(pattern, wall_now()));
    const QString& lang = window.lang();
    const QString chosen = window.pick_log_file
                               ? window.pick_log_file(&window, nv::tr(lang, u"log_pick"_s), folder)
                               : QFileDialog::getSaveFileName(&window, nv::tr(lang, u"log_pick"_s), folder,
                                                              nv::tr(lang, u"file_filter"_s));
    if (chosen.isEmpty())
        window.show_toast(nv::tr(lang, u"log_cancelled"_s));
    return chosen;
}

// The writer for the path, its folders made first; null after a banner.
std::unique_ptr<LogWriter> open_writer(MainWindow& window, const QString& path, const QString& codec,
                                       const QString& mode)
{
    try {
        make_folder(QFileInfo(path).absolutePath());
        return std::make_unique<LogWriter>(path, codec, mode == "append"_L1);
    } catch (const std::exception& failure) {
        window.show_banner(
            nv::tr(window.lang(), u"log_failed"_s, {{u"reason"_s, QString::fromUtf8(failure.what())}}));
        return nullptr;
    }
}

}  // namespace

void MainWindow::start_log(const QString& sid, bool ask)
{
    const Session* session = _state.ws.session(sid);
    if (!session || _state.writers.count(sid))
        return;
    const QString path = log_path(*this, ask, session->log_dir, session->log_pattern);
    session = _state.ws.session(sid);  // the file dialog ran the event loop
    if (path.isEmpty() || !session || _state.writers.count(sid))
        return;
    std::unique_ptr<LogWriter> writer = open_writer(*this, path, session->log_codec, session->log_mode);
    if (!writer)
        return;
    _state.writers[sid] = std::move(writer);
    show_toast(nv::tr(_state.lang, u"log_started"_s, {{u"path"_s, path}}));
    if (form->log_start->isVisible() && form->log_start->isEnabled())
        form->log_start->setFocus();
    if (_sheet_sid == sid)
        form->set_logging(true);
    if (SessionRow* row = rows.value(sid))
        row->sync_header(*session, _state.lang, true);
}

void MainWindow::stop_log(const QString& sid)
{
    if (!_state.writers.count(sid))
        return;
    _engine->stop_log(sid);
    if (_sheet_sid == sid)
        form->set_logging(false);
    if (const Session* session = _state.ws.session(sid); session && rows.value(sid))
        rows.value(sid)->sync_header(*session, _state.lang, false);
    show_toast(nv::tr(_state.lang, u"log_stopped"_s));
}

void MainWindow::start_window_log(const QString& wid, bool ask)
{
    const ViewWindow* window = _state.ws.window(wid);
    if (!window || _state.window_writers.count(wid))
        return;
    const QString path = log_path(*this, ask, window->wlog_dir, window->wlog_pattern);
    ViewWindow* target = _state.ws.window(wid);
    if (path.isEmpty() || !target || _state.window_writers.count(wid))
        return;
    if (ask || target->wlog_dir.trimmed().isEmpty()) {
        // Later automatic starts write to a file of the chosen name.
        const QFileInfo chosen(path);
        target->wlog_dir = chosen.absolutePath();
        target->wlog_pattern = chosen.fileName();
    }
    std::unique_ptr<LogWriter> writer = open_writer(*this, path, target->wlog_codec, target->wlog_mode);
    if (!writer)
        return;
    _state.window_writers[wid] = std::move(writer);
    target->wlog_on = true;
    target->wlog_dropped = false;
    save_soon();
    show_toast(nv::tr(_state.lang, u"log_started"_s, {{u"path"_s, path}}));
}

void MainWindow::stop_window_log(const QString& wid, bool clear)
{
    const auto found = _state.window_writers.find(wid);
    const bool running = found != _state.window_writers.end();
    if (running) {
        const std::unique_ptr<LogWriter> writer = std::move(found->second);
        _state.window_writers.erase(found);
        writer->close(LogWriter::CLOSE_TIMEOUT_S);
        ViewWindow* window = _state.ws.window(wid);
        if ((writer->dropped() > 0 || !writer->error().isEmpty()) && window && !window->wlog_dropped) {
            window->wlog_dropped = true;
            show_banner(nv::tr(_state.lang, u"log_dropped"_s));
        }
    }
    if (clear) {
        if (ViewWindow* window = _state.ws.window(wid))
            window->wlog_on = false;
        save_soon();
    }
    if (running)
        show_toast(nv::tr(_state.lang, u"log_stopped"_s));
}

}  // namespace nv
