/*
 * Checks how a workspace turns into its JSON document and back, and how that document is kept on
 * disk. Many tests hand a Json value to loaded(), which runs load_dict, and then look at the
 * Workspace or at what to_dict writes from it. DocumentForm goes the other way first: it fills a
 * workspace, inspects its document and reloads it. The DocumentFiles tests run the writing and
 * reading functions in a temporary folder, where the order of calls matters because reading may
 * move a bad file aside while peeking leaves it.
 */
#include "file_support.h"
#include "workspace/document.h"

#include "text_rules.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {
namespace {

// Lists the keys in iteration order, so comparing the result with a literal list checks order and
// completeness at once. That works because this Json type keeps insertion order; a sorting one
// would put "macro_groups" before "version".
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// A workspace loaded from a document.
Workspace loaded(const Json& data)
{
    // The target starts default-constructed, so a value the document leaves out or spoils shows
    // its fallback and nothing left from an earlier load.
    Workspace ws;
    load_dict(ws, data);
    return ws;
}

// A session entry of a document in the first window of `loaded`.
Json session_entry(const char* name, const char* port, const Json& extra = Json::object())
{
    // No window_id is set here, so load_dict picks the session's window unless extra names one.
    Json entry = {{"name", name}, {"port", port}};
    // The extra keys are written last: one that repeats "name" or "port" replaces it, the others
    // are appended.
    for (const auto& [key, value] : extra.items())
        entry[key] = value;
    return entry;
}

// GoogleTest builds a new fixture for each test, so each gets an empty folder of its own, and
// QTemporaryDir deletes it with its contents when the fixture goes.
class DocumentFiles : public ::testing::Test {
protected:
    QString file(const QString& name) const { return _dir.filePath(name); }

    static QByteArray contents(const QString& path) { return file_contents(path); }
    static void put(const QString& path, const QByteArray& bytes) { put_file(path, bytes); }

    QTemporaryDir _dir;
};

// ---- the document's form -----------------------------------------------------

class DocumentForm : public ::testing::Test {
protected:
    // Two windows, two sessions and a macro group, with values such as theme "light" moved off
    // their defaults, so that a value lost in a round trip comes back different instead of
    // matching by luck.
    void SetUp() override
    {
        ws.add_window();
        ws.add_window();
        ws.prefs.theme = QStringLiteral("light");
        ws.prefs.geometry = Json::array({10, 20, 800, 600});
        ws.prefs.macro_group_width = 240;
        ws.windows[1].hex_view = true;
        ws.windows[1].wlog_on = true;
        ws.windows[1].wlog_codec = QStringLiteral("gbk");
        const OpResult added = ws.add_session({{"name", "板子"},
                                               {"port", "/dev/ttyUSB0"},
                                               {"window_id", utf8(ws.windows[1].id)},
                                               {"name_display", "port"},
                                               {"stop_bits", 1.5},
                                               {"baud", 9600},
                                               {"log_pattern", "x_%t.log"}});
        // A fatal failure here ends SetUp and GoogleTest skips the test body, so the lookup by sid
        // below does not run with an id that was not handed out.
        ASSERT_TRUE(added.ok) << added.code.toStdString();
        sid = added.extra;
        Session& s = *ws.session(sid);
        // These three are stored beside the configuration fields, not among them, and so are set
        // on the session itself after add_session has made it.
        s.input_mode = QStringLiteral("hex");
        s.draft = QStringLiteral("41 54");
        s.history = {QStringLiteral("AT"), QStringLiteral("ATI")};
        ASSERT_TRUE(
            ws.add_session({{"name", "other"}, {"port", "COM3"}, {"window_id", utf8(ws.windows[0].id)}}).ok);
        ws.add_macro_group(QStringLiteral("modem"));
        // The spaces around ATZ are deliberate: a body is sent as typed, and the document must
        // show them unstripped.
        ws.add_macro_item(0, QStringLiteral("reset"), QStringLiteral("  ATZ  "));
        // The selected session sits in the second window, which the round trip test expects to
        // find as the current one.
        ws.select_session(sid);
    }

