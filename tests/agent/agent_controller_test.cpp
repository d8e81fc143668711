// The agent controller's dispatch and its commands of sessions, connections,
// sends and the window, run against a scripted host over a real workspace.

#include "agent/agent_controller.h"
#include "fake_host.h"
#include "instance_env.h"
#include "pipe/agent_client.h"
#include "serial/process_worker.h"
#include "text_rules.h"
#include "workspace/document.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace nv {
namespace {

// Throws on a capture start, so a test that reaches one by mistake does not pass quietly.
class FakeCapture : public CaptureHolder {
public:
    void start_capture(const QString&, const QStringList&, const QString&) override
    {
        throw ValueError(QStringLiteral("no captures here"));
    }
    void configuration_changed() override {}
    void shutdown() override {}
};

// Does what the engine would do to the link states, and records every call.
class FakeHost : public QuietHost {
public:
    FakeCapture capture;
    std::vector<std::string> calls;

    // Scripts.
    QString connect_to = QStringLiteral("opening");  // the state toggle_connect leaves
    bool disconnect_stalls = false;                  // the worker stays "stopping"
    bool barrier_fails = false;
    std::optional<QString> editor_session;
    QString refusal;  // queue_send refuses with this text when not empty
    bool save_fails = false;
    bool background = true;
    bool visible = false;
    bool minimized = false;
    std::function<void()> on_show;

    // What the calls were given.
    Json applied_fields;
    // Starts as the opposite of what the send test expects, so finding false there proves that the
    // controller passed it. sent_exact_hex starts as false for the same reason.
    bool sent_require_selected = true;
    bool sent_exact_hex = false;
    std::int64_t next_request = 1;
    int closes = 0;
    bool force_exit_at_close = false;

    CaptureHolder& capture_ui() override { return capture; }
    bool is_background() const override { return background; }
    std::optional<QString> visible_editor_session() const override { return editor_session; }

    // Nullopt stands for a failed barrier or an unknown session, apart from a refusal by the
    // workspace, which comes back as a result. The fields are noted first, so a test can read what
    // was passed even when nothing is applied.
    std::optional<OpResult> apply_session_fields(const QString& sid, const Json& fields) override
    {
        calls.push_back("apply_session_fields");
        applied_fields = fields;
        if (barrier_fails || !host.ws.session(sid))
            return std::nullopt;
        OpResult result = host.ws.update_session(sid, fields);
        if (result.ok)
            save_workspace();
        return result;
    }
    // The state changes before the call returns, so the connect command can answer with it at
    // once. Text other than "opening" or "connected" in connect_to ends in a failed link with the
    // reason "busy".
    void toggle_connect(const QString& sid) override
    {
        calls.push_back("toggle_connect");
        if (connect_to == u"opening")
            host.ws.mark_opening(sid);
        else if (connect_to == u"connected")
            host.ws.mark_connected(sid);
        else
            host.ws.mark_failed(sid, QStringLiteral("busy"));
    }
    // When stalled, the session keeps its link state and is only listed as stopping, which is how
    // a disconnect can answer "connected" and stopping together.
    void _disconnect(const QString& sid) override
    {
        calls.push_back("_disconnect");
        if (disconnect_stalls)
            host.stopping.insert(sid);
        else
            host.ws.mark_disconnected(sid);
    }
    // The mode is ignored and the text is queued as its UTF-8 bytes, so "AT" gives 41 54 even in
    // hex mode. A refusal uses up no request id.
    SendOutcome queue_send(const QString&, const QString& text, const QString&, bool, bool require_selected,
                           bool exact_hex) override
    {
        calls.push_back("queue_send");
        sent_require_selected = require_selected;
        sent_exact_hex = exact_hex;
        if (!refusal.isEmpty())
            return {false, std::nullopt, {}, refusal};
        return {true, next_request++, text.toUtf8(), {}};
    }
    void on_select_session(const QString& sid) override
    {
        calls.push_back("on_select_session");
        QuietHost::on_select_session(sid);
    }
    void rebuild_rows() override { calls.push_back("rebuild_rows"); }
    void rebuild_tabs() override { calls.push_back("rebuild_tabs"); }
    QStringList save_workspace() override
    {
        // Thrown before the base class is called, so a failed save does not add to `saves`.
        if (save_fails)
            throw OsError(QStringLiteral("共享配置暂时被其他实例占用"));
        return QuietHost::save_workspace();
    }
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    void showNormal() override
    {
        calls.push_back("showNormal");
        if (on_show)
            on_show();
    }
    void raise() override { calls.push_back("raise"); }
    void activateWindow() override { calls.push_back("activateWindow"); }
    void close() override
    {
        ++closes;
        // Copied at the moment of closing, so a test can tell that the flag was set before close()
        // and not after it.
        force_exit_at_close = _force_exit;
    }
};

// The names come in the order the object holds them, so comparing the list checks the order of an
// answer's keys as well as their presence.
std::vector<std::string> keys(const Json& object)
{
    std::vector<std::string> names;
    for (const auto& item : object.items())
        names.push_back(item.key());
    return names;
}

// get_ref throws when the value is not a string, so an answer of the wrong type fails the test
// here.
QString text(const Json& value) { return from_utf8(value.get_ref<const std::string&>()); }

const char* const PORT_A = "/nonexistent/ttyA";
const char* const PORT_B = "/nonexistent/ttyB";

class AgentControllerTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        // Listed but absent devices: a fresh probe finds them "missing".
        env.set("KELDRIN_EXTRA_PORTS", QByteArray(PORT_A) + ':' + PORT_B);
        // Gives new sessions a window to go to. The test of an empty workspace removes it again.
        host.host.ws.add_window();
    }

    Json run(const char* command, const Json& args = Json::object())
    {
        return controller->execute(command, args);
    }
    // Goes through the command and not straight to the workspace, so the host also sees a save and
    // a rebuild. Tests that look at `calls` afterwards clear them first or count one name only.
    QString create(const char* name, const char* port = PORT_A)
    {
        const Json answer = run("create_session", {{"name", name}, {"port", port}});
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        return text(answer["session_id"]);
    }
    // Unlike create, this also puts the session into created_sessions, which release_session asks
    // for.
    QString ensure(const char* name, const char* port = PORT_A)
    {
        const Json answer = run("ensure_session", {{"name", name}, {"port", port}});
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        return text(answer["session_id"]);
    }
    // No null check: the id must belong to a living session, and the reference is not to be kept
    // over adding or removing one.
    Session& session(const QString& sid) { return *host.host.ws.session(sid); }
    // The worker is built and registered but not started here; tests use it for its identity and
    // its generation.
    SerialProcessWorker* add_worker(const QString& sid)
    {
        host.host.workers.add(sid, std::make_unique<SerialProcessWorker>(PortConfig{}));
        return host.host.workers.find(sid);
    }
    // Sets just what the tests of write results need: the kind, the status and the request id that
    // ties the result to an operation.
    static SerialEvent tx_event(std::int64_t request_id, const char* status)
    {
        SerialEvent event;
        event.kind = KIND_TX;
        event.status = QString::fromLatin1(status);
        WriteRequest request;
        request.id = request_id;
        event.request = request;
        return event;
    }

    FakeHost host;
    // Declared after `host`, whose address it takes. Members are built in order and destroyed in
    // reverse, so the host outlives the controller.
    std::unique_ptr<AgentController> controller = std::make_unique<AgentController>(&host);
};

