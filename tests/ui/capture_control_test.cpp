// The capture control against a stand-in window: the start dialog and its
// checks, captures started, watched and stopped with real capture files,
// agent starts meeting an open dialog, failures reported to agents once,
// the menu, the details and the shutdown.
#include "capture_host.h"
#include "errors.h"
#include "i18n.h"
#include "text_rules.h"
#include "ui/appearance/motion.h"
#include "ui/capture/capture_review.h"
#include "ui/forms/session_choice.h"
#include "ui/widgets/buttons.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace Qt::StringLiterals;

// An upper limit and not a delay: the waits return as soon as their condition holds.
constexpr int WAIT_MS = 20000;

// Flattens a menu into text so that order, separators and enabled state are compared in one go: a
// separator becomes "-", a disabled entry "Start raw capture (off)".
QStringList entries(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts.append(action->isSeparator() ? u"-"_s
                                           : action->text() + (action->isEnabled() ? u""_s : u" (off)"_s));
    return texts;
}

class CaptureControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_reduced(true);
        // The host is filled in before the controller is built on it. The sessions differ on
        // purpose: s2 is the selected one, which the start dialog checks beforehand.
        host.agent = &agent;
        host.add_session(u"s1"_s, u"Board"_s, u"/dev/ttyA"_s);
        host.add_session(u"s2"_s, u"Probe"_s, u"/dev/ttyB"_s);
        // The false makes this session one that is not connected. The dialog leaves it out, and
        // start_capture() refuses it as a source.
        host.add_session(u"s3"_s, u"Idle"_s, u"/dev/ttyC"_s, false);
        host.ws.selected_session_id = u"s2"_s;
        controller = new CaptureController(host);
        host.show();
    }
    void TearDown() override
    {
        // Ends a capture that a test left running while the host and its folder still exist. After
        // the shutdown test this is a second call, so shutdown() has to bear being repeated.
        controller->shutdown();
        set_reduced(false);
    }

    // Runs the start dialog, handing it to `act` once its modal loop runs.
    void run_dialog(std::function<void(CaptureStartDialog&)> act)
    {
        // start_dialog() blocks in the dialog's modal loop, so the work has to be queued
        // beforehand. The zero timer runs act from inside that loop; a direct call in the slot
        // would come too early. act must close the dialog, or start_dialog() does not return. The
        // connection is single-shot, so a later dialog does not run act again.
        QObject::connect(
            controller, &CaptureController::start_dialog_opened, controller,
            [act](QDialog* dialog) {
                QTimer::singleShot(0, dialog,
                                   [dialog, act] { act(*static_cast<CaptureStartDialog*>(dialog)); });
            },
            Qt::SingleShotConnection);
        controller->start_dialog();
    }

    bool wait_state(const QString& state)
    {
        // The refresh after the check sees at least the state checked.
        return QTest::qWaitFor(
            [&] {
                // With refresh() first, the task could reach the state between the two calls, and
                // the test would go on while the button still showed the state before. With no
                // task this is false and the wait runs to its limit.
                const bool reached = controller->task() && controller->task()->snapshot().state == state;
                controller->refresh();
                return reached;
            },
            WAIT_MS);
    }

    QString label() const { return controller->button()->label(); }

    test::CaptureHostStub host;
    FakeRecorder agent;
    CaptureController* controller = nullptr;
};

