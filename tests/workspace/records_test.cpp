/*
 * Follows received and sent bytes through the workspace: ingest feeds a session's framer, finished
 * lines become numbered records in the session's window, and the oldest leave once the line limit
 * is reached. The remaining tests read those records back as labels, log lines, exported text and
 * line counts, or check the send history. The fixture starts with one connected session, sid, in
 * the first window. Since ids, counters, styles and framer contents persist between calls, the
 * order of steps inside a test decides the expected numbers.
 */
#include "workspace/workspace_fixture.h"

namespace nv::test {
namespace {

class RecordsTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        // The two marks differ from each other and from the RX and TX defaults passed later, so an
        // expected string shows both the direction and where the mark came from.
        sid = add("dev", "COM1", {{"mark_rx", "in"}, {"mark_tx", "out"}});
        ws.mark_connected(sid);
    }

    // One received line per call.
    void lines(int count, const QString& on = {})
    {
        // The loop index is both the text and the arrival time in milliseconds. Byte counts
        // therefore depend on the digits: 0 through 9 take three bytes per line with the break, 10
        // through 99 take four.
        for (int i = 0; i < count; ++i)
            ws.ingest(on.isEmpty() ? sid : on, QByteArray::number(i) + "\r\n", i);
    }

    // Looks the window up again on each call, so it stays right after a test adds windows. It is
    // the first window even when sid has been moved to another one.
    ViewWindow& view() { return ws.windows.front(); }
    QString sid;
};

TEST_F(RecordsTest, IngestMakesNumberedRecordsFromFramedLines)
{
    const WallTime arrival = wall_time_from_fields({2026, 3, 15, 8, 0, 0, 5}, 8 * 3600);
    // Only ok is closed by a break, so one record comes back and sec waits in the framer. The byte
    // counter still reads 7: four bytes of the finished line plus three waiting.
    const std::vector<Record> made = ws.ingest(sid, "ok\r\nsec", 1500.0, arrival);
    ASSERT_EQ(made.size(), 1u);
    const Record& r = made[0];
    EXPECT_EQ(r.id, 1);
    EXPECT_EQ(r.session_id, sid);
    EXPECT_EQ(r.window_id, first_window());
    EXPECT_EQ(r.direction, QStringLiteral("rx"));
    EXPECT_EQ(r.raw, QByteArray("ok\r\n"));
    EXPECT_EQ(r.break_len, 2);
    EXPECT_EQ(r.when, arrival);
    EXPECT_EQ(r.last_when, arrival);
    EXPECT_EQ(r.first_ms, 1500.0);
    EXPECT_EQ(r.created_when, wall);
    EXPECT_EQ(r.codec, QStringLiteral("utf-8"));
    EXPECT_EQ(r.tx_status, QStringLiteral("complete"));
    ASSERT_EQ(view().records.size(), 1u);
    EXPECT_EQ(view().records[0].raw, r.raw);
    // Bytes still inside the framer count at once.
    EXPECT_EQ(session(sid).rx_bytes, 7);

    // Empty input and an unknown session both return no records and leave the counter untouched.
    EXPECT_TRUE(ws.ingest(sid, "", 1600.0).empty());
    EXPECT_TRUE(ws.ingest(u"nope", "x\r\n", 1600.0).empty());
    EXPECT_EQ(session(sid).rx_bytes, 7);

    // Ids run across sessions; a missing wall time is the clock's.
    const QString other = add("other", "COM2");
    const std::vector<Record> next = ws.ingest(other, "z\n\r\n", 1700.0);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].id, 2);
    EXPECT_EQ(next[0].when, wall);
    // An id is given when the record is made, not when its bytes arrive: sec came in before z, yet
    // it gets 3 because the flush releases it later.
    const std::vector<Record> rest = ws.flush_session(sid);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].raw, QByteArray("sec"));
    EXPECT_EQ(rest[0].id, 3);
    EXPECT_TRUE(ws.flush_session(sid).empty());
}

TEST_F(RecordsTest, TrimmingKeepsTheNewestLines)
{
    ASSERT_TRUE(ws.set_max_lines(500).ok);
    lines(500);
    EXPECT_EQ(view().records.size(), 500u);
    // Zero means that nothing has been removed yet; ids start at 1, so it cannot be mistaken for a
    // real record. The next line pushes out record 1.
    EXPECT_EQ(view().last_removed_record_id, 0);
    lines(1);
    EXPECT_EQ(view().records.size(), 500u);
    EXPECT_EQ(view().records.front().id, 2);
    EXPECT_EQ(view().last_removed_record_id, 1);
}