    Workspace ws;
    QString sid;
};

// Pins the exact key order at each level of the document. The lists for the top level, the
// preferences and the windows are literals, so a new key there needs an edit here as well.
TEST_F(DocumentForm, KeysComeInTheOrderOfTheFile)
{
    const Json doc = to_dict(ws);
    EXPECT_EQ(keys_of(doc),
              (std::vector<std::string>{"version", "prefs", "windows", "sessions", "macro_groups",
                                        "selected_session_id", "current_window_id", "next_window_ordinal"}));
    EXPECT_EQ(doc["version"], 2);
    EXPECT_EQ(
        keys_of(doc["prefs"]),
        (std::vector<std::string>{"capture_dir", "language", "theme", "font_family", "ui_font_family",
                                  "zoom_modifier", "reader_font_size", "direction_badges", "time_format",
                                  "max_lines", "always_on_top", "sidebar_collapsed", "geometry", "rail_width",
                                  "reduce_motion", "macro_group_width", "macro_string_width"}));
    EXPECT_EQ(keys_of(doc["windows"][0]),
              (std::vector<std::string>{"id", "name", "hex_view", "autoscroll", "show_time", "hide_empty",
                                        "wlog_dir", "wlog_pattern", "wlog_mode", "wlog_codec", "wlog_on"}));
    // The expected session keys come from SESSION_CONFIG_FIELDS in table order, followed by the
    // four keys that are no configuration. A field added to the table is thus expected without a
    // change to this test, but it has to be written before "id".
    std::vector<std::string> session_keys;
    for (const ConfigField& field : SESSION_CONFIG_FIELDS)
        session_keys.emplace_back(field.key);
    for (const char* key : {"id", "input_mode", "draft", "history"})
        session_keys.emplace_back(key);
    EXPECT_EQ(keys_of(doc["sessions"][0]), session_keys);
    EXPECT_EQ(doc["macro_groups"],
              Json::parse(R"([{"name": "modem", "items": [{"name": "reset", "body": "  ATZ  "}]}])"));
}

TEST_F(DocumentForm, StopBitsKeepTheirFractionAndOtherNumbersStayWhole)
{
    const Json doc = to_dict(ws);
    // The text is searched instead of the Json value, because the JSON library compares 1 and 1.0
    // as equal and the difference would not show.
    const std::string text = dump_file(doc);
    EXPECT_NE(text.find("\"stop_bits\": 1.5"), std::string::npos);
    // This match comes from the session "other", which was added without stop bits; the other
    // session holds 1.5.
    EXPECT_NE(text.find("\"stop_bits\": 1.0"), std::string::npos);
    // The comma belongs to the search text: 9600.0 would not match it.
    EXPECT_NE(text.find("\"baud\": 9600,"), std::string::npos);
    EXPECT_NE(text.find("\"name\": \"板子\""), std::string::npos);  // non-ASCII kept
    EXPECT_TRUE(doc["sessions"][0]["rts"].is_boolean());
    // An unset width is written as null and its key stays in the document.
    EXPECT_EQ(doc["prefs"]["macro_string_width"], nullptr);
}

TEST_F(DocumentForm, LoadingTheDocumentGivesTheSameWorkspaceBack)
{
    const Json doc = to_dict(ws);
    const Workspace back = loaded(doc);
    // Comparing the documents covers each written key, but a field that to_dict forgot would be
    // missing on both sides and pass. The checks below therefore read some fields from the loaded
    // workspace directly.
    EXPECT_EQ(to_dict(back), doc);
    const Session& s = *back.session(sid);
    EXPECT_EQ(s.name_display, QStringLiteral("port"));
    EXPECT_EQ(s.stop_bits, 1.5);
    EXPECT_EQ(s.input_mode, QStringLiteral("hex"));
    EXPECT_EQ(s.history, QStringList({QStringLiteral("AT"), QStringLiteral("ATI")}));
    // A loaded session starts idle.
    EXPECT_EQ(s.link_state, QStringLiteral("idle"));
    EXPECT_EQ(back.current_window_id, ws.windows[1].id);
    EXPECT_EQ(back.next_window_ordinal, ws.next_window_ordinal);
}

// ---- reading values ------------------------------------------------------------

struct PrefCase {
    const char* key;
    std::optional<Json> stored;  // nullopt: the key is absent
    // The value expected from to_dict after the load, so null here means the preference is written
    // as null.
    Json loaded;
};

// The preferences differ in how strictly they read. max_lines takes numbers and numeric text and
// cuts fractions, so " 4_000 " gives 4000 and 3000.9 gives 3000. reader_font_size accepts 12 but
// neither "12" nor 12.5 nor true, and macro_group_width refuses even 300.0 because it is a float.
// A value that is refused gives way to a fallback, and the load goes on.
TEST(DocumentPrefs, EveryValueFollowsItsRule)
{
    // The switches go by truthiness: null and an empty array are false, 1 is true, and the text
    // "false" is true because it is not empty. A missing key is different from null, since
    // direction_badges is true when absent. Choices are case-sensitive, so language "EN" falls
    // back to "zh". Text preferences turn a number into text, 7 into "7", while an empty or false
    // time_format takes the default pattern.
    const PrefCase cases[] = {
        {"max_lines", Json(100), Json(2048)},
        {"max_lines", Json("3000"), Json(3000)},
        {"max_lines", Json(" 4_000 "), Json(4000)},
        {"max_lines", Json(3000.9), Json(3000)},
        {"max_lines", Json(0), Json(2048)},
        {"max_lines", Json(std::numeric_limits<double>::infinity()), Json(2048)},
        {"max_lines", Json("many"), Json(2048)},
        {"max_lines", std::nullopt, Json(2048)},
        {"rail_width", Json(219), Json(260)},
        {"rail_width", Json(320.5), Json(320)},
        {"rail_width", Json("300"), Json(300)},
        {"reader_font_size", Json(12.5), Json(11)},
        {"reader_font_size", Json(12), Json(12)},
        {"reader_font_size", Json(true), Json(11)},
        {"reader_font_size", Json("12"), Json(11)},
        {"reader_font_size", Json(33), Json(11)},
        {"direction_badges", Json(nullptr), Json(false)},
        {"direction_badges", std::nullopt, Json(true)},
        {"direction_badges", Json("false"), Json(true)},
        {"direction_badges", Json::array(), Json(false)},
        {"always_on_top", Json(1), Json(true)},
        {"language", Json("en"), Json("en")},
        {"language", Json("EN"), Json("zh")},
        {"theme", Json("light"), Json("light")},
        {"theme", Json(5), Json("dark")},
        {"zoom_modifier", Json("alt"), Json("alt")},
        {"zoom_modifier", Json("meta"), Json("ctrl")},
        {"reduce_motion", Json(""), Json("system")},
        {"reduce_motion", Json("reduce"), Json("reduce")},
        {"macro_group_width", Json(300), Json(300)},
        {"macro_group_width", Json(300.0), Json(nullptr)},
        {"macro_group_width", Json(true), Json(nullptr)},
        {"geometry", Json("anything"), Json("anything")},
        {"geometry", std::nullopt, Json(nullptr)},
        {"font_family", Json(nullptr), Json("")},
        {"font_family", Json("Fira Mono"), Json("Fira Mono")},
        {"capture_dir", Json(7), Json("7")},
        {"time_format", Json(false), Json("%t.%N")},
        {"time_format", Json(""), Json("%t.%N")},
    };
    for (const PrefCase& c : cases) {
        // Each case stores at most one key, so no other preference can influence the result.
        Json prefs = Json::object();
        if (c.stored)
            prefs[c.key] = *c.stored;
        // Version 2 keeps the conversion of old time patterns out of these cases.
        const Json doc = {{"version", 2}, {"prefs", prefs}};
        EXPECT_EQ(to_dict(loaded(doc))["prefs"][c.key], c.loaded)
            << c.key << " = " << (c.stored ? c.stored->dump() : "(absent)");
    }
}

TEST(DocumentPrefs, PrefsThatAreNoObjectGiveTheDefaults)
{
    // The expected values come from a load and not from literals, so the test survives a changed
    // default. The empty document also has no version and counts as version 1, which means the
    // conversion must leave the default patterns as they are.
    const Json defaults = to_dict(loaded(Json::object()))["prefs"];
    for (const Json& prefs : {Json::array({1}), Json(nullptr), Json("x")})
        EXPECT_EQ(to_dict(loaded({{"version", 2}, {"prefs", prefs}}))["prefs"], defaults) << prefs.dump();
}

// ---- version 1 ---------------------------------------------------------------

TEST(DocumentMigration, OnlyVersionOnePatternsAreConverted)
{
    // The second member is the time_format expected after the load, starting from the same
    // "HH:mm:ss.zzz" in each case.
    struct Case {
        std::optional<Json> version;
        const char* time_format;
    };
    // A missing version counts as 1, and so does the float 1.0. Version 3 is newer than what
    // to_dict writes, yet it loads and its patterns stay untouched.
    const Case cases[] = {
        {Json(1), "%h:%M:%s.%N"},  {std::nullopt, "%h:%M:%s.%N"}, {Json(1.0), "%h:%M:%s.%N"},
        {Json(2), "HH:mm:ss.zzz"}, {Json(3), "HH:mm:ss.zzz"},
    };
    for (const Case& c : cases) {
        // One old pattern in each place that holds one: the preferences, a window and a session.
        Json doc = {{"prefs", {{"time_format", "HH:mm:ss.zzz"}}},
                    {"windows", {{{"id", "w1"}, {"wlog_pattern", "win_yyyyMMdd.txt"}}}},
                    {"sessions", {session_entry("a", "COM1", {{"log_pattern", "{HH}h_100%"}})}}};
        if (c.version)
            doc["version"] = *c.version;
        const Workspace ws = loaded(doc);
        // The expected text begins with a percent sign just in the converted cases, so it also
        // tells which form the other two patterns must have.
        const bool legacy = c.time_format[0] == '%';
        EXPECT_EQ(ws.prefs.time_format, QString::fromUtf8(c.time_format));
        // Year, month and day letters become percent codes: yyyy to %Y, MM to %m, dd to %d. The
        // text around them stays.
        EXPECT_EQ(ws.windows[0].wlog_pattern, legacy ? "win_%Y%m%d.txt" : "win_yyyyMMdd.txt");
        ASSERT_EQ(ws.sessions.size(), 1u);
        // Braces set a code apart from the letters after it, so "{HH}h" becomes "%h" followed by a
        // plain h. The old literal percent sign is doubled, or it would start a code in the new
        // form.
        EXPECT_EQ(ws.sessions[0].log_pattern, legacy ? "%hh_100%%" : "{HH}h_100%");
    }
}

TEST(DocumentMigration, AFlatStringListBecomesOneGroup)
{
    // Of the four entries one survives: "ping" with its name stripped. The others have a blank
    // body, an empty name, or are no object at all.
    const Json macros = Json::parse(R"([{"name": " ping ", "body": "AT"}, {"name": "blank", "body": "  "},
                                        {"name": "", "body": "x"}, "junk"])");
    const Workspace ws = loaded({{"version", 2}, {"macros", macros}});
    ASSERT_EQ(ws.macro_groups.size(), 1u);
    EXPECT_EQ(ws.macro_groups[0].name, QStringLiteral("默认"));
    ASSERT_EQ(ws.macro_groups[0].items.size(), 1u);
    EXPECT_EQ(ws.macro_groups[0].items[0].name, QStringLiteral("ping"));

