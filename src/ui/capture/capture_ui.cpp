/*
 * Takes a raw capture from menu to saved file and keeps the top bar in step with it. The menu
 * leads to the start dialog, whose accepted values go to start_capture, which builds a CaptureTask
 * and holds it as _task. From then on a repeating timer calls refresh, which reads a snapshot of
 * that task and compares it with the button and _last_state, so that label changes and notices
 * happen once and not on each tick. Review windows are opened apart from the task and tracked
 * through weak pointers, because they can be closed at any time. shutdown ends the timer, the
 * capture and the reviews, in that order.
 */
#include "ui/capture/capture_ui.h"

#include "capture/capture_file.h"
#include "capture/capture_write.h"
#include "errors.h"
#include "i18n.h"
#include "text_rules.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/capture/capture_review.h"
#include "ui/forms/session_choice.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/paint.h"
#include "workspace/workspace.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace nv {

using namespace Qt::StringLiterals;

namespace {

const QString SUFFIX = u".uartcap"_s;
// What start_capture throws for a source it cannot capture.
const QString NOT_CONNECTED = u"采集来源未连接"_s;
const QString ALREADY_RUNNING = u"已有采集任务"_s;
// Wide enough for a usual path on one line.
constexpr int DETAILS_WIDTH = 440;

// Pairs a task state with the translation key of its label; both are plain ASCII, so they can be
// compared and converted as Latin-1.
struct StateLabel {
    const char* state;
    const char* key;
};
constexpr std::array<StateLabel, 5> STATE_LABELS{{
    {"starting", "capture_starting_capture"},
    {"running", "capture_capturing"},
    {"stopping", "capture_saving_capture"},
    {"completed", "capture_capture_finished"},
    {"interrupted", "capture_capture_interrupted"},
}};

// Gives an empty string for a state outside the table; _label_of then shows the raw state name
// instead of a translation.
QString state_key(const QString& state)
{
    for (const StateLabel& entry : STATE_LABELS)
        if (state == QLatin1StringView(entry.state))
            return QString::fromLatin1(entry.key);
    return {};
}

// Pads to two digits, so 7 becomes 07 and 12 stays as it is.
QString two(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The file the path names, with links resolved where it exists.
QString resolved(const QString& path)
{
    // canonicalFilePath is empty for a file that does not exist, so such a path falls back to its
    // absolute form and can still be compared.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

}  // namespace

QString with_capture_suffix(const QString& path)
{
    // "log.bin" becomes "log.bin.uartcap", while "a.UARTCAP" is left alone. An empty path becomes
    // the bare suffix, which is why validate tests the typed text for emptiness separately.
    return path.endsWith(SUFFIX, Qt::CaseInsensitive) ? path : path + SUFFIX;
}

QString default_capture_name(const DateTimeFields& local)
{
    // Zero-padded fields of fixed width make the names sort in order of time.
    return u"capture_"_s + QStringLiteral("%1").arg(local.year, 4, 10, QLatin1Char('0')) + two(local.month)
           + two(local.day) + u'_' + two(local.hour) + two(local.minute) + two(local.second) + SUFFIX;
}

QString grouped(std::int64_t value)
{
    // Groups the digits without the sign, so that no comma can land right after a minus; the sign
    // is put back at the end.
    QString digits = QString::number(value < 0 ? -value : value);
    // Works from the right, so inserted commas do not shift the positions still to come. For
    // 1234567 the commas go in at 4 and then at 1, giving 1,234,567; a three-digit number starts
    // at 0 and gets none.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return value < 0 ? u'-' + digits : digits;
}

FileChooser FileChooser::platform()
{
    return {[](QWidget* parent, const Ask& ask) {
        if (!ask.save)
            return QFileDialog::getOpenFileName(parent, ask.title, ask.start, ask.filter);
        // The platform dialog asks before overwriting by default, so the option is set only to
        // turn that question off. It has no bearing on the open dialog above.
        const QFileDialog::Options options = ask.confirm_overwrite ? QFileDialog::Options()
                                                                   : QFileDialog::DontConfirmOverwrite;
        return QFileDialog::getSaveFileName(parent, ask.title, ask.start, ask.filter, nullptr, options);
    }};
}

// An empty action leaves the click unconnected, since calling an empty std::function would throw.
// The button is also the context of the connection, so the action is dropped together with it.
// Without a parent, the caller has to place the button in a layout or otherwise own it.
ChromeButton* button(const QString& text, std::function<void()> action, const QString& role, QWidget* parent)
{
    auto* made = new ChromeButton(role, parent);
    made->set_label(text);
    if (action)
        QObject::connect(made, &ChromeButton::clicked, made, [action = std::move(action)] { action(); });
    return made;
}

SessionChoice* choice(const QList<std::pair<QString, QVariant>>& items, QWidget* parent)
{
    auto* made = new SessionChoice(SessionChoice::Mode::Short, false, parent);
    for (const auto& [text, value] : items)
        made->addItem(text, value);
    // The first pair is the default choice, so the order of the items matters to callers.
    made->setCurrentIndex(0);
    return made;
}

// ---- CaptureController ---------------------------------------------------------------

CaptureController::CaptureController(CaptureHost& host)
    : QObject(host.capture_window()),
      win(host),
      open_folder([](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); })
{
    // The nv:: qualifier is needed because the member button() hides the free function of the same
    // name. say reads win, which the initializer list has already set.
    _button = nv::button(
        say(u"capture_capture"_s), [this] { open_menu(); }, u"normal"_s, host.capture_window());
    _button->set_icon_name(u"record"_s);
    _timer = new QTimer(this);
    _timer->setInterval(CAPTURE_REFRESH_MS);
    connect(_timer, &QTimer::timeout, this, [this] {
        // Nothing may escape into the event loop; the next refresh tries again.
        try {
            refresh();
        } catch (const std::exception& error) {
            qWarning("Norvane: refreshing the capture button failed: %s", error.what());
        }
    });
    // Runs from construction until shutdown, even with no task, so a capture that begins by
    // another route than the dialog also shows up on the button.
    _timer->start();
}

CaptureController::~CaptureController() = default;

// Looks up the language on each call, so a language change needs only a fresh call and no stored
// texts.
QString CaptureController::say(const QString& key) const { return nv::tr(win.lang(), key); }

// Checks every source before a task is made, so a refused start leaves the previous _task and its
// details in place. An empty id list returns without a task or an error. Both the start dialog and
// callers of the CaptureHolder interface come through here, so the checks cannot rest on what the
// dialog allowed.
void CaptureController::start_capture(const QString& path, const QStringList& session_ids,
                                      const QString& direction)
{
    if (active())
        throw ValueError(ALREADY_RUNNING);
    Workspace& ws = win.workspace();
    std::vector<CaptureSourceEntry> sources;
    for (const QString& sid : session_ids) {
        const Session* session = ws.session(sid);
        std::shared_ptr<CaptureSource> source = win.capture_source(sid);
        if (!session || !session->connected() || !source)
            throw ValueError(NOT_CONNECTED);
        // The entry keeps a shared pointer to the source, which configuration_changed later
        // compares with the session's current one.
        sources.push_back(CaptureSourceEntry{sid, std::move(source), session_metadata(*session)});
    }
    if (sources.empty())
        return;
    std::shared_ptr<CaptureTask> task = CaptureTask::create(with_capture_suffix(path), std::move(sources),
                                                            direction);
    // Replaces the finished task, if there is one; the menu, the details and refresh read the new
    // one from here on. A throw from create above would have kept the old task.
    _task = task;
    task->start();
    // Remembers the folder as the starting place of the next start or open dialog.
    ws.prefs.capture_dir = QFileInfo(task->path).absoluteDir().canonicalPath();
    if (ws.prefs.capture_dir.isEmpty())  // the folder went away at once: keep its name
        ws.prefs.capture_dir = QFileInfo(task->path).absolutePath();
    win.save_soon();
    // Shows the new state at once instead of at the next timer tick.
    refresh();
}

// Hands the current session metadata to the sources of the running task, and does nothing when no
// capture is active.
void CaptureController::configuration_changed()
{
    if (!active())
        return;
    const Workspace& ws = win.workspace();
    for (const CaptureSourceEntry& entry : _task->sources) {
        const Session* session = ws.session(entry.sid);
        const std::shared_ptr<CaptureSource> source = win.capture_source(entry.sid);
        // A reconnected session's new worker was never attached to this task.
        if (session && source && source.get() == entry.source.get())
            source->capture_configuration(session_metadata(*session));
    }
}

// Blocks the GUI thread for a bounded time: up to 3 seconds for the capture to finish, then up to
// 2 seconds of waiting for all review jobs together.
void CaptureController::shutdown()
{
    // Stops the refresh first, so no tick updates the button or raises a notice during the waits
    // below.
    _timer->stop();
    if (active()) {
        _task->stop(u"app_exit"_s);
        // A false result means the wait ran out; the task is then marked as failed with its own
        // reason instead of being waited for any longer.
        if (!_task->done().wait(CAPTURE_STOP_WAIT_S))
            _task->fail(u"shutdown_timeout"_s);
    }
    using Clock = std::chrono::steady_clock;
    // Set only after the capture has ended, so a slow capture does not use up the reviews' time.
    // The jobs share this one deadline: if the first takes 1500 ms, 500 ms remain for the others.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(REVIEW_SHUTDOWN_MS);
    for (const QPointer<CaptureReview>& review : reviews) {
        if (!review)
            continue;
        // Cancels before waiting, so the jobs of this window are already asked to end when the
        // wait begins.
        review->cancel_jobs();
        for (const std::shared_ptr<ReviewJob>& job : review->jobs) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Once the deadline has passed the remainder is negative; it is raised to 0, so later
            // jobs get no further waiting time.
            job->wait(std::max<std::int64_t>(0, left.count()));
        }
        review->close();
    }
}

