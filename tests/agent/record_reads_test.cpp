/*
 * Feeds received lines into a workspace held by the fixture and checks the answers of
 * read_records, read_record_range and _record_view_key against exact JSON. Paging tests carry
 * next_after_id from one answer into the next call, which is how a client walks a window without
 * losing records. Slice tests then address a single record by window and id, and may send back the
 * view key from an earlier answer to learn whether the presentation has changed. Record ids count
 * up across the workspace from 1 in the order lines arrive, so the literal ids in the expectations
 * depend on the order of the calls to lines().
 */
#include "agent/record_reads.h"
#include "workspace/workspace_fixture.h"

#include <QRegularExpression>

namespace nv::test {
namespace {

// Every test starts with one connected session, sid, and no records. GoogleTest builds a new
// fixture object for each test, so ids and mono_ms start over and no test depends on another.
class RecordReadsTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        sid = add("dev", "COM1");
        ws.mark_connected(sid);
    }

    // Received lines, one record each; returns the id of the last.
    std::int64_t lines(const std::vector<QByteArray>& texts, const QString& on = {})
    {
        // The added line ending belongs to the raw bytes but not to the text: "ok" is stored as
        // four bytes, 6F 6B 0D 0A. Expected byte counts and raw offsets therefore include two
        // bytes more than the text passed in.
        for (const QByteArray& text : texts)
            ws.ingest(on.isEmpty() ? sid : on, text + "\r\n", ++mono_ms);
        return ws.last_record_id();
    }

    Json page(Json args = Json::object()) const { return read_records(ws, args); }

    // Overwrites window_id and record_id in args, so a test that needs either of them wrong or
    // absent has to call read_record_range directly.
    Json range(std::int64_t record_id, Json args = Json::object()) const
    {
        args["window_id"] = utf8(first_window());
        args["record_id"] = record_id;
        return read_record_range(ws, args);
    }

    static std::vector<std::int64_t> ids(const Json& answer)
    {
        std::vector<std::int64_t> out;
        for (const Json& item : answer.at("records"))
            out.push_back(item.at("id").get<std::int64_t>());
        return out;
    }

    ViewWindow& view() { return ws.windows.front(); }

    QString sid;
    double mono_ms = 0;
};

// ---- read_records ----------------------------------------------------------

TEST_F(RecordReadsTest, PageAnswersItemsAndCursorInOrder)
{
    lines({"ok"});
    // The last time field is zero, so the expected time ends at the seconds; the received record
    // above has microseconds and shows all six digits.
    const WallTime sent_at = wall_time_from_fields({2026, 3, 15, 8, 5, 10, 0}, 8 * 3600);
    TxWrite partial;
    partial.status = QStringLiteral("partial");
    ws.note_tx(sid, "AT\r\n", 2, sent_at, std::nullopt, std::nullopt, partial);

    const Json answer = page();
    const std::string s = utf8(sid);
    const std::string w = utf8(first_window());
    ASSERT_EQ(answer.at("records").size(), 2u);
    const std::string rx_key = answer.at("records").at(0).at("view_key").get<std::string>();
    // Only the form of the key is checked here, and the value is then pasted into the expected
    // line. RecordViewKey below pins real hash values.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(from_utf8(rx_key)).hasMatch()) << rx_key;
    // Comparing the dumped line instead of the parsed value also fixes the order of the members
    // and the spacing.
    EXPECT_EQ(dump_line(answer.at("records").at(0)),
              R"({"id": 1, "session_id": ")" + s + R"(", "window_id": ")" + w
                  + R"(", "direction": "rx", "observed_at": "2026-03-15T08:05:09.123456", )"
                    R"("text": "ok", "hex": "6F 6B 0D 0A", "codec": "utf-8", "tx_status": "complete", )"
                    R"("view_key": ")"
                  + rx_key + R"("})");
    const Json& tx = answer.at("records").at(1);
    EXPECT_EQ(tx.at("direction"), "tx");
    EXPECT_EQ(tx.at("observed_at"), "2026-03-15T08:05:10");  // no fraction when it is zero
    EXPECT_EQ(tx.at("text"), "AT");
    EXPECT_EQ(tx.at("tx_status"), "partial");

    // With the records taken out, what is left is the envelope of the page, which can be compared
    // as one line.
    Json rest = answer;
    rest.erase("records");
    EXPECT_EQ(dump_line(rest), R"({"ok": true, "window_id": ")" + w
                                   + R"(", "oldest_id": 1, "latest_id": 2, "gap": false, )"
                                     R"("next_after_id": 2, "has_more": false, )"
                                     R"("retention": "current_reading_area_only"})");
}

