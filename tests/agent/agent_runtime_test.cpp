// The headless runtime end to end, with a controller that keeps what the
// engine journals.
#include "fake_recorder.h"
#include "runtime_fixture.h"

#include "capture/capture_write.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace nv {
namespace {

using namespace std::chrono_literals;

// A controller that runs no command and keeps what the engine journals.
class JournalingController : public CommandExecutor, public FakeRecorder {
public:
    // The tests call the runtime directly, so an empty answer is enough to satisfy the
    // CommandExecutor side.
    Json execute(const Json&, const Json&) override { return Json::object(); }
};

class RuntimeTest : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        // The runtime takes ownership in serve, so the plain pointer is kept before the move; it
        // may be used only while the runtime holds the controller.
        auto made = std::make_unique<JournalingController>();
        journal = made.get();
        serve(std::move(made));
    }

    Workspace& ws() { return runtime->state().ws; }
    // Looked up anew on each call, so no reference is held across changes to the workspace. It
    // needs the sid that add_session sets.
    Session& session() { return *ws().session(sid); }

    void add_session(const Json& changes = Json::object(), const QString& port = {})
    {
        // Starts from the defaults for the current window and the pair's port; the caller's
        // changes are written last and therefore win.
        Json fields = default_fields(*ws().current_window_id, port.isEmpty() ? pair->port : port);
        fields["name"] = "board";
        fields["idle"] = false;  // records are cut by line ends only
        for (const auto& [key, value] : changes.items())
            fields[key] = value;
        const OpResult added = ws().add_session(fields);
        ASSERT_TRUE(added.ok) << added.code.toStdString();
        // On success extra carries the new session's id.
        sid = added.extra;
        ws().select_session(sid);
    }

    void connect_session()
    {
        // The call only begins the connection; the link state follows once events are served. The
        // same call disconnects a connected session, so this helper is for unconnected ones.
        runtime->toggle_connect(sid);
        ASSERT_TRUE(serve_until([&] { return session().link_state == u"connected"; }))
            << session().fail_reason.toStdString();
    }

    // Joins the received records of the first window in order. Where the stream was cut no longer
    // shows, so tests compare bytes here and look at single records for the cuts.
    QByteArray received_records() const
    {
        QByteArray all;
        for (const Record& record : runtime->state().ws.windows.front().records)
            if (record.direction == u"rx")
                all += record.raw;
        return all;
    }
    // Returns copies, which stay valid when serving adds further records.
    std::vector<Record> sent_records() const
    {
        std::vector<Record> found;
        for (const Record& record : runtime->state().ws.windows.front().records)
            if (record.direction == u"tx")
                found.push_back(record);
        return found;
    }

    JournalingController* journal = nullptr;
    QString sid;
};

TEST_F(RuntimeTest, ConnectsReceivesInOrderAndDisconnects)
{
    add_session();
    connect_session();
    EXPECT_EQ(journal->diagnostics(), (QStringList{"connect_started", "connected"}));
    EXPECT_TRUE(runtime->state().ours.contains(pair->port));
    EXPECT_EQ(runtime->state().port_cache.value(pair->port), PortState::ours);

    // The lines differ by their number, so a swapped, lost or doubled piece shows. Together they
    // are 10 * 8 + 90 * 9 + 100 * 10 = 1890 bytes.
    QByteArray sent;
    for (int i = 0; i < 200; ++i)
        sent += "line " + QByteArray::number(i) + "\r\n";
    pair->write(sent);
    // Waits for the amount and compares the content afterwards, so bytes in the wrong order give a
    // readable difference rather than a timeout.
    ASSERT_TRUE(serve_until([&] { return received_records().size() == sent.size(); }));
    EXPECT_EQ(received_records(), sent);
    EXPECT_EQ(journal->received(), sent);

    runtime->toggle_connect(sid);
    // Nothing is served in between: the disconnect is complete when toggle_connect returns,
    // including the journal, the port's ownership and the worker.
    EXPECT_EQ(session().link_state, QStringLiteral("idle"));
    EXPECT_EQ(journal->diagnostics(),
              (QStringList{"connect_started", "connected", "disconnect_requested", "disconnected"}));
    EXPECT_FALSE(runtime->state().ours.contains(pair->port));
    EXPECT_TRUE(runtime->state().workers.empty());
}

