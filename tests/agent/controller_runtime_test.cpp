// The agent controller's commands, called as the pipe service calls them,
// on the headless runtime with real port processes over a socat pair: the
// bytes at the peer, the journals, the records, series, captures and the
// port's release.
#include "agent/agent_controller.h"
#include "runtime_fixture.h"

#include "paths.h"
#include "text_rules.h"
#include "workspace/document.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>

#include <string>
#include <vector>

namespace nv {
namespace {

// Series and captures run over many ticks and port round trips.
constexpr double LONG_WAIT_SECONDS = 20;

// Calls the controller's commands directly and checks each effect from several sides: the
// command's answer, the bytes at the peer end of the pair, the journal and the runtime's state.
// Commands that start work answer before it ends, so the helpers poll with serve_until instead of
// expecting the result at once.
class ControllerRuntimeTest : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        // The raw pointer is taken before the move, because `made` is null once serve() has
        // received it.
        auto made = std::make_unique<AgentController>(runtime.get());
        controller = made.get();
        serve(std::move(made));
    }

    Json run(const char* command, const Json& args = Json::object())
    {
        return controller->execute(Json(command), args);
    }
    // `args` is taken by value, so adding the session id leaves the caller's object unchanged. A
    // session_id already in it is replaced.
    Json run_on(const char* command, const QString& sid, Json args = Json::object())
    {
        args["session_id"] = utf8(sid);
        return run(command, args);
    }

    // The session's link state as "status" reports it; empty when it is not listed.
    QString listed_state(const QString& sid)
    {
        // The answer is kept in a local because the loop refers into it; looping over a member of
        // the temporary would leave that reference dangling.
        const Json status = run("status");
        for (const Json& row : status["sessions"])
            if (row["id"] == utf8(sid))
                return from_utf8(row["state"].get<std::string>());
        return {};
    }
    // The state "ports" reports for the pair's port.
    Json port_state()
    {
        // Gives null when the port is not listed, so a check that the state is not "ours" also
        // holds for an absent port.
        const Json ports = run("ports");
        for (const Json& row : ports["ports"])
            if (row["port"] == utf8(pair->port))
                return row["state"];
        return nullptr;
    }

    // An "ok" answer means that the connect was accepted; the link comes up later, so the helper
    // polls until "status" lists the session as connected. A failed ASSERT returns from this
    // helper alone, and the calling test goes on.
    void connect(const QString& sid)
    {
        Json answer = run_on("connect", sid);
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        ASSERT_TRUE(serve_until([&] { return listed_state(sid) == u"connected"; })) << run("status").dump();
    }
    QString connected_session(const char* name = "board")
    {
        // EXPECT is used here because the ASSERT macros need a function that returns void. If no
        // session was made, value() below gives an empty id instead of throwing.
        Json made = run("create_session", {{"name", name}, {"port", utf8(pair->port)}});
        EXPECT_EQ(made["ok"], true) << made.dump();
        const QString sid = from_utf8(made.value("session_id", ""));
        connect(sid);
        return sid;
    }

    void configure(const QString& sid, const Json& changes)
    {
        // The update must name the revision it is based on, so the configuration is read
        // immediately before it and its revision passed back.
        Json current = run_on("get_session_config", sid);
        Json updated = run_on("update_session_config", sid,
                              {{"changes", changes}, {"expected_revision", current["revision"]}});
        ASSERT_EQ(updated["ok"], true) << updated.dump();
    }

    // Sends, then checks the exact bytes at the peer and the operation's end.
    void expect_sent(const QString& sid, const Json& send_args, const QByteArray& bytes)
    {
        // `bytes` is the full expected output, including any line end the controller adds, and not
        // just the text in `send_args`.
        Json queued = run_on("send", sid, send_args);
        ASSERT_EQ(queued["ok"], true) << queued.dump();
        EXPECT_EQ(queued["queued_hex"], utf8(hex_pairs(bytes)));
        EXPECT_EQ(pair->read(bytes.size()), bytes);
        // Declared outside the lambda so that the last polled answer is still there for the checks
        // after the wait.
        Json status;
        ASSERT_TRUE(serve_until([&] {
            status = run("send_status", {{"operation_id", queued["operation_id"]}});
            return status["status"] != "queued";
        }));
        EXPECT_EQ(status["status"], "complete");
        EXPECT_EQ(status["written_bytes"], bytes.size());
    }