// Builds a new menu on each opening, so its entries match the task's state at that moment. Without
// a task there are only the start and open entries; a task adds details and the folder, and either
// stop or, if its file still exists, review.
void CaptureController::open_menu()
{
    QWidget* window = win.capture_window();
    auto* menu = new RoundedMenu(window);
    // Each opening makes its own menu, which would otherwise pile up as children of the window.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(say(u"capture_start_raw_capture"_s), [this] { start_dialog(); })->setEnabled(!active());
    menu->addAction(say(u"capture_open_capture_file"_s), [this] { open_file(); });
    if (_task) {
        menu->addSeparator();
        menu->addAction(say(u"capture_capture_details"_s), [this] { details(); });
        if (active())
            menu->addAction(say(u"capture_stop_capture"_s), [this] {
                // popup does not block, so the task is looked up again when the entry is picked
                // and not captured when the menu is built.
                if (_task)
                    _task->stop(u"user_stop"_s);
                refresh();
            });
        else if (QFileInfo::exists(_task->path))
            menu->addAction(say(u"capture_review_last_capture"_s), [this] {
                if (_task)
                    open_file(_task->path);
            });
        menu->addAction(say(u"capture_show_in_folder"_s), [this] { _show_folder(); });
    }
    // Falls back to the button itself, even hidden, when there is no More button, so the anchor is
    // never null.
    QWidget* anchor = _button->isVisible() || !win.top_more() ? _button : win.top_more();
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
    Q_EMIT menu_opened(menu);
}

