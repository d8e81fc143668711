// The serial worker's core: slicing, event order, failures, stops, the event
// backlog and the capture hook, against a fake port whose every answer the
// test sets; then the in-process worker end to end on socat pseudo-terminals.
#include "pty_support.h"
#include "serial/serial_worker.h"
#include "serial/socat_pair.h"

#include "capture/capture_file.h"
#include "text_rules.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace nv {
namespace {

using namespace std::chrono_literals;

// Runs a serial worker against a scripted line or a socat pseudo-terminal and checks the events it
// leaves in its inbox. FakeLine holds the script and the record under one mutex; the worker's
// FakePort reads and writes it from the worker's thread while the test changes it from its own. A
// test usually submits or feeds bytes, starts the worker, collects events with take_until, then
// calls finish, which stops the worker and drains the rest, so that the joined list is one whole
// run. The capture tests also read the rows back from the file once the task is done.
constexpr double EVENT_WAIT_SECONDS = 10;

// ---- a port the test scripts ----

// What the fake port does and what it was given; shared by the test and the
// port the worker owns.
struct FakeLine {
    // Guards the other fields. Tests touch them without it only before the worker starts or after
    // its thread has ended.
    std::mutex lock;
    // One condition serves readers, held writers and the test, so waiters check their own
    // predicate and changes that matter to them use notify_all.
    std::condition_variable changed;
    std::deque<QByteArray> incoming;     // each one read hands out (part of) the front chunk
    bool hang_up = false;                // once incoming is empty, reads fail as a lost device
    // One entry is used up per write, whatever the length. An entry of 0 makes a write return 0,
    // which the worker must treat as a refusal.
    std::deque<qsizetype> accepts;       // bytes each write accepts in turn; empty: all
    std::optional<QString> write_error;  // the next write fails with this text
    bool hold_writes = false;            // writes wait until released or closed
    qsizetype out_queue = 0;
    QByteArray written;
    // Holds the length offered, not the length accepted. A 57-byte write against an accepts entry
    // of 12 adds 57 here and 12 bytes to written.
    std::vector<qsizetype> slices;  // the length each write was given
    // Only ever counts up, so wait_for_held_write still succeeds if the write was released before
    // the test got round to waiting.
    int writes_held = 0;            // writes that waited for a release
    // Nothing sets this back to false, so a line serves one open run. Another port made on the
    // same line after a close would throw on its first read or write.
    bool closed = false;
    int opens = 0;

    void feed(QByteArray bytes)
    {
        bytes.detach();  // the caller's copy stays the caller's own
        std::lock_guard guard(lock);
        incoming.push_back(std::move(bytes));
        changed.notify_all();
    }
    void release_writes()
    {
        std::lock_guard guard(lock);
        hold_writes = false;
        changed.notify_all();
    }
    // Takes the lock, so a test may ask at any time, even while the worker's thread is still
    // closing the port.
    bool is_closed()
    {
        std::lock_guard guard(lock);
        return closed;
    }
    // Waits until a write is held in the port.
    bool wait_for_held_write()
    {
        std::unique_lock guard(lock);
        // The wait gives up the mutex, which lets the worker's thread enter write and raise the
        // count. It returns false after ten seconds, so a worker that never writes fails the test
        // and does not hang it.
        return changed.wait_for(guard, 10s, [&] { return writes_held > 0; });
    }
};

// The one error read and write throw once the port is closed. After a requested stop the worker
// must not report it as a failure; StopWhileAWriteIsHeldReturnsAndEndsTheRun checks that
// take_failure stays empty.
SerialError port_closed() { return SerialError(SerialErrorKind::os, QStringLiteral("port is not open")); }

// The worker owns and destroys the port, while the state lives in the shared FakeLine. That is why
// a test can still look at the written bytes and the closed flag after the run.
class FakePort final : public SerialPort {
public:
    explicit FakePort(std::shared_ptr<FakeLine> line) : _line(std::move(line)) {}