// ---- dispatch --------------------------------------------------------------------

TEST_F(AgentControllerTest, FalseLikeArgsMeanNoArgumentsAndOtherNonObjectsAreBadCommands)
{
    // Null, false, 0, empty text and an empty array all count as "no arguments". Their non-empty
    // counterparts below, such as 1 or "x", are refused.
    for (const Json& none : {Json(), Json(false), Json(0), Json(""), Json::array(), Json::object()})
        EXPECT_EQ(run("status", none)["ok"], true) << none.dump();
    const Json bad_command = {{"ok", false}, {"error", "bad_command"}};
    for (const Json& args : {Json::array({1}), Json("x"), Json(1), Json(true)})
        EXPECT_EQ(run("status", args), bad_command) << args.dump();
    EXPECT_EQ(run("no_such_command"), bad_command);
    // The command name itself must be text too; a number answers the same as an unknown name.
    EXPECT_EQ(controller->execute(Json(5), Json::object()), bad_command);
}

TEST_F(AgentControllerTest, ArgumentFaultsAnswerBadArgumentsNamingTheArgument)
{
    // One unknown argument, a missing one, one of the wrong type, and two more missing. No session
    // "x" exists, so bad_arguments instead of not_found shows that arguments are checked before
    // the session is looked up.
    const struct {
        const char* command;
        Json args;
        const char* named;
    } cases[] = {
        {"status", {{"verbose", true}}, "verbose"},
        {"connect", Json::object(), "session_id"},
        {"connect", {{"session_id", 5}}, "session_id"},
        {"update_session_config", {{"session_id", "x"}, {"changes", {{"baud", 9600}}}}, "expected_revision"},
        {"send", {{"session_id", "x"}}, "text"},
    };
    for (const auto& c : cases) {
        const Json answer = run(c.command, c.args);
        EXPECT_EQ(keys(answer), (std::vector<std::string>{"ok", "error", "message"})) << answer.dump();
        EXPECT_EQ(answer["error"], "bad_arguments");
        EXPECT_NE(answer["message"].get<std::string>().find(c.named), std::string::npos) << answer.dump();
    }
    // None of the faulty commands reached a host call that is recorded.
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(AgentControllerTest, AFailedFlushReachesThePipeServiceAndAFailedSaveOfANewSessionIsNamed)
{
    host.save_fails = true;
    // A flush has nothing else to report, so the error leaves execute as an exception. Creating a
    // session turns the same error into a save_error field.
    EXPECT_THROW(run("profile_flush"), OsError);
    // The session exists although it is not on disk yet: a success that says so.
    const Json made = run("create_session", {{"name", "A"}, {"port", PORT_A}});
    ASSERT_EQ(host.host.ws.sessions.size(), 1u);
    EXPECT_EQ(made, (Json{{"ok", true},
                          {"session_id", utf8(host.host.ws.sessions[0].id)},
                          {"save_error", "共享配置暂时被其他实例占用"}}));
    // Ensuring handles a failed save like creating does, and still reports the session as created.
    const Json ensured = run("ensure_session", {{"name", "B"}, {"port", PORT_B}});
    EXPECT_EQ(ensured["ok"], true);
    EXPECT_EQ(ensured["created"], true);
    EXPECT_EQ(ensured["save_error"], "共享配置暂时被其他实例占用");
    host.save_fails = false;
    EXPECT_EQ(run("profile_flush"), (Json{{"ok", true}}));
    EXPECT_EQ(run("create_session", {{"name", "C"}, {"port", PORT_A}}).contains("save_error"), false);
    // The flush and the creation of C. The three saves that threw before them are not counted.
    EXPECT_EQ(host.saves, 2);
}

// ---- status and ports ------------------------------------------------------------

TEST_F(AgentControllerTest, StatusReportsTheHeadlessInstanceAndItsSessions)
{
    const QString sid = create("A");
    // Values other than the defaults, so the row below proves that it is read from this session.
    session(sid).rx_bytes = 7;
    host.host.ws.mark_failed(sid, QStringLiteral("busy"));
    const Json answer = run("status");
    // The exact key list and order are part of what is checked, so a field added to the status
    // needs a change here.
    EXPECT_EQ(keys(answer), (std::vector<std::string>{"ok", "epoch", "latest_event_id", "diagnostic_epoch",
                                                      "latest_diagnostic_id", "process_id", "run_mode",
                                                      "visible", "minimized", "active_window", "desktop",
                                                      "selected_session_id", "sessions"}));
    EXPECT_EQ(answer["epoch"], utf8(controller->journal.epoch()));
    EXPECT_EQ(answer["diagnostic_epoch"], utf8(controller->diagnostics.epoch()));
    EXPECT_EQ(answer["process_id"], QCoreApplication::applicationPid());
    EXPECT_EQ(answer["run_mode"], "background");
    EXPECT_EQ(answer["visible"], false);
    EXPECT_EQ(answer["desktop"], desktop_context());
    EXPECT_TRUE(answer["selected_session_id"].is_null());
    const Json expected_row = {
        {"id", utf8(sid)}, {"name", "A"},       {"port", PORT_A},
        {"baud", 115200},  {"state", "failed"}, {"reason", "busy"},
        {"rx_bytes", 7},   {"tx_bytes", 0},     {"window_id", utf8(session(sid).window_id)}};
    EXPECT_EQ(answer["sessions"], Json::array({expected_row}));
    // The key order of a row is checked on its own, besides its values.
    EXPECT_EQ(keys(answer["sessions"][0]), keys(expected_row));
}

TEST_F(AgentControllerTest, StatusVisibleMeansShownAndNotMinimized)
{
    host.background = false;
    host.visible = true;
    EXPECT_EQ(run("status")["run_mode"], "gui_attached");
    EXPECT_EQ(run("status")["visible"], true);
    // The host still says it is shown, but a minimized window is reported as not visible. The
    // minimized field tells the two cases apart.
    host.minimized = true;
    EXPECT_EQ(run("status")["visible"], false);
    EXPECT_EQ(run("status")["minimized"], true);
}

TEST_F(AgentControllerTest, PortsListsStatesAndMergesAFreshProbe)
{
    // Marks the port as held by this instance, so its state is known without a probe.
    host.host.ours.insert(PORT_B);
    // Null for a port that is not listed; the checks on its fields then fail.
    const auto row_of = [](const Json& answer, const char* port) {
        for (const Json& row : answer["ports"])
            if (row["port"] == port)
                return row;
        return Json();
    };
    // Without `fresh` nothing is probed, so port A, which has no cached state, is "unknown"
    // although its device does not exist.
    const Json cached = run("ports");
    EXPECT_EQ(keys(cached), (std::vector<std::string>{"ok", "observed_at", "fresh_probe", "ports"}));
    EXPECT_EQ(cached["fresh_probe"], false);
    EXPECT_TRUE(parse_iso(text(cached["observed_at"])));
    const Json row = row_of(cached, PORT_A);
    EXPECT_EQ(keys(row), (std::vector<std::string>{"port", "description", "state", "vid", "pid",
                                                   "serial_number", "location"}));
    EXPECT_EQ(row["description"], "");
    EXPECT_EQ(row["state"], "unknown");
    EXPECT_TRUE(row["vid"].is_null() && row["location"].is_null());
    EXPECT_EQ(row_of(cached, PORT_B)["state"], "ours");

    // The number 1 counts as true for this argument. The probe replaces "unknown" by "missing" for
    // port A and also leaves that in the cache, while port B gets no entry.
    const Json fresh = run("ports", {{"fresh", 1}});
    EXPECT_EQ(fresh["fresh_probe"], true);
    EXPECT_EQ(row_of(fresh, PORT_A)["state"], "missing");
    EXPECT_EQ(row_of(fresh, PORT_B)["state"], "ours");  // never probed
    EXPECT_EQ(host.host.port_cache.value(PORT_A), PortState::missing);
    EXPECT_FALSE(host.host.port_cache.contains(PORT_B));
}

// ---- session configuration -------------------------------------------------------

TEST_F(AgentControllerTest, SnapshotRevisionHashesTheSortedConfig)
{
    // Fixed values in place of random ids, so the digest can be written down. The other fields
    // keep their defaults and are hashed too: changing a default or a config key changes both
    // digests.
    Session fixed;
    fixed.id = QStringLiteral("s1");
    fixed.name = QStringLiteral("传感器 A");
    fixed.port = QStringLiteral("/dev/ttyX");
    fixed.color = QStringLiteral("#1B9E77");
    fixed.window_id = QStringLiteral("w1");
    const Json snapshot = controller->_session_config(fixed);
    EXPECT_EQ(keys(snapshot), (std::vector<std::string>{"session_id", "state", "config", "revision"}));
    EXPECT_EQ(snapshot["state"], "idle");
    EXPECT_EQ(snapshot["config"], config_fields(fixed));
    EXPECT_EQ(snapshot["revision"], "2d13bd14f8bf23f8");  // the digest of Python's json.dumps(sort_keys)
    // A change of one field must give another digest; the fraction also covers how a float is
    // written in the hashed text.
    fixed.stop_bits = 1.5;
    EXPECT_EQ(controller->_session_config(fixed)["revision"], "7fc3d7e03b7d5e9f");
}

TEST_F(AgentControllerTest, GetSessionConfigAnswersTheSnapshot)
{
    // An unknown id answers with the bare error, without a detail or message.
    EXPECT_EQ(run("get_session_config", {{"session_id", "nope"}}),
              (Json{{"ok", false}, {"error", "not_found"}}));
    const QString sid = create("A");
    const Json answer = run("get_session_config", {{"session_id", utf8(sid)}});
    EXPECT_EQ(keys(answer), (std::vector<std::string>{"ok", "session_id", "state", "config", "revision"}));
    // The command and the direct snapshot agree, so a revision read here can be handed to
    // update_session_config.
    EXPECT_EQ(answer["revision"], controller->_session_config(session(sid))["revision"]);
    EXPECT_EQ(answer["config"].size(), 34u);
}

class UpdateConfig : public AgentControllerTest {
protected:
    void SetUp() override
    {
        AgentControllerTest::SetUp();
        sid = create("A");
        revision = controller->_session_config(session(sid))["revision"];
        // Drops the calls made by creating the session, so that `calls` shows only what an update
        // did.
        host.calls.clear();
    }
    // Uses the revision read in SetUp. It is out of date after a successful update, so a test that
    // goes on from there must read a new one.
    Json update(const Json& changes) { return update(changes, revision); }
    Json update(const Json& changes, const Json& expected)
    {
        return run("update_session_config",
                   {{"session_id", utf8(sid)}, {"changes", changes}, {"expected_revision", expected}});
    }
    QString sid;
    Json revision;
};

TEST_F(UpdateConfig, RefusesChangesThatAreNotEditableFields)
{
    // An empty object, two values that are no objects, a field that agents may not edit, and a
    // mix. In the mix baud alone would be fine, yet the whole change is refused.
    for (const Json& changes : {Json::object(), Json::array({1}), Json("baud"), Json{{"color", "#1E88E5"}},
                                Json{{"baud", 9600}, {"mark_rx", "in"}}})
        EXPECT_EQ(update(changes), (Json{{"ok", false}, {"error", "bad_config_fields"}})) << changes.dump();
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(UpdateConfig, AnOldRevisionAnswersTheCurrentSnapshot)
{
    // A stale update is not applied. The answer carries the current snapshot, and the last line
    // repeats the change with the revision from it, which succeeds.
    const Json stale = update({{"baud", 9600}}, "0000000000000000");
    EXPECT_EQ(keys(stale), (std::vector<std::string>{"ok", "error", "current"}));
    EXPECT_EQ(stale["error"], "stale_config");
    EXPECT_EQ(stale["current"], controller->_session_config(session(sid)));
    EXPECT_EQ(update({{"baud", 9600}}, stale["current"]["revision"])["ok"], true);
}

TEST_F(UpdateConfig, AppliesTheWholeConfigWithTheChangesLaidOver)
{
    const Json answer = update({{"baud", 9600}, {"name", "B"}});
    EXPECT_EQ(keys(answer), (std::vector<std::string>{"ok", "session_id", "state", "config", "revision"}));
    EXPECT_EQ(answer["config"]["baud"], 9600);
    EXPECT_NE(answer["revision"], revision);
    // Two changes went in and 34 fields reached the host: the controller lays the changes over the
    // current config and hands over the whole.
    EXPECT_EQ(host.applied_fields.size(), 34u);
    EXPECT_EQ(host.applied_fields["name"], "B");
    EXPECT_EQ(session(sid).baud, 9600);
}

TEST_F(UpdateConfig, RefusalsOfTheHostAndTheWorkspace)
{
    // An open editor blocks only updates of its own session. With the editor on "other" the call
    // gets as far as the host, as sync_failed in place of editor_open shows.
    host.editor_session = sid;
    EXPECT_EQ(update({{"baud", 9600}}), (Json{{"ok", false}, {"error", "editor_open"}}));
    host.editor_session = QStringLiteral("other");
    host.barrier_fails = true;
    EXPECT_EQ(update({{"baud", 9600}}), (Json{{"ok", false}, {"error", "sync_failed"}}));
    host.barrier_fails = false;

    // On a connected session baud is locked while codec can still be changed.
    host.host.ws.mark_connected(sid);
    revision = controller->_session_config(session(sid))["revision"];  // the state is not in the config
    EXPECT_EQ(update({{"baud", 9600}}),
              (Json{{"ok", false}, {"error", "electrical_locked"}, {"detail", ""}}));
    EXPECT_EQ(update({{"codec", "gbk"}})["ok"], true);
    EXPECT_EQ(run("update_session_config",
                  {{"session_id", "nope"}, {"changes", {{"baud", 9600}}}, {"expected_revision", revision}}),
              (Json{{"ok", false}, {"error", "not_found"}}));
}

// ---- creating, ensuring and releasing sessions ---------------------------------------

TEST_F(AgentControllerTest, CreateSessionChoosesTheWindowColourAndMarks)
{
    Workspace& ws = host.host.ws;
    // Set before the first session is made, because the marks checked below are words of the
    // interface language.
    host.host.lang = QStringLiteral("en");
    ws.add_window();
    const QString first = ws.windows[0].id;
    const QString second = ws.windows[1].id;
    // The current window is the second, so A landing there shows that the first one is not simply
    // taken.
    ws.current_window_id = second;

    const QString a = create("A");
    EXPECT_EQ(session(a).window_id, second);
    EXPECT_EQ(session(a).color, PALETTE[0]);
    EXPECT_EQ(session(a).mark_rx, "from device");
    EXPECT_EQ(session(a).mark_tx, "sent");
    // The window given in the arguments wins over the current one. After a good save the answer
    // has no save_error key.
    EXPECT_EQ(keys(run("create_session", {{"name", "B"}, {"port", PORT_A}, {"window_id", utf8(first)}})),
              (std::vector<std::string>{"ok", "session_id"}));
    EXPECT_EQ(ws.sessions.back().window_id, first);
    EXPECT_EQ(ws.sessions.back().color, PALETTE[1]);
    ws.current_window_id.reset();
    EXPECT_EQ(session(create("C")).window_id, first);  // no current window: the first
    // A, B and C exist, so these eight make eleven. The last has index 10 and gets the first
    // colour again.
    for (int i = 0; i < 8; ++i)
        create(("S" + std::to_string(i)).c_str());
    EXPECT_EQ(ws.sessions.back().color, PALETTE[0]);  // the eleventh wraps round the palette
    // One save and one tab rebuild per session, eleven of each.
    EXPECT_EQ(host.saves, 11);
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "rebuild_tabs"), 11);
}