    const Json written = to_dict(ws);
    // The old key is read but not written back, so after the next save the strings live in
    // macro_groups alone.
    EXPECT_FALSE(written.contains("macros"));
    EXPECT_EQ(written["macro_groups"][0]["name"], "默认");
}

// ---- windows, sessions, selection -----------------------------------------------

TEST(DocumentWindows, AtMostTenWindowsAndAlwaysOne)
{
    // Twelve windows are two more than a workspace holds; the first ten stay and w11 and w12 are
    // dropped.
    Json windows = Json::array();
    for (int i = 1; i <= 12; ++i)
        windows.push_back({{"id", "w" + std::to_string(i)}, {"name", "W" + std::to_string(i)}});
    // One session points at a dropped window and one at a kept window. The first must move to w1
    // instead of being lost with its window.
    const Json sessions = {session_entry("a", "COM1", {{"window_id", "w11"}}),
                           session_entry("b", "COM2", {{"window_id", "w3"}})};
    const Workspace ws = loaded(
        {{"version", 2}, {"windows", windows}, {"sessions", sessions}, {"current_window_id", "w12"}});
    ASSERT_EQ(ws.windows.size(), 10u);
    EXPECT_EQ(ws.windows.back().id, "w10");
    EXPECT_EQ(ws.sessions[0].window_id, "w1");  // its window was dropped
    EXPECT_EQ(ws.sessions[1].window_id, "w3");
    // The current window w12 was dropped as well, so the first window takes over.
    EXPECT_EQ(ws.current_window_id, "w1");
    // The document gives no ordinal, so it follows from the number of windows that were kept, here
    // 10 and not 12.
    EXPECT_EQ(ws.next_window_ordinal, 10);

    // A windows value of the wrong type counts as an empty list, and one window is made in its
    // place, so there is still a window to be current.
    const Workspace none = loaded({{"version", 2}, {"windows", "not a list"}});
    ASSERT_EQ(none.windows.size(), 1u);
    EXPECT_EQ(none.windows[0].name, QStringLiteral("窗口一"));
    EXPECT_EQ(none.current_window_id, none.windows[0].id);
    EXPECT_EQ(none.next_window_ordinal, 1);
}