    QByteArray read(qsizetype max_bytes) override
    {
        std::unique_lock guard(_line->lock);
        // Waits at most 10 ms for something to happen, then falls through to an empty result. The
        // timeout keeps the worker's loop turning on a quiet line, and close or fed bytes cut the
        // wait short.
        _line->changed.wait_for(guard, 10ms,
                                [&] { return _line->closed || !_line->incoming.empty() || _line->hang_up; });
        // Checked before the data, so chunks still in incoming are not handed out after a close.
        if (_line->closed)
            throw port_closed();
        if (!_line->incoming.empty()) {
            // Moved out or copied, never shared: a shared block that Qt's
            // own code detaches and frees hides the hand-over from TSan.
            QByteArray& front = _line->incoming.front();
            // A read never joins two chunks. Feeding n one-byte chunks therefore takes n reads,
            // which the backlog test uses to make many small events.
            if (front.size() <= max_bytes) {
                QByteArray bytes = std::move(front);
                _line->incoming.pop_front();
                return bytes;
            }
            // A chunk longer than the request is cut and the rest stays in front. A 6-byte chunk
            // read with max_bytes 4 comes out as 4 bytes, then 2.
            QByteArray bytes(front.constData(), max_bytes);
            front.remove(0, max_bytes);
            return bytes;
        }
        // Reached only when incoming is empty, so a lost device shows itself after the bytes that
        // came before it. ReadBytesArriveBeforeTheLostDeviceFailure rests on this order.
        if (_line->hang_up)
            throw SerialError(SerialErrorKind::os, QStringLiteral("device disconnected"));
        // An empty result means the wait ran out with nothing to read; it is not an error.
        return {};
    }
    qsizetype write(QByteArrayView data) override
    {
        std::unique_lock guard(_line->lock);
        if (_line->hold_writes) {
            // Counted and announced before the wait below, so the test knows the write has begun
            // and is stuck, not merely queued.
            ++_line->writes_held;
            _line->changed.notify_all();
        }
        // Has no timeout: only release_writes or close ends it. A test that holds writes and never
        // releases them thereby proves that the worker closes the port on stop.
        _line->changed.wait(guard, [&] { return _line->closed || !_line->hold_writes; });
        // Close wins over a release and over a scripted error, and nothing is recorded as written.
        if (_line->closed)
            throw port_closed();
        // The exchange clears the text as it is thrown, so exactly one write fails. The error
        // comes before any bytes are taken, so written and slices stay as they were.
        if (_line->write_error)
            throw SerialError(SerialErrorKind::os, *std::exchange(_line->write_error, std::nullopt));
        qsizetype n = data.size();
        if (!_line->accepts.empty()) {
            // The smaller of the two, so an entry larger than the data cannot make first(n) run
            // past its end. With accepts {12, 0}, a 57-byte write returns 12 and the next returns
            // 0.
            n = std::min(n, _line->accepts.front());
            _line->accepts.pop_front();
        }
        _line->slices.push_back(data.size());
        _line->written.append(data.first(n));
        return n;
    }
    qsizetype in_waiting() override
    {
        std::lock_guard guard(_line->lock);
        // Reports the front chunk alone, in step with read, which gives out no more than that in
        // one call.
        return _line->incoming.empty() ? 0 : _line->incoming.front().size();
    }
    qsizetype out_waiting() override
    {
        std::lock_guard guard(_line->lock);
        return _line->out_queue;
    }
    void set_rts(bool) override {}
    void set_dtr(bool) override {}
    void close() override
    {
        std::lock_guard guard(_line->lock);
        // Called while another thread may be waiting inside read or write. Those waits release the
        // mutex, so this gets in, and the notification makes them wake and throw.
        _line->closed = true;
        _line->changed.notify_all();
    }

private:
    std::shared_ptr<FakeLine> _line;
};

SerialWorker::PortOpener fake_opener(std::shared_ptr<FakeLine> line)
{
    // Captures the shared pointer by value, so the opener and the ports it makes keep the line
    // alive whatever happens to the caller's copy.
    return [line](const PortConfig&) -> std::unique_ptr<SerialPort> {
        {
            std::lock_guard guard(line->lock);
            ++line->opens;
        }
        return std::make_unique<FakePort>(line);
    };
}

// Fields not set here keep PortConfig's defaults. The default baud matters: at 115200 with 8 data
// bits, no parity and 1 stop bit a slice is 57 bytes, and the slice tests count on that number.
PortConfig config(int baud = 115200)
{
    PortConfig cfg;
    cfg.port = QStringLiteral("/dev/fake0");
    cfg.baud = baud;
    return cfg;
}

// ---- reading a worker's events ----

QStringList kinds(const std::vector<SerialEvent>& events)
{
    QStringList names;
    for (const SerialEvent& event : events)
        names << event.kind;
    return names;
}

// Takes events until one of `kind` came (true) or the wait ran out (false).
bool take_until(SerialWorker& worker, QLatin1StringView kind, std::vector<SerialEvent>& events,
                double seconds = EVENT_WAIT_SECONDS)
{
    // The deadline covers the whole search, not one event, so a steady flow of other kinds cannot
    // keep the loop going for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Short waits of 50 ms let the loop look at the deadline again. Events passed on the way
        // are kept, because the order checks need the full run, and those after the match stay in
        // the inbox.
        if (std::optional<SerialEvent> event = worker.inbox.take_wait(0.05)) {
            events.push_back(std::move(*event));
            if (events.back().kind == kind)
                return true;
        }
    }
    return false;
}

// Stops the worker, waits for its thread and gives every event of the run.
std::vector<SerialEvent> finish(SerialWorker& worker, std::vector<SerialEvent> events = {})
{
    // Also used on workers that have already ended, where the call only serves to drain the inbox.
    worker.stop();
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and cannot be
    // used in a function that gives one back.
    EXPECT_TRUE(worker.wait(5000));
    // Drained only after the thread has ended, so no event can arrive behind the last one taken
    // and the closing event is included.
    while (std::optional<SerialEvent> event = worker.inbox.take())
        events.push_back(std::move(*event));
    return events;
}

std::vector<SerialEvent> of_kind(const std::vector<SerialEvent>& events, QLatin1StringView kind)
{
    std::vector<SerialEvent> found;
    for (const SerialEvent& event : events) {
        if (event.kind == kind)
            found.push_back(event);
    }
    return found;
}

QByteArray received(const std::vector<SerialEvent>& events)
{
    // Joins the data of the receive events in order, so tests can compare content without knowing
    // how it was cut into reads.
    QByteArray bytes;
    for (const SerialEvent& event : of_kind(events, KIND_RX))
        bytes += event.data;
    return bytes;
}

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Multiplying by 7 alone repeats after 256 bytes. The i / 251 term shifts later stretches, so
    // a lost or doubled 256-byte block shows up: byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF
    // = 1.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Every run: numbered in order (a merged clock leaves a gap), monotonic times
// that never go back, "closed" once and last.
void expect_well_formed(const std::vector<SerialEvent>& events)
{
    // Fatal, because back() below must not be called on an empty list. It returns from this
    // function only; the calling test goes on.
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 1; i < events.size(); ++i) {
        // Greater, not greater by one: a clock that was replaced in the queue took its number with
        // it. Times may be equal, since two events can fall on the same clock reading.
        EXPECT_GT(events[i].sequence, events[i - 1].sequence) << i;
        EXPECT_GE(events[i].mono, events[i - 1].mono) << i;
    }
    EXPECT_EQ(events.back().kind, KIND_CLOSED);
    EXPECT_EQ(of_kind(events, KIND_CLOSED).size(), 1u);
}

// ---- limits and plain values ----

TEST(WriteChunk, CoversAboutFiveMillisecondsOfLineTime)
{
    // The expected chunk is baud / bits per character * 0.005, rounded down, where a character is
    // a start bit, the data bits, a parity bit if there is one, and the stop bits.
    struct Case {
        int baud;
        int data_bits;
        const char* parity;
        double stop_bits;
        std::int64_t chunk;
    };
    // 115200 with 10 bits gives 57.6, so 57. 1000000 with 1 + 5 + 1 + 1.5 = 8.5 bits gives 588.
    // 1200 gives 0.6 and is raised to 1, since a slice of 0 would never finish; 12000000 with 7
    // bits gives 8571 and is capped at 4096.
    const Case cases[] = {
        {115200, 8, "none", 1.0, 57},    {9600, 8, "none", 1.0, 4},        {1200, 8, "none", 1.0, 1},
        {2000000, 8, "none", 1.0, 1000}, {9600, 7, "even", 2.0, 4},        {1000000, 5, "mark", 1.5, 588},
        {4000000, 5, "none", 1.0, 2857}, {12000000, 5, "none", 1.0, 4096},
    };
    for (const Case& c : cases) {
        PortConfig cfg = config(c.baud);
        cfg.data_bits = c.data_bits;
        cfg.parity = QLatin1String(c.parity);
        cfg.stop_bits = c.stop_bits;
        EXPECT_EQ(write_chunk_size(cfg), c.chunk) << c.baud << " " << c.parity;
    }
}

