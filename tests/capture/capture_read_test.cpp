/*
 * Writes small capture files through a builder and checks what a reader makes of them, from
 * opening and decoding through pages, search and cursors to exports. The builder inserts events
 * over SQL, so ids follow the order of insertion while times can be chosen freely; readers then
 * open the same path. Reads are expected in order of (mono, id), and row indexes count the
 * filtered rows from 0, whereas ids normally start at 1. Where rows are stored out of time order,
 * the expected answers come from sorting the events in memory or from a twin file stored in order.
 */
#include "capture/capture_read.h"
#include "file_support.h"

#include "capture/capture_file.h"
#include "capture/sqlite_db.h"
#include "text_rules.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

// Kept out of nv, since the lookup GoogleTest relies on searches QString's own namespace, the
// global one.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace nv {
namespace {

constexpr std::int64_t BASE_US = 1773533109000000;  // 2026-03-15T00:05:09Z
// Seconds east of UTC, 28800 in all, so the base instant reads 08:05:09 in wall texts.
constexpr std::int32_t OFFSET = 8 * 3600;

// The wall text of an event observed `mono` seconds after BASE_US.
std::string wall_at(double mono)
{
    // Rounding instead of truncating keeps a product that falls a hair short of a whole
    // microsecond from losing one. A mono of 2.5 gives 2500000 microseconds after the base.
    return utf8(wall_text({BASE_US + static_cast<std::int64_t>(std::llround(mono * 1e6)), OFFSET}));
}

// Writes capture files row by row, so that every case is exactly as wanted.
class CaptureBuilder {
public:
    // An empty sources object is allowed and writes no source rows, which is how a test gets a
    // file that opening must refuse.
    explicit CaptureBuilder(const QString& path,
                            const Json& sources = Json{{"s1", {{"name", "COM1"}, {"codec", "utf-8"}}}})
        : _db(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
    {
        _db.exec("PRAGMA application_id = 1430344276; PRAGMA user_version = 1;");
        // The reader's own schema is used, including the event_time index that a later test drops.
        _db.exec(CAPTURE_SCHEMA);
        meta("state", "completed");
        meta("format", "uartcap");
        for (const auto& [sid, metadata] : sources.items()) {
            sql::Statement add = _db.prepare("INSERT INTO sources VALUES (?1, ?2)");
            // A named local keeps the text alive until step has run, whether or not binding copies
            // it.
            const std::string text = dump_line(metadata);
            add.bind_text(1, sid);
            add.bind_text(2, text);
            add.step();
        }
    }

    void meta(const std::string& key, const std::string& value)
    {
        // Replacing lets a test set a key the constructor has already written.
        sql::Statement put = _db.prepare("INSERT OR REPLACE INTO meta VALUES (?1, ?2)");
        put.bind_text(1, key);
        put.bind_text(2, value);
        put.step();
    }

    // Monotonic times count up by one second unless given.
    std::int64_t add(const std::string& sid, const std::string& kind, const QByteArray& data = {},
                     const Json& info = Json::object(), std::optional<double> mono = std::nullopt)
    {
        // The argument of value_or is evaluated even when a time is given, so the counter moves on
        // with every call: after one event with an explicit time, the next one without gets 2.0.
        const double at = mono.value_or(_mono += 1.0);
        const std::string wall = wall_at(at);
        const std::string text = dump_line(info);
        // The sequence is 0 throughout, so no test here can lean on it for order.
        sql::Statement add = _db.prepare("INSERT INTO events (sid, kind, wall, mono, sequence, data, info)"
                                         " VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6)");
        add.bind_text(1, sid);
        add.bind_text(2, kind);
        add.bind_text(3, wall);
        add.bind(4, at);
        add.bind_blob(5, data);
        add.bind_text(6, text);
        add.step();
        // The row id SQLite chose, for tests that later damage or look up this very event.
        return sqlite3_last_insert_rowid(_db.handle());
    }
    std::int64_t rx(const QByteArray& data, const std::string& sid = "s1")
    {
        // A complete status keeps plain data events out of the fault count.
        return add(sid, "rx", data, {{"status", "complete"}});
    }
    std::int64_t tx(const QByteArray& data, const std::string& sid = "s1")
    {
        return add(sid, "tx", data, {{"status", "complete"}});
    }

    // For transactions around many inserts, and for damage that add could not produce.
    void exec(const char* sql) { _db.exec(sql); }

private:
    sql::Database _db;
    // Raised before use, so the first event without a given time is at 1.0 and event n of a plain
    // file at n.
    double _mono = 0;
};

class CaptureReaderTest : public ::testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("c.uartcap")) const { return _dir.filePath(name); }

    // Opens a reader of its own and walks the stream to its end. Under "auto" the character set
    // comes from the source and its configuration events; another name overrides both.
    std::vector<DecodedRow> decoded(const QString& codec = QStringLiteral("auto"),
                                    const ReadFilter& filter = {}) const
    {
        CaptureReader reader(path());
        DecodedStream stream = reader.decoded(filter, codec);
        std::vector<DecodedRow> rows;
        while (auto row = stream.next())
            rows.push_back(std::move(*row));
        return rows;
    }

    // Each call opens the file anew, so a test may change it between searches. The answer is the
    // index of the row where the match begins, or nothing.
    std::optional<std::int64_t> search(const QString& query, bool hex = false, std::int64_t start = 0) const
    {
        SearchOptions options;
        options.hex_query = hex;
        options.start = start;
        return CaptureReader(path()).search(query, options);
    }

    // Turns a refusal into text that can be compared; other exceptions escape and fail the test.
    template <typename Operation>
    static QString error_of(Operation&& operation)
    {
        try {
            operation();
        } catch (const CaptureError& error) {
            return error.text();
        }
        return QStringLiteral("(no error)");
    }

    QTemporaryDir _dir;
};

// ---- Opening -----------------------------------------------------------------------