TEST(CaptureNames, SuffixDefaultNameAndGrouping)
{
    // The suffix is recognised in whatever case it is written, but at the end of the name alone:
    // "a.uartcap.txt" gets a second one.
    EXPECT_EQ(with_capture_suffix(u"/tmp/a"_s), u"/tmp/a.uartcap"_s);
    EXPECT_EQ(with_capture_suffix(u"/tmp/a.UartCap"_s), u"/tmp/a.UartCap"_s);
    EXPECT_EQ(with_capture_suffix(u"a.uartcap.txt"_s), u"a.uartcap.txt.uartcap"_s);
    EXPECT_EQ(default_capture_name(DateTimeFields{2026, 10, 22, 12, 0, 0, 0}),
              u"capture_20261022_120000.uartcap"_s);
    // The fields are padded with zeros to a fixed width: year 987 gives 0987 and January 01. Names
    // thus keep one length and sort by time.
    EXPECT_EQ(default_capture_name(DateTimeFields{987, 1, 2, 3, 4, 5, 0}),
              u"capture_09870102_030405.uartcap"_s);
    // The values lie around the points where a comma appears. The minus sign is not counted as a
    // digit, so -1000 becomes "-1,000".
    const std::vector<std::pair<std::int64_t, const char*>> cases{
        {0, "0"},         {999, "999"}, {1000, "1,000"}, {123456, "123,456"}, {1234567, "1,234,567"},
        {-1000, "-1,000"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(grouped(value), QString::fromLatin1(text)) << value;
}

TEST_F(CaptureControlTest, ButtonStartsIdle)
{
    EXPECT_EQ(label(), u"Capture"_s);
    EXPECT_EQ(controller->button()->role(), u"normal"_s);
    EXPECT_EQ(controller->button()->icon_name(), u"record"_s);
    EXPECT_TRUE(controller->timer()->isActive());
    // The timer runs even without a capture. Tests mostly call refresh() themselves instead of
    // waiting 250 ms for the next tick.
    EXPECT_EQ(controller->timer()->interval(), 250);
    EXPECT_FALSE(controller->active());
}

TEST_F(CaptureControlTest, DialogListsConnectedSessionsWithTheSelectedOneChecked)
{
    CaptureStartDialog dialog(*controller);
    // s3 is not connected and so gets no check box. The entries keep the order of the sessions,
    // and each pairs a session id with its box.
    ASSERT_EQ(dialog.checks.size(), 2u);
    EXPECT_EQ(dialog.checks[0].first, u"s1"_s);
    EXPECT_FALSE(dialog.checks[0].second->isChecked());
    EXPECT_EQ(dialog.checks[1].first, u"s2"_s);
    EXPECT_TRUE(dialog.checks[1].second->isChecked());
    EXPECT_EQ(dialog.checks[1].second->text(), u"Probe · /dev/ttyB"_s);
    EXPECT_EQ(dialog.direction->count(), 3);
    EXPECT_EQ(dialog.direction->currentText(), u"Receive and transmit"_s);
    EXPECT_EQ(dialog.direction_value(), u"all"_s);
    EXPECT_GE(dialog.minimumWidth(), 500);
    const QString text = dialog.path->text();
    EXPECT_TRUE(text.startsWith(host.folder.path() + u"/capture_"_s)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(u".uartcap"_s));
    // The name carries the current time, which the test does not control. Its digits are padded,
    // so the length is fixed and can be compared with that of a sample name.
    EXPECT_EQ(QFileInfo(text).fileName().size(), QString(u"capture_20261022_120000.uartcap"_s).size());
    EXPECT_EQ(dialog.path->toolTip(), text);
    EXPECT_TRUE(dialog.ok_btn()->isEnabled());
    EXPECT_EQ(dialog.note->text(), tr(u"en"_s, u"capture_start_ready_hint"_s));
}

TEST_F(CaptureControlTest, DialogChecksThePathWithTheSuffixAdded)
{
    CaptureStartDialog dialog(*controller);
    // Opening for writing creates the file on disk at once. The two names differ in their suffix,
    // which separates a check of the typed path from one of the path that would really be written.
    QFile taken(host.file(u"taken.uartcap"_s));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    QFile plain(host.file(u"plain"_s));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    struct Case {
        QString text;
        bool valid;
    };
    const std::vector<Case> cases{
        {host.file(u"taken"_s), false},  // taken.uartcap exists
        {host.file(u"plain"_s), true},   // plain.uartcap does not
        {u"  "_s + host.file(u"new"_s) + u" "_s, true},
        {host.file(u"missing/new.uartcap"_s), false},
        {u"   "_s, false},
    };
    for (const Case& item : cases) {
        // Setting the text is enough to run the check, so the button and the note are compared
        // without a wait. Spaces around the path are dropped; a folder that does not exist is
        // refused.
        dialog.path->setText(item.text);
        EXPECT_EQ(dialog.ok_btn()->isEnabled(), item.valid) << item.text.toStdString();
        EXPECT_EQ(dialog.note->text(),
                  tr(u"en"_s, item.valid ? u"capture_start_ready_hint"_s : u"capture_start_invalid_hint"_s));
    }
    dialog.path->setText(host.file(u"new"_s));
    // s2 was the one checked source. Without a source the dialog cannot start, even though the
    // path is valid; checking s1 makes it ready again.
    dialog.checks[1].second->setChecked(false);
    EXPECT_FALSE(dialog.ok_btn()->isEnabled());
    dialog.checks[0].second->setChecked(true);
    EXPECT_TRUE(dialog.ok_btn()->isEnabled());
}

TEST_F(CaptureControlTest, BrowseTakesTheChosenPathAndAnExistingFileStaysRefused)
{
    QFile existing(host.file(u"old.uartcap"_s));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    std::vector<FileChooser::Ask> asked;
    // The lambda below holds this by reference, so changing it between calls to browse() changes
    // what the chooser answers. No real file dialog opens.
    QString answer = host.file(u"old.UARTCAP"_s);
    controller->file_chooser.choose = [&](QWidget*, const FileChooser::Ask& ask) {
        asked.push_back(ask);
        return answer;
    };
    CaptureStartDialog dialog(*controller);
    const QString before = dialog.path->text();
    dialog.browse();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, u"Save capture"_s);
    EXPECT_EQ(asked[0].start, before);
    EXPECT_EQ(asked[0].filter, u"UART capture (*.uartcap)"_s);
    EXPECT_TRUE(asked[0].save);
    // The chooser is not to ask about overwriting, because the start dialog refuses an existing
    // file anyway and a "yes" there would lead nowhere.
    EXPECT_FALSE(asked[0].confirm_overwrite);
    EXPECT_EQ(dialog.path->text(), host.file(u"old.UARTCAP"_s));
    // "old" gets its suffix when it is taken over and so names the file that exists: the path is
    // shown, but OK is disabled.
    answer = host.file(u"old"_s);
    dialog.browse();
    EXPECT_EQ(dialog.path->text(), host.file(u"old.uartcap"_s));
    EXPECT_FALSE(dialog.ok_btn()->isEnabled());
    EXPECT_EQ(dialog.note->text(), u"Select ports and a new file. Existing files will not be overwritten."_s);
    // An empty answer means that the chooser was cancelled, and the path stays as it was.
    answer.clear();
    dialog.browse();
    EXPECT_EQ(dialog.path->text(), host.file(u"old.uartcap"_s));
}

TEST_F(CaptureControlTest, NoConnectedSessionCannotStart)
{
    host.disconnect(u"s1"_s);
    // With no port left to offer, the note asks for a connection instead of giving the usual hint
    // about ports and file.
    host.disconnect(u"s2"_s);
    CaptureStartDialog dialog(*controller);
    EXPECT_TRUE(dialog.checks.empty());
    EXPECT_EQ(dialog.note->text(), u"Connect the ports to capture first."_s);
    EXPECT_FALSE(dialog.ok_btn()->isEnabled());
}

TEST_F(CaptureControlTest, TwoSessionsCapturedFromTheDialogUntilOneCloses)
{
    const QString path = host.file(u"two"_s);
    run_dialog([&](CaptureStartDialog& dialog) {
        EXPECT_EQ(host.scrims, 1);
        // s2 is already checked as the selected session, so this makes it two sources. Direction
        // index 1 stands for "rx".
        dialog.checks[0].second->setChecked(true);
        dialog.direction->setCurrentIndex(1);
        dialog.path->setText(path);
        dialog.ok_btn()->click();
    });
    EXPECT_EQ(host.scrims, 0);
    ASSERT_TRUE(controller->task());
    EXPECT_EQ(controller->task()->path, path + u".uartcap"_s);
    EXPECT_EQ(controller->task()->direction, u"rx"_s);
    ASSERT_EQ(controller->task()->sources.size(), 2u);
    EXPECT_EQ(controller->task()->sources[0].sid, u"s1"_s);
    // The folder is remembered in canonical form, so the expected path is made canonical too; the
    // two would differ if the temporary folder were reached through a symbolic link.
    EXPECT_EQ(host.ws.prefs.capture_dir, QFileInfo(host.folder.path()).canonicalFilePath());
    EXPECT_EQ(host.saves, 1);
    EXPECT_TRUE(controller->active());

    ASSERT_TRUE(wait_state(u"running"_s));
    EXPECT_TRUE(label().startsWith(u"Capturing · 2/2 ports · "_s)) << label().toStdString();
    // One source closing does not end the capture: it goes on with 1 of 2 ports. The label is
    // polled below because the change need not show in the very first refresh.
    controller->task()->source_closed(u"s1"_s);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            controller->refresh();
            return label().startsWith(u"Capturing · 1/2 ports · "_s);
        },
        WAIT_MS))
        << label().toStdString();
    EXPECT_TRUE(label().endsWith(u" KiB"_s));
    const QStringList tip = controller->button()->toolTip().split(u'\n');
    // The lines are the label with the number of sources, the accepted amount, the path, and a
    // last one that gives the reason once the capture has ended.
    ASSERT_EQ(tip.size(), 4);
    EXPECT_EQ(tip[0], label() + u" · 2 sources"_s);
    EXPECT_TRUE(tip[1].startsWith(u"Accepted: "_s));
    EXPECT_EQ(tip[2], controller->task()->path);
    EXPECT_GT(host.fits, 0);
    EXPECT_TRUE(host.toasts.isEmpty());

    // No stop is requested here. The capture completes by itself when its last source has closed,
    // and the reason says so.
    controller->task()->source_closed(u"s2"_s);
    ASSERT_TRUE(wait_state(u"completed"_s));
    EXPECT_EQ(label(), u"Capture finished"_s);
    EXPECT_EQ(host.toasts, QStringList{u"Capture saved. Open it from the Capture menu."_s});
    // A second refresh of the finished task must not announce it again.
    controller->refresh();
    EXPECT_EQ(host.toasts.size(), 1);
    EXPECT_TRUE(host.banners.isEmpty());
    EXPECT_EQ(controller->button()->toolTip().split(u'\n').value(3), u"All selected ports disconnected"_s);

    // The next start shows its first state without a toast or banner.
    controller->start_capture(host.file(u"again"_s), {u"s2"_s});
    EXPECT_EQ(label(), u"Starting capture"_s);
    EXPECT_EQ(host.toasts.size(), 1);
    EXPECT_TRUE(host.banners.isEmpty());
}