TEST(ReceiveErrorText, NamesTheBitsInTableOrder)
{
    // 12 is 0x000C, two bits set, so two names are joined in one message.
    EXPECT_EQ(receive_error_text(12),
              QStringLiteral("串口接收错误（0x000C）：校验错误、帧错误；数据完整性无法保证，已停止连接"));
    ReceiveErrors errors;
    // 0x31 is 0x30 + 0x01. Only 0x01 survives the mask, and the code printed in the message is the
    // masked one.
    errors.add(0x31);  // bits outside the mask are not receive errors
    EXPECT_EQ(errors.take_error(),
              QStringLiteral("串口接收错误（0x0001）：输入缓冲区溢出；数据完整性无法保证，已停止连接"));
    // Taking the error clears it, so the same fault is reported once.
    EXPECT_EQ(errors.take_error(), std::nullopt);
}

TEST(EventQueue, KeepsOneClockAtTheTailAndCountsBytes)
{
    EventQueue queue;
    auto event = [](QLatin1StringView kind, QByteArray data, double mono) {
        SerialEvent e;
        e.kind = kind;
        e.data = std::move(data);
        e.mono = mono;
        return e;
    };
    // Clock 2 replaces clock 1 because that is the tail. Clock 4 follows the rx and is appended,
    // then clock 5 replaces it. Five puts leave three events and 3 bytes.
    queue.put(event(KIND_CLOCK, {}, 1));
    queue.put(event(KIND_CLOCK, {}, 2));
    queue.put(event(KIND_RX, "abc", 3));
    queue.put(event(KIND_CLOCK, {}, 4));
    const EventQueue::Load load = queue.put(event(KIND_CLOCK, {}, 5));
    EXPECT_EQ(load.events, 3);
    EXPECT_EQ(load.bytes, 3);

    const std::vector<SerialEvent> taken = queue.take_batch(8);
    ASSERT_EQ(kinds(taken), (QStringList{"clock", "rx", "clock"}));
    EXPECT_EQ(taken[0].mono, 2);  // the later clock replaced the earlier one in place
    EXPECT_EQ(taken[2].mono, 5);
    // Taking events must lower the byte count too, or a long run that is properly drained would
    // still reach the backlog limit.
    EXPECT_EQ(queue.byte_size(), 0);
    EXPECT_EQ(queue.take_wait(0.001), std::nullopt);
}

TEST(DeadlineWait, AWakeIsKeptAndADeadlineEndsTheWait)
{
    DeadlineWait waiter;
    // Nobody is waiting yet, so the wake has to be remembered. If it were lost, the next line,
    // which has no deadline, would hang.
    waiter.wake();
    waiter.wait(std::nullopt);  // the earlier wake ends it at once
    // The earlier wake is used up by now. Zero and negative times have to return by themselves,
    // and the waits are relative, in seconds.
    waiter.wait(0.0);
    waiter.wait(-5.0);  // a due time in the past is due now
    waiter.wait(0.002);
    const double before = monotonic_seconds();
    waiter.wait(0.02);
    EXPECT_GE(monotonic_seconds() - before, 0.02);  // never early: the grid depends on it

    std::thread waker([&] {
        std::this_thread::sleep_for(10ms);
        waiter.wake();
    });
    // With no deadline, only the wake from the other thread can end this wait, about 10 ms later.
    waiter.wait(std::nullopt);
    waker.join();
    waiter.close();
    waiter.wait(std::nullopt);  // closed: nothing to wait on
}

// ---- the worker on a fake port ----

class FakeWorker : public testing::Test {
protected:
    // Declared before the worker, whose opener copies this pointer during construction; swapping
    // the two would hand it an unset one.
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    SerialWorker worker{config(), fake_opener(line)};
    std::vector<SerialEvent> events;

    // Keeps the events taken up to the opening in the member list, so that a test can pass the
    // list on to finish and check the run from its start.
    void start_open()
    {
        worker.start();
        ASSERT_TRUE(take_until(worker, KIND_OPENED, events));
    }
};

TEST_F(FakeWorker, WritesGoOutInSlicesAndSettleInOrder)
{
    // Submitted before the start, so both requests wait in the queue and the opening must still be
    // the first event. Ids count up from 1.
    const std::int64_t first = worker.submit(pattern(57), Json{{"codec", "utf-8"}});
    const std::int64_t second = worker.submit(pattern(58));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    worker.start();
    ASSERT_TRUE(take_until(worker, KIND_TX, events));
    ASSERT_TRUE(take_until(worker, KIND_TX, events));
    events = finish(worker, std::move(events));
    expect_well_formed(events);

    // The slice limit applies within a request: 57 bytes fit one slice, 58 need 57 + 1. Slices of
    // different requests are not joined, or the 1 would be missing.
    EXPECT_EQ(line->slices, (std::vector<qsizetype>{57, 57, 1}));
    EXPECT_EQ(line->written, pattern(57) + pattern(58));
    const std::vector<SerialEvent> tx = of_kind(events, KIND_TX);
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_EQ(kinds(events).first(), QStringLiteral("opened"));
    for (const SerialEvent& event : tx) {
        ASSERT_TRUE(event.request);
        EXPECT_EQ(event.status, WRITE_COMPLETE);
        EXPECT_EQ(event.request->status, WRITE_COMPLETE);
        EXPECT_EQ(event.data, event.request->data);
        EXPECT_EQ(event.request->written, event.request->data.size());
        // The start time is optional because a request can be cancelled before any of it is
        // written. Here both were written, so it must be set and not lie before the queuing time.
        ASSERT_TRUE(event.request->started_mono);
        EXPECT_GE(*event.request->started_mono, event.request->queued_mono);
    }
    EXPECT_EQ(tx[0].request->id, 1);
    EXPECT_EQ(tx[0].request->metadata, (Json{{"codec", "utf-8"}}));
    EXPECT_EQ(worker.take_failure(), std::nullopt);
}

