/*
 * Runs real capture tasks against fake sources in a temporary folder, then reads the finished file
 * back through SQL and compares it with the task's snapshot. A test builds its sources, creates
 * and starts a task, and waits until the writer has attached them. It then emits events, stops the
 * task or lets it end by itself, and waits for completion before opening the file. The fake source
 * guards its state with a mutex because the test's threads and the capture call into it
 * concurrently.
 */
#include "capture/capture_write.h"

#include "capture/capture_error.h"
#include "capture/sqlite_db.h"
#include "file_support.h"
#include "text_rules.h"
#include "workspace/types.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// Googletest finds this by argument-dependent lookup, so it has to stand in QString's own global
// namespace, outside nv. With it, a failed comparison prints readable text.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace nv {
namespace {

// What a fake worker offers.
struct Event {
    QString kind;
    QByteArray data;
    // Handed to the task as it is, empty or not finite included, so a test can see what the task
    // makes of it.
    std::optional<double> mono;
    std::int64_t sequence = 0;
    Json info = nullptr;
};

// A serial worker's side of a capture, as the contract describes it.
class FakeSource : public CaptureSource {
public:
    // The boundary is the monotonic time given to source_start. Different values let a test tell
    // which source wrote which start.
    explicit FakeSource(double boundary = 100.0) : _boundary(boundary) {}

    // The whole start runs under the mutex, so an emit from another thread waits until the source
    // is attached or has failed. The source becomes attached only after source_start was accepted;
    // either exception leaves it detached.
    void capture_start(CaptureTask& task, const QString& sid, const Json& metadata) override
    {
        std::lock_guard lock(_mutex);
        // Counted before any refusal, so zero means that the task never tried this source.
        ++starts;
        if (!refuse.isEmpty())
            throw CaptureError(CaptureErrorKind::os, refuse);
        // A task that already has an error refuses even the first event; its own error text is
        // passed on as the reason.
        if (!task.offer(sid, QStringLiteral("source_start"), {}, {}, _boundary, 0, metadata))
            throw CaptureError(CaptureErrorKind::os, task.error());
        _task = &task;
        _sid = sid;
        // The mutex is still held here. A burst must call task.offer directly, because emit would
        // lock the same non-recursive mutex again.
        if (burst)
            burst(task, sid);
    }

    // May be called repeatedly: each call is counted, but only one made while this task is
    // attached writes a source_end. Later calls find no task and return.
    void capture_stop(CaptureTask& task) override
    {
        std::lock_guard lock(_mutex);
        ++stops;
        if (_task != &task)
            return;
        // The result is ignored on purpose: after an error the task refuses this event, and the
        // source must detach all the same.
        task.offer(_sid, QStringLiteral("source_end"), {}, {}, {}, 0,
                   {{"tx_boundary", "terminal_events"}, {"note", utf8(SOURCE_END_NOTE)}});
        _task = nullptr;
    }

    void capture_configuration(const Json& metadata) override
    {
        std::lock_guard lock(_mutex);
        if (_task)
            _task->offer(_sid, QStringLiteral("configuration"), {}, {}, {}, 0, metadata);
    }

    // An event of the worker while attached; false when not attached or refused.
    bool emit(const Event& event)
    {
        std::lock_guard lock(_mutex);
        return _task
               && _task->offer(_sid, event.kind, event.data, {}, event.mono, event.sequence, event.info);
    }

    // The port closed: the closing end, then the task hears of it.
    void close()
    {
        // The lock stays held through source_closed, so the task must not call back into this
        // source on the same thread.
        std::lock_guard lock(_mutex);
        if (!_task)
            return;
        // Offered before source_closed, since closing the last source ends the capture and the
        // event would come too late to be saved.
        _task->offer(_sid, QStringLiteral("source_end"), {}, {}, {}, 0,
                     {{"reason", utf8(SOURCE_CLOSED_REASON)}});
        // Detaching first means that a later capture_stop finds no task and cannot add a second
        // source_end.
        CaptureTask* task = std::exchange(_task, nullptr);
        task->source_closed(_sid);
    }

    bool attached()
    {
        std::lock_guard lock(_mutex);
        return _task != nullptr;
    }

