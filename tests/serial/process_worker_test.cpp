// The instance's worker end to end: a real port process (the built program)
// on one side of a socat pseudo-terminal pair, this test on the other.
#include "serial/port_process.h"
#include "serial/process_worker.h"
#include "serial/socat_pair.h"

#include "capture/capture_write.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <thread>

// POSIX leaves the declaration of this variable to the program. The cat run of the benchmark hands
// it to posix_spawnp, so that the child inherits our environment.
extern char** environ;

namespace nv {
namespace {

using namespace std::chrono_literals;

const QString PROGRAM = QStringLiteral(NV_PROGRAM_DIR "/Norvane");
// An upper limit, not a delay: the waits return as soon as their condition holds, so the full time
// is spent only when something fails.
constexpr double EVENT_WAIT_SECONDS = 10;

// The port processes this test program started and that still run.
std::vector<pid_t> port_processes()
{
    std::vector<pid_t> found;
    // Each process has a folder named by its pid in /proc. Names that are not numbers belong to
    // other kernel files and are skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open, so a failure only means there is
        // nothing left to count.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name stands in parentheses and may itself contain spaces or a closing
        // parenthesis, so the last one in the line marks its end.
        const qsizetype close = line.lastIndexOf(')');
        const QByteArray comm = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
        // After the name come the state and the parent's pid: "123 (name) S 77 ..." gives rest[0]
        // "S" and rest[1] "77". The parent check keeps out port processes of other programs, and
        // state Z those that have ended but are not yet reaped.
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (comm == PORT_PROCESS_NAME && rest.size() > 1 && rest[1].toInt() == ::getpid() && rest[0] != "Z")
            found.push_back(pid);
    }
    return found;
}

// True once the process shows as stopped, so a test knows SIGSTOP took hold.
bool is_stopped(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    // The state letter follows ") ", hence the offset of two. T is a process stopped by a signal,
    // t one stopped by a tracer.
    return close > 0 && line.size() > close + 2 && (line[close + 2] == 'T' || line[close + 2] == 't');
}

// Stops a port process and waits until it is stopped.
bool stop_process(pid_t pid)
{
    // The check for a positive pid matters because the_port_process returns -1 on failure, and
    // kill with -1 would signal every process we may signal. kill returns before the target has
    // really stopped, so the state is polled afterwards.
    return pid > 0 && ::kill(pid, SIGSTOP) == 0 && eventually([&] { return is_stopped(pid); });
}

pid_t the_port_process()
{
    std::vector<pid_t> pids;
    // The predicate stores each scan, so the list examined below is the one that ended the wait.
    // None or several processes after the time limit give -1, since a test could not know which
    // one to act on.
    eventually([&] { return (pids = port_processes()).size() == 1; });
    return pids.size() == 1 ? pids.front() : -1;
}

// One worker and the events it delivered, drained as a GUI owner would.
class ProcessWorkerTest : public ::testing::Test {
protected:
    void make_worker(const QString& port, const QString& program = PROGRAM)
    {
        PortConfig cfg;
        cfg.port = port;
        cfg.baud = 2000000;
        worker = std::make_shared<SerialProcessWorker>(cfg, program);
    }
    void TearDown() override
    {
        // Also runs after a failed assertion, so a test that ends early still has its worker
        // stopped and waited for. Tests that reset the worker themselves leave nothing to do here.
        if (worker) {
            worker->stop();
            worker->wait();
        }
    }

    void drain()
    {
        // Events are moved out of the inbox but kept in `events`, so that all(), settlements() and
        // failures() can look at the whole history, including what a wait has passed over.
        while (std::optional<SerialEvent> event = worker->inbox.take())
            events.push_back(std::move(*event));
    }
    // The first delivered event after `from` that matches.
    std::optional<SerialEvent> wait_event(const std::function<bool(const SerialEvent&)>& match,
                                          double seconds = EVENT_WAIT_SECONDS)
    {
        std::optional<SerialEvent> hit;
        eventually(
            [&] {
                drain();
                // The search starts at `_seen`, which a hit moves just past the match: a hit at
                // index 4 makes the next search begin at 5. Events skipped on the way are not
                // offered again, so waits must be made in the order in which the events arrive. A
                // wait that fails leaves the position alone.
                for (std::size_t i = _seen; i < events.size(); ++i) {
                    if (match(events[i])) {
                        hit = events[i];
                        _seen = i + 1;
                        return true;
                    }
                }
                return false;
            },
            seconds);
        return hit;
    }
    std::optional<SerialEvent> wait_kind(QLatin1StringView kind, double seconds = EVENT_WAIT_SECONDS)
    {
        return wait_event([&](const SerialEvent& e) { return e.kind == kind; }, seconds);
    }
    // Stops and collects every event up to "closed", which must come last.
    void finish()
    {
        worker->stop();
        ASSERT_TRUE(wait_kind(KIND_CLOSED));
        ASSERT_TRUE(worker->wait(5000));
        // Drained again after the worker has ended, so that anything delivered after "closed"
        // would land behind it and fail the check on the last event. Sequence numbers must rise
        // strictly but may have gaps.
        drain();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, KIND_CLOSED);
        for (std::size_t i = 1; i < events.size(); ++i)
            EXPECT_LT(events[i - 1].sequence, events[i].sequence) << i;
    }
    QByteArray all(QLatin1StringView kind) const
    {
        QByteArray out;
        for (const SerialEvent& e : events)
            if (e.kind == kind)
                out += e.data;
        return out;
    }
    // Request id to the statuses of the "tx" events that settled it.
    std::map<std::int64_t, std::vector<QString>> settlements() const
    {
        std::map<std::int64_t, std::vector<QString>> out;
        // Statuses are collected in a list and not overwritten, so a request settled twice shows
        // up as two entries. Events without a request, or with an id that is not positive, do not
        // belong to a submitted write.
        for (const SerialEvent& e : events)
            if (e.kind == KIND_TX && e.request && e.request->id > 0)
                out[e.request->id].push_back(e.status);
        return out;
    }
    void forget_events()
    {
        // Both must be reset together: with the old position kept, wait_event would pass over the
        // first events of the next worker.
        events.clear();
        _seen = 0;
    }
    std::vector<QString> failures() const
    {
        std::vector<QString> out;
        for (const SerialEvent& e : events)
            if (e.kind == KIND_FAILED)
                out.push_back(QString::fromUtf8(e.data));
        return out;
    }