TEST_F(CaptureReaderTest, OpeningRefusesWhatIsNoCaptureFile)
{
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
        QString error;  // empty: SQLite's own text
    };
    // The returned function keeps a pointer to the SQL, which is sound because callers pass string
    // literals.
    const auto plain_db = [](const char* sql) {
        return [sql](const QString& file) {
            // A name before :: is looked up among namespaces and types, so the captured variable
            // sql does not hide the namespace sql.
            sql::Database db(file.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            db.exec(sql);
        };
    };
    // The cases go from no file at all to a database with the right marks and one wrong detail, so
    // every check made on opening is met in turn by something that passed the earlier ones.
    const Case cases[] = {
        {"missing", [](const QString&) {}, QStringLiteral("采集文件不存在")},
        {"a folder", [](const QString& file) { QDir().mkdir(file); }, QStringLiteral("采集文件不存在")},
        {"text",
         [](const QString& file) {
             QFile text(file);
             text.open(QIODevice::WriteOnly);
             // Larger than a database header, so SQLite has bytes to judge and finds no database
             // in them; the local file object flushes them when it goes.
             text.write(QByteArray(5000, 'x'));
         },
         QString()},
        {"foreign database", plain_db("CREATE TABLE t (x)"), QStringLiteral("不是原始采集文件")},
        {"later version", plain_db("PRAGMA application_id = 1430344276; PRAGMA user_version = 2;"),
         QStringLiteral("不支持此采集文件版本")},
        {"no events table", plain_db("PRAGMA application_id = 1430344276; PRAGMA user_version = 1;"),
         QString()},
        {"no sources", [](const QString& file) { CaptureBuilder(file, Json::object()); },
         QStringLiteral("采集来源信息无效")},
        {"source metadata not an object",
         [](const QString& file) {
             CaptureBuilder(file, Json{{"s1", Json::array()}});
         },
         QStringLiteral("采集来源信息无效")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = path(QStringLiteral("case%1.uartcap").arg(n++));
        c.make(file);
        try {
            CaptureReader reader(file);
            ADD_FAILURE() << "opened";
        } catch (const CaptureError& error) {
            // Texts made by SQLite may vary with its version, so for those cases the kind of error
            // is checked instead.
            if (c.error.isEmpty())
                EXPECT_EQ(error.kind, CaptureErrorKind::sqlite) << error.text().toStdString();
            else
                EXPECT_EQ(error.text(), c.error);
        }
    }
}

TEST_F(CaptureReaderTest, TruncatedFileGivesSqliteErrors)
{
    {
        CaptureBuilder build(path());
        // One transaction for the whole loop; otherwise every insert would commit, and sync, by
        // itself.
        build.exec("BEGIN");
        for (int i = 0; i < 3000; ++i)
            build.rx(QByteArray(100, 'x'));
        build.exec("COMMIT");
    }
    QFile file(path());
    // The header still describes the full size, while the later pages are gone.
    ASSERT_TRUE(file.resize(file.size() / 2));
    int failures = 0;
    try {
        CaptureReader reader(path());
        // Which reads hit a lost page depends on the layout, so none is required to fail; a
        // failure must be SQLite's, and failures are counted.
        const auto fails = [&](auto&& operation) {
            try {
                operation();
            } catch (const CaptureError& error) {
                EXPECT_EQ(error.kind, CaptureErrorKind::sqlite) << error.text().toStdString();
                ++failures;
            }
        };
        fails([&] { reader.summary(); });
        fails([&] { reader.page(2999); });
        fails([&] { reader.search(QStringLiteral("y")); });
        fails([&] { reader.events_after(Json{{"mono", 2000.0}, {"id", 2000}}, 100); });
    } catch (const CaptureError& error) {
        // Opening itself may already touch a lost page, which counts as a failure like the others.
        EXPECT_EQ(error.kind, CaptureErrorKind::sqlite) << error.text().toStdString();
        ++failures;
    }
    EXPECT_GT(failures, 0);
}

TEST_F(CaptureReaderTest, OpensPathsWithUriCharacters)
{
    // In a URI a question mark ends the path, a hash starts the fragment and %41 reads as the
    // letter A, so a name passed on unescaped would lead to another file.
    ASSERT_TRUE(QDir(_dir.path()).mkpath(QStringLiteral("a?b#c%41 d")));
    const QString file = _dir.filePath(QStringLiteral("a?b#c%41 d/x?.uartcap"));
    CaptureBuilder(file).rx("hi");
    CaptureReader reader(file);
    EXPECT_EQ(reader.summary().count, 1);
    EXPECT_EQ(reader.path(), file);
}

TEST_F(CaptureReaderTest, SummaryCountsEventsBytesAndFaults)
{
    // The sources are given as s1 before s0, so that the summary's order can be told from a sorted
    // one.
    CaptureBuilder build(path(), Json{{"s1", {{"name", "A"}}}, {"s0", {{"name", "B"}}}});
    build.rx("abc");
    build.tx("de", "s0");
    build.add("s1", "tx", "f", {{"status", "partial"}});
    // A status that is present but null counts as a fault, while the next event, without the key,
    // does not.
    build.add("s1", "tx", "", {{"status", nullptr}});
    build.add("s1", "tx", "", {{"other", 1}});  // no status: no fault
    for (const char* kind : {"failed", "repeat_failed", "repeat_skipped", "send_rejected", "opened"})
        build.add("s1", kind);
    build.add("s1", "series_terminal", {}, {{"status", "failed"}});
    build.add("s1", "series_terminal", {}, {{"status", "unknown"}});
    build.add("s1", "series_terminal", {}, {{"status", "completed"}});
    const CaptureSummary summary = CaptureReader(path()).summary();
    EXPECT_EQ(summary.count, 13);
    // Three bytes of "abc", two of "de" and one of "f".
    EXPECT_EQ(summary.bytes, 6);
    // The partial and the null status make two, the four failure kinds without "opened" make six,
    // and the failed and unknown series make eight.
    EXPECT_EQ(summary.faults, 8);
    EXPECT_EQ(summary.meta["state"], "completed");
    EXPECT_EQ(dump_line(summary.sources), "{\"s1\": {\"name\": \"A\"}, \"s0\": {\"name\": \"B\"}}");
}

TEST_F(CaptureReaderTest, CloseIsIdempotentAndEndsTheReader)
{
    CaptureBuilder(path()).rx("x");
    CaptureReader reader(path());
    reader.close();
    // A second close must do nothing, so callers need not track whether the reader is still open.
    reader.close();
    EXPECT_EQ(error_of([&] { reader.summary(); }), QStringLiteral("采集文件已关闭"));
}

// ---- Rows --------------------------------------------------------------------------

TEST_F(CaptureReaderTest, RowsFollowMonotonicTimeAndTheFilter)
{
    CaptureBuilder build(path(), Json{{"s1", Json::object()}, {"s2", Json::object()}});
    build.add("s1", "rx", "late", {}, 5.0);
    build.add("s2", "tx", "early", {}, 1.0);
    build.add("s1", "opened", {}, {}, 3.0);
    build.add("s2", "rx", "tie", {}, 1.0);  // same time: id decides
    const auto ids = [&](const ReadFilter& filter) {
        CaptureReader reader(path());
        RowStream rows = reader.rows(filter);
        std::vector<std::int64_t> out;
        while (auto row = rows.next())
            out.push_back(row->id);
        return out;
    };
    // Ids 2 and 4 share the time 1.0 and come in id order, followed by 3 at time 3.0 and 1 at time
    // 5.0.
    EXPECT_EQ(ids({}), (std::vector<std::int64_t>{2, 4, 3, 1}));
    // The direction separates rx from tx only: the "opened" event, id 3, is neither and passes.
    EXPECT_EQ(ids({QString(), QStringLiteral("rx")}), (std::vector<std::int64_t>{4, 3, 1}));
    // Source s1 has no tx event, so its "opened" event is all that is left.
    EXPECT_EQ(ids({QStringLiteral("s1"), QStringLiteral("tx")}), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(error_of([&] { ids({QString(), QStringLiteral("both")}); }), QStringLiteral("方向无效"));
}

TEST_F(CaptureReaderTest, RowsWalkManyChunks)
{
    CaptureBuilder build(path());
    build.exec("BEGIN");
    // Seven distinct times for a thousand rows put chunk borders inside runs of equal times; going
    // on from the time alone would skip or repeat rows.
    for (int i = 0; i < 1000; ++i)
        build.add("s1", "rx", QByteArray::number(i), {}, 1000.0 - i % 7);  // many equal times
    // Its time is 1001.0, as the builder's counter also moved for the thousand explicit times, so
    // this row comes last.
    build.add("s1", "rx", QByteArray(5000, 'L'));                          // fetched alone
    build.exec("COMMIT");
    CaptureReader reader(path());
    RowStream rows = reader.rows();
    std::vector<std::pair<double, std::int64_t>> order;
    QByteArray large;
    while (auto row = rows.next()) {
        order.emplace_back(row->mono, row->id);
        if (row->length == 5000)
            large = row->data;
    }
    ASSERT_EQ(order.size(), 1001u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // In a sorted list equal neighbours are the sole form duplicates can take; with the count
    // above, this proves that no row was lost or given twice.
    EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
    EXPECT_EQ(large, QByteArray(5000, 'L'));
}

// Events over 4 KiB are read by id and end their chunk once it holds
// 1 MiB: walks and searches (which read ahead on a thread) still see every
// byte, in order, and a bad row fails a search as it fails a walk.
TEST_F(CaptureReaderTest, LargeEventsCutChunksWithoutLosingBytes)
{
    constexpr int EVENTS = 600;  // about 3 MB: several chunks cut by size
    // The five digits put over the start make each payload unique and keep its size: event 0
    // starts with 10000, event 555 with 10555. The filler has no digits, so a number is found in
    // its own event alone.
    const auto event = [](int i) {
        QByteArray data(5000, static_cast<char>('a' + i % 26));
        data.replace(0, 5, QByteArray::number(10000 + i));
        return data;
    };
    {
        CaptureBuilder build(path());
        build.exec("BEGIN");
        for (int i = 0; i < EVENTS; ++i)
            build.rx(event(i));
        build.exec("COMMIT");
    }
    CaptureReader reader(path());
    RowStream rows = reader.rows();
    int n = 0;
    for (; auto row = rows.next(); ++n) {
        // Stops at a surplus row before comparing it with an event that was never written.
        ASSERT_LT(n, EVENTS);
        ASSERT_EQ(row->data, event(n)) << "event " << n;
    }
    EXPECT_EQ(n, EVENTS);

    EXPECT_EQ(search(QStringLiteral("10555")), 555);
    // Event 399 is filled with "j", so the needle is "jjj10400": three bytes from one row and five
    // from the next.
    const QByteArray across = event(399).right(3) + event(400).left(5);
    EXPECT_EQ(search(QString::fromLatin1(across)), 399) << "a match across two large events";
    // The match begins in row 399, before the start, so its second half in row 400 must not count.
    EXPECT_EQ(search(QString::fromLatin1(across), false, 400), std::nullopt);
    EXPECT_EQ(search(QStringLiteral("nowhere")), std::nullopt);

    sql::Database(path().toStdString(), SQLITE_OPEN_READWRITE)
        .exec("UPDATE events SET data = 'text' WHERE id = 501");  // event 500
    CaptureReader broken(path());
    EXPECT_EQ(error_of([&] { broken.search(QStringLiteral("nowhere")); }),
              QStringLiteral("采集字节字段无效"));
    // The row before the damaged one still answers, so the error appears only when the walk needs
    // the bad row.
    EXPECT_EQ(broken.search(QStringLiteral("10499")), 499) << "rows before it are searched";
    // Counting does not inspect the type of data, so the damaged row is still counted.
    EXPECT_EQ(broken.summary().count, EVENTS);
}

TEST_F(CaptureReaderTest, RowsRefuseBadDataAndInfo)
{
    struct Case {
        const char* what;
        const char* sql;
        QString error;
    };
    // 1048577 is one byte over 1 MiB. Text is tried both short and at 5000 characters, because
    // large events are fetched by another route. The JSON error is not pinned to a wording.
    const Case cases[] = {
        {"data over 1 MiB", "UPDATE events SET data = zeroblob(1048577)",
         QStringLiteral("采集记录长度超出支持范围")},
        {"data as text", "UPDATE events SET data = 'abc'", QStringLiteral("采集字节字段无效")},
        {"large data as text", "UPDATE events SET data = printf('%.*c', 5000, 'x')",
         QStringLiteral("采集字节字段无效")},
        {"info not JSON", "UPDATE events SET info = '{oops'", QString()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = path(QStringLiteral("r%1.uartcap").arg(n++));
        CaptureBuilder build(file);
        build.rx("x");
        // Outside a transaction the change commits at once, so the reader opened next sees it
        // while the builder is still alive.
        build.exec(c.sql);
        CaptureReader reader(file);
        const QString error = error_of([&] { reader.rows().next(); });
        if (c.error.isEmpty())
            EXPECT_NE(error, QStringLiteral("(no error)"));
        else
            EXPECT_EQ(error, c.error);
        // A failed operation leaves the reader usable.
        EXPECT_EQ(reader.summary().count, 1);
    }
    // An exact 1 MiB event is still read.
    CaptureBuilder(path()).rx(QByteArray(MAX_PAYLOAD, 'm'));
    // The limit itself is allowed: 1048576 bytes pass where one more was refused above.
    EXPECT_EQ(CaptureReader(path()).rows().next()->length, MAX_PAYLOAD);
}

// ---- Decoding ----------------------------------------------------------------------

TEST_F(CaptureReaderTest, SplitCharactersComeOutWholeWithTheirOrigin)
{
    CaptureBuilder build(path());
    build.rx("a\xE4\xB8");  // 中 = E4 B8 AD
    // The literal is split because b is a hex digit: written together, the escape would swallow
    // it.
    build.rx("\xAD"
             "b");
    build.rx("c");
    const auto rows = decoded();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text, QStringLiteral("a"));
    EXPECT_EQ(rows[0].text_first_origin, 0);
    EXPECT_EQ(rows[1].text, QStringLiteral("中b"));
    // The row's first character began with the two bytes of row 0, so its origin is 0 though it
    // comes out in row 1.
    EXPECT_EQ(rows[1].text_first_origin, 0);
    EXPECT_EQ(rows[2].text_first_origin, 2);
    EXPECT_EQ(rows[1].name, QStringLiteral("COM1"));
    EXPECT_EQ(search(QStringLiteral("中")), 0);
    // Starting at row 1 leaves the character out, since it began before the start.
    EXPECT_EQ(search(QStringLiteral("中"), false, 1), std::nullopt);
    EXPECT_EQ(search(QStringLiteral("bc")), 1);
    EXPECT_EQ(search(QStringLiteral("中bc")), 0) << "a match from a tail begins where its character did";
    EXPECT_EQ(search(QStringLiteral("中bc"), false, 1), std::nullopt);
}

TEST_F(CaptureReaderTest, Utf16WaitsForTwoBytesAndHonoursAByteOrderMark)
{
    {
        CaptureBuilder build(path(), Json{{"s1", {{"codec", "utf-16"}}}, {"s2", {{"codec", "utf-16"}}}});
        build.rx("A");  // first half of "A\0"
        // The length is given since the bytes contain zeros. The first zero completes the "A" of
        // the row before, and "B" follows with its own.
        build.rx(QByteArray("\0B\0", 3));
        // FE FF marks big-endian, so 00 43 reads as "C"; the other source has no mark and is read
        // little-endian.
        build.rx(QByteArray("\xFE\xFF\0C", 4), "s2");  // big-endian by its mark
    }
    const auto rows = decoded();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text, QString());
    EXPECT_TRUE(rows[0].spans.empty());
    // A row that holds only half a character yields neither text nor an origin.
    EXPECT_EQ(rows[0].text_first_origin, std::nullopt);
    EXPECT_EQ(rows[1].text, QStringLiteral("AB"));
    EXPECT_EQ(rows[1].text_first_origin, 0);
    EXPECT_EQ(rows[2].text, QStringLiteral("C"));
    EXPECT_EQ(rows[2].name, QStringLiteral("s2")) << "no name: the session id";
}

TEST_F(CaptureReaderTest, CharacterSetChangeResetsTheStreamsUnderAuto)
{
    {
        CaptureBuilder build(path());
        build.rx("x\xE4");  // an unfinished UTF-8 character
        build.add("s1", "configuration", {}, {{"name", "新名"}, {"codec", "gbk"}});
        build.rx("\xD6\xD0");  // 中 in GBK
    }
    const auto rows = decoded();
    ASSERT_EQ(rows.size(), 3u);
    // The held E4 belongs to the old character set and is dropped here, so it cannot spoil the GBK
    // bytes that follow.
    EXPECT_TRUE(rows[1].stream_reset);
    EXPECT_EQ(rows[2].text, QStringLiteral("中"));
    EXPECT_EQ(rows[2].text_first_origin, 2);
    EXPECT_EQ(rows[2].name, QStringLiteral("新名"));

    const auto explicit_rows = decoded(QStringLiteral("utf-8"));
    // With a character set named by the caller, the configuration event changes nothing and the
    // held byte stays.
    EXPECT_FALSE(explicit_rows[1].stream_reset);
    EXPECT_EQ(explicit_rows[2].text, QString::fromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD"))
        << "the held E4 and D6 are bad UTF-8; D0 may still begin a character";
    // The first replacement character stands for the E4 held since row 0.
    EXPECT_EQ(explicit_rows[2].text_first_origin, 0);

    const auto error = [&](const QString& codec) { return error_of([&] { decoded(codec); }); };
    EXPECT_EQ(error(QStringLiteral("latin-9")), QStringLiteral("不支持的字符集：latin-9"));
}

TEST_F(CaptureReaderTest, ReconnectionAndFailureEndTheStream)
{
    {
        CaptureBuilder build(path());
        build.rx("a\xE4\xB8");
        build.add("s1", "source_end");
        build.add("s1", "source_start");
        build.rx("\xAD"
                 "z");
    }
    const auto rows = decoded();
    // The two bytes held before the reconnection are gone, so AD has no beginning and becomes a
    // replacement character.
    EXPECT_EQ(rows[3].text, QString::fromUtf8("\xEF\xBF\xBDz"));
    EXPECT_EQ(rows[3].text_first_origin, 3);
    // The three bytes lie in the file in this order, but the connection ended between them, so the
    // byte search must not join them either.
    EXPECT_EQ(search(QStringLiteral("E4 B8 AD"), true), std::nullopt);
    EXPECT_EQ(search(QStringLiteral("B8 AD"), true), std::nullopt);
    EXPECT_EQ(search(QStringLiteral("AD 7A"), true), 3);
}

TEST_F(CaptureReaderTest, SplitEscapeSequenceStylesTheNextChunk)
{
    {
        CaptureBuilder build(path());
        build.rx("A\x1B[3");
        build.rx("1mB");
        build.tx("C");  // the other direction keeps its own style
    }
    const auto rows = decoded();
    ASSERT_EQ(rows[0].spans.size(), 1u);
    EXPECT_EQ(rows[0].spans[0].text, QStringLiteral("A"));
    // The text keeps the raw escape bytes, whereas the spans above hold just what is to be
    // displayed.
    EXPECT_EQ(rows[0].text, QStringLiteral("A\x1B[3"));
    ASSERT_EQ(rows[1].spans.size(), 1u);
    EXPECT_EQ(rows[1].spans[0].text, QStringLiteral("B"));
    // Parameter 31 arrived as "3" and "1" in two rows; the parser has to carry the half sequence
    // over to choose colour 1.
    EXPECT_EQ(rows[1].spans[0].style.fg_index, 1);
    EXPECT_EQ(rows[2].spans[0].style, Style{});
    EXPECT_EQ(search(QStringLiteral("AB")), 0) << "text search sees the spans, not the escapes";
}

// ---- Pages -------------------------------------------------------------------------

TEST_F(CaptureReaderTest, PagesHoldAtMost150RowsAnd4MiB)
{
    {
        CaptureBuilder build(path());
        build.exec("BEGIN");
        for (int i = 0; i < 200; ++i)
            build.rx(QByteArray::number(i));
        build.exec("COMMIT");
    }
    CaptureReader reader(path());
    CapturePage page = reader.page();
    EXPECT_EQ(page.rows.size(), 150u);
    EXPECT_EQ(page.total, 200);
    // The offset counts rows, so the second page of 200 starts at 150 and has the 50 that are
    // left.
    page = reader.page(150);
    ASSERT_EQ(page.rows.size(), 50u);
    EXPECT_EQ(page.rows[0].text, QStringLiteral("150"));
    EXPECT_EQ(page.offset, 150);
    EXPECT_TRUE(reader.page(500).rows.empty());

    const QString big = path(QStringLiteral("big.uartcap"));
    {
        CaptureBuilder build(big);
        // Five events of 1 MiB each, filled with "a" to "e", pass the size limit long before the
        // row limit.
        for (int i = 0; i < 5; ++i)
            build.rx(QByteArray(MAX_PAYLOAD, 'a' + i));
    }
    CaptureReader large(big);
    // Four events make exactly 4 MiB and still fit; the fifth opens the next page.
    EXPECT_EQ(large.page().rows.size(), 4u);
    page = large.page(4);
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0].data, QByteArray(MAX_PAYLOAD, 'e'));
}

TEST_F(CaptureReaderTest, PageRowsCutTextAndSpansToPreviewLength)
{
    // 4095 characters, then a character outside the BMP, then more styled text.
    const QByteArray head(4095, 'h');
    {
        CaptureBuilder build(path());
        // The emoji is character 4096 but takes two UTF-16 units, 4096 and 4097. A cut by units
        // would split the pair, so the preview must count characters.
        build.rx(head
                 + "\xF0\x9F\x98\x80"
                   "\x1B[1mtail");
        build.rx("short");
    }
    const CapturePage page = CaptureReader(path()).page();
    const DecodedRow& row = page.rows[0];
    EXPECT_TRUE(row.text_truncated);
    EXPECT_EQ(row.text, QString::fromUtf8(head + "\xF0\x9F\x98\x80"));
    // The bold "tail" lies beyond the cut, so its span disappears with it.
    ASSERT_EQ(row.spans.size(), 1u);
    EXPECT_EQ(row.spans[0].text, row.text);
    EXPECT_FALSE(page.rows[1].text_truncated);
}

// ---- Search ------------------------------------------------------------------------

TEST_F(CaptureReaderTest, SearchFindsMatchesAcrossChunksOfOneStream)
{
    {
        CaptureBuilder build(path(), Json{{"s1", Json::object()}, {"s2", Json::object()}});
        build.rx("xxAB");      // 0
        build.rx("CDxx");      // 1
        build.tx("ABCD");      // 2: the other direction
        build.rx("AB", "s2");  // 3
        build.rx("xABCD");     // 4
        build.rx("CD", "s2");  // 5
    }
    // Rows 0 and 1 give "xxABCDxx" in one stream, and the match is reported at the row holding its
    // first byte.
    EXPECT_EQ(search(QStringLiteral("41 42 43 44"), true), 0);
    // The match from row 0 lies before the start and row 1 has just its end, so the tx row 2 is
    // next.
    EXPECT_EQ(search(QStringLiteral("41424344"), true, 1), 2);
    EXPECT_EQ(search(QStringLiteral("ABCD"), false, 3), 4);
    EXPECT_EQ(search(QStringLiteral("ABCD"), false, 5), std::nullopt);
    // B ends row 0 and C begins row 1.
    EXPECT_EQ(search(QStringLiteral("BC")), 0);
    EXPECT_EQ(search(QStringLiteral("xx")), 0);
    EXPECT_EQ(search(QStringLiteral("xx"), false, 1), 1);
    EXPECT_EQ(search(QStringLiteral("DxxxA")), 1) << "rows of other streams between do not matter";
    EXPECT_EQ(search(QStringLiteral("xxABCDxxxABCD")), 0) << "a match may span many chunks";
    EXPECT_EQ(search(QStringLiteral("ABAB")), std::nullopt) << "never two streams";
    EXPECT_EQ(search(QStringLiteral("Dx")), 1);

    SearchOptions only_s2;
    only_s2.filter.source = QStringLiteral("s2");
    // Filtered to s2, rows 3 and 5 become 0 and 1, and their bytes "AB" and "CD" join to contain
    // the needle.
    EXPECT_EQ(CaptureReader(path()).search(QStringLiteral("BC"), only_s2), 0)
        << "indexes count the filtered rows";
    only_s2.start = 1;
    EXPECT_EQ(CaptureReader(path()).search(QStringLiteral("BC"), only_s2), std::nullopt);
}

TEST_F(CaptureReaderTest, AStreamEndOfOneSourceLeavesTheOthersTailAlone)
{
    {
        CaptureBuilder build(path(), Json{{"s1", Json::object()}, {"s2", Json::object()}});
        build.rx("AB");             // 0
        build.rx("AB", "s2");       // 1
        build.add("s2", "failed");  // 2
        build.rx("CD");             // 3
        build.rx("CD", "s2");       // 4
        build.add("s1", "failed");  // 5
        build.rx("EF");             // 6
    }
    // Runs the same expectations on raw bytes and on decoded text, as both must keep a tail per
    // stream and end it at the same events.
    for (const bool hex : {false, true}) {
        SCOPED_TRACE(hex ? "hex" : "text");
        const QString abcd = hex ? QStringLiteral("41 42 43 44") : QStringLiteral("ABCD");
        const QString cdef = hex ? QStringLiteral("43 44 45 46") : QStringLiteral("CDEF");
        // Rows 0 and 3 join although the failure of s2 lies between them.
        EXPECT_EQ(search(abcd, hex), 0);
        EXPECT_EQ(search(abcd, hex, 1), std::nullopt) << "s2's stream ended between its chunks";
        EXPECT_EQ(search(cdef, hex), std::nullopt) << "s1's stream ended between its chunks";
    }
}

TEST_F(CaptureReaderTest, SearchOfTheEscapedForm)
{
    CaptureBuilder(path()).rx("OK\r\n");
    SearchOptions options;
    options.invisible = true;
    CaptureReader reader(path());
    // In this form a carriage return is the two characters backslash and r, so the needle is K
    // followed by four more characters.
    EXPECT_EQ(reader.search(QStringLiteral("K\\r\\n"), options), 0);
    // A real control character finds nothing in the escaped form, though the next check finds it
    // in the plain text.
    EXPECT_EQ(reader.search(QStringLiteral("K\r"), options), std::nullopt);
    EXPECT_EQ(reader.search(QStringLiteral("K\r")), 0);
}

TEST_F(CaptureReaderTest, SearchRefusesBadNeedles)
{
    CaptureBuilder(path()).rx("x");
    const QString too_long_error = QStringLiteral("查找内容不能为空，且最多五百一十二字节或字符");
    struct Case {
        QString query;
        bool hex;
        bool refused_as_needle;  // else refused as hex
    };
    // 513 is one over the limit, in characters for text and in bytes for hex. Blank hex counts as
    // empty. A lone digit, a byte split by a space and letters beyond f fail as hex instead.
    const Case cases[] = {
        {QString(), false, true},
        {QString(513, u'a'), false, true},
        {QString(), true, true},
        {QStringLiteral("  "), true, true},
        {QStringLiteral("00 ").repeated(513), true, true},
        {QStringLiteral("4"), true, false},
        {QStringLiteral("4 1"), true, false},
        {QStringLiteral("zz"), true, false},
    };
    for (const Case& c : cases) {
        const QString error = error_of([&] { search(c.query, c.hex); });
        if (c.refused_as_needle)
            EXPECT_EQ(error, too_long_error) << c.query.toStdString();
        else
            EXPECT_TRUE(error.startsWith(QStringLiteral("十六进制内容无效"))) << error.toStdString();
    }
    // 512 characters outside the BMP are 1024 UTF-16 units, and still allowed.
    QString wide;
    for (int i = 0; i < 512; ++i)
        wide += QString::fromUtf8("\xF0\x9F\x98\x80");
    // No match is the point: the needle was accepted, so the limit counts characters and not
    // UTF-16 units.
    EXPECT_EQ(search(wide), std::nullopt);
    EXPECT_EQ(search(QStringLiteral(" 78\t")), std::nullopt) << "text, not hex";
    // Read as hex the blanks fall away and 78 is the letter x, the file's one byte.
    EXPECT_EQ(search(QStringLiteral(" 78\t"), true), 0);
}

// ---- Rows stored out of time order -------------------------------------------------

// The same events stored in different orders of their ids: every read must
// see them in (mono, id) order all the same, across chunk borders and filters.
class StoredOrderTest : public CaptureReaderTest {
protected:
    static constexpr int EVENTS = 1000;  // about four chunks

    struct Event {
        int t = 0;  // position in time
        std::string sid;
        std::string kind;
        QByteArray data;
        double mono = 0;
        std::int64_t id = 0;
    };

    // A rule for which event is written at each place. The function must be a permutation of 0 to
    // EVENTS - 1, or store would leave gaps in its result.
    struct Layout {
        const char* name;
        std::function<int(int)> stored;  // the event stored as row k + 1
        bool ties = false;               // four events share each time
    };

    static std::vector<Layout> layouts()
    {
        // Flipping the lowest bit swaps 0 with 1 up to 998 with 999 and needs an even count. The
        // late block maps rows 240 to 939 to events 300 to 999 and the last sixty to 240 to 299.
        // 379 shares no factor with 1000, so the scattered order hits every event once.
        return {
            {"time order", [](int k) { return k; }},
            {"neighbours swapped", [](int k) { return k ^ 1; }},
            {"reversed", [](int k) { return EVENTS - 1 - k; }},
            // Events 240 to 299 stored last: chunks mix near and far ids.
            {"late block", [](int k) { return k < 240           ? k
                                              : k < EVENTS - 60 ? k + 60
                                                                : k - (EVENTS - 300); }},
            {"scattered", [](int k) { return k * 379 % EVENTS; }},
            // The event stored right after a match comes before it.
            {"swapped after a match", [](int k) { return k == 269   ? 270
                                                         : k == 270 ? 269
                                                                    : k; }},
            {"ties reversed", [](int k) { return EVENTS - 1 - k; }, true},
        };
    }

    // Sources and directions interleave. "NEEDLE" spans events 254 and 269,
    // consecutive in the stream (s2, tx), across a chunk border; "PIN" ends
    // events 270 and 600.
    static Event event_at(int t, bool ties)
    {
        // Source and direction repeat every 15 events; s2 with tx falls on 14, 29 and so on, which
        // puts 254 and 269 next to each other in that stream. With ties the integer division gives
        // events 4 to 7 the time 2.0.
        Event event{t, t % 3 == 2 ? "s2" : "s1", t % 5 == 4 ? "tx" : "rx", "r" + QByteArray::number(t) + ";",
                    ties ? 1.0 + t / 4 : 1.0 + t};
        if (t == 254)
            event.data += "NEE";
        // Put in front, so the two halves touch: "r254;NEE" followed by "DLEr269;".
        if (t == 269)
            event.data.prepend("DLE");
        if (t == 270 || t == 600)
            event.data += "PIN";
        if (t == 500)
            event.data = QByteArray(5000, 'L');  // fetched alone
        return event;
    }

    // Writes the layout's file; the events by position in time.
    std::vector<Event> store(const Layout& layout)
    {
        // Indexed by position in time, not by order of storing, so tests can name an event by t in
        // every layout.
        std::vector<Event> events(EVENTS);
        CaptureBuilder build(file(layout), Json{{"s1", Json::object()}, {"s2", Json::object()}});
        build.exec("BEGIN");
        for (int k = 0; k < EVENTS; ++k) {
            Event event = event_at(layout.stored(k), layout.ties);
            event.id = build.add(event.sid, event.kind, event.data, {}, event.mono);
            events[static_cast<size_t>(event.t)] = event;
        }
        build.exec("COMMIT");
        return events;
    }

    QString file(const Layout& layout) const { return path(QString::fromUtf8(layout.name) + ".uartcap"); }

    // The events a filter passes, in (mono, id) order.
    static std::vector<Event> expected(std::vector<Event> events, const ReadFilter& filter)
    {
        // A plain model of the reader's filter. These events are all rx or tx, so it need not let
        // other kinds through as the reader does.
        std::erase_if(events, [&](const Event& e) {
            return (!filter.source.isEmpty() && e.sid != utf8(filter.source))
                   || (filter.direction != u"all" && e.kind != utf8(filter.direction));
        });
        // For tied times the id decides, so the expected order changes with the layout.
        std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            return std::pair(a.mono, a.id) < std::pair(b.mono, b.id);
        });
        return events;
    }

    // The index of event t among the rows the filter passes.
    static std::int64_t index_of(const std::vector<Event>& events, int t, const ReadFilter& filter = {})
    {
        // Without ties or a filter this is t itself. Under the rx filter event 270 has 54 tx
        // events before it and gets index 216.
        const std::vector<Event> rows = expected(events, filter);
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Event& e) { return e.t == t; });
        // When the event is filtered out this reports a failure, and the number returned is the
        // count of rows.
        EXPECT_NE(found, rows.end());
        return found - rows.begin();
    }

    // No filter, a source, a direction, and both together; the default direction is "all".
    static inline const ReadFilter FILTERS[] = {
        {},
        {QStringLiteral("s1"), QStringLiteral("all")},
        {QString(), QStringLiteral("tx")},
        {QStringLiteral("s2"), QStringLiteral("rx")},
    };
};

