// Capture files made to hurt their reader: format names that are views or
// generated columns, long reads that a cancel or the time limit must stop,
// huge event data read a piece at a time, WAL mode, and hot journals whose
// recovery copies are reused and swept.

#include "capture/capture_read.h"
#include "capture/capture_recovery.h"

#include "capture/capture_file.h"
#include "capture/sqlite_db.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Stands at global scope because GoogleTest finds PrintTo by argument-dependent lookup, which for
// a QString searches the global namespace; inside nv it would be missed and failures would print
// less readable values.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace nv {
namespace {

using namespace std::chrono_literals;

// Both values live in the database header, so a crafted file passes for a capture and the reader
// gets as far as judging its schema.
const char* const FORMAT_MARKS = "PRAGMA application_id = 1430344276; PRAGMA user_version = 1;";
// One source is included because a capture without sources is refused on opening, which would hide
// the error a test is after.
const char* const FORMAT_META_SOURCES = "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                        "CREATE TABLE sources (sid TEXT PRIMARY KEY, metadata TEXT NOT NULL);"
                                        "INSERT INTO sources VALUES ('s1', '{\"name\": \"COM1\"}');";
// The time index is left out, so that a case can give its name to something else; capture_with
// adds the real one. A BLOB column converts nothing, hence text and integers put into data keep
// their own type.
const char* const FORMAT_EVENTS =
    "CREATE TABLE events (id INTEGER PRIMARY KEY, sid TEXT NOT NULL, kind TEXT NOT NULL,"
    " wall TEXT NOT NULL, mono REAL NOT NULL, sequence INTEGER NOT NULL,"
    " data BLOB NOT NULL, info TEXT NOT NULL);";
// Rows without end: any query that reads it never finishes.
const char* const ENDLESS = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r";

// Reports a failed statement and goes on, so the message names the SQL instead of ending the test.
void exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error ? error : "?");
        // sqlite3_exec allocates the message and leaves its release to the caller; on success
        // there is none to free.
        sqlite3_free(error);
    }
}

// A file made by the SQLite C API alone, the way anyone could craft one.
void craft(const QString& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    // A fatal assertion in a helper returns from the helper alone: the calling test would carry on
    // without the file.
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    exec(db, sql);
    // Closing the last connection also checkpoints and removes a write-ahead log, which the WAL
    // test counts on.
    sqlite3_close(db);
}

// Every row is a tx event with status "partial", which a summary counts as a fault. Ids are left
// to SQLite: events_with(3) gives ids 1 to 3 with mono and sequence 1 to 3 as well.
std::string events_with(int count, int data_bytes = 8)
{
    // The LIMIT belongs to the recursive query and caps its total rows, so the recursion ends
    // after count values instead of running on.
    return std::string(FORMAT_EVENTS) + "BEGIN;"
           + "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT " + std::to_string(count)
           + ") INSERT INTO events (sid, kind, wall, mono, sequence, data, info)"
           + " SELECT 's1', 'tx', '2026-03-15T08:05:09.000000+08:00', n, n, randomblob("
           + std::to_string(data_bytes) + "), '{\"status\": \"partial\"}' FROM r; COMMIT;";
}

// A whole, well-formed capture. Statements appended to the returned text run after its rows exist,
// which matters for triggers.
std::string capture_with(int count)
{
    return std::string(FORMAT_MARKS) + FORMAT_META_SOURCES + events_with(count)
           + "CREATE INDEX event_time ON events (mono, id);";
}

// Lets a test compare an error's text and kind with ordinary expectations. Exceptions that are not
// a CaptureError pass through and fail the test.
template <typename Operation>
CaptureError error_of(Operation&& operation)
{
    try {
        operation();
    } catch (const CaptureError& error) {
        return error;
    }
    // The kind here is also that of real refusals, so a caller has to compare the text to tell
    // "nothing thrown" from the error it wants.
    return CaptureError(CaptureErrorKind::value, QStringLiteral("(no error)"));
}

// Sets TMPDIR for the life of a test, so its recovery folders can be counted.
class TemporaryFolder {
public:
    // Has to be made before the first reader of a test; children forked afterwards inherit the
    // changed variable too.
    explicit TemporaryFolder(const QString& folder) : _old(qgetenv("TMPDIR"))
    {
        // The folder must exist before anything can be created in it; mkpath also succeeds when it
        // is already there.
        QDir().mkpath(folder);
        qputenv("TMPDIR", folder.toUtf8());
    }
    // qgetenv answers an empty array for an unset variable, so an empty old value is put back by
    // unsetting.
    ~TemporaryFolder()
    {
        if (_old.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", _old);
    }

private:
    QByteArray _old;
};

class HostileCaptureTest : public ::testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("c.uartcap")) const { return _dir.filePath(name); }
    // Goes with the fixture, after the test body's own readers have been destroyed, and takes the
    // crafted files with it.
    QTemporaryDir _dir;
};

