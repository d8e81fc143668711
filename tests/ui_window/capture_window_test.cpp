// The capture control inside the main window over a real runtime: its place
// in the top bar, a capture started from the window's dialog recording what
// the peer of a pseudo-terminal pair sends, and agents' captures on the
// window's holder.
#include "i18n.h"
#include "serial/socat_pair.h"
#include "text_rules.h"
#include "ui/capture/capture_ui.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/notices.h"
#include "window_fixture.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace Qt::StringLiterals;

// Runs the main window against a live runtime, sends bytes through a pseudo-terminal pair and
// checks the capture control, the saved file and the answers to agent commands. Sessions are
// created and connected by run(), the same route the agent tests use, and serve_until() keeps
// things turning until a condition holds or time runs out. A capture has to be attached before the
// peer writes, and done before its file is read. The task is held by shared pointer, so it can
// outlive the window that showed it.
class CaptureWindowTest : public WindowFixture {
protected:
    QString connected_session(const QString& port = {}, const char* name = "board")
    {
        // An empty port stands for the fixture's own pair, so only tests with a second pair need
        // to name one.
        const Json made = run("create_session",
                              {{"name", name}, {"port", utf8(port.isEmpty() ? pair->port : port)}});
        EXPECT_EQ(made["ok"], true) << made.dump();
        const QString sid = from_utf8(made["session_id"].get<std::string>());
        EXPECT_EQ(run("connect", {{"session_id", utf8(sid)}})["ok"], true);
        // A successful reply to connect is not taken as an open port; the session itself is polled
        // until it reports the connection.
        EXPECT_TRUE(serve_until([&] { return runtime->state().ws.session(sid)->connected(); }));
        return sid;
    }
};

TEST_F(CaptureWindowTest, TheCaptureButtonFollowsItsSeparatorAndTheControlIsTheHolder)
{
    MainWindow& shown = show();
    CaptureController* control = shown.capture_control();
    ASSERT_NE(control, nullptr);
    // The cast to the base class may shift the address, so both sides are compared as
    // CaptureHolder pointers.
    EXPECT_EQ(&shown.capture_ui(), static_cast<CaptureHolder*>(control));
    EXPECT_EQ(control->parent(), &shown);
    const QHBoxLayout* bar = tree().top_layout;
    // Compares layout positions, so the test holds wherever in the bar the separator stands.
    EXPECT_EQ(bar->indexOf(control->button()), bar->indexOf(tree().capture_sep) + 1);
    EXPECT_TRUE(control->button()->isVisible());
    EXPECT_TRUE(control->timer()->isActive());
}

TEST_F(CaptureWindowTest, ACaptureStartedFromTheWindowRecordsThePeersBytes)
{
    const QString sid = connected_session();
    MainWindow& shown = show();
    // The selected session is the one the dialog ticks beforehand, which the check on the first
    // box relies on.
    shown.on_select_session(sid);
    CaptureController* control = shown.capture_control();
    const QString path = QDir(env.home.path()).filePath(u"from-window"_s);
    // Connected before start_dialog(), as the task is expected to exist as soon as that call
    // returns. The dialog is therefore filled in and accepted from inside it.
    QObject::connect(control, &CaptureController::start_dialog_opened, control, [&](QDialog* dialog) {
        // A zero timer defers the work until events are processed again, after the signal's
        // handlers have returned. The dialog is captured by copy, since the outer lambda's
        // parameter is gone by then, and as context it cancels the timer if it is destroyed first.
        QTimer::singleShot(0, dialog, [&, dialog] {
            auto* start = static_cast<CaptureStartDialog*>(dialog);
            ASSERT_EQ(start->checks.size(), 1u);
            EXPECT_TRUE(start->checks[0].second->isChecked());
            start->path->setText(path);
            start->ok_btn()->click();
        });
    });
    control->start_dialog();
    ASSERT_TRUE(control->task());
    // Waits for the capture to be listening, so that the line written next falls inside it.
    ASSERT_TRUE(control->task()->wait_attached(20));
    pair->write("captured through the window\r\n");
    // The line has 27 characters plus CR and LF, 29 bytes in all.
    ASSERT_TRUE(serve_until([&] { return control->task()->snapshot().saved_bytes >= 29; }, 20));
    // Either interface language is accepted; 1/1 is one open source out of one.
    EXPECT_TRUE(serve_until([&] {
        return control->button()->label().startsWith(u"Capturing · 1/1"_s)
               || control->button()->label().startsWith(u"正在采集 · 1/1"_s);
    }));
    control->task()->stop();
    // stop() only asks for the end. The file is read once the task reports done.
    ASSERT_TRUE(serve_until([&] { return control->task()->done().is_set(); }, 20));
    // The path was typed without a suffix, so the capture is expected to have added .uartcap.
    EXPECT_EQ(captured_bytes(path + u".uartcap"_s).value(u"rx"_s),
              QByteArray("captured through the window\r\n"));
    // The folder is remembered in canonical form, with symbolic links resolved, hence the same
    // form on the expected side.
    EXPECT_EQ(runtime->state().ws.prefs.capture_dir, QFileInfo(env.home.path()).canonicalFilePath());
    // The agent side sees the window's task.
    EXPECT_EQ(run("capture_status")["state"], "completed");
}

