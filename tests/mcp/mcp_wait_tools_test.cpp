/*
 * Checks the tools that wait for a result: connecting, disconnecting, sending, stopping a capture
 * and watching for events or bytes. A test queues replies per command, calls a tool, and then
 * compares the answer and, where it matters, the requests that were logged. The script and the log
 * live in one shared, mutex-guarded object, so a test can change replies while the instance keeps
 * running. Scripts have to be in place before the call that polls them, and a script stays in
 * force until it is replaced.
 */
#include "agent/pipe_fixture.h"
#include "mcp/mcp_wait_tools.h"

#include <deque>
#include <map>
#include <mutex>

namespace nv::mcp {
namespace {

// Answers each command from a script of replies; the last reply of a command
// repeats. Every request is kept for the test to look at.
class ScriptedController : public CommandExecutor {
public:
    // Held by shared_ptr from both the fixture and the controllers, so it lives as long as either
    // needs it; the lock covers both the request list and the script.
    struct Log {
        std::mutex lock;
        std::vector<std::pair<std::string, Json>> requests;
        std::map<std::string, std::deque<Json>> script;
    };
    explicit ScriptedController(std::shared_ptr<Log> log) : _log(std::move(log)) {}

    Json execute(const Json& command, const Json& args) override
    {
        std::lock_guard guard(_log->lock);
        const std::string name = command.get<std::string>();
        _log->requests.emplace_back(name, args);
        // operator[] makes an empty queue for an unknown name, which then falls into the
        // unscripted reply.
        auto& replies = _log->script[name];
        if (replies.empty())
            return {{"ok", false}, {"error", "unscripted"}};
        Json reply = replies.front();
        // The last reply stays in place: with {queued, complete} the first poll sees queued and
        // later ones see complete, however many there are.
        if (replies.size() > 1)
            replies.pop_front();
        return reply;
    }

private:
    std::shared_ptr<Log> _log;
};

Json status_with(const char* state, const char* reason = nullptr)
{
    Json entry = {{"id", "s1"}, {"state", state}};
    if (reason)
        entry["reason"] = reason;
    return {{"ok", true}, {"epoch", "e1"}, {"latest_event_id", 10}, {"sessions", Json::array({entry})}};
}

// next stands for both the newest event and the position to read on from, as if a read had caught
// up with the journal.
Json events_reply(Json events, int next, bool gap = false)
{
    return {{"ok", true},     {"events", std::move(events)}, {"gap", gap},
            {"oldest_id", 1}, {"latest_id", next},           {"next_after_id", next}};
}

// generation tells one opening of the port from another; the byte matcher test changes it between
// two chunks.
Json rx(int id, const char* hex, const char* generation = "g1")
{
    return {{"id", id}, {"hex", hex}, {"generation", generation}};
}

class WaitTools : public PipeFixture {
protected:
    void SetUp() override
    {
        PipeFixture::SetUp();
        for (const Tool& tool : waiting_tools())
            tools.add(tool);
        run_instance(QStringLiteral("main"), std::make_unique<ScriptedController>(log));
    }
    // Replaces what was left of the old replies but keeps the logged requests, so counts run on
    // over a whole test.
    void script(const std::string& command, std::vector<Json> replies)
    {
        std::lock_guard guard(log->lock);
        log->script[command] = {replies.begin(), replies.end()};
    }
    // Takes the lock itself, and the mutex is not recursive, so it must not be called while a test
    // holds it.
    int count(const std::string& command)
    {
        std::lock_guard guard(log->lock);
        int n = 0;
        for (const auto& request : log->requests)
            n += request.first == command;
        return n;
    }
    Json call(const std::string& name, const Json& args) { return call_tool(*tools.find(name), args); }

