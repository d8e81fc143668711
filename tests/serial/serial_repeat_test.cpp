// The repeat plan: request checks, the grid arithmetic, generations and the
// block, and scheduling, starting and settling plan writes. The worker is
// driven step by step on the test's thread with chosen times, so every due
// time and skip is exact.
#include "serial/serial_worker.h"

#include "text_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace nv {
namespace {

using namespace std::chrono_literals;

// Accepts every byte, after an optional delay; reports a chosen output queue.
struct LineState {
    // `written` joins all data in order, while `slices` keeps the size of each write, which shows
    // how a request was cut up.
    QByteArray written;
    std::vector<qsizetype> slices;
    // A value above 0 plays a driver that still holds unsent bytes.
    qsizetype out_queue = 0;
    std::chrono::milliseconds delay{0};
};

// Refers to a LineState owned by the test. The tests declare the state after the worker, so it is
// destroyed first; close() and the destructor must therefore not touch it.
class LinePort final : public SerialPort {
public:
    explicit LinePort(LineState& state) : _state(state) {}
    QByteArray read(qsizetype) override { return {}; }
    qsizetype write(QByteArrayView data) override
    {
        std::this_thread::sleep_for(_state.delay);
        _state.slices.push_back(data.size());
        _state.written.append(data);
        return data.size();
    }
    qsizetype in_waiting() override { return 0; }
    qsizetype out_waiting() override { return _state.out_queue; }
    void set_rts(bool) override {}
    void set_dtr(bool) override {}
    void close() override {}

private:
    LineState& _state;
};

// The path is never opened in these tests, because open_line() installs a LinePort instead.
PortConfig config(int baud = 115200)
{
    PortConfig cfg;
    cfg.port = QStringLiteral("/dev/fake0");
    cfg.baud = baud;
    return cfg;
}

// The worker with its run loop taken apart: the test opens the line, picks
// the times and calls the steps itself.
class PlanWorker : public SerialWorker {
public:
    explicit PlanWorker(PortConfig cfg = config()) : SerialWorker(std::move(cfg)) {}

    // Stands in for the opening done by the run loop: first the port, then the ready flag under
    // the lock. A plan set before this call has no due time yet.
    void open_line(LineState& state)
    {
        ser = std::make_unique<LinePort>(state);
        std::lock_guard lock(_write_lock);
        _ready = true;
    }
    void schedule(double now)
    {
        // _schedule_repeat() works on state guarded by _write_lock, so the lock is taken here on
        // its behalf, as the run loop is not there to do it.
        std::lock_guard lock(_write_lock);
        _schedule_repeat(now);
    }
    bool drain_once() { return _drain(); }
    // Writes slices until the active request is settled.
    void drain_active()
    {
        // Drains before it looks at active(), because a queued owner write becomes the active
        // request only inside _drain(). Called with nothing to write, the assertion would fail.
        do {
            ASSERT_TRUE(_drain());
        } while (active());
    }
    bool active()
    {
        std::lock_guard lock(_write_lock);
        return _active.has_value();
    }
    // Returns a copy, so the result stays valid after the lock is released and the request is
    // settled.
    std::optional<WriteRequest> active_request()
    {
        std::lock_guard lock(_write_lock);
        return _active;
    }
    // Gives -1 both when there is no plan and when the plan has no due time yet.
    double next_due()
    {
        std::lock_guard lock(_write_lock);
        return _repeat && _repeat->next_mono ? *_repeat->next_mono : -1;
    }
    // Needs a plan: `_repeat` is dereferenced without a check. The same holds for
    // set_series_progress().
    void set_next_due(double mono)
    {
        std::lock_guard lock(_write_lock);
        _repeat->next_mono = mono;
    }
    void set_series_progress(std::int64_t scheduled, std::int64_t confirmed)
    {
        std::lock_guard lock(_write_lock);
        _repeat->scheduled = scheduled;
        _repeat->confirmed = confirmed;
    }
    void fail(const QString& text) { _fail(text); }
    bool blocked()
    {
        std::lock_guard lock(_write_lock);
        return _repeat_blocked;
    }
    // Bytes accepted for writing and not yet settled; it has to return to 0 when every request has
    // ended.
    std::int64_t outstanding()
    {
        std::lock_guard lock(_write_lock);
        return _write_bytes;
    }
    // Takes the events out of the inbox, so a second call shows only what happened in between.
    std::vector<SerialEvent> events() { return inbox.take_batch(1000); }
};

// Returns the whole error, not just its text, so that callers can check the kind too.
std::optional<SerialError> error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const SerialError& error) {
        return error;
    }
    return std::nullopt;
}