    QString refuse;                                           // capture_start fails with this text
    // Runs inside capture_start, after source_start was accepted.
    std::function<void(CaptureTask&, const QString&)> burst;  // offered while starting
    int starts = 0;
    int stops = 0;

private:
    std::mutex _mutex;
    double _boundary;
    // Not owned. Set by a successful start and cleared by stop or close; null means detached.
    CaptureTask* _task = nullptr;
    QString _sid;
};

// The info is written as 22 characters of JSON, a figure the backlog test counts on. The sequence
// is 1 here and 0 for tx, so the two can be told apart in the file.
Event rx(const QByteArray& data, double mono = 200.0)
{
    return {QStringLiteral("rx"), data, mono, 1, {{"status", "complete"}}};
}

Event tx(const QByteArray& data, double mono = 200.0)
{
    return {QStringLiteral("tx"), data, mono, 0, {{"status", "complete"}}};
}

// A finished capture file, read back through plain SQL.
struct StoredEvent {
    std::int64_t id;
    std::string sid;
    std::string kind;
    std::string wall;
    double mono;
    std::int64_t sequence;
    QByteArray data;
    std::string info;
};

class CaptureFile {
public:
    // Opened read-only, so reading cannot alter the result, and SQLite does not create a file that
    // is missing.
    explicit CaptureFile(const QString& path) : _db(path.toStdString(), SQLITE_OPEN_READONLY) {}

    std::map<std::string, std::string> meta() const
    {
        std::map<std::string, std::string> rows;
        sql::Statement select = _db.prepare("SELECT key, value FROM meta");
        // SQLite's column text lasts only until the next step, so each value is copied into a
        // string of its own.
        while (select.step())
            rows[std::string(select.text(0))] = std::string(select.text(1));
        return rows;
    }

    std::vector<std::pair<std::string, std::string>> sources() const
    {
        std::vector<std::pair<std::string, std::string>> rows;
        // Row ids follow insertion here, so index 0 is the source that was stored first.
        sql::Statement select = _db.prepare("SELECT sid, metadata FROM sources ORDER BY rowid");
        while (select.step())
            rows.emplace_back(select.text(0), select.text(1));
        return rows;
    }

    std::vector<StoredEvent> events() const
    {
        std::vector<StoredEvent> rows;
        // Ordered by id, not by time: tests address events by position, and monotonic times may
        // run backwards between sources.
        sql::Statement select = _db.prepare(
            "SELECT id, sid, kind, wall, mono, sequence, data, info FROM events ORDER BY id");
        while (select.step()) {
            rows.push_back({select.int64(0), std::string(select.text(1)), std::string(select.text(2)),
                            std::string(select.text(3)), select.real(4), select.int64(5),
                            select.blob(6).toByteArray(), std::string(select.text(7))});
        }
        return rows;
    }

    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const StoredEvent& event : events())
            out.push_back(event.kind);
        return out;
    }

    std::int64_t pragma(const char* name) const { return _db.query_int(std::string("PRAGMA ") + name); }

private:
    sql::Database _db;
};

// Googletest builds a new fixture for each test, so each one gets an empty folder, removed with
// the fixture. The default file name can therefore be reused.
class CaptureTaskTest : public ::testing::Test {
protected:
    QString path(const char* name = "a.uartcap") const { return _dir.filePath(name); }

    // Metadata keys go in as name, then codec. Their written length enters the cost sums of the
    // backlog test, so a change here shifts its limits.
    static std::vector<CaptureSourceEntry> entries(
        std::initializer_list<std::pair<const char*, std::shared_ptr<FakeSource>>> sources)
    {
        std::vector<CaptureSourceEntry> out;
        for (const auto& [sid, source] : sources)
            out.push_back({QString::fromUtf8(sid), source, Json{{"name", sid}, {"codec", "utf-8"}}});
        return out;
    }

    static void finish(CaptureTask& task)
    {
        // A fatal assertion leaves only this helper. After a timeout the test is marked failed but
        // its remaining lines still run.
        ASSERT_TRUE(task.done().wait(10.0)) << "the writer did not finish";
    }