void CaptureController::_show_folder()
{
    if (_task && open_folder)
        open_folder(QFileInfo(_task->path).absolutePath());
}

void CaptureController::start_dialog()
{
    if (active())
        return;
    // exec runs a nested event loop in which the window can be destroyed, so both objects are
    // watched through QPointer and tested before any member is used again.
    const QPointer<CaptureController> self(this);
    const QPointer<CaptureStartDialog> dialog(new CaptureStartDialog(*this));
    Q_EMIT start_dialog_opened(dialog);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // The window, and this controller with it, may have gone meanwhile.
    if (!self || !dialog)
        return;
    // The fields are read before the dialog is released, which happens whether or not it was
    // accepted.
    const QString path = strip(dialog->path->text());
    const QStringList ids = dialog->checked_ids();
    const QString direction = dialog->direction_value();
    dialog->deleteLater();
    if (!accepted)
        return;
    // start_capture repeats the checks, and its failures end as banners here. The source error is
    // recognised by comparing its text with NOT_CONNECTED, so the throw and this test must keep
    // using the same constant.
    try {
        start_capture(path, ids, direction);
    } catch (const ValueError& error) {
        // An agent may have started a capture, or a source gone, while the dialog was open.
        win.show_banner(error.text() == NOT_CONNECTED ? say(u"capture_source_disconnected"_s) : error.text());
    } catch (const std::exception& error) {
        win.show_banner(say(u"capture_raw_capture_error"_s) + capture_reason(win.lang(), shown_text(error)));
    }
}

