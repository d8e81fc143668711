// A capture file under real concurrency: a writer killed in the middle of a
// transaction, and readers that hold the file while the writer commits.

#include "capture/capture_read.h"
#include "capture/capture_write.h"
#include "capture/plain_source.h"
#include "capture/sqlite_db.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nv {
namespace {

// Returns once the task has left "starting", so that callers can offer data at once. That state
// may also be a failure, and there is no time limit on the wait.
std::shared_ptr<CaptureTask> start_capture(const QString& path, std::int64_t max_bytes = CAPTURE_BYTES)
{
    const auto task = CaptureTask::create(
        path, {{QStringLiteral("s1"), std::make_shared<PlainSource>(), Json{{"name", "COM1"}}}},
        QStringLiteral("all"), max_bytes);
    task->start();
    while (task->snapshot().state == u"starting")
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return task;
}

// Returns whether the task took the event. Tests that count events assert it; the loops that write
// without pause ignore it.
bool offer_rx(CaptureTask& task, const QByteArray& data, std::int64_t sequence)
{
    return task.offer(QStringLiteral("s1"), QStringLiteral("rx"), data, {}, std::nullopt, sequence,
                      {{"status", "complete"}});
}

// The data of event number `n`: its number, then a filler that depends on it.
QByteArray pattern(std::int64_t n, qsizetype size)
{
    // `size` must be at least 16, the width of the number field. For n = 27 the data is "27" with
    // 14 spaces, then the letter b up to `size`, as 27 % 26 is 1. A row can thus be checked from
    // its sequence number alone.
    QByteArray data = QByteArray::number(n).leftJustified(16, ' ');
    data += QByteArray(size - data.size(), static_cast<char>('a' + n % 26));
    return data;
}

// Tests the condition before the clock, so one that already holds returns without sleeping. The
// condition runs many times and may do work of its own, such as reading reports from a pipe.
template <typename Condition>
bool eventually(Condition condition, double seconds = 20.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

QByteArray digest(const QString& file)
{
    // A file that can't be read gives an empty digest, so one that vanished between two calls
    // shows up as a change.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256);
}

// ---- A writer killed mid-transaction ------------------------------------------------

constexpr qsizetype KILL_EVENT_BYTES = 65536;

// The child: records large events as fast as the writer takes them, and
// reports every count of committed events on `report`.
[[noreturn]] void run_doomed_writer(const QString& path, int report)
{
    // Allows a file of 256 MiB, 4096 times the size of one event.
    const auto task = start_capture(path, std::int64_t(256) << 20);
    std::int64_t reported = -1;
    for (std::int64_t n = 0;; ++n) {
        for (;;) {
            // Reports progress before looking at the queue, so the parent hears of commits even
            // while the child waits for room.
            const CaptureSnapshot snapshot = task->snapshot();
            if (snapshot.saved_events != reported) {
                reported = snapshot.saved_events;
                // Eight bytes are well below the size up to which a pipe write is atomic, so the
                // parent never reads half a count. _exit() leaves without running the exit
                // handlers and destructors inherited through the fork.
                if (::write(report, &reported, sizeof reported) != sizeof reported)
                    _exit(3);
            }
            if (!snapshot.error.isEmpty())
                _exit(2);
            // Holds back at 2 * 256 * 65536 bytes, which is 32 MiB waiting. That keeps the writer
            // busy without letting the queue grow without end.
            if (snapshot.queued_bytes < 2 * 256 * KILL_EVENT_BYTES)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        offer_rx(*task, pattern(n, KILL_EVENT_BYTES), n);
    }
}

// True while the journal holds a committed header: the transaction has
// begun writing the database and has not reached its commit.
bool journal_is_hot(const QString& journal)
{
    static const char MAGIC[8] = {'\xd9', '\xd5', '\x05', '\xf9', '\x20', '\xa1', '\x63', '\xd7'};
    // A journal that is missing or shorter than eight bytes counts as not hot. Opening it for
    // reading only leaves its content as it is, which the digests later depend on.
    const int fd = ::open(journal.toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[8] = {};
    const bool hot = ::pread(fd, head, sizeof head, 0) == sizeof head
                     && std::memcmp(head, MAGIC, sizeof MAGIC) == 0;
    ::close(fd);
    return hot;
}

int recovery_folders(const QString& temporary)
{
    return static_cast<int>(
        QDir(temporary).entryList({QStringLiteral("uartcap-recovery-*")}, QDir::Dirs).size());
}

// Sets TMPDIR for the life of a test, so its recovery folders can be counted.
class TemporaryFolder {
public:
    // The old value is saved before the variable is overwritten. The folder is created here
    // because temporary folders can't be made inside one that does not exist.
    explicit TemporaryFolder(const QString& folder) : _old(qgetenv("TMPDIR"))
    {
        QDir().mkpath(folder);
        qputenv("TMPDIR", folder.toUtf8());
    }
    ~TemporaryFolder()
    {
        // qgetenv() gives an empty value for a variable that is not set, so empty means removing
        // it again.
        if (_old.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", _old);
    }

private:
    QByteArray _old;
};

TEST(CaptureRecovery, WriterKilledMidTransactionIsReadThroughACopy)
{
    QTemporaryDir dir;
    const QString temporary = dir.filePath(QStringLiteral("tmp"));
    const TemporaryFolder scope(temporary);
    QString path;
    std::int64_t committed = -1;  // events the child saw committed
    bool caught = false;
    // The kill must land inside a transaction, which is a matter of timing. Each attempt therefore
    // uses a new file, and up to twenty are made.
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        path = dir.filePath(QStringLiteral("killed%1.uartcap").arg(attempt));
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            // Never returns, so the child can't run on into the rest of the test.
            run_doomed_writer(path, report[1]);
        }
        ::close(report[1]);
        ::fcntl(report[0], F_SETFL, O_NONBLOCK);
        // Empties the pipe and keeps the last count. This relies on the read end being
        // non-blocking: with nothing left, read() fails and the loop ends.
        const auto read_reports = [&] {
            std::int64_t count = 0;
            while (::read(report[0], &count, sizeof count) == sizeof count)
                committed = count;
        };
        // Deep enough into the capture that earlier batches are committed.
        committed = -1;
        caught = eventually(
            [&] {
                read_reports();
                return committed >= 200 && journal_is_hot(path + "-journal");
            },
            10.0);
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure that it is gone, and its locks on the file with it,
        // before the journal is looked at again.
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        // Counts sent between the last poll and the kill are still in the pipe; without this read
        // `committed` could be too low.
        read_reports();
        ::close(report[0]);
        // The kill may have come just after the commit; then try again.
        caught = caught && journal_is_hot(path + "-journal");
    }
    ASSERT_TRUE(caught) << "never killed the writer inside a transaction";
    const QString journal = path + "-journal";
    // Taken before the reader opens anything. Rolling the transaction back in place would change
    // the file and use up the journal, and the comparison at the end would show it.
    const QByteArray file_digest = digest(path);
    const QByteArray journal_digest = digest(journal);
    const QDateTime modified = QFileInfo(path).lastModified();

    {
        CaptureReader reader(path);
        EXPECT_TRUE(reader.recovered());
        // The reader works on a copy in the temporary folder but still gives the path it was asked
        // to open.
        EXPECT_EQ(reader.path(), path);
        EXPECT_EQ(recovery_folders(temporary), 1);
        EXPECT_EQ(reader.meta()["state"], "recording");
        EXPECT_FALSE(reader.meta().contains("ended"));

        // The committed events, whole and in order, and nothing half-written.
        RowStream rows = reader.rows();
        // Ids must run from 1 without a gap. They also cover rows that are not received data, so
        // those are counted apart for the byte total.
        std::int64_t expected_id = 1;
        std::int64_t data_rows = 0;
        while (auto row = rows.next()) {
            EXPECT_EQ(row->id, expected_id++);
            if (row->kind == u"rx") {
                EXPECT_EQ(row->data, pattern(row->sequence, KILL_EVENT_BYTES)) << row->id;
                ++data_rows;
            }
        }
        // More than `committed` is allowed, since a commit may have been finished that the child
        // did not live to report.
        EXPECT_GE(expected_id - 1, committed) << "every reported commit is in the file";
        EXPECT_EQ(reader.summary().count, expected_id - 1);
        EXPECT_EQ(reader.summary().bytes, data_rows * KILL_EVENT_BYTES);
    }
    EXPECT_EQ(recovery_folders(temporary), 0) << "the copy goes with the reader";
    EXPECT_EQ(digest(path), file_digest);
    EXPECT_EQ(digest(journal), journal_digest);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
}

// ---- Readers beside a running writer ---------------------------------------------

TEST(CaptureWhileReading, WriterOutwaitsAReaderLongerThanItsBusyTimeout)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("busy.uartcap"));
    const auto task = start_capture(path);
    // The one event is the capture's own; nothing has been offered yet.
    ASSERT_TRUE(eventually([&] { return task->snapshot().saved_events == 1; }));

    // A read transaction holds a shared lock, which keeps every commit out.
    sql::Database reader(path.toStdString(), SQLITE_OPEN_READONLY);
    reader.exec("BEGIN");
    // The query is needed for the lock: in SQLite a plain BEGIN takes none, and the shared lock
    // comes with the first read.
    EXPECT_EQ(reader.query_int("SELECT count(*) FROM events"), 1);
    for (int n = 0; n < 100; ++n)
        ASSERT_TRUE(offer_rx(*task, pattern(n, 100), n));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(task->snapshot().saved_events, 1) << "no commit while the lock is held";
    // Running into the busy timeout must not count as an error: the writer keeps its events and
    // tries again.
    EXPECT_EQ(task->snapshot().error, QString());
    reader.exec("COMMIT");

    // The first event plus the 100 offered while the lock was held.
    ASSERT_TRUE(eventually([&] { return task->snapshot().saved_events == 101; }));
    task->stop();
    ASSERT_TRUE(task->done().wait(10.0));
    EXPECT_EQ(task->snapshot().state, QStringLiteral("completed"));
    EXPECT_EQ(task->snapshot().saved_bytes, task->snapshot().accepted_bytes);
    CaptureReader check(path);
    // Stopping adds one more event to the 101.
    EXPECT_EQ(check.summary().count, 102);
}

TEST(CaptureWhileReading, PausedReadsDoNotHoldTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("live.uartcap"));
    const auto task = start_capture(path);
    for (int n = 0; n < 2000; ++n)
        ASSERT_TRUE(offer_rx(*task, pattern(n, 64), n));
    ASSERT_TRUE(eventually([&] { return task->snapshot().saved_events == 2001; }));