// ---- The schema, checked before any query ---------------------------------------------

TEST_F(HostileCaptureTest, FormatNamesMustBePlainTablesColumnsAndIndexes)
{
    // The view offers each column name of the real table, so queries against it would prepare
    // without error and then run forever. Only a look at the kind of object can refuse it.
    const std::string endless_events =
        std::string("CREATE VIEW events AS SELECT n AS id, 's1' AS sid, 'rx' AS kind, '' AS wall,"
                    " n AS mono, n AS sequence, x'' AS data, '{}' AS info FROM (")
        + ENDLESS + ");";
    // A virtual generated column is computed when it is read: the file stays tiny while one read
    // of data would ask for a billion bytes.
    const std::string generated_data =
        "CREATE TABLE events (id INTEGER PRIMARY KEY, sid TEXT, kind TEXT, wall TEXT, mono REAL,"
        " sequence INTEGER, data BLOB GENERATED ALWAYS AS (zeroblob(1000000000)) VIRTUAL,"
        " info TEXT);";
    struct Case {
        const char* what;
        std::string schema;  // after the format's marks
        QString error;
        // Structural refusals name the offending object and have this kind; the two cases of
        // something missing carry SQLite's own message and override it.
        CaptureErrorKind kind = CaptureErrorKind::value;
    };
    // SQLite compares names without regard to case, so SOURCES stands for sources. Only INTEGER
    // PRIMARY KEY makes a column the row id; INT PRIMARY KEY is an ordinary column with an index
    // of its own, and is refused as events.id.
    const Case cases[] = {
        {"events a view over endless rows", std::string(FORMAT_META_SOURCES) + endless_events,
         QStringLiteral("采集文件结构无效：events")},
        {"meta a view over endless rows",
         std::string("CREATE VIEW meta AS SELECT n AS key, n AS value FROM (") + ENDLESS + ");"
             + "CREATE TABLE sources (sid TEXT, metadata TEXT);" + FORMAT_EVENTS,
         QStringLiteral("采集文件结构无效：meta")},
        {"sources a view in upper case",
         std::string("CREATE TABLE meta (key TEXT, value TEXT);"
                     "CREATE VIEW SOURCES AS SELECT 's1' AS sid, '{}' AS metadata;")
             + FORMAT_EVENTS,
         QStringLiteral("采集文件结构无效：sources")},
        {"data a generated column of a gigabyte", std::string(FORMAT_META_SOURCES) + generated_data,
         QStringLiteral("采集文件结构无效：events.data")},
        {"events without row ids",
         std::string(FORMAT_META_SOURCES)
             + "CREATE TABLE events (id INTEGER PRIMARY KEY, sid, kind, wall, mono, sequence,"
               " data, info) WITHOUT ROWID;",
         QStringLiteral("采集文件结构无效：events")},
        {"ids that are not the row ids",
         std::string(FORMAT_META_SOURCES)
             + "CREATE TABLE events (id INT PRIMARY KEY, sid, kind, wall, mono, sequence, data, info);",
         QStringLiteral("采集文件结构无效：events.id")},
        {"the time index's name on a view",
         std::string(FORMAT_META_SOURCES) + FORMAT_EVENTS + "CREATE VIEW event_time AS " + ENDLESS + ";",
         QStringLiteral("采集文件结构无效：event_time")},
        {"the stream index's name on another table",
         std::string(FORMAT_META_SOURCES) + FORMAT_EVENTS
             + "CREATE TABLE other (x); CREATE INDEX event_stream ON other (x);",
         QStringLiteral("采集文件结构无效：event_stream")},
        {"a column missing",
         std::string(FORMAT_META_SOURCES)
             + "CREATE TABLE events (id INTEGER PRIMARY KEY, sid, kind, wall,"
               " mono, sequence, data);",
         QStringLiteral("no such column: info"), CaptureErrorKind::sqlite},
        {"a table missing", "CREATE TABLE meta (key, value); CREATE TABLE sources (sid, metadata);",
         QStringLiteral("no such table: events"), CaptureErrorKind::sqlite},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file per case, since craft opens an existing database and its CREATE statements
        // would clash with the previous schema.
        const QString file = path(QStringLiteral("case%1.uartcap").arg(n++));
        craft(file, std::string(FORMAT_MARKS) + c.schema);
        const auto started = std::chrono::steady_clock::now();
        // Construction and summary share the lambda, so the refusal may come from either.
        const CaptureError error = error_of([&] { CaptureReader(file).summary(); });
        EXPECT_EQ(error.text(), c.error);
        EXPECT_EQ(error.kind, c.kind);
        // The clock starts after crafting, so the bound covers opening and refusing alone.
        // Actually walking an endless view would hang here instead of failing.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "refused before reading";
    }
    // Triggers and further views beside the format's tables change nothing.
    craft(path(QStringLiteral("extra.uartcap")),
          capture_with(3) + "CREATE VIEW endless AS " + ENDLESS + ";"
              + "CREATE TRIGGER t AFTER INSERT ON events BEGIN SELECT count(*) FROM endless; END;");
    // The three rows went in before the trigger was created; had it existed earlier, the first
    // insert would have started its endless count.
    EXPECT_EQ(CaptureReader(path(QStringLiteral("extra.uartcap"))).summary().count, 3);
}