    static void wait_until(const std::function<bool()>& condition)
    {
        // Polls for about five seconds: 1000 rounds of 5 ms. The condition is evaluated once more
        // after the loop, so it must stay true and bear being called again.
        for (int i = 0; i < 1000 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(condition());
    }

    QTemporaryDir _dir;
};

TEST_F(CaptureTaskTest, RefusesBadSourcesOrDirection)
{
    const auto source = std::make_shared<FakeSource>();
    struct Case {
        const char* what;
        std::vector<CaptureSourceEntry> sources;
        QString direction;
    };
    const Case cases[] = {
        {"no sources", {}, QStringLiteral("all")},
        {"direction both", entries({{"s1", source}}), QStringLiteral("both")},
        {"empty direction", entries({{"s1", source}}), QString()},
        {"one session twice", entries({{"s1", source}, {"s1", source}}), QStringLiteral("all")},
    };
    for (const Case& c : cases) {
        // Caught by hand because both the kind and the text of the error are checked.
        try {
            CaptureTask::create(path(), c.sources, c.direction);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const CaptureError& error) {
            EXPECT_EQ(error.kind, CaptureErrorKind::value) << c.what;
            EXPECT_EQ(error.text(), QStringLiteral("采集来源或方向无效")) << c.what;
        }
    }
    // Bad arguments are refused before anything is created on disk.
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(CaptureTaskTest, RecordsSourcesEventsAndFinalMeta)
{
    const auto one = std::make_shared<FakeSource>(10.0);
    const auto two = std::make_shared<FakeSource>(5.0);
    auto sources = entries({{"s1", one}, {"s2", two}});
    sources[0].metadata = Json{{"name", "串口一"}, {"codec", "gbk"}};
    // The folder sub is never made, so the ".." has to be resolved in the path's text, without
    // asking the file system.
    const auto task = CaptureTask::create(_dir.path() + "/sub/../a.uartcap", sources);
    EXPECT_EQ(task->path, path()) << "the path is resolved";
    EXPECT_EQ(task->snapshot().state, QStringLiteral("starting"));
    task->start();
    // The writer turns "running" just after it has attached its sources.
    wait_until([&] {
        return one->attached() && two->attached() && task->snapshot().state == QStringLiteral("running");
    });
    EXPECT_EQ(task->snapshot().state, QStringLiteral("running"));

    // Ids follow acceptance, whatever the monotonic order across sources.
    ASSERT_TRUE(one->emit(rx("hello", 30.0)));
    ASSERT_TRUE(two->emit(tx("AT\r\n", 20.0)));
    // An event without data counts as an event but adds no bytes.
    ASSERT_TRUE(one->emit(
        {QStringLiteral("opened"), {}, std::nullopt, 0, {{"status", "complete"}, {"message", ""}}}));
    task->stop();
    finish(*task);

    const CaptureSnapshot snapshot = task->snapshot();
    EXPECT_EQ(snapshot.state, QStringLiteral("completed"));
    EXPECT_EQ(snapshot.reason, QStringLiteral("user_stop"));
    EXPECT_EQ(snapshot.error, QString());
    // "hello" is 5 bytes and "AT\r\n" is 4, which makes 9.
    EXPECT_EQ(snapshot.accepted_bytes, 9);
    EXPECT_EQ(snapshot.saved_bytes, 9);
    EXPECT_EQ(snapshot.queued_bytes, 0);
    // Two starts, the rx, the tx, the opened event and two ends make 7.
    EXPECT_EQ(snapshot.saved_events, 7);
    EXPECT_EQ(snapshot.sources, 2);
    EXPECT_EQ(snapshot.active_sources, 0);
    EXPECT_EQ(snapshot.file_bytes, QFileInfo(path()).size());
    EXPECT_EQ(one->stops, 2) << "once at the stop, once when the writer ends";

    const CaptureFile file(path());
    EXPECT_EQ(file.pragma("application_id"), 0x55415254);
    EXPECT_EQ(file.pragma("user_version"), 1);
    // Not const, because operator[] on a map may insert; a key that is absent reads as an empty
    // string.
    auto meta = file.meta();
    EXPECT_EQ(meta["state"], "completed");
    EXPECT_EQ(meta["direction"], "all");
    EXPECT_EQ(meta["format"], "uartcap");
    EXPECT_EQ(meta["error"], "");
    EXPECT_EQ(meta["reason"], "user_stop");
    EXPECT_EQ(meta["accepted_bytes"], "9");
    EXPECT_EQ(meta["saved_bytes"], "9");
    EXPECT_EQ(meta["rejected_bytes"], "0");
    EXPECT_EQ(meta["tx_boundary"], "terminal_events");
    // Local time with exactly six decimals and a numeric UTC offset; a trailing "Z" would not
    // match.
    const QRegularExpression wall(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d$)"));
    EXPECT_TRUE(wall.match(QString::fromStdString(meta["started"])).hasMatch()) << meta["started"];
    EXPECT_TRUE(wall.match(QString::fromStdString(meta["ended"])).hasMatch()) << meta["ended"];

    const auto stored_sources = file.sources();
    ASSERT_EQ(stored_sources.size(), 2u);
    EXPECT_EQ(stored_sources[0].first, "s1");
    // Compared as text, which pins the key order, the space after each comma and colon, and that
    // non-ASCII characters are stored unescaped.
    EXPECT_EQ(stored_sources[0].second, "{\"name\": \"串口一\", \"codec\": \"gbk\"}");
    EXPECT_EQ(stored_sources[1].first, "s2");

    const auto events = file.events();
    ASSERT_EQ(events.size(), 7u);
    // Ids start at 1 and have no gaps, so an id also gives an event's place in the order of
    // acceptance.
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(events[0].kind, "source_start");
    EXPECT_EQ(events[0].mono, 10.0);
    EXPECT_EQ(events[0].info, stored_sources[0].second);
    EXPECT_EQ(events[1].kind, "source_start");
    EXPECT_EQ(events[1].sid, "s2");
    EXPECT_EQ(events[2].data, QByteArray("hello"));
    EXPECT_EQ(events[2].mono, 30.0);
    EXPECT_EQ(events[2].sequence, 1);
    EXPECT_EQ(events[2].info, "{\"status\": \"complete\"}");
    // The time 20.0 follows 30.0: times are stored as offered and do not reorder events.
    EXPECT_EQ(events[3].mono, 20.0);
    EXPECT_EQ(events[4].kind, "opened");
    EXPECT_EQ(events[4].data, QByteArray());
    EXPECT_EQ(events[4].sequence, 0);
    EXPECT_TRUE(wall.match(QString::fromStdString(events[4].wall)).hasMatch()) << events[4].wall;
    EXPECT_EQ(events[5].kind, "source_end");
    EXPECT_EQ(events[5].info,
              "{\"tx_boundary\": \"terminal_events\", \"note\": \"" + utf8(SOURCE_END_NOTE) + "\"}");
    EXPECT_EQ(events[6].kind, "source_end");
}

TEST_F(CaptureTaskTest, TheFileIsTheUsersAloneWhateverTheUmask)
{
    // Others may enter the folder: only the file's own mode keeps them out.
    ASSERT_EQ(::chmod(QFile::encodeName(_dir.path()).constData(), 0755), 0);
    // This mask removes only write permission, so a file created with 0666 would end as 0644 and
    // be readable by others. The mask belongs to the process and must be set before the writer
    // creates the file.
    const ScopedUmask mask(022);
    const auto source = std::make_shared<FakeSource>();
    const auto task = CaptureTask::create(path(), entries({{"s1", source}}));
    task->start();
    wait_until([&] { return task->snapshot().state == QStringLiteral("running"); });
    ASSERT_TRUE(source->emit(rx("secret", 1.0)));
    task->stop();
    finish(*task);
    EXPECT_EQ(task->snapshot().state, QStringLiteral("completed"));
    EXPECT_EQ(mode_of(path()), 0600);
    expect_others_cannot_read(path());
}

TEST_F(CaptureTaskTest, DirectionFiltersOnlyDataEvents)
{
    const auto source = std::make_shared<FakeSource>();
    const auto task = CaptureTask::create(path(), entries({{"s1", source}}), QStringLiteral("rx"));
    task->start();
    wait_until([&] { return source->attached(); });
    // An event filtered out by direction still returns true: the source did nothing wrong, and its
    // bytes count neither as accepted nor as rejected.
    EXPECT_TRUE(source->emit(tx("dropped")));
    EXPECT_EQ(task->snapshot().accepted_bytes, 0);
    EXPECT_EQ(task->snapshot().rejected_bytes, 0);
    EXPECT_TRUE(source->emit(rx("kept")));
    // Neither rx nor tx, so the direction does not apply and the event is kept.
    EXPECT_TRUE(source->emit({QStringLiteral("send_rejected"),
                              {},
                              std::nullopt,
                              0,
                              {{"status", "complete"}, {"message", "busy"}}}));
    task->stop();
    finish(*task);
    EXPECT_EQ(CaptureFile(path()).kinds(),
              (std::vector<std::string>{"source_start", "rx", "send_rejected", "source_end"}));
    EXPECT_EQ(CaptureFile(path()).meta()["direction"], "rx");
}

// A source that offers a burst while the writer is still attaching sources,
// so that nothing is drained and the backlog limits decide.
TEST_F(CaptureTaskTest, BacklogLimitsRefuseAndStillSaveWhatWasAccepted)
{
    struct Case {
        const char* what;
        std::int64_t max_bytes;
        std::int64_t max_events;
        int burst;           // events of 100 bytes offered in the burst
        int accepted_burst;  // of which accepted
    };
    // The source_start waits in the queue too, with its own cost; a burst
    // event costs 100 data + 22 info ({"status": "complete"}) + 256.
    const std::int64_t start_cost = 32 + EVENT_COST;  // {"name": "s1", "codec": "utf-8"}
    const std::int64_t event_cost = 100 + 22 + EVENT_COST;
    const Case cases[] = {
        {"event count", CAPTURE_BYTES, 50, 60, 49},
        {"cost", start_cost + 2 * event_cost - 1, CAPTURE_EVENTS, 5, 1},
        {"cost reaching the limit exactly", start_cost + 2 * event_cost, CAPTURE_EVENTS, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = std::make_shared<FakeSource>();
        int accepted = 0;
        // The counter is captured by reference and read only after finish, when the burst is over.
        source->burst = [&](CaptureTask& task, const QString& sid) {
            for (int i = 0; i < c.burst; ++i)
                accepted += task.offer(sid, QStringLiteral("rx"), QByteArray(100, 'x'), {}, 1.0, 1,
                                       {{"status", "complete"}});
        };
        const QString file = path(c.what);
        const auto task = CaptureTask::create(file, entries({{"s1", source}}), QStringLiteral("all"),
                                              c.max_bytes, c.max_events);
        task->start();
        // No stop is called: the overflow alone has to end the capture.
        finish(*task);
        EXPECT_EQ(accepted, c.accepted_burst);
        const CaptureSnapshot snapshot = task->snapshot();
        EXPECT_EQ(snapshot.state, QStringLiteral("interrupted"));
        EXPECT_EQ(snapshot.error, QStringLiteral("queue_overflow"));
        EXPECT_EQ(snapshot.accepted_bytes, 100 * c.accepted_burst);
        EXPECT_EQ(snapshot.saved_bytes, snapshot.accepted_bytes);
        // The first refusal sets the error, and everything offered after it is refused too: in the
        // first case 60 - 49 = 11 events, or 1100 bytes.
        EXPECT_EQ(snapshot.rejected_bytes, 100 * (c.burst - c.accepted_burst));
        // Offered after the snapshot was taken, so these bytes cannot disturb the figures compared
        // above.
        EXPECT_FALSE(task->offer(QStringLiteral("s1"), QStringLiteral("rx"), "late"));
        auto meta = CaptureFile(file).meta();
        EXPECT_EQ(meta["state"], "interrupted");
        EXPECT_EQ(meta["error"], "queue_overflow");
        EXPECT_EQ(meta["saved_bytes"], std::to_string(100 * c.accepted_burst));
        // The source_start and the accepted burst; the closing end came after the error.
        EXPECT_EQ(CaptureFile(file).events().size(), static_cast<size_t>(1 + c.accepted_burst));
    }
}

TEST_F(CaptureTaskTest, FirstReasonAndFirstErrorCount)
{
    const auto task = CaptureTask::create(path(), entries({{"s1", std::make_shared<FakeSource>()}}));
    // All of this happens before start: the task has to remember its outcome without a writer
    // running.
    task->fail(QStringLiteral("first"));
    task->fail(QStringLiteral("second"));
    task->stop(QStringLiteral("app_exit"));
    task->stop(QStringLiteral("user_stop"));
    EXPECT_EQ(task->snapshot().error, QStringLiteral("first"));
    EXPECT_EQ(task->snapshot().reason, QStringLiteral("app_exit"));
    EXPECT_FALSE(task->offer(QStringLiteral("s1"), QStringLiteral("rx"), "x"));
    EXPECT_EQ(task->snapshot().rejected_bytes, 1);

    // Starting a task that has already failed still creates the file, so that the error, the
    // reason and the rejected byte are recorded.
    task->start();
    finish(*task);
    auto meta = CaptureFile(path()).meta();
    EXPECT_EQ(meta["state"], "interrupted");
    EXPECT_EQ(meta["error"], "first");
    EXPECT_EQ(meta["reason"], "app_exit");
    EXPECT_EQ(meta["rejected_bytes"], "1");
}

TEST_F(CaptureTaskTest, LastClosedSourceCompletesTheCapture)
{
    const auto one = std::make_shared<FakeSource>();
    const auto two = std::make_shared<FakeSource>();
    const auto task = CaptureTask::create(path(), entries({{"s1", one}, {"s2", two}}));
    task->start();
    wait_until([&] { return one->attached() && two->attached(); });
    one->close();
    EXPECT_EQ(task->snapshot().active_sources, 1);
    // The wait returns false when its 0.2 seconds run out with the capture still going.
    EXPECT_FALSE(task->done().wait(0.2)) << "one source is still open";
    two->close();
    finish(*task);
    EXPECT_EQ(task->snapshot().state, QStringLiteral("completed"));
    EXPECT_EQ(task->snapshot().reason, QStringLiteral("all_sources_closed"));
    const auto events = CaptureFile(path()).events();
    ASSERT_EQ(events.size(), 4u);
    // Two starts and two ends are stored; the last is the end of the source closed second. The
    // literal text pins the wording found in the file.
    EXPECT_EQ(events[3].info, "{\"reason\": \"串口断开\"}");
}

TEST_F(CaptureTaskTest, ExistingFileEndsInterruptedWithoutAttaching)
{
    {
        QFile existing(path());
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("keep");
    }
    const auto source = std::make_shared<FakeSource>();
    const auto task = CaptureTask::create(path(), entries({{"s1", source}}));
    task->start();
    finish(*task);
    EXPECT_EQ(task->snapshot().state, QStringLiteral("interrupted"));
    EXPECT_EQ(task->snapshot().error, QStringLiteral("File exists: ") + path());
    // The file is created before any source is attached, so a name already taken never disturbs a
    // source.
    EXPECT_EQ(source->starts, 0);
    QFile existing(path());
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("keep"));
}

TEST_F(CaptureTaskTest, RefusedStartDetachesTheSourcesAlreadyAttached)
{
    const auto one = std::make_shared<FakeSource>();
    const auto two = std::make_shared<FakeSource>();
    const auto three = std::make_shared<FakeSource>();
    two->refuse = QStringLiteral("串口已停止");
    const auto task = CaptureTask::create(path(), entries({{"s1", one}, {"s2", two}, {"s3", three}}));
    task->start();
    finish(*task);
    EXPECT_EQ(task->snapshot().state, QStringLiteral("interrupted"));
    EXPECT_EQ(task->snapshot().error, QStringLiteral("串口已停止"));
    EXPECT_FALSE(one->attached());
    EXPECT_EQ(three->starts, 0) << "attaching stops at the failure";
    EXPECT_EQ(CaptureFile(path()).meta()["state"], "interrupted");
    // The first source's start was accepted before the failure and is saved. Its source_end is
    // offered while detaching, after the error, and is refused.
    EXPECT_EQ(CaptureFile(path()).kinds(), std::vector<std::string>{"source_start"});
}

TEST_F(CaptureTaskTest, ConfigurationChangesAreRecorded)
{
    const auto source = std::make_shared<FakeSource>();
    const auto task = CaptureTask::create(path(), entries({{"s1", source}}));
    task->start();
    wait_until([&] { return source->attached(); });
    Session session;
    session.name = QStringLiteral("板子");
    session.codec = QStringLiteral("gbk");
    source->capture_configuration(session_metadata(session));
    task->stop();
    finish(*task);
    const auto events = CaptureFile(path()).events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].kind, "configuration");
    const Json info = Json::parse(events[1].info);
    std::vector<std::string> keys;
    for (const auto& item : info.items())
        keys.push_back(item.key());
    // The parsed object keeps the order of the text, so this checks the order of the keys as well
    // as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "port", "baud", "data_bits", "parity", "stop_bits",
                                              "flow", "rts", "dtr", "codec", "line_mode", "idle", "idle_ms",
                                              "show_invisible", "show_ansi", "mark_rx", "mark_tx", "color"}));
    EXPECT_EQ(info["name"], "板子");
    EXPECT_EQ(info["codec"], "gbk");
    // Searched in the raw text, because once parsed, 1 and 1.0 would compare equal.
    EXPECT_NE(events[1].info.find("\"stop_bits\": 1.0"), std::string::npos) << events[1].info;
}