TEST_F(RecordsTest, AWindowTakesTheSlotsOfAllItsLinesAtItsFirstRecord)
{
    ASSERT_TRUE(ws.set_max_lines(4000).ok);
    lines(1);
    const std::size_t slots = view().records.capacity();
    EXPECT_EQ(slots, 4000u);
    // Filling it and trimming for three times its size moves no record to new slots.
    lines(12000);
    // 12001 lines have gone through by now, so 8001 were trimmed. An unchanged capacity shows that
    // trimming reuses slots rather than growing the storage.
    EXPECT_EQ(view().records.size(), 4000u);
    EXPECT_EQ(view().records.capacity(), slots);
}

// A full window makes each new record in the slot of its oldest one: nothing
// of the record that was there may show in the new one.
TEST_F(RecordsTest, ARecordInTheSlotOfATrimmedOneKeepsNothingOfIt)
{
    ASSERT_TRUE(ws.set_max_lines(500).ok);
    // Sent records of another session with every optional field, frozen when
    // that session is deleted.
    const QString gone = add("gone", "COM2",
                             {{"codec", "gbk"}, {"show_invisible", true}, {"show_ansi", false}});
    ws.mark_connected(gone);
    // Fills the window to its limit of 500, so that every later record has to take over a used
    // slot. The bold style, partial status, write times and ascii codec are all values that a
    // received record should not show.
    for (int i = 0; i < 500; ++i)
        ws.note_tx(gone, "\x1b[1mAT\r\n", 2, wall, i, QStringLiteral("ascii"),
                   TxWrite{QStringLiteral("partial"), i, wall, wall});
    ws.mark_disconnected(gone);
    ASSERT_TRUE(ws.delete_session(gone).ok);
    // Makes sure the old records really carry frozen values; without them the comparison below
    // could not reveal a leftover.
    ASSERT_TRUE(view().records.front().frozen_name);

    // This second workspace is the reference: it gets the same clocks and an equal session, but
    // its records are made in slots that never held anything.
    Workspace fresh{[this] { return wall; }, [this] { return mono_s; }};
    fresh.add_window();
    Json given = fields("dev", "COM1", {{"mark_rx", "in"}, {"mark_tx", "out"}});
    given["window_id"] = utf8(fresh.windows.front().id);
    const QString fresh_sid = fresh.add_session(given).extra;
    fresh.mark_connected(fresh_sid);
    // Both workspaces receive the same bytes at the same times. 250 rounds of two lines make 500
    // records, exactly enough to replace all the old ones in the full window.
    for (Workspace* each : {&ws, &fresh}) {
        const QString& on = each == &ws ? sid : fresh_sid;
        for (int i = 0; i < 250; ++i)
            each->ingest(on, "\x1b[32mgreen\r\n" + QByteArray::number(i) + "\r\n", i);
    }

    const Ring<Record>& recycled = view().records;
    const Ring<Record>& made = fresh.windows.front().records;
    ASSERT_EQ(recycled.size(), 500u);
    ASSERT_EQ(made.size(), 500u);
    EXPECT_EQ(view().last_removed_record_id, 500);
    for (std::size_t i = 0; i < made.size(); ++i) {
        // Id, session and window legitimately differ between the two workspaces: the recycled
        // records run from 501, the reference ones from 1. Copying these three over lets the
        // equality check cover all the remaining fields, including any leftover.
        Record expected = made[i];
        expected.id = recycled[i].id;
        expected.session_id = sid;
        expected.window_id = first_window();
        EXPECT_TRUE(recycled[i] == expected) << "record " << i;
    }
}

TEST_F(RecordsTest, SetMaxLinesChecksItsRangeAndTrimsAtOnce)
{
    lines(2048);
    // 499 is just below the lowest accepted limit, 500, and 10241 is too high. A refused value
    // must not trim, so all 2048 records are still there afterwards.
    const OpResult refused = ws.set_max_lines(499);
    EXPECT_EQ(refused.code, QStringLiteral("bad_max_lines"));
    EXPECT_EQ(ws.set_max_lines(10241).code, QStringLiteral("bad_max_lines"));
    EXPECT_EQ(view().records.size(), 2048u);
    ASSERT_TRUE(ws.set_max_lines(600).ok);
    EXPECT_EQ(ws.prefs.max_lines, 600);
    EXPECT_EQ(view().records.size(), 600u);
    // Keeping 600 of 2048 leaves ids 1449 to 2048, which makes 1448 the last one removed.
    EXPECT_EQ(view().records.front().id, 2048 - 600 + 1);
    EXPECT_EQ(view().last_removed_record_id, 2048 - 600);
}

