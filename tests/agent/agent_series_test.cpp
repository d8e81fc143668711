// Send series and capture commands of the agent controller, on a host whose
// sends and captures are stand-ins over a real workspace and real (unstarted)
// serial workers, whose repeat plan mirrors what a port process would run.

#include "agent/agent_controller.h"
#include "fake_host.h"
#include "file_support.h"
#include "instance_env.h"

#include "capture/capture_write.h"
#include "capture/plain_source.h"
#include "paths.h"
#include "serial/process_worker.h"
#include "text_rules.h"
#include "workspace/document.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nv {
namespace {

// A source whose port never confirms the start boundary in time, as a
// worker reports it.
class UnconfirmedSource : public PlainSource {
public:
    void capture_start(CaptureTask&, const QString&, const Json&) override
    {
        // Thrown from the start boundary, so the source never becomes active while the task itself
        // already exists.
        throw OsError(QStringLiteral("采集后台边界确认超时"));
    }
};

// Stands in for the holder only: the task is a real CaptureTask that writes a real file, fed by
// plain sources in place of ports.
class FakeCapture : public CaptureHolder {
public:
    void start_capture(const QString& path, const QStringList& session_ids, const QString& direction) override
    {
        // Noted before a refusal, so an empty started_path proves that the controller turned the
        // request down without reaching the holder.
        started_path = path;
        if (refusal)
            throw ValueError(QString::fromUtf8(refusal));
        std::vector<CaptureSourceEntry> sources;
        // The sources keep the order of the ids, and a session named by `unconfirmed` gets the
        // source that fails.
        for (const QString& sid : session_ids) {
            std::shared_ptr<CaptureSource> source = std::make_shared<PlainSource>();
            if (sid == unconfirmed)
                source = std::make_shared<UnconfirmedSource>();
            sources.push_back({sid, std::move(source), Json::object()});
        }
        // The task is stored and running before save_error is thrown, so a caller that sees the
        // failure still finds it through task().
        _task = CaptureTask::create(path, std::move(sources), direction);
        _task->start();
        if (!save_error.isEmpty())
            throw OsError(save_error);
    }
    void configuration_changed() override {}
    void shutdown() override {}

    QString started_path;
    QString unconfirmed;  // the session whose source never confirms its boundary
    // Null accepts the capture; a text is thrown as the reason before a task exists.
    const char* refusal = nullptr;
    QString save_error;  // thrown after the task has started, as a failed save is
};

// One write the controller queued.
struct Queued {
    QString sid;
    std::int64_t request_id = 0;
    QByteArray bytes;
};

// Queues the writes it is given and lets the controller's repeat notes be seen.
class FakeHost : public QuietHost {
public:
    CaptureHolder& capture_ui() override { return capture; }
    // Answers at once and sends nothing: the write waits in `queued` until a test reports its
    // result. Ids count up from 1 across sessions, and the bytes are the plain text in UTF-8, so
    // "hi" stays 2 bytes whatever line end the session adds.
    SendOutcome queue_send(const QString& sid, const QString& text, const QString&, bool, bool, bool) override
    {
        if (!refusal.isEmpty())
            return {false, std::nullopt, {}, refusal};
        queued.push_back({sid, ++_next_request, text.toUtf8()});
        return {true, _next_request, queued.back().bytes, {}};
    }
    // Keeps the order and number of the notes, which shows when a fixed series changed what the
    // session's repeat looks like.
    void _sync_repeat_note(const QString& sid) override { notes.append(sid); }

    FakeCapture capture;
    std::vector<Queued> queued;
    QString refusal;
    QStringList notes;

private:
    std::int64_t _next_request = 0;
};

// Builds the result of a write. The request holds the whole data and the event only the part that
// went out: 4 bytes with 2 written give event data of 2. A generation marks the write as one of a
// repeat plan.
SerialEvent tx_event(std::int64_t request_id, const QByteArray& data, const QString& status,
                     std::int64_t written, const Json& metadata = Json::object(),
                     std::optional<std::int64_t> generation = std::nullopt)
{
    WriteRequest request;
    request.id = request_id;
    request.data = data;
    request.metadata = metadata;
    request.status = status;
    request.written = written;
    request.repeat_generation = generation;
    SerialEvent event;
    event.kind = QString(KIND_TX);
    event.data = data.left(written);
    event.status = status;
    event.request = request;
    return event;
}

// The task id and the generation go together; the controller ignores an event whose generation
// belongs to another plan.
SerialEvent series_event(QLatin1StringView kind, const std::string& task_id, std::int64_t generation)
{
    SerialEvent event;
    event.kind = QString(kind);
    event.task_id = from_utf8(task_id);
    event.repeat_generation = generation;
    return event;
}

class SeriesTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        // Sessions are placed in a window, so one has to exist before connected_session is called.
        ASSERT_TRUE(ws().add_window().ok);
    }

    Workspace& ws() { return host.host.ws; }

    // A connected session, by default with a worker of its own settings.
    QString connected_session(bool with_worker = true)
    {
        // Name and port take the number of sessions so far, which keeps them apart: dev0 on
        // /dev/ttyFAKE0, then dev1 on /dev/ttyFAKE1.
        const OpResult added = ws().add_session(
            {{"name", "dev" + std::to_string(ws().sessions.size())},
             {"port", "/dev/ttyFAKE" + std::to_string(ws().sessions.size())},
             {"window_id", utf8(ws().windows.front().id)}});
        EXPECT_TRUE(added.ok) << added.code.toStdString();
        // Set by hand, as no port is opened; the controller goes by this state and by the presence
        // of a worker.
        ws().session(added.extra)->link_state = QStringLiteral("connected");
        if (with_worker)
            give_worker(added.extra);
        return added.extra;
    }

    // A fresh worker for the session, in place of any it had.
    SerialProcessWorker& give_worker(const QString& sid)
    {
        // The old worker goes first, and its repeat plan with it, which is how tests play a worker
        // lost in mid-series.
        host.host.workers.take(sid);
        // The worker gets a snapshot of the settings, so a later change to the session reaches it
        // only through another call.
        host.host.workers.add(sid, std::make_unique<SerialProcessWorker>(snapshot_config(*ws().session(sid)),
                                                                         QStringLiteral("/nonexistent")));
        return *host.host.workers.find(sid);
    }

    Json run(const char* command, const Json& args = Json::object())
    {
        return controller.execute(Json(command), args);
    }

    Json start(const QString& sid, const Json& overrides = Json::object())
    {
        // Names no cadence, so the controller's default, confirmed, applies unless an override
        // sets one.
        Json args{{"session_id", utf8(sid)}, {"text", "hi"}, {"count", 3}, {"interval_ms", 100}};
        for (const auto& [key, value] : overrides.items())
            args[key] = value;
        return run("start_send_series", args);
    }
    Json status(const Json& task_id) { return run("send_series_status", {{"task_id", task_id}}); }
    Json cancel(const Json& task_id) { return run("cancel_send_series", {{"task_id", task_id}}); }

    // The write's result as the session engine hands it over.
    void answer(const Queued& write, const QString& status = QStringLiteral("complete"),
                std::int64_t written = -1)
    {
        // A negative count stands for the whole write, so a plain answer(write) reports full
        // success.
        const std::int64_t count = written < 0 ? write.bytes.size() : written;
        controller.record_tx(write.sid, write.bytes.left(count),
                             tx_event(write.request_id, write.bytes, status, count));
    }

    // The controller keeps a pointer to the host, so the host is declared first: it is built
    // before the controller and destroyed after it.
    FakeHost host;
    AgentController controller{&host};
};

