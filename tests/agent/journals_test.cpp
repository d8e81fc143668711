/*
 * Checks the two bounded journals that agents read: one for bytes sent and received, one for
 * diagnostics such as "connected". append() gives each entry the next id and returns it as JSON;
 * read() takes a cursor and a limit and answers with a page whose next_after_id is the cursor for
 * the following read. Old entries are dropped but ids keep counting, which is how a reader learns
 * of a gap. The epoch ties a cursor to one journal, and a query naming another epoch is refused.
 */
#include "agent/journals.h"
#include "text_rules.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// A received chunk without stamp, request id or status, the three nullopt fields in that order.
EventJournal::Chunk rx(const char* session, QByteArray data)
{
    return {QString::fromLatin1(session),
            QStringLiteral("rx"),
            std::move(data),
            std::nullopt,
            std::nullopt,
            std::nullopt,
            QStringLiteral("gen1")};
}

// Both arguments are Json, not integers, so a test can also pass a fraction, a string or null.
JournalQuery after(Json id, Json limit = 100)
{
    JournalQuery query;
    query.after_id = std::move(id);
    query.limit = std::move(limit);
    return query;
}

TEST(EventJournal, EventsCarryTheirFieldsInOrder)
{
    EventJournal journal;
    const WallTime stamp = wall_time_from_fields({2026, 3, 15, 8, 5, 9, 120000}, 3600);
    const Json tx = journal.append({QStringLiteral("s1"), QStringLiteral("tx"), QByteArray("AT\r\n"), stamp,
                                    7, QStringLiteral("complete"), std::nullopt});
    // Compared as text because key order is part of the check. The given stamp is printed without
    // its UTC offset, unlike the journal's own stamp below.
    EXPECT_EQ(dump_line(tx),
              R"({"id": 1, "session_id": "s1", "direction": "tx", "hex": "41 54 0D 0A", "size": 4, )"
              R"("observed_at": "2026-03-15T08:05:09.120000", "request_id": 7, "status": "complete"})");
    const Json got = journal.append(rx("s1", "ok"));
    EXPECT_EQ(got["id"], 2);
    EXPECT_EQ(got["generation"], "gen1");
    EXPECT_FALSE(got.contains("status"));
    // Without a worker's stamp the journal stamps now, with its UTC offset.
    const std::string observed = got["observed_at"];
    ASSERT_GT(observed.size(), 6u);
    // An offset such as "+01:00" is six characters long, so its sign is the sixth from the end.
    const char sign = observed[observed.size() - 6];
    EXPECT_TRUE(sign == '+' || sign == '-') << observed;
    EXPECT_EQ(journal.epoch().size(), 32);
}

TEST(EventJournal, LimitsDropTheOldestAndReadsReportTheGap)
{
    EventJournal journal;
    for (int i = 0; i < 1030; ++i)
        journal.append(rx("s1", "x"));
    EXPECT_EQ(journal.size(), EventJournal::MAX_EVENTS);
    Json page = journal.read(after(0, 200));
    EXPECT_EQ(page["gap"], true);
    // 1030 appended less the 1024 kept drops ids 1 to 6. A cursor of 0 has missed those, hence the
    // gap, and 200 events from id 7 end at 206.
    EXPECT_EQ(page["oldest_id"], 7);
    EXPECT_EQ(page["events"][0]["id"], 7);
    EXPECT_EQ(page["next_after_id"], 206);
    page = journal.read(after(page["next_after_id"]));
    EXPECT_EQ(page["gap"], false);

    // One chunk above the byte limit leaves the journal empty; ids still count.
    journal.append(rx("s1", QByteArray(EventJournal::MAX_BYTES + 1, 'y')));
    EXPECT_EQ(journal.size(), 0u);
    page = journal.read(after(0));
    // With nothing left, oldest_id is the id the next event will get, one above latest_id.
    EXPECT_EQ(page["oldest_id"], 1032);
    EXPECT_EQ(page["latest_id"], 1031);
    EXPECT_EQ(page["next_after_id"], 1031);
    EXPECT_EQ(page["events"], Json::array());
}