TEST_F(RuntimeTest, AQueuedSendAndARepeatReachThePeer)
{
    add_session();
    connect_session();

    const SendOutcome outcome = runtime->queue_send(sid, QStringLiteral("ping"), QStringLiteral("text"),
                                                    true);
    ASSERT_TRUE(outcome.accepted) << outcome.message.toStdString();
    ASSERT_TRUE(outcome.request_id);
    EXPECT_EQ(outcome.bytes, "ping\r\n");
    EXPECT_EQ(pair->read(6), "ping\r\n");
    ASSERT_TRUE(serve_until([&] { return !sent_records().empty(); }));
    const Record sent = sent_records().front();
    EXPECT_EQ(sent.raw, "ping\r\n");
    // The break length counts the line end within raw: 2 for "\r\n".
    EXPECT_EQ(sent.break_len, 2);
    // The request id ties together the outcome handed to the caller, the record in the window and
    // the journal's entry.
    EXPECT_EQ(sent.request_id, outcome.request_id);
    EXPECT_EQ(sent.tx_status, QStringLiteral("complete"));
    ASSERT_EQ(journal->of(QStringLiteral("tx")).size(), 1u);
    EXPECT_EQ(journal->of(QStringLiteral("tx"))[0].request_id, *outcome.request_id);
    // The history keeps the text as it was given, without the line end that was added for sending.
    EXPECT_EQ(session().history, QStringList{"ping"});

    // The repeat goes on by itself every 50 ms.
    Json fields = runtime->fields_of(session());
    fields["repeat"] = true;
    fields["repeat_ms"] = 50;
    // The repeat sends the draft, so the draft has to be in place before the fields switch the
    // repeat on.
    session().draft = QStringLiteral("R");
    ASSERT_TRUE(runtime->apply_session_fields(sid, fields)->ok);
    // "R\r\n" is 3 bytes, so 9 bytes make three repeats.
    const QByteArray repeated = pair->read(3 * 3);
    EXPECT_EQ(repeated.left(9), "R\r\nR\r\nR\r\n");
    // Four records are the "ping" from above and at least three repeats.
    ASSERT_TRUE(serve_until([&] { return sent_records().size() >= 4; }));

    const SendOutcome refused = runtime->queue_send(sid, QStringLiteral("zz"), QStringLiteral("hex"));
    EXPECT_FALSE(refused.accepted);
    EXPECT_FALSE(refused.message.isEmpty());
}

TEST_F(RuntimeTest, ThePeerClosingMidStreamFailsTheLinkAndKeepsWhatWasRead)
{
    // With the idle cut off, "unfinished tail" stays in the framer, as no line end ever comes for
    // it.
    add_session(Json{{"line_mode", "lf"}});
    connect_session();
    const QByteArray sent = "complete\nunfinished tail";
    pair->write(sent);
    // The journal is watched instead of the records, because the tail has been read but is not a
    // record yet.
    ASSERT_TRUE(serve_until([&] { return journal->received().size() == sent.size(); }));

    pair.reset();  // socat ends: the device is gone

    ASSERT_TRUE(serve_until([&] { return session().link_state == u"idle"; }));
    const QStringList kinds = journal->diagnostics();
    ASSERT_TRUE(kinds.contains(QStringLiteral("io_failed")));
    // The failure must come directly before the disconnect, with no other diagnostic between them.
    EXPECT_EQ(kinds.indexOf(QStringLiteral("io_failed")) + 1, kinds.indexOf(QStringLiteral("disconnected")));
    EXPECT_EQ(journal->find(QStringLiteral("io_failed"))->code, QStringLiteral("serial_failure"));
    // The tail has become a record although its line never ended: losing the link must not lose
    // bytes that were read.
    EXPECT_EQ(received_records(), sent);
    // The worker may go later than the link state changes, so its removal has a wait of its own.
    ASSERT_TRUE(serve_until([&] { return runtime->state().workers.empty(); }));
}