    // The bytes of the session's journalled events in one direction.
    QByteArray journalled(const QString& sid, const char* direction)
    {
        QByteArray bytes;
        // Reads a single page of at most 200 events, which suits short exchanges. A transfer that
        // may arrive in more chunks has to be paged with after_id, as the burst test does.
        const Json read = run_on("read_events", sid, {{"direction", direction}, {"limit", 200}});
        for (const Json& event : read["events"])
            bytes += QByteArray::fromHex(QByteArray::fromStdString(event["hex"]));
        return bytes;
    }
    // The kinds of the session's diagnostic events in order, each with "/"
    // and its code when it has one.
    std::vector<std::string> diagnostics(const QString& sid)
    {
        std::vector<std::string> kinds;
        const Json read = run_on("read_diagnostic_events", sid, {{"limit", 200}});
        for (const Json& event : read["events"]) {
            kinds.push_back(event["kind"]);
            // An event of kind "disconnect_requested" with code "agent_request" becomes
            // "disconnect_requested/agent_request"; one without a code stays as its bare kind.
            if (event.contains("code"))
                kinds.back() += "/" + event["code"].get<std::string>();
        }
        return kinds;
    }

    // The command's answer once its `key` is no longer `running`.
    Json until_finished(const char* command, const Json& args, const char* key, const Json& running)
    {
        Json answer;
        // The result of the wait is dropped on purpose: on a timeout the last answer still holds
        // the `running` value, and the caller's own check then fails and shows it. An answer that
        // lacks `key` ends the wait too, since its null differs from `running`.
        serve_until(
            [&] {
                answer = run(command, args);
                return answer[key] != running;
            },
            LONG_WAIT_SECONDS);
        return answer;
    }

    // Not owned here: SetUp hands the object itself to serve(), and this pointer stays for direct
    // calls.
    AgentController* controller = nullptr;
};