// ---- The work bound ---------------------------------------------------------------

TEST_F(HostileCaptureTest, CancelAndTimeLimitStopLongStatementsOnEveryConnection)
{
    craft(path(), capture_with(100000));
    std::atomic<bool> cancel{false};
    ReaderOptions options;
    // The callback holds a reference to the flag, which is therefore declared before the reader
    // and outlives it.
    options.cancelled = [&] { return cancel.load(); };
    CaptureReader reader(path(), options);
    EXPECT_EQ(reader.summary().faults, 100000) << "runs while not cancelled";

    cancel = true;
    EXPECT_THROW(reader.summary(), Cancelled);
    // A search reads ahead on connections and threads of its own.
    EXPECT_THROW(reader.search(QStringLiteral("nowhere")), Cancelled);
    cancel = false;
    // A cancel does not stick to the reader: once the callback answers false, the same object
    // searches to the end and reports no match.
    EXPECT_EQ(reader.search(QStringLiteral("nowhere")), std::nullopt) << "usable again";

    // The time limit counts from the opening.
    options.cancelled = nullptr;
    options.time_limit = 300ms;
    CaptureReader limited(path(), options);
    // Taken after the constructor returned, so 400 ms from here is at least 400 ms from the
    // opening and past the limit of 300 ms.
    const auto opened = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - opened < 400ms)
        std::this_thread::sleep_for(10ms);
    // Both calls must fail, as the limit is one span for the reader and does not start anew with
    // an operation.
    EXPECT_EQ(error_of([&] { limited.summary(); }).text(), QStringLiteral("读取采集文件超过时限，已停止"));
    EXPECT_EQ(error_of([&] { limited.search(QStringLiteral("x")); }).text(),
              QStringLiteral("读取采集文件超过时限，已停止"));
}

TEST_F(HostileCaptureTest, ACancelFromAnotherThreadEndsAStatementInFlight)
{
    // Every event is a fault, through a JSON function per row: long enough
    // to be cancelled while it runs.
    craft(path(), capture_with(400000));
    std::atomic<bool> cancel{false};
    std::atomic<int> polls{0};  // only running statements poll
    std::atomic<bool> finished{false};
    ReaderOptions options;
    options.cancelled = [&] {
        ++polls;
        return cancel.load();
    };
    CaptureReader reader(path(), options);
    // Opening may have polled already; starting from zero makes the canceller wait for polls made
    // by summary.
    polls = 0;
    std::thread canceller([&] {
        // Watching finished as well lets the thread end when fewer than five polls come; otherwise
        // the join below would wait forever.
        while (polls < 5 && !finished)
            std::this_thread::yield();
        cancel = true;
    });
    bool cancelled = false;
    // A cancel can land just as a summary ends. The flag stays set, so the next round meets it.
    for (int round = 0; round < 50 && !cancelled; ++round) {
        try {
            reader.summary();
        } catch (const Cancelled&) {
            cancelled = true;
        }
    }
    finished = true;
    canceller.join();
    EXPECT_TRUE(cancelled);
}

// ---- One event's bytes ------------------------------------------------------------

long kibibytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    // A line such as "VmRSS:", a tab and "1234 kB" loses the field name, is trimmed and cut at the
    // space, giving 1234. The field must be passed with its colon.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ')[0].toLong();
    }
    return -1;
}