TEST_F(StoredOrderTest, RowsComeInTimeOrderWhateverTheOrderOfTheirIds)
{
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(layout.name);
        const std::vector<Event> events = store(layout);
        CaptureReader reader(file(layout));
        for (const ReadFilter& filter : FILTERS) {
            SCOPED_TRACE(filter.source.toStdString() + " " + filter.direction.toStdString());
            // Comparing ids with their bytes shows wrong order, lost rows and mixed-up data at
            // once.
            std::vector<std::pair<std::int64_t, QByteArray>> want, got;
            for (const Event& e : expected(events, filter))
                want.emplace_back(e.id, e.data);
            RowStream rows = reader.rows(filter);
            while (auto row = rows.next())
                got.emplace_back(row->id, row->data);
            EXPECT_EQ(got, want);
        }

        // Raw exports narrow the keys to an id range.
        QByteArray want;
        for (const Event& e : expected(events, {QStringLiteral("s1"), QStringLiteral("rx")})) {
            // Both ends of the range belong to it. It picks rows by id, yet the bytes must be
            // written in time order.
            if (e.id >= 200 && e.id <= 700)
                want += e.data;
        }
        const QString target = path(QStringLiteral("raw.bin"));
        reader.export_raw(target, QStringLiteral("s1"), QStringLiteral("rx"), {200, 700});
        QFile raw(target);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        EXPECT_EQ(raw.readAll(), want);
    }
}