// ---- options ---------------------------------------------------------------------------------

TEST_F(SeriesTest, OptionsAreCheckedBeforeAnythingStarts)
{
    // This character takes 4 bytes in UTF-8 and 2 units in a QString. A text of 65536 of them
    // passes only if the limit counts characters rather than bytes or units.
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string full_emoji;
    for (int i = 0; i < MAX_SEND_TEXT; ++i)
        full_emoji += emoji;
    struct Case {
        const char* what;
        Json overrides;
        const char* error;  // null: accepted
    };
    // The edges come in pairs, one value accepted and its neighbour refused. Fixed series also
    // have a limit on the whole run: 10000 * 360 ms = 3,600,000 ms passes, 10000 * 361 ms does
    // not. true, 3.0 and "3" are refused as counts, so the JSON type matters as well as the value.
    const std::vector<Case> cases{
        {"confirmed defaults", {}, nullptr},
        {"count 0", {{"count", 0}}, "bad_series_options"},
        {"confirmed count 100", {{"count", 100}}, nullptr},
        {"confirmed count 101", {{"count", 101}}, "bad_series_options"},
        {"count true", {{"count", true}}, "bad_series_options"},
        {"count 3.0", {{"count", 3.0}}, "bad_series_options"},
        {"count as text", {{"count", "3"}}, "bad_series_options"},
        {"confirmed interval 49", {{"interval_ms", 49}}, "bad_series_options"},
        {"confirmed interval 50", {{"interval_ms", 50}}, nullptr},
        {"interval 60001", {{"interval_ms", 60001}}, "bad_series_options"},
        {"interval true", {{"interval_ms", true}}, "bad_series_options"},
        {"fixed 10000 x 360", {{"cadence", "fixed"}, {"count", 10000}, {"interval_ms", 360}}, nullptr},
        {"fixed 10000 x 361",
         {{"cadence", "fixed"}, {"count", 10000}, {"interval_ms", 361}},
         "bad_series_options"},
        {"fixed count 10001",
         {{"cadence", "fixed"}, {"count", 10001}, {"interval_ms", 10}},
         "bad_series_options"},
        {"fixed interval 10", {{"cadence", "fixed"}, {"interval_ms", 10}}, nullptr},
        {"fixed interval 9", {{"cadence", "fixed"}, {"interval_ms", 9}}, "bad_series_options"},
        {"unknown cadence", {{"cadence", "steady"}}, "bad_series_options"},
        {"unknown mode", {{"mode", "binary"}}, "bad_series_options"},
        {"exact hex with text mode", {{"exact_hex", true}}, "bad_series_options"},
        {"exact hex as 1", {{"mode", "hex"}, {"exact_hex", 1}, {"text", "41"}}, "bad_series_options"},
        {"exact hex", {{"mode", "hex"}, {"exact_hex", true}, {"text", "41 42"}}, nullptr},
        {"text not a text", {{"text", 5}}, "bad_series_options"},
        {"65537 characters", {{"text", std::string(MAX_SEND_TEXT + 1, 'a')}}, "bad_series_options"},
        {"65536 characters beyond the BMP", {{"text", full_emoji}}, nullptr},
        {"empty request key", {{"request_key", ""}}, "bad_request_key"},
        {"request key of 129", {{"request_key", std::string(129, 'k')}}, "bad_request_key"},
        {"request key of 128", {{"request_key", std::string(128, 'k')}}, nullptr},
        {"request key not a text", {{"request_key", 7}}, "bad_request_key"},
    };
    for (const Case& c : cases) {
        // A fresh session for each case, because an accepted series keeps running and would make
        // the next start fail with series_active.
        const Json answer = start(connected_session(), c.overrides);
        if (c.error)
            EXPECT_EQ(answer, (Json{{"ok", false}, {"error", c.error}})) << c.what;
        else
            EXPECT_EQ(answer.value("ok", false), true) << c.what << ": " << answer.dump();
    }
}

