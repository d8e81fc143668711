// The headless runtime end to end: real port processes (the built program)
// on socat pseudo-terminal pairs, the tick on this test's event loop, and a
// controller that keeps what the engine journals.
#include "agent/agent_pipe.h"
#include "agent/agent_runtime.h"
#include "serial/socat_pair.h"

#include "capture/capture_read.h"
#include "capture/capture_write.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <thread>

static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace nv {
namespace {

using namespace std::chrono_literals;

const QString PROGRAM = QStringLiteral(NV_PROGRAM_DIR "/Norvane");
constexpr double WAIT_SECONDS = 10;

// What the engine tells the agent side, kept in order.
class JournalingController : public CommandExecutor, public AgentRecorder {
public:
    struct Diagnostic {
        QString kind;
        std::optional<QString> code;
        std::optional<QString> reason;
    };

    Json execute(const Json&, const Json&) override { return Json::object(); }

    void record_rx(const QString&, const QByteArray& data, const std::optional<WallTime>&) override
    {
        rx += data;
        ++rx_chunks;
    }
    void record_tx(const QString&, const QByteArray& data, const SerialEvent& event) override
    {
        tx.push_back({data, event.status, event.request ? event.request->id : 0});
    }
    Json record_diagnostic(const std::optional<QString>&, const QString& kind, const DiagnosticNote& note) override
    {
        diagnostics.push_back({kind, note.code, note.reason});
        return Json::object();
    }
    void record_series_event(const QString&, const SerialEvent&) override {}
    std::optional<QString> fixed_series_on(QStringView) const override { return std::nullopt; }
    void cancel_series(const QString&) override {}
    void forget_agent_owned(QStringView) override {}

    QStringList kinds() const
    {
        QStringList found;
        for (const Diagnostic& diagnostic : diagnostics)
            found << diagnostic.kind;
        return found;
    }
    const Diagnostic* find(const QString& kind) const
    {
        for (const Diagnostic& diagnostic : diagnostics)
            if (diagnostic.kind == kind)
                return &diagnostic;
        return nullptr;
    }

    struct Written {
        QByteArray data;
        QString status;
        std::int64_t request_id = 0;
    };
    QByteArray rx;
    int rx_chunks = 0;
    std::vector<Written> tx;
    std::vector<Diagnostic> diagnostics;
};

class RuntimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_agent";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    void SetUp() override
    {
        ASSERT_TRUE(runtime_dir.isValid() && home.isValid());
        QFile::setPermissions(runtime_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime_dir.path().toLocal8Bit());
        qputenv("KELDRIN_HOME", home.path().toLocal8Bit());
        pair = std::make_unique<SocatPair>();
        qputenv("KELDRIN_EXTRA_PORTS", pair->port.toLocal8Bit());

        runtime = std::make_unique<AgentRuntime>();
        runtime->engine().make_worker = [](const PortConfig& cfg) {
            return std::make_unique<SerialProcessWorker>(cfg, PROGRAM);
        };
        auto made = std::make_unique<JournalingController>();
        journal = made.get();
        service = std::make_unique<AgentService>(runtime.get(), std::move(made), home.path());
        runtime->agent_service = service.get();
    }

    void TearDown() override
    {
        if (runtime)
            runtime->close();
        service.reset();
        runtime.reset();
        pair.reset();
        qunsetenv("KELDRIN_EXTRA_PORTS");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    Workspace& ws() { return runtime->state().ws; }
    Session& session() { return *ws().session(sid); }

    void add_session(const Json& changes = Json::object(), const QString& port = {})
    {
        Json fields = default_fields(*ws().current_window_id, port.isEmpty() ? pair->port : port);
        fields["name"] = "board";
        fields["idle"] = false;  // records are cut by line ends only
        for (const auto& [key, value] : changes.items())
            fields[key] = value;
        const OpResult added = ws().add_session(fields);
        ASSERT_TRUE(added.ok) << added.code.toStdString();
        sid = added.extra;
        ws().select_session(sid);
    }

    // Serves the event loop, so the tick runs, until `condition` holds.
    static bool spin_until(const std::function<bool()>& condition, double seconds = WAIT_SECONDS)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition())
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return condition();
    }

    void connect_session()
    {
        runtime->toggle_connect(sid);
        ASSERT_TRUE(spin_until([&] { return session().link_state == u"connected"; }))
            << session().fail_reason.toStdString();
    }

    QByteArray received_records() const
    {
        QByteArray all;
        for (const Record& record : runtime->state().ws.windows.front().records)
            if (record.direction == u"rx")
                all += record.raw;
        return all;
    }
    std::vector<Record> sent_records() const
    {
        std::vector<Record> found;
        for (const Record& record : runtime->state().ws.windows.front().records)
            if (record.direction == u"tx")
                found.push_back(record);
        return found;
    }

    QTemporaryDir runtime_dir, home;
    std::unique_ptr<SocatPair> pair;
    std::unique_ptr<AgentRuntime> runtime;
    std::unique_ptr<AgentService> service;
    JournalingController* journal = nullptr;
    QString sid;
};

