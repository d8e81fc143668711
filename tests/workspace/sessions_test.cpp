/*
 * Takes workspace sessions through their life: defaults, cleaning of loose JSON on add and update,
 * link states, incoming bytes, send checks and deletion. Most tests put a session into the
 * workspace, call one operation and check the result's code, extra text or records, then read the
 * stored session to see what changed or stayed. A session's link state decides what later calls
 * allow, so the order of the mark calls within a test matters. Durations are read against a clock
 * value that the test sets by hand before each mark call. The last test checks the JSON
 * conversions on their own, without a workspace.
 */
#include "workspace/workspace_fixture.h"

#include "workspace/values.h"

namespace nv::test {
namespace {

// Lists the keys in the order the object yields them. The order expected below is not
// alphabetical, so the comparison holds only while Json keeps insertion order.
std::vector<std::string> keys(const Json& object)
{
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items())
        out.push_back(key);
    return out;
}

// Pins the key order and the exact text. In the text, stop_bits prints as 1.0 rather than 1, and
// the two Chinese marks stay unescaped.
TEST(DefaultFields, HoldTheThirtyFourKeysInOrderWithDefaults)
{
    const Json fields = default_fields("w1", "COM3", "#E53935");
    const std::vector<std::string> expected{
        "name",        "color",    "name_display", "window_id",      "send_enabled", "port",    "baud",
        "data_bits",   "parity",   "stop_bits",    "flow",           "rts",          "dtr",     "codec",
        "line_mode",   "idle",     "idle_ms",      "show_invisible", "show_ansi",    "mark_rx", "mark_tx",
        "frame_blank", "escape",   "append",       "repeat",         "repeat_ms",    "log_dir", "log_pattern",
        "log_mode",    "log_auto", "log_prompt",   "log_codec",      "log_time",     "log_ansi"};
    EXPECT_EQ(keys(fields), expected);
    EXPECT_EQ(dump_line(fields),
              R"({"name": "", "color": "#E53935", "name_display": "name", "window_id": "w1", )"
              R"("send_enabled": true, "port": "COM3", "baud": 115200, "data_bits": 8, )"
              R"("parity": "none", "stop_bits": 1.0, "flow": "none", "rts": true, "dtr": true, )"
              R"("codec": "utf-8", "line_mode": "crlf", "idle": true, "idle_ms": 20, )"
              R"("show_invisible": false, "show_ansi": true, "mark_rx": "设备发来", )"
              R"("mark_tx": "用户发出", "frame_blank": false, "escape": false, "append": "crlf", )"
              R"("repeat": false, "repeat_ms": 1000, "log_dir": "", )"
              R"("log_pattern": "log_%Y%m%d_%h%M%s.txt", "log_mode": "append", "log_auto": false, )"
              R"("log_prompt": false, "log_codec": "utf-8", "log_time": true, "log_ansi": false})");
    // With only a window id given, the colour falls back to a default of its own.
    EXPECT_EQ(default_fields("w").at("color"), "#1B9E77");
}

// Only values that differ from a new session's own defaults prove that a field is really written,
// so several are changed first. 1.5 would show a stop_bits cut to a whole number, and 2147483647,
// the largest 32-bit signed value, a repeat_ms kept in a narrower type.
TEST(ConfigFields, RoundTripThroughASession)
{
    Json fields = default_fields("w", "ttyUSB0");
    fields["name"] = "dev";
    fields["stop_bits"] = 1.5;
    fields["repeat_ms"] = 2147483647;
    fields["log_ansi"] = true;
    Session session;
    set_config_fields(session, fields);
    EXPECT_EQ(config_fields(session), fields);
}

// One row of the table below: a change to otherwise valid fields and the outcome it must give.
struct CleanCase {
    const char* name;
    const char* overrides;  // JSON laid over valid fields
    const char* code;       // "" for success
    // Details expected beside the code, such as "name,port" for the missing fields. Read only when
    // code is not empty.
    const char* extra = "";
};

// Joins the workspace fixture with a table row. Each row runs as its own test on a new fixture
// object, so no row sees a session added by another.
class CleanFields : public WorkspaceTest, public ::testing::WithParamInterface<CleanCase> {};

TEST_P(CleanFields, FirstFailingCheckDecides)
{
    const CleanCase& c = GetParam();
    Json given = fields("dev", "COM1", Json::parse(c.overrides));
    // Overrides can replace a key but not remove one, so the text "<drop>" stands for removal. The
    // difference matters: an absent window_id gives bad_window, an empty one gives missing.
    if (given.at("window_id") == "<drop>")
        given.erase("window_id");
    // Only COM1 and COM2 are listed, so the default COM1 passes and COM9 is refused.
    const OpResult result = ws.add_session(given, QSet<QString>{"COM1", "COM2"});
    // Looks at the first character, since comparing the pointer with "" would not compare the
    // text.
    EXPECT_EQ(result.ok, *c.code == '\0') << result.code.toStdString();
    if (*c.code) {
        EXPECT_EQ(result.code.toStdString(), c.code);
        EXPECT_EQ(result.extra.toStdString(), c.extra);
        // A refused add must leave no half-made session behind.
        EXPECT_TRUE(ws.sessions.empty());
    }
}

// A number that can't be converted gives bad_baud whichever field holds it, while one that
// converts but is not allowed gives the field's own code: data_bits "eight" is bad_baud, 9 is
// bad_data_bits. 2147483648 is bad_repeat, so it must survive conversion before the limit is
// checked. Empty fields are gathered into one missing result, in the order name, port, window, and
// a blank name or null port counts as empty. Choices and colours match by exact case. The lambda
// turns the row's name into the test name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanFields,
    ::testing::Values(CleanCase{"Valid", "{}", ""},
                      CleanCase{"NoWindowKey", R"({"window_id": "<drop>"})", "bad_window"},
                      CleanCase{"EmptyWindow", R"({"window_id": ""})", "missing", "window"},
                      CleanCase{"AllEmpty", R"({"name": " ", "port": null, "window_id": ""})", "missing",
                                "name,port,window"},
                      CleanCase{"NameAndPort", R"({"name": "", "port": ""})", "missing", "name,port"},
                      CleanCase{"UnknownWindow", R"({"window_id": "zzz"})", "bad_window"},
                      CleanCase{"UnknownPort", R"({"port": "COM9"})", "bad_port"},
                      CleanCase{"BaudNotListed", R"({"baud": 300})", "bad_baud"},
                      CleanCase{"BaudBeforeParity", R"({"baud": 300, "parity": "x"})", "bad_baud"},
                      CleanCase{"DataBitsText", R"({"data_bits": "eight"})", "bad_baud"},
                      CleanCase{"IdleNotNumber", R"({"idle_ms": [1]})", "bad_baud"},
                      CleanCase{"RepeatBoolean", R"({"repeat_ms": true})", "bad_baud"},
                      CleanCase{"StopNotNumber", R"({"stop_bits": "one"})", "bad_baud"},
                      CleanCase{"HugeNumber", R"({"baud": 1e300})", "bad_baud"},
                      CleanCase{"DataBits", R"({"data_bits": 9})", "bad_data_bits"},
                      CleanCase{"Parity", R"({"parity": "None"})", "bad_parity"},
                      CleanCase{"StopBits", R"({"stop_bits": 3})", "bad_stop"},
                      CleanCase{"Flow", R"({"flow": "xon"})", "bad_flow"},
                      CleanCase{"Codec", R"({"codec": "latin1"})", "bad_codec"},
                      CleanCase{"LogCodec", R"({"log_codec": "UTF-8"})", "bad_codec"},
                      CleanCase{"LineMode", R"({"line_mode": "crcr"})", "bad_line"},
                      CleanCase{"Append", R"({"append": "auto"})", "bad_line"},
                      CleanCase{"ColorCase", R"({"color": "#1b9e77"})", "bad_color"},
                      CleanCase{"IdleNegative", R"({"idle_ms": -1})", "bad_idle"},
                      CleanCase{"IdleTooLong", R"({"idle_ms": 60001})", "bad_idle"},
                      CleanCase{"IdleZero", R"({"idle_ms": 0})", ""},
                      CleanCase{"RepeatNine", R"({"repeat_ms": 9})", "bad_repeat"},
                      CleanCase{"RepeatMax", R"({"repeat_ms": 2147483647})", ""},
                      CleanCase{"RepeatPastMax", R"({"repeat_ms": 2147483648})", "bad_repeat"},
                      CleanCase{"LogMode", R"({"log_mode": "replace"})", "bad_log_mode"},
                      CleanCase{"StopWhole", R"({"stop_bits": 1})", ""},
                      CleanCase{"StopText", R"({"stop_bits": " 1.5 "})", ""},
                      CleanCase{"BaudText", R"({"baud": " 115_200 "})", ""},
                      CleanCase{"BaudFraction", R"({"baud": 9600.9})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each odd value here is accepted and turned into something usable, not refused. Unknown keys and
// draft do not stop the add either.
TEST_F(WorkspaceTest, CleanedValuesAreConvertedStrippedAndDefaulted)
{
    const QString sid = add("  dev  ", " COM1 ",
                            {{"baud", "9600"},
                             {"stop_bits", "2"},
                             {"data_bits", 7.9},
                             {"name_display", "label"},
                             {"rts", "false"},
                             {"dtr", 0},
                             {"log_time", Json::array()},
                             {"escape", "x"},
                             {"mark_rx", "  in "},
                             {"mark_tx", nullptr},
                             {"log_pattern", ""},
                             {"log_dir", 5},
                             {"unknown_key", 1},
                             {"draft", "ignored"}});
    const Session& s = session(sid);
    EXPECT_EQ(s.name, QStringLiteral("dev"));
    EXPECT_EQ(s.port, QStringLiteral("COM1"));
    EXPECT_EQ(s.baud, 9600);
    EXPECT_EQ(s.stop_bits, 2.0);
    // Fractions are cut, not rounded: 7.9 becomes 7.
    EXPECT_EQ(s.data_bits, 7);
    // "label" is no known choice, yet it falls back to "name" instead of failing as a bad parity
    // or flow would.
    EXPECT_EQ(s.name_display, QStringLiteral("name"));
    EXPECT_TRUE(s.rts);  // the text "false" is a true value
    EXPECT_FALSE(s.dtr);
    // An empty array counts as false, like the 0 given for dtr, while the non-empty text "x" makes
    // escape true.
    EXPECT_FALSE(s.log_time);
    EXPECT_TRUE(s.escape);
    EXPECT_EQ(s.mark_rx, QStringLiteral("in"));
    // A null mark becomes empty text and does not take the default mark. An empty log_pattern, in
    // contrast, gets its default back.
    EXPECT_EQ(s.mark_tx, QString());
    EXPECT_EQ(s.log_pattern, QStringLiteral("log_%Y%m%d_%h%M%s.txt"));
    EXPECT_EQ(s.log_dir, QStringLiteral("5"));
    EXPECT_EQ(s.draft, QString());
    EXPECT_EQ(s.link_state, QStringLiteral("idle"));
    // The idle time has to reach the framer as well, because the framer keeps its own copy.
    EXPECT_EQ(s.framer.idle_ms, 20);
    EXPECT_EQ(s.id.size(), 12);
}

// Names are stripped before they are compared, so " dev " and "dev" clash. Case counts, so "DEV"
// is a different name.
TEST_F(WorkspaceTest, NamesAreUniqueExactly)
{
    add(" dev ", "COM1");
    EXPECT_EQ(ws.add_session(fields("dev", "COM2")).code, QStringLiteral("dup_name"));
    add("DEV", "COM2");
    EXPECT_EQ(ws.sessions.size(), 2u);
}

// A device may be unplugged while its session is being edited. COM7 is not in the list, but an
// update that leaves the port alone passes. Moving to the unlisted COM8 fails, and so does a new
// session on COM7.
TEST_F(WorkspaceTest, AnUpdateMayKeepAPortThatIsNoLongerListed)
{
    const QString sid = add("dev", "COM7");
    const QSet<QString> listed{"COM1"};
    EXPECT_TRUE(ws.update_session(sid, {{"name", "dev2"}}, listed).ok);
    EXPECT_EQ(ws.update_session(sid, {{"port", "COM8"}}, listed).code, QStringLiteral("bad_port"));
    EXPECT_EQ(ws.add_session(fields("new", "COM7"), listed).code, QStringLiteral("bad_port"));
}

// Starts each test with one session whose draft, history and input mode are already filled. They
// are set on the session directly, because updates do not write them.
class LiveSessionTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        sid = add("dev", "COM1", {{"stop_bits", 1}});
        session(sid).draft = QStringLiteral("typed");
        session(sid).history = {QStringLiteral("old")};
        session(sid).input_mode = QStringLiteral("hex");
    }
    QString sid;
};

// Port, line speed, stop bits and control lines can't change under an open or opening link. Each
// change is sent alone, so every one of them must trigger the lock by itself.
TEST_F(LiveSessionTest, ElectricalSettingsLockWhileConnectedOrOpening)
{
    const char* states[] = {"connected", "opening"};
    for (const char* state : states) {
        SCOPED_TRACE(state);
        // Written directly rather than through a mark call, so both states run the same checks.
        session(sid).link_state = QString::fromLatin1(state);
        for (const auto& change :
             {Json{{"rts", false}}, Json{{"port", "COM2"}}, Json{{"baud", 9600}}, Json{{"stop_bits", 2}}}) {
            const OpResult result = ws.update_session(sid, change);
            EXPECT_EQ(result.code, QStringLiteral("electrical_locked")) << change.dump();
        }
        EXPECT_EQ(session(sid).baud, 115200);
        // Names, marks and 1 written as 1.0 are no electrical change.
        const OpResult renamed = ws.update_session(
            sid, {{"name", "renamed"}, {"stop_bits", 1.0}, {"mark_rx", "in"}, {"rts", 1}});
        // rts 1 converts to true, the value already stored. The lock therefore has to compare
        // converted values, not the JSON as given.
        EXPECT_TRUE(renamed.ok) << renamed.code.toStdString();
        EXPECT_EQ(session(sid).name, QStringLiteral("renamed"));
        // Puts the old name back, so that renaming is a real change again in the second pass.
        ASSERT_TRUE(ws.update_session(sid, {{"name", "dev"}}).ok);
    }
    // A failed link holds no port, so the lock is lifted without a disconnect.
    session(sid).link_state = QStringLiteral("failed");
    EXPECT_TRUE(ws.update_session(sid, {{"baud", 9600}}).ok);
}

// The update succeeds and changes the name, but skips the three keys that belong to live input. A
// settings form with stale values can't overwrite what the user is typing.
TEST_F(LiveSessionTest, UpdateNeverWritesDraftHistoryOrInputMode)
{
    ASSERT_TRUE(ws.update_session(
                      sid, {{"draft", "x"}, {"history", {"y"}}, {"input_mode", "text"}, {"name", "other"}})
                    .ok);
    EXPECT_EQ(session(sid).draft, QStringLiteral("typed"));
    EXPECT_EQ(session(sid).history, QStringList{"old"});
    EXPECT_EQ(session(sid).input_mode, QStringLiteral("hex"));
    EXPECT_EQ(ws.update_session(u"nope", {}).code, QStringLiteral("not_found"));
}

// Two sessions may name the same port as long as only one of them is live.
TEST_F(LiveSessionTest, ALiveSessionOnThePortBlocksEditsAndConnects)
{
    const QString other = add("other", "COM1");
    // Opening is enough to claim the port; the link need not be connected yet.
    ws.mark_opening(sid);
    EXPECT_EQ(ws.update_session(other, {{"name", "x"}}).code, QStringLiteral("port_in_use"));
    EXPECT_EQ(ws.validate_connect(other).code, QStringLiteral("port_in_use"));
    // The session that holds the port gets already, not port_in_use, so the check must tell itself
    // from others.
    EXPECT_EQ(ws.validate_connect(sid).code, QStringLiteral("already"));
    ws.mark_disconnected(sid);
    EXPECT_TRUE(ws.update_session(other, {{"name", "x"}}).ok);
    EXPECT_TRUE(ws.validate_connect(other).ok);
}

// Problems are added one at a time without repairing the earlier one, which shows the check that
// wins.
TEST_F(WorkspaceTest, ValidateConnectChecksInOrder)
{
    const QString sid = add("dev", "COM1");
    EXPECT_EQ(ws.validate_connect(u"nope").code, QStringLiteral("not_found"));
    session(sid).window_id = QStringLiteral("gone");
    EXPECT_EQ(ws.validate_connect(sid).code, QStringLiteral("bad_window"));
    // The window is still gone at this point, so getting missing proves that the empty port is
    // checked before the window.
    session(sid).port.clear();
    const OpResult missing = ws.validate_connect(sid);
    EXPECT_EQ(missing.code, QStringLiteral("missing"));
    EXPECT_EQ(missing.extra, QStringLiteral("port"));
}

// Bytes waiting in the framer were received under the old charset. Reading them under the new one
// would garble them, so the update returns them as a record of their own.
TEST_F(WorkspaceTest, ACharsetChangeFlushesTheUnfinishedLineInTheOldCharset)
{
    const QString sid = add("dev", "COM1", {{"codec", "gbk"}, {"idle", false}});
    ASSERT_EQ(ws.ingest(sid, "\x1b[31m\xd6\xd0\r\n", 0).size(), 1u);  // red "中"
    // The line never resets its colour, so red stays open for the next line.
    ASSERT_FALSE(session(sid).ansi_states.empty());
    // 0xD6 opens a two-byte GBK character, so it has to wait in the buffer.
    ASSERT_TRUE(ws.ingest(sid, "\xd6", 1).empty());  // half a character, no line end

    const OpResult result = ws.update_session(sid, {{"codec", "utf-8"}});
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0].raw, QByteArray("\xd6"));
    // The record keeps gbk although the session has already moved to utf-8.
    EXPECT_EQ(result.records[0].codec, QStringLiteral("gbk"));
    // Colours left open do not carry over into the new charset.
    EXPECT_TRUE(session(sid).ansi_states.empty());
    EXPECT_EQ(session(sid).framer.encoding, QStringLiteral("utf-8"));
    EXPECT_TRUE(session(sid).framer.buf().isEmpty());
    // Changing the charset must leave the framer's other settings as they were.
    EXPECT_FALSE(session(sid).framer.idle);