TEST_F(StoredOrderTest, SearchAnswersAsInTimeOrderWhateverTheOrderOfTheirIds)
{
    std::vector<Layout> distinct_times = layouts();
    // With ties the order depends on the ids, so the file stored in time order could not serve as
    // the model there.
    std::erase_if(distinct_times, [](const Layout& layout) { return layout.ties; });
    const std::vector<Event> stored_in_order = store(distinct_times.front());
    CaptureReader in_order(file(distinct_times.front()));
    const auto hex_of = [](const char* text) { return QString::fromLatin1(QByteArray(text).toHex(' ')); };
    const ReadFilter tx{QString(), QStringLiteral("tx")};
    const ReadFilter rx{QString(), QStringLiteral("rx")};
    const ReadFilter s2{QStringLiteral("s2"), QStringLiteral("all")};

    for (const Layout& layout : distinct_times) {
        SCOPED_TRACE(layout.name);
        // The first layout's file is already written; storing it again would open that same path
        // and clash with its schema.
        const std::vector<Event> events = &layout == &distinct_times.front() ? stored_in_order
                                                                             : store(layout);
        CaptureReader reader(file(layout));
        const auto find = [&](const QString& query, const ReadFilter& filter = {}, std::int64_t start = 0,
                              bool hex = false) {
            SearchOptions options;
            options.filter = filter;
            options.start = start;
            options.hex_query = hex;
            return reader.search(query, options);
        };

        // A match across the chunk border, found from its first row.
        EXPECT_EQ(find(QStringLiteral("NEEDLE")), index_of(events, 254));
        EXPECT_EQ(find(hex_of("NEEDLE"), {}, 0, true), index_of(events, 254));
        EXPECT_EQ(find(QStringLiteral("NEEDLE"), tx), index_of(events, 254, tx));
        EXPECT_EQ(find(hex_of("NEEDLE"), s2, 0, true), index_of(events, 254, s2));
        // Both halves are tx events, so the rx filter removes the match altogether.
        EXPECT_EQ(find(QStringLiteral("NEEDLE"), rx), std::nullopt);
        // The first match in time, not in ids, then the next one.
        const std::int64_t first = index_of(events, 270);
        EXPECT_EQ(find(QStringLiteral("PIN")), first);
        EXPECT_EQ(find(QStringLiteral("PIN"), {}, first + 1), index_of(events, 600));
        EXPECT_EQ(find(QStringLiteral("PIN"), {}, index_of(events, 600) + 1), std::nullopt);
        EXPECT_EQ(find(hex_of("PIN"), rx, 0, true), index_of(events, 270, rx));

        // Needles that match many rows and span rows give what the file in time order gives.
        for (const char* needle : {"9;r", "r99", "L;r", "7;", "IN;r"}) {
            for (const ReadFilter& filter : FILTERS) {
                // Start 300 lies beyond the special events 254 to 270, so the answer must come
                // from later rows.
                for (const std::int64_t start : {0, 300}) {
                    for (const bool hex : {false, true}) {
                        SCOPED_TRACE(std::string(needle) + " " + filter.source.toStdString() + " "
                                     + filter.direction.toStdString() + " " + std::to_string(start)
                                     + (hex ? " hex" : ""));
                        const QString query = hex ? hex_of(needle) : QString::fromLatin1(needle);
                        SearchOptions options;
                        options.filter = filter;
                        options.start = start;
                        options.hex_query = hex;
                        // The expected value is computed by the same search on the file in time
                        // order, which works for needles whose matches would be tedious to list by
                        // hand.
                        EXPECT_EQ(find(query, filter, start, hex), in_order.search(query, options));
                    }
                }
            }
        }
    }
}