TEST_F(FakeWorker, ASliceTheLineRefusesFailsTheLinkWithTheConfirmedCount)
{
    // The first write takes 12 of 57 bytes and the next takes none. The worker must give up there
    // and not try for ever, with 12 as the confirmed count.
    line->accepts = {12, 0};
    worker.submit(pattern(57));
    worker.submit("next");
    worker.start();
    ASSERT_TRUE(take_until(worker, KIND_CLOSED, events));
    expect_well_formed(events);

    // The broken write settles first, then the queued one is cancelled, and only then come the
    // failure and the close. A reader of the events thus knows the fate of both requests before
    // the link is reported lost.
    EXPECT_EQ(kinds(events), (QStringList{"opened", "tx", "tx", "failed", "closed"}));
    EXPECT_EQ(events[1].status, WRITE_PARTIAL);
    EXPECT_EQ(events[1].data, pattern(12));
    EXPECT_EQ(events[1].request->written, 12);
    EXPECT_EQ(events[2].status, WRITE_CANCELLED);
    EXPECT_EQ(events[2].request->data, QByteArray("next"));
    const QString text = QStringLiteral("write returned 0；已确认写入 12/57 字节");
    EXPECT_EQ(QString::fromUtf8(events[3].data), text);
    EXPECT_EQ(worker.take_failure(), text);
    EXPECT_EQ(worker.take_failure(), std::nullopt);  // handed out once
    EXPECT_TRUE(worker.wait(5000));
    EXPECT_TRUE(line->is_closed());
}

TEST_F(FakeWorker, AWriteErrorLeavesTheAmountUnknown)
{
    // An exception, unlike a short count, does not tell how much went out. The status is therefore
    // unknown and the text says so beside the confirmed 0 of 3 bytes.
    line->write_error = QStringLiteral("I/O error");
    worker.submit("abc");
    worker.start();
    ASSERT_TRUE(take_until(worker, KIND_CLOSED, events));
    const std::vector<SerialEvent> tx = of_kind(events, KIND_TX);
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(tx[0].status, WRITE_UNKNOWN);
    EXPECT_TRUE(tx[0].data.isEmpty());
    EXPECT_EQ(worker.take_failure(), QStringLiteral("I/O error；已确认写入 0/3 字节，异常期间完成量未知"));
}

TEST_F(FakeWorker, ReadBytesArriveBeforeTheLostDeviceFailure)
{
    start_open();
    line->feed("first ");
    line->feed(pattern(10000));
    {
        std::lock_guard guard(line->lock);
        // Set after both feeds and under the lock. The port looks at it only once the fed chunks
        // are gone, so the worker has to pass on all 10006 bytes first.
        line->hang_up = true;
    }
    ASSERT_TRUE(take_until(worker, KIND_CLOSED, events));
    expect_well_formed(events);
    EXPECT_EQ(received(events), QByteArray("first ") + pattern(10000));
    for (const SerialEvent& rx : of_kind(events, KIND_RX))
        EXPECT_LE(rx.data.size(), IO_CHUNK);
    const std::vector<SerialEvent> failed = of_kind(events, KIND_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].data, QByteArray("device disconnected"));
    EXPECT_EQ(worker.take_failure(), QStringLiteral("device disconnected"));
}

TEST_F(FakeWorker, AQuietPortLeavesOneClockWaitingAtTheTail)
{
    start_open();
    // Clocks come every 20 ms; nobody takes them, so they merge.
    std::this_thread::sleep_for(150ms);
    line->feed("x");
    ASSERT_TRUE(take_until(worker, KIND_RX, events));
    std::this_thread::sleep_for(150ms);
    events = finish(worker, std::move(events));
    expect_well_formed(events);
    // However many clocks were made in the quiet stretches, one stands before the rx and one
    // after. The rx event separates them, so the later clock cannot replace the earlier one.
    EXPECT_EQ(kinds(events), (QStringList{"opened", "clock", "rx", "clock", "closed"}));
}

// Once a quiet port has reported how far it was observed, it makes no more
// clocks until one is asked for, and then one at or after the time asked.
TEST_F(FakeWorker, AQuietPortReportsAClockOnlyWhenAsked)
{
    start_open();
    ASSERT_TRUE(take_until(worker, KIND_CLOCK, events));
    // Nothing may arrive for 0.2 s: the quiet port has had its clock and nobody has asked for
    // another.
    EXPECT_FALSE(worker.inbox.take_wait(0.2));
    const double asked = monotonic_seconds() + 0.08;
    worker.observe_until(asked);
    // If the earlier time replaced the later one, a clock would be due at once and the comparison
    // with asked below would fail.
    worker.observe_until(asked - 1);  // an earlier time changes nothing
    ASSERT_TRUE(take_until(worker, KIND_CLOCK, events));
    EXPECT_GE(events.back().mono, asked);
    EXPECT_FALSE(worker.inbox.take_wait(0.2));
    line->feed("x");
    ASSERT_TRUE(take_until(worker, KIND_RX, events));
    ASSERT_TRUE(take_until(worker, KIND_CLOCK, events));  // bytes are followed by one clock
    events = finish(worker, std::move(events));
    expect_well_formed(events);
    EXPECT_EQ(kinds(events), (QStringList{"opened", "clock", "clock", "rx", "clock", "closed"}));
}

