/*
 * Checks the capture tools by completing a call's arguments, running the tool and comparing its
 * JSON answer. Most captures come from the real capture writer, fed by fake sources with fixed
 * times, so that row order and timestamps are predictable; direct SQLite edits supply what the
 * writer would not produce. In a recorded capture the source starts come before the offered events
 * and the source ends after them, and the row numbers, totals and offsets expected here count
 * those rows too. Files are made in a temporary folder, which also holds the program's home.
 */
#include "mcp/mcp_capture_tools.h"

#include "agent/instance_env.h"
#include "capture/capture_file.h"
#include "capture/capture_write.h"
#include "capture/sqlite_db.h"
#include "clock.h"
#include "file_support.h"
#include "text_rules.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace nv::mcp {
namespace {

constexpr std::int64_t BASE_US = 1773533109000000;  // 2026-03-15T00:05:09Z
// Offered events begin at 10.0 and step by one second, so a test would have to offer 99990 of them
// before one reached END_MONO.
constexpr double START_MONO = 1.0;
constexpr double END_MONO = 100000.0;

// Turns mono seconds into microseconds and adds them to the base, so the two clocks keep a fixed
// distance: mono 10.0 is 10000000 microseconds after BASE_US.
WallTime wall_at(double mono) { return wall_time_at(BASE_US + std::llround(mono * 1e6)); }
std::string iso_at(double mono) { return utf8(iso_with_offset(wall_at(mono))); }

// A session's side of a capture: it opens and closes its source at fixed
// times, so that every event the test offers lies between the two.
class FakeSource : public CaptureSource {
public:
    // Offers the start row before storing the sid, so that a refused offer throws while
    // capture_stop still has nothing to end. The flag is set last: record() waits for it before
    // offering events, which keeps the start row ahead of them.
    void capture_start(CaptureTask& task, const QString& sid, const Json& metadata) override
    {
        if (!task.offer(sid, QStringLiteral("source_start"), {}, wall_at(START_MONO), START_MONO, 0,
                        metadata))
            throw CaptureError(CaptureErrorKind::os, task.error());
        _sid = sid;
        attached.set();
    }
    // Writer thread only; the second call, when the writer ends, does nothing.
    void capture_stop(CaptureTask& task) override
    {
        // The exchange empties _sid as it reads it, so one successful start leads to one
        // source_end at most, and a start that threw leads to none.
        const QString sid = std::exchange(_sid, QString());
        if (!sid.isEmpty())
            task.offer(sid, QStringLiteral("source_end"), {}, wall_at(END_MONO), END_MONO, 0, Json::object());
    }
    void capture_configuration(const Json&) override {}

    EventFlag attached;

private:
    QString _sid;
};

// One event for record() to offer. The sid and kind are borrowed pointers, so they must outlive
// that call; string literals do. Events count as complete unless a test replaces the info, as the
// summary test does for a failed send.
struct Offer {
    const char* sid;
    const char* kind;
    QByteArray data;
    Json info = {{"status", "complete"}};
};

Offer rx(const QByteArray& data, const char* sid = "s1") { return {sid, "rx", data}; }
Offer tx(const QByteArray& data, const char* sid = "s1") { return {sid, "tx", data}; }

// The mono time of the i-th offered event: after the source starts, one second apart.
double mono_of(size_t i) { return 10.0 + static_cast<double>(i); }

// Lists the keys in the order the object holds them, so that one comparison checks both which keys
// an answer has and how they are ordered.
Json keys_of(const Json& object)
{
    Json keys = Json::array();
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// Gives each test its own folder, a home below it and a table filled with the capture tools.
// Captures and chosen export targets lie in the folder itself, while default exports go under the
// home, so the two can be listed apart.
class CaptureTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        _env.set("KELDRIN_HOME", QFile::encodeName(home()));
        for (Tool& tool : capture_file_tools())
            _tools.add(std::move(tool));
    }

    QString home() const { return _dir.filePath(QStringLiteral("home")); }
    QString file(const QString& name) const { return _dir.filePath(name); }

    // A finished capture written by the capture writer: the sources attach,
    // the events follow in order, and the stop closes the file.
    QString record(const std::vector<Offer>& offers, const QStringList& sids = {QStringLiteral("s1")},
                   const QString& name = QStringLiteral("c.uartcap"))
    {
        // The test keeps its own share of each source, because the entries are moved into the task
        // and the attached flags must still be waited on afterwards.
        std::vector<std::shared_ptr<FakeSource>> sources;
        std::vector<CaptureSourceEntry> entries;
        for (const QString& sid : sids) {
            sources.push_back(std::make_shared<FakeSource>());
            entries.push_back({sid, sources.back(), Json{{"name", "COM-" + utf8(sid)}, {"codec", "utf-8"}}});
        }
        const QString path = file(name);
        auto task = CaptureTask::create(path, std::move(entries));
        task->start();
        // No event is offered until all sources have attached, so the start rows come first, one
        // for each sid: with s1 and s2, the first offered event is row 2, counting from 0.
        for (const auto& source : sources)
            EXPECT_TRUE(source->attached.wait(10.0)) << "a source did not attach";
        // The index drives both the times and the integer passed beside them: offer 2 gets mono
        // 12.0 and the number 2. Tests can therefore state the time of offer i as mono_of(i).
        for (size_t i = 0; i < offers.size(); ++i) {
            const Offer& offer = offers[i];
            EXPECT_TRUE(task->offer(QString::fromUtf8(offer.sid), QString::fromUtf8(offer.kind), offer.data,
                                    wall_at(mono_of(i)), mono_of(i), static_cast<std::int64_t>(i),
                                    offer.info));
        }
        // Waiting for done before reading error() lets a late write failure show up here, and
        // hands the caller a file that the writer has finished with.
        task->stop();
        EXPECT_TRUE(task->done().wait(10.0)) << "the writer did not finish";
        EXPECT_EQ(task->error(), QString());
        return path;
    }