    CaptureReader reader(path);
    RowStream rows = reader.rows();
    ASSERT_TRUE(rows.next().has_value());  // the walk stands inside its first chunk
    // A second reading position in the same reader, moved on 700 times and then left standing like
    // the first.
    DecodedStream decoded = reader.decoded();
    for (int i = 0; i < 700; ++i)
        ASSERT_TRUE(decoded.next().has_value());  // ... and inside a later one

    for (int n = 2000; n < 2100; ++n)
        ASSERT_TRUE(offer_rx(*task, pattern(n, 64), n));
    // 2001 events plus the 100 just offered. They can only be committed if neither paused walk
    // keeps a shared lock between two calls of next().
    EXPECT_TRUE(eventually([&] { return task->snapshot().saved_events == 2101; }))
        << "a paused read kept the writer out";

    // Searching the whole file while the writer goes on fails neither.
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        // Goes on from 2100, the first number not yet used.
        for (int n = 2100; writing; ++n) {
            offer_rx(*task, pattern(n, 64), n);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    {
        // Stops and joins the thread however the block is left. Destroying a thread that is still
        // joinable would end the whole program.
        const auto stop_writing = qScopeGuard([&] {
            writing = false;
            writer.join();
        });
        for (int round = 0; round < 20; ++round) {
            try {
                // The text does not occur in the data, so every search has to go through the whole
                // file while commits keep coming.
                EXPECT_EQ(reader.search(QStringLiteral("never there")), std::nullopt);
            } catch (const CaptureError& error) {
                ADD_FAILURE() << error.text().toStdString();
            }
        }
    }
    // The writing thread has been joined by now, so nothing is offered any more and the accepted
    // and saved bytes can be compared.
    task->stop();
    ASSERT_TRUE(task->done().wait(10.0));
    EXPECT_EQ(task->snapshot().error, QString());
    EXPECT_EQ(task->snapshot().saved_bytes, task->snapshot().accepted_bytes);
}

}  // namespace
}  // namespace nv
