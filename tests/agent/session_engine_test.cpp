// The session engine on a host state of its own: workers that are made but
// never started, their events put straight into their inboxes, and a
// recorder that keeps every call.
#include "agent/agent_runtime.h"
#include "agent/session_engine.h"
#include "fake_host.h"
#include "fake_recorder.h"
#include "instance_env.h"

#include "capture/capture_write.h"
#include "paths.h"
#include "serial/serial_worker.h"
#include "text_rules.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace nv {
namespace {

using namespace std::chrono_literals;

// A program that does not exist: a started worker fails at once.
const QString NO_PROGRAM = QStringLiteral("/nonexistent/norvane-port-program");

// None of the three overrides does capture work, so the task the engine finds here is the one a
// test handed over itself with adopt().
class HeldCapture : public CaptureHolder {
public:
    void start_capture(const QString&, const QStringList&, const QString&) override {}
    void configuration_changed() override { ++changes; }
    void shutdown() override {}
    int changes = 0;
};

// The host side the engine calls: recorder, capture holder and save.
class FakeHost : public QuietHost {
public:
    CaptureHolder& capture_ui() override { return capture; }
    HeldCapture capture;
};

// A capture source that refuses to start, so its task fails.
class RefusingSource : public CaptureSource {
public:
    // Throwing here is what ends the task: the capture test relies on the exception turning into a
    // non-empty error() and a finished done().
    void capture_start(CaptureTask&, const QString&, const Json&) override
    {
        throw std::runtime_error("source refused");
    }
    void capture_stop(CaptureTask&) override {}
    void capture_configuration(const Json&) override {}
};

// Every hook call in order, as "name" or "name:text".
class HookLog : public EngineHooks {
public:
    // The hooks drop the session id, so a comparison of `calls` proves which hooks ran and in what
    // order, but not for which session.
    void link_changed(const QString&) override { calls << QStringLiteral("link_changed"); }
    void connect_refused(const QString&, const QString&) override
    {
        calls << QStringLiteral("connect_refused");
    }
    void port_opened(const QString&) override { calls << QStringLiteral("port_opened"); }
    void link_failed(const QString&, const QString& port, const QString& reason, bool was_connected) override
    {
        // Joins the port, the reason and "lost" or "opening", as in "link_failed:/dev/ttyHK port
        // says no lost". The one arg() call fills the three places in a single pass, so a percent
        // sign in the reason would not be taken for a placeholder.
        calls << QStringLiteral("link_failed:%1 %2 %3").arg(port, reason, was_connected ? "lost" : "opening");
    }
    void log_prompt(const QString&) override { calls << QStringLiteral("log_prompt"); }
    void barrier_failed(const QString&) override { calls << QStringLiteral("barrier_failed"); }
    void fields_applied(const QString&) override { calls << QStringLiteral("fields_applied"); }
    void write_incomplete(const QString&, const QString& text) override
    {
        calls << "write_incomplete:" + text;
    }
    void pulse_send(const QString&) override { calls << QStringLiteral("pulse_send"); }
    void repeat_failed(const QString&, const QString& text) override { calls << "repeat_failed:" + text; }
    void repeat_skipped(const QString&, const QString& text) override { calls << "repeat_skipped:" + text; }
    void send_rejected(const QString&, const QString& text) override { calls << "send_rejected:" + text; }
    void repeat_cleared(const QString&) override { calls << QStringLiteral("repeat_cleared"); }
    void session_log_dropped(const QString&) override { calls << QStringLiteral("session_log_dropped"); }
    void window_log_dropped(const QString&) override { calls << QStringLiteral("window_log_dropped"); }
    void records_taken() override { calls << QStringLiteral("records_taken"); }