QStringList kinds(const std::vector<SerialEvent>& events)
{
    QStringList names;
    for (const SerialEvent& event : events)
        names << event.kind;
    return names;
}

const QString TASK = QStringLiteral("0123456789abcdef0123456789abcdef");

// ---- checks and arithmetic ----

TEST(RepeatRequest, RefusesWhatCannotRunOnTheGrid)
{
    struct Case {
        const char* name;
        int baud;
        qsizetype bytes;
        std::int64_t interval_ms;
        // A Json value, because its type matters: `true` and 5.0 must be refused although they
        // could be read as 1 and 5.
        Json count;
        std::optional<QString> task_id;
        const char16_t* error;  // nullptr: accepted
    };
    // A count and a task id are accepted only together. For the line time, 100 bytes of ten bits
    // each at 9600 baud take 1000 / 9600 = 0.104 s, which does not fit in 100 ms but does in 105
    // ms.
    const Case cases[] = {
        {"10 ms", 115200, 1, 10, nullptr, {}, nullptr},
        {"9 ms", 115200, 1, 9, nullptr, {}, u"重复发送间隔超出范围"},
        {"largest interval", 115200, 1, 2147483647, nullptr, {}, nullptr},
        {"beyond", 115200, 1, 2147483648LL, nullptr, {}, u"重复发送间隔超出范围"},
        {"count 10000", 115200, 1, 10, 10000, TASK, nullptr},
        {"count 10001", 115200, 1, 10, 10001, TASK, u"有限发送任务参数无效"},
        {"count 0", 115200, 1, 10, 0, TASK, u"有限发送任务参数无效"},
        {"count true", 115200, 1, 10, true, TASK, u"有限发送任务参数无效"},
        {"count 5.0", 115200, 1, 10, 5.0, TASK, u"有限发送任务参数无效"},
        {"count alone", 115200, 1, 10, 5, {}, u"有限发送任务参数无效"},
        {"task alone", 115200, 1, 10, nullptr, TASK, u"有限发送任务参数无效"},
        {"empty task", 115200, 1, 10, 5, QString(), u"有限发送任务参数无效"},
        {"no data", 115200, 0, 10, nullptr, {}, u"重复发送内容为空或超过发送容量"},
        {"too much data",
         2000000,
         MAX_WRITE_BYTES + 1,
         100000,
         nullptr,
         {},
         u"重复发送内容为空或超过发送容量"},
        {"line time 0.104 s in 100 ms",
         9600,
         100,
         100,
         nullptr,
         {},
         u"数据在线路上的传输时长不小于重复间隔，请增大间隔或缩短内容"},
        {"line time 0.104 s in 105 ms", 9600, 100, 105, nullptr, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SerialError> error = error_of([&] {
            check_repeat_request(config(c.baud), QByteArray(c.bytes, 'x'), c.interval_ms, c.count, c.task_id);
        });
        if (!c.error) {
            EXPECT_FALSE(error) << error->text().toStdString();
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, SerialErrorKind::value);
        EXPECT_EQ(error->text(), QString::fromUtf16(c.error));
    }
}

TEST(OverdueSkip, SkipsInOneStepAndKeepsTheGrid)
{
    struct Case {
        double late_periods;
        std::int64_t skipped;  // 0: nothing to skip
        double next_periods;
    };
    // Less than one period late is still written. At exactly 1.0 the due point and the one falling
    // on "now" are both given up, so 2 are skipped. At 2.5 the points 0, 1 and 2 have passed: 3
    // are skipped and the next time is 500 + 3 * 0.01 = 500.03.
    const Case cases[] = {
        {0.0, 0, 0}, {0.99, 0, 0}, {1.0, 2, 2}, {2.5, 3, 3}, {1000.2, 1001, 1001},
    };
    const double due = 500.0;
    const double period = 0.01;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.late_periods);
        const std::optional<Skip> skip = overdue_skip(due + c.late_periods * period, due, period);
        if (c.skipped == 0) {
            EXPECT_FALSE(skip);
            continue;
        }
        ASSERT_TRUE(skip);
        EXPECT_EQ(skip->periods, c.skipped);
        EXPECT_NEAR(skip->next_mono, due + c.next_periods * period, 1e-9);
        // The new due time must lie strictly in the future, or the next step would skip again.
        EXPECT_GT(skip->next_mono, due + c.late_periods * period);
    }
    // The lateness is given in seconds and printed in milliseconds, so 0.025 becomes 25.00.
    EXPECT_EQ(skip_message(3, 0.025),
              QStringLiteral("重复发送跳过 3 次过期发送（迟到 25.00 毫秒），继续原节拍"));
}