TEST_F(FakeWorker, StopWhileAWriteIsHeldReturnsAndEndsTheRun)
{
    // The port takes nothing, as with CTS held low under hardware flow.
    line->hold_writes = true;
    worker.submit(pattern(4000));
    worker.submit("queued behind");
    start_open();
    // Makes sure the first slice is inside the port before the stop. Without this the stop could
    // come first and the request would be cancelled, not unknown.
    ASSERT_TRUE(line->wait_for_held_write());
    worker.stop();
    ASSERT_TRUE(worker.wait(2000));
    events = finish(worker, std::move(events));
    expect_well_formed(events);
    EXPECT_EQ(kinds(events), (QStringList{"opened", "tx", "tx", "closed"}));
    // The slice was handed to the port, which closed under it, so how much went out cannot be
    // known. The second request never reached the port and is plainly cancelled.
    EXPECT_EQ(events[1].status, WRITE_UNKNOWN);
    EXPECT_EQ(events[2].status, WRITE_CANCELLED);
    EXPECT_EQ(worker.take_failure(), std::nullopt);  // a stop is not a failure
}

TEST(SerialWorker, StopDuringTheOpenClosesThePortAtOnce)
{
    auto line = std::make_shared<FakeLine>();
    std::mutex gate_lock;
    std::condition_variable gate;
    bool entered = false;
    bool release = false;
    // The opener blocks until the test lets it go, which puts the stop in the middle of the open
    // with no reliance on timing.
    SerialWorker worker(config(), [&](const PortConfig& cfg) {
        std::unique_lock guard(gate_lock);
        entered = true;
        gate.notify_all();
        gate.wait(guard, [&] { return release; });
        return fake_opener(line)(cfg);
    });
    worker.submit("one");
    worker.submit("two");
    worker.start();
    {
        std::unique_lock guard(gate_lock);
        ASSERT_TRUE(gate.wait_for(guard, 5s, [&] { return entered; }));
    }
    // Issued while the opener is known to be waiting. The port it returns afterwards is one nobody
    // wants any more, and the worker still has to close it.
    worker.stop();
    {
        std::lock_guard guard(gate_lock);
        release = true;
        gate.notify_all();
    }
    ASSERT_TRUE(worker.wait(5000));
    const std::vector<SerialEvent> events = finish(worker);
    expect_well_formed(events);
    // No opened event: a port that arrives after the stop is closed without being announced, and
    // both requests are cancelled unwritten.
    EXPECT_EQ(kinds(events), (QStringList{"tx", "tx", "closed"}));
    EXPECT_EQ(events[0].status, WRITE_CANCELLED);
    EXPECT_TRUE(line->is_closed());
    EXPECT_TRUE(line->written.isEmpty());
}

TEST(SerialWorker, AFailedOpenCancelsTheQueueAndEndsASeries)
{
    SerialWorker worker(config(), [](const PortConfig&) -> std::unique_ptr<SerialPort> {
        throw SerialError(SerialErrorKind::os, QStringLiteral("could not open port /dev/fake0: busy"));
    });
    worker.submit("queued");
    // A count of 3 and a task id make this a series, which needs an end report even though not one
    // of its writes was made.
    const std::int64_t generation = worker.set_repeat("ping", 100, Json::object(), std::nullopt, 3,
                                                      QStringLiteral("t1"));
    worker.start();
    ASSERT_TRUE(worker.wait(5000));
    const std::vector<SerialEvent> events = finish(worker);
    expect_well_formed(events);
    // The series ends first, then the queued write is cancelled, then the failure and the close
    // follow. There is no opened event here either.
    EXPECT_EQ(kinds(events), (QStringList{"series_terminal", "tx", "failed", "closed"}));
    EXPECT_EQ(events[0].status, SERIES_FAILED);
    EXPECT_EQ(events[0].repeat_generation, generation);
    EXPECT_EQ(events[1].status, WRITE_CANCELLED);
    EXPECT_EQ(worker.take_failure(), QStringLiteral("could not open port /dev/fake0: busy"));
}

TEST(SerialWorker, SubmitRefusesAFullBacklogAndAStoppingWorker)
{
    auto line = std::make_shared<FakeLine>();
    SerialWorker worker(config(), fake_opener(line));
    // Turns the exception into a value, so that the kind and text of a refusal can be compared,
    // and an accepted request gives nullopt.
    auto error_of = [&](const QByteArray& data) -> std::optional<SerialError> {
        try {
            worker.submit(data);
        } catch (const SerialError& error) {
            return error;
        }
        return std::nullopt;
    };
    // Not started: every request stays queued.
    for (int i = 0; i < MAX_WRITE_REQUESTS; ++i)
        ASSERT_FALSE(error_of("x")) << i;
    std::optional<SerialError> full = error_of("x");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->kind, SerialErrorKind::buffer);
    EXPECT_EQ(full->text(), TEXT_SEND_BACKLOG);

    SerialWorker bytes(config(), fake_opener(line));
    // One byte short of the limit, then one more byte reaches it exactly and is accepted. The
    // limit itself is allowed; the next byte is refused.
    EXPECT_NO_THROW(bytes.submit(QByteArray(MAX_WRITE_BYTES - 1, 'a')));
    EXPECT_NO_THROW(bytes.submit("b"));
    EXPECT_THROW(bytes.submit("c"), SerialError);

    worker.stop();
    // The same call now gives a different kind and text, so a caller can tell a backlog that may
    // drain from a worker that will take no more.
    std::optional<SerialError> stopping = error_of("x");
    ASSERT_TRUE(stopping);
    EXPECT_EQ(stopping->kind, SerialErrorKind::os);
    EXPECT_EQ(stopping->text(), TEXT_STOPPING_SEND);
}