TEST_F(AgentControllerTest, CreateSessionAddsAWindowToAnEmptyWorkspace)
{
    // Both are cleared, since an emptied list alone would leave the current id pointing at a
    // window that is gone.
    host.host.ws.windows.clear();
    host.host.ws.current_window_id.reset();
    const QString sid = create("A");
    ASSERT_EQ(host.host.ws.windows.size(), 1u);
    EXPECT_EQ(session(sid).window_id, host.host.ws.windows[0].id);
}

TEST_F(AgentControllerTest, CreateSessionAnswersTheWorkspaceCodes)
{
    create("A");
    // Each row spoils one thing in an otherwise good request: a used name, an unlisted port, a
    // boolean and an unlisted baud, an unknown parity, an unknown window and a blank name.
    const struct {
        Json args;
        const char* error;
    } cases[] = {
        {{{"name", "A"}, {"port", PORT_A}}, "dup_name"},
        {{{"name", "B"}, {"port", "/dev/not-listed"}}, "bad_port"},
        {{{"name", "B"}, {"port", PORT_A}, {"baud", true}}, "bad_baud"},  // a boolean is no number
        {{{"name", "B"}, {"port", PORT_A}, {"baud", 12345}}, "bad_baud"},
        {{{"name", "B"}, {"port", PORT_A}, {"parity", "sideways"}}, "bad_parity"},
        {{{"name", "B"}, {"port", PORT_A}, {"window_id", "gone"}}, "bad_window"},
        {{{"name", " "}, {"port", PORT_A}}, "missing"},
    };
    for (const auto& c : cases) {
        const Json answer = run("create_session", c.args);
        EXPECT_EQ(keys(answer), (std::vector<std::string>{"ok", "error", "detail"})) << answer.dump();
        EXPECT_EQ(answer["error"], c.error) << c.args.dump();
    }
    // The same request with good values goes through, and the optional settings reach the session:
    // the whole number 2 becomes 2.0, and rts is off.
    EXPECT_EQ(run("create_session",
                  {{"name", "B"}, {"port", PORT_A}, {"baud", 9600}, {"stop_bits", 2}, {"rts", false}})["ok"],
              true);
    EXPECT_EQ(host.host.ws.sessions.back().baud, 9600);
    EXPECT_EQ(host.host.ws.sessions.back().stop_bits, 2.0);
    EXPECT_FALSE(host.host.ws.sessions.back().rts);
}

