/*
 * Carries out the reader's commands: view flags, clearing, export and search. A flag or a clear
 * changes the host's current window or the workspace, then marks the view dirty and invalidates
 * the presenter, so rows are redrawn by a later pass and not here. Export composes its text, asks
 * for a path and reports the outcome through the host. Search works on the reader's document
 * alone, starting from its caret.
 */
#include "ui/reader/reader_tools.h"

#include "i18n.h"
#include "ui/appearance/theme.h"
#include "ui/reader/reader_presenter.h"
#include "ui/widgets/direction_reader.h"
#include "ui/widgets/fields.h"
#include "workspace/workspace.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>

namespace nv {

namespace {

constexpr double FIND_HIGHLIGHT_ALPHA = 0.32;

}  // namespace

ReaderTools::ReaderTools(ReaderHost& host, Workspace& ws, DirectionReader& reader, ReaderPresenter& presenter,
                         ReaderToolWidgets widgets)
    : _host(host), _ws(ws), _reader(reader), _presenter(presenter), _widgets(std::move(widgets))
{
}

// The control sync is for flags that can change without their own control being clicked, as
// toggle_hex() does with the hex view.
void ReaderTools::set_view_flag(bool ViewWindow::*flag, bool checked, bool sync_controls)
{
    ViewWindow* window = _host.current_view();
    if (!window)
        return;
    window->*flag = checked;
    if (sync_controls)
        _host.sync_view_controls();
    _host.mark_view_dirty();
    _presenter.invalidate();
    _host.save_soon();
}

void ReaderTools::on_hex(bool checked) { set_view_flag(&ViewWindow::hex_view, checked, true); }

void ReaderTools::toggle_hex()
{
    // The box, where there is one, decides what is toggled; the window's flag is used only without
    // it.
    if (ViewWindow* window = _host.current_view())
        on_hex(_widgets.hex_box ? !_widgets.hex_box->isChecked() : !window->hex_view);
}

void ReaderTools::on_show_time(bool checked) { set_view_flag(&ViewWindow::show_time, checked, false); }

void ReaderTools::on_hide_empty(bool checked) { set_view_flag(&ViewWindow::hide_empty, checked, false); }

void ReaderTools::on_autoscroll(bool checked)
{
    ViewWindow* window = _host.current_view();
    if (!window)
        return;
    // No rebuild is asked for, since this alters only where the view stands and not how rows look.
    window->autoscroll = checked;
    if (checked)
        _reader.moveCursor(QTextCursor::End);
    _host.save_soon();
}

void ReaderTools::clear_current()
{
    ViewWindow* window = _host.current_view();
    if (!window)
        return;
    _ws.clear_window(window->id);
    _host.mark_view_dirty();
    _presenter.invalidate();
    _host.update_status();
    _host.save_soon();
}

void ReaderTools::export_current()
{
    const ViewWindow* window = _host.current_view();
    if (!window)
        return;
    const QString lang = _host.lang();
    // Composed before the dialog, so it is the window as the user saw it.
    const QString text = _ws.export_text(window->id, tr(lang, QStringLiteral("mark_rx")),
                                         tr(lang, QStringLiteral("mark_tx")));
    const QString path = _host.ask_save_path(tr(lang, QStringLiteral("export_title")),
                                             tr(lang, QStringLiteral("file_filter")));
    // Done before the path is checked, so the focus returns to the button after a cancelled dialog
    // too.
    if (_widgets.export_btn)
        _widgets.export_btn->setFocus(Qt::OtherFocusReason);
    if (path.isEmpty())
        return;
    const QString failure = write_export(path, text);
    if (failure.isEmpty())
        _host.show_toast(tr(lang, QStringLiteral("export_done")), false);
    else
        _host.show_banner(tr(lang, QStringLiteral("export_failed"), {{QStringLiteral("reason"), failure}}));
}

// Returns an empty string on success and otherwise the reason to show the user.
QString ReaderTools::write_export(const QString& path, const QString& text)
{
    // Written beside the target and renamed over it at the end, so a failure
    // part way leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    // Compared with the encoded size, as UTF-8 may need more bytes than the text has characters:
    // "é" is one character but two bytes.
    if (file.write(bytes) != bytes.size()) {
        // Read first, because cancelWriting() puts an error text of its own in place.
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    // Buffered data may reach the disk only now, so a full disk can show up here after a write
    // that seemed complete.
    if (!file.commit())
        return file.errorString();
    return {};
}

void ReaderTools::find_text(bool backward)
{
    const QString needle = _widgets.find_edit ? _widgets.find_edit->text() : QString();
    if (needle.isEmpty()) {
        _set_find_alert(false);
        return;
    }
    QTextDocument& document = *_reader.document();
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward
                                                    : QTextDocument::FindFlags();
    QTextCursor match = document.find(needle, _reader.textCursor(), flags);
    if (match.isNull()) {
        // The search wraps round once, from the far end in the chosen direction. Only when this
        // second try finds nothing is the text reported as missing.
        QTextCursor restart(&document);
        restart.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        _reader.setTextCursor(restart);
        match = document.find(needle, restart, flags);
    }
    if (match.isNull()) {
        _set_find_alert(true);
        return;
    }
    _set_find_alert(false);
    QTextEdit::ExtraSelection highlight;
    highlight.cursor = match;
    QColor background = tokens().focus;
    background.setAlphaF(FIND_HIGHLIGHT_ALPHA);
    highlight.format.setBackground(background);
    // Replaces the earlier highlight. Extra selections are drawn over the text without changing
    // the document, so the presenter's formats and positions still hold.
    _reader.setExtraSelections({highlight});
    // The caret goes past the match, so the next search goes on from there.
    QTextCursor caret = match;
    // For a match from 20 to 25, a forward search goes on from 25 and a backward one from 20.
    caret.setPosition(backward ? match.selectionStart() : match.selectionEnd());
    _reader.setTextCursor(caret);
}

void ReaderTools::_set_find_alert(bool active)
{
    if (_widgets.find_frame)
        _widgets.find_frame->set_alert(active);
    if (_widgets.find_edit)
        _widgets.find_edit->setToolTip(active ? tr(_host.lang(), QStringLiteral("find_none")) : QString());
}

}  // namespace nv
