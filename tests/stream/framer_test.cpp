/*
 * Checks how received bytes are cut into line chunks, first through the free search functions and
 * then through LineFramer itself. Scenarios are scripts of pushes, polls, flushes and setting
 * changes run in order on one framer, with the chunks expected after each step. Time is passed in
 * as plain milliseconds, so idle cuts are tested without waiting. Direct tests then cover the
 * defaults, the due time of an idle cut, missing wall times, long lines and buffer reuse.
 */
#include "stream/framer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace nv {
namespace {

QByteArray hex(const char* pairs)
{
    return QByteArray::fromHex(pairs);  // blanks between pairs are skipped
}

QByteArray repeat(char c, int count) { return QByteArray(count, c); }

// Pushes in the scenarios carry a wall time derived from their monotonic ms,
// so the chunk's wall times can be checked against its ms.
WallTime wall_at(double ms) { return WallTime{static_cast<std::int64_t>(ms * 1000), 0}; }

// --- free functions ---------------------------------------------------------

struct DelimCase {
    QByteArray bytes;
    const char16_t* mode;
    bool utf16;
    bool be;
    DelimFound kind;
    // Byte offset of the ending, or for a partial match of the tail that more data could complete.
    // It is not compared when nothing was found.
    qsizetype start;
    // Length in bytes, so CR LF is 4 in UTF-16; it stays 0 unless a whole ending was found.
    int length;
};

// In UTF-16 only whole units on the two-byte grid count: in 41 0A 00 42 the bytes 0A 00 sit at
// offset 1 and are no line feed. An unknown mode behaves like none.
TEST(FindDelim, Table)
{
    // A partial result tells the caller where to keep bytes: abc followed by CR gives 3, since an
    // LF may still arrive. A trailing odd byte in UTF-16 is partial too, because it could be the
    // first half of a CR.
    const DelimCase cases[] = {
        {"abc\r\n", u"crlf", false, false, DelimFound::found, 3, 2},
        {"abc\r", u"crlf", false, false, DelimFound::partial, 3, 0},
        {"a\rb\r\n", u"crlf", false, false, DelimFound::found, 3, 2},  // lone CR passed over
        {"a\nb", u"crlf", false, false, DelimFound::none, 0, 0},
        {"a\r\n", u"lf", false, false, DelimFound::found, 2, 1},
        {"a\r\n", u"cr", false, false, DelimFound::found, 1, 1},
        {"a\r\n", u"none", false, false, DelimFound::none, 0, 0},
        {"a\r\n", u"bogus", false, false, DelimFound::none, 0, 0},
        {hex("41 00 0D 00 0A 00"), u"crlf", true, false, DelimFound::found, 2, 4},
        {hex("00 41 00 0D 00 0A"), u"crlf", true, true, DelimFound::found, 2, 4},
        {hex("00 41 00 0D 00 0A"), u"crlf", true, false, DelimFound::none, 0, 0},
        {hex("41 00 0D 00"), u"crlf", true, false, DelimFound::partial, 2, 0},
        {hex("41 00 0D 00 0A"), u"crlf", true, false, DelimFound::partial, 2, 0},
        {hex("41 00 42"), u"crlf", true, false, DelimFound::partial, 2, 0},  // odd byte
        {hex("41 0A 00 42"), u"lf", true, false, DelimFound::none, 0, 0},    // off the unit grid
        {hex("41 00 0A 00"), u"lf", true, false, DelimFound::found, 2, 2},
        {hex("0D 00 0A 00"), u"cr", true, false, DelimFound::found, 0, 2},
        {hex("0D 00 0A 00"), u"none", true, false, DelimFound::none, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex(' ').toStdString() + " " + QString::fromUtf16(c.mode).toStdString());
        const DelimMatch match = find_delim(c.bytes, QStringView(c.mode), c.utf16, c.be);
        EXPECT_EQ(match.kind, c.kind);
        if (c.kind != DelimFound::none) {
            EXPECT_EQ(match.start, c.start);
        }
        EXPECT_EQ(match.length, c.length);
    }
}

// An empty payload counts as breaks only, but a bare byte-order mark does not. The mark overrides
// the given order, so FF FE 0D 00 is a CR even with be set.
TEST(OnlyNewlinePayload, Table)
{
    const struct {
        QByteArray bytes;
        bool utf16;
        bool be;
        bool expected;
    } cases[] = {
        {"", false, false, true},
        {"", true, false, true},
        {"\r\n\n", false, false, true},
        {"a\n", false, false, false},
        {hex("0D 00 0A 00"), true, false, true},
        {hex("0D 00 0A"), true, false, false},  // odd count
        {hex("0A 0D"), true, false, false},     // the unit 0D0A
        {hex("00 0A"), true, true, true},
        {hex("FF FE 0D 00"), true, true, true},  // the mark's order wins
        {hex("FE FF 00 0A"), true, false, true},
        {hex("FE FF"), true, false, false},  // nothing after the mark
        {hex("0D 00 41 00"), true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex(' ').toStdString());
        EXPECT_EQ(only_newline_payload(c.bytes, c.utf16, c.be), c.expected);
    }
    EXPECT_TRUE(only_breaks("\r\n\r"));
    // only_breaks looks at single bytes, so the zero byte of a UTF-16 CR makes it false.
    EXPECT_FALSE(only_breaks(hex("0D 00")));
}

// The result is where an unfinished control sequence starts, or the full length when nothing is
// open. The plain abc gives 3 as its length, and abc followed by ESC also gives 3, there as the
// position of the ESC.
TEST(IncompleteControl, Bytes)
{
    // ESC, [ and 63 digits make 65 bytes, the point at which a sequence without a final byte is no
    // longer waited for; one byte less is still held from index 0.
    const QByteArray csi_65 = "\x1b[" + repeat('1', 63);
    // The same limit for title sequences: ESC, ] and 255 characters make 257 bytes and are let go,
    // while 256 are still held.
    const QByteArray osc_257 = "\x1b]" + repeat('a', 255);
    const struct {
        QByteArray bytes;
        qsizetype expected;
    } cases[] = {
        {"abc", 3},
        {"abc\x1b", 3},
        {"abc\x1b[3", 3},
        {"\x1b[31mx", 6},
        {"\x1b[31\x1b[", 4},  // a control code ends the first, the second is open
        {"\x1b[31\x80", 5},   // above 7E: ends before it
        {csi_65, 65},         // no final byte within reach: taken as ended
        {csi_65.chopped(1), 0},
        {"\x1b]0;title\x07x", 11},
        {"\x1b]0;t\x1b\\x", 8},
        {"\x1b]0;title", 0},
        {"\x1b]0;t\x1b", 0},
        {osc_257, 257},
        {osc_257.chopped(1), 0},
        {"\x1b(", 0},
        {"\x1b(Bx", 4},
        {"\x1bMx", 3},
        {"ok\x1b", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.left(16).toStdString());
        EXPECT_EQ(incomplete_control_index(c.bytes), c.expected);
    }
}

// Results are byte offsets, not units. An odd last byte is ignored when searching for ESC, so 41
// 00 1B gives its length 3, but behind an open sequence it stays with the held part and the result
// is 0.
TEST(IncompleteControl, Utf16Units)
{
    const struct {
        QByteArray bytes;
        bool be;
        qsizetype expected;
    } cases[] = {
        {hex("41 00 1B 00 5B 00"), false, 2}, {hex("1B 00 5B 00 33 00 31 00 6D 00"), false, 10},
        {hex("FF FE 1B 00"), false, 2},       {hex("00 1B 00 5B"), true, 0},
        {hex("1B 00 5B 00"), true, 4},  // big-endian: no ESC unit
        {hex("41 00 1B"), false, 3},    // the odd byte is no unit
        {hex("1B 00 5B 00 33"), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex(' ').toStdString());
        EXPECT_EQ(incomplete_utf16_control(c.bytes, c.be), c.expected);
    }
}

// --- scripted framer scenarios ---------------------------------------------

// An expected chunk: raw bytes and break length, plus the fields a case cares about.
struct Want {
    // Not explicit, so that simple expectations can be written as bare arguments in the tables;
    // the setters below return the object so that further checks can be chained on.
    Want(QByteArray raw, int break_len = 0) : raw(std::move(raw)), break_len(break_len) {}
    Want& in_frame(std::int64_t id)
    {
        frame = id;
        return *this;
    }
    Want& timed(double first, double last)
    {
        first_ms = first;
        last_ms = last;
        return *this;
    }
    Want& from(double first)
    {
        first_ms = first;
        return *this;
    }
    // Needed for every chunk expected in UTF-16: the order is compared in all cases, and without
    // this call it is expected to be null.
    Want& units(bool be, int offset = 0)
    {
        utf16_be = be;
        utf16_offset = offset;
        return *this;
    }