TEST_F(RuntimeTest, ConnectsReceivesInOrderAndDisconnects)
{
    add_session();
    connect_session();
    EXPECT_EQ(journal->kinds(), (QStringList{"connect_started", "connected"}));
    EXPECT_TRUE(runtime->state().ours.contains(pair->port));
    EXPECT_EQ(runtime->state().port_cache.value(pair->port), PortState::ours);

    QByteArray sent;
    for (int i = 0; i < 200; ++i)
        sent += "line " + QByteArray::number(i) + "\r\n";
    pair->write(sent);
    ASSERT_TRUE(spin_until([&] { return received_records().size() == sent.size(); }));
    EXPECT_EQ(received_records(), sent);
    EXPECT_EQ(journal->rx, sent);

    runtime->toggle_connect(sid);
    EXPECT_EQ(session().link_state, QStringLiteral("idle"));
    EXPECT_EQ(journal->kinds(),
              (QStringList{"connect_started", "connected", "disconnect_requested", "disconnected"}));
    EXPECT_FALSE(runtime->state().ours.contains(pair->port));
    EXPECT_TRUE(runtime->state().workers.empty());
}

TEST_F(RuntimeTest, AQueuedSendAndARepeatReachThePeer)
{
    add_session();
    connect_session();

    const SendOutcome outcome = runtime->queue_send(sid, QStringLiteral("ping"), QStringLiteral("text"), true);
    ASSERT_TRUE(outcome.accepted) << outcome.message.toStdString();
    ASSERT_TRUE(outcome.request_id);
    EXPECT_EQ(outcome.bytes, "ping\r\n");
    EXPECT_EQ(pair->read(6), "ping\r\n");
    ASSERT_TRUE(spin_until([&] { return !sent_records().empty(); }));
    const Record sent = sent_records().front();
    EXPECT_EQ(sent.raw, "ping\r\n");
    EXPECT_EQ(sent.break_len, 2);
    EXPECT_EQ(sent.request_id, outcome.request_id);
    EXPECT_EQ(sent.tx_status, QStringLiteral("complete"));
    ASSERT_EQ(journal->tx.size(), 1u);
    EXPECT_EQ(journal->tx[0].request_id, *outcome.request_id);
    EXPECT_EQ(session().history, QStringList{"ping"});

    // The repeat goes on by itself every 50 ms.
    Json fields = runtime->fields_of(session());
    fields["repeat"] = true;
    fields["repeat_ms"] = 50;
    session().draft = QStringLiteral("R");
    ASSERT_TRUE(runtime->apply_session_fields(sid, fields)->ok);
    const QByteArray repeated = pair->read(3 * 3);
    EXPECT_EQ(repeated.left(9), "R\r\nR\r\nR\r\n");
    ASSERT_TRUE(spin_until([&] { return sent_records().size() >= 4; }));

    const SendOutcome refused = runtime->queue_send(sid, QStringLiteral("zz"), QStringLiteral("hex"));
    EXPECT_FALSE(refused.accepted);
    EXPECT_FALSE(refused.message.isEmpty());
}