TEST_F(CaptureControlTest, AgentCaptureStartedWhileTheDialogIsOpenIsLeftAlone)
{
    std::shared_ptr<CaptureTask> agents;
    // This runs inside the dialog's modal loop, as an agent's request would. The task is kept as a
    // shared pointer, so the comparison below tests for the same object and not for an equal one.
    run_dialog([&](CaptureStartDialog& dialog) {
        controller->start_capture(host.file(u"agent"_s), {u"s1"_s});
        agents = controller->task();
        dialog.path->setText(host.file(u"mine"_s));
        // The dialog was opened while nothing was running, so accepting has to check again. The
        // running task stays, the user sees a banner, and no file is created for the refused
        // start.
        dialog.accept();
    });
    EXPECT_EQ(controller->task(), agents);
    EXPECT_EQ(host.banners, QStringList{u"已有采集任务"_s});
    EXPECT_FALSE(QFileInfo::exists(host.file(u"mine.uartcap"_s)));
    EXPECT_THROW(controller->start_capture(host.file(u"third"_s), {u"s2"_s}), ValueError);
    EXPECT_EQ(controller->task(), agents);
    // Nothing opens while a capture runs.
    bool opened = false;
    QObject::connect(controller, &CaptureController::start_dialog_opened, controller, [&] { opened = true; });
    // This has to return without entering a modal loop, since nothing here would close a dialog.
    controller->start_dialog();
    EXPECT_FALSE(opened);
}