TEST_F(SeriesTest, RequestKeysReturnTheSameTaskOrConflict)
{
    const QString sid = connected_session();
    const Json first = start(sid, {{"request_key", "k"}});
    ASSERT_EQ(first["deduplicated"], false) << first.dump();
    const Json again = start(sid, {{"request_key", "k"}});
    EXPECT_EQ(again["deduplicated"], true);
    EXPECT_EQ(again["task_id"], first["task_id"]);
    // The repeated request sent nothing: a client that lost the first answer can ask again without
    // doubling its writes.
    EXPECT_EQ(host.queued.size(), 1u);
    // The key stands for the whole request. With other text or another cadence the old task would
    // be the wrong answer, and a new one would break the promise of the key.
    EXPECT_EQ(start(sid, {{"request_key", "k"}, {"text", "other"}}),
              (Json{{"ok", false}, {"error", "request_key_conflict"}}));
    EXPECT_EQ(start(sid, {{"request_key", "k"}, {"cadence", "fixed"}}),
              (Json{{"ok", false}, {"error", "request_key_conflict"}}));
}

TEST_F(SeriesTest, SessionsMustBeConnectedAndFree)
{
    const QString idle = connected_session();
    ws().session(idle)->link_state = QStringLiteral("idle");
    const Json disconnected{{"ok", false}, {"error", "source_disconnected"}};
    EXPECT_EQ(start(idle), disconnected);
    // A session that does not exist gets the same answer as one that is not connected.
    EXPECT_EQ(start(QStringLiteral("missing")), disconnected);

    // A running series of either cadence keeps out both kinds, so the pairs are tried in both
    // directions.
    for (const char* cadence : {"confirmed", "fixed"}) {
        const QString sid = connected_session();
        ASSERT_EQ(start(sid, {{"cadence", cadence}})["state"], "running") << cadence;
        EXPECT_EQ(start(sid, {{"cadence", "fixed"}}), (Json{{"ok", false}, {"error", "series_active"}}))
            << cadence;
        EXPECT_EQ(start(sid), (Json{{"ok", false}, {"error", "series_active"}})) << cadence;
    }
}

TEST_F(SeriesTest, FixedSeriesNeedAFreeRepeatAndBuildableBytes)
{
    const QString switched = connected_session();
    // The session's own repeat and a fixed series share the worker's single repeat plan. The
    // switch alone is enough for the refusal, even though no plan is set yet.
    ws().session(switched)->repeat = true;
    EXPECT_EQ(start(switched, {{"cadence", "fixed"}}), (Json{{"ok", false}, {"error", "repeat_busy"}}));

    const QString planned = connected_session();
    // The reverse case: the session's switch is off, but the worker already holds a plan that the
    // series would replace.
    host.host.workers.find(planned)->set_repeat("x", 500);
    EXPECT_EQ(start(planned, {{"cadence", "fixed"}}), (Json{{"ok", false}, {"error", "repeat_busy"}}));

    const QString muted = connected_session();
    ws().session(muted)->send_enabled = false;
    const Json refused = start(muted, {{"cadence", "fixed"}});
    EXPECT_EQ(refused["error"], "send_disabled");
    EXPECT_TRUE(refused.contains("detail"));

    const QString sid = connected_session();
    const Json bad_hex{{"ok", false}, {"error", "bad_input"}, {"message", "hex"}};
    EXPECT_EQ(start(sid, {{"cadence", "fixed"}, {"mode", "hex"}, {"text", "zz"}}), bad_hex);
    // Without a line end to add, an empty text leaves no bytes to send. With one it would still
    // build a write.
    ws().session(sid)->append = QStringLiteral("none");
    EXPECT_EQ(start(sid, {{"cadence", "fixed"}, {"text", ""}}),
              (Json{{"ok", false}, {"error", "bad_input"}, {"message", "empty"}}));

    // 200 characters take longer than the period at 1200 baud: the worker says no.
    const QString slow = connected_session(false);
    // The baud is set before the worker is made, since the worker keeps the settings it was built
    // with. At 10 bits a character the text needs 2000 / 1200 = 1.7 s, which is more than the
    // period of 1 s.
    ws().session(slow)->baud = 1200;
    give_worker(slow);
    const Json rejected = start(
        slow, {{"cadence", "fixed"}, {"text", std::string(200, 'a')}, {"interval_ms", 1000}});
    EXPECT_EQ(rejected["error"], "series_rejected");
    EXPECT_FALSE(rejected.value("message", "").empty());
    // None of the refused starts may leave a task behind, or it would hold the session and count
    // against the task limit.
    EXPECT_TRUE(controller.series_tasks.empty());
    EXPECT_TRUE(host.notes.isEmpty());
}