    std::shared_ptr<SerialProcessWorker> worker;
    std::vector<SerialEvent> events;

private:
    std::size_t _seen = 0;
};

class SocatWorkerTest : public ProcessWorkerTest {
protected:
    void SetUp() override
    {
        make_worker(pair.port);
        // The test bodies start only after "opened", so a submitted write meets an open port and
        // the later waits look past this event.
        worker->start();
        ASSERT_TRUE(wait_kind(KIND_OPENED));
    }
    // TearDown runs before the members are destroyed, so the worker has ended by the time the
    // pseudo-terminal pair goes away.
    SocatPair pair;
};

TEST_F(SocatWorkerTest, BytesCrossBothWays)
{
    const std::int64_t id = worker->submit(QByteArray("hello\r\n"), Json{{"tag", "t"}});
    EXPECT_EQ(id, 1);
    EXPECT_EQ(pair.read(7), QByteArray("hello\r\n"));
    const std::optional<SerialEvent> tx = wait_kind(KIND_TX);
    ASSERT_TRUE(tx && tx->request);
    EXPECT_EQ(tx->status, WRITE_COMPLETE);
    EXPECT_EQ(tx->request->id, 1);
    EXPECT_EQ(tx->request->metadata, (Json{{"tag", "t"}}));
    EXPECT_EQ(tx->request->written, 7);
    EXPECT_TRUE(tx->request->started_mono.has_value());

    pair.write("world");
    // The match ignores the event itself and looks at the bytes gathered so far, because five
    // bytes may arrive in one event or spread over several.
    ASSERT_TRUE(wait_event([&](const SerialEvent&) { return all(KIND_RX).size() >= 5; }));
    EXPECT_EQ(all(KIND_RX), QByteArray("world"));
    finish();
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(settlements()[1], std::vector<QString>{QString(WRITE_COMPLETE)});
}

TEST_F(SocatWorkerTest, SplitAndMergedChunksKeepEveryByteInOrder)
{
    // A fixed seed gives the same chunk sizes and bytes on each run. The sizes range from 1 to
    // 3000.
    std::mt19937 random(7);
    QByteArray sent;
    for (int i = 0; i < 300; ++i) {
        QByteArray chunk(1 + random() % 3000, '\0');
        for (char& c : chunk)
            c = static_cast<char>(random());
        sent += chunk;
        pair.write(chunk);
        if (i % 25 == 0)
            std::this_thread::sleep_for(3ms);  // some chunks alone, most merged
    }
    ASSERT_TRUE(wait_event([&](const SerialEvent&) { return all(KIND_RX).size() >= sent.size(); }));
    EXPECT_EQ(all(KIND_RX), sent);

    // Many small writes reach the peer as one stream, in order of acceptance.
    QByteArray written;
    // The pieces "0;" to "99;" differ in their numbers, so a swapped or lost write changes the
    // stream: ten of two bytes and ninety of three make 290 bytes.
    for (int i = 0; i < 100; ++i) {
        const QByteArray piece = QByteArray::number(i) + ';';
        worker->submit(piece);
        written += piece;
    }
    EXPECT_EQ(pair.read(written.size()), written);
    finish();
    // One settlement per write, each with a single status, even though the peer saw one continuous
    // stream.
    EXPECT_EQ(settlements().size(), 100u);
    for (const auto& [id, statuses] : settlements())
        EXPECT_EQ(statuses, std::vector<QString>{QString(WRITE_COMPLETE)}) << id;
}

TEST_F(SocatWorkerTest, MegabyteWriteArrivesWhole)
{
    // Exactly the limit, so this write is accepted and a single further byte is already too much
    // until it settles.
    QByteArray data(MAX_WRITE_BYTES, '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    worker->submit(data);
    // The peer reads nothing yet, so the write cannot have settled: the instance refuses more.
    try {
        worker->submit(QByteArray("x"));
        ADD_FAILURE() << "accepted beyond the backlog limit";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.kind, SerialErrorKind::buffer);
        EXPECT_EQ(error.text(), TEXT_SEND_BACKLOG);
    }
    // Reading at the peer is what lets the write finish. The "tx" event is then awaited before the
    // next submit, because the room comes back with the settlement and not with the arrival of the
    // bytes.
    EXPECT_EQ(pair.read(data.size(), 30), data);
    const std::optional<SerialEvent> tx = wait_kind(KIND_TX);
    ASSERT_TRUE(tx && tx->request);
    EXPECT_EQ(tx->status, WRITE_COMPLETE);
    EXPECT_EQ(tx->request->written, data.size());
    worker->submit(QByteArray("after"));  // settled: room again
    EXPECT_EQ(pair.read(5), QByteArray("after"));
    finish();
}

TEST_F(SocatWorkerTest, KilledPortProcessEndsUnknown)
{
    worker->submit(QByteArray(512 * 1024, 'k'));  // the peer never reads: stays in flight
    // Readable data at the peer proves that the port process has begun the write. Killed earlier,
    // it might not have touched the port yet.
    ASSERT_TRUE(eventually([&] { return pair.readable(); }));
    const pid_t child = the_port_process();
    ASSERT_GT(child, 0);
    ::kill(child, SIGKILL);
    ASSERT_TRUE(wait_kind(KIND_CLOSED));
    ASSERT_TRUE(worker->wait(5000));
    drain();
    EXPECT_EQ(failures(), std::vector<QString>{TEXT_PROCESS_DIED.toString()});
    // Part of the data has left and nobody can say how much, so the write ends as unknown and
    // neither complete nor cancelled. The failure is given both as an event and through
    // take_failure.
    EXPECT_EQ(settlements()[1], std::vector<QString>{QString(WRITE_UNKNOWN)});
    EXPECT_EQ(events.back().kind, KIND_CLOSED);
    EXPECT_EQ(worker->take_failure(), TEXT_PROCESS_DIED.toString());
}