TEST_F(CaptureControlTest, SourceGoneBeforeAcceptShowsTheBannerAndStartsNothing)
{
    run_dialog([&](CaptureStartDialog& dialog) {
        dialog.path->setText(host.file(u"gone"_s));
        // The dialog listed s2 while it was still connected. Accepting looks at the sources
        // afresh, and as nothing starts, the folder preference is not saved either.
        host.disconnect(u"s2"_s);
        dialog.accept();
    });
    EXPECT_FALSE(controller->task());
    EXPECT_EQ(host.banners, QStringList{u"A selected port disconnected; select sources again"_s});
    EXPECT_EQ(host.saves, 0);
    // The holder's contract for agents: a value error with its text.
    try {
        // s1 is connected and s3 is not. One source that is not connected refuses the whole
        // request; no capture of s1 alone begins.
        controller->start_capture(host.file(u"pipe"_s), {u"s1"_s, u"s3"_s});
        FAIL() << "no error";
    } catch (const ValueError& error) {
        EXPECT_EQ(error.text(), u"采集来源未连接"_s);
    }
    EXPECT_FALSE(controller->task());
    // An empty list of sources is no error: the call returns quietly and leaves no task.
    controller->start_capture(host.file(u"none"_s), {});
    EXPECT_FALSE(controller->task());
}