TEST(DocumentWindows, WindowValuesFollowTheirRules)
{
    // Each value here is blank, null, of the wrong type or unknown, and none of them costs the
    // window its place. Switches go by truthiness again, and the missing show_time takes its
    // default.
    const Json entry = {{"id", ""},
                        {"name", ""},
                        {"hex_view", "yes"},
                        {"autoscroll", 0},
                        {"wlog_mode", "Append"},
                        {"wlog_codec", "latin1"},
                        {"wlog_pattern", nullptr},
                        {"wlog_dir", nullptr},
                        {"wlog_on", 1}};
    // The bare 5 is no object and is skipped, which leaves two windows and puts "keep" at index 1.
    const Workspace ws = loaded({{"version", 2}, {"windows", {entry, 5, {{"id", "keep"}}}}});
    ASSERT_EQ(ws.windows.size(), 2u);
    const ViewWindow& w = ws.windows[0];
    // A blank id cannot be referred to, so a new one of 12 characters is generated.
    EXPECT_EQ(w.id.size(), 12);
    EXPECT_EQ(w.name, QStringLiteral("窗口"));
    EXPECT_TRUE(w.hex_view);
    EXPECT_FALSE(w.autoscroll);
    EXPECT_TRUE(w.show_time);
    EXPECT_TRUE(w.wlog_on);
    EXPECT_EQ(w.wlog_mode, "append");
    // An unknown codec falls back to utf-8.
    EXPECT_EQ(w.wlog_codec, "utf-8");
    EXPECT_EQ(w.wlog_pattern, "window_%Y%m%d_%h%M%s.txt");
    EXPECT_EQ(w.wlog_dir, "");
    EXPECT_EQ(ws.windows[1].id, "keep");
}