TEST_F(SocatWorkerTest, StopWhileAWriteIsInFlightEndsCleanly)
{
    worker->submit(QByteArray(512 * 1024, 's'));
    worker->submit(QByteArray("queued behind"));
    ASSERT_TRUE(eventually([&] { return pair.readable(); }));
    finish();
    const auto settled = settlements();
    ASSERT_EQ(settled.size(), 2u);
    EXPECT_EQ(settled.at(1).size(), 1u);
    // How far the first write came depends on timing, so the only demand is that it settles once
    // and does not claim completion. The second was never begun and must be reported as cancelled.
    EXPECT_NE(settled.at(1).front(), WRITE_COMPLETE);
    EXPECT_EQ(settled.at(2), std::vector<QString>{QString(WRITE_CANCELLED)});
    // A clean stop: the port process delivered its "closed" in time.
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(port_processes().empty());
}

TEST_F(SocatWorkerTest, PortProcessThatDoesNotStopIsKilled)
{
    const pid_t child = the_port_process();
    // A process halted by SIGSTOP neither reads commands nor answers them, which stands for one
    // that hangs. SIGKILL still works on it.
    ASSERT_TRUE(stop_process(child));
    worker->submit(QByteArray("never sent"));
    finish();
    EXPECT_EQ(failures(), std::vector<QString>{TEXT_PROCESS_KILLED.toString()});
    // The write had been accepted, but the port process ended without reporting on it, so the
    // result has to be unknown even though no byte reached the peer.
    EXPECT_EQ(settlements()[1], std::vector<QString>{QString(WRITE_UNKNOWN)});
    // Signal 0 sends nothing and only checks that the pid exists. A process that was killed but
    // not waited for would still exist, so the failure of this call shows that it was reaped.
    EXPECT_NE(::kill(child, 0), 0);  // reaped, not left behind
}

TEST_F(SocatWorkerTest, BarriersAcknowledgeOnlyTheirOwnEvent)
{
    EXPECT_TRUE(worker->synchronize());
    ASSERT_TRUE(wait_event([](const SerialEvent& e) { return e.kind == KIND_BARRIER && e.data == "1"; }));

    const pid_t child = the_port_process();
    ASSERT_TRUE(stop_process(child));
    // Starts as true so that the false checked below can only come from the timed-out call on the
    // other thread.
    bool late = true;
    std::thread waiting([&] { late = worker->synchronize(); });
    // Gives the other thread time to place its barrier first. The call below then finds one
    // pending and returns false without becoming barrier "2".
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(worker->synchronize());  // one barrier at a time
    waiting.join();
    EXPECT_FALSE(late);  // timed out
    ::kill(child, SIGCONT);
    // The late answer still reaches the owner, and acknowledges nothing.
    EXPECT_TRUE(wait_event([](const SerialEvent& e) { return e.kind == KIND_BARRIER && e.data == "2"; }));
    // The overdue answer must leave no trace: a new barrier is accepted and waits for its own
    // acknowledgement.
    EXPECT_TRUE(worker->synchronize());
    finish();
}

TEST_F(SocatWorkerTest, SeriesRunInThePortProcessAndClearTheMirror)
{
    // Five writes of one byte, 10 ms apart. The generation returned here identifies this run in
    // the events and when cancelling.
    const std::int64_t generation = worker->start_series("S", 10, Json{{"m", 1}}, Json(5),
                                                         QStringLiteral("task-1"));
    try {
        worker->set_repeat("R", 10);
        ADD_FAILURE() << "a repeat replaced a running series";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.kind, SerialErrorKind::value);
        EXPECT_EQ(error.text(), TEXT_SERIES_RUNNING);
    }
    // Cancelling needs both the task and the generation to match. Each call gets one of them
    // wrong, so the series must run on to its end.
    EXPECT_FALSE(worker->cancel_series(QStringLiteral("task-1"), generation + 1));
    EXPECT_FALSE(worker->cancel_series(QStringLiteral("other"), generation));

    const std::optional<SerialEvent> end = wait_kind(KIND_SERIES_TERMINAL);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, SERIES_COMPLETED);
    EXPECT_EQ(end->repeat_generation, generation);
    EXPECT_EQ(end->task_id, QStringLiteral("task-1"));
    // A port process held up past a period skips it rather than catching up,
    // so the device gets one "S" for each write made, and every period is
    // either written or reported skipped.
    ASSERT_TRUE(end->details);
    const std::int64_t scheduled = (*end->details)["scheduled"];
    const std::int64_t skipped = (*end->details)["skipped"];
    // With one period missed, for instance, scheduled is 4 and skipped is 1. The fixed figure is
    // the sum of 5, which keeps the test independent of how busy the machine is.
    EXPECT_EQ(scheduled + skipped, 5) << end->details->dump();
    EXPECT_EQ((*end->details)["confirmed"], scheduled);
    std::int64_t written = 0;
    std::int64_t reported_skips = 0;
    // The counters of the end event are checked against the single events: completed writes of
    // this generation must match `scheduled`, and the periods named in the skip events must match
    // `skipped`.
    for (const SerialEvent& e : events) {
        if (e.kind == KIND_TX && e.request && e.request->repeat_generation == generation
            && e.status == WRITE_COMPLETE)
            ++written;
        if (e.kind == KIND_REPEAT_SKIPPED && e.repeat_generation == generation)
            reported_skips += e.skipped_periods;
    }
    EXPECT_EQ(written, scheduled);
    EXPECT_EQ(reported_skips, skipped);
    EXPECT_EQ(pair.read(scheduled), QByteArray(scheduled, 'S'));
    // The instance keeps its own copy of the running plan. The end of the series has to clear it,
    // otherwise the set_repeat below would be refused like the one above.
    EXPECT_FALSE(worker->repeat_plan().has_value());
    EXPECT_NO_THROW(worker->set_repeat("R", 10));
    finish();
}