    // Without a charset change nothing is flushed.
    ws.ingest(sid, "abc", 2);
    EXPECT_TRUE(ws.update_session(sid, {{"name", "x"}}).records.empty());
    EXPECT_EQ(session(sid).framer.buf(), QByteArrayView("abc"));
}

// Records outlive their session in the window, so what is needed to draw them must be copied to
// them before the session goes.
TEST_F(WorkspaceTest, DeletingFreezesTheRecordsOfTheSession)
{
    const QString sid = add(
        "dev", "COM1",
        {{"name_display", "hide"}, {"color", "#8E24AA"}, {"mark_rx", "in"}, {"show_invisible", true}});
    ASSERT_TRUE(ws.select_session(sid).ok);
    ws.mark_connected(sid);
    // Only a connected session is refused, and the refusal leaves it usable for the lines below.
    EXPECT_EQ(ws.delete_session(sid).code, QStringLiteral("connected_delete"));
    ws.ingest(sid, "a\r\n", 0);
    ws.mark_opening(sid);  // an opening session may be deleted
    ASSERT_TRUE(ws.delete_session(sid).ok);
    EXPECT_EQ(ws.delete_session(sid).code, QStringLiteral("not_found"));

    EXPECT_FALSE(ws.session(sid));
    // The deleted session was the selected one, so the selection must be cleared with it.
    EXPECT_FALSE(ws.selected_session_id);
    ASSERT_EQ(ws.windows[0].records.size(), 1u);
    const Record& kept = ws.windows[0].records[0];
    EXPECT_EQ(kept.frozen_name, QString());  // hidden label, so the id names it
    EXPECT_EQ(ws.display_name(kept), std::pair(sid, QStringLiteral("#8E24AA")));
    // The mark comes from the deleted session, not from the "rx" passed in as the fallback.
    EXPECT_EQ(ws.direction_mark(kept, "rx", "tx"), QStringLiteral("in"));
    EXPECT_TRUE(kept.show_invisible);
}