    std::shared_ptr<ScriptedController::Log> log = std::make_shared<ScriptedController::Log>();
    ToolTable tools;
};

TEST_F(WaitTools, ConnectFollowsTheSessionState)
{
    script("connect", {Json{{"ok", true}, {"state", "connected"}}});
    EXPECT_EQ(call("connect_session", {{"session_id", "s1"}})["state"], "connected");
    EXPECT_EQ(count("status"), 0);  // already connected: no polling

    // An opening state makes the tool poll: the first status still says opening, the second ends
    // the wait.
    script("connect", {Json{{"ok", true}, {"state", "opening"}}});
    script("status", {status_with("opening"), status_with("connected")});
    EXPECT_EQ(dump_line(call("connect_session", {{"session_id", "s1"}})),
              R"({"ok": true, "session_id": "s1", "state": "connected", "instance_id": "main"})");

    // Three ways the wait ends early: failed passes its reason on, idle means the attempt was
    // broken off, and an empty session list means s1 is gone.
    const std::pair<Json, Json> outcomes[] = {
        {status_with("failed", "拒绝访问"),
         Json::parse(
             R"({"ok": false, "error": "connect_failed", "reason": "拒绝访问", "instance_id": "main"})")},
        {status_with("idle"),
         Json::parse(
             R"({"ok": false, "error": "connect_interrupted", "state": "idle", "instance_id": "main"})")},
        {Json{{"ok", true}, {"sessions", Json::array()}},
         Json::parse(R"({"ok": false, "error": "not_found", "instance_id": "main"})")},
    };
    for (const auto& [status, answer] : outcomes) {
        // connect still answers opening, since its single reply repeats, so each outcome comes
        // from the status poll.
        script("status", {status});
        EXPECT_EQ(call("connect_session", {{"session_id", "s1"}}), answer);
    }
}

TEST_F(WaitTools, TimeoutsAreCheckedAndZeroMeansNoPoll)
{
    script("connect", {Json{{"ok", true}, {"state", "opening"}}});
    script("disconnect", {Json{{"ok", true}}});
    // status has no script here, so a poll would show up in the count and as an unscripted reply.
    const int before = count("status");
    EXPECT_EQ(call("connect_session", {{"session_id", "s1"}, {"timeout_seconds", 0}})["error"],
              "connect_timeout");
    EXPECT_EQ(call("disconnect_session", {{"session_id", "s1"}, {"timeout_seconds", 0}})["error"],
              "disconnect_timeout");
    EXPECT_EQ(count("status"), before);
    // 31 is refused for connecting and sending, -1 for disconnecting and 61 for stopping a
    // capture. send_input turns down the same 31 as a bad argument instead of a bad time-out.
    EXPECT_EQ(call("connect_session", {{"session_id", "s1"}, {"timeout_seconds", 31}})["error"],
              "bad_timeout");
    EXPECT_EQ(call("disconnect_session", {{"session_id", "s1"}, {"timeout_seconds", -1}})["error"],
              "bad_timeout");
    EXPECT_EQ(call("send_raw", {{"session_id", "s1"}, {"hex_bytes", "41"}, {"timeout_seconds", 31}})["error"],
              "bad_timeout");
    EXPECT_EQ(call("send_input", {{"session_id", "s1"}, {"text", "a"}, {"timeout_seconds", 31}})["error"],
              "bad_arguments");
    EXPECT_EQ(call("send_input", {{"session_id", "s1"}, {"text", "a"}, {"mode", "raw"}})["error"],
              "bad_arguments");
    EXPECT_EQ(call("stop_capture", {{"timeout_seconds", 61}})["error"], "bad_timeout");
    EXPECT_EQ(count("send"), 0);
}

TEST_F(WaitTools, DisconnectEndsWhenThePortIsReleased)
{
    script("disconnect", {Json{{"ok", true}}});
    script("status", {status_with("connected"), status_with("idle")});
    EXPECT_EQ(call("disconnect_session", {{"session_id", "s1"}})["state"], "disconnected");
}

TEST_F(WaitTools, SendWaitsForTheRealWriteResult)
{
    script("send", {Json{{"ok", true}, {"operation_id", "op1"}, {"queued_hex", "41 0D 0A"}}});
    const Json queued = {{"ok", true}, {"status", "queued"}};
    // Success needs both the status complete and written_bytes equal to queued_bytes: 2 of 3 bytes
    // fails even when marked complete, and the error is the status with send_ in front. queued_hex
    // comes from the send reply, not from send_status.
    const std::pair<Json, Json> cases[] = {
        {{{"ok", true}, {"status", "complete"}, {"written_bytes", 3}, {"queued_bytes", 3}},
         Json::parse(
             R"({"ok": true, "status": "complete", "written_bytes": 3, "queued_bytes": 3, "queued_hex": "41 0D 0A", "instance_id": "main"})")},
        {{{"ok", true}, {"status", "partial"}, {"written_bytes", 1}, {"queued_bytes", 3}},
         Json::parse(
             R"({"ok": false, "status": "partial", "written_bytes": 1, "queued_bytes": 3, "queued_hex": "41 0D 0A", "error": "send_partial", "instance_id": "main"})")},
        {{{"ok", true}, {"status", "complete"}, {"written_bytes", 2}, {"queued_bytes", 3}},
         Json::parse(
             R"({"ok": false, "status": "complete", "written_bytes": 2, "queued_bytes": 3, "queued_hex": "41 0D 0A", "error": "send_complete", "instance_id": "main"})")},
    };
    for (const auto& [final_status, answer] : cases) {
        script("send_status", {queued, final_status});
        EXPECT_EQ(call("send_input", {{"session_id", "s1"}, {"text", "A"}}), answer);
    }
    // The raw send goes out as exact hex.
    script("send_status", {cases[0].first});
    call("send_raw", {{"session_id", "s1"}, {"hex_bytes", "41 0D 0A"}});
    // Taken after the last call, because the controller needs the same lock to answer; it is then
    // held to the end of the test.
    std::lock_guard guard(log->lock);
    Json last_send;
    for (const auto& [command, args] : log->requests)
        if (command == "send")
            last_send = args;
    EXPECT_EQ(
        dump_line(last_send),
        R"({"session_id": "s1", "text": "41 0D 0A", "mode": "hex", "exact_hex": true, "request_key": null})");
}

TEST_F(WaitTools, SendTimesOutWhileStillQueued)
{
    script("send", {Json{{"ok", true}, {"operation_id", "op2"}, {"queued_hex", "41"}}});
    // One reply that repeats keeps the write queued until the 0.2 seconds run out; the operation
    // id in the answer lets the caller ask again later.
    script("send_status", {Json{{"ok", true}, {"status", "queued"}}});
    EXPECT_EQ(
        call("send_raw", {{"session_id", "s1"}, {"hex_bytes", "41"}, {"timeout_seconds", 0.2}}),
        Json::parse(
            R"({"ok": false, "error": "send_timeout", "operation_id": "op2", "status": "queued", "queued_hex": "41", "instance_id": "main"})"));
}

TEST_F(WaitTools, StopCaptureReportsAFailedCapture)
{
    script("capture_stop", {Json{{"ok", true}, {"done", false}, {"path", "/c.uartcap"}}});
    // done false sends the tool to capture_status, where the capture turns out finished but
    // failed; its own reason stays in error and the general code goes to error_code.
    script("capture_status",
           {Json{{"ok", true}, {"done", true}, {"error", "queue_overflow"}, {"path", "/c.uartcap"}}});
    const Json answer = call("stop_capture", Json::object());
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], "queue_overflow");
    EXPECT_EQ(answer["error_code"], "capture_failed");
    // An empty error with done true is a success, reached without capture_status, whose script
    // still holds the failure.
    script("capture_stop", {Json{{"ok", true}, {"done", true}, {"error", ""}, {"path", "/c.uartcap"}}});
    EXPECT_EQ(call("stop_capture", Json::object())["ok"], true);
    script("capture_stop", {Json{{"ok", true}, {"done", false}, {"path", "/d.uartcap"}}});
    script("capture_status", {Json{{"ok", true}, {"done", false}, {"path", "/d.uartcap"}}});
    EXPECT_EQ(
        call("stop_capture", {{"timeout_seconds", 0.2}}),
        Json::parse(
            R"({"ok": false, "error": "capture_stop_timeout", "path": "/d.uartcap", "instance_id": "main"})"));
}

