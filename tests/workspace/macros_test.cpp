/*
 * Checks the macro groups of a workspace: editing groups and their items by index, the filter that
 * decides what a search query shows, and the reading of groups from a document. The editing tests
 * call Workspace methods in sequence and depend on the state left by the earlier calls, since a
 * deletion shifts the indexes after it. The loading cases are a table, each row passed to the
 * static _load_macro_groups with no workspace involved.
 */
#include "workspace/workspace_fixture.h"

namespace nv::test {
namespace {

TEST(MacroGroups, NamesAreStrippedAndBlankNamesRefused)
{
    Workspace ws;
    // Tabs count as blanks, and the name is stripped before it is tested, so a name of blanks
    // alone is refused as empty.
    EXPECT_EQ(ws.add_macro_group(u" \t ").code, QStringLiteral("empty_name"));
    ASSERT_TRUE(ws.add_macro_group(u"  AT cmds ").ok);
    ASSERT_TRUE(ws.add_macro_group(u"AT cmds").ok);  // names need not be unique
    EXPECT_EQ(ws.macro_groups[0].name, QStringLiteral("AT cmds"));
    EXPECT_TRUE(ws.macro_groups[0].items.empty());

    EXPECT_EQ(ws.update_macro_group(0, u"").code, QStringLiteral("empty_name"));
    // Two groups exist, so 2 is the first index past the end.
    EXPECT_EQ(ws.update_macro_group(2, u"x").code, QStringLiteral("not_found"));
    ASSERT_TRUE(ws.update_macro_group(1, u" second ").ok);
    EXPECT_EQ(ws.macro_groups[1].name, QStringLiteral("second"));

    EXPECT_EQ(ws.delete_macro_group(-1).code, QStringLiteral("not_found"));
    ASSERT_TRUE(ws.delete_macro_group(0).ok);
    ASSERT_EQ(ws.macro_groups.size(), 1u);
    // The remaining group has moved down from index 1 to 0.
    EXPECT_EQ(ws.macro_groups[0].name, QStringLiteral("second"));
}

TEST(MacroItems, BodyIsKeptExactlyAndChecksRunInOrder)
{
    Workspace ws;
    ws.add_macro_group(u"g");
    ws.add_macro_group(u"h");

    // Name and body are both blank, and the name is the one reported, so it is checked first.
    EXPECT_EQ(ws.add_macro_item(0, u"  ", u"   ").code, QStringLiteral("empty_name"));
    EXPECT_EQ(ws.add_macro_item(0, u"n", u" \r\n ").code, QStringLiteral("empty_body"));
    // A null view is treated like an empty body.
    EXPECT_EQ(ws.add_macro_item(0, u"n", QStringView()).code, QStringLiteral("empty_body"));
    EXPECT_EQ(ws.add_macro_item(5, u"n", u"x").code, QStringLiteral("not_found"));
    ASSERT_TRUE(ws.add_macro_item(0, u" n ", u"  x  ").ok);
    ASSERT_TRUE(ws.add_macro_item(0, u"m", u"y").ok);
    ASSERT_TRUE(ws.add_macro_item(1, u"k", u"z").ok);
    EXPECT_EQ(ws.macro_groups[0].items[0], (Macro{"n", "  x  "}));
    // The count runs over all groups: two items in g and one in h.
    EXPECT_EQ(ws.macro_item_count(), 3);

    // The group index is checked before the item index.
    EXPECT_EQ(ws.update_macro_item(-1, 0, u"a", u"b").code, QStringLiteral("not_found"));
    EXPECT_EQ(ws.update_macro_item(0, 2, u"a", u"b").code, QStringLiteral("not_found"));
    // Updating follows the rule for adding: the tabs around the body stay.
    ASSERT_TRUE(ws.update_macro_item(0, 1, u"m2", u"\ty\t").ok);
    EXPECT_EQ(ws.macro_groups[0].items[1], (Macro{"m2", "\ty\t"}));

    // Group h has one item, so index 1 is out of range although it would be valid in group g.
    EXPECT_EQ(ws.delete_macro_item(1, 1).code, QStringLiteral("not_found"));
    ASSERT_TRUE(ws.delete_macro_item(0, 0).ok);
    ASSERT_EQ(ws.macro_groups[0].items.size(), 1u);
    EXPECT_EQ(ws.macro_groups[0].items[0].name, QStringLiteral("m2"));
    EXPECT_EQ(ws.macro_item_count(), 2);
}

TEST(MacroFilters, GroupsMatchByTheirOwnNameOnly)
{
    // Stripping also removes the no-break space U+00A0, and the rest is case-folded.
    EXPECT_EQ(normalize_macro_query(u"  AbC\u00A0"), QStringLiteral("abc"));
    // A query of blanks is empty after normalizing and hides nothing.
    EXPECT_TRUE(macro_group_visible(u"anything", u"   "));
    EXPECT_TRUE(macro_group_visible(u"my abc group", u" ABC "));
    EXPECT_FALSE(macro_group_visible(u"modem", u" ABC "));
    // The group stays hidden although one of its strings is named by the query,
    EXPECT_TRUE(macro_item_visible(u"ABC reset", u"ATZ", u" abc "));
    // and a body matches on the string level.
    EXPECT_TRUE(macro_item_visible(u"reset", u"send abc", u"ABC"));
    EXPECT_FALSE(macro_item_visible(u"reset", u"ATZ", u"ABC"));
    // Full case folding: "ß" matches "SS".
    EXPECT_TRUE(macro_group_visible(u"Straße", u"STRASSE"));
}

// One row of the loading table: the document as JSON text, the language, and the groups expected
// from them. The language matters for the old flat list, whose group has no name of its own and is
// called "Default" in English and "默认" in Chinese.
struct LoadCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* document;
    const char* language;
    std::vector<MacroGroup> groups;
};

class LoadMacroGroups : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadMacroGroups, ReadsGroupsOrTheLegacyList)
{
    const LoadCase& c = GetParam();
    const Json document = Json::parse(c.document);
    EXPECT_EQ(Workspace::_load_macro_groups(document, QString::fromUtf8(c.language)), c.groups);
}