// ---- generations, grid and block ----

TEST(RepeatPlanning, SameIntervalKeepsGenerationAndGridAnotherStartsOver)
{
    PlanWorker worker;
    EXPECT_EQ(worker.set_repeat("a", 100), 1);
    EXPECT_EQ(worker.next_due(), -1);  // not open: no due time yet

    LineState line;
    worker.open_line(line);
    // Data and metadata are replaced in place: with the interval unchanged, the generation stays
    // 1.
    EXPECT_EQ(worker.set_repeat("b", 100, Json{{"codec", "hex"}}), 1);
    EXPECT_EQ(worker.repeat_plan()->data, QByteArray("b"));
    EXPECT_EQ(worker.repeat_plan()->metadata, (Json{{"codec", "hex"}}));

    // The clock is read before and after the call, as the exact moment inside set_repeat() is
    // unknown; the due time must fall between the two plus one period.
    const double before = monotonic_seconds();
    EXPECT_EQ(worker.set_repeat("c", 250), 2);
    const double after = monotonic_seconds();
    const double due = worker.next_due();
    EXPECT_GE(due, before + 0.25);  // a periodic repeat writes one period after the change
    EXPECT_LE(due, after + 0.25);
    EXPECT_EQ(worker.set_repeat("d", 250), 2);
    // Exact equality is right here: the due time is kept, not computed again.
    EXPECT_EQ(worker.next_due(), due);

    // A generation passed in is adopted even though the interval is the same. Stopping then moves
    // on from 40 to 41, and the series started next gets 42.
    EXPECT_EQ(worker.set_repeat("e", 250, Json::object(), 40), 40);  // the owner's generation
    worker.stop_repeat();
    EXPECT_EQ(worker.repeat_generation(), 41);
    EXPECT_FALSE(worker.repeat_plan());
    const double series_before = monotonic_seconds();
    EXPECT_EQ(worker.set_repeat("s", 100, Json::object(), std::nullopt, 3, TASK), 42);
    EXPECT_GE(worker.next_due(), series_before);  // a series writes its first period at once
    EXPECT_LE(worker.next_due(), monotonic_seconds());
    EXPECT_TRUE(worker.events().empty());
}

TEST(RepeatPlanning, AFailedRepeatBlocksUntilStopped)
{
    PlanWorker worker;
    LineState line;
    worker.open_line(line);
    // At 57 bytes a slice, one drain leaves 143 of the 200 bytes unwritten, so the request is
    // still active when the repeat falls due.
    worker.submit(QByteArray(200, 'o'));
    ASSERT_TRUE(worker.drain_once());  // the owner write is now in flight
    ASSERT_EQ(worker.set_repeat("r", 100), 1);
    // A due write is not queued behind the unfinished one; the plan fails instead and sets the
    // block.
    worker.schedule(worker.next_due());

    std::vector<SerialEvent> events = worker.events();
    ASSERT_EQ(kinds(events), QStringList{"repeat_failed"});
    EXPECT_EQ(QString::fromUtf8(events[0].data),
              QStringLiteral("重复发送已停止：上一条发送尚未完成，未排队补发"));
    EXPECT_EQ(events[0].repeat_generation, 1);
    EXPECT_TRUE(worker.blocked());
    EXPECT_FALSE(worker.repeat_plan());

    EXPECT_EQ(worker.set_repeat("r", 100), 1);  // changes nothing while blocked
    EXPECT_FALSE(worker.repeat_plan());
    // A periodic repeat is ignored silently while blocked, but a series has an owner waiting for
    // its end, so it raises an error.
    const std::optional<SerialError> series = error_of(
        [&] { worker.set_repeat("s", 100, Json::object(), std::nullopt, 2, TASK); });
    ASSERT_TRUE(series);
    EXPECT_EQ(series->text(), QStringLiteral("上一重复发送计划失败，需先关闭后重新开启"));

    // An explicit generation is taken over, yet the block stays. The failure is reported again
    // under 7, so that the owner of the new generation learns of it.
    EXPECT_EQ(worker.set_repeat("r", 100, Json::object(), 7), 7);  // the owner moved on
    events = worker.events();
    ASSERT_EQ(kinds(events), QStringList{"repeat_failed"});
    EXPECT_EQ(QString::fromUtf8(events[0].data),
              QStringLiteral("重复发送已停止：上一计划失败，请关闭后重新开启"));
    EXPECT_EQ(events[0].repeat_generation, 7);
    EXPECT_TRUE(worker.blocked());

    // Only stopping lifts the block. It also moves the generation from 7 to 8, which is why the
    // next plan gets 9.
    worker.stop_repeat();
    EXPECT_FALSE(worker.blocked());
    EXPECT_EQ(worker.set_repeat("r", 100), 9);
    EXPECT_TRUE(worker.repeat_plan());
}