    // The tool's answer, or {"framework_error": text} when the table refused the arguments.
    Json call(const std::string& name, const Json& args) const { return call(name, args, ToolCall()); }
    // A refusal while the arguments are completed becomes the outcome directly and the tool is not
    // run. A failure from the call itself, such as a cancelled one, ends as framework_error as
    // well. A tool's own refusal is different: it is an ordinary answer with "ok" false. An
    // unknown tool name records a test failure and gives null.
    Json call(const std::string& name, const Json& args, ToolCall context) const
    {
        const Tool* tool = _tools.find(name);
        if (!tool) {
            ADD_FAILURE() << "no tool " << name;
            return nullptr;
        }
        auto completed = ToolTable::complete_arguments(*tool, args);
        auto outcome = std::holds_alternative<Json>(completed)
                           ? ToolTable::call(*tool, std::get<Json>(completed), context)
                           : completed;
        if (const auto* failure = std::get_if<ToolFailure>(&outcome))
            return Json{{"framework_error", failure->message}};
        return std::get<Json>(outcome);
    }

    // The ids of the events of the capture in row order, read through capture_events.
    std::vector<std::int64_t> ids(const QString& path) const
    {
        std::vector<std::int64_t> out;
        // Asks for one page of default size and does not follow has_more, so this helper suits
        // only captures small enough to fit in it.
        const Json answer = call("capture_events", {{"path", utf8(path)}});
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        for (const Json& event : answer["events"])
            out.push_back(event["id"].get<std::int64_t>());
        return out;
    }

    // These two helpers build the whole answer, so comparing for equality also proves that a
    // refusal carries no further keys.
    static Json failure(const char* code) { return {{"ok", false}, {"error", code}}; }
    static Json read_failure(const char* message)
    {
        return {{"ok", false}, {"error", "capture_read_failed"}, {"message", message}};
    }

    // Members are destroyed in reverse order: the tools go first, then the environment object, and
    // the folder is removed last, when neither can need it.
    QTemporaryDir _dir;
    ScopedEnvironment _env;
    ToolTable _tools;
};

// ---- The table and the frame -------------------------------------------------------

TEST_F(CaptureTools, TheSevenToolsComeInOrderAndAreNotRouted)
{
    // The names are compared as a sequence, so this fixes the order in which the table lists the
    // tools, not just which ones exist.
    std::vector<std::string> names;
    for (const Tool& tool : _tools.tools()) {
        names.push_back(tool.name);
        for (const Param& param : tool.params)
            EXPECT_NE(param.name, "instance_id") << tool.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"capture_summary", "capture_page", "capture_search",
                                               "capture_event_bytes", "capture_events", "capture_seek_time",
                                               "export_capture"}));
}

// The smallest arguments each tool accepts, beside the path.
const std::vector<std::pair<std::string, Json>> MINIMAL_CALLS = {
    {"capture_summary", Json::object()},     {"capture_page", Json::object()},
    {"capture_search", {{"query", "x"}}},    {"capture_event_bytes", {{"event_id", 1}}},
    {"capture_events", Json::object()},      {"capture_seek_time", {{"observed_at", "2026-03-15T08:05:09"}}},
    {"export_capture", {{"format", "txt"}}},
};

TEST_F(CaptureTools, EveryToolRefusesAPathWithoutTheCaptureExtension)
{
    const QString capture = record({rx("hello")});
    // Valid capture content under other names: refused by name, never read.
    for (const char* name : {"c.bin", ".uartcap", "c.uartcap.bak", "c_uartcap", "..uartcap"}) {
        // The names ".uartcap" and "..uartcap" end in the right letters but have nothing except
        // dots in front of the ending, so they are expected to count as having no capture
        // extension.
        const QString other = file(QString::fromUtf8(name));
        ASSERT_TRUE(QFile::copy(capture, other)) << name;
        for (const auto& [tool, minimal] : MINIMAL_CALLS) {
            Json args = minimal;
            args["path"] = utf8(other);
            EXPECT_EQ(call(tool, args), failure("bad_capture_path")) << tool << " " << name;
        }
        EXPECT_EQ(file_contents(other), file_contents(capture));
    }
    // A NUL ends the name the system opens: the file read would be "c", not the one named.
    ASSERT_TRUE(QFile::copy(capture, file(QStringLiteral("c"))));
    for (const auto& [tool, minimal] : MINIMAL_CALLS) {
        Json args = minimal;
        // The explicit length of 9 covers the NUL and the eight characters of ".uartcap". As a
        // bare literal the suffix would be empty, and the path would merely end in "c".
        args["path"] = utf8(file(QStringLiteral("c"))) + std::string("\0.uartcap", 9);
        EXPECT_EQ(call(tool, args), failure("bad_capture_path")) << tool << " with a NUL";
    }
    // The export calls above named no target, so one that got through would have written to this
    // default folder. A folder that was never created lists as empty too.
    EXPECT_EQ(QDir(QDir(home()).filePath(QStringLiteral("exports"))).entryList(QDir::Files), QStringList());
}