TEST_F(RecordReadsTest, CursorArgumentsMustBeWholeNumbersInRange)
{
    lines({"a", "b", "c"});
    // after_id must be 0 or more and limit 1 to 200, both as integers: 1.0 is refused although it
    // is whole. A boolean passes as 0 or 1 and then meets the same range, so false works as
    // after_id but fails as limit. An empty list can stand for the error because none of the valid
    // cases gives an empty page.
    const struct {
        Json after_id;
        Json limit;
        std::vector<std::int64_t> ids;  // empty: "bad_cursor"
    } cases[] = {
        {0, 200, {1, 2, 3}}, {1, 1, {2}},   {true, true, {2}},  // JSON true counts as 1
        {false, 2, {1, 2}},  {0, 0, {}},    {0, 201, {}},      {0, false, {}},    {-1, 10, {}},
        {0, 1.0, {}},        {0.5, 10, {}}, {"1", 10, {}},     {nullptr, 10, {}}, {0, Json::array(), {}},
    };
    for (const auto& c : cases) {
        const Json answer = page({{"after_id", c.after_id}, {"limit", c.limit}});
        const std::string label = dump_line(c.after_id) + " " + dump_line(c.limit);
        if (c.ids.empty())
            EXPECT_EQ(answer, Json({{"ok", false}, {"error", "bad_cursor"}})) << label;
        else
            EXPECT_EQ(ids(answer), c.ids) << label;
    }
}

TEST_F(RecordReadsTest, WindowFollowsArgumentsThenSessionThenCurrent)
{
    const QString second_window = ws.add_window().extra;
    const QString other = add("other", "COM2", {{"window_id", utf8(second_window)}});
    ws.mark_connected(other);
    lines({"mine"});
    lines({"theirs"}, other);

    EXPECT_EQ(page().at("window_id"), utf8(first_window()));
    // An empty window_id counts as absent and falls through to the current window, unlike an
    // unknown one, which is not_found.
    EXPECT_EQ(page({{"window_id", ""}}).at("window_id"), utf8(first_window()));
    EXPECT_EQ(page({{"window_id", utf8(second_window)}}).at("window_id"), utf8(second_window));
    // The session alone leads to its own window, although the first window is still current. The
    // id is 2 because both windows draw from one sequence.
    EXPECT_EQ(ids(page({{"session_id", utf8(other)}})), std::vector<std::int64_t>{2});

    const Json not_found = {{"ok", false}, {"error", "not_found"}};
    EXPECT_EQ(page({{"session_id", "nope"}}), not_found);
    EXPECT_EQ(page({{"session_id", 5}}), not_found);
    EXPECT_EQ(page({{"window_id", "nope"}}), not_found);
    EXPECT_EQ(page({{"window_id", 5}}), not_found);
    // Both ids exist here but contradict each other, which is told apart from an id that names
    // nothing.
    EXPECT_EQ(page({{"session_id", utf8(other)}, {"window_id", utf8(first_window())}}),
              Json({{"ok", false}, {"error", "bad_arguments"}}));

    // Without a current window there is no fallback to the first one, even though it still exists.
    ws.current_window_id.reset();
    EXPECT_EQ(page(), not_found);
}