// The owner's stop_repeat must reach the port process before the series it
// starts next, even when both are sent in one pass of the bridge.
TEST_F(SocatWorkerTest, SeriesAfterStoppingARepeatStarts)
{
    // Whether the stop and the start fall into one pass depends on timing, so several rounds are
    // run. The task name changes with the round, so an end event cannot be taken for that of
    // another round.
    for (int round = 0; round < 5; ++round) {
        worker->set_repeat("r", 10);
        // Makes sure the repeat has reached the port process before it is stopped. Between the
        // stop and the new series there is deliberately no such barrier, because their order is
        // what is tested.
        ASSERT_TRUE(worker->synchronize());
        worker->stop_repeat();
        const QString task = QStringLiteral("t%1").arg(round);
        const std::int64_t generation = worker->start_series("s", 10, Json::object(), Json(2), task);
        const std::optional<SerialEvent> end = wait_event(
            [&](const SerialEvent& e) { return e.kind == KIND_SERIES_TERMINAL && e.task_id == task; });
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, SERIES_COMPLETED) << end->data.toStdString();
        EXPECT_EQ(end->repeat_generation, generation);
    }
    finish();
}

TEST_F(SocatWorkerTest, CancelledSeriesEndsInThePortProcess)
{
    // A hundred periods of one second outlast the wait, so the end event can only come from the
    // cancellation.
    const std::int64_t generation = worker->start_series("c", 1000, Json::object(), Json(100),
                                                         QStringLiteral("long"));
    ASSERT_TRUE(worker->synchronize());
    EXPECT_TRUE(worker->cancel_series(QStringLiteral("long"), generation));
    // The instance drops its plan as soon as the cancel is accepted. The end event from the port
    // process comes later and is awaited separately.
    EXPECT_FALSE(worker->repeat_plan().has_value());
    const std::optional<SerialEvent> end = wait_kind(KIND_SERIES_TERMINAL);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, SERIES_CANCELLED);
    EXPECT_EQ(end->task_id, QStringLiteral("long"));
    finish();
}

// A series cancelled with a write in flight waits in the port process for that
// write; a newer plan arriving meanwhile must not swallow its end.
TEST_F(SocatWorkerTest, CancelledSeriesReplacedWhileItsWriteIsInFlightStillEnds)
{
    // Long enough on a peer that reads nothing to stay in flight while the
    // commands cross; the 10 s interval keeps every later period out of the test.
    const QByteArray data(512 * 1024, 'w');
    const QString next_task = QStringLiteral("next");
    // Used as the settle step of the second case. The replacing series has one period only, so it
    // ends by itself; the repeat in the first case has to be stopped.
    const auto next_series_ends = [&] {
        const std::optional<SerialEvent> next = wait_event(
            [&](const SerialEvent& e) { return e.kind == KIND_SERIES_TERMINAL && e.task_id == next_task; });
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, SERIES_COMPLETED) << next->data.toStdString();
    };
    struct Case {
        const char* name;
        std::function<void()> replace;
        std::function<void()> settle;  // leaves no plan behind
    };
    const Case cases[] = {
        {"a repeat", [&] { worker->set_repeat("R", 10000); }, [&] { worker->stop_repeat(); }},
        {"a series", [&] { worker->start_series("N", 10000, Json::object(), Json(1), next_task); },
         next_series_ends},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString task = QStringLiteral("cancelled by %1").arg(QLatin1String(c.name));
        const std::int64_t generation = worker->start_series(data, 10000, Json::object(), Json(3), task);
        // The peer has received the start of the first period's write, so the cancel below meets a
        // write that is under way and not one still waiting.
        ASSERT_TRUE(eventually([&] { return pair.readable(); }));
        ASSERT_TRUE(worker->cancel_series(task, generation));
        c.replace();
        ASSERT_TRUE(worker->synchronize());  // the port process has the newer plan now

        // Reading frees the write that was held up. The cut to data.size() drops whatever the
        // replacing plan may have sent right behind it.
        EXPECT_EQ(pair.read(data.size(), 30).left(data.size()), data);
        const std::optional<SerialEvent> end = wait_event(
            [&](const SerialEvent& e) { return e.kind == KIND_SERIES_TERMINAL && e.task_id == task; });
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, SERIES_CANCELLED);
        EXPECT_TRUE(end->data.isEmpty());
        EXPECT_EQ(end->repeat_generation, generation);
        // Three periods were planned and only the first was started. Its write completed once the
        // peer read, so it counts as confirmed even though the series had been cancelled by then.
        EXPECT_EQ(end->details, (Json{{"count", 3}, {"scheduled", 1}, {"confirmed", 1}, {"skipped", 0}}));
        c.settle();
    }
    finish();
    // Tallies the ends by task over the whole test. The two cancelled series and "next" make three
    // tasks, and a count of 2 would mean an end had been reported twice.
    std::map<QString, int> ends;
    for (const SerialEvent& e : events)
        if (e.kind == KIND_SERIES_TERMINAL)
            ++ends[*e.task_id];
    for (const auto& [task, count] : ends)
        EXPECT_EQ(count, 1) << task.toStdString();
    EXPECT_EQ(ends.size(), 3u);
}