TEST_F(RuntimeTest, OpeningAMissingDeviceFails)
{
    add_session(Json::object(), env.home.filePath(QStringLiteral("no-such-tty")));
    runtime->toggle_connect(sid);

    ASSERT_TRUE(serve_until([&] { return session().link_state == u"failed"; }));
    EXPECT_FALSE(session().fail_reason.isEmpty());
    const RecordedCall* failed = journal->find(QStringLiteral("connect_failed"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, QStringLiteral("serial_failure"));
    EXPECT_EQ(failed->reason, session().fail_reason);
    ASSERT_TRUE(serve_until([&] { return runtime->state().workers.empty(); }));
    // The worker's end is journaled as "disconnected", yet it must not turn the failed state into
    // idle and hide the reason.
    EXPECT_EQ(session().link_state, QStringLiteral("failed"));
    EXPECT_TRUE(journal->diagnostics().contains(QStringLiteral("disconnected")));
}

TEST_F(RuntimeTest, AFieldChangeHandlesWhatWasObservedUnderTheOldSettings)
{
    add_session(Json{{"line_mode", "crlf"}});
    connect_session();
    pair->write("one\r\n");
    // The port process reads it, but no tick runs to handle it.
    std::this_thread::sleep_for(200ms);

    Json fields = runtime->fields_of(session());
    fields["line_mode"] = "lf";
    // The bytes are waiting unhandled at this point. The call has to cut them under the old crlf
    // setting before it takes over lf; the checks below run without serving any event.
    const std::optional<OpResult> applied = runtime->apply_session_fields(sid, fields);

    ASSERT_TRUE(applied && applied->ok);
    EXPECT_EQ(session().line_mode, QStringLiteral("lf"));
    ASSERT_EQ(received_records(), "one\r\n");
    EXPECT_EQ(ws().windows.front().records.back().break_len, 2);  // cut as a crlf line

    pair->write("two\r\n");
    ASSERT_TRUE(serve_until([&] { return received_records() == "one\r\ntwo\r\n"; }));
    EXPECT_EQ(ws().windows.front().records.back().break_len, 1);  // an lf line with its \r kept
}

TEST_F(RuntimeTest, ABackgroundCaptureWritesAReadableFile)
{
    add_session();
    connect_session();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("board.uartcap"));
    CaptureHolder& capture = runtime->capture_ui();

    capture.start_capture(path, {sid});
    EXPECT_TRUE(capture.active());
    EXPECT_THROW(capture.start_capture(path, {sid}), std::invalid_argument);
    EXPECT_EQ(ws().prefs.capture_dir, QFileInfo(path).absolutePath());
    // Bytes that arrive before the capture runs might not belong to it, so the peer writes only
    // after that.
    ASSERT_TRUE(serve_until([&] { return capture.task()->snapshot().state == u"running"; }));
    pair->write("captured\r\n");
    ASSERT_TRUE(runtime->queue_send(sid, QStringLiteral("out"), QStringLiteral("text")).accepted);
    ASSERT_TRUE(serve_until([&] { return received_records() == "captured\r\n" && !sent_records().empty(); }));
    // stop only asks for the end; the file is read back once the capture is no longer active.
    capture.task()->stop();
    ASSERT_TRUE(serve_until([&] { return !capture.active(); }));
    EXPECT_TRUE(capture.task()->error().isEmpty()) << capture.task()->error().toStdString();

    const QHash<QString, QByteArray> bytes = captured_bytes(path);
    EXPECT_EQ(bytes.value(QStringLiteral("rx")), "captured\r\n");
    // The captured bytes are those sent on the line, so the line end added to "out" is among them.
    EXPECT_EQ(bytes.value(QStringLiteral("tx")), "out\r\n");
}