    QByteArray raw;
    int break_len = 0;
    // Frame ids start at 1; a new one begins after a long enough gap, a reset or a flush.
    std::optional<std::int64_t> frame;  // checked when given
    std::optional<double> first_ms;     // checked when given
    std::optional<double> last_ms;      // checked when given
    // 1 when the chunk opens with the second byte of a unit whose first byte went out with the
    // chunk before.
    int utf16_offset = 0;
    std::optional<bool> utf16_be;  // always checked: null outside "utf-16"
};

struct Step {
    enum Op { push, poll, flush, change } op;
    QByteArray bytes;
    // Milliseconds for push and poll; flush and change take no time, and their helpers leave it at
    // 0.
    double at = 0;
    std::vector<Want> want;
    // Works on the live framer, so a setting can change while bytes are held.
    std::function<void(LineFramer&)> edit;
};

Step Push(QByteArray bytes, double at, std::vector<Want> want = {})
{
    return {Step::push, std::move(bytes), at, std::move(want), {}};
}
Step Poll(double at, std::vector<Want> want = {}) { return {Step::poll, {}, at, std::move(want), {}}; }
Step Flush(std::vector<Want> want = {}) { return {Step::flush, {}, 0, std::move(want), {}}; }
Step Change(std::function<void(LineFramer&)> edit) { return {Step::change, {}, 0, {}, std::move(edit)}; }

struct Settings {
    QString mode = QStringLiteral("crlf");
    QString encoding = QStringLiteral("utf-8");
    bool idle = true;
    // Much shorter than the framer's own default of 500, so the scenarios can use small times such
    // as 19 for just before the cut and 20 for the cut.
    int idle_ms = 20;
    // Kept apart from the constructor arguments, since the framer takes it as a member set after
    // construction.
    bool hold_controls = true;
};

Settings crlf() { return {}; }
Settings in_mode(const char* mode)
{
    Settings s;
    s.mode = QString::fromLatin1(mode);
    return s;
}
Settings utf16(const char* mode = "crlf")
{
    Settings s = in_mode(mode);
    s.encoding = QStringLiteral("utf-16");
    return s;
}
Settings idle_off()
{
    Settings s;
    s.idle = false;
    return s;
}
Settings zero_wait()
{
    Settings s;
    s.idle_ms = 0;
    return s;
}
Settings no_hold()
{
    Settings s;
    s.hold_controls = false;
    return s;
}

struct Scenario {
    std::string name;
    Settings settings;
    std::vector<Step> steps;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Scenario. It makes failures print the name instead of the raw bytes of the object.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

void expect_chunks(const std::vector<Chunk>& got, const std::vector<Want>& want)
{
    // Guards the indexing below. The assertion leaves only this function, so the script goes on
    // with its next step after a mismatch.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        const Chunk& c = got[i];
        const Want& w = want[i];
        EXPECT_EQ(c.raw.toHex(' '), w.raw.toHex(' '));
        EXPECT_EQ(c.break_len, w.break_len);
        EXPECT_EQ(c.utf16_offset, w.utf16_offset);
        EXPECT_EQ(c.utf16_be, w.utf16_be);
        if (w.frame) {
            EXPECT_EQ(c.frame_id, w.frame);
        }
        if (w.first_ms) {
            EXPECT_EQ(c.first_ms, w.first_ms);
        }
        if (w.last_ms) {
            EXPECT_EQ(c.last_ms, w.last_ms);
        }
        // Both times must be set before they are dereferenced. Pushes take their wall time from
        // wall_at, so the two clocks of a chunk agree only if it keeps the times of the same two
        // arrivals.
        ASSERT_TRUE(c.first_ms && c.last_ms);
        EXPECT_EQ(c.when, wall_at(*c.first_ms));
        EXPECT_EQ(c.last_when, wall_at(*c.last_ms));
    }
}

class FramerScript : public testing::TestWithParam<Scenario> {};

// All steps share one framer, since the cases depend on what earlier steps left behind: held
// bytes, a remembered CR, the frame id or the resume point of the search.
TEST_P(FramerScript, Runs)
{
    const Scenario& s = GetParam();
    const Settings& set = s.settings;
    LineFramer framer(set.mode, set.encoding, set.idle, set.idle_ms);
    framer.hold_controls = set.hold_controls;
    for (size_t i = 0; i < s.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& step = s.steps[i];
        std::vector<Chunk> got;
        switch (step.op) {
        case Step::push: got = framer.push(step.bytes, step.at, wall_at(step.at)); break;
        case Step::poll:
            // poll and flush hand out at most one chunk, which is put into a vector so that all
            // steps are compared the same way.
            if (auto chunk = framer.poll(step.at))
                got.push_back(*chunk);
            break;
        case Step::flush:
            if (auto chunk = framer.flush())
                got.push_back(*chunk);
            // Must hold even when flush returned nothing, as after a lone CR, whose bytes are
            // dropped.
            EXPECT_TRUE(framer.buf().isEmpty());
            break;
        case Step::change: step.edit(framer); break;
        }
        expect_chunks(got, step.want);
    }
}

// In IdleCutHoldsCarriageReturn, abc and CR arrive at 0 and go out at 20 with break length 1; the
// LF at 30 is then swallowed as the other half, and def is timed from 30. The idle wait runs from
// the first held byte, but frames go by the gap since the last arrival: lines at 0 and 19 share
// frame 1, and one at 39 opens frame 2 because the gap has reached 20. A push that comes too late
// first cuts the old bytes, then stores its own. Held escapes ignore the idle wait until they are
// complete or protection is switched off.
const Scenario scenarios[] = {
    {"CrLfSplitAcrossPushes", crlf(), {Push("abc\r", 0), Push("\n", 5, {Want("abc\r\n", 2).timed(0, 5)})}},
    {"IdleCutHoldsCarriageReturn",
     crlf(),
     {Push("abc\r", 0), Poll(19), Poll(20, {Want("abc\r", 1)}),
      Push("\ndef\r\n", 30, {Want("def\r\n", 2).from(30)})}},
    {"LoneCarriageReturnCutThenLineFeed",
     crlf(),
     {Push("\r", 0), Poll(20), Push("\nabc\r\n", 30, {Want("abc\r\n", 2)})}},
    {"OnlyBreaksMakeNoChunk",
     crlf(),
     {Push("\r\n\r\n", 0), Push("a\nb\r\n", 1, {Want("a\nb\r\n", 2)}), Push("\r\n\n", 2), Poll(30)}},
    {"LfKeepsCarriageReturnInText", in_mode("lf"), {Push("a\r\n", 0, {Want("a\r\n", 1)})}},
    {"CrCutsBeforeLineFeed", in_mode("cr"), {Push("a\r\nb\r", 0, {Want("a\r", 1), Want("\nb\r", 1)})}},
    {"SeveralLinesInOnePush",
     crlf(),
     {Push("a\r\nbb\r\ncc", 0, {Want("a\r\n", 2), Want("bb\r\n", 2)}),
      Push("c\r\n", 3, {Want("ccc\r\n", 2).timed(0, 3)})}},
    {"IdleWaitCountsFromFirstByte",
     crlf(),
     {Push("a", 0), Push("b", 10), Push("c", 19), Poll(19.5),
      Poll(20, {Want("abc").in_frame(1).timed(0, 19)}), Push("d", 30), Poll(49),
      Poll(50, {Want("d").in_frame(1).timed(30, 30)})}},
    {"LateArrivalCutsFirstThenNewFrame",
     crlf(),
     {Push("a", 0), Push("b", 25, {Want("a").in_frame(1).from(0)}), Poll(44),
      Poll(45, {Want("b").in_frame(2).from(25)})}},
    {"RestBehindLineTimedFromOwnArrival",
     crlf(),
     {Push("ab", 0), Push("c\r\nd", 15, {Want("abc\r\n", 2).timed(0, 15)}), Poll(20),
      Poll(35, {Want("d").from(15)})}},
    {"GapEqualToWaitStartsFrame",
     crlf(),
     {Push("a\r\n", 0, {Want("a\r\n", 2).in_frame(1)}), Push("b\r\n", 19, {Want("b\r\n", 2).in_frame(1)}),
      Push("c\r\n", 39, {Want("c\r\n", 2).in_frame(2)})}},
    {"IdleOffKeepsOneFrame",
     idle_off(),
     {Push("a", 0), Poll(5000), Push("\r\n", 9000, {Want("a\r\n", 2).in_frame(1)}),
      Push("b\r\n", 20000, {Want("b\r\n", 2).in_frame(1)}), Change([](LineFramer& f) { f.reset(); }),
      Push("c\r\n", 20001, {Want("c\r\n", 2).in_frame(2)})}},
    {"ZeroWaitCutsEveryPush",
     zero_wait(),
     {Push("ab", 0, {Want("ab").in_frame(1)}), Push("c\x1b[", 1, {Want("c").in_frame(2)}),
      Push("31mx", 2, {Want("\x1b[31mx").in_frame(2).timed(1, 2)}),
      Push("y\r\nz", 3, {Want("y\r\n", 2).in_frame(4), Want("z").in_frame(4)})}},
    {"HeldEscapeWaitsForItsEnd",
     crlf(),
     {Push("abc\x1b[3", 0), Poll(20, {Want("abc")}), Poll(100000), Push("1mdef", 100000), Poll(100019),
      Poll(100020, {Want("\x1b[31mdef").timed(0, 100000)})}},
    {"WithoutHoldAllBytesGo", no_hold(), {Push("abc\x1b[3", 0), Poll(20, {Want("abc\x1b[3")})}},
    {"ClearedHoldCutsByFirstArrival",
     crlf(),
     {Push("abc\x1b[3", 0), Poll(20, {Want("abc")}), Poll(500),
      Change([](LineFramer& f) { f.hold_controls = false; }), Poll(501, {Want("\x1b[3").from(0)})}},
    {"OscCompleteOrHeld",
     crlf(),
     {Push("\x1b]0;title\x07x", 0), Poll(20, {Want("\x1b]0;title\x07x")}), Push("ab\x1b]0;title", 30),
      Poll(50, {Want("ab")}), Push("\x07", 60), Poll(80, {Want("\x1b]0;title\x07")})}},
    {"OverlongControlSequenceGoesOut",
     crlf(),
     {Push("\x1b[" + repeat('1', 63), 0), Poll(20, {Want("\x1b[" + repeat('1', 63))})}},
    {"Utf16LittleEndianLine",
     utf16(),
     {Push(hex("41 00 0D 00 0A 00"), 0, {Want(hex("41 00 0D 00 0A 00"), 4).units(false)})}},
    {"Utf16BigEndianByMark",
     utf16(),
     {Push(hex("FE"), 0), Push(hex("FF 00 41 00 0D 00 0A"), 1,
                               {Want(hex("FE FF 00 41 00 0D 00 0A"), 4).timed(0, 1).units(true)})}},
    {"Utf16BigEndianWithoutMarkReadsLittle",
     utf16(),
     {Push(hex("00 41 00 0D 00 0A"), 0), Flush({Want(hex("00 41 00 0D 00 0A")).units(false)})}},
    {"Utf16SplitUnitAcrossIdleCut",
     utf16(),
     {Push(hex("41 00 42"), 0), Poll(20, {Want(hex("41 00 42")).units(false)}),
      Push(hex("00 0D 00 0A 00"), 30, {Want(hex("00 0D 00 0A 00"), 4).units(false, 1)})}},
    {"Utf16SplitLineEndingConsumed",
     utf16("lf"),
     {Push(hex("41 00 0A"), 0), Poll(20, {Want(hex("41 00 0A")).units(false)}),
      Push(hex("00 42 00 0A 00"), 30, {Want(hex("42 00 0A 00"), 2).units(false)})}},
    {"Utf16IdleCutHoldsCarriageReturn",
     utf16(),
     {Push(hex("41 00 0D 00"), 0), Poll(20, {Want(hex("41 00 0D 00"), 2).units(false)}),
      Push(hex("0A 00 42 00 0D 00 0A 00"), 30, {Want(hex("42 00 0D 00 0A 00"), 4).units(false)})}},
    {"Utf16HeldEscapeUnits",
     utf16(),
     {Push(hex("41 00 1B 00 5B 00"), 0), Poll(20, {Want(hex("41 00")).units(false)}), Push(hex("6D 00"), 30),
      Poll(50, {Want(hex("1B 00 5B 00 6D 00")).units(false)})}},
    {"FlushHandsOutEverythingAndResets",
     crlf(),
     {Push("abc\r", 0), Flush({Want("abc\r", 0).in_frame(1)}), Flush(), Push("x", 1),
      Flush({Want("x").in_frame(2)})}},
    {"FlushOfOnlyBreaksIsNothing",
     crlf(),
     {Push("\r", 0), Flush(), Push("\r\ny\r\n", 1, {Want("y\r\n", 2)})}},
    {"ResetDropsHeldBytesAndCarriageReturn",
     crlf(),
     {Push("abc\r", 0), Poll(20, {Want("abc\r", 1)}), Push("de", 21),
      Change([](LineFramer& f) { f.reset(); }), Push("\nf\r\n", 30, {Want("\nf\r\n", 2).in_frame(3)})}},
    // The held CR must not turn into an endless empty line once the mode no longer pairs it.
    {"HeldCarriageReturnAfterModeChange",
     crlf(),
     {Push("abc\r", 0), Poll(20, {Want("abc\r", 1)}),
      Change([](LineFramer& f) { f.mode = QStringLiteral("cr"); }), Push("x\r", 30, {Want("x\r", 1)})}},
    {"ModeChangeRescansHeldBytes",
     crlf(),
     {Push("a\nb", 0), Change([](LineFramer& f) { f.mode = QStringLiteral("lf"); }),
      Push("c", 1, {Want("a\n", 1)})}},
};

// The scenario names become test names, so they must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Framer, FramerScript, testing::ValuesIn(scenarios),
                         [](const auto& info) { return info.param.name; });