TEST_F(CaptureControlTest, FailureReachesAgentsOnceAcrossAHandOver)
{
    controller->start_capture(host.file(u"fail"_s), {u"s1"_s});
    ASSERT_TRUE(wait_state(u"running"_s));
    controller->task()->fail(u"queue_overflow"_s);
    // fail() does not mean that the task has ended yet. Waiting for done() first lets the single
    // refresh() below see the final state.
    ASSERT_TRUE(controller->task()->done().wait(20));
    controller->refresh();
    EXPECT_EQ(label(), u"Capture interrupted"_s);
    EXPECT_EQ(controller->button()->role(), u"danger"_s);
    ASSERT_FALSE(host.banners.isEmpty());
    EXPECT_TRUE(host.banners.last().startsWith(u"Raw capture error: "_s));
    EXPECT_NE(host.banners.last(), u"Raw capture error: queue_overflow"_s);  // the code in words
    const auto failures = [&] { return agent.of(u"capture_failed"_s).size(); };
    EXPECT_EQ(failures(), 1u);
    const RecordedCall* call = agent.find(u"capture_failed"_s);
    ASSERT_NE(call, nullptr);
    // The agent gets the bare code, while the banner puts it into words for the user.
    EXPECT_EQ(call->code, std::optional<QString>(u"queue_overflow"_s));
    EXPECT_EQ(call->reason, call->code);
    EXPECT_EQ(call->details, (Json{{"path", utf8(controller->task()->path)}}));
    controller->refresh();
    EXPECT_EQ(failures(), 1u);

    // A second window over the same task announces it but tells agents nothing more.
    test::CaptureHostStub other;
    other.agent = &agent;
    CaptureController next(other);
    // Whether agents were told is recorded on the task, so the second controller stays silent
    // towards them. Banners are kept apart for each controller, so the new window shows its own.
    next.adopt(controller->task());
    next.refresh();
    EXPECT_EQ(failures(), 1u);
    EXPECT_EQ(other.banners.size(), 1);
    EXPECT_EQ(next.button()->label(), u"Capture interrupted"_s);
}

TEST_F(CaptureControlTest, FailureWaitsForAnAgentSide)
{
    host.agent = nullptr;
    controller->start_capture(host.file(u"taken"_s), {u"s1"_s});
    controller->task()->fail(u"disk gone"_s);
    ASSERT_TRUE(controller->task()->done().wait(20));
    controller->refresh();
    // With nobody to tell, the failure is not marked as reported, though the user's banner appears
    // at once. A later refresh with an agent present makes up for it. "disk gone" is not a known
    // code and is shown as it is.
    EXPECT_FALSE(controller->task()->_agent_error_reported);
    EXPECT_EQ(host.banners.value(0), u"Raw capture error: disk gone"_s);
    host.agent = &agent;
    controller->refresh();
    EXPECT_TRUE(controller->task()->_agent_error_reported);
    EXPECT_EQ(agent.of(u"capture_failed"_s).size(), 1u);
}