// A row stored last but earlier in time than rows before it: a search in id
// order meets it after a match or at the end, and goes on in time order from
// a checkpoint before that time. The checkpoint's streams must be exactly as
// they were there: a match spans its border and three rows.
TEST_F(CaptureReaderTest, SearchGoesOnFromACheckpointInTimeOrder)
{
    constexpr int SPLIT = 8191;  // the 8192nd row: a checkpoint follows it
    // Rows 8191 to 8193 together contain "NEE", the character U+4E2D and "DLE": the character's
    // last byte comes one row later, with the first D, and "LE" follows in the third.
    const auto data_at = [](int t) {
        if (t == SPLIT)
            return QByteArray("r8191;NEE\xE4\xB8");  // the first two bytes of U+4E2D
        // Split because D is a hex digit and would otherwise be read as part of the escape.
        if (t == SPLIT + 1)
            return QByteArray("\xAD"
                              "D");
        if (t == SPLIT + 2)
            return QByteArray("LE;r8193;");
        return "r" + QByteArray::number(t) + ";";
    };
    struct Late {
        const char* source;
        double mono;
        int events = 10000;  // of s1 besides
    };
    // Writes s1's events with one more event, stored in time order or last.
    const auto write = [&](const QString& file, const Late& late, bool last) {
        CaptureBuilder build(file, Json{{"s1", Json::object()}, {"s2", Json::object()}});
        build.exec("BEGIN");
        for (int t = 0; t < late.events; ++t) {
            // The late event goes before the first later one: for 8191.5 that is t = 8192, so ids
            // and times agree in this file.
            if (!last && t == static_cast<int>(std::ceil(late.mono)))
                build.add(late.source, "rx", "late", {}, late.mono);
            build.add("s1", "rx", data_at(t), {}, t);
        }
        // Stored last it gets the highest id, while its time lies among rows that a search in id
        // order has passed already.
        if (last)
            build.add(late.source, "rx", "late", {}, late.mono);
        build.exec("COMMIT");
    };
    const std::pair<const char*, bool> needles[] = {
        // text, and whether it goes as hex
        {"NEE", false},  {"NEE\u4E2DDLE", false}, {"NEE\u4E2DDLE", true}, {"\u4E2D", false},
        {"late", false}, {"late", true},          {"r9999;", false},      {"absent", false}};
    // Late rows after the latest checkpoints, before all, and before the few latest.
    const Late lates[] = {{"s2", SPLIT + 0.5}, {"s1", SPLIT + 0.5}, {"s2", 100.5}, {"s2", 4096.5, 25000}};
    int n = 0;
    for (const Late& late : lates) {
        SCOPED_TRACE(std::string(late.source) + " at " + std::to_string(late.mono));
        const QString in_order_file = path(QStringLiteral("in_order_%1.uartcap").arg(n));
        const QString late_file = path(QStringLiteral("late_%1.uartcap").arg(n++));
        write(in_order_file, late, false);
        write(late_file, late, true);
        CaptureReader in_order(in_order_file);
        CaptureReader stored_last(late_file);
        for (const auto& [needle, hex] : needles) {
            // Filtering to s1 removes a late row of s2, which shifts the indexes and leaves the
            // stored order plain.
            for (const QString& source : {QString(), QStringLiteral("s1")}) {
                SCOPED_TRACE(std::string(needle) + (hex ? " hex " : " ") + source.toStdString());
                SearchOptions options;
                options.hex_query = hex;
                options.filter.source = source;
                // The hex form is made from the UTF-8 bytes, so the character becomes e4 b8 ad.
                const QString query = hex ? QString::fromLatin1(QByteArray(needle).toHex(' '))
                                          : QString::fromUtf8(needle);
                EXPECT_EQ(stored_last.search(query, options), in_order.search(query, options));
            }
        }
    }
    // The match across three rows and the checkpoint exists unless the late row breaks it.
    EXPECT_EQ(
        CaptureReader(path(QStringLiteral("in_order_0.uartcap"))).search(QStringLiteral("NEE\u4E2DDLE")),
        SPLIT);
    // Here "late" falls into s1's own stream between the character's second and third byte and
    // breaks the match.
    EXPECT_EQ(
        CaptureReader(path(QStringLiteral("in_order_1.uartcap"))).search(QStringLiteral("NEE\u4E2DDLE")),
        std::nullopt);
}