TEST_F(SeriesTest, FixedSeriesStartInTheWorkerWithTheSendsMetadata)
{
    const QString sid = connected_session();
    ws().session(sid)->append = QStringLiteral("lf");
    const Json started = start(sid, {{"cadence", "fixed"}, {"count", 4}, {"interval_ms", 250}});
    ASSERT_EQ(started["ok"], true) << started.dump();
    // The whole answer is compared, so an added or missing field fails too; the two values not
    // known beforehand are taken from the answer itself. queued is 0 because the worker, not the
    // controller, does the sending.
    EXPECT_EQ(started, (Json{{"ok", true},
                             {"task_id", started["task_id"]},
                             {"session_id", utf8(sid)},
                             {"cadence", "fixed"},
                             {"state", "running"},
                             {"count", 4},
                             {"queued", 0},
                             {"confirmed", 0},
                             {"skipped", 0},
                             {"error", ""},
                             {"repeat_generation", started["repeat_generation"]},
                             {"deduplicated", false}}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(from_utf8(started["task_id"].get<std::string>()))
                    .hasMatch());
    const std::optional<RepeatPlan> plan = host.host.workers.find(sid)->repeat_plan();
    ASSERT_TRUE(plan);
    // The worker gets finished bytes, line end included: "hi" with an lf gives "hi\n" and a break
    // length of 1 in the metadata.
    EXPECT_EQ(plan->data, QByteArray("hi\n"));
    EXPECT_EQ(plan->count, 4);
    EXPECT_EQ(plan->task_id, from_utf8(started["task_id"].get<std::string>()));
    // The generation in the answer is that of the worker's plan; later reports are matched against
    // it.
    EXPECT_EQ(plan->generation, started["repeat_generation"].get<std::int64_t>());
    // The null history keeps series writes from being treated as typed input, and the task id
    // travels in the plan's own field, not here.
    EXPECT_EQ(plan->metadata, (Json{{"break_len", 1}, {"history", nullptr}, {"codec", "utf-8"}}));
    EXPECT_EQ(host.notes, QStringList{sid});
    EXPECT_EQ(controller.fixed_series_on(sid), from_utf8(started["task_id"].get<std::string>()));
    const std::optional<SeriesProgress> progress = controller.fixed_series_progress(sid);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->state, QStringLiteral("running"));
    EXPECT_EQ(progress->count, 4);
    EXPECT_EQ(progress->confirmed, 0);
    // A session without a fixed series gives no progress at all rather than one with zeros.
    EXPECT_FALSE(controller.fixed_series_progress(QStringLiteral("elsewhere")));
}

TEST_F(SeriesTest, TheTaskLimitDropsOnlyFinishedTasks)
{
    // The list is filled directly, with tasks of another session, so the start meets the task
    // limit and not series_active.
    for (int i = 0; i < int(MAX_SERIES_TASKS); ++i) {
        auto task = std::make_unique<SeriesTask>();
        task->id = QStringLiteral("t%1").arg(i);
        task->session_id = QStringLiteral("elsewhere");
        task->cadence = QStringLiteral("confirmed");
        controller.series_tasks.push_back(std::move(task));
    }
    const QString sid = connected_session();
    for (const char* cadence : {"confirmed", "fixed"})
        EXPECT_EQ(start(sid, {{"cadence", cadence}}), (Json{{"ok", false}, {"error", "task_limit"}}))
            << cadence;
    // The limit is checked before the first write, so a refused series leaves nothing on the line.
    EXPECT_TRUE(host.queued.empty());

    controller.find_series(u"t7")->state = QStringLiteral("completed");
    controller.find_series(u"t9")->state = QStringLiteral("failed");
    // A key that points to the task about to be dropped; it has to go with it, or a later request
    // with that key would refer to a task that is gone.
    controller.series_keys["old"] = {Json::array(), QStringLiteral("t7")};
    ASSERT_EQ(start(sid)["ok"], true);
    // One place is needed and one is freed. Of the two finished tasks the one earlier in the list,
    // t7, goes, and t9 can still be asked about.
    EXPECT_EQ(controller.series_tasks.size(), MAX_SERIES_TASKS);
    EXPECT_EQ(controller.find_series(u"t7"), nullptr);
    EXPECT_NE(controller.find_series(u"t9"), nullptr);
    EXPECT_FALSE(controller.series_keys.contains("old"));
}

// ---- confirmed cadence -------------------------------------------------------------------------

TEST_F(SeriesTest, ConfirmedSeriesSendOneWriteAtATimeUntilComplete)
{
    const QString sid = connected_session();
    const Json started = start(sid, {{"count", 3}, {"interval_ms", 50}});
    ASSERT_EQ(started["state"], "running") << started.dump();
    // The first write goes out within the start command itself, before any event is served.
    EXPECT_EQ(started["queued"], 1);
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].bytes, QByteArray("hi"));

    // The next write waits for the result of the last, however long it takes.
    serve_for(0.2);
    EXPECT_EQ(host.queued.size(), 1u);
    // Each round waits until the next write is queued and only then reports its result, as the
    // port would.
    for (std::size_t answered = 0; answered < 3; ++answered) {
        ASSERT_TRUE(serve_until([&] { return host.queued.size() > answered; })) << answered;
        answer(host.queued[answered]);
    }
    // Asked through the status command and not read from the task, so the test sees what a client
    // sees.
    ASSERT_TRUE(serve_until([&] { return status(started["task_id"])["state"] != "running"; }));
    const Json done = status(started["task_id"]);
    EXPECT_EQ(done["state"], "completed");
    EXPECT_EQ(done["confirmed"], 3);
    EXPECT_EQ(done["queued"], 3);
    ASSERT_EQ(done["operation_ids"].size(), 3u);
    // The list of operation ids grows with the writes, and those already given out keep their
    // place.
    EXPECT_EQ(done["operation_ids"][0], started["operation_ids"][0]);
    EXPECT_EQ(done["error"], "");
    // Time for a fourth write to show up if the series did not stop at its count.
    serve_for(0.1);
    EXPECT_EQ(host.queued.size(), 3u);
    EXPECT_FALSE(controller.has_background_work());
}