// The length runs from the connected mark, not from opening, and is kept after the link ends.
TEST_F(WorkspaceTest, DurationMeasuresTheLastConnection)
{
    const QString sid = add("dev", "COM1");
    // A session that never connected has no length at all, which differs from a length of zero. An
    // unknown id gives the same answer.
    EXPECT_FALSE(ws.duration_seconds(sid));
    EXPECT_FALSE(ws.duration_seconds(u"nope"));
    ws.mark_opening(sid);
    mono_s = 200.0;
    ws.mark_connected(sid);
    mono_s = 203.5;
    // 203.5 - 200.0 gives 3.5 while the link is still up.
    EXPECT_DOUBLE_EQ(*ws.duration_seconds(sid), 3.5);
    mono_s = 205.0;
    ws.mark_disconnected(sid);
    mono_s = 900.0;
    // The end was fixed at 205.0, so the clock moving on to 900.0 changes nothing.
    EXPECT_DOUBLE_EQ(*ws.duration_seconds(sid), 5.0);
    EXPECT_FALSE(session(sid).connected_at);

    ws.mark_failed(sid, QStringLiteral("gone"));  // not connected: the length stays
    EXPECT_DOUBLE_EQ(*ws.duration_seconds(sid), 5.0);
    EXPECT_EQ(session(sid).link_state, QStringLiteral("failed"));
    EXPECT_EQ(session(sid).fail_reason, QStringLiteral("gone"));
    // A new attempt drops the reason of the last failure.
    ws.mark_opening(sid);
    EXPECT_EQ(session(sid).fail_reason, QString());

    // Reconnecting at 900.0 starts again from zero instead of adding to the earlier 5.0.
    ws.mark_connected(sid);
    EXPECT_DOUBLE_EQ(*ws.duration_seconds(sid), 0.0);
    mono_s = 899.0;  // a clock that steps back never gives a negative length
    EXPECT_DOUBLE_EQ(*ws.duration_seconds(sid), 0.0);
    // This failure ends a live link, so a length is stored: 899.0 - 900.0 is negative and is held
    // at zero.
    ws.mark_failed(sid, QStringLiteral("lost"));
    EXPECT_DOUBLE_EQ(*ws.duration_seconds(sid), 0.0);
}