TEST_F(AgentControllerTest, EnsureSessionFindsCreatesOrConflicts)
{
    // A first call creates the session and notes it as the controller's own, which later allows
    // its release.
    const Json made = run("ensure_session", {{"name", "Probe"}, {"port", PORT_A}});
    EXPECT_EQ(keys(made),
              (std::vector<std::string>{"ok", "created", "session_id", "state", "config", "revision"}));
    EXPECT_EQ(made["created"], true);
    const QString sid = text(made["session_id"]);
    EXPECT_TRUE(controller->created_sessions.contains(sid));

    // The name is stripped before the search, including the wide space U+3000 and the tab, so this
    // finds "Probe" instead of making a second session.
    const Json found = run("ensure_session", {{"name", " \u3000Probe\t"}, {"port", PORT_A}});
    EXPECT_EQ(found["created"], false);
    EXPECT_EQ(found["session_id"], utf8(sid));
    EXPECT_EQ(run("ensure_session", {{"name", "probe"}, {"port", PORT_A}})["created"], true);  // case counts

    // The same name on another port is neither reused nor duplicated. The answer names the session
    // that has it and its port.
    EXPECT_EQ(run("ensure_session", {{"name", "Probe"}, {"port", PORT_B}}),
              (Json{{"ok", false},
                    {"error", "name_conflict"},
                    {"session_id", utf8(sid)},
                    {"existing_port", PORT_A}}));
    EXPECT_EQ(run("ensure_session", {{"name", "X"}, {"port", "/dev/not-listed"}}),
              (Json{{"ok", false}, {"error", "bad_port"}, {"detail", ""}}));
}