TEST_F(HostileCaptureTest, AHugeEventIsReadOnlyWhereAsked)
{
    constexpr std::int64_t HUGE = 96LL << 20;
    constexpr std::int64_t AT = 90LL << 20;
    // Event 1 is a blob of 96 MiB, 2 holds text, 3 an integer and 4 an empty blob, so that partial
    // reads meet every kind of value used below.
    craft(path(), std::string(FORMAT_MARKS) + FORMAT_META_SOURCES + FORMAT_EVENTS
                      + "INSERT INTO events VALUES (1, 's1', 'rx', '', 1, 1, zeroblob(" + std::to_string(HUGE)
                      + "), '{}');" + "INSERT INTO events VALUES (2, 's1', 'rx', '', 2, 2, 'text', '{}');"
                      + "INSERT INTO events VALUES (3, 's1', 'rx', '', 3, 3, 4711, '{}');"
                      + "INSERT INTO events VALUES (4, 's1', 'rx', '', 4, 4, x'', '{}');");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_blob* blob = nullptr;
        ASSERT_EQ(sqlite3_blob_open(db, "main", "events", "data", 1, 1, &blob), SQLITE_OK);
        // Incremental writes replace bytes in place and cannot change a blob's length: the event
        // stays 96 MiB with four marked bytes at 90 MiB.
        ASSERT_EQ(sqlite3_blob_write(blob, "MARK", 4, static_cast<int>(AT)), SQLITE_OK);
        sqlite3_blob_close(blob);
        sqlite3_close(db);
    }
    CaptureReader reader(path());
    // Writing 5 to clear_refs restarts the peak of the resident set here.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const bool peak_reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    // The write above may still sit in QFile's buffer; closing flushes it, so the peak restarts
    // before the first measurement.
    clear.close();
    const long before = kibibytes("VmRSS:");
    // Starting two bytes early shows that the offset is exact: two zero bytes must come before the
    // mark.
    const std::optional<EventBytes> piece = reader.event_bytes(1, AT - 2, 4096);
    const long peak = kibibytes("VmHWM:");
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->total, HUGE);
    EXPECT_EQ(piece->bytes.size(), 4096);
    EXPECT_EQ(piece->bytes.left(6), QByteArray("\0\0MARK", 6));
    if (peak_reset) {
        // The allowance of 16 MiB leaves room for caches but not for the event's 96 MiB.
        EXPECT_LT(peak - before, 16 * 1024) << "KiB more than before, for a read of 4 KiB";
    }

    struct Case {
        std::int64_t id, offset, length;
        std::int64_t total;
        QByteArray bytes;
    };
    // A read past the end is cut, and one at or beyond it is empty, while total stays the full
    // length. The integer 4711 counts as its four digits, so offset 3 gives "1".
    const Case cases[] = {
        {1, HUGE - 3, 4096, HUGE, QByteArray(3, '\0')},
        {1, HUGE, 4096, HUGE, {}},
        {1, HUGE + 100, 1, HUGE, {}},
        {2, 1, 2, 4, "ex"},
        {2, 4, 2, 4, {}},
        {3, 0, 4096, 4, "4711"},
        {3, 3, 4096, 4, "1"},
        {4, 0, 10, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "event " << c.id << " from " << c.offset);
        const std::optional<EventBytes> read = reader.event_bytes(c.id, c.offset, c.length);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->total, c.total);
        EXPECT_EQ(read->bytes, c.bytes);
    }
    // An id that does not exist gives no value at all, unlike event 4, whose bytes are merely
    // empty.
    EXPECT_EQ(reader.event_bytes(5, 0, 10), std::nullopt);
}

// ---- WAL mode -----------------------------------------------------------------------

TEST_F(HostileCaptureTest, AFileInWalModeIsRefusedWithoutFilesMadeBesideIt)
{
    // The journal mode is recorded in the file and outlasts the connection, so the reader meets a
    // WAL database.
    craft(path(), std::string("PRAGMA journal_mode = WAL;") + capture_with(3));
    ASSERT_FALSE(QFileInfo::exists(path() + "-wal")) << "closed cleanly";
    const QStringList before = QDir(_dir.path()).entryList(QDir::Files);
    EXPECT_EQ(error_of([&] { CaptureReader reader(path()); }).text(),
              QStringLiteral("采集文件处于 WAL 日志模式，不能只读打开"));
    EXPECT_EQ(QDir(_dir.path()).entryList(QDir::Files), before);
}

// ---- Hot journals -------------------------------------------------------------------

int recovery_folders(const QString& temporary)
{
    // Counts by name alone: the hand-made "uartcap-recovery-young" counts like a real copy.
    return static_cast<int>(
        QDir(temporary).entryList({QStringLiteral("uartcap-recovery-*")}, QDir::Dirs | QDir::Hidden).size());
}