TEST_F(SocatWorkerTest, EventBacklogStopsTheLinkButDeliversWhatWasRead)
{
    // Three times the limit, so the backlog is passed with plenty left unsent. The pattern repeats
    // every 251 bytes, which makes a gap or a swap inside the received part visible.
    QByteArray sent(3 * MAX_EVENT_BYTES, '\0');
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i % 251);
    std::atomic<bool> stop_writing{false};
    std::thread writer([&] {
        for (qsizetype done = 0; done < sent.size() && !stop_writing;) {
            // The wait is short so that the loop looks at stop_writing regularly, also when the
            // pair takes no more data because the link has stopped reading.
            pollfd pfd{pair.peer_fd(), POLLOUT, 0};
            ::poll(&pfd, 1, 20);
            const ssize_t n = ::write(pair.peer_fd(), sent.constData() + done, sent.size() - done);
            if (n > 0)
                done += n;
        }
    });
    // Nothing is drained meanwhile, so the backlog grows past its limit.
    EXPECT_TRUE(eventually([&] { return worker->take_failure() == TEXT_EVENT_BACKLOG.toString(); }));
    EXPECT_FALSE(worker->take_failure().has_value());  // once
    // Must be set before the join: with nobody reading the port, the writer could not send the
    // rest and its loop would not end by itself.
    stop_writing = true;
    writer.join();
    ASSERT_TRUE(wait_kind(KIND_CLOSED));
    ASSERT_TRUE(worker->wait(5000));
    drain();
    const QByteArray got = all(KIND_RX);
    // The limit is checked against what has piled up, so the bytes that went past it are delivered
    // too. What arrived must be an unbroken beginning of what was sent, with the failure following
    // it directly before "closed".
    EXPECT_GT(got.size(), MAX_EVENT_BYTES);
    EXPECT_EQ(got, sent.left(got.size()));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].kind, KIND_FAILED);
    EXPECT_EQ(QString::fromUtf8(events[events.size() - 2].data), TEXT_EVENT_BACKLOG);
}

// The port process served in this test program, with this test on both pipes.
class PortProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PortConfig cfg;
        cfg.port = pair.port;
        cfg.baud = 2000000;
        // release() gives up ownership of these two ends, so the fixture will not close the
        // descriptors in use on the server thread. The fixture keeps the opposite ends to write
        // commands and read events.
        const int command_fd = commands.read.release();
        const int event_fd = events.write.release();
        server = std::thread([cfg, command_fd, event_fd] { serve_port(cfg, command_fd, event_fd); });
        ASSERT_TRUE(next(KIND_OPENED));
    }
    void TearDown() override
    {
        commands.write.reset();  // the end of the commands ends the port process's worker
        events.read.reset();     // events nobody reads any more must not hold it
        server.join();
    }

    void send(const PortCommand& command)
    {
        ASSERT_TRUE(write_all(commands.write.get(), encode_command(command)));
    }
    std::optional<SerialEvent> next(QLatin1StringView kind)
    {
        QByteArray payload;
        // Events of other kinds are stored in `seen` and passed over, so a test has to ask for
        // kinds in the order they are sent. The limit of 10 s applies to each frame; a timeout,
        // the end of the pipe or a bad frame gives nullopt.
        while (reader.next(payload, 10000) == FrameReader::Result::frame) {
            seen.push_back(decode_event(payload));
            if (seen.back().kind == kind)
                return seen.back();
        }
        return std::nullopt;
    }
    static WriteRequest request(std::int64_t id, QByteArray data)
    {
        WriteRequest r;
        r.id = id;
        r.data = std::move(data);
        return r;
    }

    SocatPair pair;
    PipeEnds commands = make_pipe();
    PipeEnds events = make_pipe();
    // Has to stay below `events`: members are initialised in order of declaration, and the reader
    // takes its descriptor from that pipe.
    FrameReader reader{events.read.get()};
    std::thread server;
    std::vector<SerialEvent> seen;
};

TEST_F(PortProcessTest, WritesBeyondItsOwnBacklogAreRefused)
{
    // The peer reads nothing, so the first write cannot complete: the second
    // would take the outstanding bytes past the limit.
    send(RepeatControl{});
    send(WriteCommand{request(1, QByteArray(1000000, 'q'))});
    // The two sizes add up to MAX_WRITE_BYTES + 1, one byte over the limit. Sent straight to the
    // port process, they get past the instance's own check, so this is the second line of defence
    // at work.
    send(WriteCommand{request(2, QByteArray(MAX_WRITE_BYTES - 1000000 + 1, 'r'))});
    const std::optional<SerialEvent> refused = next(KIND_TX);
    ASSERT_TRUE(refused && refused->request);
    // The first settlement to arrive is for request 2, because request 1 is still held up by the
    // peer. The rejection notice follows its "tx" event, so the waits must keep this order.
    EXPECT_EQ(refused->request->id, 2);
    EXPECT_EQ(refused->status, WRITE_CANCELLED);
    EXPECT_EQ(refused->request->status, WRITE_CANCELLED);
    EXPECT_TRUE(refused->data.isEmpty());
    const std::optional<SerialEvent> rejected = next(KIND_SEND_REJECTED);
    ASSERT_TRUE(rejected);
    EXPECT_EQ(QString::fromUtf8(rejected->data),
              QStringLiteral("后台发送容量不足或连接正在停止，本次请求未执行"));
}

TEST_F(PortProcessTest, SeriesItCannotTakeEndFailedWithZeroCounters)
{
    send(RepeatControl{});
    // Such a series does not vanish silently: it gets an end event with its own task and
    // generation 4, a reason in the data, and the planned count of 3 beside counters of zero.
    send(SeriesStart{"s", 1, Json::object(), Json(3), QStringLiteral("fast"),
                     4});  // below the shortest interval
    const std::optional<SerialEvent> end = next(KIND_SERIES_TERMINAL);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, SERIES_FAILED);
    EXPECT_FALSE(end->data.isEmpty());
    EXPECT_EQ(end->repeat_generation, 4);
    EXPECT_EQ(end->task_id, QStringLiteral("fast"));
    EXPECT_EQ(end->details, (Json{{"count", 3}, {"scheduled", 0}, {"confirmed", 0}, {"skipped", 0}}));
}

TEST_F(PortProcessTest, GarbageCommandsFailTheLink)
{
    // The size is passed explicitly because the literal contains zero bytes, which would otherwise
    // end it after the first byte. Nine bytes are sent: four of length, holding 5, and the five
    // letters, which form a whole frame that is no command.
    ASSERT_TRUE(write_all(commands.write.get(), QByteArray("\x05\0\0\0hello", 9)));
    const std::optional<SerialEvent> failed = next(KIND_FAILED);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->data.startsWith("port process message")) << failed->data.toStdString();
    EXPECT_TRUE(next(KIND_CLOSED));
    QByteArray payload;
    EXPECT_EQ(reader.next(payload, 5000), FrameReader::Result::end);  // "closed" is the last message
}