TEST_F(WorkspaceTest, CanSendChecksTargetSwitchAndLink)
{
    const QString a = add("a", "COM1");
    const QString b = add("b", "COM2");
    ws.select_session(a);
    ws.mark_connected(a);
    ws.mark_connected(b);
    // Each row names a session, whether it must be the selected one, and the code expected, with
    // "" for success. Here a is selected and both are connected, so b is refused only when
    // selection is required.
    struct Case {
        QString sid;
        bool require_selected;
        const char* code;
    } cases[] = {
        {"", false, "not_target"}, {b, true, "not_target"}, {b, false, ""}, {a, true, ""},
        {"x", false, "not_found"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ws.can_send(c.sid, c.require_selected).code.toStdString(), c.code) << c.sid.toStdString();
    // The link is up while the switch is off, and the switch is on again before the link goes
    // down. Each refusal then has a single cause.
    session(a).send_enabled = false;
    EXPECT_EQ(ws.can_send(a).code, QStringLiteral("send_disabled"));
    session(a).send_enabled = true;
    ws.mark_disconnected(a);
    EXPECT_EQ(ws.can_send(a).code, QStringLiteral("not_connected"));
}

// An empty optional means that a value can't be converted, which callers can tell from a real
// zero.
TEST(JsonValues, ConvertLooseValues)
{
    EXPECT_EQ(json_text(Json()), QString());
    EXPECT_EQ(json_text("é"), QStringLiteral("é"));
    EXPECT_EQ(json_text(true), QStringLiteral("true"));
    EXPECT_EQ(json_text(1.5), QStringLiteral("1.5"));
    // Outer spaces are dropped, and a single underscore may stand between digits. Two in a row are
    // refused further down.
    EXPECT_EQ(json_whole(" -1_000 "), -1000);
    // Cut towards zero; rounding down would give -8.
    EXPECT_EQ(json_whole(-7.9), -7);
    EXPECT_EQ(json_whole(false), std::nullopt);
    // Text must spell a whole number, although a JSON number with a fraction is cut.
    EXPECT_EQ(json_whole("1.5"), std::nullopt);
    // Too large for any integer type here, so it has to be refused before the cast, which would be
    // undefined.
    EXPECT_EQ(json_whole(1e300), std::nullopt);
    EXPECT_EQ(json_number(" +1.5 "), 1.5);
    EXPECT_EQ(json_number("1_0.2_5"), 10.25);
    EXPECT_EQ(json_number("1__0"), std::nullopt);
    EXPECT_EQ(json_number("nan"), std::nullopt);
    // Overflows to infinity, which is refused just like "nan".
    EXPECT_EQ(json_number("1e999"), std::nullopt);
    EXPECT_EQ(json_number(""), std::nullopt);
    EXPECT_EQ(json_number(true), std::nullopt);
    // The largest unsigned 64-bit value; read as signed, it would come out as -1.
    EXPECT_EQ(json_number(18446744073709551615u), 18446744073709551615.0);
}

}  // namespace
}  // namespace nv::test