    QStringList calls;
};

// Builds an event with a time of the test's choosing. The engine orders events by `mono` and then
// by `sequence`, so a test sets the order through these two, whatever the real time of the call;
// `when` is just the wall clock.
SerialEvent event_of(const QString& kind, double mono, std::int64_t sequence, const QByteArray& data = {})
{
    SerialEvent event;
    event.kind = kind;
    event.data = data;
    event.when = wall_now();
    event.mono = mono;
    event.sequence = sequence;
    return event;
}

// The engine with its own steps open to the test.
class SteppedEngine : public SessionEngine {
public:
    using SessionEngine::_fill_event_batch;
    using SessionEngine::_handle_event;
    using SessionEngine::SessionEngine;
    // This is the engine's own queue and not a copy: a test that pops an event takes it away from
    // the engine.
    std::deque<QueuedEvent>& batch() { return _batch(); }
    const QSet<QString>& disconnecting() const { return _disconnecting(); }
};

// Runs the engine without an event loop and without serial programs: a test adds a session,
// attaches a worker that was never started, puts events into its inbox and calls the tick itself.
// What the engine did is then read from the recorder, the hook log, the workspace and the sets in
// the host state.
class EngineTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        state.ws = fresh_workspace();
        host.recording = &recorder;
    }
    // No event loop runs in these tests, so objects given to deleteLater() would outlive their
    // test. This deletes them while the fixture's members still exist.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QString add_session(const QString& port, const Json& changes = Json::object())
    {
        // Starts from the default fields for the port in the current window, then lays `changes`
        // over them. The changes come last, so a test may replace even the generated name, which
        // runs S1, S2 and so on with the number of sessions.
        Json fields = default_fields(*state.ws.current_window_id, port);
        fields["name"] = "S" + std::to_string(state.ws.sessions.size() + 1);
        for (const auto& [key, value] : changes.items())
            fields[key] = value;
        const OpResult added = state.ws.add_session(fields);
        // An EXPECT and not an ASSERT, because ASSERT can't be used in a function that returns a
        // value. After a failure the caller still gets `extra`, which holds the new session's id
        // only on success.
        EXPECT_TRUE(added.ok) << added.code.toStdString();
        return added.extra;
    }
    // Dereferences without a check, so the id must belong to a session that still exists; don't
    // call it after delete_session().
    Session& session(const QString& sid) { return *state.ws.session(sid); }

    // A worker that is never started, for a session in `link` state.
    SerialProcessWorker* attach(const QString& sid, const QString& link = QStringLiteral("connected"))
    {
        // state.workers takes ownership. The raw pointer returned is for filling the inbox and is
        // valid only until the engine releases the worker, so a test that needs to see the release
        // watches it with a QPointer.
        auto made = std::make_unique<SerialProcessWorker>(snapshot_config(session(sid)), NO_PROGRAM);
        SerialProcessWorker* worker = made.get();
        state.workers.add(sid, std::move(made));
        // A connected session passes through opening first, then its port goes into `ours` and the
        // port cache. A session still opening is noted in `opening` instead. Mind the keys: `ours`
        // holds port names, `opening` holds session ids.
        state.ws.mark_opening(sid);
        if (link == u"connected") {
            state.ws.mark_connected(sid);
            state.ours.insert(session(sid).port);
            state.port_cache.insert(session(sid).port, PortState::ours);
        } else {
            state.opening.insert(sid);
        }
        return worker;
    }

    // Ticks until no event waits anywhere.
    void run_until_idle()
    {
        // Events can wait in two places, the engine's batch and the workers' inboxes, and both
        // must be empty. When nothing waits at the start, the function returns without a single
        // tick. The limit of 1000 rounds turns an engine that makes no progress into a failure
        // instead of a hang.
        for (int i = 0; i < 1000; ++i) {
            bool waiting = !engine.batch().empty();
            for (const auto& [sid, worker] : state.workers.snapshot())
                waiting = waiting || !worker->inbox.empty();
            if (!waiting)
                return;
            engine._on_tick();
        }
        // FAIL() leaves this helper only; the calling test goes on and its own checks run as well.
        FAIL() << "events were still waiting";
    }

    // The sessions of a window share this ring, so a test with several sessions has to compare its
    // size before and after, or look at the newest record.
    Ring<Record>& records() { return state.ws.windows.front().records; }

    FakeRecorder recorder;
    FakeHost host;
    // An alias of the state inside the host, so what a test sets up here is what the engine works
    // on.
    HostState& state = host.host;
    HookLog hooks;
    // Declared last because it is built from the state, the host and the hooks above. Members are
    // destroyed in reverse order, so the engine also goes before the things it refers to.
    SteppedEngine engine{state, host, SessionEngine::default_worker, &hooks};
};

// ---- The event batch ---------------------------------------------------------------

TEST_F(EngineTest, EventsOfTwoPortsAreHandledInTheOrderTheyWereObserved)
{
    // The order is decided by `mono`, then by `sequence`, then by session id; the events of b are
    // placed so that each of the three steps decides once.
    const QString a = add_session(QStringLiteral("/dev/ttyNV1"));
    const QString b = add_session(QStringLiteral("/dev/ttyNV2"));
    SerialProcessWorker* wa = attach(a);
    SerialProcessWorker* wb = attach(b);
    // a1..a10 at 1..10 s; b's events fall between and on them.
    for (int i = 1; i <= 10; ++i)
        wa->inbox.put(event_of(QStringLiteral("rx"), i, i, "a" + QByteArray::number(i) + ","));
    // A worker has at most eight events in the batch. So a9 and a10 are still in their inbox while
    // b3 and b4 already wait in the batch, and the refill has to sort a9 in front of b3 rather
    // than append it.
    wb->inbox.put(event_of(QStringLiteral("rx"), 0.5, 1, "b1,"));
    wb->inbox.put(event_of(QStringLiteral("rx"), 5, 2, "b2,"));  // same time as a5, lower sequence
    wb->inbox.put(event_of(QStringLiteral("rx"), 9.5, 3, "b3,"));
    wb->inbox.put(event_of(QStringLiteral("rx"), 10, 10, "b4,"));  // same time and sequence as a10

    run_until_idle();

    // a10 and b4 agree in time and sequence, which leaves the session id to decide. Ids are made
    // when the sessions are added, so the expected order is worked out from them here.
    const QByteArray tie = a < b ? "a10,b4," : "b4,a10,";
    EXPECT_EQ(recorder.received(), "b1,a1,a2,a3,a4,b2,a5,a6,a7,a8,a9,b3," + tie);
}