// --- direct checks ----------------------------------------------------------

TEST(LineFramer, DefaultsAndBufferLength)
{
    LineFramer framer;
    EXPECT_EQ(framer.mode, u"crlf");
    EXPECT_EQ(framer.encoding, u"utf-8");
    EXPECT_TRUE(framer.idle);
    // The due times in the next test build on this value.
    EXPECT_EQ(framer.idle_ms, 500);
    EXPECT_TRUE(framer.hold_controls);

    EXPECT_TRUE(framer.push("", 0).empty());
    framer.push("ab\r\ncde", 0);
    // Only the bytes behind the last cut stay in the buffer; the finished line is no longer part
    // of it.
    EXPECT_EQ(framer.buf(), QByteArrayView("cde"));
    framer.push("f", 1);
    EXPECT_EQ(framer.buf(), QByteArrayView("cdef"));
}

// The due time of an idle cut is exactly when poll cuts: nothing just before
// it, a chunk at it; and no due time means no cut however late.
TEST(LineFramer, IdleDueTimeIsWhenPollCuts)
{
    struct Case {
        const char* name;
        // An empty piece stands for a poll at that time instead of a push.
        std::vector<std::pair<QByteArray, double>> pieces;  // bytes and arrival ms
        bool idle = true;
        bool hold_controls = true;
        std::optional<double> due;
    };
    // Two pieces at 10 and 300 are due at 510: the wait of 500 runs from the first byte, and the
    // later one does not extend it. In the escape rows the tick at 600 releases ab and keeps ESC [
    // 3 back.
    const Case cases[] = {
        {"nothing held", {{"ab\r\n", 10}}, true, true, std::nullopt},
        {"held line, from its first byte", {{"ab", 10}, {"cd", 300}}, true, true, 510},
        {"the rest after a line break", {{"ab\r\ncd", 40}}, true, true, 540},
        {"idle cut off", {{"ab", 10}}, false, true, std::nullopt},
        {"lone CR of a CR LF", {{"ab\r", 10}}, true, true, 510},
        // After a cut that kept an unfinished escape back, it waits for more bytes...
        {"escape held back", {{"ab\x1b[3", 10}, {"", 600}}, true, true, std::nullopt},
        // ...unless styles stop being protected: then it is due from its first arrival.
        {"escape no longer protected", {{"ab\x1b[3", 10}, {"", 600}}, true, false, 510},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineFramer framer;
        framer.idle = c.idle;
        for (const auto& [bytes, at] : c.pieces) {
            if (bytes.isEmpty())
                framer.poll(at);  // a tick at that time
            else
                framer.push(bytes, at);
        }
        // Set only after the pieces, so the escape is first held back under protection; switching
        // it off then makes the rest due at 510, a time that has already passed.
        framer.hold_controls = c.hold_controls;
        EXPECT_EQ(framer.idle_due_ms(), c.due);
        if (c.due) {
            // The early poll runs on a copy, so it cannot influence the framer that is polled at
            // the due time.
            LineFramer early = framer;
            EXPECT_FALSE(early.poll(*c.due - 0.5));
            EXPECT_TRUE(framer.poll(*c.due));
        } else {
            // A time far beyond any wait shows that an absent due time means no cut at all, not a
            // late one.
            EXPECT_FALSE(framer.poll(1e9));
        }
    }
}