TEST(RepeatPlanning, SeriesAndStoppingWorkersAreRefused)
{
    PlanWorker worker;
    worker.set_repeat("r", 100);
    // A series does not push out a running periodic repeat unless the caller passes a generation
    // of its own.
    const std::optional<SerialError> busy = error_of(
        [&] { worker.set_repeat("s", 100, Json::object(), std::nullopt, 2, TASK); });
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->kind, SerialErrorKind::value);
    EXPECT_EQ(busy->text(), QStringLiteral("已有重复发送任务"));

    worker.stop();
    const std::optional<SerialError> stopping = error_of([&] { worker.set_repeat("r", 100); });
    ASSERT_TRUE(stopping);
    // The kind tells a worker that is going away (os) from a request that was wrong (value).
    EXPECT_EQ(stopping->kind, SerialErrorKind::os);
    EXPECT_EQ(stopping->text(), QStringLiteral("串口正在停止，未接受重复发送设置"));
}

// ---- scheduling ----

TEST(RepeatScheduling, ADueWriteGoesAheadOfQueuedOwnerWrites)
{
    PlanWorker worker;
    LineState line;
    worker.open_line(line);
    // Submitted before the plan exists, and still written after it.
    worker.submit("owner");
    worker.set_repeat("tick", 100, Json{{"codec", "utf-8"}});
    const double due = worker.next_due();
    worker.schedule(due - 0.001);
    EXPECT_FALSE(worker.active());  // not yet due

    // A time equal to the due time counts as due.
    worker.schedule(due);
    const std::optional<WriteRequest> write = worker.active_request();
    ASSERT_TRUE(write);
    // Plan writes carry the id -1, while the first owner write has id 1, as the events below show.
    EXPECT_EQ(write->id, -1);
    EXPECT_EQ(write->scheduled_mono, due);
    EXPECT_EQ(write->repeat_generation, 1);
    EXPECT_EQ(write->metadata, (Json{{"codec", "utf-8"}}));
    // The next time is the old due time plus one period, so delays do not add up.
    EXPECT_NEAR(worker.next_due(), due + 0.1, 1e-9);
    // Four bytes of "tick" and five of "owner".
    EXPECT_EQ(worker.outstanding(), 9);

    // The first call settles "tick"; the second picks up "owner" from the queue and settles it.
    worker.drain_active();
    worker.drain_active();
    EXPECT_EQ(line.written, QByteArray("tickowner"));
    const std::vector<SerialEvent> events = worker.events();
    ASSERT_EQ(kinds(events), (QStringList{"tx", "tx"}));
    EXPECT_EQ(events[0].request->id, -1);
    EXPECT_EQ(events[1].request->id, 1);
    EXPECT_EQ(worker.outstanding(), 0);
}