TEST_F(AgentControllerTest, EnsureSessionWantsTextNameAndPort)
{
    // No message key here, unlike the argument faults found during dispatch; the comparison is
    // exact.
    const Json bad = {{"ok", false}, {"error", "bad_arguments"}};
    EXPECT_EQ(run("ensure_session", {{"name", " \t"}, {"port", PORT_A}}), bad);
    EXPECT_EQ(run("ensure_session", {{"name", 5}, {"port", PORT_A}}), bad);
    EXPECT_EQ(run("ensure_session", {{"name", "A"}, {"port", nullptr}}), bad);
    EXPECT_TRUE(host.host.ws.sessions.empty());
}

TEST_F(AgentControllerTest, ReleaseSessionOnlyOfEnsuredSessions)
{
    // A session from create_session is not in created_sessions, so the command refuses to delete
    // it.
    const QString plain = create("Plain");
    EXPECT_EQ(run("release_session", {{"session_id", utf8(plain)}}),
              (Json{{"ok", false}, {"error", "not_agent_created"}}));
    const QString sid = ensure("Mine");
    // Read after the session was made, so the difference below is the one save of the release.
    const int saves = host.saves;
    EXPECT_EQ(run("release_session", {{"session_id", utf8(sid)}}),
              (Json{{"ok", true}, {"session_id", utf8(sid)}, {"released", true}}));
    EXPECT_EQ(host.host.ws.session(sid), nullptr);
    EXPECT_FALSE(controller->created_sessions.contains(sid));
    EXPECT_EQ(host.saves, saves + 1);
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "_disconnect"), 0);  // it was idle
    // The release forgot the id, so a second one is answered as not agent-created and not as
    // not_found.
    EXPECT_EQ(run("release_session", {{"session_id", utf8(sid)}})["error"], "not_agent_created");
}

TEST_F(AgentControllerTest, ReleaseSessionEndsAnOpeningLinkAndRefusesAConnectedOne)
{
    // An opening link is disconnected and the session deleted; a connected one is refused and
    // stays in created_sessions, so it can be released later.
    const struct {
        const char* state;
        Json answer;  // without the session id of a release
        bool disconnects;
    } cases[] = {
        {"opening", {{"ok", true}, {"released", true}}, true},
        {"connected", {{"ok", false}, {"error", "connected_delete"}, {"detail", ""}}, false},
    };
    for (const auto& c : cases) {
        const QString sid = ensure(c.state);
        // The state name doubles as the script for the fake, which leaves the session in that
        // state. The host is called directly, so the controller takes no ownership of the link.
        host.connect_to = QString::fromLatin1(c.state);
        host.toggle_connect(sid);
        host.calls.clear();
        // Taken before the release: ending the opening link adds one diagnostic entry, a refusal
        // adds none.
        const std::int64_t journalled = controller->diagnostics.latest_id();
        Json answer = run("release_session", {{"session_id", utf8(sid)}});
        // The id is random and would not fit the table. Erasing a key that a refusal does not have
        // does nothing.
        answer.erase("session_id");
        EXPECT_EQ(answer, c.answer) << c.state;
        EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "_disconnect"), c.disconnects ? 1 : 0)
            << c.state;
        EXPECT_EQ(host.host.ws.session(sid) == nullptr, c.disconnects) << c.state;
        EXPECT_EQ(controller->created_sessions.contains(sid), !c.disconnects) << c.state;
        EXPECT_EQ(controller->diagnostics.latest_id(), journalled + (c.disconnects ? 1 : 0)) << c.state;
    }
}

TEST_F(AgentControllerTest, ReleaseSessionLeavesAStoppingWorkerToTheEngine)
{
    const QString sid = ensure("A");
    host.host.ws.mark_opening(sid);
    // The session is opening, which would normally lead to a disconnect, but it is already listed
    // as stopping. The release skips that call and still removes the session.
    host.host.stopping.insert(sid);
    host.calls.clear();
    EXPECT_EQ(run("release_session", {{"session_id", utf8(sid)}})["released"], true);
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "_disconnect"), 0);  // no second wait
    EXPECT_EQ(host.host.ws.session(sid), nullptr);
}

// ---- connecting ------------------------------------------------------------------