// Only the running state carries counters: 2 of 3 sources and 1536 saved bytes add "2/3", the word
// for ports and "1.5 KiB" to the label.
QString CaptureController::_label_of(const CaptureSnapshot& snapshot) const
{
    const QString key = state_key(snapshot.state);
    QString label = key.isEmpty() ? snapshot.state : say(key);
    if (snapshot.state == u"running")
        label += u" · "_s + QString::number(snapshot.active_sources) + u'/'
                 + QString::number(snapshot.sources) + u' ' + say(u"capture_ports"_s) + u" · "_s
                 + QString::number(double(snapshot.saved_bytes) / 1024.0, 'f', 1) + u" KiB"_s;
    return label;
}

QString CaptureController::_reason_of(const CaptureSnapshot& snapshot) const
{
    // An error takes precedence over the ordinary reason for stopping.
    const QString& reason = snapshot.error.isEmpty() ? snapshot.reason : snapshot.error;
    return reason.isEmpty() ? QString() : capture_reason(win.lang(), reason);
}

void CaptureController::refresh()
{
    // With no task there is only the idle label to keep, which still has to follow a change of
    // language.
    if (!_task) {
        const QString label = say(u"capture_capture"_s);
        if (_button->label() != label) {
            _button->set_label(label);
            win._fit_top_bar();
        }
        return;
    }
    // One snapshot serves the label, role, tooltip and notices, so they all describe the same
    // moment.
    const CaptureSnapshot snapshot = _task->snapshot();
    const QString label = _label_of(snapshot);
    // Compared before the label is set, because afterwards the two would be equal. The top bar is
    // re-fitted only on a real change, as this runs several times a second.
    const bool changed = label != _button->label();
    if (changed)
        _button->set_label(label);
    const QString role = snapshot.error.isEmpty() ? u"normal"_s : u"danger"_s;
    if (_button->role() != role)
        _button->set_role(role);
    const QStringList tip{
        label + u" · "_s + QString::number(snapshot.sources) + u' ' + say(u"capture_sources"_s),
        say(u"capture_accepted"_s) + u": "_s + grouped(snapshot.accepted_bytes) + u" B · "_s
            + say(u"capture_saved"_s) + u": "_s + grouped(snapshot.saved_bytes) + u" B"_s,
        snapshot.path,
        _reason_of(snapshot),
    };
    _button->setToolTip(plain_tooltip(tip.join(u'\n')));
    if (changed)
        win._fit_top_bar();
    // Comes before the early return below, so a failure that had no recorder at first is offered
    // again on later ticks although the state no longer changes.
    _report_failure(snapshot);
    // The timer sees a final state again and again; comparing with the last one shows its banner
    // or toast a single time.
    if (snapshot.state == _last_state)
        return;
    _last_state = snapshot.state;
    if (!snapshot.error.isEmpty())
        win.show_banner(say(u"capture_raw_capture_error"_s) + capture_reason(win.lang(), snapshot.error));
    else if (snapshot.state == u"completed")
        win.show_toast(say(u"capture_saved_toast"_s));
}

void CaptureController::_report_failure(const CaptureSnapshot& snapshot)
{
    AgentRecorder* recorder = win.recorder();
    // Without a recorder the failure waits, so it is neither lost nor repeated.
    if (snapshot.error.isEmpty() || _task->_agent_error_reported || !recorder)
        return;
    // The mark sits on the task, so the next capture can report a failure of its own. It is set
    // before the call, so an exception from the recorder does not lead to a second report.
    _task->_agent_error_reported = true;
    DiagnosticNote note;
    note.code = snapshot.error;
    note.reason = snapshot.error;
    note.details = Json{{"path", utf8(snapshot.path)}};
    recorder->record_diagnostic(std::nullopt, u"capture_failed"_s, note);
}