TEST_F(RuntimeTest, ThePeerClosingMidStreamFailsTheLinkAndKeepsWhatWasRead)
{
    add_session(Json{{"line_mode", "lf"}});
    connect_session();
    const QByteArray sent = "complete\nunfinished tail";
    pair->write(sent);
    ASSERT_TRUE(spin_until([&] { return journal->rx.size() == sent.size(); }));

    pair.reset();  // socat ends: the device is gone

    ASSERT_TRUE(spin_until([&] { return session().link_state == u"idle"; }));
    const QStringList kinds = journal->kinds();
    ASSERT_TRUE(kinds.contains(QStringLiteral("io_failed")));
    EXPECT_EQ(kinds.indexOf(QStringLiteral("io_failed")) + 1, kinds.indexOf(QStringLiteral("disconnected")));
    EXPECT_EQ(journal->find(QStringLiteral("io_failed"))->code, QStringLiteral("serial_failure"));
    EXPECT_EQ(received_records(), sent);
    ASSERT_TRUE(spin_until([&] { return runtime->state().workers.empty(); }));
}

TEST_F(RuntimeTest, OpeningAMissingDeviceFails)
{
    add_session(Json::object(), home.filePath(QStringLiteral("no-such-tty")));
    runtime->toggle_connect(sid);

    ASSERT_TRUE(spin_until([&] { return session().link_state == u"failed"; }));
    EXPECT_FALSE(session().fail_reason.isEmpty());
    const JournalingController::Diagnostic* failed = journal->find(QStringLiteral("connect_failed"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, QStringLiteral("serial_failure"));
    EXPECT_EQ(failed->reason, session().fail_reason);
    ASSERT_TRUE(spin_until([&] { return runtime->state().workers.empty(); }));
    EXPECT_EQ(session().link_state, QStringLiteral("failed"));
    EXPECT_TRUE(journal->kinds().contains(QStringLiteral("disconnected")));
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
    const std::optional<OpResult> applied = runtime->apply_session_fields(sid, fields);

    ASSERT_TRUE(applied && applied->ok);
    EXPECT_EQ(session().line_mode, QStringLiteral("lf"));
    ASSERT_EQ(received_records(), "one\r\n");
    EXPECT_EQ(ws().windows.front().records.back().break_len, 2);  // cut as a crlf line

    pair->write("two\r\n");
    ASSERT_TRUE(spin_until([&] { return received_records() == "one\r\ntwo\r\n"; }));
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
    ASSERT_TRUE(spin_until([&] { return capture.task->snapshot().state == u"running"; }));
    pair->write("captured\r\n");
    ASSERT_TRUE(runtime->queue_send(sid, QStringLiteral("out"), QStringLiteral("text")).accepted);
    ASSERT_TRUE(spin_until([&] { return received_records() == "captured\r\n" && !sent_records().empty(); }));
    capture.task->stop();
    ASSERT_TRUE(spin_until([&] { return !capture.active(); }));
    EXPECT_TRUE(capture.task->error().isEmpty()) << capture.task->error().toStdString();

    CaptureReader reader(path);
    QByteArray rx, tx;
    RowStream rows = reader.rows();
    while (const std::optional<CaptureRow> row = rows.next()) {
        if (row->kind == u"rx")
            rx += row->data;
        else if (row->kind == u"tx")
            tx += row->data;
    }
    EXPECT_EQ(rx, "captured\r\n");
    EXPECT_EQ(tx, "out\r\n");
}

TEST_F(RuntimeTest, CapturingADisconnectedSessionIsRefused)
{
    add_session();
    QTemporaryDir folder;
    EXPECT_THROW(runtime->capture_ui().start_capture(folder.filePath(QStringLiteral("x.uartcap")), {sid}),
                 std::invalid_argument);
    EXPECT_FALSE(runtime->capture_ui().task);
}

TEST_F(RuntimeTest, ClosingWithAConnectedSessionEndsItAndSaves)
{
    add_session();
    connect_session();
    pair->write("last words\r\n");
    ASSERT_TRUE(spin_until([&] { return received_records() == "last words\r\n"; }));

    runtime->close();

    EXPECT_EQ(session().link_state, QStringLiteral("idle"));
    EXPECT_TRUE(runtime->state().workers.empty());
    EXPECT_TRUE(journal->kinds().contains(QStringLiteral("disconnected")));
    EXPECT_FALSE(runtime->tick->isActive());
    EXPECT_TRUE(QFile::exists(workspace_file()));
}

}  // namespace
}  // namespace nv