TEST_F(AgentControllerTest, ConnectStartsIdleSessionsAndOwnsThem)
{
    // Ownership follows the state after the toggle: an opening link is owned by the agent and
    // counts as background work.
    EXPECT_EQ(run("connect", {{"session_id", "nope"}}), (Json{{"ok", false}, {"error", "not_found"}}));
    const QString sid = create("A");
    EXPECT_FALSE(controller->has_background_work());
    EXPECT_EQ(run("connect", {{"session_id", utf8(sid)}}), (Json{{"ok", true}, {"state", "opening"}}));
    EXPECT_TRUE(controller->agent_owned_sessions.contains(sid));
    EXPECT_TRUE(controller->has_background_work());

    // The command still answers ok, as the request itself was valid, but a link that failed at
    // once is not owned.
    host.connect_to = QStringLiteral("failed");
    const QString other = create("B", PORT_B);
    EXPECT_EQ(run("connect", {{"session_id", utf8(other)}}), (Json{{"ok", true}, {"state", "failed"}}));
    EXPECT_FALSE(controller->agent_owned_sessions.contains(other));
}

TEST_F(AgentControllerTest, ConnectOfALiveSessionChangesNothing)
{
    const QString sid = create("A");
    // Connected without the command, so the agent did not open this link. Connecting again reports
    // the state, toggles nothing and claims no ownership.
    host.host.ws.mark_connected(sid);
    EXPECT_EQ(run("connect", {{"session_id", utf8(sid)}}), (Json{{"ok", true}, {"state", "connected"}}));
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "toggle_connect"), 0);
    EXPECT_TRUE(controller->agent_owned_sessions.isEmpty());
    EXPECT_FALSE(controller->has_background_work());
}

TEST_F(AgentControllerTest, ConnectRefusesStoppingAndInvalidSessions)
{
    const QString a = create("A");
    // The old worker has not ended yet, so a new connection is refused although the session itself
    // is idle.
    host.host.stopping.insert(a);
    EXPECT_EQ(run("connect", {{"session_id", utf8(a)}}), (Json{{"ok", false}, {"error", "stopping"}}));
    host.host.stopping.clear();
    const QString b = create("B");  // the same port
    // A now holds the port that B wants, so B is refused. Neither refusal reaches toggle_connect.
    host.host.ws.mark_connected(a);
    EXPECT_EQ(run("connect", {{"session_id", utf8(b)}}),
              (Json{{"ok", false}, {"error", "port_in_use"}, {"detail", ""}}));
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "toggle_connect"), 0);
}

TEST_F(AgentControllerTest, DisconnectRecordsTheRequestAndForgetsOwnership)
{
    EXPECT_EQ(run("disconnect", {{"session_id", "nope"}}), (Json{{"ok", false}, {"error", "not_found"}}));
    const QString sid = create("A");
    // Connected through the command, so there is an ownership for the disconnect to give up.
    host.connect_to = QStringLiteral("connected");
    run("connect", {{"session_id", utf8(sid)}});
    const Json answer = run("disconnect", {{"session_id", utf8(sid)}});
    EXPECT_EQ(answer, (Json{{"ok", true}, {"state", "idle"}, {"stopping", false}}));
    EXPECT_FALSE(controller->agent_owned_sessions.contains(sid));
    // Exactly one event, so the connect before it left none in this journal.
    const Json events = controller->diagnostics.read({})["events"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["kind"], "disconnect_requested");
    EXPECT_EQ(events[0]["code"], "agent_request");
    EXPECT_EQ(events[0]["session_id"], utf8(sid));

    // An idle session is disconnected without a request on record.
    EXPECT_EQ(run("disconnect", {{"session_id", utf8(sid)}})["state"], "idle");
    EXPECT_EQ(controller->diagnostics.latest_id(), 1);

    // The worker does not end in time here: the answer keeps the old state and says that stopping
    // is under way.
    host.host.ws.mark_connected(sid);
    host.disconnect_stalls = true;
    EXPECT_EQ(run("disconnect", {{"session_id", utf8(sid)}}),
              (Json{{"ok", true}, {"state", "connected"}, {"stopping", true}}));
}

// ---- sends -----------------------------------------------------------------------

class Send : public AgentControllerTest {
protected:
    void SetUp() override
    {
        AgentControllerTest::SetUp();
        sid = create("A");
        // Operations are tied to the generation of the session's worker, so the send tests need
        // one registered.
        worker = add_worker(sid);
    }
    // Lays the arguments over the session id of this fixture, so a test lists only what matters to
    // it.
    Json send(const Json& extra)
    {
        Json args = {{"session_id", utf8(sid)}};
        for (const auto& item : extra.items())
            args[item.key()] = item.value();
        return run("send", args);
    }
    QString sid;
    SerialProcessWorker* worker = nullptr;
};

TEST_F(Send, QueuesAWriteAndAnswersTheOperation)
{
    // The fake queues the two letters as bytes 41 54, hence two queued bytes. The sent_ flags show
    // that an agent's send does not need its session selected and that exact_hex is handed on.
    const Json answer = send({{"text", "AT"}, {"mode", "hex"}, {"exact_hex", true}});
    EXPECT_EQ(keys(answer), (std::vector<std::string>{"ok", "operation_id", "request_id", "status",
                                                      "queued_bytes", "queued_hex", "deduplicated"}));
    EXPECT_EQ(answer["request_id"], 1);
    EXPECT_EQ(answer["status"], "queued");
    EXPECT_EQ(answer["queued_bytes"], 2);
    EXPECT_EQ(answer["queued_hex"], "41 54");
    EXPECT_EQ(answer["deduplicated"], false);
    EXPECT_EQ(answer["operation_id"].get<std::string>().size(), 32u);
    EXPECT_FALSE(host.sent_require_selected);
    EXPECT_TRUE(host.sent_exact_hex);
    ASSERT_EQ(controller->operations.size(), 1u);
    // The stamp lets a later result be matched to the worker that got the write.
    EXPECT_EQ(controller->operations[0].worker_generation, worker->_agent_generation);
    EXPECT_EQ(worker->_agent_generation.size(), 32);
}