TEST_F(CaptureTaskTest, ManyThreadsOfferWhileTheWriterCommits)
{
    constexpr int SOURCES = 4;
    constexpr int EVENTS = 3000;
    std::vector<std::shared_ptr<FakeSource>> sources;
    std::vector<CaptureSourceEntry> list;
    for (int i = 0; i < SOURCES; ++i) {
        sources.push_back(std::make_shared<FakeSource>());
        list.push_back({QString::number(i), sources.back(), Json::object()});
    }
    // Room for every event: this is about concurrency, not the backlog.
    const auto task = CaptureTask::create(path(), list, QStringLiteral("all"), CAPTURE_BYTES * 4,
                                          SOURCES * EVENTS + 100);
    task->start();
    wait_until([&] { return task->snapshot().state == u"running"; });
    std::vector<std::thread> threads;
    for (int i = 0; i < SOURCES; ++i) {
        // The index is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            for (int n = 0; n < EVENTS; ++n)
                sources[i]->emit(rx(QByteArray::number(n), n));
        });
    }
    // All threads are joined before the stop, as an event emitted after it would be refused and
    // missing from the totals.
    for (std::thread& thread : threads)
        thread.join();
    task->stop();
    finish(*task);
    const CaptureSnapshot snapshot = task->snapshot();
    EXPECT_EQ(snapshot.error, QString());
    // Each source adds a start and an end to its 3000 events: 4 * 3002 = 12008. Results of emit
    // are not checked in the threads, so a refused event would show here.
    EXPECT_EQ(snapshot.saved_events, SOURCES * (EVENTS + 2));
    EXPECT_EQ(snapshot.saved_bytes, snapshot.accepted_bytes);
    // Each source's events keep their order.
    std::map<std::string, int> next;
    // Events of different sources may interleave freely. Each source numbered its data from 0, and
    // a new map entry starts at 0, so its numbers must rise by one without a gap.
    for (const StoredEvent& event : CaptureFile(path()).events()) {
        if (event.kind == "rx") {
            EXPECT_EQ(event.data, QByteArray::number(next[event.sid]++));
        }
    }
}