TEST(EventJournal, FiltersMoveTheCursorOnlyToWhatWasReturned)
{
    EventJournal journal;
    journal.append(rx("a", "1"));
    journal.append(rx("b", "2"));
    journal.append({QStringLiteral("a"), QStringLiteral("tx"), "3", {}, 1, QStringLiteral("partial"), {}});
    journal.append(rx("b", "4"));
    JournalQuery query = after(0);
    query.session_id = QStringLiteral("a");
    Json page = journal.read(query);
    ASSERT_EQ(page["events"].size(), 2u);
    // The session owns ids 1 and 3, so the cursor stops at 3 although 4 exists. With the rx filter
    // added it stops at 1, and a later read without the filter still finds event 3.
    EXPECT_EQ(page["next_after_id"], 3);
    query.direction = QStringLiteral("rx");
    page = journal.read(query);
    EXPECT_EQ(page["events"].size(), 1u);
    EXPECT_EQ(page["next_after_id"], 1);
    // Nothing new: the cursor moves to the latest id, or stays when it is beyond.
    EXPECT_EQ(journal.read(after(4))["next_after_id"], 4);
    EXPECT_EQ(journal.read(after(9))["next_after_id"], 9);
}

TEST(Journals, CursorChecksAndEpochs)
{
    EventJournal events;
    DiagnosticJournal diagnostics;
    // Each row breaks one rule: the id must be a whole number not below 0, and the limit must lie
    // in 1 to 200.
    const Json bad[][2] = {{-1, 10}, {0, 0}, {0, 201}, {1.5, 10}, {"1", 10}, {nullptr, 10}};
    for (const auto& [id, limit] : bad) {
        EXPECT_EQ(events.read(after(id, limit))["error"], "bad_cursor") << id << limit;
        EXPECT_EQ(diagnostics.read(after(id, limit))["error"], "bad_cursor") << id << limit;
    }
    // Booleans are numbers for the event journal only.
    EXPECT_FALSE(events.read(after(true, true)).contains("error"));
    EXPECT_EQ(diagnostics.read(after(true, 10))["error"], "bad_cursor");

    // The cursor of -5 is bad as well, so this answer shows that the epoch is checked first. The
    // reply carries the current epoch.
    JournalQuery stale = after(-5);
    stale.epoch = QStringLiteral("0123456789abcdef0123456789abcdef");
    const Json answer = events.read(stale);
    EXPECT_EQ(answer["error"], "stale_epoch");
    EXPECT_EQ(answer["epoch"], utf8(events.epoch()));
    EXPECT_NE(events.epoch(), diagnostics.epoch());
}

TEST(DiagnosticJournal, OptionalKeysOnlyWhenGiven)
{
    DiagnosticJournal journal;
    const Json plain = journal.append({QStringLiteral("s1"), QStringLiteral("connected")});
    // generation and session_id stay in the entry as null when not given, while code, reason and
    // details are left out.
    EXPECT_EQ(plain["generation"], nullptr);
    EXPECT_FALSE(plain.contains("code") || plain.contains("reason") || plain.contains("details"));
    const Json full = journal.append({std::nullopt, QStringLiteral("capture_failed"), std::nullopt,
                                      QStringLiteral("g"), QStringLiteral("disk"), QStringLiteral("磁盘已满"),
                                      Json{{"path", "/x.uartcap"}}});
    EXPECT_EQ(dump_line(Json(full.items().begin().key())), "\"id\"");
    EXPECT_EQ(full["session_id"], nullptr);
    EXPECT_EQ(full["reason"], "磁盘已满");
    EXPECT_EQ(full["details"]["path"], "/x.uartcap");
    for (int i = 0; i < 1100; ++i)
        journal.append({QStringLiteral("s1"), QStringLiteral("disconnected")});
    EXPECT_EQ(journal.size(), DiagnosticJournal::MAX_EVENTS);
    // The two entries above plus 1100 here make 1102: dropped entries still count in the ids.
    EXPECT_EQ(journal.latest_id(), 1102);
}

}  // namespace
}  // namespace nv