TEST_F(CaptureWindowTest, TwoPortsCapturedFromTheDialogUntilBothClose)
{
    SocatPair second;
    // Set before the window is shown, so its port listing can find both pairs.
    env.set("KELDRIN_EXTRA_PORTS", QFile::encodeName(pair->port + u':' + second.port));
    MainWindow& shown = show();
    // The window's port timer lists the second port.
    ASSERT_TRUE(serve_until(
        [&] {
            const std::vector<DeviceEntry>& devices = runtime->state().devices;
            return std::any_of(devices.begin(), devices.end(),
                               [&](const DeviceEntry& entry) { return entry.device == second.port; });
        },
        20));
    const QString board = connected_session();
    const QString probe = connected_session(second.port, "probe");
    // Selecting the first session leaves the second box for the test to tick.
    shown.on_select_session(board);
    CaptureController* control = shown.capture_control();
    const QString path = QDir(env.home.path()).filePath(u"two-ports.uartcap"_s);
    QObject::connect(control, &CaptureController::start_dialog_opened, control, [&](QDialog* dialog) {
        QTimer::singleShot(0, dialog, [&, dialog] {
            auto* start = static_cast<CaptureStartDialog*>(dialog);
            ASSERT_EQ(start->checks.size(), 2u);
            start->checks[1].second->setChecked(true);
            start->path->setText(path);
            start->ok_btn()->click();
        });
    });
    control->start_dialog();
    ASSERT_TRUE(control->task());
    ASSERT_TRUE(control->task()->wait_attached(20));
    pair->write("from the board\r\n");
    second.write("from the probe\r\n");
    // Each line is 14 characters plus CR and LF, so two ports make 2 * 16 = 32 bytes.
    ASSERT_TRUE(serve_until([&] { return control->task()->snapshot().saved_bytes >= 32; }, 20));

    // Closing one source must not end the capture: the label drops to 1/2 and the task goes on.
    EXPECT_EQ(run("disconnect", {{"session_id", utf8(probe)}})["ok"], true);
    EXPECT_TRUE(serve_until([&] { return control->button()->label().contains(u" · 1/2 "_s); }, 20))
        << control->button()->label().toStdString();
    // The last source closing ends the capture without a call to stop(), which the reason checked
    // below records.
    EXPECT_EQ(run("disconnect", {{"session_id", utf8(board)}})["ok"], true);
    ASSERT_TRUE(serve_until([&] { return control->task()->done().is_set(); }, 20));
    EXPECT_TRUE(serve_until(
        [&] { return shown.tree().toast->text() == tr(shown.lang(), u"capture_saved_toast"_s); }));
    EXPECT_EQ(control->task()->snapshot().reason, u"all_sources_closed"_s);
    // Each port's blocks, in order.
    CaptureReader reader(path);
    // Joins the received rows of one session. An empty optional from next() marks the end of the
    // rows.
    const auto received = [&](const QString& sid) {
        QByteArray bytes;
        RowStream rows = reader.rows(ReadFilter{sid, u"rx"_s});
        while (const std::optional<CaptureRow> row = rows.next())
            bytes += row->data;
        return bytes;
    };
    EXPECT_EQ(received(board), QByteArray("from the board\r\n"));
    EXPECT_EQ(received(probe), QByteArray("from the probe\r\n"));
}