TEST(RepeatScheduling, MissedPeriodsAreSkippedOnTheGrid)
{
    PlanWorker worker;
    LineState line;
    worker.open_line(line);
    worker.set_repeat("tick", 100);
    const double due = worker.next_due();
    // The grid points at 0, 0.1 and 0.2 s have passed, so three periods are skipped and the grid
    // goes on at 0.3 s. This step itself writes nothing.
    worker.schedule(due + 0.25);

    const std::vector<SerialEvent> events = worker.events();
    ASSERT_EQ(kinds(events), QStringList{"repeat_skipped"});
    EXPECT_EQ(events[0].skipped_periods, 3);
    EXPECT_EQ(events[0].repeat_generation, 1);
    EXPECT_EQ(QString::fromUtf8(events[0].data),
              QStringLiteral("重复发送跳过 3 次过期发送（迟到 250.00 毫秒），继续原节拍"));
    EXPECT_NEAR(worker.next_due(), due + 0.3, 1e-9);
    EXPECT_FALSE(worker.active());
}

TEST(RepeatScheduling, ASeriesWhoseLastPeriodsWereMissedEndsCompleted)
{
    PlanWorker worker;
    LineState line;
    worker.open_line(line);
    const std::int64_t generation = worker.set_repeat("s", 100, Json::object(), std::nullopt, 5, TASK);
    // Pretends that three of the five writes are done, which leaves two periods to run.
    worker.set_series_progress(3, 3);
    const double due = worker.next_due();
    // Four periods late would skip more than two, but the skip is limited to what the series has
    // left. With 3 confirmed and 2 skipped the count of 5 is used up, so the series ends as
    // completed.
    worker.schedule(due + 0.4);

    const std::vector<SerialEvent> events = worker.events();
    ASSERT_EQ(kinds(events), (QStringList{"repeat_skipped", "series_terminal"}));
    EXPECT_EQ(events[0].skipped_periods, 2);
    EXPECT_EQ(events[0].task_id, TASK);
    EXPECT_EQ(events[1].status, SERIES_COMPLETED);
    EXPECT_TRUE(events[1].data.isEmpty());
    EXPECT_EQ(events[1].repeat_generation, generation);
    EXPECT_EQ(events[1].details, (Json{{"count", 5}, {"scheduled", 3}, {"confirmed", 3}, {"skipped", 2}}));
    EXPECT_FALSE(worker.repeat_plan());
    EXPECT_EQ(worker.repeat_generation(), generation);  // the end of a series keeps it
}

TEST(RepeatScheduling, ASeriesRunsItsCountAndTagsItsWrites)
{
    PlanWorker worker;
    LineState line;
    worker.open_line(line);
    worker.set_repeat("s", 100, Json{{"history", true}}, std::nullopt, 2, TASK);
    // One pass more than the count, to show that no third write follows.
    for (int period = 0; period < 3; ++period) {
        worker.schedule(worker.next_due());
        // The last pass has no write to drain, and drain_active() would fail with none.
        if (worker.active())
            worker.drain_active();
    }
    EXPECT_EQ(line.written, QByteArray("ss"));
    const std::vector<SerialEvent> events = worker.events();
    ASSERT_EQ(kinds(events), (QStringList{"tx", "tx", "series_terminal"}));
    // The series adds its task id to the metadata it was given and keeps the other entries.
    EXPECT_EQ(events[0].request->metadata, (Json{{"history", true}, {"agent_task_id", utf8(TASK)}}));
    EXPECT_EQ(events[2].status, SERIES_COMPLETED);
    EXPECT_EQ(events[2].details, (Json{{"count", 2}, {"scheduled", 2}, {"confirmed", 2}, {"skipped", 0}}));
}

// ---- starting and settling plan writes ----