// Times that are no numbers (a foreign file) come after every number.
TEST_F(CaptureReaderTest, SearchOrdersTimesOfOtherTypesAsTheTimeIndexDoes)
{
    {
        CaptureBuilder build(path());
        build.add("s1", "rx", "a", {}, 1.0);
        const std::int64_t text_time = build.add("s1", "rx", "NEE", {}, 5.0);
        build.add("s1", "rx", "DLE", {}, 2.0);
        build.add("s1", "rx", "x", {}, 3.0);
        // "zz" cannot be turned into a number, so SQLite keeps it as text and sorts it behind all
        // numeric times. The order becomes a, DLE, x, NEE.
        build.exec(("UPDATE events SET mono = 'zz' WHERE id = " + std::to_string(text_time)).c_str());
    }
    EXPECT_EQ(search(QStringLiteral("DLEx")), 1);
    EXPECT_EQ(search(QStringLiteral("xNEE")), 2);
    EXPECT_EQ(search(QStringLiteral("NEE")), 3);
    // By id NEE and DLE are neighbours; in time order they are apart and reversed.
    EXPECT_EQ(search(QStringLiteral("NEEDLE")), std::nullopt);
}

TEST_F(CaptureReaderTest, SearchNeverFailsOnARowBeyondItsMatchInTime)
{
    {
        CaptureBuilder build(path());
        build.add("s1", "rx", "xx", {}, 1.0);
        // Second by id but last in time, so a search that reads by id meets the damaged row before
        // the one that matches.
        const std::int64_t bad = build.add("s1", "rx", "later", {}, 10.0);
        build.add("s1", "rx", "needle", {}, 2.0);
        sql::Database db(path().toStdString(), SQLITE_OPEN_READWRITE);
        db.exec(("UPDATE events SET data = 'text' WHERE id = " + std::to_string(bad)).c_str());
    }
    for (const bool hex : {false, true}) {
        SCOPED_TRACE(hex ? "hex" : "text");
        // The match at time 2.0 is row 1, and the damaged row at 10.0 lies beyond it, so no error
        // may surface.
        EXPECT_EQ(search(hex ? QStringLiteral("6E 65 65") : QStringLiteral("nee"), hex), 1);
        // Without a match the walk does reach the damaged row, and the error then has to come out.
        EXPECT_EQ(error_of([&] { search(hex ? QStringLiteral("41") : QStringLiteral("absent"), hex); }),
                  QStringLiteral("采集字节字段无效"));
    }
}

// Searches read id ranges on several connections at once: the rows still
// come in order across range borders and across gaps in the ids, however
// wide, and the walk ends after the last row.
TEST_F(CaptureReaderTest, SearchReadsIdRangesInOrderAcrossGaps)
{
    constexpr int EVENTS = 10000;  // a few ranges of ids
    {
        CaptureBuilder build(path());
        build.exec("BEGIN");
        for (int i = 0; i < EVENTS; ++i)
            build.rx(QByteArray::number(i) + ',');
        build.exec("COMMIT");
        sql::Database db(path().toStdString(), SQLITE_OPEN_READWRITE);
        // Ids below zero first, and a gap of 2^62 after event 4999.
        db.exec("UPDATE events SET id = id - 100 WHERE id <= 10");
        // Event i had id i + 1, so event 4999 keeps id 5000 and event 5000 is the first beyond the
        // gap. The first ten events now have ids -99 to -90, and id order still equals time order.
        db.exec("UPDATE events SET id = id + 4611686018427387904 WHERE id > 5000");
    }
    for (const bool hex : {false, true}) {
        SCOPED_TRACE(hex ? "hex" : "text");
        const auto find = [&](const QByteArray& needle, std::int64_t start = 0) {
            return search(hex ? QString::fromLatin1(needle.toHex(' ')) : QString::fromLatin1(needle), hex,
                          start);
        };
        EXPECT_EQ(find("0,1,2,"), 0) << "the rows of ids below zero";
        EXPECT_EQ(find("9,10,11,"), 9) << "from ids below zero to the first ids above";
        // The needle starts with the last digit of "4095,", hence row 4095.
        EXPECT_EQ(find("5,4096,"), 4095);
        EXPECT_EQ(find("4999,5000,"), 4999) << "across the gap";
        EXPECT_EQ(find("9999,"), 9999);
        // A start just past the last row is accepted and finds nothing.
        EXPECT_EQ(find("9999,", 10000), std::nullopt);
        EXPECT_EQ(find("0,1,2,3,4,5,6,7,8,9,10,"), 0);
        EXPECT_EQ(find("never"), std::nullopt);
    }
}

TEST_F(CaptureReaderTest, SearchNeverReadsAFileThatReplacedTheOneOpened)
{
    // The start time in meta differs between the two files, so they can be told apart by content
    // although path and row count are the same.
    const auto write = [&](const QString& file, const char* started, const QByteArray& data) {
        CaptureBuilder build(file);
        build.meta("started", started);
        build.exec("BEGIN");
        for (int i = 0; i < 10000; ++i)  // past the first range of ids
            build.rx(data);
        build.exec("COMMIT");
    };
    write(path(), "2026-12-21T10:00:00.000000+00:00", "alpha");
    CaptureReader reader(path());
    const QString other = path(QStringLiteral("other.uartcap"));
    write(other, "2026-12-21T11:00:00.000000+00:00", "omega");
    // On Unix a removed file stays readable through handles already open, so the reader still has
    // the old capture while the path leads to the new one.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QFile::rename(other, path()));
    EXPECT_EQ(reader.search(QStringLiteral("omega")), std::nullopt);
    // Starting at the last row goes beyond what a first range of ids holds, so later reads must
    // come from the old file too.
    EXPECT_EQ(reader.search(QStringLiteral("alpha"), {.start = 9999}), 9999);
}

// ---- Location and cursors -----------------------------------------------------------

TEST_F(CaptureReaderTest, LocateByIdOrTime)
{
    {
        CaptureBuilder build(path());
        build.add("s1", "rx", "a", {}, 3.0);  // id 1, index 1
        build.add("s1", "rx", "b", {}, 1.0);  // id 2, index 0
        build.add("s1", "rx", "c", {}, 7.5);  // id 3, index 2
    }
    CaptureReader reader(path());
    EXPECT_EQ(reader.locate(1), 1);
    // An id may come as text with blanks and a sign; id 3 is the last in time, index 2.
    EXPECT_EQ(reader.locate(" +3 "), 2);
    EXPECT_EQ(reader.locate(9), std::nullopt);
    EXPECT_NE(error_of([&] { reader.locate("x"); }), QStringLiteral("(no error)"));
    // A boolean must not slip through as the number 1, which would be a valid id.
    EXPECT_NE(error_of([&] { reader.locate(true); }), QStringLiteral("(no error)"));

    // A time finds the first event at or after it: with events at 1.0, 3.0 and 7.5, the time 2.0
    // leads to the one at 3.0.
    EXPECT_EQ(reader.locate(wall_at(2.0), true), 1);
    EXPECT_EQ(reader.locate(wall_at(3.0), true), 1) << "at the time counts";
    // The same instant written in UTC.
    const std::string utc = utf8(iso_with_offset({BASE_US + 3'000'001, 0}));
    EXPECT_EQ(reader.locate(utc, true), 2);
    EXPECT_EQ(reader.locate(wall_at(8.0), true), std::nullopt);
    EXPECT_NE(error_of([&] { reader.locate("yesterday", true); }), QStringLiteral("(no error)"));
}