TEST_F(CaptureControlTest, MenuFollowsTheTask)
{
    QStringList seen;
    QPoint at;
    // The texts and the position are copied out inside the slot, while the menu is still open; it
    // is not touched afterwards.
    QObject::connect(controller, &CaptureController::menu_opened, controller, [&](QMenu* menu) {
        seen = entries(menu);
        at = menu->pos();
        menu->close();
    });
    controller->open_menu();
    EXPECT_EQ(seen, (QStringList{u"Start raw capture"_s, u"Open capture file"_s}));
    // The menu's top left corner meets the button's lower left corner.
    EXPECT_EQ(at, controller->button()->mapToGlobal(QPoint(0, controller->button()->height())));

    controller->start_capture(host.file(u"menu"_s), {u"s1"_s});
    controller->open_menu();
    // A task adds the second group. While it runs, a new start is disabled and "Stop capture" is
    // offered; once it is done, the start is enabled again and "Review last capture" takes that
    // place.
    EXPECT_EQ(seen, (QStringList{u"Start raw capture (off)"_s, u"Open capture file"_s, u"-"_s,
                                 u"Capture details"_s, u"Stop capture"_s, u"Show in folder"_s}));
    controller->task()->stop();
    ASSERT_TRUE(controller->task()->done().wait(20));
    controller->open_menu();
    EXPECT_EQ(seen, (QStringList{u"Start raw capture"_s, u"Open capture file"_s, u"-"_s, u"Capture details"_s,
                                 u"Review last capture"_s, u"Show in folder"_s}));

    // While the top bar overflows, the menu opens under the More button.
    QWidget more(&host);
    more.setGeometry(400, 10, 32, 32);
    more.show();
    host.more = &more;
    // Hiding the button stands for the overflowing bar. The other button is 32 px high, so its
    // lower left corner is (0, 32) in its own coordinates.
    controller->button()->hide();
    controller->open_menu();
    EXPECT_EQ(at, more.mapToGlobal(QPoint(0, 32)));
}

TEST_F(CaptureControlTest, StopAndShowInFolderFromTheMenu)
{
    QString folder;
    // Replaces the call that would open a file manager and records the path. It receives the
    // folder, not the capture file.
    controller->open_folder = [&](const QString& path) { folder = path; };
    controller->start_capture(host.file(u"stop"_s), {u"s1"_s});
    QObject::connect(controller, &CaptureController::menu_opened, controller, [](QMenu* menu) {
        // Stop comes before the folder entry in the menu, so the second action runs on a task
        // already told to stop and must still find its path.
        for (QAction* action : menu->actions())
            if (action->text() == u"Stop capture"_s || action->text() == u"Show in folder"_s)
                action->trigger();
        menu->close();
    });
    controller->open_menu();
    EXPECT_EQ(folder, QFileInfo(controller->task()->path).absolutePath());
    ASSERT_TRUE(wait_state(u"completed"_s));
    EXPECT_EQ(controller->task()->snapshot().reason, u"user_stop"_s);
}

TEST_F(CaptureControlTest, DetailsShowTheCurrentTask)
{
    EXPECT_TRUE(controller->details_text().isEmpty());
    controller->start_capture(host.file(u"details"_s), {u"s1"_s, u"s2"_s});
    ASSERT_TRUE(wait_state(u"running"_s));
    // Bytes are offered once the capture is running, and the stop follows immediately. Equal
    // "Accepted" and "Saved" amounts and nothing pending show that stopping writes out what was
    // taken in.
    controller->task()->offer(u"s1"_s, u"rx"_s, QByteArray(2000, 'x'));
    controller->task()->stop();
    ASSERT_TRUE(wait_state(u"completed"_s));
    QString shown;
    QObject::connect(controller, &CaptureController::details_opened, controller, [&](QDialog* dialog) {
        // details() blocks like the start dialog, so a zero timer reads and closes it from within.
        // dialog is copied because the outer slot has returned by the time the timer fires.
        QTimer::singleShot(0, dialog, [&, dialog] {
            // The details are found by their line breaks: the label that has them holds the text.
            for (QLabel* text : dialog->findChildren<QLabel*>())
                if (text->text().contains(u'\n'))
                    shown = text->text();
            dialog->reject();
        });
    });
    controller->details();
    const QStringList lines = shown.split(u'\n');
    ASSERT_EQ(lines.size(), 8) << shown.toStdString();
    EXPECT_EQ(lines[0], u"Capture finished"_s);
    EXPECT_EQ(lines[1], controller->task()->path);
    EXPECT_EQ(lines[2], u"0/2 sources"_s);
    EXPECT_EQ(lines[3], u"Accepted: 2,000 B"_s);
    EXPECT_EQ(lines[4], u"Saved: 2,000 B"_s);
    // The size is read from the disk, because the file need not be exactly as long as the 2,000
    // bytes captured.
    EXPECT_EQ(lines[5], u"File size: "_s + grouped(QFileInfo(controller->task()->path).size()) + u" B"_s);
    EXPECT_EQ(lines[6], u"Pending: 0 B"_s);
    EXPECT_EQ(lines[7], u"Stopped by user"_s);
}