TEST_F(RuntimeTest, CapturingADisconnectedSessionIsRefused)
{
    add_session();
    QTemporaryDir folder;
    EXPECT_THROW(runtime->capture_ui().start_capture(folder.filePath(QStringLiteral("x.uartcap")), {sid}),
                 std::invalid_argument);
    // The refusal comes before a task is made, so none is left behind.
    EXPECT_FALSE(runtime->capture_ui().task());
}

TEST_F(RuntimeTest, TheTickSleepsWhileNothingIsDueAndWakesForTheNextBytes)
{
    add_session();
    connect_session();
    ASSERT_TRUE(serve_until([&] { return runtime->asleep(); }, 2));
    // A sleeping tick still counts as ticking; only close() ends that.
    EXPECT_TRUE(runtime->ticking());

    // Two rounds, because the tick must also go back to sleep after a wake-up and be woken again.
    for (const QByteArray& line : {QByteArray("woken\r\n"), QByteArray("again\r\n")}) {
        const QByteArray before = received_records();
        pair->write(line);
        ASSERT_TRUE(serve_until([&] { return received_records() == before + line; }));
        ASSERT_TRUE(serve_until([&] { return runtime->asleep(); }, 2));
    }
    EXPECT_EQ(journal->received(), "woken\r\nagain\r\n");
}

TEST_F(RuntimeTest, AnUnfinishedLineIsCutWhileTheTickSleeps)
{
    // No line end follows "prompt> ", so only the 150 ms of silence can cut it. The tick has to
    // wake for that moment by itself, since no further bytes arrive.
    add_session(Json{{"idle", true}, {"idle_ms", 150}});
    connect_session();
    ASSERT_TRUE(serve_until([&] { return runtime->asleep(); }, 2));

    pair->write("prompt> ");
    ASSERT_TRUE(serve_until([&] { return received_records() == "prompt> "; }, 3));
    // The cut text must have left the framer, or it would appear again in front of the next bytes.
    EXPECT_TRUE(session().framer.buf().isEmpty());
    ASSERT_TRUE(serve_until([&] { return runtime->asleep(); }, 2));
}

TEST_F(RuntimeTest, ACommandWakesTheTickForTheCaptureItStarted)
{
    add_session();
    connect_session();
    ASSERT_TRUE(serve_until([&] { return runtime->asleep(); }, 2));
    QTemporaryDir folder;
    CaptureHolder& capture = runtime->capture_ui();

    // As the capture command does: a running capture keeps the tick awake to see it end.
    capture.start_capture(folder.filePath(QStringLiteral("awake.uartcap")), {sid});
    // The capture was started directly and not through a command, so the test gives the notice
    // that a command has run.
    runtime->command_ran();
    ASSERT_TRUE(serve_until([&] { return capture.task()->snapshot().state == u"running"; }));
    // A tick that had woken just once for the start would be asleep again by the end of this time.
    serve_for(0.2);
    EXPECT_FALSE(runtime->asleep());

    capture.task()->stop();
    ASSERT_TRUE(serve_until([&] { return !capture.active(); }));
    ASSERT_TRUE(serve_until([&] { return runtime->asleep(); }, 2));
}

TEST_F(RuntimeTest, ClosingWithAConnectedSessionEndsItAndSaves)
{
    add_session();
    connect_session();
    pair->write("last words\r\n");
    ASSERT_TRUE(serve_until([&] { return received_records() == "last words\r\n"; }));

    // The checks below run without serving, so close() itself must have ended the link, dropped
    // the worker and saved the workspace.
    runtime->close();

    EXPECT_EQ(session().link_state, QStringLiteral("idle"));
    EXPECT_TRUE(runtime->state().workers.empty());
    EXPECT_TRUE(journal->diagnostics().contains(QStringLiteral("disconnected")));
    EXPECT_FALSE(runtime->ticking());
    EXPECT_TRUE(QFile::exists(workspace_file()));
}

}  // namespace
}  // namespace nv