TEST_F(Send, BadInputIsRefusedBeforeTheHost)
{
    // Exactly at the limit: it is accepted below, and one more character is refused.
    const QString longest(MAX_SEND_TEXT, QLatin1Char('x'));
    // A null mode is not taken as a missing one, and exact_hex must be a real boolean: the number
    // 1 is refused here, while the `fresh` argument of ports accepts it.
    const Json cases[] = {
        {{"text", "a"}, {"mode", "bin"}},
        {{"text", "a"}, {"mode", nullptr}},
        {{"text", "a"}, {"exact_hex", true}},  // exact hex needs the hex mode
        {{"text", "41"}, {"mode", "hex"}, {"exact_hex", 1}},
        {{"text", 41}},
        {{"text", nullptr}},
        {{"text", utf8(longest + QLatin1Char('x'))}},
    };
    for (const Json& args : cases)
        EXPECT_EQ(send(args), (Json{{"ok", false}, {"error", "bad_input"}})) << args.dump().substr(0, 80);
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "queue_send"), 0);
    EXPECT_EQ(send({{"text", utf8(longest)}})["ok"], true);
    // Characters are code points: 65536 emoji are twice as many UTF-16 units.
    QString emoji;
    for (qsizetype i = 0; i < MAX_SEND_TEXT; ++i)
        emoji += QString::fromUtf8("😀");
    EXPECT_EQ(send({{"text", utf8(emoji)}})["ok"], true);
}

TEST_F(Send, RequestKeysDeduplicateOrConflict)
{
    // A key is text of 1 to 128 characters. Empty text, 129 characters and a number are refused;
    // 128 passes.
    for (const Json& key : {Json(""), Json(std::string(129, 'k')), Json(7)})
        EXPECT_EQ(send({{"text", "a"}, {"request_key", key}}),
                  (Json{{"ok", false}, {"error", "bad_request_key"}}));
    EXPECT_EQ(send({{"text", "a"}, {"request_key", std::string(128, 'k')}})["ok"], true);

    const Json first = send({{"text", "ping"}, {"request_key", "k1"}});
    // Moves the operation on before the repeat, so "partial" below proves that a repeat reports
    // the present status and not a stored first answer.
    controller->record_tx(sid, "pi", tx_event(first["request_id"], "partial"));
    const Json again = send({{"text", "ping"}, {"request_key", "k1"}});
    EXPECT_EQ(again["deduplicated"], true);
    EXPECT_EQ(again["operation_id"], first["operation_id"]);
    EXPECT_EQ(again["status"], "partial");
    // The send with the longest key and the first "ping"; the repeat was not queued again.
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "queue_send"), 2);
    // The same key with another text, or the same text in another mode, is a conflict and not a
    // repeat.
    for (const Json& other : {Json{{"text", "pong"}}, Json{{"text", "ping"}, {"mode", "hex"}}})
        EXPECT_EQ(
            send({{"text", other["text"]}, {"mode", other.value("mode", "text")}, {"request_key", "k1"}}),
            (Json{{"ok", false}, {"error", "request_key_conflict"}}));
}

TEST_F(Send, HostRefusalsAreSendRejectedWithTheMessage)
{
    host.refusal = QStringLiteral("此路未连接");
    EXPECT_EQ(send({{"text", "a"}, {"request_key", "k"}}),
              (Json{{"ok", false}, {"error", "send_rejected"}, {"message", "此路未连接"}}));
    // A refused send leaves neither an operation nor its key behind, so the caller can try again
    // with the same key.
    EXPECT_TRUE(controller->operations.empty());
    EXPECT_TRUE(controller->request_keys.empty());
}

TEST_F(Send, WriteResultsSettleOnlyTheirOwnOperations)
{
    const Json a = send({{"text", "abc"}});
    const Json b = send({{"text", "de"}});
    // Two of the three queued bytes were written, so written_bytes is 2.
    controller->record_tx(sid, "ab", tx_event(a["request_id"], "partial"));
    // The request id is right but the session is not, so b stays queued.
    controller->record_tx(QStringLiteral("other"), "d", tx_event(b["request_id"], "complete"));
    const Json status_a = run("send_status", {{"operation_id", a["operation_id"]}});
    EXPECT_EQ(keys(status_a), (std::vector<std::string>{"ok", "operation_id", "request_id", "status",
                                                        "queued_bytes", "written_bytes", "queued_hex"}));
    EXPECT_EQ(status_a["status"], "partial");
    EXPECT_EQ(status_a["written_bytes"], 2);
    EXPECT_EQ(run("send_status", {{"operation_id", b["operation_id"]}})["status"], "queued");

    // The journal holds the bytes that were written, 61 62 for "ab", and not the three that were
    // queued.
    const Json tx = controller->journal.read({})["events"][0];
    EXPECT_EQ(tx["direction"], "tx");
    EXPECT_EQ(tx["request_id"], a["request_id"]);
    EXPECT_EQ(tx["status"], "partial");
    EXPECT_EQ(tx["hex"], "61 62");
}

TEST_F(Send, AReplacedOrMissingWorkerMakesAQueuedOperationUnknown)
{
    const Json a = send({{"text", "a"}});
    // The replacement has another generation, so the queued operation can no longer be settled and
    // its status reads as unknown.
    host.host.workers.take(sid);
    add_worker(sid);
    // The new worker's result for the same request id is not this operation's.
    controller->record_tx(sid, "a", tx_event(a["request_id"], "complete"));
    EXPECT_EQ(run("send_status", {{"operation_id", a["operation_id"]}})["status"], "unknown");

    const Json b = send({{"text", "b"}});
    // Without any worker the answer is the same; no result has to arrive for that.
    host.host.workers.take(sid);
    EXPECT_EQ(run("send_status", {{"operation_id", b["operation_id"]}})["status"], "unknown");
    EXPECT_EQ(run("send_status", {{"operation_id", "0123"}}),
              (Json{{"ok", false}, {"error", "unknown_operation"}}));
}