TEST_F(RecordReadsTest, SessionFilterSkipsOtherSessionsAndBoundsHasMore)
{
    const QString other = add("other", "COM2");
    ws.mark_connected(other);
    lines({"a"});
    lines({"b"}, other);
    lines({"c"});
    lines({"d"}, other);

    // Records 1 and 3 belong to sid, 2 and 4 to the other session. The second page starts after 1,
    // passes over 2 and still returns 3 with a limit of 1, so records of other sessions do not use
    // up the limit.
    const Json first = page({{"session_id", utf8(sid)}, {"limit", 1}});
    EXPECT_EQ(ids(first), std::vector<std::int64_t>{1});
    EXPECT_TRUE(first.at("has_more"));
    const Json second = page({{"session_id", utf8(sid)}, {"after_id", 1}, {"limit", 1}});
    EXPECT_EQ(ids(second), std::vector<std::int64_t>{3});
    EXPECT_EQ(second.at("next_after_id"), 3);
    EXPECT_FALSE(second.at("has_more"));  // record 4 belongs to the other session
}

TEST_F(RecordReadsTest, HiddenRecordsCountTowardsLimitWithoutItems)
{
    view().hide_empty = true;
    lines({"a", "  ", "  ", "b"});

    // The limit covers records 1 and 2, but 2 is blank and yields no item. The cursor still moves
    // to 2, so a client has to continue from next_after_id and not from the id of the last item,
    // and must not take a short page for the last one.
    const Json first = page({{"limit", 2}});
    EXPECT_EQ(ids(first), std::vector<std::int64_t>{1});
    EXPECT_EQ(first.at("next_after_id"), 2);
    EXPECT_TRUE(first.at("has_more"));
    const Json second = page({{"after_id", 2}, {"limit", 2}});
    EXPECT_EQ(ids(second), std::vector<std::int64_t>{4});
    EXPECT_EQ(second.at("next_after_id"), 4);
    EXPECT_FALSE(second.at("has_more"));

    view().hex_view = true;  // hex view hides nothing
    // hide_empty is still set, so the blank records 2 and 3 come back through hex view alone.
    EXPECT_EQ(ids(page()), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(RecordReadsTest, BudgetEndsPageBeforeTheItemThatOverrunsIt)
{
    // Each item is about 1.2 MB (text plus three hex characters a byte): two fit.
    const QByteArray big(300000, 'x');
    lines({big, big, big});

    // Two items take about 2.4 MB and a third would bring the page to 3.6 MB. The cursor stays at
    // 2, so record 3 is put off to the next page and not dropped.
    const Json first = page();
    EXPECT_EQ(ids(first), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(first.at("next_after_id"), 2);
    EXPECT_TRUE(first.at("has_more"));
    const Json second = page({{"after_id", 2}});
    EXPECT_EQ(ids(second), std::vector<std::int64_t>{3});
    EXPECT_EQ(second.at("records").at(0).at("text").get<std::string>().size(), big.size());
    EXPECT_FALSE(second.at("has_more"));
}

TEST_F(RecordReadsTest, OversizedFirstItemCarriesSizesInPlaceOfContent)
{
    // Three bytes a character make the two sizes differ: 400000 characters of text against 1200000
    // bytes plus the line ending, 1200002 raw bytes. The hex form alone would take about 3.6 MB.
    QByteArray huge;
    for (int i = 0; i < 400000; ++i)
        huge += "\xe4\xb8\xad";  // "中": three bytes, one character
    lines({"small", huge, "tail"});

    // Behind an item, the huge record ends the page; the next read starts at it.
    const Json first = page();
    EXPECT_EQ(ids(first), std::vector<std::int64_t>{1});
    EXPECT_EQ(first.at("next_after_id"), 1);
    EXPECT_TRUE(first.at("has_more"));

    // Now the huge record comes first. Ending the page before it again would leave the cursor at 1
    // for good, so it is answered with sizes only. That item is small, which leaves room for
    // "tail" on the same page.
    const Json answer = page({{"after_id", 1}});
    EXPECT_EQ(ids(answer), (std::vector<std::int64_t>{2, 3}));
    const Json& item = answer.at("records").at(0);
    EXPECT_TRUE(item.at("text").is_null());
    EXPECT_TRUE(item.at("hex").is_null());
    EXPECT_EQ(item.at("content_oversized"), true);
    EXPECT_EQ(item.at("text_chars"), 400000);
    EXPECT_EQ(item.at("raw_bytes"), 1200002);
    // The key is still given and matches the one from the range read, so a client can go on to
    // fetch the content in slices and check that the view is unchanged.
    EXPECT_EQ(item.at("view_key"), range(2).at("view_key"));
    EXPECT_EQ(answer.at("records").at(1).at("text"), "tail");
    EXPECT_FALSE(answer.at("records").at(1).contains("content_oversized"));
}

TEST_F(RecordReadsTest, GapReportsRecordsTrimmedOrClearedAfterTheCursor)
{
    ASSERT_TRUE(ws.set_max_lines(MAX_LINES_MIN).ok);
    std::vector<QByteArray> many(MAX_LINES_MIN + 2, "x");
    lines(many);  // records 1 and 2 are trimmed

    // A gap means that a record with an id above the cursor has been removed. With 3 as the oldest
    // id, cursor 1 has missed record 2, while cursor 2 continues exactly at 3.
    const std::pair<int, bool> cursors[] = {{0, true}, {1, true}, {2, false}, {400, false}};
    for (const auto& [after_id, gap] : cursors) {
        const Json answer = page({{"after_id", after_id}});
        EXPECT_EQ(answer.at("gap"), gap) << after_id;
        EXPECT_EQ(answer.at("oldest_id"), 3);
        EXPECT_EQ(answer.at("latest_id"), MAX_LINES_MIN + 2);
    }
    EXPECT_EQ(ids(page({{"limit", 1}})), std::vector<std::int64_t>{3});

    ASSERT_TRUE(ws.clear_window(first_window()).ok);
    // The window is empty, so there is no oldest id to compare with, yet records after 7 did exist
    // and were cleared. The gap must still be reported, or a client would believe it had seen
    // everything.
    const Json cleared = page({{"after_id", 7}});
    EXPECT_TRUE(cleared.at("records").empty());
    EXPECT_TRUE(cleared.at("oldest_id").is_null());
    EXPECT_TRUE(cleared.at("latest_id").is_null());
    EXPECT_TRUE(cleared.at("gap"));
    EXPECT_EQ(cleared.at("next_after_id"), 7);  // nothing looked at
    EXPECT_FALSE(cleared.at("has_more"));
}

// ---- view key --------------------------------------------------------------

TEST(RecordViewKey, HashesWhatDecidesThePresentation)
{
    // Without a session the record's own flags count; non-ASCII is escaped.
    Workspace ws;
    ViewWindow window;
    window.id = QStringLiteral("窗口");
    window.hide_empty = true;
    Record record;
    record.id = 7;
    record.session_id = QStringLiteral("s1");
    record.codec = QStringLiteral("gbk");
    record.show_invisible = true;
    record.show_ansi = false;
    // The literal values pin both the hashed fields and the way they are written out. Changing
    // either changes the keys for views that did not change, and these three expectations fail.
    EXPECT_EQ(_record_view_key(ws, window, record), QStringLiteral("71a74ed5a69a8238"));
    window.hex_view = true;
    EXPECT_EQ(_record_view_key(ws, window, record), QStringLiteral("1f68256ebae909f5"));
    // Back to text view, so that the last key differs from the first one by the codec alone.
    window.hex_view = false;
    record.codec.reset();  // no session either: "utf-8"
    EXPECT_EQ(_record_view_key(ws, window, record), QStringLiteral("5077e72008239a41"));
}

TEST_F(RecordReadsTest, SessionFlagsCountWhileTheSessionLives)
{
    lines({"a"});
    const Record& record = view().records.front();
    const QString before = _record_view_key(ws, view(), record);
    // Only the session changes, not the record, yet the key differs: while the session exists, its
    // flags are used in place of the record's own.
    session(sid).show_invisible = true;
    const QString shown = _record_view_key(ws, view(), record);
    EXPECT_NE(shown, before);
    // Deleting the session freezes its flags on the record: the key holds.
    ws.mark_disconnected(sid);
    ASSERT_TRUE(ws.delete_session(sid).ok);
    EXPECT_EQ(_record_view_key(ws, view(), view().records.front()), shown);
}

// ---- read_record_range -----------------------------------------------------

TEST_F(RecordReadsTest, SlicesCountCharactersOrBytes)
{
    lines({"h\xc3\xa9llo\xf0\x9f\x98\x80w\xc3\xb6rld"});  // "héllo😀wörld": 11 characters
    // Text offsets count whole characters, so the emoji is one although it takes four bytes in
    // UTF-8 and two units in a QString. Raw offsets count bytes, 16 for the text plus 2 for the
    // line ending. next_offset is the end of the slice, held to the total: offset 9 with length 10
    // gives "ld" and 11, and offset 40 gives an empty part and 11. The INT64_MAX row covers an
    // offset to which the length cannot be added without overflow.
    const struct {
        const char* field;
        std::int64_t offset;
        std::int64_t length;
        const char* part;
        std::int64_t total;
        std::int64_t next;
    } cases[] = {
        {"text", 0, 4, "h\xc3\xa9ll", 11, 4}, {"text", 5, 1, "\xf0\x9f\x98\x80", 11, 6},
        {"text", 9, 10, "ld", 11, 11},        {"text", 11, 5, "", 11, 11},
        {"text", 40, 5, "", 11, 11},          {"text", INT64_MAX, RECORD_RANGE_LENGTH, "", 11, 11},
        {"raw", 0, 3, "68 C3 A9", 18, 3},     {"raw", 16, 4096, "0D 0A", 18, 18},
        {"raw", 18, 1, "", 18, 18},
    };
    for (const auto& c : cases) {
        const Json answer = range(1, {{"field", c.field}, {"offset", c.offset}, {"length", c.length}});
        const std::string label = std::string(c.field) + " " + std::to_string(c.offset);
        ASSERT_EQ(answer.at("ok"), true) << label << dump_line(answer);
        EXPECT_EQ(answer.at(c.field == std::string("raw") ? "hex" : "text"), c.part) << label;
        EXPECT_EQ(answer.at("total_length"), c.total) << label;
        EXPECT_EQ(answer.at("next_offset"), c.next) << label;
    }

    // With no field, offset or length given, the answer is the text from the start, under the same
    // key that the page gave for this record.
    const Json whole = range(1);
    const std::string key = page().at("records").at(0).at("view_key").get<std::string>();
    EXPECT_EQ(dump_line(whole), R"({"ok": true, "window_id": ")" + utf8(first_window())
                                    + R"(", "record_id": 1, "field": "text", "offset": 0, )"
                                      R"("total_length": 11, "next_offset": 11, "view_key": ")"
                                    + key + R"(", "text": "héllo😀wörld"})");
}