TEST(LineFramer, MissingWallTimeIsNow)
{
    LineFramer framer;
    // The clock is read on both sides of the push, so the stamp taken inside must fall between the
    // two values without assuming how long the call takes.
    const WallTime before = wall_now();
    const auto chunks = framer.push("a\r\n", 0);
    const WallTime after = wall_now();
    ASSERT_EQ(chunks.size(), 1u);
    ASSERT_TRUE(chunks[0].when);
    EXPECT_GE(chunks[0].when->epoch_us, before.epoch_us);
    EXPECT_LE(chunks[0].when->epoch_us, after.epoch_us);
    // The line arrived in a single push, so its first and last bytes carry the same time.
    EXPECT_EQ(chunks[0].when, chunks[0].last_when);
}

TEST(LineFramer, LongLineInManyPiecesStaysWhole)
{
    // Searches resume where the last one stopped; the line must still come out intact.
    LineFramer framer(QStringLiteral("crlf"), QStringLiteral("utf-8"), false);
    QByteArray line;
    for (int i = 0; i < 300; ++i) {
        // Each seventh piece ends in a lone CR that looks like the start of an ending until the
        // next digit disproves it, which happens 43 times before the real CR LF.
        const QByteArray piece = QByteArray::number(i) + (i % 7 == 0 ? "\r" : "x");
        line += piece;
        EXPECT_TRUE(framer.push(piece, i).empty());
    }
    const auto chunks = framer.push("\r\n", 300);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].raw, line + "\r\n");
    // The times still span from the first piece to the one that ended the line.
    EXPECT_EQ(chunks[0].first_ms, 0);
    EXPECT_EQ(chunks[0].last_ms, 300);
    EXPECT_TRUE(framer.buf().isEmpty());
}