TEST_F(RecordsTest, PollCutsOnlyConnectedSessionsUpToWhatTheirPortObserved)
{
    const QString idle_one = add("idle", "COM2");
    // Neither text ends in a break, so both stay in their framers, and only a poll or a flush can
    // turn them into records.
    ws.ingest(sid, "partial", 1000.0);
    ws.ingest(idle_one, "held", 1000.0);

    // 30 ms have passed, longer than the wait, but a session named in this set is left uncut.
    EXPECT_TRUE(ws.poll(1030.0, {sid}).empty());
    // Observed 30 ms behind: the 20 ms wait counts to the observed time.
    EXPECT_TRUE(ws.poll(1040.0, {}, {{sid, 1010.0}}).empty());
    // The port has now observed up to 1020, a full 20 ms after the bytes arrived at 1000, so the
    // cut happens. With 1010 above only 10 ms counted, although the poll itself ran at 1040.
    const std::vector<Record> cut = ws.poll(1050.0, {}, {{sid, 1020.0}});
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].raw, QByteArray("partial"));
    EXPECT_EQ(cut[0].session_id, sid);
    // The idle session is not cut until it is flushed.
    EXPECT_TRUE(ws.poll(5000.0).empty());
    EXPECT_EQ(ws.flush_session(idle_one).size(), 1u);
}

TEST_F(RecordsTest, HoldControlsFollowsTheDisplay)
{
    // Controls are held in just one of these cases: ANSI styles are applied, invisible characters
    // are not shown and the window is not in hex view.
    const struct {
        bool show_ansi, show_invisible, hex_view, hold;
    } cases[] = {{true, false, false, true},
                 {false, false, false, false},
                 {true, true, false, false},
                 {true, false, true, false}};
    for (const auto& c : cases) {
        session(sid).show_ansi = c.show_ansi;
        session(sid).show_invisible = c.show_invisible;
        view().hex_view = c.hex_view;
        // The flag is first set to the wrong value, so the check passes only if ingest itself
        // refreshes it. The same is done again before poll.
        session(sid).framer.hold_controls = !c.hold;
        ws.ingest(sid, "x", 0);
        EXPECT_EQ(session(sid).framer.hold_controls, c.hold);
        session(sid).framer.hold_controls = !c.hold;
        ws.poll(0);
        EXPECT_EQ(session(sid).framer.hold_controls, c.hold);
    }
}

TEST_F(RecordsTest, SentRecordsCarryTheWriteResult)
{
    const WallTime queued = wall_time_from_fields({2026, 3, 15, 8, 0, 1, 0}, 8 * 3600);
    // The time is given in seconds and stored in milliseconds, so 12.5 becomes 12500 for both the
    // first and last time.
    const std::optional<Record> sent = ws.note_tx(
        sid, "AT\r\n", 2, wall, 12.5, QStringLiteral("ascii"),
        TxWrite{QStringLiteral("partial"), 42, queued, std::nullopt});
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->direction, QStringLiteral("tx"));
    EXPECT_EQ(sent->first_ms, 12500.0);
    EXPECT_EQ(sent->last_ms, 12500.0);
    EXPECT_EQ(sent->codec, QStringLiteral("ascii"));
    EXPECT_EQ(sent->request_id, 42);
    EXPECT_EQ(view().records.back().tx_status, QStringLiteral("partial"));
    EXPECT_EQ(view().records.back().queued_when, queued);
    // All four bytes count, break included, even though the write is marked partial.
    EXPECT_EQ(session(sid).tx_bytes, 4);

    // Without the optional arguments the record has no time in milliseconds, utf-8 as its codec
    // and a status of complete.
    const std::optional<Record> bare = ws.note_tx(sid, "x", 0);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->first_ms);
    EXPECT_EQ(bare->codec, QStringLiteral("utf-8"));
    EXPECT_EQ(bare->tx_status, QStringLiteral("complete"));
    EXPECT_FALSE(ws.note_tx(u"nope", "x", 0));
}