TEST_F(CaptureReaderTest, EventsAfterPagesThroughTheTimeOrder)
{
    {
        CaptureBuilder build(path(), Json{{"s1", Json::object()}, {"s2", Json::object()}});
        build.exec("BEGIN");
        // Times fall while ids rise, and each time is shared by five events. A page of 37
        // therefore ends inside such a group, where the cursor needs the id as well as the time.
        for (int i = 0; i < 250; ++i)
            build.add(i % 2 ? "s1" : "s2", i % 3 ? "rx" : "tx", QByteArray::number(i), {},
                      1000.0 - i / 5);  // five events share each time
        build.exec("COMMIT");
    }
    CaptureReader reader(path());
    std::vector<std::pair<double, std::int64_t>> seen;
    Json cursor = nullptr;
    for (int pages = 0;; ++pages) {
        // 250 events in pages of 37 take seven pages; the bound ends the loop should a cursor stop
        // advancing.
        ASSERT_LT(pages, 20);
        const Json page = reader.events_after(cursor, 37);
        for (const Json& event : page["events"])
            seen.emplace_back(event["mono"].get<double>(), event["id"].get<std::int64_t>());
        if (!page["has_more"].get<bool>()) {
            // Bears on an empty last page: it has to hand back the cursor it was given.
            EXPECT_EQ(page["next_cursor"], page["events"].empty() ? cursor : page["next_cursor"]);
            break;
        }
        cursor = page["next_cursor"];
    }
    ASSERT_EQ(seen.size(), 250u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());

    ReadFilter rx_of_s1{QStringLiteral("s1"), QStringLiteral("rx")};
    const Json filtered = reader.events_after(nullptr, 100, rx_of_s1);
    for (const Json& event : filtered["events"]) {
        EXPECT_EQ(event["source"], "s1");
        EXPECT_EQ(event["kind"], "rx");
    }

    // After the last event: nothing, the same cursor, no more.
    const Json last = reader.events_after(Json{{"mono", 1000.0}, {"id", 5}}, 100);
    EXPECT_EQ(last["events"], Json::array());
    EXPECT_EQ(last["next_cursor"], (Json{{"mono", 1000.0}, {"id", 5}}));
    EXPECT_EQ(last["has_more"], false);
}

TEST_F(CaptureReaderTest, EventsAfterPreviewsShortData)
{
    {
        CaptureBuilder build(path());
        build.add("s1", "rx", QByteArray(1000, '\x0D'), {{"status", "complete"}});
        // The info text passes the preview limit by itself, so null is expected in its place
        // instead of a cut and unparsable piece.
        build.add("s1", "rx", "\x01\xAB", {{"m", std::string(4097, 'i')}});
    }
    const Json page = CaptureReader(path()).events_after(nullptr, 100);
    const Json& large = page["events"][0];
    EXPECT_EQ(large["length"], 1000);
    // 256 of the 1000 bytes are shown, while length still gives the full size.
    EXPECT_EQ(large["hex"], utf8(hex_pairs(QByteArray(256, '\x0D'))));
    EXPECT_EQ(large["hex_truncated"], true);
    EXPECT_EQ(large["info"], (Json{{"status", "complete"}}));
    EXPECT_EQ(large["info_truncated"], false);
    EXPECT_EQ(large["observed_at"], wall_at(1.0));
    const Json& small = page["events"][1];
    EXPECT_EQ(small["hex"], "01 AB");
    EXPECT_EQ(small["hex_truncated"], false);
    EXPECT_TRUE(small["info"].is_null());
    EXPECT_EQ(small["info_truncated"], true);
    std::vector<std::string> keys;
    for (const auto& item : small.items())
        keys.push_back(item.key());
    // Compared as a list, so the order of the keys is checked along with their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "source", "kind", "observed_at", "mono", "sequence",
                                              "length", "hex", "hex_truncated", "info", "info_truncated"}));
}

TEST_F(CaptureReaderTest, EventsAfterRefusesBadArguments)
{
    CaptureBuilder(path()).rx("x");
    CaptureReader reader(path());
    const auto error = [&](const Json& cursor, const Json& limit, const QString& source = {}) {
        return error_of([&] { reader.events_after(cursor, limit, {source, QStringLiteral("all")}); });
    };
    const QString bad_limit = QStringLiteral("事件页大小无效");
    // 1 to 100 is allowed, as an integer: 5.0, "5", true and null are refused although they could
    // be converted.
    for (const Json& limit : {Json(0), Json(101), Json(true), Json(5.0), Json("5"), Json()})
        EXPECT_EQ(error(nullptr, limit), bad_limit) << limit.dump();
    EXPECT_EQ(error(nullptr, 100, QStringLiteral("nope")), QStringLiteral("采集来源不存在"));
    const QString bad_cursor = QStringLiteral("采集游标无效");
    // A cursor is an object with exactly mono, a finite number, and id, a positive integer. Each
    // entry breaks one part of that rule.
    const Json cursors[] = {
        Json{{"mono", 1.0}, {"id", 1}, {"x", 0}},
        Json{{"mono", 1.0}, {"id", 0}},
        Json{{"mono", std::numeric_limits<double>::infinity()}, {"id", 1}},
        Json{{"mono", 1.0}, {"id", true}},
        Json{{"mono", "1"}, {"id", 1}},
        Json{{"mono", 1.0}, {"id", 1.5}},
        Json{{"mono", 1.0}},
        Json::array({1.0, 1}),
        Json(3),
    };
    for (const Json& cursor : cursors)
        EXPECT_EQ(error(cursor, 100), bad_cursor) << cursor.dump();
    // An integral mono and another order of the keys are fine, and 1 is the smallest page.
    EXPECT_EQ(error(Json{{"id", 1}, {"mono", 0}}, 1), QStringLiteral("(no error)"));
}

TEST_F(CaptureReaderTest, WithoutTheTimeIndexOnlyEventsAfterFails)
{
    {
        CaptureBuilder build(path());
        build.exec("BEGIN");
        for (int i = 0; i < 600; ++i)
            build.add("s1", "rx", QByteArray::number(i), {}, 600.0 - i);
        build.exec("COMMIT");
        build.exec("DROP INDEX event_time");
    }
    CaptureReader reader(path());
    const QString error = error_of([&] { reader.events_after(nullptr, 10); });
    EXPECT_TRUE(error.contains(QStringLiteral("event_time"))) << error.toStdString();
    // Other reads still see every row in time order, in one statement.
    RowStream rows = reader.rows({QStringLiteral("s1"), QStringLiteral("rx")});
    // Id 600 has the earliest time, 1.0. Counting down to 0 proves that all 600 rows came, in
    // order.
    std::int64_t expected_id = 600;
    while (auto row = rows.next())
        EXPECT_EQ(row->id, expected_id--);
    EXPECT_EQ(expected_id, 0);
    EXPECT_EQ(reader.page(599).rows.at(0).text, QStringLiteral("0"));
}

TEST_F(CaptureReaderTest, SeekTimeAnswersTheEventAndTheCursorBeforeIt)
{
    {
        CaptureBuilder build(path());
        build.rx("a");  // mono 1
        build.rx("b");  // mono 2
        build.rx("c");  // mono 3
    }
    CaptureReader reader(path());
    const Json before = reader.seek_time(from_utf8(wall_at(0.5)));
    // No event lies before the first one, so the cursor is null, which events_after takes as the
    // beginning.
    EXPECT_EQ(before, (Json{{"event_id", 1}, {"observed_at", wall_at(1.0)}, {"cursor", nullptr}}));
    const Json middle = reader.seek_time(from_utf8(wall_at(2.5)));
    EXPECT_EQ(middle["event_id"], 3);
    // The cursor names event 2, the last before the answer, because events_after returns what
    // follows its cursor.
    EXPECT_EQ(middle["cursor"], (Json{{"mono", 2.0}, {"id", 2}}));
    // Past the end there is no event, but the cursor stands at the last one, so later additions
    // could be read from there.
    const Json after = reader.seek_time(from_utf8(wall_at(9.0)));
    EXPECT_EQ(
        after,
        (Json{{"event_id", nullptr}, {"observed_at", nullptr}, {"cursor", {{"mono", 3.0}, {"id", 3}}}}));
    // A cursor from seek_time continues events_after right at the event.
    EXPECT_EQ(reader.events_after(middle["cursor"], 1)["events"][0]["id"], 3);
    EXPECT_NE(error_of([&] { reader.seek_time(QStringLiteral("soon")); }), QStringLiteral("(no error)"));
    EXPECT_EQ(error_of([&] { reader.seek_time(from_utf8(wall_at(1)), {QStringLiteral("s9")}); }),
              QStringLiteral("采集来源不存在"));
}

TEST_F(CaptureReaderTest, EventDataAndCounts)
{
    {
        CaptureBuilder build(path(), Json{{"s1", Json::object()}, {"s2", Json::object()}});
        build.rx("one");
        build.tx("two");
        build.rx("three", "s2");
        build.add("s1", "opened");
    }
    CaptureReader reader(path());
    EXPECT_EQ(reader.event_data(2), QByteArray("two"));
    // The "opened" event exists without bytes and gives an empty array; the unknown id below gives
    // no value.
    EXPECT_EQ(reader.event_data(4), QByteArray());
    EXPECT_EQ(reader.event_data(5), std::nullopt);
    const QStringList data{QStringLiteral("rx"), QStringLiteral("tx")};
    EXPECT_EQ(reader.count_events(data), 3);
    EXPECT_EQ(reader.count_events({QStringLiteral("rx")}, QStringLiteral("s1")), 1);
    // Both ends of an id range count, so ids 2 and 3 are included; in the next check the lower end
    // is open.
    EXPECT_EQ(reader.count_events(data, {}, {2, 3}), 2);
    EXPECT_EQ(reader.count_events(data, {}, {std::nullopt, 1}), 1);
    // An empty list of kinds means none, not all.
    EXPECT_EQ(reader.count_events({}), 0);
}