TEST(DocumentSessions, EntriesThatBreakARuleAreDropped)
{
    // A session with a bad setting is dropped whole, whereas a bad preference or window value is
    // replaced. Here the refused ones are the second "a", the empty port, baud 1234 and parity
    // "weird". Of two sessions with the same name the earlier one stays.
    const Json sessions = {
        session_entry("a", "COM1", {{"id", "s1"}}),
        session_entry("a", "COM2", {{"id", "s2"}}),  // name taken
        session_entry("b", "", {{"id", "s3"}}),      // no port
        session_entry("c", "COM3", {{"id", "s4"}, {"baud", 1234}}),
        session_entry("d", "COM4", {{"id", "s5"}, {"parity", "weird"}}),
        session_entry("  e ", "COM5", {{"id", "s6"}, {"stop_bits", "1.5"}, {"color", "#D81B60"}}),
        Json("junk"),
    };
    const Workspace ws = loaded({{"version", 2}, {"sessions", sessions}, {"selected_session_id", "s2"}});
    ASSERT_EQ(ws.sessions.size(), 2u);
    EXPECT_EQ(ws.sessions[0].id, "s1");
    EXPECT_EQ(ws.sessions[1].id, "s6");
    // Stripping the name and reading stop bits from the text "1.5" are repairs a session survives.
    EXPECT_EQ(ws.sessions[1].name, "e");
    EXPECT_EQ(ws.sessions[1].stop_bits, 1.5);
    EXPECT_EQ(ws.sessions[1].color, "#D81B60");
    // The selected s2 was dropped, and the selection is cleared instead of passing to another
    // session.
    EXPECT_FALSE(ws.selected_session_id.has_value());
}