TEST_F(ControllerRuntimeTest, ASessionAddedWhileTheWorkspaceCannotBeSavedExistsAndSaysWhy)
{
    // A folder where the workspace file belongs: every save fails.
    ASSERT_TRUE(QFile::remove(workspace_file()) || !QFile::exists(workspace_file()));
    // mkpath makes the file's own path a directory, so it cannot be opened for writing as a file.
    ASSERT_TRUE(QDir().mkpath(workspace_file()));

    const Json made = run("create_session", {{"name", "board"}, {"port", utf8(pair->port)}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    // The failed save is reported beside "ok": true, because the session exists in the running
    // program even though it was not stored.
    ASSERT_TRUE(made.contains("save_error")) << made.dump();
    EXPECT_FALSE(made["save_error"].get<std::string>().empty());
    const QString sid = from_utf8(made["session_id"].get<std::string>());
    EXPECT_EQ(listed_state(sid), QStringLiteral("idle"));
    // A flush still fails plainly (the pipe answers "internal_error"), and the
    // session is used as any other.
    EXPECT_THROW(run("profile_flush"), OsError);
    connect(sid);

    // With the folder gone the path is free again, so the next creation can save and its answer
    // carries no save_error.
    ASSERT_TRUE(QDir(workspace_file()).removeRecursively());
    EXPECT_EQ(run("create_session", {{"name", "second"}, {"port", utf8(pair->port)}}).contains("save_error"),
              false);
}

TEST_F(ControllerRuntimeTest, AnAgentsConnectionHoldsThePortUntilItsDisconnect)
{
    Json made = run("create_session", {{"name", "board"}, {"port", utf8(pair->port)}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    const QString sid = from_utf8(made["session_id"].get<std::string>());
    connect(sid);
    // A connection made by command is entered as the agent's own, and it counts as background work
    // until the disconnect below.
    EXPECT_TRUE(controller->agent_owned_sessions.contains(sid));
    EXPECT_TRUE(controller->has_background_work());
    EXPECT_EQ(port_state(), "ours");

    // The whole answer is compared. "stopping": false says that the link has already ended, so the
    // checks that follow look at once, without polling.
    EXPECT_EQ(run_on("disconnect", sid), (Json{{"ok", true}, {"state", "idle"}, {"stopping", false}}));
    EXPECT_EQ(listed_state(sid), QStringLiteral("idle"));
    EXPECT_NE(port_state(), "ours");
    EXPECT_FALSE(controller->has_background_work());
    EXPECT_EQ(diagnostics(sid),
              (std::vector<std::string>{"connect_started", "connected", "disconnect_requested/agent_request",
                                        "disconnected"}));
    EXPECT_TRUE(runtime->state().workers.empty());
}

TEST_F(ControllerRuntimeTest, SendsReachThePeerAsTheBytesOfTheirInputForm)
{
    const QString sid = connected_session();
    const struct {
        const char* what;
        Json args;
        QByteArray bytes;
    } cases[] = {
        {"text gets the line end", {{"text", "ping"}}, "ping\r\n"},
        {"hex gets the line end", {{"text", "41 42"}, {"mode", "hex"}}, "AB\r\n"},
        {"exact hex is only its bytes", {{"text", "41 42 0D"}, {"mode", "hex"}, {"exact_hex", true}}, "AB\r"},
    };
    // Collects every expected byte in sending order, to be compared with the journal at the end.
    QByteArray all;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_sent(sid, c.args, c.bytes);
        all += c.bytes;
    }

    // With escapes on, the text spells its own bytes and line end.
    configure(sid, {{"escape", true}});
    // The C++ literal spells the seven characters a\x41\n, which are sent as the three bytes 61 41
    // 0A. No CR LF is added after them.
    expect_sent(sid, {{"text", "a\\x41\\n"}}, "aA\n");
    all += "aA\n";
    // The length is given because the data holds a zero byte; built from the bare literal, the
    // array would stop after FF.
    expect_sent(sid, {{"text", "\\xFF\\x00"}}, QByteArray("\xFF\x00", 2));
    all += QByteArray("\xFF\x00", 2);

    // The journal must hold the five sends joined without gaps: 6 + 4 + 3 + 3 + 2 = 18 bytes.
    EXPECT_EQ(journalled(sid, "tx"), all);
    // \q is not a known escape, so the send is refused as a whole, and the next check sees that
    // nothing reached the peer.
    EXPECT_EQ(run_on("send", sid, {{"text", "\\q"}})["error"], "send_rejected");
    EXPECT_FALSE(pair->readable());
}

TEST_F(ControllerRuntimeTest, PeerBytesAreJournalledAndKeptAsReadableRecords)
{
    const QString sid = connected_session();
    const QByteArray sent = "hello\r\nworld\r\n";
    pair->write(sent);
    Json page;
    // The 14 bytes may arrive in several chunks, so the page is read again until both lines have
    // become records. The last page is kept, as its window and record ids are needed below.
    ASSERT_TRUE(serve_until([&] {
        page = run_on("read_records", sid);
        return page["records"].size() == 2;
    })) << page.dump();
    EXPECT_EQ(journalled(sid, "rx"), sent);

    Json world = page["records"][1];
    EXPECT_EQ(page["records"][0]["text"], "hello");
    EXPECT_EQ(world["text"], "world");
    EXPECT_EQ(world["direction"], "rx");
    EXPECT_EQ(world["hex"], "77 6F 72 6C 64 0D 0A");

    // Each range read names the window and the record from that same page; `args` is a copy, so
    // the ids are added per call.
    const auto range = [&](Json args) {
        args["window_id"] = page["window_id"];
        args["record_id"] = world["id"];
        return run("read_record_range", args);
    };
    // The raw field counts the line end: "world" is five bytes and CR LF two, so offset 5 of 7
    // leaves 0D 0A.
    Json raw = range({{"field", "raw"}, {"offset", 5}});
    EXPECT_EQ(raw["hex"], "0D 0A") << raw.dump();
    EXPECT_EQ(raw["total_length"], 7);
    // Three characters from offset 1 of "world" are "orl", and the next read would start at 1 + 3
    // = 4. The record's view key is passed along as the one expected.
    Json text = range({{"offset", 1}, {"length", 3}, {"expected_view_key", world["view_key"]}});
    EXPECT_EQ(text["text"], "orl") << text.dump();
    EXPECT_EQ(text["next_offset"], 4);
}

TEST_F(ControllerRuntimeTest, SeriesOfBothCadencesEndWithEveryWriteAtThePeer)
{
    const QString sid = connected_session();
    const struct {
        const char* cadence;
        const char* text;
        int count;
        int interval_ms;
    } cases[] = {{"confirmed", "c", 3, 50}, {"fixed", "f", 5, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cadence);
        Json started = run_on(
            "start_send_series", sid,
            {{"text", c.text}, {"count", c.count}, {"interval_ms", c.interval_ms}, {"cadence", c.cadence}});
        ASSERT_EQ(started["state"], "running") << started.dump();
        Json done = until_finished("send_series_status", {{"task_id", started["task_id"]}}, "state",
                                   "running");
        EXPECT_EQ(done["state"], "completed") << done.dump();
        EXPECT_EQ(done["error"], "");

        // The fixed cadence may skip a period it could not keep; nothing else goes missing.
        const std::int64_t skipped = done.value("skipped", 0);
        const std::int64_t confirmed = done.value("confirmed", 0);
        EXPECT_GE(confirmed, 1);
        // Confirmed and skipped writes must add up to the count: a fixed series of 5 with one
        // skipped period has 4 confirmed.
        EXPECT_EQ(confirmed + skipped, c.count);
        const QByteArray one = QByteArray(c.text) + "\r\n";
        // Asks for one byte more than the full series, 3 * 3 + 1 = 10 for the confirmed case, so
        // that a surplus write would show up in the comparison.
        const QByteArray arrived = pair->read(one.size() * c.count + 1, 0.5);
        EXPECT_EQ(arrived, one.repeated(confirmed));
    }
}

TEST_F(ControllerRuntimeTest, ACaptureKeepsBothDirectionsInItsFile)
{
    const QString sid = connected_session();
    const QString path = env.home.filePath(QStringLiteral("board.uartcap"));
    Json started = run("capture_start", {{"session_ids", Json::array({utf8(sid)})}, {"path", utf8(path)}});
    ASSERT_EQ(started["ok"], true) << started.dump();
    EXPECT_EQ(started["session_ids"], Json::array({utf8(sid)}));
    EXPECT_EQ(started["direction"], "all");
    // The start may answer while the capture is still "starting", so the test waits for "running"
    // before it sends anything.
    EXPECT_EQ(until_finished("capture_status", {}, "state", "starting")["state"], "running");

    pair->write("captured\r\n");
    expect_sent(sid, {{"text", "out"}}, "out\r\n");
    // The received bytes must have reached the journal before the stop, or the capture could end
    // while they are still on their way.
    ASSERT_TRUE(serve_until([&] { return journalled(sid, "rx") == "captured\r\n"; }));

    EXPECT_EQ(run("capture_stop")["ok"], true);
    // The stop answers before the capture has finished, so "done" is awaited before the totals and
    // the file are read.
    ASSERT_EQ(until_finished("capture_status", {}, "done", false)["done"], true);
    Json done = run("capture_status");
    EXPECT_EQ(done["state"], "completed") << done.dump();
    EXPECT_EQ(done["reason"], "user_stop");
    EXPECT_EQ(done["error"], "");
    // Both directions count: 10 bytes of "captured" with its line end and 5 of "out" with its own.
    EXPECT_EQ(done["accepted_bytes"], 15);

    const QHash<QString, QByteArray> bytes = captured_bytes(path);
    EXPECT_EQ(bytes.value(QStringLiteral("rx")), "captured\r\n");
    EXPECT_EQ(bytes.value(QStringLiteral("tx")), "out\r\n");
}

TEST_F(ControllerRuntimeTest, BytesArrivingRightAfterTheStartAnswerAreCaptured)
{
    const QString sid = connected_session();
    // The 1000 bytes run through A to Z again and again, ending at L, so that a missing or
    // misplaced chunk changes the content and not just the length.
    QByteArray burst(1000, '\0');
    for (qsizetype i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<char>('A' + i % 26);
    // The bytes the session received after the journal's event `after`,
    // page by page: a burst can come in many chunks.
    const auto received_after = [&](std::int64_t after) {
        // `after` is the lambda's own copy: it moves forward page by page until a page is empty,
        // and the next poll starts again from the caller's mark.
        QByteArray bytes;
        for (;;) {
            const Json read = run_on("read_events", sid,
                                     {{"direction", "rx"}, {"after_id", after}, {"limit", 200}});
            if (read["events"].empty())
                return bytes;
            for (const Json& event : read["events"])
                bytes += QByteArray::fromHex(QByteArray::fromStdString(event["hex"]));
            after = read["next_after_id"];
        }
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Taken before the capture starts, so that this round's comparison leaves out the bursts
        // of earlier rounds.
        const std::int64_t after = run("status")["latest_event_id"];
        const QString path = env.home.filePath(QStringLiteral("burst%1.uartcap").arg(round));
        const Json started = run("capture_start",
                                 {{"session_ids", Json::array({utf8(sid)})}, {"path", utf8(path)}});
        pair->write(burst);  // at once, before the event loop runs again
        ASSERT_EQ(started["ok"], true) << started.dump();
        // Here "running" is required in the start answer itself, without polling, since a caller
        // may let data flow as soon as it has that answer.
        EXPECT_EQ(started["state"], "running") << started.dump();
        EXPECT_FALSE(started.contains("not_started")) << started.dump();
        // The whole burst must be in the journal before the stop; a difference in the file then
        // points to the capture and not to the port.
        ASSERT_TRUE(serve_until([&] { return received_after(after) == burst; }, LONG_WAIT_SECONDS))
            << "the port got the burst";

        EXPECT_EQ(run("capture_stop")["ok"], true);
        ASSERT_EQ(until_finished("capture_status", {}, "done", false)["done"], true);
        EXPECT_EQ(captured_bytes(path).value(QStringLiteral("rx")), burst);
    }
}

TEST_F(ControllerRuntimeTest, AConnectedSessionIsReleasedOnlyOnceItsLinkIsEnded)
{
    Json ensured = run("ensure_session", {{"name", "probe"}, {"port", utf8(pair->port)}});
    ASSERT_EQ(ensured["created"], true) << ensured.dump();
    const QString sid = from_utf8(ensured["session_id"].get<std::string>());
    connect(sid);

    // The link the agent relies on is never cut by a release.
    EXPECT_EQ(run_on("release_session", sid),
              (Json{{"ok", false}, {"error", "connected_delete"}, {"detail", ""}}));
    EXPECT_EQ(listed_state(sid), QStringLiteral("connected"));
    EXPECT_EQ(port_state(), "ours");

    EXPECT_EQ(run_on("disconnect", sid), (Json{{"ok", true}, {"state", "idle"}, {"stopping", false}}));
    EXPECT_EQ(run_on("release_session", sid),
              (Json{{"ok", true}, {"session_id", utf8(sid)}, {"released", true}}));
    // An empty state means that "status" no longer lists the session.
    EXPECT_TRUE(listed_state(sid).isEmpty());
    EXPECT_TRUE(runtime->state().workers.empty());
    EXPECT_NE(port_state(), "ours");
    // The events can still be read by the id of the released session, and neither the refused nor
    // the successful release adds one.
    EXPECT_EQ(diagnostics(sid),
              (std::vector<std::string>{"connect_started", "connected", "disconnect_requested/agent_request",
                                        "disconnected"}));

    // Nothing holds the device any more: another session opens it and talks.
    const QString next = connected_session("next");
    expect_sent(next, {{"text", "again"}}, "again\r\n");
}

}  // namespace
}  // namespace nv