// Buffers handed back hold later chunks' bytes when they are the caller's
// alone and about the right size; the bytes are the same either way.
TEST(LineFramer, ReusedBuffersHoldLaterChunksWhenTheyFit)
{
    LineFramer framer;
    // The chunk inside the temporary vector is gone after this statement, so first becomes the
    // only owner of the bytes, which reuse depends on.
    QByteArray first = framer.push("temperature=21.5\r\n", 0).at(0).raw;
    // Remembered so that the address can be compared later; equal contents alone would not show
    // that the storage was used again.
    const char* storage = first.constData();
    // Moved in, because a copy left here would share the bytes and the framer would not be their
    // only owner.
    framer.reuse(std::move(first));
    QByteArray second = framer.push("humidity=40\r\n", 1).at(0).raw;
    EXPECT_EQ(second, QByteArray("humidity=40\r\n"));
    EXPECT_EQ(second.constData(), storage);

    // Far larger than a short line needs: it would waste memory as long as
    // the line is kept.
    framer.reuse(QByteArray(1000, 'x'));
    const QByteArray short_line = framer.push("a\r\n", 2).at(0).raw;
    EXPECT_EQ(short_line, QByteArray("a\r\n"));
    // A capacity below 1000 shows that the oversized buffer was not given to a 3-byte line.
    EXPECT_LT(short_line.capacity(), 1000);

    // Still someone else's as well: a later line must leave it as it is.
    const QByteArray kept = second;
    // QByteArray copies share storage until one is written to, so kept still refers to these bytes
    // after the move. Writing the next line into them would change kept as well.
    framer.reuse(std::move(second));
    EXPECT_EQ(framer.push("status=OK\r\n", 3).at(0).raw, QByteArray("status=OK\r\n"));
    EXPECT_EQ(kept, QByteArray("humidity=40\r\n"));
}

}  // namespace
}  // namespace nv