TEST(RepeatWrites, BytesLeftInTheDriverFailThePlanBeforeItWrites)
{
    struct Case {
        const char* name;
        bool series;
        QString kind;
        QString text;
    };
    const Case cases[] = {
        {"periodic", false, KIND_REPEAT_FAILED,
         QStringLiteral("重复发送已停止：驱动发送缓冲区仍有未发完数据，未追加周期请求")},
        {"series", true, KIND_SERIES_TERMINAL,
         QStringLiteral("驱动发送缓冲区仍有未发完数据，未追加周期请求")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanWorker worker;
        LineState line;
        // Three bytes still in the driver: the plan write has to be given up before its first
        // byte.
        line.out_queue = 3;
        worker.open_line(line);
        if (c.series)
            worker.set_repeat("s", 100, Json::object(), std::nullopt, 4, TASK);
        else
            worker.set_repeat("r", 100);
        worker.schedule(worker.next_due());
        ASSERT_TRUE(worker.drain_once());

        EXPECT_TRUE(line.written.isEmpty());
        const std::vector<SerialEvent> events = worker.events();
        // The plan's failure is reported before the cancelled write that caused it to be noticed.
        ASSERT_EQ(kinds(events), (QStringList{c.kind, "tx"}));
        EXPECT_EQ(QString::fromUtf8(events[0].data), c.text);
        EXPECT_EQ(events[1].status, WRITE_CANCELLED);
        EXPECT_TRUE(events[1].data.isEmpty());
        // A cancelled write must give back the bytes it had reserved, or the capacity would shrink
        // with each failure.
        EXPECT_EQ(worker.outstanding(), 0);
        // Only a failed periodic repeat leaves the block behind. A series just ends, and its owner
        // learns so from the terminal event.
        EXPECT_EQ(worker.blocked(), !c.series);
        if (c.series) {
            EXPECT_EQ(events[0].status, SERIES_FAILED);
        }
    }
}

TEST(RepeatWrites, AWriteOfAReplacedPlanIsDroppedUnwritten)
{
    PlanWorker worker;
    LineState line;
    worker.open_line(line);
    worker.set_repeat("old", 100);
    // The write becomes active under the old generation, but none of its bytes are out yet.
    worker.schedule(worker.next_due());
    worker.stop_repeat(std::nullopt, false);
    // The generation is compared again when the write starts, so the stale write is settled as
    // cancelled and reaches no line.
    ASSERT_TRUE(worker.drain_once());
    EXPECT_TRUE(line.written.isEmpty());
    const std::vector<SerialEvent> events = worker.events();
    ASSERT_EQ(kinds(events), QStringList{"tx"});
    EXPECT_EQ(events[0].status, WRITE_CANCELLED);
    EXPECT_EQ(events[0].request->data, QByteArray("old"));
}

TEST(RepeatWrites, ASeriesWriteOverdueAtItsStartIsCountedAsSkipped)
{
    PlanWorker worker;
    LineState line;
    worker.open_line(line);
    worker.set_repeat("s", 100, Json::object(), std::nullopt, 3, TASK);
    const double due = monotonic_seconds() - 10.0;  // ten seconds late when it starts
    worker.set_next_due(due);
    // Scheduled with "now" equal to the due time, so this step sees nothing overdue. Only the
    // drain, which goes by the real clock, finds the write about 100 periods late.
    worker.schedule(due);
    ASSERT_TRUE(worker.drain_once());

    EXPECT_TRUE(line.written.isEmpty());
    const std::vector<SerialEvent> events = worker.events();
    ASSERT_EQ(kinds(events), (QStringList{"repeat_skipped", "tx", "series_terminal"}));
    EXPECT_EQ(events[0].skipped_periods, 3);  // no more than the series has left
    EXPECT_EQ(events[1].status, WRITE_CANCELLED);
    EXPECT_EQ(events[2].status, SERIES_COMPLETED);
    // The period had been counted as scheduled and is taken back: 0 scheduled and 3 skipped still
    // add up to the count.
    EXPECT_EQ(events[2].details, (Json{{"count", 3}, {"scheduled", 0}, {"confirmed", 0}, {"skipped", 3}}));
}

TEST(RepeatWrites, ACancelledSeriesEndsWhenItsWriteInFlightDoes)
{
    PlanWorker worker;  // 57 bytes a slice at 115200 baud
    LineState line;
    worker.open_line(line);
    const std::int64_t generation = worker.set_repeat(QByteArray(200, 's'), 1000, Json::object(),
                                                      std::nullopt, 3, TASK);
    worker.schedule(worker.next_due());
    ASSERT_TRUE(worker.drain_once());  // the first slice is out

    // With a slice already out, the series cannot end yet. The plan stays with its stop state, the
    // generation is kept, and no event is sent until the write has finished.
    worker.stop_repeat();
    EXPECT_TRUE(worker.events().empty());
    EXPECT_EQ(worker.repeat_generation(), generation);
    EXPECT_EQ(worker.repeat_plan()->stop_state, QString(SERIES_CANCELLED));
    worker.schedule(monotonic_seconds() + 100);  // nothing more is scheduled
    worker.drain_active();

    // 3 * 57 = 171, which leaves 29 for the last slice: the write in flight is completed, not cut
    // off.
    EXPECT_EQ(line.slices, (std::vector<qsizetype>{57, 57, 57, 29}));
    const std::vector<SerialEvent> events = worker.events();
    ASSERT_EQ(kinds(events), (QStringList{"tx", "series_terminal"}));
    EXPECT_EQ(events[0].status, WRITE_COMPLETE);
    EXPECT_EQ(events[1].status, SERIES_CANCELLED);
    EXPECT_TRUE(events[1].data.isEmpty());
    EXPECT_EQ(events[1].details, (Json{{"count", 3}, {"scheduled", 1}, {"confirmed", 1}, {"skipped", 0}}));
    EXPECT_FALSE(worker.repeat_plan());
    EXPECT_NO_THROW(worker.submit("still running"));
}

// A newer plan puts the series aside, but its owner still gets its end: at
// once, or when the write in flight ends, counted as a normal cancel counts it.

// A series of three 200-byte writes; with `in_flight`, the first write's first
// slice is already out. Returns the series' generation.
std::int64_t start_series(PlanWorker& worker, bool in_flight)
{
    const std::int64_t generation = worker.set_repeat(QByteArray(200, 's'), 1000, Json::object(),
                                                      std::nullopt, 3, TASK);
    if (in_flight) {
        worker.schedule(worker.next_due());
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(worker.drain_once());
    }
    return generation;
}

TEST(RepeatWrites, ASeriesReplacedByANewerPlanStillEndsCancelled)
{
    using Replace = std::function<std::int64_t(PlanWorker&)>;
    // A task id of its own, so that the check on the terminal event can tell the old series from
    // the new one.
    const QString other = QStringLiteral("fedcba9876543210fedcba9876543210");
    // Passes generation 50 as an owner would; the variants without it let the worker choose the
    // next one.
    const Replace owner_repeat = [](PlanWorker& w) { return w.set_repeat("r", 1000, Json::object(), 50); };
    const Replace repeat = [](PlanWorker& w) { return w.set_repeat("r", 1000); };
    const Replace owner_series = [&](PlanWorker& w) {
        return w.set_repeat("n", 1000, Json::object(), 50, 2, other);
    };
    const Replace series = [&](PlanWorker& w) {
        return w.set_repeat("n", 1000, Json::object(), std::nullopt, 2, other);
    };
    struct Case {
        const char* name;
        bool cancelled;
        bool in_flight;
        Replace replace;
    };
    const Case cases[] = {
        {"cancelled, then a repeat of the owner's generation", true, true, owner_repeat},
        {"cancelled, then a repeat", true, true, repeat},
        {"cancelled, then a series of the owner's generation", true, true, owner_series},
        {"cancelled, then a series", true, true, series},
        {"running, then a repeat", false, true, repeat},
        {"running with nothing in flight, then a repeat of the owner's generation", false, false,
         owner_repeat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanWorker worker;
        LineState line;
        worker.open_line(line);
        const std::int64_t generation = start_series(worker, c.in_flight);
        if (c.cancelled)
            worker.stop_repeat();
        // Replacing the series must not wait for its write: the newer plan is in place at once,
        // while the old series is remembered until that write is settled.
        const std::int64_t newer = c.replace(worker);
        ASSERT_TRUE(worker.repeat_plan());
        EXPECT_EQ(worker.repeat_plan()->generation, newer);
        EXPECT_NE(newer, generation);

        std::vector<SerialEvent> events = worker.events();
        if (c.in_flight) {
            EXPECT_TRUE(events.empty());  // the series waits for its write
            worker.drain_active();
            events = worker.events();
            ASSERT_EQ(kinds(events), (QStringList{"tx", "series_terminal"}));
            EXPECT_EQ(events[0].status, WRITE_COMPLETE);
        } else {
            // With nothing in flight there is nothing to wait for, so the end is reported within
            // the replacing call.
            ASSERT_EQ(kinds(events), QStringList{"series_terminal"});
        }
        const SerialEvent& end = events.back();
        EXPECT_EQ(end.status, SERIES_CANCELLED);
        EXPECT_TRUE(end.data.isEmpty());
        EXPECT_EQ(end.repeat_generation, generation);
        EXPECT_EQ(end.task_id, TASK);
        // The write that was in flight counts as scheduled and confirmed, since it was completed
        // after the replacement.
        const int written = c.in_flight ? 1 : 0;
        EXPECT_EQ(end.details,
                  (Json{{"count", 3}, {"scheduled", written}, {"confirmed", written}, {"skipped", 0}}));

        // The newer plan is untouched and runs on.
        ASSERT_TRUE(worker.repeat_plan());
        EXPECT_EQ(worker.repeat_plan()->generation, newer);
        // The end of the old series must not have cleared or stopped the newer plan, so its next
        // write has to become active under its own generation.
        worker.schedule(worker.next_due());
        ASSERT_TRUE(worker.active());
        EXPECT_EQ(worker.active_request()->repeat_generation, newer);
    }
}

TEST(RepeatWrites, AWriteThatTookAWholePeriodFailsThePlan)
{
    PlanWorker worker;
    LineState line;
    // Each write takes at least 60 ms, longer than the 50 ms period set below.
    line.delay = 60ms;
    worker.open_line(line);
    worker.set_repeat("r", 50);
    const double due = monotonic_seconds();
    // A periodic repeat first falls due one period after it is set. Moving that to the present
    // lets the write start on time, so that only its duration can fail the plan.
    worker.set_next_due(due);
    worker.schedule(due);
    worker.drain_active();

    const std::vector<SerialEvent> events = worker.events();
    // The write itself succeeded and is reported as such; the plan fails after it.
    ASSERT_EQ(kinds(events), (QStringList{"tx", "repeat_failed"}));
    EXPECT_EQ(QString::fromUtf8(events[1].data),
              QStringLiteral("重复发送已停止：上一条写入耗时不小于重复周期，请增大间隔或缩短内容"));
    EXPECT_TRUE(worker.blocked());
}

TEST(RepeatWrites, AStopOrAFailureEndsARunningSeries)
{
    struct Case {
        const char* name;
        bool in_flight;
        bool replaced;  // cancelled and replaced by a newer repeat while its write is in flight
        bool fail;
        QLatin1StringView status;
        QString reason;
    };
    // A stop with no write pending is a plain cancel. With a slice out, it is unknown how much
    // arrived, so the status is unknown. A link failure ends the series as failed with the
    // failure's own text.
    const Case cases[] = {
        {"stop, nothing in flight", false, false, false, SERIES_CANCELLED, QStringLiteral("串口已停止")},
        {"stop, a write in flight", true, false, false, SERIES_UNKNOWN, QStringLiteral("在途发送完成量未知")},
        {"link failure", true, false, true, SERIES_FAILED, QStringLiteral("device disconnected")},
        {"stop, a replaced series' write in flight", true, true, false, SERIES_UNKNOWN,
         QStringLiteral("在途发送完成量未知")},
        {"link failure, a replaced series' write in flight", true, true, true, SERIES_FAILED,
         QStringLiteral("device disconnected")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanWorker worker;
        LineState line;
        worker.open_line(line);
        const std::int64_t generation = start_series(worker, c.in_flight);
        if (c.replaced) {
            worker.stop_repeat();
            // The series is now put aside behind a newer plan, but it must still be the one named
            // in the terminal event below.
            worker.set_repeat("r", 1000, Json::object(), generation + 2);
            ASSERT_TRUE(worker.events().empty());
        }
        if (c.fail)
            worker.fail(c.reason);
        else
            worker.stop();
        const std::vector<SerialEvent> events = worker.events();
        ASSERT_GE(events.size(), 1u);
        EXPECT_EQ(events[0].kind, KIND_SERIES_TERMINAL);
        EXPECT_EQ(events[0].status, c.status);
        EXPECT_EQ(events[0].repeat_generation, generation);
        EXPECT_EQ(QString::fromUtf8(events[0].data), c.reason);
        // The write in flight gets no "tx" event here; the terminal event already carries its
        // outcome.
        EXPECT_EQ(kinds(events).size(), c.fail ? 2 : 1);  // a failure adds its "failed"
        const std::optional<RepeatPlan> left = worker.repeat_plan();
        // A newer periodic plan may still be there; what must not remain is a series that has
        // already been reported as ended.
        EXPECT_FALSE(left && left->is_series());
    }
}

}  // namespace
}  // namespace nv
