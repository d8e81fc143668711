// The window's shell around its parts: the send input's keys, the wheel over
// the reader, the resize signals of its wells, the agent badge and its
// confirmation, About, and the session and window logs it asks files for.
#include "i18n.h"
#include "stream/timefmt.h"
#include "text_rules.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/direction_reader.h"
#include "ui/widgets/notices.h"
#include "ui/window/about_dialog.h"
#include "ui/window/splitter.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace nv {
namespace {

// Checks a MainWindow and the runtime behind it by sending events, clicks and agent commands, then
// reading the runtime state, the widgets and the toast. The first two groups need no window: they
// call input_key and wheel_zoom_step with plain values. The rest build on WindowShell, where
// show() brings up the window, run() issues an agent command and serve_until() waits for a
// condition. Answers to modal and file dialogs must be put in place before the action that opens
// them. Expected texts are looked up by key through zh, so a reworded translation does not break a
// test.
QString zh(const char* key, const TextArgs& args = {})
{
    return nv::tr(QStringLiteral("zh"), QString::fromLatin1(key), args);
}

// ---- Keys of the send input ----------------------------------------------------------

struct KeyCase {
    // Also becomes the suffix of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    InputKey expected;
};

// GoogleTest finds this by argument lookup; without it a failure would print the raw bytes of the
// struct.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class InputKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(InputKeys, SendWithCtrlAndStepTheHistoryOnlyWithoutModifiers)
{
    EXPECT_EQ(input_key(GetParam().key, GetParam().modifiers), GetParam().expected);
}

// The keypad flag does not count as a modifier: keypad Enter with Ctrl still sends and keypad Up
// still steps the history. Shift beside Ctrl does not stop a send, but Shift or Ctrl on an arrow
// passes the key on to the edit.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputKeys,
    testing::Values(
        KeyCase{"CtrlReturn", Qt::Key_Return, Qt::ControlModifier, InputKey::send},
        KeyCase{"CtrlKeypadEnter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, InputKey::send},
        KeyCase{"CtrlShiftReturn", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, InputKey::send},
        KeyCase{"Return", Qt::Key_Return, Qt::NoModifier, InputKey::pass},
        KeyCase{"ShiftReturn", Qt::Key_Return, Qt::ShiftModifier, InputKey::pass},
        KeyCase{"Up", Qt::Key_Up, Qt::NoModifier, InputKey::history_up},
        KeyCase{"Down", Qt::Key_Down, Qt::NoModifier, InputKey::history_down},
        KeyCase{"KeypadUp", Qt::Key_Up, Qt::KeypadModifier, InputKey::history_up},
        KeyCase{"ShiftUp", Qt::Key_Up, Qt::ShiftModifier, InputKey::pass},
        KeyCase{"CtrlDown", Qt::Key_Down, Qt::ControlModifier, InputKey::pass},
        KeyCase{"Letter", Qt::Key_A, Qt::NoModifier, InputKey::pass}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Wheel zoom steps ------------------------------------------------------------------

TEST(WheelZoomStep, WholeStepsCarryTheirRemainderWithinOneKindAndOneScroll)
{
    // Set anew by each call, not added to: a notch up gives 1, and the two notches down after it
    // give -2, not -1.
    int steps = 0;
    // One notch is one step.
    EXPECT_EQ(wheel_zoom_step(std::nullopt, false, 120, false, false, steps), (WheelZoom{false, 0}));
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(wheel_zoom_step(std::nullopt, false, -240, false, false, steps), (WheelZoom{false, 0}));
    EXPECT_EQ(steps, -2);
    // Pixels need 40 per step and add up across events.
    std::optional<WheelZoom> state = wheel_zoom_step(std::nullopt, true, 25, true, false, steps);
    // 25 of the 40 pixels are there, so no step comes out and the 25 travels on in the returned
    // state.
    EXPECT_EQ(steps, 0);
    // 25 + 25 = 50 makes one step of 40 and leaves 10, which the state keeps together with its
    // kind, pixels.
    state = wheel_zoom_step(state, true, 25, false, false, steps);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(state, (WheelZoom{true, 10}));
    // A remainder of the other kind, or from before a new scroll, is dropped.
    wheel_zoom_step(state, false, 110, false, false, steps);
    // Were the 10 pixels kept, 10 + 110 would reach the 120 of a notch and give a false step.
    EXPECT_EQ(steps, 0);
    // The state still holds 10 pixels, and 10 + 35 = 45 would be a step; the flag for a new scroll
    // discards the 10 first.
    wheel_zoom_step(state, true, 35, true, false, steps);
    EXPECT_EQ(steps, 0);
    // Toward zero; the end of a scroll clears what is left.
    EXPECT_EQ(wheel_zoom_step(WheelZoom{true, -30}, true, -20, false, true, steps), std::nullopt);
    // -30 - 20 = -50, and -50 / 40 cut toward zero is -1; rounding down would give -2. The -10
    // left over goes with the end of the scroll.
    EXPECT_EQ(steps, -1);
}

// ---- On a window ----------------------------------------------------------------------------

class WindowShell : public WindowFixture {
protected:
    // A session of the pair's port, made by the agent but not connected.
    QString session()
    {
        const Json made = run("create_session", {{"name", "board"}, {"port", utf8(pair->port)}});
        // An ASSERT needs a function that returns void, so a refusal is recorded with EXPECT and
        // the answer printed.
        EXPECT_EQ(made["ok"], true) << made.dump();
        return from_utf8(made["session_id"].get<std::string>());
    }

    // Delivers one wheel event to the middle of a viewport. sendEvent returns only after the event
    // is handled, so callers can check the result on the next line. The angle counts 120 per
    // notch; pixels are given instead for scrolls as a touchpad makes them.
    void wheel(QWidget* viewport, QPoint angle, Qt::KeyboardModifiers modifiers, QPoint pixels = {},
               Qt::ScrollPhase phase = Qt::NoScrollPhase)
    {
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent event(at, viewport->mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, phase,
                          false);
        QCoreApplication::sendEvent(viewport, &event);
    }

    // Answers the next modal dialog with its OK (true) or cancel button.
    static void answer_modal(bool accept)
    {
        // Call this right before the click that opens the dialog. The click blocks in the dialog's
        // own event loop, and that loop is what fires the timer. If the event loop ran in between,
        // the timer would find no dialog and fail.
        QTimer::singleShot(0, [accept] {
            auto* dialog = qobject_cast<AppDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            (accept ? dialog->ok_btn() : dialog->cancel_btn())->click();
        });
    }

    // Reads the stored preference, not the widget's font, so a test can check the two separately.
    int reader_size() const { return runtime->state().ws.prefs.reader_font_size; }
};

TEST_F(WindowShell, TheSendInputSendsWithCtrlReturnAndStepsTheHistoryWithTheArrows)
{
    MainWindow& shown = show();
    // A child on the stack takes itself off its parent's list when it is destroyed, so the window
    // does not delete it a second time.
    QPlainTextEdit input(&shown);
    QStringList heard;
    shown.watch_send_input(&input,
                           {[&] { heard << "send"; }, [&] { heard << "up"; }, [&] { heard << "down"; }});
    // watch_send_input sets this as well; a new text edit starts with the default policy.
    EXPECT_EQ(input.contextMenuPolicy(), Qt::CustomContextMenu);
    input.setPlainText(QStringLiteral("one\ntwo"));
    input.moveCursor(QTextCursor::End);
    input.setFocus();

    QTest::keyClick(&input, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(input.toPlainText(), "one\ntwo");  // no line break
    QTest::keyClick(&input, Qt::Key_Up);
    QTest::keyClick(&input, Qt::Key_Down);
    EXPECT_EQ(heard, (QStringList{"send", "up", "down"}));
    EXPECT_EQ(input.textCursor().blockNumber(), 1);  // the caret stayed on its line

    QTest::keyClick(&input, Qt::Key_Up, Qt::ShiftModifier);  // extends a selection instead
    // Qt gives a line break inside selected text as U+2029. Only the end is compared, because the
    // column the caret lands on in "one" depends on the font's widths.
    EXPECT_TRUE(input.textCursor().selectedText().endsWith(QStringLiteral(u"\u2029two")))
        << input.textCursor().selectedText().toStdString();
    // Drops the selection and returns to the end; otherwise the plain Return would replace the
    // selected text.
    QTest::keyClick(&input, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&input, Qt::Key_Return);
    EXPECT_EQ(input.toPlainText(), "one\ntwo\n");
    // Still the three from before: Shift+Up, Ctrl+End and the plain Return called none of the
    // callbacks.
    EXPECT_EQ(heard.size(), 3);
}

TEST_F(WindowShell, CtrlAndTheWheelOverTheReaderZoomItInWholeSteps)
{
    MainWindow& shown = show();
    QWidget* viewport = shown.tree().reader->viewport();
    // All sizes below are counted from this default, so the test stops here if it differs.
    ASSERT_EQ(reader_size(), 11);
    wheel(viewport, {0, 120}, Qt::ControlModifier);
    EXPECT_EQ(reader_size(), 12);
    // The preference and the font shown have to move together.
    EXPECT_EQ(shown.tree().reader->font().pointSize(), 12);
    EXPECT_TRUE(shown.tree().toast->is_open());
    EXPECT_TRUE(shown.tree().toast->compact());
    EXPECT_EQ(shown.tree().toast->text(), zh("zoom_reader_size", {{"size", "12"}}));
    EXPECT_TRUE(shown.dirty());

    // Pixel scrolls add up within one scroll.
    wheel(viewport, {}, Qt::ControlModifier, {0, 30}, Qt::ScrollBegin);
    // 30 pixels are short of the 40 for a step, so the size holds and the 30 is carried.
    EXPECT_EQ(reader_size(), 12);
    wheel(viewport, {}, Qt::ControlModifier, {0, 30}, Qt::ScrollUpdate);
    // 30 + 30 = 60 gives one step and leaves 20, the remainder that the leave event then has to
    // clear.
    EXPECT_EQ(reader_size(), 13);
    // The pointer leaving drops the remainder.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(viewport, &leave);
    EXPECT_EQ(shown._wheel_zoom_state, std::nullopt);

    // At the largest size nothing changes and no toast shows.
    shown._set_reader_size(40);
    // The 40 asked for is clamped to the largest size, 32.
    EXPECT_EQ(reader_size(), 32);
    // Closes a toast left from earlier, so that an open one after the next notch could only come
    // from that notch.
    shown.tree().toast->dismiss();
    wheel(viewport, {0, 120}, Qt::ControlModifier);
    EXPECT_EQ(reader_size(), 32);
    EXPECT_FALSE(shown.tree().toast->is_open());
    shown._reset_reader_size();
    EXPECT_EQ(reader_size(), 11);
}

TEST_F(WindowShell, OnlyTheChosenZoomKeyZoomsAndOnlyOverTheReader)
{
    // The held keys must match the chosen one exactly: with "ctrl" chosen, Ctrl and Shift together
    // do not zoom. "off" leaves the wheel without any zoom.
    const struct {
        const char* zoom_key;
        Qt::KeyboardModifiers held;
        bool zooms;
    } cases[] = {{"alt", Qt::AltModifier, true},
                 {"alt", Qt::ControlModifier, false},
                 {"shift", Qt::ShiftModifier, true},
                 {"off", Qt::ControlModifier, false},
                 {"ctrl", Qt::ControlModifier | Qt::ShiftModifier, false}};
    MainWindow& shown = show();
    QPlainTextEdit input(&shown);
    // Empty callbacks will do, as no key is pressed. The input is watched so that the wheel over
    // it is tested in the state the window puts it in.
    shown.watch_send_input(&input, {});
    for (const auto& c : cases) {
        // Written straight into the state after the window is up, so the window has to read the
        // preference at each wheel event and not once at the start.
        runtime->state().ws.prefs.zoom_modifier = QString::fromLatin1(c.zoom_key);
        // Read anew for each case because the size carries over: it goes 11, 12, 12, 13, 13, 13.
        const int before = reader_size();
        wheel(shown.tree().reader->viewport(), {0, 120}, c.held);
        EXPECT_EQ(reader_size(), before + (c.zooms ? 1 : 0)) << c.zoom_key;
        wheel(input.viewport(), {0, 120}, c.held);
        // The same value as before the second event: the wheel over the input must add nothing,
        // even with the right key held.
        EXPECT_EQ(reader_size(), before + (c.zooms ? 1 : 0)) << c.zoom_key << " over the input";
    }
}

TEST_F(WindowShell, TheWellsTellOfTheirNewSizes)
{
    MainWindow& shown = show();
    // The spies must exist before the resize, since one of the signals is emitted while resize()
    // is still running.
    QSignalSpy tools(&shown, &MainWindow::tool_row_resized);
    QSignalSpy at_once(&shown, &MainWindow::reader_well_resized);
    QSignalSpy settled(&shown, &MainWindow::reader_well_settled);
    shown.resize(shown.width() - 100, shown.height() - 60);
    EXPECT_EQ(at_once.count(), 1);
    EXPECT_EQ(tools.count(), 0);  // on the next turn of the event loop
    // Runs the event loop until the delayed signal arrives, for at most two seconds.
    EXPECT_TRUE(tools.wait(2000));
    // At least one, because the settled signal may come more than once while the layout comes to
    // rest.
    EXPECT_GE(settled.count(), 1);
    // While the rail moves between docked and floating nothing re-seats the well.
    shown._reparenting = true;
    shown.resize(shown.width() - 50, shown.height());
    // The spy counts from its creation, so an unchanged 1 means that the second resize emitted
    // nothing.
    EXPECT_EQ(at_once.count(), 1);
    shown._reparenting = false;
}

TEST_F(WindowShell, TheFirstShowSetsTheRailToItsTarget)
{
    // Has to be stored before show(), because the first show is what applies the width.
    store_prefs([](Prefs& prefs) { prefs.rail_width = 240; });
    MainWindow& shown = show();
    EXPECT_TRUE(shown._rail_ready);
    EXPECT_EQ(shown.tree().splitter->sizes().front(), 240);
    EXPECT_FALSE(shown.tree().find_icon->pixmap().isNull());
    // No top-bar button starts with a focus ring.
    EXPECT_EQ(shown.focusWidget(), shown.tree().reader);
}

TEST_F(WindowShell, TheAgentBadgeShowsWhileAgentWorkRunsAndItsConfirmationDecides)
{
    const QString sid = session();
    ASSERT_EQ(run("connect", {{"session_id", utf8(sid)}})["ok"], true);
    // The command's answer can come before the port is open, so the state is polled until the
    // session counts as connected.
    ASSERT_TRUE(serve_until([&] { return runtime->state().ws.session(sid)->connected(); }));
    MainWindow& shown = show();
    // Created before the wait, because the badge appears during it; the count then proves that the
    // top bar changed exactly once.
    QSignalSpy top(&shown, &MainWindow::top_bar_changed);
    ASSERT_TRUE(serve_until([&] { return !shown.tree().agent_badge->isHidden(); }));
    EXPECT_EQ(top.count(), 1);

    // Cancelled, nothing changes.
    answer_modal(false);
    // Returns only after the queued answer has closed the dialog, so the checks can follow
    // directly.
    shown.tree().agent_badge->click();
    EXPECT_EQ(runtime->ui(), &shown);
    EXPECT_FALSE(shown._force_exit);
    // Accepted, the instance ends although agent work runs.
    answer_modal(true);
    shown.tree().agent_badge->click();
    // An ordinary close with a connected agent session would leave the runtime running in the
    // background; here the ticking ends as well.
    EXPECT_EQ(runtime->ui(), nullptr);
    EXPECT_FALSE(runtime->ticking());
    // The session itself stays in the state and is only taken offline.
    EXPECT_FALSE(runtime->state().ws.session(sid)->connected());
}

TEST_F(WindowShell, AboutOpensModallyAndIsDeletedWhenClosed)
{
    MainWindow& shown = show();
    // Turns null by itself when the dialog is destroyed, which is how the test sees the deletion.
    QPointer<AboutDialog> seen;
    // Queued before the click, since the click does not return while the dialog is open; reject()
    // is what lets it go on.
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->parentWidget(), &shown);
        seen->reject();
    });
    shown.tree().about_btn->click();
    // Closing a dialog and deleting it can be separate steps, so the event loop is served until
    // the pointer is null.
    ASSERT_TRUE(serve_until([&] { return seen.isNull(); }));
}

TEST_F(WindowShell, AHandBackAndAReturnLoseNoRecordAndTheNewReaderShowsThemAll)
{
    const QString sid = session();
    ASSERT_EQ(run("connect", {{"session_id", utf8(sid)}})["ok"], true);
    ASSERT_TRUE(serve_until([&] { return runtime->state().ws.session(sid)->connected(); }));
    // Copies the bytes of the first window's records in order. It reads the runtime's state, so it
    // works while no window exists.
    const auto raws = [&] {
        QList<QByteArray> lines;
        for (const Record& record : runtime->state().ws.windows.front().records)
            lines << record.raw;
        return lines;
    };
    MainWindow& first = show();
    pair->write("while shown\r\n");
    ASSERT_TRUE(serve_until([&] { return first.tree().reader->toPlainText().contains("while shown"); }));

    // With an agent session connected, closing hands the instance back to the background instead
    // of ending it.
    first.close();
    ASSERT_EQ(runtime->ui(), nullptr);
    // A deferred delete waits for the event loop; naming its event type here carries it out now,
    // so the first window is gone before the second is made.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window = nullptr;
    EXPECT_EQ(run("status")["run_mode"], "background");
    pair->write("while headless\r\n");
    // There is no reader to look at now, so the wait is on the stored records.
    ASSERT_TRUE(serve_until([&] { return raws().size() == 2; }));

    MainWindow& second = show();
    EXPECT_EQ(run("status")["run_mode"], "gui_attached");
    ASSERT_TRUE(serve_until([&] { return second.tree().reader->toPlainText().contains("while headless"); }));
    EXPECT_TRUE(second.tree().reader->toPlainText().contains("while shown"));
    // Comparing the whole list also shows that filling the new reader stored no record twice and
    // kept the order.
    EXPECT_EQ(raws(), (QList<QByteArray>{"while shown\r\n", "while headless\r\n"}));
    EXPECT_TRUE(runtime->state().ws.session(sid)->connected());
}

// ---- Logs -------------------------------------------------------------------------------------

TEST_F(WindowShell, AWindowLogStartedThroughTheDialogKeepsTheChosenNameLiterally)
{
    MainWindow& shown = show();
    const QString folder = QDir(env.home.path()).filePath(QStringLiteral("logs"));
    const QString chosen = QDir(folder).filePath(QStringLiteral("run%d.txt"));
    // Stands in for the file dialog. It captures locals by reference, so it is valid only while
    // this test body runs.
    shown.choose_save_file = [&](QWidget*, const QString& caption, const QString&, const QString&) {
        EXPECT_EQ(caption, zh("log_pick"));
        return chosen;
    };
    const QString wid = runtime->state().ws.windows.front().id;
    // With true the log asks for a file; with false it would use the folder already set on the
    // window.
    shown.start_window_log(wid, true);
    const ViewWindow& window = *runtime->state().ws.window(wid);
    ASSERT_TRUE(runtime->state().window_writers.contains(wid));
    // The test never makes this folder, so starting the log has to create it.
    EXPECT_EQ(window.wlog_dir, folder);
    // The stored name is a time pattern, in which a single %d would be replaced when rendered.
    // Doubling the percent sign keeps it as plain text.
    EXPECT_EQ(window.wlog_pattern, "run%%d.txt");
    // Read back as a time pattern, it names the same file.
    EXPECT_EQ(render_filename(window.wlog_pattern, wall_now()), "run%d.txt");
    EXPECT_TRUE(window.wlog_on);
    EXPECT_EQ(shown.tree().toast->text(), zh("log_started", {{"path", QDir::toNativeSeparators(chosen)}}));

    shown.stop_window_log(wid, true);
    EXPECT_FALSE(runtime->state().window_writers.contains(wid));
    EXPECT_FALSE(window.wlog_on);
    EXPECT_EQ(shown.tree().toast->text(), zh("log_stopped"));
    // Stopping closes the log but leaves its file in place.
    EXPECT_TRUE(QFile::exists(chosen));
}

TEST_F(WindowShell, AFolderThatCannotBeMadeShowsTheBannerAndStartsNoLog)
{
    MainWindow& shown = show();
    const QString sid = session();
    // A plain file where a folder is needed makes creating "a-file/logs" fail for any user, which
    // missing permissions would not do for root.
    const QString blocker = QDir(env.home.path()).filePath(QStringLiteral("a-file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Session& s = *runtime->state().ws.session(sid);
    s.log_dir = QDir(blocker).filePath(QStringLiteral("logs"));
    shown.start_log(sid, false);
    EXPECT_FALSE(runtime->state().writers.contains(sid));
    EXPECT_TRUE(shown.banner()->is_shown());
    // An empty reason leaves just the fixed start of the message, so the test does not depend on
    // the system's error text.
    EXPECT_TRUE(shown.banner()->text().startsWith(zh("log_failed", {{"reason", ""}})))
        << shown.banner()->text().toStdString();
}

TEST_F(WindowShell, AnAutomaticLogThatAsksPromptsOutsideTheTickAndLooksTheSessionUpAgain)
{
    MainWindow& shown = show();
    const QString sid = session();
    Session& s = *runtime->state().ws.session(sid);
    s.log_auto = true;
    s.log_prompt = true;
    s.log_dir = env.home.path();

    // Cancelled: connected, no log, and the toast says so.
    int asked = 0;
    shown.choose_save_file = [&](QWidget*, const QString&, const QString& folder, const QString&) {
        ++asked;
        EXPECT_EQ(folder, env.home.path());
        // An empty path is how a cancelled file dialog answers.
        return QString();
    };
    shown.toggle_connect(sid);
    // The prompt comes while the event loop is served, not inside toggle_connect, so it has to be
    // waited for.
    ASSERT_TRUE(serve_until([&] { return asked == 1; }));
    EXPECT_TRUE(runtime->state().ws.session(sid)->connected());
    EXPECT_FALSE(runtime->state().writers.contains(sid));
    EXPECT_EQ(shown.tree().toast->text(), zh("log_cancelled"));

    // The session goes offline while the dialog is open: no log is started.
    shown.toggle_connect(sid);
    // Disconnecting takes effect at once, with no wait, which the callback below relies on.
    ASSERT_FALSE(runtime->state().ws.session(sid)->connected());
    shown.choose_save_file = [&](QWidget*, const QString&, const QString&, const QString&) {
        ++asked;
        shown.toggle_connect(sid);  // a pipe request served by the dialog's loop
        // A usable path is returned on purpose: only a look at the session after the dialog can
        // keep the log from starting.
        return QDir(env.home.path()).filePath(QStringLiteral("late.txt"));
    };
    shown.toggle_connect(sid);
    ASSERT_TRUE(serve_until([&] { return asked == 2; }));
    EXPECT_FALSE(runtime->state().writers.contains(sid));
    EXPECT_FALSE(QFile::exists(QDir(env.home.path()).filePath(QStringLiteral("late.txt"))));
}

TEST_F(WindowShell, AnAutomaticLogAsksOnlyWhenItMustOrHasNoFolder)
{
    MainWindow& shown = show();
    const QString sid = session();
    Session& s = *runtime->state().ws.session(sid);
    s.log_auto = true;
    s.log_prompt = false;
    int asked = 0;
    shown.choose_save_file = [&](QWidget*, const QString&, const QString&, const QString&) {
        ++asked;
        return QDir(env.home.path()).filePath(QStringLiteral("picked.txt"));
    };
    // A folder and no prompt: started at once, without a dialog.
    s.log_dir = env.home.path();
    shown.toggle_connect(sid);
    ASSERT_TRUE(serve_until([&] { return runtime->state().writers.contains(sid); }));
    EXPECT_EQ(asked, 0);
    // An empty path gives the start of the message, so the automatically chosen file name need not
    // be known.
    EXPECT_TRUE(shown.tree().toast->text().startsWith(zh("log_started", {{"path", ""}})));
    shown.toggle_connect(sid);
    // Disconnecting ends the session's log within the same call.
    EXPECT_FALSE(runtime->state().writers.contains(sid));
    EXPECT_EQ(shown.tree().toast->text(), zh("log_stopped"));

    // No folder: the dialog opens even without the prompt.
    runtime->state().ws.session(sid)->log_dir.clear();
    shown.toggle_connect(sid);
    ASSERT_TRUE(serve_until([&] { return runtime->state().writers.contains(sid); }));
    // The counter runs through both halves of the test, so 1 means that only the connection
    // without a folder asked.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(runtime->state().writers.at(sid)->path(),
              QDir(env.home.path()).filePath(QStringLiteral("picked.txt")));
}

TEST_F(WindowShell, ShuttingDownStopsEveryLogAndKeepsWindowLogsSwitchedOn)
{
    MainWindow& shown = show();
    const QString sid = session();
    // With a folder set and false passed below, both logs start without opening a dialog.
    runtime->state().ws.session(sid)->log_dir = env.home.path();
    shown.start_log(sid, false);
    ASSERT_TRUE(runtime->state().writers.contains(sid));
    const QString wid = runtime->state().ws.windows.front().id;
    runtime->state().ws.window(wid)->wlog_dir = env.home.path();
    shown.start_window_log(wid, false);
    ASSERT_TRUE(runtime->state().window_writers.contains(wid));
    QStringList toasts;
    // Connected after both logs have started, so the list holds only the ids signalled by the
    // shutdown.
    QObject::connect(&shown, &MainWindow::log_changed, [&](const QString& changed) { toasts << changed; });

    shown.close();
    EXPECT_EQ(runtime->ui(), nullptr);
    EXPECT_TRUE(runtime->state().writers.empty());
    EXPECT_TRUE(runtime->state().window_writers.empty());
    // stop_window_log would clear this flag; shutting down ends the writer but leaves the log
    // switched on in the state.
    EXPECT_TRUE(runtime->state().ws.window(wid)->wlog_on);
    // One entry, the session's: ending the window log does not emit this signal.
    EXPECT_EQ(toasts, QStringList{sid});
}

}  // namespace
}  // namespace nv