TEST_F(Send, TheOldestFinishedOperationIsDroppedWithItsKey)
{
    const Json finished = send({{"text", "a"}, {"request_key", "old"}});
    controller->record_tx(sid, "a", tx_event(finished["request_id"], "complete"));
    // One finished operation and these queued ones make exactly MAX_SEND_OPERATIONS, and nothing
    // is dropped yet.
    for (std::size_t i = 1; i < MAX_SEND_OPERATIONS; ++i)
        send({{"text", "q"}});
    EXPECT_EQ(controller->operations.size(), MAX_SEND_OPERATIONS);
    EXPECT_EQ(run("send_status", {{"operation_id", finished["operation_id"]}})["ok"], true);

    // One over the limit: the finished operation goes, together with its key, and the count is
    // back at the limit.
    send({{"text", "q"}});
    EXPECT_EQ(controller->operations.size(), MAX_SEND_OPERATIONS);
    EXPECT_EQ(run("send_status", {{"operation_id", finished["operation_id"]}})["error"], "unknown_operation");
    // The operations that remain are all still queued, and a queued one is not dropped to make
    // room.
    const Json resent = send({{"text", "a"}, {"request_key", "old"}});
    EXPECT_EQ(resent["deduplicated"], false);  // a new send under the forgotten key

    // Nothing finished is left: the operations stay over the limit.
    EXPECT_EQ(controller->operations.size(), MAX_SEND_OPERATIONS + 1);
    EXPECT_TRUE(controller->request_keys.contains(QStringLiteral("old")));
}

// ---- recording calls -------------------------------------------------------------

TEST_F(AgentControllerTest, JournalsCarryTheWorkerGeneration)
{
    const QString sid = create("A");
    // Without a worker the two journals differ: a receive event leaves the generation out, a
    // diagnostic carries it as null.
    controller->record_rx(sid, "x", std::nullopt);
    EXPECT_FALSE(controller->journal.read({})["events"][0].contains("generation"));
    EXPECT_TRUE(controller->record_diagnostic(sid, QStringLiteral("connected"))["generation"].is_null());

    SerialProcessWorker* worker = add_worker(sid);
    controller->record_rx(sid, "y", std::nullopt);
    const Json rx = controller->journal.read({})["events"][1];
    EXPECT_EQ(rx["generation"], utf8(worker->_agent_generation));

    // A given worker reports its own generation, stamped on first use.
    auto next = std::make_unique<SerialProcessWorker>(PortConfig{});
    DiagnosticNote note;
    // The pointer stays good after the move below, which hands over ownership but leaves the
    // worker where it is.
    note.worker = next.get();
    EXPECT_TRUE(
        controller->record_diagnostic(sid, QStringLiteral("connect_started"), note)["generation"].is_null());
    // The same note gave a null generation before; once the worker is the session's own it gives a
    // real one, different from that of the worker it replaces.
    host.host.workers.take(sid);
    host.host.workers.add(sid, std::move(next));
    const Json started = controller->record_diagnostic(sid, QStringLiteral("connect_started"), note);
    EXPECT_EQ(started["generation"], utf8(host.host.workers.find(sid)->_agent_generation));
    EXPECT_NE(started["generation"], rx["generation"]);
}

TEST_F(AgentControllerTest, ReadEventsChecksTheDirectionAndJoinsTheRead)
{
    controller->record_rx(QStringLiteral("s"), "x", std::nullopt);
    // "up" is refused and not read as a filter that matches nothing.
    EXPECT_EQ(run("read_events", {{"direction", "up"}}), (Json{{"ok", false}, {"error", "bad_direction"}}));
    const Json read = run("read_events", {{"direction", "rx"}});
    EXPECT_EQ(keys(read), (std::vector<std::string>{"ok", "epoch", "oldest_id", "latest_id", "gap", "events",
                                                    "next_after_id"}));
    EXPECT_EQ(read["events"].size(), 1u);
    // A cursor from another epoch is refused, and the answer gives the present epoch to go on
    // with.
    EXPECT_EQ(run("read_events", {{"epoch", "old"}}),
              (Json{{"ok", false}, {"error", "stale_epoch"}, {"epoch", utf8(controller->journal.epoch())}}));
    // A boolean is no number here either, so it makes a bad cursor.
    EXPECT_EQ(run("read_diagnostic_events", {{"limit", true}}),
              (Json{{"ok", false}, {"error", "bad_cursor"}}));
}

// ---- the window ------------------------------------------------------------------

TEST_F(AgentControllerTest, FocusSelectsThenShowsOnWhateverHostIsCurrent)
{
    EXPECT_EQ(run("focus", {{"session_id", "nope"}}), (Json{{"ok", false}, {"error", "not_found"}}));
    const QString sid = create("A");
    // Showing the headless runtime attaches a window, which becomes the host.
    FakeHost attached;
    // Changes the host in the middle of the command, from within showNormal. A controller that
    // kept the old host for the whole call would raise the wrong window.
    host.on_show = [&] { controller->set_host(attached); };
    host.calls.clear();
    EXPECT_EQ(run("focus", {{"session_id", utf8(sid)}}),
              (Json{{"ok", true}, {"selected_session_id", utf8(sid)}}));
    // Selecting and showing went to the old host, raising and activating to the new one, in that
    // order.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"on_select_session", "showNormal"}));
    EXPECT_EQ(attached.calls, (std::vector<std::string>{"raise", "activateWindow"}));
    EXPECT_EQ(host.host.ws.selected_session_id, sid);
}

TEST_F(AgentControllerTest, ShowRaisesTheWindow)
{
    EXPECT_EQ(run("show"), (Json{{"ok", true}}));
    // Showing comes first, then raising and activating.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"showNormal", "raise", "activateWindow"}));
}

TEST_F(AgentControllerTest, ShutdownAnswersFirstAndClosesTheHostLater)
{
    EXPECT_EQ(run("shutdown"), (Json{{"ok", true}}));
    // A second request before the first has taken effect is answered alike and must not lead to a
    // second close.
    EXPECT_EQ(run("shutdown"), (Json{{"ok", true}}));
    // One round of events does not close the host yet, which leaves time for the answer to go out.
    QCoreApplication::processEvents();
    EXPECT_EQ(host.closes, 0);
    // The controller's quit ends this loop; the watchdog only guards a failure.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(10000);
    // Code 0 comes from the controller's own quit, code 1 from the watchdog after ten seconds.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(host.closes, 1);
    EXPECT_TRUE(host.force_exit_at_close);
}

TEST_F(AgentControllerTest, ShutdownDiesWithItsController)
{
    run("shutdown");
    // The controller goes while its shutdown is still pending, and the pending close must go with
    // it.
    controller.reset();
    // The loop runs on for 800 ms so that a close left behind could still fire. Code 7 shows that
    // this timer ended the loop and no quit of the controller did.
    QTimer::singleShot(800, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_EQ(host.closes, 0);
}

}  // namespace
}  // namespace nv