TEST_F(CaptureTaskTest, WriterFailureEndsTheCaptureInterrupted)
{
    const auto source = std::make_shared<FakeSource>();
    const auto task = CaptureTask::create(path(), entries({{"s1", source}}));
    task->start();
    wait_until([&] { return source->attached(); });
    // A folder in the journal's place makes the next transaction fail (once
    // the journal of the transaction in progress is gone).
    bool blocked = false;
    // The flag remembers success, because wait_until calls the condition again and a second mkdir
    // of the same folder would fail.
    wait_until([&] { return blocked || (blocked = QDir().mkdir(path() + "-journal")); });
    source->emit(rx("lost"));
    finish(*task);
    const CaptureSnapshot snapshot = task->snapshot();
    EXPECT_EQ(snapshot.state, QStringLiteral("interrupted"));
    EXPECT_FALSE(snapshot.error.isEmpty());
    // Saved bytes count only what was committed, whether or not the event itself had been
    // accepted.
    EXPECT_EQ(snapshot.saved_bytes, 0);
    EXPECT_FALSE(source->attached());
    EXPECT_FALSE(task->offer(QStringLiteral("s1"), QStringLiteral("rx"), "after"));
}

TEST_F(CaptureTaskTest, NonFiniteMonotonicTimeIsReplacedByTheCurrentOne)
{
    const auto source = std::make_shared<FakeSource>();
    const auto task = CaptureTask::create(path(), entries({{"s1", source}}));
    task->start();
    wait_until([&] { return source->attached(); });
    // The event is accepted in spite of its time, so no data is lost over a bad clock value.
    EXPECT_TRUE(source->emit(rx("x", std::nan(""))));
    task->stop();
    finish(*task);
    EXPECT_EQ(task->snapshot().error, QString());
    const auto events = CaptureFile(path()).events();
    ASSERT_EQ(events.size(), 3u);
    // SQLite stores NaN as NULL, which reads back as 0.0, so a value above zero shows that the
    // time was replaced before storing.
    EXPECT_GT(events[1].mono, 0.0);
}

}  // namespace
}  // namespace nv