TEST(DocumentSessions, LocalValuesAreReadLoosely)
{
    Json history = Json::array();
    for (int i = 0; i < 205; ++i)
        history.push_back("cmd" + std::to_string(i));
    // This makes 206 entries. Keeping the newest 200 drops cmd0 to cmd5, so cmd6 comes first and
    // the number, turned into the text "5", comes last.
    history.push_back(5);
    // Both sessions carry the id s1 to force a clash. "HEX" against "hex" shows that the input
    // mode is case-sensitive and falls back to "text".
    const Json sessions = {
        session_entry("a", "COM1",
                      {{"id", "s1"}, {"input_mode", "HEX"}, {"draft", nullptr}, {"history", history}}),
        session_entry("b", "COM2", {{"id", "s1"}, {"input_mode", "hex"}, {"history", "not a list"}}),
    };
    const Workspace ws = loaded({{"version", 2}, {"sessions", sessions}, {"selected_session_id", "s1"}});
    ASSERT_EQ(ws.sessions.size(), 2u);
    const Session& a = ws.sessions[0];
    EXPECT_EQ(a.input_mode, "text");
    EXPECT_EQ(a.draft, "");
    ASSERT_EQ(a.history.size(), HISTORY_LIMIT);
    EXPECT_EQ(a.history.front(), "cmd6");
    EXPECT_EQ(a.history.back(), "5");
    const Session& b = ws.sessions[1];
    EXPECT_EQ(b.input_mode, "hex");
    EXPECT_TRUE(b.history.isEmpty());
    // A second session of the same id gets an id of its own.
    EXPECT_NE(b.id, "s1");
    // The earlier session keeps the id, so the selection still names it without doubt.
    EXPECT_EQ(ws.selected_session_id, "s1");
}

TEST(DocumentSelection, OrdinalAndCurrentWindow)
{
    // The third window repeats the id w1 and must get a new one, not be dropped, so three windows
    // are counted below.
    const Json windows = {{{"id", "w1"}}, {{"id", "w2"}}, {{"id", "w1"}}};
    struct Case {
        Json ordinal;
        int expected;
    };
    // With three windows the ordinal is at least 3, so 0 and -4 are raised to it. Text is not
    // parsed here, so "7" also gives 3. An integer too big for int is cut to 2147483647, while the
    // float 1e300 counts as no ordinal at all.
    const Case cases[] = {{Json(0), 3},
                          {Json(nullptr), 3},
                          {Json(-4), 3},
                          {Json("7"), 3},
                          {Json(7), 7},
                          {Json(1e300), 3},
                          {Json(9007199254740993LL), 2147483647}};
    for (const Case& c : cases) {
        const Workspace ws = loaded({{"version", 2},
                                     {"windows", windows},
                                     {"current_window_id", "w2"},
                                     {"next_window_ordinal", c.ordinal}});
        EXPECT_EQ(ws.next_window_ordinal, c.expected) << c.ordinal.dump();
        EXPECT_EQ(ws.current_window_id, "w2");
        EXPECT_NE(ws.windows[2].id, "w1");  // ids stay unique
    }
}