TEST_F(CaptureControlTest, RunningCaptureFileIsNotOpenedForReview)
{
    controller->start_capture(host.file(u"live"_s), {u"s1"_s});
    ASSERT_TRUE(wait_state(u"running"_s));
    // The path is compared with that of the running capture. A match gives a toast and no window;
    // after the stop the same file opens.
    controller->open_file(host.file(u"live.uartcap"_s));
    EXPECT_EQ(host.toasts, QStringList{u"Stop this capture before opening it"_s});
    EXPECT_TRUE(controller->reviews.empty());
    controller->task()->stop();
    ASSERT_TRUE(controller->task()->done().wait(20));
    std::vector<FileChooser::Ask> asked;
    controller->file_chooser.choose = [&](QWidget*, const FileChooser::Ask& ask) {
        asked.push_back(ask);
        return host.file(u"live.uartcap"_s);
    };
    controller->open_file();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, u"Open capture file"_s);
    EXPECT_EQ(asked[0].start, host.ws.prefs.capture_dir);
    EXPECT_FALSE(asked[0].save);
    controller->open_file(host.file(u"live.uartcap"_s));
    // One window came from the chooser and one from the path given directly. Opening the same file
    // twice gives two windows.
    ASSERT_EQ(controller->reviews.size(), 2u);
    EXPECT_TRUE(controller->reviews[0]->isVisible());
    EXPECT_EQ(controller->reviews[1]->path, QFileInfo(host.file(u"live.uartcap"_s)).canonicalFilePath());
}

TEST_F(CaptureControlTest, ShutdownStopsTheCaptureForExitAndClosesReviews)
{
    controller->start_capture(host.file(u"exit"_s), {u"s1"_s});
    ASSERT_TRUE(wait_state(u"running"_s));
    // A file that does not exist still gets a review window, which is all this test needs:
    // something for shutdown() to close.
    controller->open_file(host.file(u"missing.uartcap"_s));
    ASSERT_EQ(controller->reviews.size(), 1u);
    controller->shutdown();
    EXPECT_FALSE(controller->timer()->isActive());
    // shutdown() returns with the task already finished, so the file is complete before the
    // program ends. The reason differs from a stop by the user.
    EXPECT_TRUE(controller->task()->done().is_set());
    EXPECT_EQ(controller->task()->snapshot().reason, u"app_exit"_s);
    EXPECT_FALSE(controller->reviews[0]->isVisible());
}

TEST_F(CaptureControlTest, RetranslateRelabels)
{
    controller->start_capture(host.file(u"lang"_s), {u"s1"_s});
    controller->task()->stop();
    ASSERT_TRUE(wait_state(u"completed"_s));
    host.language = u"zh"_s;
    // Changing the host's language has no effect on the button by itself. retranslate() rebuilds
    // the label and the tooltip from the finished task, with no refresh() needed.
    controller->retranslate();
    EXPECT_EQ(label(), u"采集已完成"_s);
    EXPECT_TRUE(controller->button()->toolTip().contains(u"个来源"_s));
}

}  // namespace
}  // namespace nv