TEST_F(RecordReadsTest, RangeArgumentsOutsideTheirRulesAreBadRange)
{
    lines({"a"});
    const Json good = {{"window_id", utf8(first_window())}, {"record_id", 1}};
    // Each row spoils one member of an otherwise valid request, so the error can only come from
    // that member. Booleans are refused here, unlike in the cursor arguments, and null does not
    // stand for the default. The bytes are requested as "raw"; "hex" is only the name of the
    // member in the answer.
    const struct {
        const char* key;
        Json value;
    } cases[] = {
        {"record_id", 0},       {"record_id", true},
        {"record_id", 1.0},     {"record_id", "1"},
        {"record_id", nullptr}, {"field", "hex"},
        {"field", nullptr},     {"offset", -1},
        {"offset", 0.0},        {"offset", false},
        {"length", 0},          {"length", RECORD_RANGE_LENGTH + 1},
        {"length", true},       {"expected_view_key", 5},
    };
    for (const auto& c : cases) {
        Json args = good;
        args[c.key] = c.value;
        EXPECT_EQ(read_record_range(ws, args), Json({{"ok", false}, {"error", "bad_range"}}))
            << c.key << " " << dump_line(c.value);
    }
    // The largest allowed length passes, which together with the row one above it fixes the limit
    // exactly.
    Json longest = good;
    longest["length"] = RECORD_RANGE_LENGTH;
    EXPECT_EQ(read_record_range(ws, longest).at("ok"), true);
    // A missing window_id is not_found here, because a range read does not fall back to the
    // current window as a page does.
    EXPECT_EQ(read_record_range(ws, {{"record_id", 1}}), Json({{"ok", false}, {"error", "not_found"}}));
}