TEST(DocumentRobustness, AnyJsonLoadsIntoAValidWorkspace)
{
    // Each text is valid JSON, so the parse succeeds and whatever goes wrong would go wrong in
    // load_dict. The documents put lists where objects belong and the reverse, and numbers far
    // beyond the range of an int.
    const char* documents[] = {
        "null",
        "[]",
        "5",
        R"({"windows": {"a": 1}, "sessions": {"b": 2}})",
        R"({"prefs": {"max_lines": 1e308, "rail_width": -1e308, "reader_font_size": 18446744073709551615}})",
        R"({"windows": [{"id": 5, "name": [1, 2]}], "sessions": [{"name": 1, "port": 2, "baud": "9e99"}]})",
        R"({"sessions": [{"name": "x", "port": "p", "idle_ms": 1e20, "repeat_ms": -5, "stop_bits": -1e300}]})",
        R"({"macro_groups": [{"name": "g", "items": [{"name": "n", "body": 5}, 7]}], "macros": 3})",
        R"({"selected_session_id": {}, "current_window_id": [], "next_window_ordinal": "x", "version": "1"})",
    };
    for (const char* text : documents) {
        const Workspace ws = loaded(Json::parse(text));
        // Whatever was loaded, there is at least one window and the current window id names an
        // existing one.
        ASSERT_FALSE(ws.windows.empty()) << text;
        ASSERT_TRUE(ws.current_window_id.has_value()) << text;
        EXPECT_TRUE(ws.window(*ws.current_window_id)) << text;
        // The first load does all the repairing: loading what it wrote must change nothing more.
        const Json again = to_dict(ws);
        EXPECT_EQ(to_dict(loaded(again)), again) << text;
    }
}

// ---- files -------------------------------------------------------------------

TEST_F(DocumentFiles, WritingCreatesFoldersAndLeavesNoSibling)
{
    // Neither folder exists yet, so writing has to create both.
    const QString path = file(QStringLiteral("a/b/workspace.json"));
    const Json doc = to_dict(fresh_workspace());
    write_workspace(path, doc);
    const std::string expected = dump_file(doc);
    // The bytes on disk are those of dump_file, with no newline added at the end.
    EXPECT_EQ(contents(path), QByteArray::fromStdString(expected));
    EXPECT_FALSE(contents(path).endsWith('\n'));
    // The document goes to this sibling first, and the sibling has to be gone once the write is
    // done.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));
    EXPECT_EQ(read_workspace(path), doc);
}

TEST_F(DocumentFiles, SaveAndLoadGoThroughTheFile)
{
    const QString path = file(QStringLiteral("workspace.json"));
    Workspace ws = fresh_workspace();
    ws.prefs.language = QStringLiteral("en");
    save(ws, path);
    Workspace back;
    EXPECT_TRUE(load(back, path));
    EXPECT_EQ(to_dict(back), to_dict(ws));
    // A missing file is reported by false, not by an exception.
    EXPECT_FALSE(load(back, file(QStringLiteral("missing.json"))));
}

TEST_F(DocumentFiles, AFailedWriteKeepsThePreviousFile)
{
    const QString path = file(QStringLiteral("workspace.json"));
    put(path, "{\"version\": 2}");
    // A folder under the sibling's name makes opening it for writing fail even for root, which
    // removed permissions would not.
    QDir().mkpath(path + QStringLiteral(".tmp"));  // the sibling cannot be written
    EXPECT_THROW(write_workspace(path, to_dict(fresh_workspace())), OsError);
    EXPECT_EQ(contents(path), QByteArray("{\"version\": 2}"));

    put(file(QStringLiteral("plain")), "x");  // a file where a folder should be
    // The parent of the target is a plain file, so the folder cannot be made, and that too must
    // surface as OsError.
    EXPECT_THROW(write_workspace(file(QStringLiteral("plain/workspace.json")), Json::object()), OsError);
}