TEST_F(RecordsTest, StylesCarryOverPerDirection)
{
    // Red is set in the first line and not reset until the third. A record stores the style in
    // force before its first byte, so the second and third start red and the first starts plain.
    ws.ingest(sid, "\x1b[31mred\r\nstill\r\n\x1b[0mplain\r\n", 0);
    ws.note_tx(sid, "\x1b[1mbold", 0);
    // The bold left open by the sent text must not reach this received line. It starts plain,
    // because the last received style was the reset, while the tx state stays bold.
    ws.ingest(sid, "next\r\n", 1);
    const auto& records = view().records;
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].ansi_start, Style{});
    EXPECT_EQ(records[1].ansi_start.fg_index, 1);
    EXPECT_EQ(records[2].ansi_start.fg_index, 1);
    EXPECT_EQ(records[3].ansi_start, Style{});  // the first sent record starts plain
    EXPECT_EQ(records[4].ansi_start, Style{});
    EXPECT_TRUE(session(sid).ansi_states.tx->bold);

    ws.mark_connected(sid);  // a new connection restarts the styles
    EXPECT_TRUE(session(sid).ansi_states.empty());
}

TEST_F(RecordsTest, HistoryBrowsesWithoutRepeats)
{
    // The second b equals the newest entry and is not stored again.
    for (const char* text : {"a", "b", "b"})
        ws.remember_history(sid, QString::fromLatin1(text));
    EXPECT_EQ(session(sid).history, (QStringList{"a", "b"}));
    // Going up starts at the newest entry and stays on the oldest once it is reached, hence a
    // twice.
    const std::optional<QString> expected[] = {"b", "a", "a"};
    for (const auto& step : expected)
        EXPECT_EQ(ws.history_up(sid), step);
    EXPECT_EQ(ws.history_down(sid), QStringLiteral("b"));
    // Stepping down past the newest entry gives an empty text, which ends the browsing; a further
    // step has nowhere to go and returns nullopt. Callers need to keep these two results apart.
    EXPECT_EQ(ws.history_down(sid), QString());
    EXPECT_EQ(ws.history_down(sid), std::nullopt);

    ws.history_up(sid);
    ws.remember_history(sid, QStringLiteral("b"));  // same as the newest: only the position resets
    EXPECT_FALSE(session(sid).history_pos);
    EXPECT_EQ(session(sid).history.size(), 2);

    EXPECT_EQ(ws.history_up(u"nope"), std::nullopt);
    const QString empty = add("empty", "COM2");
    EXPECT_EQ(ws.history_up(empty), std::nullopt);
}

TEST_F(RecordsTest, HistoryKeepsTheNewestTwoHundred)
{
    // The 201 entries are 0 to 200, so exactly one is too many and the oldest, 0, is dropped.
    for (int i = 0; i < 201; ++i)
        ws.remember_history(sid, QString::number(i));
    EXPECT_EQ(session(sid).history.size(), HISTORY_LIMIT);
    EXPECT_EQ(session(sid).history.front(), QStringLiteral("1"));
    EXPECT_EQ(session(sid).history.back(), QStringLiteral("200"));
}

TEST_F(RecordsTest, UnfinishedWritesAreMarked)
{
    // A finished write leaves the mark as it is, and a status without a known wording appears as
    // it stands. With an empty mark the separating space remains in front of the note.
    const struct {
        const char* status;
        const char* mark;
        const char* shown;
    } cases[] = {{"cancelled", "sent", "sent [已取消]"},
                 {"cancelled", "", " [已取消]"},
                 {"unknown", "sent", "sent [完成量未知]"},
                 {"partial", "sent", "sent [部分完成]"},
                 {"odd", "sent", "sent [odd]"},
                 {"complete", "sent", "sent"}};
    for (const auto& c : cases) {
        session(sid).mark_tx = QString::fromUtf8(c.mark);
        const Record r = *ws.note_tx(sid, "x", 0, std::nullopt, std::nullopt, std::nullopt,
                                     TxWrite{QString::fromUtf8(c.status)});
        EXPECT_EQ(ws.direction_mark(r).toStdString(), c.shown);
    }
}