TEST_F(EngineTest, AWorkerAddsEightEventsToTheBatchAndMoreOnlyOnceTheyAreHandled)
{
    const QString a = add_session(QStringLiteral("/dev/ttyNV1"));
    SerialProcessWorker* worker = attach(a);
    // Time and sequence both equal i, so the numbers in the batch and handled_mono can be read as
    // event numbers.
    for (int i = 1; i <= 30; ++i)
        worker->inbox.put(event_of(QStringLiteral("rx"), i, i, "x"));
    const auto sequences = [&] {
        std::vector<std::int64_t> found;
        for (const QueuedEvent& queued : engine.batch())
            found.push_back(queued.event.sequence);
        return found;
    };

    engine._fill_event_batch();
    EXPECT_EQ(sequences(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // 30 events less the 8 taken into the batch.
    EXPECT_EQ(worker->inbox.size(), 22);
    // Handles events 1 to 7 and asks for a refill after each. The batch shrinks from 8 to 1,
    // because a worker with an event still in it gets no new ones.
    for (int i = 0; i < 7; ++i) {
        // A copy, since pop_front() destroys the element before _handle_event() reads it.
        const QueuedEvent next = engine.batch().front();
        engine.batch().pop_front();
        engine._handle_event(next.sid, next.worker, next.event);
        engine._fill_event_batch();
    }
    EXPECT_EQ(sequences(), (std::vector<std::int64_t>{8}));  // one left: no refill yet
    // Event 8 is taken out without being handled. The refill looks at what is left in the batch,
    // so the next eight come in all the same.
    engine.batch().pop_front();
    engine._fill_event_batch();
    EXPECT_EQ(sequences(), (std::vector<std::int64_t>{9, 10, 11, 12, 13, 14, 15, 16}));
    // Event 7 was the last one that went through _handle_event(); event 8 was popped past it, so
    // the mark stays at 7.
    EXPECT_EQ(worker->handled_mono.load(), 7.0);
}

TEST_F(EngineTest, ATickOverItsBudgetLeavesTheRestForLaterTicksInOrder)
{
    const QString a = add_session(QStringLiteral("/dev/ttyNV1"));
    SerialProcessWorker* worker = attach(a);
    // With 2 ms spent on each recorded event, the forty need at least 80 ms.
    recorder.rx_delay = 2ms;  // forty events take far longer than one tick may
    QByteArray sent;
    for (int i = 0; i < 40; ++i) {
        const QByteArray piece = QByteArray::number(i) + ",";
        sent += piece;
        // The times run from 1.000 to 1.039 s, so there is one right order and the pieces joined
        // in `sent` spell it out.
        worker->inbox.put(event_of(QStringLiteral("rx"), 1 + i * 0.001, i + 1, piece));
    }

    engine._on_tick();
    const std::size_t first_tick = recorder.of(QStringLiteral("rx")).size();
    // Both bounds matter: a tick must handle at least one event, or the queue would never drain,
    // and must stop before the last, or the budget was not kept.
    EXPECT_GE(first_tick, 1u);
    EXPECT_LT(first_tick, 40u);

    run_until_idle();
    // Comparing the whole text shows that cutting the work into ticks neither lost, doubled nor
    // reordered a piece.
    EXPECT_EQ(recorder.received(), sent);
}

TEST_F(EngineTest, EventsOfAReplacedWorkerAreDropped)
{
    const QString a = add_session(QStringLiteral("/dev/ttyNV1"));
    SerialProcessWorker* old_worker = attach(a);
    old_worker->inbox.put(event_of(QStringLiteral("rx"), 1, 1, "old"));
    // Moves the old event into the batch, where it waits together with the worker it came from.
    // Taking the worker out of the map afterwards does not remove it.
    engine._fill_event_batch();
    // The session got a new worker while the old one's event waited.
    std::unique_ptr<SerialProcessWorker> replaced = state.workers.take(a);
    // `replaced` keeps the old worker alive to the end of the test. Its address therefore can't be
    // given to the new worker, which would make the two look the same to a comparison of pointers.
    auto fresh = std::make_unique<SerialProcessWorker>(snapshot_config(session(a)), NO_PROGRAM);
    // The sequence starts at 1 again, as in the old worker's event, so the number can't tell the
    // two workers apart.
    fresh->inbox.put(event_of(QStringLiteral("rx"), 2, 1, "new"));
    state.workers.add(a, std::move(fresh));

    run_until_idle();

    // Same session id, different worker: the old event is dropped and the new worker's event goes
    // through.
    EXPECT_EQ(recorder.received(), "new");
    EXPECT_TRUE(engine.batch().empty());
}

TEST_F(EngineTest, TheWorkerOfADeletedSessionIsStoppedAndReleasedWithoutItsEvents)
{
    const QString a = add_session(QStringLiteral("/dev/ttyNV1"));
    SerialProcessWorker* worker = attach(a);
    worker->inbox.put(event_of(QStringLiteral("rx"), 1, 1, "late"));
    // These two lines change the workspace alone. The worker, its waiting event and the port in
    // `ours` are left behind in the host state, and the tick has to clear them.
    state.ws.mark_failed(a, QStringLiteral("gone"));
    ASSERT_TRUE(state.ws.delete_session(a).ok);
    // A QPointer turns null when its object is destroyed, so it can be asked after the raw pointer
    // is no longer valid.
    const QPointer<SerialProcessWorker> watched(worker);

    engine._on_tick();
    // Carries out a deleteLater() that the tick has posted; without this the worker would still
    // exist at the checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_TRUE(recorder.of(QStringLiteral("rx")).empty());
    EXPECT_FALSE(state.workers.contains(a));
    EXPECT_TRUE(state.stopping.isEmpty());
    EXPECT_FALSE(state.ours.contains(QStringLiteral("/dev/ttyNV1")));
    EXPECT_TRUE(watched.isNull());
}

TEST_F(EngineTest, AStoppedWorkerFreesItsPortOnlyWhenNoOtherSessionHoldsIt)
{
    for (const bool other_holds : {true, false}) {
        SCOPED_TRACE(other_holds ? "another session holds the port" : "nobody else holds it");
        // The second round adds a session on the same port, so the sessions and port marks of the
        // first round have to go first.
        state.ws.sessions.clear();
        state.ours.clear();
        const QString port = QStringLiteral("/dev/ttyNV1");
        const QString stale = add_session(port);
        // Builds by hand the moment after a failed opening: the session is marked failed and no
        // longer opening, its worker is still listed and marked as stopping, and the port still
        // counts as ours.
        attach(stale, QStringLiteral("opening"));
        state.ws.mark_failed(stale, QStringLiteral("failed opening"));
        state.opening.remove(stale);
        state.stopping.insert(stale);
        state.ours.insert(port);
        if (other_holds) {
            const QString holder = add_session(QStringLiteral("/dev/ttyNV9"));
            // The holder is added on another port and moved afterwards, so that two sessions name
            // the same port. It has no worker, which means the engine must learn from the session
            // itself that the port is still in use.
            session(holder).port = port;  // took the port after the failed opening
            state.ws.mark_opening(holder);
            state.ws.mark_connected(holder);
        }

        engine._on_tick();

        EXPECT_FALSE(state.workers.contains(stale));
        EXPECT_EQ(state.ours.contains(port), other_holds);
        // Removing the stopped worker must not turn the failed state into idle, or the user would
        // no longer see that the opening failed.
        EXPECT_EQ(session(stale).link_state, QStringLiteral("failed"));
    }
}

// ---- Event kinds -------------------------------------------------------------------

TEST_F(EngineTest, RepeatEventsOfAnOlderGenerationChangeNothing)
{
    const QString a = add_session(QStringLiteral("/dev/ttyNV1"));
    SerialProcessWorker* worker = attach(a);
    session(a).draft = QStringLiteral("AT");
    session(a).repeat = true;
    // Hands the repeat to the worker, which gives it a generation number. The check below needs at
    // least 1 so that `current - 1` is a usable older generation.
    engine._sync_repeat(a);
    const std::int64_t current = worker->repeat_generation();
    ASSERT_GE(current, 1);

    // The argument `sequence` is also used as the time, so the four events sort in the order in
    // which they are sent. The data, "reason", is what the journal later shows as the reason.
    auto repeat_event = [&](const QString& kind, std::int64_t generation, std::int64_t sequence) {
        SerialEvent event = event_of(kind, sequence, sequence, "reason");
        event.repeat_generation = generation;
        event.skipped_periods = 3;
        event.task_id = QStringLiteral("task-1");
        worker->inbox.put(event);
    };
    // Both events belong to the generation before the current one. They may still be on their way
    // when a repeat is started anew, and acting on the failure would switch off the new repeat.
    repeat_event(QStringLiteral("repeat_skipped"), current - 1, 1);
    repeat_event(QStringLiteral("repeat_failed"), current - 1, 2);
    run_until_idle();
    EXPECT_TRUE(recorder.diagnostics().isEmpty());
    EXPECT_TRUE(session(a).repeat);

    repeat_event(QStringLiteral("repeat_skipped"), current, 3);
    run_until_idle();
    ASSERT_EQ(recorder.diagnostics(), QStringList{"repeat_skipped"});
    EXPECT_EQ(recorder.of(QStringLiteral("repeat_skipped"))[0].details, (Json{{"skipped_periods", 3}}));
    // A skip of the current generation leaves a diagnostic with the number of periods and one
    // "series" call, and the repeat goes on.
    EXPECT_EQ(recorder.of(QStringLiteral("series")).size(), 1u);
    EXPECT_TRUE(session(a).repeat);

    repeat_event(QStringLiteral("repeat_failed"), current, 4);
    run_until_idle();
    EXPECT_EQ(recorder.diagnostics(), (QStringList{"repeat_skipped", "repeat_failed"}));
    EXPECT_EQ(recorder.of(QStringLiteral("repeat_failed"))[0].reason, QStringLiteral("reason"));
    // Unlike a skip, a failure of the current generation ends the repeat in the session too.
    EXPECT_FALSE(session(a).repeat);
}

TEST_F(EngineTest, WriteResultsBecomeRecordsAndJournalEntries)
{
    // `record` says whether a record is expected in the window, `break_len` what it should carry,
    // and `journal` whether the recorder is called.
    struct Case {
        const char* name;
        QLatin1StringView status;
        QByteArray written;
        bool periodic;
        bool record;
        int break_len;
        bool journal;
    };
    // A record needs at least one written byte. The journal is less strict: a single send
    // cancelled at zero bytes is still entered, while a periodic write cancelled before its first
    // byte leaves no trace.
    const Case cases[] = {
        {"periodic write cancelled before its first byte", WRITE_CANCELLED, {}, true, false, 0, false},
        {"single send cancelled without a byte", WRITE_CANCELLED, {}, false, false, 0, true},
        {"partial write", WRITE_PARTIAL, "AB", false, true, 0, true},
        {"complete write", WRITE_COMPLETE, "ABC\r\n", false, true, 2, true},
    };
    int port = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.calls.clear();
        // Sessions of earlier cases stay connected, so each case takes a port of its own.
        const QString sid = add_session(QStringLiteral("/dev/ttyNW%1").arg(++port));
        SerialProcessWorker* worker = attach(sid);
        const std::size_t before = records().size();

        WriteRequest request;
        request.id = c.periodic ? -1 : 7;
        request.data = "ABC\r\n";
        // The line end is the last 2 of the 5 bytes in "ABC\r\n". `history` is the text that a
        // completed write adds to the session's send history.
        request.metadata = Json{{"break_len", 2}, {"history", "ABC"}, {"codec", "utf-8"}};
        request.queued_at = wall_now();
        request.status = QString(c.status);
        // A request that carries a generation is a repeat write; without one it is a single send.
        if (c.periodic)
            request.repeat_generation = 1;
        SerialEvent tx = event_of(QStringLiteral("tx"), 1, 1, c.written);
        tx.status = QString(c.status);
        tx.request = request;
        worker->inbox.put(tx);
        run_until_idle();

        // Counts only what this case added, because the records of the earlier cases are still in
        // the ring.
        ASSERT_EQ(records().size() - before, c.record ? 1u : 0u);
        if (c.record) {
            const Record& made = records().back();
            EXPECT_EQ(made.direction, QStringLiteral("tx"));
            EXPECT_EQ(made.raw, c.written);
            // "AB" stops before the line end, so its record has a break length of 0; the complete
            // write keeps the 2 from the request.
            EXPECT_EQ(made.break_len, c.break_len);
            EXPECT_EQ(made.tx_status, QString(c.status));
            EXPECT_EQ(made.request_id, 7);
        }
        const std::vector<RecordedCall> journalled = recorder.of(QStringLiteral("tx"));
        ASSERT_EQ(journalled.size(), c.journal ? 1u : 0u);
        if (c.journal) {
            EXPECT_EQ(journalled[0].data, c.written);
            EXPECT_EQ(journalled[0].status, QString(c.status));
        }
        // Only a completed write goes into the send history.
        EXPECT_EQ(session(sid).history, c.status == WRITE_COMPLETE ? QStringList{"ABC"} : QStringList{});
    }
}

TEST_F(EngineTest, AnOpenedEventThatArrivesDuringADisconnectIsIgnored)
{
    const QString a = add_session(QStringLiteral("/dev/ttyNV1"));
    SerialProcessWorker* worker = attach(a, QStringLiteral("opening"));
    // The worker had already reported the port as open when the user disconnects, and the report
    // is still unread in the inbox.
    worker->inbox.put(event_of(QStringLiteral("opened"), 1, 1));

    engine._disconnect(a);

    // No tick runs in between: when _disconnect() returns, the session is idle, its worker is gone
    // and its port and opening marks are cleared. Had the waiting event been obeyed, the session
    // would have been connected again.
    EXPECT_EQ(session(a).link_state, QStringLiteral("idle"));
    EXPECT_EQ(recorder.diagnostics(), QStringList{"disconnected"});
    EXPECT_FALSE(state.ours.contains(QStringLiteral("/dev/ttyNV1")));
    EXPECT_FALSE(state.opening.contains(a));
    EXPECT_FALSE(state.workers.contains(a));
    EXPECT_TRUE(engine.disconnecting().isEmpty());
}

TEST_F(EngineTest, AnUnfinishedLineOverOneMebibyteFailsTheSessionAndKeepsItsBytes)
{
    // With lines ended by LF and `idle` off, data without a newline stays an unfinished line that
    // keeps growing.
    const QString a = add_session(QStringLiteral("/dev/ttyNV1"), Json{{"line_mode", "lf"}, {"idle", false}});
    SerialProcessWorker* worker = attach(a);
    // 600 KiB is 614,400 bytes, below the limit of 1,048,576. Two such events make 1,228,800, so
    // the second one crosses it.
    const QByteArray half(600 * 1024, 'x');
    worker->inbox.put(event_of(QStringLiteral("rx"), 1, 1, half));
    worker->inbox.put(event_of(QStringLiteral("rx"), 2, 2, half));

    run_until_idle();

    // The failure is journalled first and the disconnect second, and the session ends up idle, not
    // failed.
    EXPECT_EQ(recorder.diagnostics(), (QStringList{"io_failed", "disconnected"}));
    EXPECT_EQ(recorder.of(QStringLiteral("io_failed"))[0].reason, TEXT_INCOMPLETE_LINE.toString());
    EXPECT_EQ(session(a).link_state, QStringLiteral("idle"));
    // Adds up the raw bytes of the records, so the check holds however the unfinished line was
    // divided. Both the window and the recorder must have all 1,228,800 bytes, including those
    // that crossed the limit.
    qsizetype kept = 0;
    for (const Record& record : records())
        kept += record.raw.size();
    EXPECT_EQ(kept, 2 * half.size());
    EXPECT_EQ(recorder.received().size(), 2 * half.size());
    EXPECT_FALSE(state.workers.contains(a));
}

// ---- Connecting -----------------------------------------------------------------------

TEST_F(EngineTest, AConnectionThatDoesNotValidateFailsWithoutAWorker)
{
    const QString holder = add_session(QStringLiteral("/dev/ttyNV1"));
    attach(holder);
    const QString second = add_session(QStringLiteral("/dev/ttyNV2"));
    // Set directly after adding, which leaves two sessions with one port, the first of them
    // connected.
    session(second).port = QStringLiteral("/dev/ttyNV1");

    engine.toggle_connect(second);

    EXPECT_EQ(session(second).link_state, QStringLiteral("failed"));
    EXPECT_FALSE(session(second).fail_reason.isEmpty());
    // The check comes before a worker is made, so there is nothing to stop afterwards, and
    // "connect_started" is not journalled either.
    EXPECT_FALSE(state.workers.contains(second));
    ASSERT_EQ(recorder.diagnostics(), QStringList{"connect_failed"});
    EXPECT_EQ(recorder.of(QStringLiteral("connect_failed"))[0].code, QStringLiteral("port_in_use"));
}

TEST_F(EngineTest, AFailedOpeningLeavesTheSessionFailedAfterItsWorkerEnded)
{
    const QString a = add_session(QStringLiteral("/dev/ttyNV1"));
    // Replaces the factory the engine uses on connecting. Here the worker really is started, and
    // it fails because its program does not exist.
    engine.make_worker = [](const PortConfig& cfg) {
        return std::make_unique<SerialProcessWorker>(cfg, NO_PROGRAM);
    };

    engine.toggle_connect(a);
    ASSERT_TRUE(state.workers.contains(a));
    // The failure comes from starting a process and needs real time. The loop ends as soon as the
    // worker is gone and otherwise waits at least 2 s, 400 rounds of 5 ms.
    for (int i = 0; i < 400 && state.workers.contains(a); ++i) {
        engine._on_tick();
        std::this_thread::sleep_for(5ms);
    }

    EXPECT_FALSE(state.workers.contains(a));
    EXPECT_EQ(recorder.diagnostics(), (QStringList{"connect_started", "connect_failed", "disconnected"}));
    EXPECT_EQ(recorder.of(QStringLiteral("connect_failed"))[0].code, QStringLiteral("serial_failure"));
    // "disconnected" is the last entry in the journal, yet the session keeps its failed state, so
    // the reason stays on show.
    EXPECT_EQ(session(a).link_state, QStringLiteral("failed"));
    EXPECT_FALSE(state.opening.contains(a));
}

// ---- Capture failure and close -----------------------------------------------------------

TEST_F(EngineTest, AFailedCaptureIsJournalledOnceEvenWhenNoRecorderWasThereAtFirst)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("failed.uartcap"));
    // The source throws as the task starts, which leaves a finished task with an error text, ready
    // to be found by a tick.
    auto task = CaptureTask::create(
        path, {{QStringLiteral("s1"), std::make_shared<RefusingSource>(), Json::object()}});
    task->start();
    ASSERT_TRUE(task->done().wait(10));
    ASSERT_FALSE(task->error().isEmpty());
    host.capture.adopt(task);

    // Without a recorder the tick must leave the task's flag alone. Setting it here would lose the
    // failure, since a later tick skips a task that is already marked.
    host.recording = nullptr;
    engine._on_tick();
    EXPECT_FALSE(task->_agent_error_reported);  // kept for whoever can journal it

    host.recording = &recorder;
    // The first tick with a recorder journals the failure and sets the flag; the second finds the
    // flag set and adds nothing.
    engine._on_tick();
    engine._on_tick();
    const std::vector<RecordedCall> reported = recorder.of(QStringLiteral("capture_failed"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].code, task->error());
    EXPECT_EQ(reported[0].reason, task->error());
    EXPECT_EQ(reported[0].details, (Json{{"path", utf8(task->path)}}));
    // The entry names no session; the path in its details tells which capture failed.
    EXPECT_TRUE(reported[0].sid.isEmpty());
    EXPECT_TRUE(task->_agent_error_reported);
}