TEST_F(SeriesTest, TheNextWriteWaitsForTheInterval)
{
    // The interval is far longer than the test: the confirmed result alone must not set off the
    // second write.
    const Json started = start(connected_session(), {{"count", 2}, {"interval_ms", 60000}});
    answer(host.queued.at(0));
    serve_for(0.15);
    const Json now = status(started["task_id"]);
    EXPECT_EQ(now["state"], "running");
    EXPECT_EQ(now["confirmed"], 1);
    EXPECT_EQ(host.queued.size(), 1u);
}

TEST_F(SeriesTest, AConfigChangeBetweenWritesFailsTheSeries)
{
    const QString sid = connected_session();
    const Json started = start(sid, {{"count", 3}, {"interval_ms", 50}});
    // Changed while the first write is in flight. That write still counts as confirmed; the
    // settings are compared before the next one, which then is not sent.
    ws().session(sid)->baud = 9600;
    answer(host.queued.at(0));
    ASSERT_TRUE(serve_until([&] { return status(started["task_id"])["state"] != "running"; }));
    const Json failed = status(started["task_id"]);
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["error"], "config_changed");
    EXPECT_EQ(failed["confirmed"], 1);
    EXPECT_EQ(host.queued.size(), 1u);
}

TEST_F(SeriesTest, ConfirmedSeriesStopAtTheFirstBadWrite)
{
    // Each case reports how the first write of a new series ended and gives the error the series
    // must fail with.
    struct Case {
        const char* what;
        const char* status;  // null: the worker is replaced before the result
        std::int64_t written;
        const char* error;
    };
    // The error is "send_" plus the write's status. "hi" has 2 bytes, so a result of "complete"
    // with 1 byte written is not accepted as confirmed either.
    const std::vector<Case> cases{
        {"partial", "partial", 1, "send_partial"},
        {"cancelled", "cancelled", 0, "send_cancelled"},
        {"complete but short", "complete", 1, "send_complete"},
        {"worker replaced", nullptr, 0, "send_unknown"},
    };
    for (const Case& c : cases) {
        const QString sid = connected_session();
        const Json started = start(sid);
        if (c.status)
            answer(host.queued.back(), QString::fromLatin1(c.status), c.written);
        else
            give_worker(sid);
        // For a replaced worker no result will come; the status command notices the change by
        // itself, so nothing has to be served first.
        const Json failed = status(started["task_id"]);
        EXPECT_EQ(failed["state"], "failed") << c.what;
        EXPECT_EQ(failed["error"], c.error) << c.what;
        EXPECT_EQ(failed["confirmed"], 0) << c.what;
    }

    // When the first write is refused, the start answers with a task that has already failed, and
    // queued stays 0 because nothing was handed over.
    host.refusal = QStringLiteral("未连接");
    const Json refused = start(connected_session());
    EXPECT_EQ(refused["state"], "failed");
    EXPECT_EQ(refused["error"], "send_rejected");
    EXPECT_EQ(refused["queued"], 0);
}

TEST_F(SeriesTest, CancellingWaitsForTheWriteInFlight)
{
    const QString sid = connected_session();
    const Json started = start(sid, {{"count", 2}});
    // A write already queued cannot be called back, so the series stays in "cancelling" until its
    // result is known.
    EXPECT_EQ(cancel(started["task_id"])["state"], "cancelling");
    EXPECT_EQ(status(started["task_id"])["state"], "cancelling");
    // The open write still counts as work, which keeps the instance from being taken for idle.
    EXPECT_TRUE(controller.has_background_work());
    answer(host.queued.at(0));
    const Json cancelled = status(started["task_id"]);
    EXPECT_EQ(cancelled["state"], "cancelled");
    // The write that was in flight did reach the port and is counted, although the series ended
    // cancelled.
    EXPECT_EQ(cancelled["confirmed"], 1);
    // Cancelling a series that is over changes nothing and returns its final state.
    EXPECT_EQ(cancel(started["task_id"])["state"], "cancelled");
    serve_for(0.15);
    EXPECT_EQ(host.queued.size(), 1u);
    EXPECT_FALSE(controller.has_background_work());

    // The write in flight ends badly: the series fails instead.
    const Json other = start(connected_session(), {{"count", 2}});
    cancel(other["task_id"]);
    answer(host.queued.back(), QStringLiteral("partial"), 1);
    // A bad write outranks the wish to cancel: the client must learn that part of the data may be
    // on the line.
    EXPECT_EQ(status(other["task_id"])["state"], "failed");

    EXPECT_EQ(status("nope"), (Json{{"ok", false}, {"error", "unknown_task"}}));
    EXPECT_EQ(cancel("nope"), (Json{{"ok", false}, {"error", "unknown_task"}}));
}

// ---- fixed cadence ------------------------------------------------------------------------------

class FixedSeriesTest : public SeriesTest {
protected:
    void SetUp() override
    {
        // The sessions and the window come from the base fixture, so it runs first. Each test then
        // begins with a running series of 5 writes every 100 ms and its generation.
        SeriesTest::SetUp();
        sid = connected_session();
        const Json started = start(sid, {{"cadence", "fixed"}, {"count", 5}, {"interval_ms", 100}});
        ASSERT_EQ(started["ok"], true) << started.dump();
        task_id = started["task_id"].get<std::string>();
        generation = started["repeat_generation"].get<std::int64_t>();
    }