// The event that crosses a backlog limit is still delivered; then the link fails.
TEST(SerialWorker, AnUndeliveredBacklogStopsTheLink)
{
    struct Case {
        const char* name;
        int chunks;
        qsizetype chunk_size;
    };
    // The first case crosses the event count with tiny chunks, the second the byte total with full
    // ones. The extra 50 and 5 chunks leave something unread, which shows that reading stopped.
    const Case cases[] = {
        {"events", MAX_EVENTS + 50, 1},
        {"bytes", static_cast<int>(MAX_EVENT_BYTES / IO_CHUNK) + 5, IO_CHUNK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = std::make_shared<FakeLine>();
        for (int i = 0; i < c.chunks; ++i)
            line->incoming.push_back(QByteArray(c.chunk_size, 'r'));
        SerialWorker worker(config(), fake_opener(line));
        worker.start();  // nobody takes events until the run has ended
        ASSERT_TRUE(worker.wait(20000));
        const std::vector<SerialEvent> events = finish(worker);
        expect_well_formed(events);
        EXPECT_EQ(worker.take_failure(), TEXT_EVENT_BACKLOG);
        const std::vector<SerialEvent> rx = of_kind(events, KIND_RX);
        qsizetype bytes = 0;
        for (const SerialEvent& event : rx)
            bytes += event.data.size();
        // The chunk size of 1 tells the cases apart: the count limit is checked on all events, the
        // byte limit on received data.
        const bool crossed = c.chunk_size == 1 ? static_cast<std::int64_t>(events.size()) > MAX_EVENTS
                                               : bytes > MAX_EVENT_BYTES;
        EXPECT_TRUE(crossed);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[events.size() - 2].kind, KIND_FAILED);
        EXPECT_EQ(events[events.size() - 3].kind, KIND_RX);        // the crossing event itself
        EXPECT_LT(rx.size(), static_cast<std::size_t>(c.chunks));  // reading stopped there
    }
}

// ---- the capture hook ----

struct StoredEvent {
    QString kind;
    QByteArray data;
    Json info;
};

// The rows of a capture file in order. Consecutive "rx" rows are merged:
// how a burst is cut into reads depends on when the reader looks.
std::vector<StoredEvent> stored_events(const QString& path)
{
    sqlite3* db = nullptr;
    std::vector<StoredEvent> rows;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        // SQLite can give back a handle even when the open fails, and that handle still has to be
        // closed.
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT kind, data, info FROM events ORDER BY id", -1, &statement, nullptr);
    // A failed prepare leaves the statement null, and the result is then an empty list that the
    // callers' comparisons reject.
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        StoredEvent row;
        row.kind = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        row.data = QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, 1)),
                              sqlite3_column_bytes(statement, 1));
        const auto* info = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
        // A NULL column counts as an empty object, while text that does not parse becomes a null
        // Json. The two stay distinguishable in a comparison.
        row.info = parse_strict(info ? info : "{}").value_or(Json());
        // Only the data is joined; the info of the first row is kept. Other kinds stay separate,
        // so the order checks still see them one by one.
        if (row.kind == KIND_RX && !rows.empty() && rows.back().kind == KIND_RX)
            rows.back().data += row.data;
        else
            rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Attaches through the marker form, as the instance side does.
class MarkedSource final : public CaptureSource {
public:
    MarkedSource(std::shared_ptr<SerialWorker> worker, std::optional<SerialEvent> marker)
        : _worker(std::move(worker)), _marker(std::move(marker))
    {
    }
    void capture_start(CaptureTask& task, const QString& sid, const Json& metadata) override
    {
        // Hands the stored marker to the worker as the boundary of the capture. A worker used
        // directly as the source, as in start_capture(worker), gets no marker from the test.
        _worker->capture_start(task, sid, metadata, _marker);
    }
    void capture_stop(CaptureTask& task) override { _worker->capture_stop(task); }
    void capture_configuration(const Json& metadata) override { _worker->capture_configuration(metadata); }

private:
    std::shared_ptr<SerialWorker> _worker;
    std::optional<SerialEvent> _marker;
};

class CaptureHook : public testing::Test {
protected:
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    std::shared_ptr<SerialWorker> worker = std::make_shared<SerialWorker>(config(), fake_opener(line));
    QTemporaryDir dir;
    // Built from dir, which must be declared before it. The directory and the capture file are
    // removed when the fixture goes away.
    QString path = dir.filePath(QStringLiteral("c.uartcap"));
    std::vector<SerialEvent> events;

    std::shared_ptr<CaptureTask> start_capture(std::shared_ptr<CaptureSource> source)
    {
        auto task = CaptureTask::create(path,
                                        {{QStringLiteral("s1"), std::move(source), Json{{"baud", 115200}}}});
        task->start();
        // Polls for about five seconds at least and returns in whatever state the task is then.
        // Callers check for "running" themselves before they rely on the capture.
        for (int i = 0; i < 5000 && task->snapshot().state == u"starting"; ++i)
            std::this_thread::sleep_for(1ms);
        return task;
    }
};

TEST_F(CaptureHook, AWriteThatStartedBeforeTheBoundaryIsMarkedAsCrossingIt)
{
    // Holding the write lets the capture begin while it is in progress: it starts before the
    // boundary and completes after it, which is the case to be marked.
    line->hold_writes = true;
    worker->start();
    ASSERT_TRUE(take_until(*worker, KIND_OPENED, events));
    worker->submit("crossing");
    ASSERT_TRUE(line->wait_for_held_write());
    const auto task = start_capture(worker);
    ASSERT_EQ(task->snapshot().state, QStringLiteral("running"));
    line->release_writes();
    ASSERT_TRUE(take_until(*worker, KIND_TX, events));
    line->feed("reply");
    while (received(events).size() < 5)
        ASSERT_TRUE(take_until(*worker, KIND_RX, events));  // a burst may come in two reads
    worker->capture_configuration(Json{{"baud", 9600}});
    worker->capture_configuration(Json{{"baud", 9600}});  // unchanged: not offered again
    finish(*worker);
    // The file is read only after the task reports that it is done, so the last rows have been
    // written.
    ASSERT_TRUE(task->done().wait(10.0));

    const std::vector<StoredEvent> rows = stored_events(path);
    QStringList stored;
    for (const StoredEvent& row : rows)
        stored << row.kind;
    // The opening is missing because the capture was attached after it. The two configuration
    // calls leave one row, since the second changed nothing.
    EXPECT_EQ(stored, (QStringList{"source_start", "tx", "rx", "configuration", "closed", "source_end"}));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].info, (Json{{"baud", 115200}}));
    const Json& tx = rows[1].info;
    EXPECT_EQ(rows[1].data, QByteArray("crossing"));
    EXPECT_EQ(tx["status"], "complete");
    EXPECT_EQ(tx["request_id"], 1);
    EXPECT_EQ(tx["requested_bytes"], 8);
    EXPECT_EQ(tx["confirmed_bytes"], 8);
    EXPECT_TRUE(tx["started"].is_string());
    // The flag tells a reader of the file that part of the 8 bytes may have gone out before the
    // capture began.
    EXPECT_EQ(tx["crosses_start"], true);
    // Collects the keys in stored order, since comparing objects value by value would not show a
    // changed order.
    std::vector<std::string> keys;
    for (const auto& item : tx.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "request_id", "requested_bytes", "confirmed_bytes",
                                              "queued", "started", "queued_mono", "started_mono",
                                              "crosses_start"}));
    EXPECT_EQ(rows[2].data, QByteArray("reply"));
    EXPECT_EQ(rows[3].info, (Json{{"baud", 9600}}));
    EXPECT_EQ(rows[4].info, (Json{{"status", "complete"}, {"message", ""}}));
    EXPECT_EQ(rows[5].info, (Json{{"reason", utf8(SOURCE_CLOSED_REASON)}}));
    EXPECT_EQ(task->snapshot().reason, QStringLiteral("all_sources_closed"));
}