TEST_F(EngineTest, ASecondCloseOfTheRuntimeDoesNothing)
{
    AgentRuntime runtime;
    runtime.close();
    EXPECT_FALSE(runtime.ticking());
    // The first close has written the workspace file; its bytes are the measure for the second.
    QFile saved(workspace_file());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray first = saved.readAll();
    saved.close();

    // A change made after the first close. If the second close saved again, the file would now
    // hold the light theme and differ from `first`.
    runtime.state().ws.prefs.theme = QStringLiteral("light");
    runtime.close();

    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), first);
}

// ---- Hooks of a host with a window ----------------------------------------------------

TEST_F(EngineTest, EachHookIsCalledAtItsMomentAndOnlyThen)
{
    // One write result of the session's worker; `periodic` makes it a repeat write.
    const auto wrote = [](SerialProcessWorker* worker, QLatin1StringView status, const QByteArray& written,
                          bool periodic) {
        // Shorter than a real send: `history` is null, so a completed write adds nothing to the
        // send history.
        WriteRequest request;
        request.id = 7;
        request.data = "ABC\r\n";
        request.metadata = Json{{"break_len", 2}, {"history", nullptr}, {"codec", "utf-8"}};
        request.status = QString(status);
        // Takes the generation the worker has at this moment. A case that turns the repeat on must
        // do so before this call, or the result would belong to an older one.
        if (periodic)
            request.repeat_generation = worker->repeat_generation();
        SerialEvent tx = event_of(QStringLiteral("tx"), 1, 1, written);
        tx.status = QString(status);
        tx.request = request;
        worker->inbox.put(tx);
    };
    const auto worker_says = [](SerialProcessWorker* worker, const char* kind) {
        // The data comes back as the text or reason in the hook. The current generation is set for
        // all kinds, so that repeat events are not dropped as outdated.
        SerialEvent event = event_of(QString::fromLatin1(kind), 1, 1, "port says no");
        event.repeat_generation = worker->repeat_generation();
        worker->inbox.put(event);
    };
    const auto with_repeat = [this](const QString& sid, std::int64_t interval_ms) {
        session(sid).draft = QStringLiteral("AT");
        session(sid).repeat_ms = interval_ms;
        session(sid).repeat = true;
        engine._sync_repeat(sid);
    };
    const auto closed_log = [this](const QString& sid) {
        // A closed writer stands in for a log that can no longer be written: the engine still
        // finds it for the session, but it takes no line.
        auto writer = std::make_unique<LogWriter>(env.home.filePath(QStringLiteral("closed.log")),
                                                  QStringLiteral("utf-8"), true);
        writer->close();  // refuses every line from now on
        state.writers[sid] = std::move(writer);
    };
    // `act` runs after the log of calls has been cleared, so hooks called directly within it count
    // as well. `link` is the state in which the worker is attached.
    struct Case {
        const char* name;
        std::function<void(const QString& sid, SerialProcessWorker* worker)> act;
        QStringList calls;
        QString link = QStringLiteral("connected");
    };
    // Expected text for "AB": partly sent, 2 bytes confirmed as written.
    const QString partial = QStringLiteral("发送部分完成；已确认写入 2 字节");
    // The list for each case is complete and in order, so a hook called too often or too early
    // fails it too. Note that records_taken comes only where bytes were recorded: an unknown write
    // without a byte reports its text alone.
    const Case cases[] = {
        {"partial write",
         [&](auto, auto* w) { wrote(w, WRITE_PARTIAL, "AB", false); },
         {"records_taken", "write_incomplete:" + partial}},
        {"unknown write without a byte",
         [&](auto, auto* w) { wrote(w, WRITE_UNKNOWN, {}, false); },
         {QStringLiteral("write_incomplete:发送完成量未知；已确认写入 0 字节")}},
        {"cancelled repeat write without a byte",
         [&](auto, auto* w) { wrote(w, WRITE_CANCELLED, {}, true); },
         {}},
        {"repeat write of the selected session at 400 ms",
         [&](const QString& sid, auto* w) {
             // The pulse needs a repeat write, of the selected session, at an interval of at least
             // PULSE_MIN_REPEAT_MS. This case sits exactly on the limit, and the next three each
             // take away one condition.
             with_repeat(sid, PULSE_MIN_REPEAT_MS);
             state.ws.select_session(sid);
             wrote(w, WRITE_COMPLETE, "ABC\r\n", true);
         },
         {"records_taken", "pulse_send"}},
        {"repeat write of the selected session at 399 ms",
         [&](const QString& sid, auto* w) {
             // One millisecond under the limit: the record is still taken, but there is no pulse.
             with_repeat(sid, PULSE_MIN_REPEAT_MS - 1);
             state.ws.select_session(sid);
             wrote(w, WRITE_COMPLETE, "ABC\r\n", true);
         },
         {"records_taken"}},
        {"repeat write of a session not selected",
         [&](const QString& sid, auto* w) {
             with_repeat(sid, PULSE_MIN_REPEAT_MS);
             // Cleared on purpose, so the case does not depend on whether adding a session also
             // selects it.
             state.ws.selected_session_id.reset();
             wrote(w, WRITE_COMPLETE, "ABC\r\n", true);
         },
         {"records_taken"}},
        {"single write of the selected session",
         [&](const QString& sid, auto* w) {
             state.ws.select_session(sid);
             wrote(w, WRITE_COMPLETE, "ABC\r\n", false);
         },
         {"records_taken"}},
        {"repeat failed",
         [&](auto, auto* w) { worker_says(w, "repeat_failed"); },
         {"repeat_cleared", "repeat_failed:port says no"}},
        {"repeat skipped",
         [&](auto, auto* w) { worker_says(w, "repeat_skipped"); },
         {"repeat_skipped:port says no"}},
        {"send rejected",
         [&](auto, auto* w) { worker_says(w, "send_rejected"); },
         {"repeat_cleared", "send_rejected:port says no"}},
        {"port opened",
         [&](auto, auto* w) { worker_says(w, "opened"); },
         {"port_opened"},
         QStringLiteral("opening")},
        {"link lost",
         [&](auto, auto* w) { worker_says(w, "failed"); },
         {"repeat_cleared", "link_changed", "link_failed:/dev/ttyHK port says no lost"}},
        {"opening failed",
         [&](auto, auto* w) { worker_says(w, "failed"); },
         {"repeat_cleared", "link_changed", "link_failed:/dev/ttyHK port says no opening"},
         QStringLiteral("opening")},
        {"disconnect",
         [&](const QString& sid, auto) { engine._disconnect(sid); },
         {"repeat_cleared", "link_changed"}},
        {"session log refusing two lines",
         [&](const QString& sid, auto* w) {
             closed_log(sid);
             // Two lines make two refusals and so two calls, while records_taken comes once for
             // the whole event.
             w->inbox.put(event_of(QStringLiteral("rx"), 1, 1, "one\ntwo\n"));
         },
         {"session_log_dropped", "session_log_dropped", "records_taken"}},
        {"window log refusing two lines",
         [&](auto, auto* w) {
             // The same two lines, but a refusing window log is reported once, where the session
             // log was reported for each line.
             auto writer = std::make_unique<LogWriter>(env.home.filePath(QStringLiteral("w.log")),
                                                       QStringLiteral("utf-8"), true);
             writer->close();
             state.window_writers[state.ws.windows.front().id] = std::move(writer);
             w->inbox.put(event_of(QStringLiteral("rx"), 1, 1, "one\ntwo\n"));
         },
         {"window_log_dropped", "records_taken"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A writer left from an earlier case would report dropped lines in the cases after it.
        state.writers.clear();
        state.window_writers.clear();
        // The port is the same in all cases, which works because each round ends by disconnecting
        // and deleting its session.
        const QString sid = add_session(QStringLiteral("/dev/ttyHK"),
                                        Json{{"line_mode", "lf"}, {"idle", false}});
        SerialProcessWorker* worker = attach(sid, c.link);
        // Comes after the set-up, so that calls caused by adding and attaching do not count.
        hooks.calls.clear();

        c.act(sid, worker);
        run_until_idle();

        EXPECT_EQ(hooks.calls, c.calls);
        // Cleans up for the next case. Hooks called from here on are wiped by the next round's
        // clear and so need no check.
        state.ws.selected_session_id.reset();
        engine._disconnect(sid);
        ASSERT_TRUE(state.ws.delete_session(sid).ok);
    }
}

TEST_F(EngineTest, ARefusedConnectAndAnAppliedChangeReachTheirHooks)
{
    const QString holder = add_session(QStringLiteral("/dev/ttyNV1"));
    attach(holder);
    const QString second = add_session(QStringLiteral("/dev/ttyNV2"));
    session(second).port = QStringLiteral("/dev/ttyNV1");

    engine.toggle_connect(second);
    // A refusal reaches the host through connect_refused and then link_changed; link_failed stays
    // out, since no opening was begun.
    EXPECT_EQ(hooks.calls, (QStringList{"connect_refused", "link_changed"}));

    // A session without a worker applies at once: its fields hook runs before the save.
    hooks.calls.clear();
    session(second).port = QStringLiteral("/dev/ttyNV2");
    // Starts from the session's present fields, so the name is the one difference to apply.
    Json fields = engine.fields_of(session(second));
    fields["name"] = "renamed";
    const std::optional<OpResult> applied = engine.apply_session_fields(second, fields);
    // An empty result counts as a failure too: with no worker to wait for, the answer has to be
    // there when the call returns.
    ASSERT_TRUE(applied && applied->ok) << (applied ? applied->code.toStdString() : "null");
    EXPECT_EQ(hooks.calls, QStringList{"fields_applied"});
    // The count runs from the start of the test, so it also shows that the refused connect saved
    // nothing.
    EXPECT_EQ(host.saves, 1);
}

TEST(IncompleteWriteText, NamesTheStatusAndTheBytesWritten)
{
    EXPECT_EQ(incomplete_write_text(QStringLiteral("partial"), 3),
              QStringLiteral("发送部分完成；已确认写入 3 字节"));
    EXPECT_EQ(incomplete_write_text(QStringLiteral("cancelled"), 0),
              QStringLiteral("发送已取消；已确认写入 0 字节"));
    EXPECT_EQ(incomplete_write_text(QStringLiteral("unknown"), 12),
              QStringLiteral("发送完成量未知；已确认写入 12 字节"));
    // A status without a wording of its own is put into the sentence as it stands.
    EXPECT_EQ(incomplete_write_text(QStringLiteral("odd"), 1), QStringLiteral("发送odd；已确认写入 1 字节"));
}

}  // namespace
}  // namespace nv