// ---- Cancellation ------------------------------------------------------------------

TEST_F(CaptureReaderTest, CancelFlagStopsReadsAndStatements)
{
    {
        CaptureBuilder build(path());
        build.exec("BEGIN");
        for (int i = 0; i < 3000; ++i)
            build.rx("data");
        build.exec("COMMIT");
    }
    CaptureReader reader(path());
    CancelFlag cancel;
    cancel.set();
    // A flag passed to an operation ends it with Cancelled, while the flag installed by set_cancel
    // below interrupts the running statement and shows as an SQLite error.
    EXPECT_THROW(reader.page(0, {}, QStringLiteral("auto"), &cancel), Cancelled);
    SearchOptions options;
    options.cancel = &cancel;
    EXPECT_THROW(reader.search(QStringLiteral("nothing"), options), Cancelled);
    // No event has this id, so the call has no early answer that could come before the cancel.
    EXPECT_THROW(reader.locate(99999, false, {}, &cancel), Cancelled);

    reader.set_cancel(&cancel);
    try {
        reader.summary();
        ADD_FAILURE() << "not interrupted";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind, CaptureErrorKind::sqlite);
        EXPECT_EQ(error.code, SQLITE_INTERRUPT);
    }
    cancel.clear();
    EXPECT_EQ(reader.summary().count, 3000) << "clearing the flag lets statements run";
    // The flag is declared after the reader and dies first, so the reader must let go of it here.
    reader.set_cancel(nullptr);
}

// ---- Exports -----------------------------------------------------------------------

class CaptureExportTest : public CaptureReaderTest {
protected:
    void SetUp() override
    {
        // Ids and times both run from 1 to 6. The builder closes at the end of this function,
        // before a test opens its reader.
        CaptureBuilder build(path(), Json{{"s1", {{"name", "COM1"}}}, {"s2", {{"name", "COM2"}}}});
        build.rx("OK\r\n");              // 1
        build.tx("AT", "s1");            // 2
        build.add("s1", "opened");       // 3
        build.tx("+", "s2");             // 4
        build.tx("\x1B[31mRED\x1B[0m");  // 5
        build.rx("");                    // 6
    }

    QByteArray read(const QString& file) const
    {
        QFile in(file);
        // The marker lets a missing file be told from an empty one.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(missing)");
    }

    // Lists every plain file, so a temporary file left behind by an export would show.
    QStringList folder() const { return QDir(_dir.path()).entryList(QDir::Files); }
};

TEST_F(CaptureExportTest, TextLinesFollowEvents)
{
    CaptureReader reader(path());
    const QString target = _dir.filePath(QStringLiteral("out.txt"));
    reader.export_text(target);
    // Event 3 carries no data and gets no line, while the empty event 6 does. The first line keeps
    // the payload's own line end before the added one, and colour codes are dropped.
    const std::string expected = wall_at(1) + " COM1 RX OK\r\n\n"  //
                                 + wall_at(2) + " COM1 TX AT\n"    //
                                 + wall_at(4) + " COM2 TX +\n"     //
                                 + wall_at(5) + " COM1 TX RED\n"   //
                                 + wall_at(6) + " COM1 RX \n";
    EXPECT_EQ(read(target).toStdString(), expected);

    TextExportOptions options;
    options.invisible = true;
    options.filter = {QStringLiteral("s1"), QStringLiteral("rx")};
    // Event 6 matches the filter but lies outside the ids 1 to 5, so one line is left.
    options.range = {1, 5};
    reader.export_text(target, options);
    EXPECT_EQ(read(target).toStdString(), wall_at(1) + " COM1 RX OK\\r\\n\n");
    // Two exports to one name leave the capture and a single result, with nothing temporary beside
    // them.
    EXPECT_EQ(folder(), (QStringList{QStringLiteral("c.uartcap"), QStringLiteral("out.txt")}));
}

TEST_F(CaptureExportTest, ExportsAreTheUsersAloneWhateverTheUmask)
{
    // A QTemporaryDir is closed to other users; opening it makes the files' own permissions
    // decide.
    ASSERT_EQ(::chmod(QFile::encodeName(_dir.path()).constData(), 0755), 0);
    // Under this mask an ordinary new file would be readable by others, so 0600 has to come from
    // the export itself.
    const ScopedUmask mask(022);
    CaptureReader reader(path());
    const QString text = _dir.filePath(QStringLiteral("out.txt"));
    const QString raw = _dir.filePath(QStringLiteral("out.bin"));
    reader.export_text(text);
    reader.export_raw(raw, QStringLiteral("s1"), QStringLiteral("rx"));
    for (const QString& target : {text, raw}) {
        EXPECT_EQ(mode_of(target), 0600) << target.toStdString();
        expect_others_cannot_read(target);
    }
}

TEST_F(CaptureExportTest, RawBytesOfOneSourceAndDirection)
{
    CaptureReader reader(path());
    const QString target = _dir.filePath(QStringLiteral("out.bin"));
    // Two bytes of "AT" plus twelve of event 5: five for the colour code, three for "RED" and four
    // for the reset.
    EXPECT_EQ(reader.export_raw(target, QStringLiteral("s1"), QStringLiteral("tx")), 14);
    EXPECT_EQ(read(target), QByteArray("AT\x1B[31mRED\x1B[0m"));
    // From id 3 on "AT" is left out, which gives 12.
    EXPECT_EQ(reader.export_raw(target, QStringLiteral("s1"), QStringLiteral("tx"), {3, std::nullopt}), 12);
    const QString refused = QStringLiteral("原始字节导出必须选择一路串口和一个方向");
    EXPECT_EQ(error_of([&] { reader.export_raw(target, QString(), QStringLiteral("tx")); }), refused);
    EXPECT_EQ(error_of([&] { reader.export_raw(target, QStringLiteral("s1"), QStringLiteral("all")); }),
              refused);
    // An unknown source is refused like a missing choice instead of producing an empty file.
    EXPECT_EQ(error_of([&] { reader.export_raw(target, QStringLiteral("s3"), QStringLiteral("rx")); }),
              refused);
}

TEST_F(CaptureExportTest, NeverOverwritesTheCaptureOrItsJournals)
{
    CaptureReader reader(path());
    // On Unix this makes a symbolic link, so comparing names would not be enough to recognise the
    // capture.
    ASSERT_TRUE(QFile::link(path(), _dir.filePath(QStringLiteral("alias.txt"))));
    const QString refused = QStringLiteral("不能覆盖采集源文件及其日志文件");
    // The last path goes through a folder "sub" that was never made, so it must be recognised
    // without resolving it on disk.
    for (const QString& target :
         {path(), path() + "-journal", path() + "-wal", path() + "-shm",
          _dir.filePath(QStringLiteral("alias.txt")), _dir.filePath(QStringLiteral("sub/../c.uartcap"))}) {
        EXPECT_EQ(error_of([&] { reader.export_text(target); }), refused) << target.toStdString();
    }
    EXPECT_EQ(reader.summary().count, 6);
}

TEST_F(CaptureExportTest, WithoutOverwriteAnExistingTargetStays)
{
    CaptureReader reader(path());
    const QString target = _dir.filePath(QStringLiteral("keep.bin"));
    {
        QFile out(target);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("old");
    }
    const QStringList before = folder();
    try {
        // The last argument forbids replacing an existing file.
        reader.export_raw(target, QStringLiteral("s1"), QStringLiteral("rx"), {}, nullptr, false);
        ADD_FAILURE() << "overwrote";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind, CaptureErrorKind::os);
        // The reason comes through as the system's error code, so callers can tell an existing
        // target from other failures.
        EXPECT_EQ(error.code, EEXIST);
    }
    EXPECT_EQ(read(target), QByteArray("old"));
    EXPECT_EQ(folder(), before);

    // Replacing is the default. Event 6 adds no bytes, so the four of "OK\r\n" are the whole
    // result.
    EXPECT_EQ(reader.export_raw(target, QStringLiteral("s1"), QStringLiteral("rx")), 4);
    EXPECT_EQ(read(target), QByteArray("OK\r\n"));
    const QString fresh = _dir.filePath(QStringLiteral("fresh.bin"));
    reader.export_raw(fresh, QStringLiteral("s1"), QStringLiteral("rx"), {}, nullptr, false);
    EXPECT_EQ(read(fresh), QByteArray("OK\r\n"));
}

TEST_F(CaptureExportTest, CancelledExportLeavesNothing)
{
    CaptureReader reader(path());
    CancelFlag cancel;
    cancel.set();
    // Taken before the exports, so the later comparisons reveal both a half-written target and a
    // leftover temporary file.
    const QStringList before = folder();
    TextExportOptions options;
    options.cancel = &cancel;
    EXPECT_THROW(reader.export_text(_dir.filePath(QStringLiteral("t.txt")), options), Cancelled);
    EXPECT_THROW(reader.export_raw(_dir.filePath(QStringLiteral("t.bin")), QStringLiteral("s1"),
                                   QStringLiteral("rx"), {}, &cancel),
                 Cancelled);
    EXPECT_EQ(folder(), before);
    EXPECT_EQ(error_of([&] { reader.export_text(_dir.filePath(QStringLiteral("no/such/x.txt"))); }).isEmpty(),
              false);
    // A target in a folder that does not exist must not leave a file next to the capture either.
    EXPECT_EQ(folder(), before);
}

}  // namespace
}  // namespace nv