TEST_F(CaptureHook, EventsStampedBeforeAMarkedBoundaryAreLeftOut)
{
    worker->start();
    ASSERT_TRUE(take_until(*worker, KIND_OPENED, events));
    // The marker places the boundary an hour ahead: everything now is earlier.
    SerialEvent marker;
    marker.mono = monotonic_seconds() + 3600;
    marker.when = wall_now();
    const auto task = start_capture(std::make_shared<MarkedSource>(worker, marker));
    ASSERT_EQ(task->snapshot().state, QStringLiteral("running"));
    line->feed("early");
    ASSERT_TRUE(take_until(*worker, KIND_RX, events));
    worker->submit("early too");
    ASSERT_TRUE(take_until(*worker, KIND_TX, events));
    // The capture is stopped before the worker, so the source ends by request and no closed row
    // can follow.
    task->stop();
    ASSERT_TRUE(task->done().wait(10.0));
    finish(*worker);

    const std::vector<StoredEvent> rows = stored_events(path);
    QStringList stored;
    for (const StoredEvent& row : rows)
        stored << row.kind;
    // Both the rx and the tx reached the inbox, as the waits above show, yet neither is in the
    // file. Only the rows that frame the source remain.
    EXPECT_EQ(stored, (QStringList{"source_start", "source_end"}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].info, (Json{{"tx_boundary", "terminal_events"}, {"note", utf8(SOURCE_END_NOTE)}}));
}

TEST_F(CaptureHook, ASecondCaptureOrAStoppedWorkerIsRefused)
{
    worker->start();
    ASSERT_TRUE(take_until(*worker, KIND_OPENED, events));
    const auto first = start_capture(worker);
    ASSERT_EQ(first->snapshot().state, QStringLiteral("running"));
    // Created but never started; it only serves as the task argument of the direct calls below.
    auto second = CaptureTask::create(dir.filePath(QStringLiteral("d.uartcap")),
                                      {{QStringLiteral("s1"), worker, Json::object()}});
    try {
        worker->capture_start(*second, QStringLiteral("s1"), Json::object());
        ADD_FAILURE() << "a second capture was attached";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("采集开始时串口已停止或已有采集任务"));
    }
    first->stop();
    ASSERT_TRUE(first->done().wait(10.0));
    finish(*worker);
    // The first capture has ended, so an occupied slot is no longer the reason. The refusal now
    // comes from the stopped worker.
    EXPECT_THROW(worker->capture_start(*second, QStringLiteral("s1"), Json::object()), SerialError);
}

// ---- end to end on socat pseudo-terminals ----

class PtyWorker : public testing::Test {
protected:
    void SetUp() override
    {
        // A skipped set-up still runs TearDown, and there the worker pointer is null; the check
        // there is needed for this case.
        if (!SocatPair::installed())
            GTEST_SKIP() << "socat is not installed";
        pair.emplace();
        PortConfig cfg;
        cfg.port = pair->port;
        cfg.baud = 115200;
        worker = std::make_unique<SerialWorker>(cfg);
    }
    void TearDown() override
    {
        // A failed assertion can leave a test with its worker running. It is stopped here, before
        // the members are destroyed.
        if (worker && worker->isRunning())
            finish(*worker);
    }

    void start_open()
    {
        worker->start();
        ASSERT_TRUE(take_until(*worker, KIND_OPENED, events));
    }
    QByteArray read_peer(qsizetype size) { return read_fd(pair->peer_fd(), size); }
    void write_peer(const QByteArray& data) { write_fd(pair->peer_fd(), data); }
    // Takes events until `size` bytes were received.
    QByteArray receive(qsizetype size)
    {
        // Takes all waiting events on each try, of whatever kind, so the list stays complete. The
        // result may be longer than asked, which a comparison with the expected bytes would show.
        eventually([&] {
            while (std::optional<SerialEvent> event = worker->inbox.take())
                events.push_back(std::move(*event));
            return received(events).size() >= size;
        });
        return received(events);
    }
    void kill_socat() { pair->kill_socat(); }

    // Declared before the worker, so the worker is gone before the pair.
    std::optional<SocatPair> pair;
    std::unique_ptr<SerialWorker> worker;
    std::vector<SerialEvent> events;
};

TEST_F(PtyWorker, BytesTravelBothWays)
{
    start_open();
    const QByteArray inbound = pattern(256 * 1024);
    // Sent from its own thread so that this one can empty the inbox meanwhile. Left alone, the
    // waiting events could reach the backlog limit and end the link.
    std::thread writer([&] { write_peer(inbound); });
    EXPECT_EQ(receive(inbound.size()), inbound);
    writer.join();

    worker->submit("hello ");
    worker->submit("world");
    EXPECT_EQ(read_peer(11), QByteArray("hello world"));
    events = finish(*worker, std::move(events));
    expect_well_formed(events);
    EXPECT_EQ(of_kind(events, KIND_FAILED).size(), 0u);
}

TEST_F(PtyWorker, AMebibyteWriteGoesOutWholeInSlices)
{
    start_open();
    const QByteArray big = pattern(MAX_WRITE_BYTES);
    QByteArray got;
    // The peer has to be read while the write is going on, or the pseudo-terminal's buffers fill
    // and the write waits. The main thread looks at got only after the join.
    std::thread reader([&] { got = read_peer(big.size()); });
    worker->submit(big);
    // The wait is longer than the default of 10 seconds because a request of the greatest size
    // goes out in many small slices.
    ASSERT_TRUE(take_until(*worker, KIND_TX, events, 60));
    reader.join();
    EXPECT_EQ(got, big);
    EXPECT_EQ(events.back().status, WRITE_COMPLETE);
    EXPECT_EQ(events.back().request->written, big.size());
}