TEST_F(DocumentFiles, BadFilesAreMovedAsideAndOtherValuesStay)
{
    struct Case {
        const char* name;
        QByteArray content;
        // Whether read_workspace renames the file to ".bak". Valid JSON that is no object is
        // refused but left in place.
        bool moved;
    };
    // The JSON library skips a leading byte-order mark by itself, so refusing that file takes a
    // check ahead of the parser. In the UTF-8 case the byte C3 opens a two-byte character that 28
    // cannot finish.
    const Case cases[] = {
        {"invalid JSON", "{\"version\": 2,", true},
        {"byte-order mark", "\xEF\xBB\xBF{}", true},
        {"invalid UTF-8", "{\"a\": \"\xC3\x28\"}", true},
        {"empty", "", true},
        {"two values", "{} {}", true},
        {"a list", "[1, 2]", false},
        {"a number", "5", false},
    };
    const QString path = file(QStringLiteral("workspace.json"));
    const QString bak = path + QStringLiteral(".bak");
    for (const Case& c : cases) {
        // An old backup is laid down anew in each round: a move must replace it, and a file left
        // in place must leave it alone.
        put(bak, "older copy");
        put(path, c.content);
        // Peeking runs before reading because reading may take the file away.
        EXPECT_EQ(peek_workspace(path), std::nullopt) << c.name;
        EXPECT_TRUE(QFile::exists(path)) << c.name;  // peeking moves nothing
        EXPECT_EQ(read_workspace(path), std::nullopt) << c.name;
        EXPECT_EQ(QFile::exists(path), !c.moved) << c.name;
        EXPECT_EQ(contents(bak), c.moved ? c.content : QByteArray("older copy")) << c.name;
    }
    QFile::remove(path);
    QFile::remove(bak);
    // With no file there is nothing to move, so no backup may appear either.
    EXPECT_EQ(read_workspace(path), std::nullopt);
    EXPECT_FALSE(QFile::exists(bak));
}

TEST_F(DocumentFiles, WhatIsNoRegularFileIsMovedAsideWithoutWaiting)
{
    const QString path = file(QStringLiteral("workspace.json"));
    const QByteArray name = QFile::encodeName(path);
    // Each entry makes one obstacle at the path and returns whether that worked. Opening a FIFO
    // for reading waits for a writer, /dev/zero has no end, and the sparse file claims 2^40 bytes
    // while hardly using the disk, so reading it whole would exhaust memory.
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"a FIFO", [&] { return ::mkfifo(name.constData(), 0600) == 0; }},
        {"a link to an endless device", [&] { return ::symlink("/dev/zero", name.constData()) == 0; }},
        {"a huge sparse file",
         [&] {
             // O_EXCL fails if the name is still taken, so this also relies on the previous round
             // having moved its file away.
             const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             const bool sized = fd >= 0 && ::ftruncate(fd, off_t(1) << 40) == 0;
             return ::close(fd) == 0 && sized;
         }},
    };
    const QString bak = path + QStringLiteral(".bak");
    for (const auto& c : cases) {
        ASSERT_TRUE(c.make()) << c.what;
        // The read runs on a thread of its own, so a read that blocks can be noticed and reported
        // instead of stopping the test run.
        auto read = std::async(std::launch::async, [&] { return read_workspace(path); });
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Recording the failure does not end the read. Without a writer to wake it, get()
            // below would wait on the FIFO for good.
            ADD_FAILURE() << c.what << ": the read waits";
            ::close(::open(name.constData(), O_WRONLY | O_NONBLOCK));  // a waiting FIFO reader wakes
        }
        EXPECT_EQ(read.get(), std::nullopt) << c.what;
        // exists() follows a link to its target, so isSymLink() is asked as well to see the link
        // itself.
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink()) << c.what;
        EXPECT_TRUE(QFileInfo(bak).isSymLink() || QFileInfo::exists(bak)) << c.what;
        // Removes the link and not its target, and clears the backup name so that the next round
        // proves its own move.
        QFile::remove(bak);
    }
}

}  // namespace
}  // namespace nv