// The old "macros" list is read when macro_groups is absent or null. A macro_groups value of
// another wrong type still wins and gives no groups. When no old string is usable, no group is
// made, but a named group stays even if its items are all refused, as "e" and "7" do. The number 7
// is accepted as a name and turned into text.
INSTANTIATE_TEST_SUITE_P(
    Documents, LoadMacroGroups,
    ::testing::Values(LoadCase{"GroupsNotAList",
                               R"({"macro_groups": {"a": 1}, "macros": [{"name": "x", "body": "y"}]})",
                               "zh",
                               {}},
                      LoadCase{"NullGroupsUseLegacyEnglish",
                               R"({"macro_groups": null, "macros": [{"name": " x ", "body": " y "}, 5]})",
                               "en",
                               {MacroGroup{"Default", {Macro{"x", " y "}}}}},
                      LoadCase{"LegacyChinese",
                               R"({"macros": [{"name": "x", "body": "y"}]})",
                               "zh",
                               {MacroGroup{"默认", {Macro{"x", "y"}}}}},
                      LoadCase{"LegacyOnlyBlankBodies",
                               R"({"macros": [{"name": "x", "body": "  "}, {"name": "y", "body": null}]})",
                               "en",
                               {}},
                      LoadCase{"LegacyEmpty", R"({"macros": []})", "en", {}},
                      LoadCase{
                          "GroupsSkipBadEntriesKeepEmptyGroups",
                          R"({"macro_groups": [
                       3,
                       {"name": "  "},
                       {"items": []},
                       {"name": " g ", "items": [{"name": "", "body": "b"}, {"name": "n", "body": "b"},
                                                  {"name": "m"}, "x"]},
                       {"name": "e", "items": {"name": "n", "body": "b"}},
                       {"name": 7, "items": null}
                    ]})",
                          "zh",
                          {MacroGroup{"g", {Macro{"n", "b"}}}, MacroGroup{"e", {}}, MacroGroup{"7", {}}}},
                      LoadCase{"NotAnObject", R"([1, 2])", "zh", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nv::test