class CaptureWorkerTest : public SocatWorkerTest {
protected:
    std::shared_ptr<CaptureTask> capture(const QString& name)
    {
        auto task = CaptureTask::create(_dir.filePath(name),
                                        {{QStringLiteral("s1"), worker, Json::object()}});
        task->start();
        return task;
    }
    static bool running(const CaptureTask& task)
    {
        // First waits for the task to leave "starting", whatever comes next, then checks where it
        // went. A capture that fails is thus noticed at once and not after the full wait.
        return eventually([&] { return task.snapshot().state != u"starting"; })
               && task.snapshot().state == u"running";
    }
    bool boundary(const char* token)
    {
        // Boundaries are numbered per worker as text: in the tests below the start of the first
        // capture gives "1" and its stop "2".
        return wait_event(
                   [&](const SerialEvent& e) { return e.kind == KIND_CAPTURE_BOUNDARY && e.data == token; })
            .has_value();
    }

private:
    QTemporaryDir _dir;
};

TEST_F(CaptureWorkerTest, BoundariesArePlacedInThePortsEventStream)
{
    const auto task = capture(QStringLiteral("c.uartcap"));
    ASSERT_TRUE(running(*task)) << task->error().toStdString();
    EXPECT_TRUE(boundary("1"));
    pair.write("inside");
    worker->submit(QByteArray("out"));
    EXPECT_EQ(pair.read(3), QByteArray("out"));
    ASSERT_TRUE(wait_kind(KIND_TX));
    // Received and sent bytes both count: "inside" gives 6 and "out" gives 3, together 9. Stopping
    // before they are accepted could leave them out of the capture.
    ASSERT_TRUE(eventually([&] { return task->snapshot().accepted_bytes >= 9; }));
    task->stop();
    ASSERT_TRUE(task->done().wait(10.0));
    EXPECT_TRUE(boundary("2"));  // the stop was exchanged too
    EXPECT_EQ(task->error(), QString());
    finish();

    const auto late = capture(QStringLiteral("late.uartcap"));
    try {
        // Called directly on the worker, so that the refusal reaches the test as an exception and
        // not only as the error of a capture task.
        worker->capture_start(*late, QStringLiteral("s1"), Json::object());
        ADD_FAILURE() << "a capture started on a stopped worker";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.text(), TEXT_PORT_STOPPED);
    }
}

TEST_F(CaptureWorkerTest, UnconfirmedBoundaryFailsTheCapture)
{
    const pid_t child = the_port_process();
    // With the port process halted, the capture's start request goes unanswered and stays pending,
    // which both checks below rely on.
    ASSERT_TRUE(stop_process(child));
    const auto task = capture(QStringLiteral("t.uartcap"));
    std::this_thread::sleep_for(200ms);  // its start now waits for the port process
    const auto other = capture(QStringLiteral("o.uartcap"));
    try {
        // Only one capture change may be open at a time. The second is refused at once and does
        // not queue up behind the first.
        worker->capture_start(*other, QStringLiteral("s1"), Json::object());
        ADD_FAILURE() << "a second capture change was taken while one is pending";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.text(), TEXT_CAPTURE_PENDING);
    }
    ASSERT_TRUE(task->done().wait(10.0));
    EXPECT_EQ(task->error(), TEXT_CAPTURE_TIMEOUT);
    ::kill(child, SIGCONT);
    // The late boundary confirms nothing: no capture is attached.
    EXPECT_TRUE(boundary("1"));
    finish();
}

TEST_F(ProcessWorkerTest, WritesAcceptedBeforeAStopEndCancelled)
{
    make_worker(QStringLiteral("/dev/null-port-that-is-not-there"));
    // Writes are accepted before the worker has been started and are held until then.
    for (int i = 0; i < 3; ++i)
        worker->submit(QByteArray("early"));
    worker->start();
    worker->stop();
    EXPECT_THROW(worker->submit(QByteArray("late")), SerialError);
    // Calls stop() a second time, which must do no harm. The three writes were never handed to a
    // port, so cancelled is the only correct result for them.
    finish();
    const auto settled = settlements();
    ASSERT_EQ(settled.size(), 3u);
    for (const auto& [id, statuses] : settled)
        EXPECT_EQ(statuses, std::vector<QString>{QString(WRITE_CANCELLED)}) << id;
    // The missing port may well be reported as a failure, depending on how far the start came.
    // What must not appear is a port process that died or had to be killed, because this is an
    // orderly stop.
    for (const QString& failure : failures()) {
        EXPECT_NE(failure, TEXT_PROCESS_DIED);
        EXPECT_NE(failure, TEXT_PROCESS_KILLED);
    }
}

// A stand-in port process that keeps every command it receives in a file.
TEST_F(ProcessWorkerTest, TheFirstCommandIsTheRepeatControl)
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("record.sh"));
    const QString record = dir.filePath(QStringLiteral("commands"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Not exec: the shell keeps the event pipe open while cat records the
        // commands, so the worker does not see the stand-in end at once.
        file.write("#!/bin/sh\ncat > '" + record.toLocal8Bit() + "'\n");
    }
    // A newly written file is not executable, and the worker starts the script as a program.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    make_worker(QStringLiteral("/dev/null"), script);
    // Submitted before the start, so the write is already waiting when the worker sends its first
    // command. The repeat control still has to go ahead of it.
    worker->submit(QByteArray("first"));
    worker->start();
    // The file is opened afresh at each try because cat is still adding to it. The text behind the
    // assertion is evaluated only on failure, and drains first so that the worker's own reason can
    // be shown.
    ASSERT_TRUE(eventually([&] {
        QFile written(record);
        return written.open(QIODevice::ReadOnly) && written.readAll().contains("first");
    })) << (drain(), failures().empty() ? std::string() : failures().front().toStdString());
    worker->stop();  // the end of the commands ends the stand-in
    ASSERT_TRUE(wait_kind(KIND_CLOSED));

    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    FrameReader reader(file.handle());
    QByteArray payload;
    std::vector<PortCommand> commands;
    while (reader.next(payload, 1000) == FrameReader::Result::frame)
        commands.push_back(decode_command(payload));
    // The recording has the same framing as the pipe, so the normal reader can decode it. Two
    // commands are all there is: stopping adds none, it only closes the pipe.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(std::get<RepeatControl>(commands[0]), RepeatControl{});
    EXPECT_EQ(std::get<WriteCommand>(commands[1]).request.data, QByteArray("first"));
}