TEST_F(WaitTools, JournalWaitsReturnNewsAtOnceAndMakeOneReadAtZero)
{
    script("read_events", {events_reply(Json::array({rx(11, "41")}), 11)});
    EXPECT_EQ(call("wait_events", {{"after_id", 10}})["events"].size(), 1u);
    script("read_diagnostic_events", {events_reply(Json::array(), 10)});
    const int before = count("read_diagnostic_events");
    const Json empty = call("wait_diagnostic_events", {{"after_id", 10}, {"timeout_seconds", 0}});
    EXPECT_EQ(empty["events"], Json::array());
    EXPECT_EQ(count("read_diagnostic_events"), before + 1);
}

TEST_F(WaitTools, ByteMatcherWorksAcrossChunksButNotAcrossReopenings)
{
    script("status", {status_with("connected")});
    // No start is given, so the epoch in the answer comes from the status reply. 4B 0D ends the
    // first batch and 0A opens the second, so the match lands on event 13; observed_bytes is 2 + 1
    // + 2 = 5 and thus counts the 3E after the match.
    script("read_events", {events_reply(Json::array({rx(11, "4F 4B"), rx(12, "0D")}), 12),
                           events_reply(Json::array({rx(13, "0A 3E")}), 13)});
    const Json matched = call("wait_for_bytes", {{"session_id", "s1"}, {"expected_hex", "4b0d0a"}});
    EXPECT_EQ(dump_line(matched),
              R"({"ok": true, "matched": true, "matched_at_event_id": 13, "observed_bytes": 5, )"
              R"("expected_hex": "4B 0D 0A", "epoch": "e1", "instance_id": "main"})");

    // 4B closes g1 and 0D opens g2: next to each other in the journal, but from different
    // openings, so they must not be joined.
    script("read_events", {events_reply(Json::array({rx(11, "4F 4B", "g1"), rx(12, "0D 0A", "g2")}), 12)});
    const Json split = call("wait_for_bytes", {{"session_id", "s1"},
                                               {"expected_hex", "4B 0D"},
                                               {"after_id", 10},
                                               {"epoch", "e1"},
                                               {"timeout_seconds", 0}});
    EXPECT_EQ(split["matched"], false);
    EXPECT_EQ(split["status"], "timeout");
    EXPECT_EQ(split["next_after_id"], 12);

    // Events were lost after id 1 and the wanted byte could have been among them, so the wait ends
    // with an error of its own.
    script("read_events", {events_reply(Json::array(), 40, true)});
    EXPECT_EQ(call("wait_for_bytes",
                   {{"session_id", "s1"}, {"expected_hex", "41"}, {"after_id", 1}, {"epoch", "e1"}})["error"],
              "event_gap");
}

