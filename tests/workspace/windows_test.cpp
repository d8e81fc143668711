/*
 * Checks how windows are created, named, selected and closed, and what that does to the sessions
 * and records tied to them. Naming depends on an ordinal kept in the workspace as well as on the
 * names in use, so those tests build up a series of adds, closes and renames. Closing needs a new
 * window for each session of the closed one, and a refusal must leave everything in place. Ids of
 * new windows come back in the result's extra text and feed the later calls.
 */
#include "workspace/workspace_fixture.h"

#include <QRegularExpression>

namespace nv::test {
namespace {

QStringList names(const Workspace& ws)
{
    QStringList out;
    for (const ViewWindow& w : ws.windows)
        out << w.name;
    return out;
}

// Gives the first match, or an empty id when no window has the name.
QString wid_named(const Workspace& ws, const QString& name)
{
    for (const ViewWindow& w : ws.windows)
        if (w.name == name)
            return w.id;
    return {};
}

TEST(FreshWorkspace, HasOneCurrentWindowAndNothingElse)
{
    const Workspace ws = fresh_workspace();
    ASSERT_EQ(ws.windows.size(), 1u);
    EXPECT_EQ(ws.windows[0].name, QStringLiteral("窗口一"));
    EXPECT_EQ(ws.current_window_id, ws.windows[0].id);
    // The ordinal is the number last used, so the next window tries two.
    EXPECT_EQ(ws.next_window_ordinal, 1);
    EXPECT_TRUE(ws.sessions.empty());
    EXPECT_TRUE(ws.macro_groups.empty());
    EXPECT_FALSE(ws.selected_session_id);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(ws.windows[0].id).hasMatch());
}

// Two calls in a row must differ, since ids tell windows and sessions apart.
TEST(NewId, IsTwelveLowerHexDigitsAndFresh)
{
    const QString a = new_id();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, new_id());
}

// The ordinal only moves forward here, so a new window does not take over the name of one just
// closed.
TEST(WindowNames, FollowTheOrdinalThenTheFirstFreeNumeral)
{
    Workspace ws = fresh_workspace();
    ws.add_window();
    ws.add_window();
    ASSERT_EQ(names(ws), (QStringList{"窗口一", "窗口二", "窗口三"}));

    // A closed name is not reused while the ordinal runs.
    ASSERT_TRUE(ws.close_window(wid_named(ws, "窗口二")).ok);
    ws.add_window();
    EXPECT_EQ(ws.windows.back().name, QStringLiteral("窗口四"));
    EXPECT_EQ(ws.next_window_ordinal, 4);

    // The candidate is taken: the ordinal still moves, the first free name is used.
    ASSERT_TRUE(ws.rename_window(wid_named(ws, "窗口四"), u"窗口五").ok);
    // The ordinal moves from 4 to 5, but the rename has taken that name. The search then starts
    // from one: one and three are in use, two was freed by the close.
    ws.add_window();
    EXPECT_EQ(ws.windows.back().name, QStringLiteral("窗口二"));
    EXPECT_EQ(ws.next_window_ordinal, 5);
}

TEST(WindowNames, PastTheLastOrdinalTakeTheFirstFreeName)
{
    Workspace ws = fresh_workspace();
    ws.add_window();
    ws.add_window();
    ASSERT_TRUE(ws.close_window(wid_named(ws, "窗口三")).ok);
    // Ten is the last ordinal, so it no longer moves and the name comes from the search alone. One
    // and two are taken, which leaves three.
    ws.next_window_ordinal = 10;
    ws.add_window();
    EXPECT_EQ(ws.windows.back().name, QStringLiteral("窗口三"));
    EXPECT_EQ(ws.next_window_ordinal, 10);

    // An ordinal no document should hold still names a window.
    ws.next_window_ordinal = -3;
    // One to three are all in use by now, so the search ends at four.
    ws.add_window();
    EXPECT_EQ(ws.windows.back().name, QStringLiteral("窗口四"));
}

TEST(AddWindow, StopsAtTenAndBecomesCurrentOnlyWithoutOne)
{
    // Starts without any window, unlike fresh_workspace, so the first add has to set the current
    // window.
    Workspace ws;
    const OpResult first = ws.add_window();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(ws.current_window_id, first.extra);
    // Nine more make ten, and none of them takes over as current.
    for (int i = 1; i < 10; ++i)
        ASSERT_TRUE(ws.add_window().ok);
    EXPECT_EQ(ws.current_window_id, first.extra);
    const int ordinal = ws.next_window_ordinal;

    const OpResult refused = ws.add_window();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code, QStringLiteral("window_limit"));
    EXPECT_EQ(ws.windows.size(), 10u);
    // A refused add must not use up a number, or a later window would skip a name.
    EXPECT_EQ(ws.next_window_ordinal, ordinal);
}