// The first line is taken from the button, so it is as fresh as the last refresh, while the
// counters come from a new snapshot.
QString CaptureController::details_text() const
{
    if (!_task)
        return {};
    const CaptureSnapshot snapshot = _task->snapshot();
    const auto bytes = [this](const char* key, std::int64_t value) {
        return say(QString::fromLatin1(key)) + u": "_s + grouped(value) + u" B"_s;
    };
    return QStringList{
        _button->label(),
        snapshot.path,
        QString::number(snapshot.active_sources) + u'/' + QString::number(snapshot.sources) + u' '
            + say(u"capture_sources"_s),
        bytes("capture_accepted", snapshot.accepted_bytes),
        bytes("capture_saved", snapshot.saved_bytes),
        bytes("capture_file_size", snapshot.file_bytes),
        bytes("capture_pending", snapshot.queued_bytes),
        _reason_of(snapshot),
    }
        .join(u'\n');
}

void CaptureController::details()
{
    if (!_task)
        return;
    const QPointer<CaptureController> self(this);
    const QPointer<AppDialog> dialog(new AppDialog(win.capture_window()));
    dialog->title_label()->setText(say(u"capture_capture_details"_s));
    dialog->ok_btn()->set_label(say(u"capture_close"_s));
    dialog->cancel_btn()->hide();
    dialog->setMinimumWidth(DETAILS_WIDTH);
    auto* text = new QLabel(dialog);
    // Paths and reasons are shown literally, so characters such as < in a file name are not read
    // as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dialog->body()->addWidget(text);
    const auto rewrite = [this, text] { text->setText(details_text()); };
    // A child of the dialog with the label as context, so the updates end when the dialog is
    // deleted.
    auto* timer = new QTimer(dialog);
    timer->setInterval(CAPTURE_REFRESH_MS);
    connect(timer, &QTimer::timeout, text, rewrite);
    // Fills the text at once; the first tick comes only after a full interval.
    rewrite();
    timer->start();
    dialog->polish();
    Q_EMIT details_opened(dialog);
    dialog->exec();
    if (dialog)
        dialog->deleteLater();
    (void)self;
}

// Asks for a file only when the path is empty, so the menu's review entry goes straight to the
// last capture. A cancelled choice opens nothing.
void CaptureController::open_file(const QString& path)
{
    QString chosen = path;
    if (chosen.isEmpty()) {
        const FileChooser::Ask ask{say(u"capture_open_capture_file"_s), win.workspace().prefs.capture_dir,
                                   QString::fromLatin1(CAPTURE_FILTER), false, false};
        const QPointer<CaptureController> self(this);
        chosen = file_chooser.choose(win.capture_window(), ask);
        if (!self || chosen.isEmpty())
            return;
    }
    // A file still being written is not opened for review. Comparing resolved paths also catches
    // the same file reached through a link or a relative path.
    if (active() && resolved(chosen) == resolved(_task->path)) {
        win.show_toast(say(u"capture_open_while_active"_s));
        return;
    }
    // A deleted window leaves a null pointer in the list; these are dropped here, so the list does
    // not grow with each review opened.
    std::erase_if(reviews, [](const QPointer<CaptureReview>& review) { return review.isNull(); });
    auto* review = new CaptureReview(*this, chosen);
    reviews.emplace_back(review);
    review->show();
}

void CaptureController::restyle()
{
    _button->restyle();
    for (const QPointer<CaptureReview>& review : reviews)
        if (review)
            review->restyle();
}

void CaptureController::retranslate()
{
    // Rebuilds the label and tooltip in the current language and re-fits the top bar if the width
    // may have changed.
    refresh();
    for (const QPointer<CaptureReview>& review : reviews)
        if (review)
            review->retranslate();
}

// ---- CaptureStartDialog --------------------------------------------------------------