// A capture whose writer died inside a transaction that had reached the
// file: the child writes far more than its cache holds and ends unclosed.
void leave_hot_journal(const QString& path)
{
    craft(path, capture_with(10));
    // A second process is needed because closing a connection here would roll the transaction back
    // and remove the journal.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        // With a cache of two pages, roughly 2 MB of new rows spill into the database before any
        // commit, so the journal is needed to undo them. _exit then skips every cleanup.
        sqlite3_exec(db,
                     "PRAGMA cache_size = 2; BEGIN;"
                     "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT 2000)"
                     " INSERT INTO events (sid, kind, wall, mono, sequence, data, info)"
                     " SELECT 's1', 'rx', '', 100 + n, n, randomblob(1000), '{}' FROM r;",
                     nullptr, nullptr, nullptr);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(QFileInfo::exists(path + "-journal"));
}

TEST_F(HostileCaptureTest, AHotJournalIsCopiedOncePerStateAndReusedByLaterReaders)
{
    const QString temporary = _dir.filePath(QStringLiteral("tmp"));
    const TemporaryFolder scope(temporary);
    // The file now holds ten committed events plus pages of an unfinished insert of 2000 more.
    leave_hot_journal(path());
    const auto folders = [&] {
        return QDir(temporary).entryList({QStringLiteral("uartcap-recovery-*")}, QDir::Dirs);
    };
    {
        // Declared before the readers that use it, so the kept copy outlives them and is dropped
        // at the end of this block.
        RecoveryCopies copies;
        ReaderOptions options;
        options.copies = &copies;
        QStringList first;
        for (int call = 0; call < 3; ++call) {
            CaptureReader reader(path(), options);
            EXPECT_TRUE(reader.recovered());
            EXPECT_EQ(reader.summary().count, 10) << "the committed events only";
            if (call == 0)
                first = folders();
        }
        ASSERT_EQ(first.size(), 1);
        EXPECT_EQ(folders(), first) << "one copy, kept between readers";

        // A changed journal is another state: a new copy replaces the old one.
        QFile journal(path() + "-journal");
        // Extra bytes at the end alter the journal while its earlier records remain, so recovery
        // must still give the ten events.
        ASSERT_TRUE(journal.open(QIODevice::Append));
        journal.write(QByteArray(512, '\0'));
        journal.close();
        {
            CaptureReader reader(path(), options);
            EXPECT_EQ(reader.summary().count, 10);
        }
        ASSERT_EQ(folders().size(), 1);
        EXPECT_NE(folders(), first);
    }
    EXPECT_EQ(recovery_folders(temporary), 0) << "the copies go with their keeper";
    EXPECT_TRUE(QFileInfo::exists(path() + "-journal")) << "the file's own journal stays";
}

TEST_F(HostileCaptureTest, StaleRecoveryFoldersOfKilledReadersAreSwept)
{
    const QString temporary = _dir.filePath(QStringLiteral("tmp"));
    const TemporaryFolder scope(temporary);
    leave_hot_journal(path());

    // A reader killed in the middle of its call leaves its copy behind.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Neither deleted nor closed, and _exit runs no destructors, so its copy remains. The exit
        // status carries the result, as assertions in a child do not reach the parent.
        CaptureReader* reader = new CaptureReader(path());  // never closed
        ::_exit(reader->recovered() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(recovery_folders(temporary), 1);

    // A live reader's copy, and a folder still being made, stay.
    CaptureReader live(path());
    ASSERT_TRUE(QDir(temporary).mkdir(QStringLiteral("uartcap-recovery-young")));
    // The three are the killed child's copy, the live reader's and the hand-made one.
    ASSERT_EQ(recovery_folders(temporary), 3);

    EXPECT_EQ(remove_stale_recovery_copies(temporary), 1);
    EXPECT_EQ(recovery_folders(temporary), 2);
    EXPECT_EQ(live.summary().count, 10);
    // A keeper of copies sweeps when it is made, at a program's start.
    live.close();
    // With the live reader closed and this folder gone, the next killed child leaves exactly one
    // copy for the keeper to sweep.
    ASSERT_TRUE(QDir(temporary).rmdir(QStringLiteral("uartcap-recovery-young")));
    {
        const pid_t again = ::fork();
        ASSERT_GE(again, 0);
        if (again == 0) {
            new CaptureReader(path());
            ::_exit(0);
        }
        ::waitpid(again, &status, 0);
    }
    ASSERT_EQ(recovery_folders(temporary), 1);
    const RecoveryCopies copies;
    EXPECT_EQ(recovery_folders(temporary), 0);
}

}  // namespace
}  // namespace nv