TEST(RenameWindow, StripsAndRefusesBlankOrUnknown)
{
    Workspace ws = fresh_workspace();
    const QString wid = ws.windows[0].id;
    EXPECT_EQ(ws.rename_window(u"nope", u"x").code, QStringLiteral("bad_window"));
    // U+3000 is the wide space of Chinese text; it is stripped like a plain one, so nothing is
    // left of this name.
    EXPECT_EQ(ws.rename_window(wid, u" \u3000 ").code, QStringLiteral("empty_window_name"));
    EXPECT_EQ(ws.windows[0].name, QStringLiteral("窗口一"));
    EXPECT_TRUE(ws.rename_window(wid, u"  Logs ").ok);
    EXPECT_EQ(ws.windows[0].name, QStringLiteral("Logs"));
}

// Three windows, with both sessions in the second, so closing that one needs a target for a and
// for b.
class CloseWindowTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        second = ws.add_window().extra;
        third = ws.add_window().extra;
        a = add("a", "COM1", {{"window_id", utf8(second)}});
        b = add("b", "COM2", {{"window_id", utf8(second)}});
    }
    QString second, third, a, b;
};

// With a single window even an unknown id gives last_window; only with more windows is the id
// looked at.
TEST_F(CloseWindowTest, LastWindowComesBeforeTheIdCheck)
{
    Workspace single = fresh_workspace();
    EXPECT_EQ(single.close_window(u"unknown").code, QStringLiteral("last_window"));
    EXPECT_EQ(ws.close_window(u"unknown").code, QStringLiteral("bad_window"));
}

// The rebind map is checked as a whole before anything moves. In three of the maps a has a valid
// target, so moving sessions one by one would shift a before b is refused.
TEST_F(CloseWindowTest, RefusesIncompleteRebindAndMovesNothing)
{
    const QHash<QString, QString> refused_maps[] = {
        {},
        {{a, third}},
        {{a, third}, {b, second}},     // onto the window being closed
        {{a, third}, {b, "missing"}},  // onto no window
    };
    for (const auto& rebind : refused_maps) {
        EXPECT_EQ(ws.close_window(second, rebind).code, QStringLiteral("need_rebind"));
        EXPECT_EQ(session(a).window_id, second);
        EXPECT_EQ(session(b).window_id, second);
        EXPECT_EQ(ws.windows.size(), 3u);
    }
}

TEST_F(CloseWindowTest, RebindsSessionsDropsRecordsAndMovesTheCurrentWindow)
{
    // Makes the window current before it closes, so that a replacement has to be chosen.
    ASSERT_TRUE(ws.select_window(second).ok);
    ws.mark_connected(a);
    ws.ingest(a, "x\r\n", 0);
    ASSERT_EQ(ws.window(second)->records.size(), 1u);

    ASSERT_TRUE(ws.close_window(second, {{a, third}, {b, first_window()}}).ok);
    EXPECT_EQ(session(a).window_id, third);
    EXPECT_EQ(session(b).window_id, first_window());
    EXPECT_EQ(ws.windows.size(), 2u);
    EXPECT_FALSE(ws.window(second));
    // The third window remains as well, but the first one becomes current.
    EXPECT_EQ(ws.current_window_id, first_window());
    // Session a lives on in another window, yet its old records went with the closed one and no
    // longer count.
    EXPECT_EQ(ws.line_count(a, u"rx"), 0);
}

TEST_F(WorkspaceTest, SelectingASessionShowsItsWindow)
{
    const QString second = ws.add_window().extra;
    const QString sid = add("a", "COM1", {{"window_id", utf8(second)}});
    EXPECT_EQ(ws.select_window(u"nope").code, QStringLiteral("bad_window"));
    EXPECT_EQ(ws.select_session(u"nope").code, QStringLiteral("not_found"));
    // Neither the add nor the two failed selections has moved the current window.
    EXPECT_EQ(ws.current_window_id, first_window());

    ASSERT_TRUE(ws.select_session(sid).ok);
    EXPECT_EQ(ws.selected_session_id, sid);
    EXPECT_EQ(ws.current_window_id, second);
}

}  // namespace
}  // namespace nv::test