TEST_F(RecordsTest, LabelsFollowTheSessionThenTheFrozenValues)
{
    ws.ingest(sid, "a\r\n", 0);
    // This is a copy, so what delete_session later freezes into the window's records does not
    // reach it. That allows the case without frozen values to be tested first and the frozen ones
    // to be filled in by hand.
    Record r = view().records.back();
    const struct {
        const char* display;
        const char* label;
    } cases[] = {{"name", "dev"}, {"port", "COM1"}, {"hide", ""}, {"other", "dev"}};
    // An unrecognised display setting falls back to the session name, while hide gives an empty
    // label.
    for (const auto& c : cases) {
        session(sid).name_display = QString::fromLatin1(c.display);
        EXPECT_EQ(ws.display_name(r).first.toStdString(), c.label);
    }
    ws.mark_disconnected(sid);
    ASSERT_TRUE(ws.delete_session(sid).ok);
    // With neither a session nor frozen values, the name falls back to the session id and the
    // colour to the first palette entry. The mark falls back to the default passed by the caller.
    EXPECT_EQ(ws.display_name(r), std::pair(sid, QString(PALETTE[0])));
    EXPECT_EQ(ws.direction_mark(r, "RX", "TX"), QStringLiteral("RX"));
    r.frozen_name = QStringLiteral("kept");
    r.frozen_color = QStringLiteral("#D81B60");
    // A frozen mark that is set but empty still wins over the default RX: the session had no mark,
    // and that is kept.
    r.frozen_mark = QString();
    EXPECT_EQ(ws.display_name(r), std::pair(QStringLiteral("kept"), QStringLiteral("#D81B60")));
    EXPECT_EQ(ws.direction_mark(r, "RX", "TX"), QString());
}

TEST_F(RecordsTest, WindowLogLinesShowTheRecordAsTheWindowDoes)
{
    ws.ingest(sid, "ok\r\n  \r\n", 0);
    const Record ok = view().records[0];
    const Record blank = view().records[1];
    EXPECT_EQ(ws.window_log_line(ok), QStringLiteral("08:05:09.123 dev in ok\n"));
    // The three spaces after the mark are one separator and the record's own two.
    EXPECT_EQ(ws.window_log_line(blank), QStringLiteral("08:05:09.123 dev in   \n"));

    view().hide_empty = true;
    view().show_time = false;
    session(sid).name_display = QStringLiteral("hide");
    // A record that the window hides gives no line at all, which differs from an empty line.
    // Switched-off parts, such as the time and name below, take their separators with them.
    EXPECT_EQ(ws.window_log_line(blank), std::nullopt);
    EXPECT_EQ(ws.window_log_line(ok), QStringLiteral("in ok\n"));
    view().hex_view = true;
    // Hex view overrides hide_empty here too, and the bytes of the break become part of the text.
    EXPECT_EQ(ws.window_log_line(blank), QStringLiteral("in 20 20 0D 0A\n"));

    // The line is built from the window's settings, so a record whose window does not exist yields
    // nothing.
    Record elsewhere = ok;
    elsewhere.window_id = QStringLiteral("gone");
    EXPECT_EQ(ws.window_log_line(elsewhere), std::nullopt);
}

TEST_F(RecordsTest, SessionLogLinesFollowTheSessionsLogSettings)
{
    ws.ingest(sid, "\x1b[31mok\r\n", 0);
    const Record r = view().records[0];
    // By default the log drops the colour sequence; with log_ansi on, the escape bytes are written
    // as received.
    EXPECT_EQ(ws.log_line(r, "RX", "TX"), QStringLiteral("08:05:09.123 dev in ok\n"));
    session(sid).log_time = false;
    session(sid).log_ansi = true;
    session(sid).mark_rx.clear();
    // The session's own mark counts while it exists, even when empty.
    EXPECT_EQ(ws.log_line(r, "RX", "TX"), QStringLiteral("dev \x1b[31mok\n"));
    ws.mark_disconnected(sid);
    ws.delete_session(sid);
    // The log settings belong to the session, so once it is deleted there is no line, unlike the
    // labels, which have fallbacks.
    EXPECT_EQ(ws.log_line(r, "RX", "TX"), std::nullopt);
}