TEST_F(CaptureTools, TheExtensionIsCaseFree)
{
    const QString capture = record({rx("hello")});
    // The folder name has a dot as well, so an extension taken from the first dot in the path
    // would be the wrong one.
    const QString upper = file(QStringLiteral("dir.x/C.UARTCAP"));
    QDir().mkpath(QFileInfo(upper).absolutePath());
    ASSERT_TRUE(QFile::copy(capture, upper));
    const Json answer = call("capture_summary", {{"path", utf8(upper)}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["bytes"], 5);
}

TEST_F(CaptureTools, FilesThatCannotBeReadAnswerWithTheReadersText)
{
    put_file(file(QStringLiteral("text.uartcap")), "just some text\n");
    {
        // The scope closes the database before the tool opens it. It is valid SQLite and even has
        // user_version 1, like the crafted capture further down, but it sets no application_id and
        // has none of a capture's tables.
        sql::Database other(file(QStringLiteral("other.uartcap")).toStdString(),
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        other.exec("CREATE TABLE t (x); PRAGMA user_version = 1;");
    }
    EXPECT_EQ(call("capture_summary", {{"path", utf8(file(QStringLiteral("missing.uartcap")))}}),
              read_failure("采集文件不存在"));
    EXPECT_EQ(call("capture_summary", {{"path", utf8(file(QStringLiteral("other.uartcap")))}}),
              read_failure("不是原始采集文件"));
    // For a file that is not a database at all, the wording of the message is left open; it only
    // has to be there.
    const Json text = call("capture_summary", {{"path", utf8(file(QStringLiteral("text.uartcap")))}});
    EXPECT_EQ(text["error"], "capture_read_failed");
    EXPECT_FALSE(text.value("message", std::string()).empty());
}

TEST_F(CaptureTools, ACaptureStillBeingRecordedCanBeRead)
{
    auto source = std::make_shared<FakeSource>();
    std::vector<CaptureSourceEntry> entries;
    entries.push_back({QStringLiteral("s1"), source, Json{{"name", "COM-s1"}, {"codec", "utf-8"}}});
    const QString path = file(QStringLiteral("live.uartcap"));
    auto task = CaptureTask::create(path, std::move(entries));
    task->start();
    ASSERT_TRUE(source->attached.wait(10.0));
    ASSERT_TRUE(task->offer(QStringLiteral("s1"), QStringLiteral("rx"), "live", wall_at(10), 10, 1,
                            {{"status", "complete"}}));
    // A row is saved some time after offer() returns, so this polls until the four bytes of "live"
    // are counted. It gives up after 2000 rounds of 5 ms, about ten seconds, and then lets the
    // checks below decide.
    for (int i = 0; i < 2000 && task->snapshot().saved_bytes < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const Json summary = call("capture_summary", {{"path", utf8(path)}});
    EXPECT_EQ(summary["ok"], true) << summary.dump();
    EXPECT_EQ(summary["bytes"], 4);
    // Offset 1 passes over the source's start row, so the first row of the page is the offered
    // event.
    const Json page = call("capture_page", {{"path", utf8(path)}, {"offset", 1}});
    EXPECT_EQ(page["events"][0]["text"], "live") << page.dump();

    // The task is stopped only after both reads, so that they take place while the recording is
    // still going on.
    task->stop();
    ASSERT_TRUE(task->done().wait(10.0));
}

// ---- Summary -----------------------------------------------------------------------

TEST_F(CaptureTools, SummaryCountsEventsBytesAndFaults)
{
    const QString path = record({rx("abc"),
                                 tx("de", "s2"),
                                 {"s1", "tx", "X", {{"status", "failed"}}},
                                 {"s2", "send_rejected", {}, Json::object()}},
                                {QStringLiteral("s1"), QStringLiteral("s2")});
    const Json answer = call("capture_summary", {{"path", utf8(path)}});
    EXPECT_EQ(keys_of(answer), Json::parse(R"(["ok", "meta", "sources", "count", "bytes", "faults"])"));
    EXPECT_EQ(answer["count"], 8);  // two starts, four events, two ends
    // The sum is 3 + 2 + 1: the byte of the failed send counts like the others.
    EXPECT_EQ(answer["bytes"], 6);
    // One fault is the tx event whose status is failed, the other is the send_rejected event.
    EXPECT_EQ(answer["faults"], 2);
    EXPECT_EQ(keys_of(answer["sources"]), Json::parse(R"(["s1", "s2"])"));
    EXPECT_EQ(answer["sources"]["s2"]["name"], "COM-s2");
    EXPECT_EQ(answer["meta"]["format"], "uartcap");
}

// ---- Pages -------------------------------------------------------------------------

TEST_F(CaptureTools, PageRowsShowTheFirst2048BytesAndCharacters)
{
    const QByteArray long_text = QString(3000, QChar(0xE9)).toUtf8();  // "é", two bytes each
    // The leading "a" shifts the surrogate pairs to odd positions, so a cut after 2048 UTF-16
    // units would split one: 1 + 2 × 1023 is 2047, and the next unit is only the first half of a
    // pair. Counted in characters, the "a" and 2047 of the 2100 symbols remain.
    const QByteArray astral = "a" + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(2100).toUtf8();
    const QString path = record({rx(QByteArray(3000, 'A')), rx(long_text), rx(astral), tx("hi")});
    const Json page = call("capture_page", {{"path", utf8(path)}, {"offset", 1}, {"limit", 4}});
    ASSERT_EQ(page["ok"], true) << page.dump();
    EXPECT_EQ(keys_of(page), Json::parse(R"(["ok", "events", "total", "offset", "next_offset"])"));
    const Json& rows = page["events"];
    ASSERT_EQ(rows.size(), 4u);

    EXPECT_EQ(
        keys_of(rows[0]),
        Json::parse(
            R"(["id", "source", "kind", "observed_at", "length", "hex", "hex_truncated", "text", "info"])"));
    // The length is that of the stored event, not of the shortened hex.
    EXPECT_EQ(rows[0]["length"], 3000);
    EXPECT_EQ(rows[0]["hex"], utf8(hex_pairs(QByteArray(2048, 'A'))));
    EXPECT_EQ(rows[0]["hex_truncated"], true);
    EXPECT_EQ(rows[0]["text"], std::string(2048, 'A'));

    // These 2048 characters take 4096 bytes, so the text has a limit of its own and is not decoded
    // from the 2048 bytes shown as hex.
    EXPECT_EQ(rows[1]["text"], utf8(QString(2048, QChar(0xE9))));
    // Characters are code points: a surrogate pair counts once and is never split.
    EXPECT_EQ(rows[2]["text"], "a" + utf8(QString::fromUtf8("\xF0\x9F\x98\x80").repeated(2047)));

    EXPECT_EQ(rows[3]["source"], "s1");
    EXPECT_EQ(rows[3]["kind"], "tx");
    EXPECT_EQ(rows[3]["observed_at"], iso_at(mono_of(3)));
    EXPECT_EQ(rows[3]["hex"], "68 69");
    EXPECT_EQ(rows[3]["hex_truncated"], false);
    EXPECT_EQ(rows[3]["text"], "hi");
    EXPECT_EQ(rows[3]["info"], Json::parse(R"({"status": "complete"})"));
    // The total is the four offered events plus the source's start and end. The next offset is the
    // 1 asked for plus the 4 rows returned.
    EXPECT_EQ(page["total"], 6);
    EXPECT_EQ(page["offset"], 1);
    EXPECT_EQ(page["next_offset"], 5);
}

TEST_F(CaptureTools, PageBoundsAndLimits)
{
    const QString path = record({rx("a"), rx("b"), rx("c")});  // five rows with start and end
    const std::string p = utf8(path);
    // Each pair breaks one bound: first a negative offset, then limits below 1 or above 20.
    for (const auto& [offset, limit] : std::vector<std::pair<Json, Json>>{{-1, 20}, {0, 0}, {0, 21}, {0, -3}})
        EXPECT_EQ(call("capture_page", {{"path", p}, {"offset", offset}, {"limit", limit}}),
                  failure("bad_page"))
            << offset << " " << limit;

    const Json two = call("capture_page", {{"path", p}, {"offset", 1}, {"limit", 2}});
    ASSERT_EQ(two["events"].size(), 2u);
    EXPECT_EQ(two["events"][0]["hex"], "61");
    EXPECT_EQ(two["events"][1]["hex"], "62");
    EXPECT_EQ(two["next_offset"], 3);

    // A page past the end is not an error. It is empty, and next_offset stays at the 9 asked for
    // instead of falling back to the total of 5.
    const Json past = call("capture_page", {{"path", p}, {"offset", 9}});
    EXPECT_EQ(past, Json::parse(R"({"ok": true, "events": [], "total": 5, "offset": 9, "next_offset": 9})"));

    const Json sent_only = call("capture_page", {{"path", p}, {"direction", "tx"}});
    EXPECT_EQ(sent_only["total"], 2);  // only the source's start and end remain
    // An unknown direction is answered with the reader's text, unlike the bounds above, which have
    // an error code of their own.
    EXPECT_EQ(call("capture_page", {{"path", p}, {"direction", "up"}}), read_failure("方向无效"));
}

// ---- Search ------------------------------------------------------------------------

TEST_F(CaptureTools, SearchFindsMatchesAcrossChunks)
{
    // Row 0 is the source's start, so these are rows 1 to 4. The received "he" and "llo" join into
    // one match, which is reported at the row where it begins.
    const QString path = record({rx("he"), rx("llo"), tx("hello"), rx("x\x01y")});
    const std::string p = utf8(path);
    const auto index = [&](const Json& more) {
        Json args = more;
        args["path"] = p;
        return call("capture_search", args);
    };
    EXPECT_EQ(index({{"query", "hello"}}), Json::parse(R"({"ok": true, "index": 1})"));
    // Starting at row 2 leaves "llo" without its beginning, so the next match is the "hello" sent
    // in row 3.
    EXPECT_EQ(index({{"query", "hello"}, {"start", 2}})["index"], 3);
    // The index counts only the rows that pass the filter. The sent "hello" is row 3 without one,
    // and row 1 here, because the two received chunks before it drop out.
    EXPECT_EQ(index({{"query", "hello"}, {"direction", "tx"}})["index"], 1);  // the start row is index 0
    // The bytes 65 6C are "el": the match begins at the last byte of row 1 and ends in row 2.
    EXPECT_EQ(index({{"query", "65 6C"}, {"hex_query", true}})["index"], 1);
    EXPECT_EQ(index({{"query", "78 01 79"}, {"hex_query", true}})["index"], 4);
    EXPECT_EQ(index({{"query", "absent"}}), Json::parse(R"({"ok": true, "index": null})"));
    EXPECT_EQ(index({{"query", "hello"}, {"start", -1}}), failure("bad_cursor"));
    const Json odd = index({{"query", "6"}, {"hex_query", true}});
    EXPECT_EQ(odd["error"], "capture_read_failed");
    EXPECT_TRUE(odd["message"].is_string());
    EXPECT_EQ(index({{"query", ""}})["error"], "capture_read_failed");
}

// ---- Event bytes -------------------------------------------------------------------

TEST_F(CaptureTools, EventBytesReadOneEventPieceByPiece)
{
    // The pattern repeats every 251 bytes rather than 256, so bytes 4096 apart differ (4096 % 251
    // is 80) and a piece taken from the wrong place is noticed.
    QByteArray data(5000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 251);
    const QString path = record({rx(data)});
    // Index 0 is the source's start, so the offered event has the second id.
    const std::int64_t id = ids(path).at(1);
    struct Case {
        std::int64_t offset;
        std::int64_t length;
        QByteArray expected;
        std::int64_t next;
    };
    // The next offset is the offset plus the bytes returned, as in 4990 + 1 = 4991, and it is 5000
    // for any read at or past the end. The last case has an offset to which 4096 cannot be added
    // in 64 bits, yet it must give the same empty read.
    const Case cases[] = {
        {0, 4096, data.left(4096), 4096},
        {4096, 4096, data.mid(4096), 5000},
        {4990, 1, data.mid(4990, 1), 4991},
        {5000, 10, {}, 5000},
        {9999, 4096, {}, 5000},
        {std::numeric_limits<std::int64_t>::max(), 4096, {}, 5000},
    };
    for (const Case& c : cases) {
        const Json answer = call(
            "capture_event_bytes",
            {{"path", utf8(path)}, {"event_id", id}, {"offset", c.offset}, {"length", c.length}});
        EXPECT_EQ(answer, (Json{{"ok", true},
                                {"event_id", id},
                                {"offset", c.offset},
                                {"total_bytes", 5000},
                                {"hex", utf8(hex_pairs(c.expected))},
                                {"next_offset", c.next}}))
            << c.offset;
    }
}

// The peak of the resident set since `reset_peak`, in KiB more than `base`.
long resident_kib(const char* field)
{
    // A line looks like "VmRSS:   1234 kB". The field is passed with its colon and cut off, and
    // the part before the next space is the number, returned as it stands; the caller does the
    // subtraction. The result is -1 when no line starts with the field, which includes a file that
    // could not be opened.
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ')[0].toLong();
    }
    return -1;
}

TEST_F(CaptureTools, EventBytesOfAHugeEventReadOnlyThePieceShown)
{
    // This is 96 MiB, six times the growth allowed below, so loading the whole event would stand
    // out.
    constexpr std::int64_t HUGE = 96LL << 20;
    const QString path = record({rx("small")});
    std::int64_t id = 0;
    {
        // The finished file is edited directly, and zeroblob has SQLite supply the bytes, so the
        // test holds no buffer of that size. The scope closes the connection before memory is
        // measured.
        sql::Database db(path.toStdString(), SQLITE_OPEN_READWRITE);
        db.exec(
            ("UPDATE events SET data = zeroblob(" + std::to_string(HUGE) + ") WHERE kind = 'rx'").c_str());
        id = db.query_int("SELECT id FROM events WHERE kind = 'rx'");
    }
    QFile clear(QStringLiteral("/proc/self/clear_refs"));  // "5" restarts the peak
    // Where the peak cannot be restarted, an earlier and higher one might be measured, so the
    // memory check is then left out. The answer itself is compared either way.
    const bool peak_reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    // QFile buffers what is written, so the "5" reaches the kernel at close() at the latest, which
    // has to come before the measurement.
    clear.close();
    // The current size is the starting point. The peak read right after the call, less this value,
    // shows how far memory rose while the piece was fetched.
    const long before = resident_kib("VmRSS:");
    const Json piece = call("capture_event_bytes",
                            {{"path", utf8(path)}, {"event_id", id}, {"offset", HUGE - 2}, {"length", 4096}});
    const long peak = resident_kib("VmHWM:");
    EXPECT_EQ(piece, (Json{{"ok", true},
                           {"event_id", id},
                           {"offset", HUGE - 2},
                           {"total_bytes", HUGE},
                           {"hex", "00 00"},
                           {"next_offset", HUGE}}));
    if (peak_reset) {
        EXPECT_LT(peak - before, 16 * 1024) << "KiB more than before, for two bytes";
    }
}

TEST_F(CaptureTools, CraftedFilesAndCancelledCallsEndTheirReads)
{
    // A file whose events are a view over rows without end.
    const QString crafted = file(QStringLiteral("crafted.uartcap"));
    {
        // The meta and sources tables are real, but counting the rows of this view would never
        // finish. The expected message names the structure of events, so the file has to be
        // refused before its rows are read.
        sql::Database db(crafted.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec("PRAGMA application_id = 1430344276; PRAGMA user_version = 1;"
                "CREATE TABLE meta (key TEXT, value TEXT); CREATE TABLE sources (sid TEXT, metadata TEXT);"
                "INSERT INTO sources VALUES ('s1', '{}');"
                "CREATE VIEW events AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)"
                " SELECT n AS id, 's1' AS sid, 'rx' AS kind, '' AS wall, n AS mono, n AS sequence,"
                " x'' AS data, '{}' AS info FROM r;");
    }
    EXPECT_EQ(call("capture_summary", {{"path", utf8(crafted)}}), read_failure("采集文件结构无效：events"));

    // A long search stops once the client cancels the call.
    const QString path = record({rx("x")});
    {
        // The 200000 added rows take mono times from 20.000001 to 20.2, which puts them between
        // the offered event at 10.0 and the source's end.
        sql::Database db(path.toStdString(), SQLITE_OPEN_READWRITE);
        db.exec("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT 200000)"
                " INSERT INTO events (sid, kind, wall, mono, sequence, data, info)"
                " SELECT 's1', 'rx', '', 20 + n * 1e-6, n, x'00', '{}' FROM r;");
    }
    const Json search = {{"path", utf8(path)}, {"query", "never there"}};
    // The search first runs to its end without being cancelled and finds nothing, which shows that
    // the failure below comes from the cancellation.
    EXPECT_EQ(call("capture_search", search), (Json{{"ok", true}, {"index", nullptr}}));
    // The flag is already true when the calls begin, so the result does not depend on timing
    // between threads.
    const auto cancelled = std::make_shared<std::atomic<bool>>(true);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(call("capture_search", search, ToolCall(cancelled)).contains("framework_error"));
    EXPECT_TRUE(
        call("capture_summary", {{"path", utf8(path)}}, ToolCall(cancelled)).contains("framework_error"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(CaptureTools, EventBytesRefuseBadRangesAndUnknownEvents)
{
    const QString path = record({rx("abc")});
    const std::string p = utf8(path);
    // Each row breaks one rule: an id below 1, a negative offset, a length of 0 or above 4096, and
    // an id of 2^64 - 1, which fits an unsigned 64-bit number but not a signed one.
    for (const auto& [event_id, offset, length] : std::vector<std::tuple<Json, Json, Json>>{
             {0, 0, 16}, {1, -1, 16}, {1, 0, 0}, {1, 0, 4097}, {Json(18446744073709551615u), 0, 16}}) {
        EXPECT_EQ(call("capture_event_bytes",
                       {{"path", p}, {"event_id", event_id}, {"offset", offset}, {"length", length}}),
                  failure("bad_byte_range"))
            << event_id << " " << offset << " " << length;
    }
    // The id 999 is well formed but not in the capture, so it passes the range check and fails in
    // the reader instead.
    EXPECT_EQ(call("capture_event_bytes", {{"path", p}, {"event_id", 999}}), read_failure("事件编号不存在"));
    // A source event carries no bytes: an empty read, not a failure.
    const std::int64_t start = ids(path).at(0);
    EXPECT_EQ(call("capture_event_bytes", {{"path", p}, {"event_id", start}}), (Json{{"ok", true},
                                                                                     {"event_id", start},
                                                                                     {"offset", 0},
                                                                                     {"total_bytes", 0},
                                                                                     {"hex", ""},
                                                                                     {"next_offset", 0}}));
}

// ---- Cursor pages and time lookup --------------------------------------------------

TEST_F(CaptureTools, CursorPagesContinueExactlyAfterTheLastEvent)
{
    const QString path = record({rx("1"), tx("2"), rx("3"), rx("4"), tx("5")});
    const std::vector<std::int64_t> all = ids(path);
    ASSERT_EQ(all.size(), 7u);

    std::vector<std::int64_t> paged;
    Json cursor = nullptr;
    // Seven rows at three per page come as 3, 3 and 1, beginning from a null cursor. The bound of
    // ten pages ends the test if the cursor ever stopped advancing.
    for (int pages = 0; pages < 10; ++pages) {
        const Json answer = call("capture_events", {{"path", utf8(path)}, {"cursor", cursor}, {"limit", 3}});
        ASSERT_EQ(keys_of(answer), Json::parse(R"(["ok", "events", "next_cursor", "has_more"])"));
        for (const Json& event : answer["events"])
            paged.push_back(event["id"].get<std::int64_t>());
        cursor = answer["next_cursor"];
        if (!answer["has_more"].get<bool>())
            break;
    }
    EXPECT_EQ(paged, all);
    // Reading on from the last event gives an empty page and the same cursor back, not null, so
    // the position is kept.
    const Json after_end = call("capture_events", {{"path", utf8(path)}, {"cursor", cursor}});
    EXPECT_EQ(after_end["events"], Json::array());
    EXPECT_EQ(after_end["next_cursor"], cursor);

    const Json received = call("capture_events",
                               {{"path", utf8(path)}, {"direction", "rx"}, {"source", "s1"}});
    EXPECT_EQ(received["events"].size(), 5u);  // three chunks between start and end

    const std::string p = utf8(path);
    EXPECT_EQ(call("capture_events", {{"path", p}, {"limit", 0}}), read_failure("事件页大小无效"));
    // A cursor consists of a mono time and an id; the time alone is refused.
    EXPECT_EQ(call("capture_events", {{"path", p}, {"cursor", {{"mono", 1.0}}}}),
              read_failure("采集游标无效"));
    EXPECT_EQ(call("capture_events", {{"path", p}, {"source", "s9"}}), read_failure("采集来源不存在"));
}

TEST_F(CaptureTools, SeekTimeFindsTheFirstEventAtOrAfterTheTime)
{
    const QString path = record({rx("a"), rx("b"), rx("c")});
    const std::string p = utf8(path);
    const std::vector<std::int64_t> all = ids(path);
    ASSERT_EQ(all.size(), 5u);
    const Json page = call("capture_events", {{"path", p}});
    // Reading continues after the event a cursor names, so a seek has to return the cursor of the
    // row just before the one it found.
    const auto cursor_of = [&](size_t row) {
        return Json{{"mono", page["events"][row]["mono"]}, {"id", all[row]}};
    };

    // The time asked for is that of mono 10.5, between "a" at 10.0 and "b" at 11.0. The seek finds
    // "b" in row 2 and returns the cursor of row 1.
    const Json middle = call("capture_seek_time", {{"path", p}, {"observed_at", iso_at(mono_of(1) - 0.5)}});
    EXPECT_EQ(middle, (Json{{"ok", true},
                            {"event_id", all[2]},
                            {"observed_at", iso_at(mono_of(1))},
                            {"cursor", cursor_of(1)}}));
    // This time lies before the whole capture, so the start row is found. No row precedes it, and
    // the cursor is null, which reads from the beginning.
    const Json first = call("capture_seek_time", {{"path", p}, {"observed_at", "2000-01-01T00:00:00+00:00"}});
    EXPECT_EQ(first["event_id"], all[0]);
    EXPECT_EQ(first["cursor"], nullptr);
    // No event is this late, so the event is null and the cursor names the last row, after which
    // nothing follows.
    const Json late = call("capture_seek_time", {{"path", p}, {"observed_at", "2100-01-01T00:00:00+00:00"}});
    EXPECT_EQ(
        late,
        (Json{{"ok", true}, {"event_id", nullptr}, {"observed_at", nullptr}, {"cursor", cursor_of(4)}}));
    EXPECT_EQ(call("capture_seek_time", {{"path", p}, {"observed_at", "tomorrow"}})["error"],
              "capture_read_failed");
}

// ---- Exports -----------------------------------------------------------------------

class CaptureExports : public CaptureTools {
protected:
    // The base must run first, since the exports need its table. The events mix two sources and
    // both directions, with capital letters marking s2: s1 receives r1 and r3 and sends t1, while
    // s2 receives R2 and sends T2.
    void SetUp() override
    {
        CaptureTools::SetUp();
        _path = utf8(record({rx("r1"), tx("t1"), rx("R2", "s2"), rx("r3"), tx("T2", "s2")},
                            {QStringLiteral("s1"), QStringLiteral("s2")}));
    }
    Json export_with(const Json& more) const
    {
        Json args = more;
        args["path"] = _path;
        return call("export_capture", args);
    }
    // Hidden files are included, so that a leftover temporary file with a leading dot would show
    // up in the comparisons.
    QStringList files_in(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    std::string _path;
};

TEST_F(CaptureExports, RawExportWritesOneSourceAndDirection)
{
    const QString target = file(QStringLiteral("out/r.bin"));
    QDir().mkpath(file(QStringLiteral("out")));
    const Json answer = export_with(
        {{"format", "bin"}, {"source", "s1"}, {"direction", "rx"}, {"target_path", utf8(target)}});
    EXPECT_EQ(answer,
              (Json{{"ok", true}, {"path", utf8(target)}, {"format", "bin"}, {"bytes", 4}, {"events", 2}}));
    // Raw chunks are joined with nothing between them. The event t1 is left out for its direction
    // and R2 for its source.
    EXPECT_EQ(file_contents(target), "r1r3");
    EXPECT_EQ(files_in(file(QStringLiteral("out"))), QStringList{QStringLiteral("r.bin")});
}

TEST_F(CaptureExports, TextExportCountsTheDirectionOfEverySource)
{
    const QString target = file(QStringLiteral("rx.txt"));
    const Json answer = export_with({{"format", "txt"}, {"direction", "rx"}, {"target_path", utf8(target)}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["events"], 3);
    const QByteArray text = file_contents(target);
    EXPECT_EQ(answer["bytes"], text.size());
    // Each event becomes one line with its time, source name, direction and text. The name is the
    // one record() put into the source's metadata, not the sid.
    EXPECT_EQ(text.toStdString(), iso_at(mono_of(0)) + " COM-s1 RX r1\n" + iso_at(mono_of(2))
                                      + " COM-s2 RX R2\n" + iso_at(mono_of(3)) + " COM-s1 RX r3\n");

    // With a source but no direction, both R2 and T2 are exported. The target also shows that an
    // upper-case ending is accepted.
    const Json all = export_with(
        {{"format", "txt"}, {"source", "s2"}, {"target_path", utf8(file("s2.TXT"))}});
    EXPECT_EQ(all["events"], 2);
}

TEST_F(CaptureExports, EventIdsBoundTheExport)
{
    const std::vector<std::int64_t> all = ids(from_utf8(_path));  // s1, s2 starts, then the five events
    const QString target = file(QStringLiteral("range.bin"));
    // The range runs from t1 to r3 and includes its ends: r3 sits on the last id and is written,
    // r1 lies before the first id, and R2 belongs to the other source.
    const Json answer = export_with({{"format", "bin"},
                                     {"source", "s1"},
                                     {"direction", "rx"},
                                     {"target_path", utf8(target)},
                                     {"first_event_id", all[3]},
                                     {"last_event_id", all[5]}});
    EXPECT_EQ(answer["events"], 1);
    EXPECT_EQ(answer["bytes"], 2);
    EXPECT_EQ(file_contents(target), "r3");
}

TEST_F(CaptureExports, DefaultTargetsAreNewFilesInTheExportFolder)
{
    // Under this mask a folder created with ordinary permissions would get 0755, so the 0700
    // expected below has to come from the export itself.
    const ScopedUmask mask(022);
    const Json first = export_with({{"format", "txt"}});
    const Json second = export_with({{"format", "txt"}});
    ASSERT_EQ(first["ok"], true) << first.dump();
    ASSERT_EQ(second["ok"], true) << second.dump();
    EXPECT_NE(first["path"], second["path"]);
    const QString folder = QDir(home()).filePath(QStringLiteral("exports"));
    // The leading "c" is the capture's base name. Two exports in a row can fall within the same
    // second, so the eight hex digits are what keeps their names apart.
    const QRegularExpression name(QStringLiteral("^c_\\d{8}_\\d{6}_[0-9a-f]{8}\\.txt$"));
    for (const Json& answer : {first, second}) {
        const QFileInfo info(from_utf8(answer["path"].get<std::string>()));
        EXPECT_EQ(info.absolutePath(), folder);
        EXPECT_TRUE(name.match(info.fileName()).hasMatch()) << info.fileName().toStdString();
        // Only the offered events count; the starts and ends of the two sources are not included.
        EXPECT_EQ(answer["events"], 5);
    }
    EXPECT_EQ(files_in(folder).size(), 2);
    EXPECT_EQ(mode_of(folder), 0700);
}

TEST_F(CaptureExports, BadOptionsAndTargetsAreRefusedBeforeAnythingIsWritten)
{
    const std::string txt = utf8(file(QStringLiteral("t.txt")));
    const std::string bin = utf8(file(QStringLiteral("t.bin")));
    struct Case {
        Json args;
        Json answer;
    };
    // Each case has one thing wrong, so the code shows which check refused it. A bin export needs
    // both a source and a direction. A target needs the ending of its format and an existing
    // folder, and must be neither blank nor contain a NUL.
    const Case cases[] = {
        {{{"format", "csv"}, {"target_path", txt}}, failure("bad_export_options")},
        {{{"format", "txt"}, {"direction", "up"}, {"target_path", txt}}, failure("bad_export_options")},
        {{{"format", "txt"}, {"first_event_id", 0}, {"target_path", txt}}, failure("bad_export_options")},
        {{{"format", "txt"}, {"first_event_id", 4}, {"last_event_id", 3}, {"target_path", txt}},
         failure("bad_export_options")},
        {{{"format", "bin"}, {"direction", "rx"}, {"target_path", bin}},
         failure("raw_export_requires_source_direction")},
        {{{"format", "bin"}, {"source", "s1"}, {"target_path", bin}},
         failure("raw_export_requires_source_direction")},
        {{{"format", "bin"}, {"source", "s1"}, {"direction", "tx"}, {"target_path", txt}},
         failure("bad_export_path")},
        {{{"format", "txt"}, {"target_path", " \t"}}, failure("bad_export_path")},
        {{{"format", "txt"}, {"target_path", utf8(file("no/such/t.txt"))}}, failure("bad_export_path")},
        {{{"format", "txt"}, {"target_path", utf8(file("txt"))}}, failure("bad_export_path")},
        {{{"format", "txt"}, {"target_path", txt + std::string("\0.txt", 5)}}, failure("bad_export_path")},
        {{{"format", "txt"}, {"source", "s9"}, {"target_path", txt}}, read_failure("采集来源不存在")},
        {{{"format", "txt"}, {"codec", "no-such-codec"}, {"target_path", txt}},
         {{"ok", false}, {"error", "capture_read_failed"}}},
    };
    const QStringList before = files_in(_dir.path());
    for (const Case& c : cases) {
        Json answer = export_with(c.args);
        // A case that lists no message leaves the wording open, so the message is dropped before
        // the answers are compared.
        if (!c.answer.contains("message"))
            answer.erase("message");
        EXPECT_EQ(answer, c.answer) << c.args.dump();
    }
    // Equal listings mean that no refused export left a target or a temporary file in the folder.
    EXPECT_EQ(files_in(_dir.path()), before);
    // The value true is refused as an argument rather than read as event id 1.
    EXPECT_TRUE(export_with({{"format", "txt"}, {"first_event_id", true}, {"target_path", txt}})
                    .contains("framework_error"));
}

TEST_F(CaptureExports, AnExistingTargetIsKeptUnlessOverwriteIsAsked)
{
    const QString target = file(QStringLiteral("keep.txt"));
    put_file(target, "old");
    // The listing already contains the old target, so it must stay the same after the refusal and
    // also after the overwrite, which may leave no extra file behind.
    const QStringList before = files_in(_dir.path());
    const Json refused = export_with({{"format", "txt"}, {"target_path", utf8(target)}});
    EXPECT_EQ(refused, (Json{{"ok", false}, {"error", "target_exists"}, {"path", utf8(target)}}));
    EXPECT_EQ(file_contents(target), "old");
    EXPECT_EQ(files_in(_dir.path()), before);

    const Json replaced = export_with(
        {{"format", "txt"}, {"target_path", utf8(target)}, {"overwrite", true}});
    EXPECT_EQ(replaced["ok"], true) << replaced.dump();
    // T2 is the last event in time order, so ending with its line shows that the export ran to its
    // end in place of the old text.
    EXPECT_TRUE(file_contents(target).endsWith("COM-s2 TX T2\n"));
    EXPECT_EQ(files_in(_dir.path()), before);
}

TEST_F(CaptureExports, ATargetThatIsADanglingLinkCountsAsTaken)
{
    const QString target = file(QStringLiteral("link.bin"));
    // The link's destination does not exist, so a check that follows links would call the target
    // free, and writing through it would create "nowhere". The last check makes sure that file did
    // not appear.
    ASSERT_TRUE(QFile::link(file(QStringLiteral("nowhere")), target));
    const Json answer = export_with(
        {{"format", "bin"}, {"source", "s2"}, {"direction", "tx"}, {"target_path", utf8(target)}});
    EXPECT_EQ(answer, (Json{{"ok", false}, {"error", "target_exists"}, {"path", utf8(target)}}));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("nowhere"))));
}

}  // namespace
}  // namespace nv::mcp