    void write_result(const QString& status, std::int64_t written, std::optional<std::int64_t> gen = {},
                      const QString& session = {}, const Json& metadata = nullptr)
    {
        // The data is 4 bytes, so written 4 is a full write and 2 half of one.
        const QByteArray data("hi\r\n");
        // Null stands for the metadata of this series. An empty object is passed on as it is,
        // which gives a write that names no task.
        const Json meta = metadata.is_null() ? Json{{"agent_task_id", task_id}} : metadata;
        controller.record_tx(session.isEmpty() ? sid : session, data.left(written),
                             tx_event(-1, data, status, written, meta, gen.value_or(generation)));
    }
    // Lists state, queued, confirmed, skipped and error in this order. It goes through the status
    // command, which may itself bring the state up to date, so where a test calls it matters.
    Json counts()
    {
        const Json now = status(task_id);
        return Json{now["state"], now["queued"], now["confirmed"], now["skipped"], now["error"]};
    }

    QString sid;
    std::string task_id;
    std::int64_t generation = 0;
};

TEST_F(FixedSeriesTest, WriteResultsOfTheSeriesAreCounted)
{
    write_result(QStringLiteral("complete"), 4);
    EXPECT_EQ(counts(), (Json{"running", 1, 1, 0, ""}));
    write_result(QStringLiteral("partial"), 2);
    // A partial write counts as queued but not as confirmed. Unlike a confirmed series, a fixed
    // one keeps running, since the worker goes on by its own clock.
    EXPECT_EQ(counts(), (Json{"running", 2, 1, 0, "send_partial"}));
    write_result(QStringLiteral("cancelled"), 0);
    // The first error is kept; the cancelled write after it raises only the queued count.
    EXPECT_EQ(counts(), (Json{"running", 3, 1, 0, "send_partial"}));

    // Results of another plan, session or write leave the task alone.
    write_result(QStringLiteral("complete"), 4, generation + 1);
    write_result(QStringLiteral("complete"), 4, {}, connected_session());
    write_result(QStringLiteral("complete"), 4, {}, {}, Json::object());
    // A task id of the wrong type must be passed over like a foreign one, without an exception on
    // the way.
    write_result(QStringLiteral("complete"), 4, {}, {}, Json{{"agent_task_id", 12}});
    EXPECT_EQ(counts(), (Json{"running", 3, 1, 0, "send_partial"}));
}

TEST_F(FixedSeriesTest, WorkerReportsSkipsAndTheEnd)
{
    SerialEvent skipped = series_event(KIND_REPEAT_SKIPPED, task_id, generation);
    skipped.skipped_periods = 2;
    controller.record_series_event(sid, skipped);
    // The same report from another plan: the count stays at 2 and does not grow to 4.
    skipped.repeat_generation = generation + 1;
    controller.record_series_event(sid, skipped);
    // An end reported for another session must not end this one, even with the right task id and
    // generation.
    controller.record_series_event(connected_session(),
                                   series_event(KIND_SERIES_TERMINAL, task_id, generation));
    EXPECT_EQ(counts(), (Json{"running", 0, 0, 2, ""}));

    SerialEvent terminal = series_event(KIND_SERIES_TERMINAL, task_id, generation);
    terminal.status = QStringLiteral("failed");
    terminal.data = QByteArray("\xE7\xAB\xAF\xFF");  // a valid character, then a bad byte
    // The worker's totals replace those counted here: no write result came in, yet queued becomes
    // 3 and confirmed 2. "skipped" is absent, so the 2 periods noted before remain.
    terminal.details = Json{{"count", 5}, {"scheduled", 3}, {"confirmed", 2}};
    controller.record_series_event(sid, terminal);
    // The bad byte becomes U+FFFD, so the error text can still go into a JSON answer.
    EXPECT_EQ(counts(), (Json{"failed", 3, 2, 2, "端\xEF\xBF\xBD"}));
    EXPECT_FALSE(controller.fixed_series_on(sid));

    // Once ended, write results count no more.
    write_result(QStringLiteral("complete"), 4);
    EXPECT_EQ(counts(), (Json{"failed", 3, 2, 2, "端\xEF\xBF\xBD"}));
}

TEST_F(FixedSeriesTest, AGoneOrReplacedWorkerEndsTheSeriesUnknown)
{
    EXPECT_TRUE(controller.has_background_work());
    // The new worker knows nothing of the series, so no end will be reported for it.
    give_worker(sid);
    // Seen as over at once, before anyone asks for its status.
    EXPECT_FALSE(controller.has_background_work());
    EXPECT_FALSE(controller.fixed_series_on(sid));
    EXPECT_EQ(counts(), (Json{"unknown", 0, 0, 0, "worker_lost"}));
    // The lost series no longer holds the session, so a new one can start at once.
    EXPECT_EQ(start(sid, {{"cadence", "fixed"}})["state"], "running");

    const QString other = connected_session();
    const Json second = start(other, {{"cadence", "fixed"}});
    // Here the worker goes without a successor, which ends the series the same way.
    host.host.workers.take(other);
    EXPECT_EQ(status(second["task_id"])["error"], "worker_lost");
}