TEST_F(RecordsTest, ExportWritesEveryShownRecordWithItsTime)
{
    // A short format without seconds shows that the export uses the time format from the
    // preferences.
    ws.prefs.time_format = QStringLiteral("%h:%M");
    view().show_time = false;  // the export always carries times
    view().hide_empty = true;
    ws.ingest(sid, "a\r\n \r\nb\r\n", 0);
    ws.note_tx(sid, "c\n", 1);
    // The blank second record is left out here because the window hides it. In hex view below it
    // returns as 20 0D 0A, since the export follows the window's current view.
    EXPECT_EQ(ws.export_text(first_window(), "RX", "TX"),
              QStringLiteral("08:05 dev in a\n08:05 dev in b\n08:05 dev out c\n"));
    view().hex_view = true;
    EXPECT_EQ(ws.export_text(first_window(), "RX", "TX"),
              QStringLiteral("08:05 dev in 61 0D 0A\n08:05 dev in 20 0D 0A\n"
                             "08:05 dev in 62 0D 0A\n08:05 dev out 63 0A\n"));
    EXPECT_EQ(ws.export_text(u"nope", "RX", "TX"), QString());
}

TEST_F(RecordsTest, ClearingResetsCountersOnlyWhenNoWindowHoldsTheSession)
{
    const QString second = ws.add_window().extra;
    EXPECT_EQ(ws.clear_window(u"nope").code, QStringLiteral("bad_window"));
    lines(2);
    // Moving the session sends new records to the second window, while records 1 and 2 stay in the
    // first. Both windows now hold lines of the same session.
    ASSERT_TRUE(ws.update_session(sid, {{"window_id", utf8(second)}}).ok);
    lines(1);
    ws.note_tx(sid, "x", 0);

    ASSERT_TRUE(ws.clear_window(first_window()).ok);
    EXPECT_TRUE(view().records.empty());
    EXPECT_EQ(view().last_removed_record_id, 2);
    // Three received lines of three bytes make 9. Clearing the first window leaves both counters
    // alone, because the second still holds records 3 and 4 of this session; clearing that one
    // sets them to zero.
    EXPECT_EQ(session(sid).rx_bytes, 9);
    EXPECT_EQ(session(sid).tx_bytes, 1);

    ASSERT_TRUE(ws.clear_window(second).ok);
    EXPECT_EQ(ws.window(second)->last_removed_record_id, 4);
    EXPECT_EQ(session(sid).rx_bytes, 0);
    EXPECT_EQ(session(sid).tx_bytes, 0);

    ASSERT_TRUE(ws.clear_window(second).ok);  // an empty window keeps its last id
    EXPECT_EQ(ws.window(second)->last_removed_record_id, 4);
}

TEST_F(RecordsTest, LineCountFollowsTrimmingClearingAndViewSettings)
{
    const QString second = ws.add_window().extra;
    ws.ingest(sid, "a\r\n \r\n", 0);
    ws.note_tx(sid, "t", 0);
    EXPECT_EQ(ws.line_count(sid, u"rx"), 2);
    EXPECT_EQ(ws.line_count(sid, u"tx"), 1);
    // An unknown direction counts as zero, as does an unknown session.
    EXPECT_EQ(ws.line_count(sid, u"up"), 0);
    EXPECT_EQ(ws.line_count(u"nope", u"rx"), 0);

    view().hide_empty = true;  // a new view key recounts the window
    EXPECT_EQ(ws.line_count(sid, u"rx"), 1);
    session(sid).show_invisible = true;  // " \r\n" now reads as text
    EXPECT_EQ(ws.line_count(sid, u"rx"), 2);
    session(sid).show_invisible = false;

    ASSERT_TRUE(ws.update_session(sid, {{"window_id", utf8(second)}}).ok);
    ASSERT_TRUE(ws.set_max_lines(500).ok);
    lines(600);
    // The count spans windows: one visible line is left in the first, where the blank one is
    // hidden, plus the 500 of 600 that the second keeps.
    EXPECT_EQ(ws.line_count(sid, u"rx"), 1 + 500);
    lines(10);  // trimmed records leave the count
    EXPECT_EQ(ws.line_count(sid, u"rx"), 1 + 500);
    ws.clear_window(first_window());
    EXPECT_EQ(ws.line_count(sid, u"rx"), 500);
    // The single sent record was in the first window, so clearing that window brings the tx count
    // to zero as well.
    EXPECT_EQ(ws.line_count(sid, u"tx"), 0);
    // hide_empty was set on the first window only, so the blank line counts in the second.
    ws.ingest(sid, "  \r\nz\r\n", 0);
    EXPECT_EQ(ws.line_count(sid, u"rx"), 500);  // trimmed two, added two
}

}  // namespace
}  // namespace nv::test