TEST_F(PtyWorker, TheRepeatRunsItsGridForManyPeriods)
{
    start_open();
    std::atomic<bool> reading = true;
    std::thread drain_peer([&] {
        while (reading)
            read_peer(1);
    });
    // Joined however the test ends: a failed assertion returns early.
    const auto joined = qScopeGuard([&] {
        reading = false;
        drain_peer.join();
    });
    // A period a loaded machine keeps: a write that takes a whole period
    // stops a repeat.
    const std::int64_t generation = worker->set_repeat("tick\n", 20);
    std::vector<SerialEvent> tx;
    std::int64_t skipped = 0;
    // Skipped periods count as well, so the loop covers 300 periods of 20 ms, about 6 seconds,
    // however many writes a loaded machine leaves out.
    while (static_cast<std::int64_t>(tx.size()) + skipped < 300) {
        std::optional<SerialEvent> event = worker->inbox.take_wait(5.0);
        ASSERT_TRUE(event) << "the repeat stalled after " << tx.size() << " writes";
        ASSERT_NE(event->kind, KIND_REPEAT_FAILED) << event->data.toStdString();
        if (event->kind == KIND_REPEAT_SKIPPED)
            skipped += event->skipped_periods;
        if (event->kind == KIND_TX)
            tx.push_back(std::move(*event));
    }
    worker->stop_repeat();
    // Every write was due on the grid of the first one, whatever its lateness.
    const double first = *tx.front().request->scheduled_mono;
    for (const SerialEvent& event : tx) {
        EXPECT_EQ(event.request->repeat_generation, generation);
        // Repeat writes get negative ids, which keeps them apart from submitted requests, whose
        // ids count up from 1.
        EXPECT_LT(event.request->id, 0);
        // Measures the distance from the first due time in periods. After one skipped period the
        // next write is due 0.04 s later, which gives 2, still a whole number; a schedule that
        // drifted would give a fraction.
        const double periods = (*event.request->scheduled_mono - first) / 0.02;
        EXPECT_NEAR(periods, std::round(periods), 1e-6);
        // A write may start late but not before its due time.
        EXPECT_GE(*event.request->started_mono, *event.request->scheduled_mono);
    }
}

TEST_F(PtyWorker, ASeriesWritesItsCountAndEndsCompleted)
{
    start_open();
    const QString task = QStringLiteral("0123456789abcdef0123456789abcdef");
    // A period long enough for a loaded machine: a write that takes a whole
    // period, or bytes still in the driver at the next one, fail a series.
    const std::int64_t generation = worker->set_repeat("s", 50, Json{{"codec", "utf-8"}}, std::nullopt, 20,
                                                       task);
    ASSERT_TRUE(take_until(*worker, KIND_SERIES_TERMINAL, events));
    const SerialEvent& end = events.back();
    EXPECT_EQ(end.status, SERIES_COMPLETED) << end.data.toStdString();
    EXPECT_EQ(end.task_id, task);
    EXPECT_EQ(end.repeat_generation, generation);
    ASSERT_TRUE(end.details);
    const std::int64_t scheduled = (*end.details)["scheduled"];
    const std::int64_t skipped = (*end.details)["skipped"];
    // A skipped period uses up one of the 20, and is not made up at the end. With 2 skipped, 18
    // writes are scheduled and the sum is still 20.
    EXPECT_EQ(scheduled + skipped, 20);
    EXPECT_EQ((*end.details)["confirmed"], scheduled);
    const std::vector<SerialEvent> tx = of_kind(events, KIND_TX);
    EXPECT_EQ(static_cast<std::int64_t>(tx.size()), scheduled);
    for (const SerialEvent& event : tx)
        EXPECT_EQ(event.request->metadata["agent_task_id"], utf8(task));
    // The payload is one byte, so the peer must receive as many bytes as there were scheduled
    // writes.
    EXPECT_EQ(read_peer(scheduled).size(), scheduled);
    EXPECT_FALSE(worker->repeat_plan());
}

TEST_F(PtyWorker, ThePeerClosingMidStreamLosesNothingRead)
{
    start_open();
    const QByteArray last = pattern(20000);
    write_peer(last);
    // All bytes are taken before socat is killed, so none can be lost in the pseudo-terminal
    // itself. What follows may add the failure but no further data.
    EXPECT_EQ(receive(last.size()), last);
    kill_socat();
    ASSERT_TRUE(take_until(*worker, KIND_CLOSED, events));
    expect_well_formed(events);
    EXPECT_EQ(received(events), last);
    const std::vector<SerialEvent> failed = of_kind(events, KIND_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(events[events.size() - 2].kind, KIND_FAILED);  // after every byte read
    EXPECT_EQ(worker->take_failure(), QString::fromUtf8(failed[0].data));
}

TEST_F(PtyWorker, StopWhileAWriteWaitsForAStalledPeerIsPrompt)
{
    start_open();
    // Nobody reads the peer: the pseudo-terminal's buffers fill and the write waits.
    const QByteArray big = pattern(MAX_WRITE_BYTES - 64);
    worker->submit(big);
    worker->submit("never sent");
    // Gives the worker time to open, start writing and get stuck. The write is then under way at
    // the stop, so it ends as unknown and not as cancelled.
    std::this_thread::sleep_for(200ms);
    worker->stop();
    ASSERT_TRUE(worker->wait(2000));
    events = finish(*worker, std::move(events));
    expect_well_formed(events);
    const std::vector<SerialEvent> tx = of_kind(events, KIND_TX);
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_EQ(tx[0].status, WRITE_UNKNOWN);
    EXPECT_LT(tx[0].request->written, big.size());
    EXPECT_EQ(tx[1].status, WRITE_CANCELLED);
    EXPECT_EQ(worker->take_failure(), std::nullopt);
}

}  // namespace
}  // namespace nv