TEST_F(CaptureWindowTest, AgentsStartOnTheWindowsHolderAndATakenBackTaskStaysTheSame)
{
    const QString sid = connected_session();
    MainWindow& shown = show();
    const QString path = QDir(env.home.path()).filePath(u"agent.uartcap"_s);
    const Json started = run("capture_start",
                             {{"session_ids", Json::array({utf8(sid)})}, {"path", utf8(path)}});
    ASSERT_EQ(started["ok"], true) << started.dump();
    // No dialog was involved, yet the task must appear on the window's own control.
    CaptureController* control = shown.capture_control();
    ASSERT_TRUE(control->task());
    EXPECT_EQ(control->task()->path, path);
    // A second start is refused while the first capture is running.
    EXPECT_EQ(run("capture_start", {{"session_ids", Json::array({utf8(sid)})}})["ok"], false);
    EXPECT_EQ(run("capture_stop")["ok"], true);
    ASSERT_TRUE(serve_until([&] { return control->task()->done().is_set(); }, 20));
    // Kept here because the control belongs to the window and must not be used after the close.
    // Comparing pointers then proves that the runtime holds the very same task and not a copy.
    const std::shared_ptr<CaptureTask> task = control->task();
    // Closing with agent work hands the task back to the runtime.
    shown.activateWindow();
    QTest::keyClick(&shown, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(runtime->ui(), nullptr);
    EXPECT_EQ(runtime->capture_ui().task(), task);
}

TEST_F(CaptureWindowTest, AFailedCaptureIsJournalledOnceAcrossTheHandBack)
{
    const QString sid = connected_session();
    MainWindow& shown = show();
    const QString path = QDir(env.home.path()).filePath(u"failing.uartcap"_s);
    ASSERT_EQ(run("capture_start", {{"session_ids", Json::array({utf8(sid)})}, {"path", utf8(path)}})["ok"],
              true);
    CaptureController* control = shown.capture_control();
    const std::shared_ptr<CaptureTask> task = control->task();
    // Forces the failure directly, with no need to overload a real queue.
    task->fail(u"queue_overflow"_s);
    // Counts matching events in the journal on each call, so a duplicate shows as 2 instead of
    // being hidden by a yes or no answer.
    const auto failures = [&] {
        int count = 0;
        const Json read = run("read_diagnostic_events", {{"limit", 200}});
        for (const Json& event : read["events"])
            count += event["kind"] == "capture_failed" ? 1 : 0;
        return count;
    };
    // Reported while the task may still be stopping, by whichever refresh comes first.
    ASSERT_TRUE(serve_until([&] { return failures() == 1; }, 20));
    EXPECT_TRUE(serve_until([&] { return control->button()->role() == u"danger"_s; }));
    ASSERT_TRUE(serve_until([&] { return task->done().is_set(); }, 20));
    shown.activateWindow();
    QTest::keyClick(&shown, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(runtime->ui(), nullptr);
    // The wait below proves something only if the runtime is still ticking without its window.
    ASSERT_TRUE(runtime->ticking());
    EXPECT_EQ(runtime->capture_ui().task(), task);
    // The condition is never true, so this runs for the full half second and gives the runtime
    // time to report the failure again if it were going to.
    serve_until([] { return false; }, 0.5);  // the runtime's ticks
    EXPECT_EQ(failures(), 1);
}

}  // namespace
}  // namespace nv