TEST_F(RecordReadsTest, RemovedRecordsAreGoneAndUnknownOnesNotFound)
{
    ASSERT_TRUE(ws.set_max_lines(MAX_LINES_MIN).ok);
    std::vector<QByteArray> many(MAX_LINES_MIN + 1, "x");
    const std::int64_t last = lines(many);  // record 1 is trimmed

    const Json gone = {{"ok", false}, {"error", "record_gone"}};
    const Json not_found = {{"ok", false}, {"error", "not_found"}};
    EXPECT_EQ(range(1), gone);
    EXPECT_EQ(range(2).at("ok"), true);
    // No record has had this id yet, so it is unknown and not gone. The border between the two
    // errors is the last id given out, and it holds after the clear below, when the window has no
    // records left to compare with.
    EXPECT_EQ(range(last + 1), not_found);

    ASSERT_TRUE(ws.clear_window(first_window()).ok);
    EXPECT_EQ(range(last), gone);
    EXPECT_EQ(range(last + 1), not_found);
}

TEST_F(RecordReadsTest, HexViewChangesEveryKeyAndOldKeysGoStale)
{
    lines({"a", "b"});
    const Json text_page = page();
    view().hex_view = true;
    const Json hex_page = page();
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_NE(text_page.at("records").at(i).at("view_key"), hex_page.at("records").at(i).at("view_key"));

    const Json old_key = text_page.at("records").at(0).at("view_key");
    const Json new_key = hex_page.at("records").at(0).at("view_key");
    // The stale answer carries the current key but no content, so a client can repeat the request
    // with that key without reading a page first.
    EXPECT_EQ(range(1, {{"expected_view_key", old_key}}),
              Json({{"ok", false}, {"error", "stale_view"}, {"view_key", new_key}}));
    const Json fresh = range(1, {{"expected_view_key", new_key}});
    // In hex view the "text" field holds the hex form, line ending included, where text view would
    // give "a". Offsets taken in one view therefore do not fit the other, which is what the key
    // check catches.
    EXPECT_EQ(fresh.at("text"), "61 0D 0A");
    EXPECT_EQ(fresh.at("view_key"), new_key);
}

TEST_F(RecordReadsTest, RecordsHiddenByTheViewRefuseSlices)
{
    view().hide_empty = true;
    lines({"  ", "a"});
    const Json key = page().at("records").at(0).at("view_key");  // record 2; record 1 is hidden
    // This read is itself refused, but the refusal includes the record's key.
    const Json hidden_key = range(1).at("view_key");
    // Raw bytes are refused as well, so asking for the other field does not get around the view's
    // filter.
    for (const char* field : {"text", "raw"})
        EXPECT_EQ(range(1, {{"field", field}}),
                  Json({{"ok", false}, {"error", "record_hidden"}, {"view_key", hidden_key}}))
            << field;
    EXPECT_EQ(range(2, {{"field", "raw"}}).at("hex"), "61 0D 0A");
    EXPECT_EQ(range(2).at("view_key"), key);

    // Either change is enough to open record 1: hex view with hide_empty still on, or text view
    // with hide_empty off.
    view().hex_view = true;
    EXPECT_EQ(range(1, {{"field", "raw"}}).at("hex"), "20 20 0D 0A");
    view().hex_view = false;
    view().hide_empty = false;
    EXPECT_EQ(range(1).at("text"), "  ");
}

}  // namespace
}  // namespace nv::test