TEST_F(FixedSeriesTest, CancellingAsksTheWorkerAndWaitsForItsEnd)
{
    // The start has left a note of its own; cleared, so that only the one from cancelling is
    // counted below.
    host.notes.clear();
    EXPECT_EQ(cancel(task_id)["state"], "cancelling");
    // The plan is gone from the worker at once, but the series holds the session until the worker
    // reports its end, as a write may still be under way.
    EXPECT_FALSE(host.host.workers.find(sid)->repeat_plan());
    EXPECT_EQ(host.notes, QStringList{sid});
    EXPECT_TRUE(controller.fixed_series_on(sid));
    EXPECT_TRUE(controller.has_background_work());
    // Asking again does not ask the worker again, which no longer knows the plan.
    EXPECT_EQ(cancel(task_id)["state"], "cancelling");

    // A result that arrives while cancelling still counts.
    write_result(QStringLiteral("complete"), 4);
    SerialEvent terminal = series_event(KIND_SERIES_TERMINAL, task_id, generation);
    terminal.status = QStringLiteral("cancelled");
    // The end reports the same totals as the write result; they replace the counts rather than add
    // to them, so both stay at 1.
    terminal.details = Json{{"count", 5}, {"scheduled", 1}, {"confirmed", 1}, {"skipped", 0}};
    controller.record_series_event(sid, terminal);
    EXPECT_EQ(counts(), (Json{"cancelled", 1, 1, 0, ""}));
    EXPECT_FALSE(controller.has_background_work());
}

TEST_F(FixedSeriesTest, ACancelWithoutAnEndGivesUpAfterTheStopTime)
{
    controller.cancel_series(from_utf8(task_id));  // the session engine's way
    ASSERT_EQ(counts()[0], "cancelling");
    // Moves the moment of cancelling back beyond the stop time, by one second more, in place of a
    // real wait.
    controller.find_series(from_utf8(task_id))->cancelled_mono = monotonic_seconds() - PROCESS_STOP_SECONDS
                                                                 - 1;
    // Asked before counts(), so giving up must not depend on a status request.
    EXPECT_FALSE(controller.has_background_work());
    EXPECT_FALSE(controller.fixed_series_on(sid));
    EXPECT_EQ(counts(), (Json{"unknown", 0, 0, 0, "worker_lost"}));

    // A late end from the worker still says how it went.
    SerialEvent terminal = series_event(KIND_SERIES_TERMINAL, task_id, generation);
    // Carries the same generation, so it still belongs to this task and replaces the guess: the
    // error is cleared, and without details the counts stay as they were.
    terminal.status = QStringLiteral("cancelled");
    controller.record_series_event(sid, terminal);
    EXPECT_EQ(counts(), (Json{"cancelled", 0, 0, 0, ""}));
}

TEST_F(FixedSeriesTest, ACancelTheWorkerCannotTakeEndsUnknown)
{
    // Stops the plan behind the controller's back. The cancel then finds nothing to stop in the
    // worker, and as no end would follow, the series becomes unknown at once instead of waiting in
    // "cancelling".
    host.host.workers.find(sid)->stop_repeat();
    EXPECT_EQ(cancel(task_id)["error"], "worker_lost");
    EXPECT_EQ(counts()[0], "unknown");
}

// ---- captures ------------------------------------------------------------------------------------

class CaptureCommandTest : public SeriesTest {
protected:
    // A null path asks for the default file; a text names one.
    Json capture(const Json& session_ids, const Json& path = nullptr, const char* direction = "all")
    {
        return run("capture_start", {{"session_ids", session_ids}, {"direction", direction}, {"path", path}});
    }
    std::string in_home(const char* name) const { return utf8(env.home.filePath(QString::fromLatin1(name))); }
    void finish(CaptureTask& task)
    {
        // stop only asks, and the task finishes in the background, so the wait makes sure it is
        // over before the fixture and its folders go.
        task.stop();
        ASSERT_TRUE(task.done().wait(10.0));
    }
};