// What the owner sees when the program behind the worker is not a port process.
TEST_F(ProcessWorkerTest, BrokenPortProcessesEndTheLinkWithAReason)
{
    struct Case {
        const char* program;
        std::function<bool(const QString&)> reason;
    };
    // Three ways to go wrong: the program cannot be started, it ends without a word, or it answers
    // with something that is not a frame. Each must give its own reason.
    const Case cases[] = {
        {"/nonexistent/program", [](const QString& r) { return r.startsWith(u"无法启动串口进程"); }},
        {"/bin/true", [](const QString& r) { return r == TEXT_PROCESS_DIED; }},
        // Prints its arguments: a stream that is not frames.
        {"/bin/echo", [](const QString& r) { return r.startsWith(u"port process message"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Every case has a new worker whose ids and sequence numbers begin again, so events of the
        // previous case would mix with its own and spoil the check on request 1.
        forget_events();
        make_worker(QStringLiteral("/dev/null"), QString::fromLatin1(c.program));
        worker->submit(QByteArray("w"));
        worker->start();
        ASSERT_TRUE(wait_kind(KIND_CLOSED));
        ASSERT_TRUE(worker->wait(5000));
        drain();
        ASSERT_FALSE(failures().empty());
        // The first failure counts, as it names the cause; later ones could be mere consequences.
        EXPECT_TRUE(c.reason(failures().front())) << failures().front().toStdString();
        EXPECT_EQ(settlements()[1], std::vector<QString>{QString(WRITE_UNKNOWN)});
        EXPECT_EQ(events.back().kind, KIND_CLOSED);
        worker.reset();
    }
}

TEST(ChildProcessTest, PipesBecomeTheChildsStdinAndStdout)
{
    PipeEnds in = make_pipe();
    PipeEnds out = make_pipe();
    auto child = ChildProcess::spawn(QStringLiteral("/bin/cat"), {"cat"}, in.read.get(), out.write.get());
    // The child has its own copies by now. If this process kept the write end of `out`, the read
    // loop below would not see the end of the data after cat has finished.
    in.read.reset();
    out.write.reset();
    ASSERT_TRUE(write_all(in.write.get(), QByteArray("through cat")));
    in.write.reset();  // only the child held other copies, and O_CLOEXEC kept them out
    QByteArray got;
    char buffer[64];
    ssize_t n = 0;
    while ((n = ::read(out.read.get(), buffer, sizeof buffer)) > 0)
        got.append(buffer, n);
    EXPECT_EQ(got, QByteArray("through cat"));
    EXPECT_TRUE(child->wait_for(5));

    PipeEnds idle = make_pipe();
    // cat gets both ends of one empty pipe and so holds the write end of its own input. It can
    // never see the end of it and runs until it is killed.
    auto sleeper = ChildProcess::spawn(QStringLiteral("/bin/cat"), {"cat"}, idle.read.get(),
                                       idle.write.get());
    // Taken before the kill, so that the check at the end uses the number the process had while it
    // ran.
    const pid_t pid = sleeper->pid();
    EXPECT_FALSE(sleeper->wait_for(0.05));
    sleeper->kill_and_reap();
    EXPECT_TRUE(sleeper->exited());
    EXPECT_NE(::kill(pid, 0), 0);
}

// ---- receive flood: the driver of bench/bench_receive.sh ------------------------------

// Bytes whose position shows: a lost, doubled or reordered chunk breaks the match.
class FloodPattern {
public:
    static constexpr qsizetype PERIOD = 65521;  // prime, so it never lines up with chunk sizes
    static constexpr qsizetype BLOCK = 65536;

    // The extra BLOCK bytes let a full block be read from every start without wrapping. The last
    // start is 65520, and 65520 + 65536 = 131056 still fits into the 131057 bytes.
    FloodPattern() : _bytes(PERIOD + BLOCK, '\0')
    {
        std::mt19937 random(1);
        for (qsizetype i = 0; i < PERIOD; ++i)
            _bytes[i] = static_cast<char>(random());
        // Must run upwards: BLOCK is 15 bytes longer than PERIOD, so the last 15 bytes are copied
        // from positions this same loop has filled before.
        for (qsizetype i = PERIOD; i < _bytes.size(); ++i)
            _bytes[i] = _bytes[i - PERIOD];
    }
    // Maps a position in the endless stream into the first period: offset 65521 is byte 0 again
    // and offset 65536 is byte 15. At most BLOCK bytes may be read from the result.
    const char* at(std::int64_t offset) const { return _bytes.constData() + offset % PERIOD; }
    bool matches(std::int64_t offset, const QByteArray& data) const
    {
        for (qsizetype done = 0; done < data.size();) {
            // An event may hold more than one block, and at() vouches for only BLOCK bytes in a
            // row, so longer data is compared piece by piece, each from its own offset.
            const qsizetype n = std::min<qsizetype>(BLOCK, data.size() - done);
            if (std::memcmp(at(offset + done), data.constData() + done, n) != 0)
                return false;
            done += n;
        }
        return true;
    }

private:
    QByteArray _bytes;
};

double thread_cpu_seconds()
{
    // Counts the calling thread only, so it has to be called on the thread that is to be measured.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// utime + stime of another process of ours.
double child_cpu_seconds(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Splitting starts behind the name, so index 0 is the state, the third field of the line.
    // utime and stime are fields 14 and 15, which gives indexes 11 and 12. Both count clock ticks,
    // hence the division.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Writes the pattern to `fd` as fast as the pair takes it, for `seconds`.
struct FloodWriter {
    FloodWriter(int fd, const FloodPattern& pattern, double seconds)
    {
        // The thread is started in the constructor's body, when `written` and `cpu` have been
        // initialised. It holds `this` and a reference to the pattern, so the writer must stay
        // where it is and both must outlive the join.
        thread = std::thread([this, fd, &pattern, seconds] {
            const double end = monotonic_seconds() + seconds;
            while (monotonic_seconds() < end) {
                pollfd pfd{fd, POLLOUT, 0};
                // A limited wait, so that the end time is noticed even when the pair takes
                // nothing.
                if (::poll(&pfd, 1, 50) != 1)
                    continue;
                // The pair may take less than a block. The position moves by what was really
                // written, so the next write goes on at the right byte of the pattern.
                const ssize_t n = ::write(fd, pattern.at(written), FloodPattern::BLOCK);
                if (n > 0)
                    written += n;
            }
            // Taken by the thread itself just before it ends; other threads may read it only after
            // join().
            cpu = thread_cpu_seconds();
        });
    }
    void join() { thread.join(); }

    std::thread thread;
    std::atomic<std::int64_t> written{0};
    double cpu = 0;
};

QString env_text(const char* name, const char* fallback)
{
    // A variable that is set but empty counts as unset and gives the fallback.
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

// Not a test of its own: bench/bench_receive.sh runs it and judges the figures.
TEST(ReceiveBench, DISABLED_Flood)
{
    // GoogleTest passes over tests whose name begins with DISABLED_ unless told to run them, so
    // the flood does not slow down the normal run.
    const double seconds = env_text("NV_BENCH_SECONDS", "30").toDouble();
    const bool through_cat = env_text("NV_BENCH_MODE", "instance") == u"cat";
    SocatPair pair;
    const FloodPattern pattern;
    if (through_cat) {
        // The limit: `cat` reading the same pseudo-terminal, writing nowhere.
        pid_t cat = -1;
        const std::string port = pair.port.toStdString();
        // posix_spawnp wants pointers to writable characters, although it does not change them.
        // `port` is a named string because argv points into it until the call is done.
        std::vector<char*> argv{const_cast<char*>("cat"), const_cast<char*>(port.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Returns an error number directly and does not set errno, so 0 means the child was
        // started.
        ASSERT_EQ(posix_spawnp(&cat, "cat", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Gives cat time to open the port before the flood begins.
        std::this_thread::sleep_for(100ms);
        FloodWriter writer(pair.peer_fd(), pattern, seconds);
        writer.join();
        // Read while the child still exists, since its /proc entry is gone once waitpid has reaped
        // it.
        const double cat_cpu = child_cpu_seconds(cat);
        ::kill(cat, SIGKILL);
        ::waitpid(cat, nullptr, 0);
        const double mb = writer.written / 1e6;
        std::printf("receive mode=cat bytes=%lld seconds=%.1f mb_per_s=%.2f cat_cpu_ms_per_mb=%.2f\n",
                    static_cast<long long>(writer.written.load()), seconds, mb / seconds,
                    cat_cpu * 1000 / mb);
        return;
    }

    PortConfig cfg;
    cfg.port = pair.port;
    cfg.baud = 2000000;
    SerialProcessWorker worker(cfg, PROGRAM);
    worker.start();
    std::int64_t received = 0;
    bool in_order = true;
    QStringList failures;
    // Handles at most one event and waits for it up to `wait` seconds. `received` doubles as the
    // position in the pattern, so the data has to be compared before the count moves on; after a
    // first mismatch in_order stays false.
    const auto take = [&](double wait) {
        std::optional<SerialEvent> event = worker.inbox.take_wait(wait);
        if (!event)
            return false;
        if (event->kind == KIND_RX) {
            in_order = in_order && pattern.matches(received, event->data);
            received += event->data.size();
        } else if (event->kind == KIND_FAILED) {
            failures << QString::fromUtf8(event->data);
        }
        return true;
    };
    // Throws away events until the port is open. The check for an empty inbox comes first because
    // take() would then have no event to look at.
    while (worker.inbox.empty() || worker.inbox.take()->kind != KIND_OPENED)
        std::this_thread::sleep_for(1ms);
    const pid_t child = the_port_process();
    // The starting values are taken after the opening, so the cost of starting the process and
    // opening the port stays out of the figures.
    const double start_cpu = process_cpu_seconds();
    const double start_child_cpu = child_cpu_seconds(child);
    const double started = monotonic_seconds();

    FloodWriter writer(pair.peer_fd(), pattern, seconds);
    // This thread has to keep emptying the inbox while the writer runs, otherwise the event
    // backlog would pass its limit and stop the link.
    while (writer.thread.joinable() && monotonic_seconds() < started + seconds)
        take(0.05);
    writer.join();
    // The writer has finished, but bytes are still on their way. They get up to 10 s; whatever is
    // missing after that is reported as lost.
    const double drain_end = monotonic_seconds() + 10;
    while (received < writer.written && monotonic_seconds() < drain_end)
        take(0.05);
    const double elapsed = monotonic_seconds() - started;
    const double child_cpu = child_cpu_seconds(child) - start_child_cpu;
    // The writer thread belongs to the test and not to the instance, yet its time is part of the
    // process total, so it is taken off. Both figures are read before stop(), while the port
    // process can still be looked up.
    const double instance_cpu = process_cpu_seconds() - start_cpu - writer.cpu;
    worker.stop();
    worker.wait();

    EXPECT_TRUE(in_order);
    EXPECT_EQ(received, writer.written.load());
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u"; ").toStdString();
    const double mb = received / 1e6;
    // One line of name=value pairs for the script to judge. A megabyte here is 1,000,000 bytes,
    // and CPU time is given in milliseconds per megabyte so that runs of different length can be
    // compared.
    std::printf("receive mode=instance bytes=%lld seconds=%.1f mb_per_s=%.2f in_order=%d lost=%lld "
                "port_process_cpu_ms_per_mb=%.2f instance_cpu_ms_per_mb=%.2f\n",
                static_cast<long long>(received), elapsed, mb / elapsed, in_order ? 1 : 0,
                static_cast<long long>(writer.written - received), child_cpu * 1000 / mb,
                instance_cpu * 1000 / mb);
}

}  // namespace
}  // namespace nv