TEST_F(WaitTools, ExpectedBytesAreChecked)
{
    // Blanks may stand between bytes but not inside one, as 4 1 shows, and a dash is refused as a
    // separator. 1026 digits are 513 bytes, one above the 512 that the last check accepts.
    const std::pair<std::string, const char*> cases[] = {
        {"414", "bad_hex"},
        {"4 1", "bad_hex"},
        {"41-42", "bad_hex"},
        {"zz", "bad_hex"},
        {"", "bad_arguments"},
        {"   ", "bad_arguments"},
        {std::string(1026, 'a'), "bad_arguments"},
    };
    for (const auto& [hex, code] : cases) {
        EXPECT_EQ(call("wait_for_bytes", {{"session_id", "s1"}, {"expected_hex", hex}})["error"], code)
            << hex;
        EXPECT_EQ(call("send_and_expect", {{"send_session_id", "a"},
                                           {"receive_session_id", "b"},
                                           {"send_hex", "41"},
                                           {"expected_hex", hex}})["error"],
                  code)
            << hex;
    }
    EXPECT_EQ(parse_expected_hex(" 0a\tFF\n"), QByteArray("\x0a\xff", 2));
    EXPECT_EQ(parse_expected_hex(std::string(1024, 'a'))->size(), 512);
}

TEST_F(WaitTools, SendAndExpectNestsTheSendForTheSameInstance)
{
    // Both instances answer from one log and script, so it is the instance_id in the answers that
    // tells which was used.
    run_instance(QStringLiteral("4"), std::make_unique<ScriptedController>(log));
    script("status", {status_with("connected")});
    script("send", {Json{{"ok", false}, {"error", "send_rejected"}, {"message", "此路未连接"}}});
    const Json refused = call("send_and_expect", {{"send_session_id", "a"},
                                                  {"receive_session_id", "b"},
                                                  {"send_hex", "41"},
                                                  {"expected_hex", "42"},
                                                  {"instance_id", "4"}});
    EXPECT_EQ(dump_line(refused), R"({"ok": false, "send": {"ok": false, "error": "send_rejected", )"
                                  R"("message": "此路未连接", "instance_id": "4"}, "instance_id": "4"})");
    EXPECT_EQ(count("read_events"), 0);

    script("send", {Json{{"ok", true}, {"operation_id", "op3"}, {"queued_hex", "41"}}});
    script("send_status",
           {Json{{"ok", true}, {"status", "complete"}, {"written_bytes", 1}, {"queued_bytes", 1}}});
    script("read_events", {events_reply(Json::array({rx(11, "42")}), 11)});
    const Json both = call(
        "send_and_expect",
        {{"send_session_id", "a"}, {"receive_session_id", "b"}, {"send_hex", "41"}, {"expected_hex", "42"}});
    EXPECT_EQ(both["ok"], true);
    EXPECT_EQ(both["receive"]["matched_at_event_id"], 11);
    EXPECT_EQ(both["send"]["instance_id"], "main");
}

}  // namespace
}  // namespace nv::mcp