TEST_F(CaptureCommandTest, OptionsAndPathsAreChecked)
{
    const std::string sid = utf8(connected_session());
    const Json bad_options{{"ok", false}, {"error", "bad_capture_options"}};
    // An empty list, a bare text, the same session twice and a number in place of an id.
    for (const Json& ids : {Json::array(), Json(sid), Json::array({sid, sid}), Json::array({1})})
        EXPECT_EQ(capture(ids), bad_options) << ids.dump();
    EXPECT_EQ(capture(Json::array({sid}), nullptr, "both"), bad_options);

    // A file that already exists: a capture must not write over it.
    QFile taken(env.home.filePath(QStringLiteral("taken.uartcap")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    const Json bad_path{{"ok", false}, {"error", "bad_capture_path"}};
    // The zero byte needs the explicit length, 1 + 8 = 9, as the literal would otherwise end
    // before its first character.
    for (const Json& path : {Json(in_home("no/such/folder/a.uartcap")), Json(in_home("taken.uartcap")),
                             Json(in_home("a.uartcap.txt")), Json(in_home("")), Json("   "), Json(5),
                             // The file would be "cut" while the answer named the whole text.
                             Json(in_home("cut") + std::string("\0.uartcap", 9))})
        EXPECT_EQ(capture(Json::array({sid}), path), bad_path) << path.dump();
    // Nothing so far has reached the holder, so no refused request can have created a file.
    EXPECT_TRUE(host.capture.started_path.isEmpty());

    const QString idle = connected_session();
    ws().session(idle)->link_state = QStringLiteral("idle");
    // Connected but without a worker: there is nothing to capture from, so it counts as
    // disconnected too.
    const QString workerless = connected_session(false);
    // The first session is fine in each round. One missing source refuses the whole capture, and
    // the answer names it.
    for (const QString& missing : {idle, workerless, QStringLiteral("gone")})
        EXPECT_EQ(capture(Json::array({sid, utf8(missing)})),
                  (Json{{"ok", false}, {"error", "source_disconnected"}, {"session_id", utf8(missing)}}));
}

TEST_F(CaptureCommandTest, WithoutACaptureThereIsNothingToReadOrStop)
{
    EXPECT_EQ(run("capture_status"), (Json{{"ok", true}, {"state", "none"}}));
    EXPECT_EQ(run("capture_stop"), (Json{{"ok", false}, {"error", "no_capture"}}));
}

TEST_F(CaptureCommandTest, ACaptureRunsUntilStopped)
{
    const std::string a = utf8(connected_session());
    const std::string b = utf8(connected_session());
    // The reversed order and the capitals show that the ids come back as they were given and that
    // the ending is matched without regard to case.
    const Json started = capture(Json::array({b, a}), in_home("Mixed.UARTCAP"), "rx");
    ASSERT_EQ(started["ok"], true) << started.dump();
    EXPECT_EQ(started["path"], in_home("Mixed.UARTCAP"));
    EXPECT_EQ(started["direction"], "rx");
    EXPECT_EQ(started["session_ids"], Json::array({b, a}));
    EXPECT_TRUE(started.contains("active_sources"));
    // The controller remembers the task as its own, which is what makes it count as background
    // work.
    EXPECT_EQ(controller.agent_capture_task, host.capture.task());
    EXPECT_TRUE(controller.has_background_work());
    EXPECT_EQ(capture(Json::array({a})), (Json{{"ok", false}, {"error", "capture_active"}}));

    // The answer comes while the task may still be finishing, so the final state is read only
    // after the wait below.
    const Json stopping = run("capture_stop");
    EXPECT_EQ(stopping["direction"], "rx");
    EXPECT_EQ(stopping["session_ids"], Json::array({b, a}));
    ASSERT_TRUE(host.capture.task()->done().wait(10.0));
    const Json done = run("capture_status");
    EXPECT_EQ(done["done"], true);
    EXPECT_EQ(done["reason"], "user_stop");
    EXPECT_EQ(done["error"], "");
    EXPECT_FALSE(controller.has_background_work());
    // Stopping a finished capture is no error; it reports the end again.
    EXPECT_EQ(run("capture_stop")["done"], true);
}

TEST_F(CaptureCommandTest, TheAnswerComesOnceEverySourceHasStarted)
{
    const std::string a = utf8(connected_session());
    const std::string b = utf8(connected_session());
    const Json started = capture(Json::array({a, b}), in_home("started.uartcap"));
    EXPECT_EQ(started["state"], "running") << started.dump();
    // Both sources are active in the very first answer, so a client can send right after it
    // without missing the start.
    EXPECT_EQ(started["active_sources"], 2);
    EXPECT_FALSE(started.contains("not_started"));
    finish(*host.capture.task());

    // The second source now throws at its start boundary, while the first starts as usual.
    host.capture.unconfirmed = from_utf8(b);
    const Json refused = capture(Json::array({a, b}), in_home("refused.uartcap"));
    // ok says that the task was made; whether it captures shows in state, error and not_started,
    // so a client has to read those as well.
    EXPECT_EQ(refused["ok"], true) << refused.dump();
    EXPECT_NE(refused["state"], "running") << refused.dump();
    EXPECT_EQ(refused["error"], "采集后台边界确认超时");
    EXPECT_EQ(refused["not_started"], Json::array({b}));
    finish(*host.capture.task());
}

TEST_F(CaptureCommandTest, TheDefaultPathIsANewFileUnderCaptures)
{
    // Under this mask a plainly created folder would get 0755, so the 0700 below has to be set on
    // purpose.
    const ScopedUmask mask(022);
    const std::string sid = utf8(connected_session());
    const Json started = capture(Json::array({sid}));
    ASSERT_EQ(started["ok"], true) << started.dump();
    // Resolved to its canonical form because the path is compared as text, and a link within the
    // temporary folder would spoil the match.
    const QString folder = QDir(QDir(data_home()).filePath(QStringLiteral("captures"))).canonicalPath();
    // The folder is escaped, as its name may hold characters with a meaning in a pattern. Eight
    // digits, six digits and eight hex digits make up the rest of the name.
    const QRegularExpression shape(QStringLiteral("^%1/capture_\\d{8}_\\d{6}_[0-9a-f]{8}\\.uartcap$")
                                       .arg(QRegularExpression::escape(folder)));
    EXPECT_TRUE(shape.match(host.capture.started_path).hasMatch()) << host.capture.started_path.toStdString();
    // The folder is for its owner alone, since captures hold whatever passed over the port.
    EXPECT_EQ(mode_of(folder), 0700);
    finish(*host.capture.task());
}

TEST_F(CaptureCommandTest, AHolderThatFailsAnswersWithItsText)
{
    const std::string sid = utf8(connected_session());
    host.capture.refusal = "采集来源未连接";
    EXPECT_EQ(capture(Json::array({sid})),
              (Json{{"ok", false}, {"error", "capture_start_failed"}, {"message", "采集来源未连接"}}));

    // The task started, but saving the workspace then failed: it runs on,
    // yet is not the agent's, so it keeps no instance from quitting.
    host.capture.refusal = nullptr;
    host.capture.save_error = QStringLiteral("共享配置暂时被其他实例占用");
    EXPECT_EQ(
        capture(Json::array({sid})),
        (Json{{"ok", false}, {"error", "capture_start_failed"}, {"message", "共享配置暂时被其他实例占用"}}));
    // The holder keeps the task even though the start was answered with an error.
    ASSERT_TRUE(host.capture.task());
    EXPECT_EQ(controller.agent_capture_task, nullptr);
    EXPECT_FALSE(controller.has_background_work());
    // The capture can still be watched by command, although it is not the agent's.
    EXPECT_EQ(run("capture_status")["done"], false);
    // It really runs, so it must be ended here like a capture that started well.
    finish(*host.capture.task());
}

}  // namespace
}  // namespace nv