CaptureStartDialog::CaptureStartDialog(CaptureController& owner)
    : AppDialog(owner.win.capture_window()), controller(owner)
{
    const auto say = [this](const char* key) { return controller.say(QString::fromLatin1(key)); };
    setMinimumWidth(500);
    title_label()->setText(say("capture_start_raw_capture"));
    cancel_btn()->set_label(say("capture_cancel"));
    ok_btn()->set_label(say("capture_start_capture"));

    auto* intro = new QLabel(say("capture_start_intro"));
    intro->setWordWrap(true);
    body()->addWidget(intro);

    const Workspace& ws = controller.win.workspace();
    auto* list = new QWidget;
    auto* list_layout = new QVBoxLayout(list);
    list_layout->setContentsMargins(0, 0, 0, 0);
    list_layout->setSpacing(4);
    // Lists the sessions that start_capture would accept now. The list is not rebuilt while the
    // dialog is open, so a session lost meanwhile is caught when the capture starts.
    for (const Session& session : ws.sessions) {
        if (!session.connected() || !controller.win.capture_source(session.id))
            continue;
        auto* check = new CheckBox;
        check->set_label(session.name + u" · "_s + session.port);
        check->setChecked(ws.selected_session_id == session.id);
        // Connected after setChecked, so the initial check does not run validate on a dialog that
        // is still being built.
        connect(check, &CheckBox::toggled, this, [this] { validate(); });
        list_layout->addWidget(check);
        checks.emplace_back(session.id, check);
    }
    list_layout->addStretch(1);
    auto* scroll = new OverlayScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(list);
    clear_scroll_viewport(scroll, u"captureSources"_s);
    scroll->setMaximumHeight(220);
    // A short list gets its full height without scrolling; a longer one stays at 220 and scrolls.
    scroll->setMinimumHeight(std::min(220, list->sizeHint().height()));
    body()->addWidget(scroll);

    auto* direction_row = new QHBoxLayout;
    direction_row->addWidget(new QLabel(say("capture_capture_direction")));
    direction_row->addStretch(1);
    direction = choice({{say("capture_receive_and_transmit"), u"all"_s},
                        {say("capture_receive_only"), u"rx"_s},
                        {say("capture_transmit_only"), u"tx"_s}});
    direction_row->addWidget(direction);
    body()->addLayout(direction_row);

    body()->addWidget(new QLabel(say("capture_save_location")));
    auto* path_row = new QHBoxLayout;
    path = new QLineEdit;
    auto* frame = new FocusFrame(path);
    frame->setMinimumWidth(320);
    path_row->addWidget(frame, 1);
    browse_btn = nv::button(say("capture_browse"), [this] { browse(); });
    path_row->addWidget(browse_btn);
    body()->addLayout(path_row);

    note = new QLabel;
    note->setWordWrap(true);
    body()->addWidget(note);

    // Connected before the first path is set below, so that text also gets its tooltip and
    // validation. The note must exist by then, because validate writes to it.
    connect(path, &QLineEdit::textChanged, this, [this](const QString& text) {
        path->setToolTip(plain_tooltip(text));
        validate();
    });
    const QString folder = ws.prefs.capture_dir.isEmpty() ? QDir::homePath() : ws.prefs.capture_dir;
    path->setText(QDir(folder).filePath(default_capture_name(local_fields(wall_now()))));
    polish();
    validate();
}

// Applies the same trimming and suffix as the start itself, so validate tests the very file that
// would be created.
QString CaptureStartDialog::capture_path() const { return with_capture_suffix(strip(path->text())); }

QStringList CaptureStartDialog::checked_ids() const
{
    QStringList ids;
    for (const auto& [sid, check] : checks)
        if (check->isChecked())
            ids.append(sid);
    return ids;
}

QString CaptureStartDialog::direction_value() const { return direction->currentData().toString(); }

// Allows a start with at least one checked session, a non-blank path, an existing folder and a
// target that is not there yet. isSymLink is tested as well because exists() is false for a link
// whose target is gone.
void CaptureStartDialog::validate()
{
    if (!path)
        return;
    const QFileInfo target(capture_path());
    const bool valid = !checked_ids().isEmpty() && !strip(path->text()).isEmpty()
                       && target.absoluteDir().exists() && !target.exists() && !target.isSymLink();
    ok_btn()->setEnabled(valid);
    // The missing-ports hint comes first, since without check boxes no path could make the input
    // valid.
    const char* key = checks.empty() ? "capture_start_no_ports"
                      : valid        ? "capture_start_ready_hint"
                                     : "capture_start_invalid_hint";
    note->setText(controller.say(QString::fromLatin1(key)));
}

void CaptureStartDialog::browse()
{
    // The overwrite question is turned off because validate refuses an existing file anyway.
    const FileChooser::Ask ask{controller.say(u"capture_save_capture"_s), path->text(),
                               QString::fromLatin1(CAPTURE_FILTER), true, false};
    const QPointer<CaptureStartDialog> self(this);
    const QString chosen = controller.file_chooser.choose(this, ask);
    // Setting the text fires textChanged, which validates the chosen path; a cancelled choice
    // leaves the field untouched.
    if (self && !chosen.isEmpty())
        path->setText(with_capture_suffix(chosen));
}

}  // namespace nv
