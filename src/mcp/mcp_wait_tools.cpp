/*
 * Implements the tools that wait for an outcome: they check their timeout, send a command, then
 * poll the instance until its state settles, the deadline passes or the call is cancelled. Opening
 * requests mostly use call_command(), which may start the main instance, while polls use
 * call_existing(), so an instance that goes away ends the wait. Pauses go through
 * ToolCall::sleep_for(), whose false result means cancellation. The functions read their arguments
 * with the const operator[], so they need the completed arguments that hold every declared key.
 */
#include "mcp_wait_tools.h"

#include "clock.h"
#include "mcp/mcp_tools.h"
#include "text_rules.h"

namespace nv::mcp {

namespace {

using std::chrono::milliseconds;

// Pauses between requests. At 100 ms, a wait of 10 seconds makes at most about 100 status
// requests.
constexpr milliseconds STATUS_POLL(100);
constexpr milliseconds SEND_POLL(50);
constexpr milliseconds JOURNAL_POLL(100);
constexpr milliseconds MATCHER_IDLE_POLL(50);
// Also bounds what match_bytes() carries from one chunk to the next, at most 511 bytes.
constexpr qsizetype MAX_EXPECTED_BYTES = 512;

Json failure(const char* code) { return {{"ok", false}, {"error", code}}; }
// Only an "ok" that is exactly true counts as success; a missing "ok" or a reply that is not an
// object is a failure.
bool failed(const Json& reply) { return !reply.is_object() || reply.value("ok", Json(false)) != true; }

// A timeout in seconds from 0 to `most`, bounds included.
bool timeout_fits(const Json& timeout, double most)
{
    if (!timeout.is_number())
        return false;
    const double seconds = timeout.get<double>();
    // Both comparisons are false for NaN, so it is refused too.
    return seconds >= 0 && seconds <= most;
}

// Holds an absolute time, so the time spent in requests counts towards the timeout as well as the
// pauses. The timeout must have passed timeout_fits() first, because get<double>() throws on a
// value that is not a number. With 0 seconds the deadline has passed at once.
class Deadline {
public:
    explicit Deadline(const Json& seconds) : _at(monotonic_seconds() + seconds.get<double>()) {}
    bool passed() const { return monotonic_seconds() >= _at; }

private:
    double _at;
};

QString q(const char* text) { return QString::fromLatin1(text); }

// The state of a session in a fresh status, or the answer that ends the poll
// (a failed status, or "not_found").
std::variant<Json, Json> poll_session(ToolCall& call, const Json& session_id)
{
    const Json status = call_existing(call, q("status"), Json::object());
    // Both alternatives are Json, so only the index tells them apart: 0 is the session's entry, 1
    // the final answer. Construction by type would be ambiguous, hence in_place_index.
    if (failed(status))
        return std::variant<Json, Json>(std::in_place_index<1>, status);
    if (status.contains("sessions") && status["sessions"].is_array()) {
        for (const Json& entry : status["sessions"]) {
            if (entry.is_object() && entry.value("id", Json()) == session_id)
                return std::variant<Json, Json>(std::in_place_index<0>, entry);
        }
    }
    return std::variant<Json, Json>(std::in_place_index<1>, failure("not_found"));
}

Json connect_session(const Json& args, ToolCall& call)
{
    if (!timeout_fits(args["timeout_seconds"], 30))
        return failure("bad_timeout");
    const Json& session_id = args["session_id"];
    const Json reply = call_command(call, q("connect"), {{"session_id", session_id}});
    // A session that is connected already needs no wait, and its reply is passed on unchanged.
    if (failed(reply) || reply.value("state", Json()) == "connected")
        return reply;
    const Deadline deadline(args["timeout_seconds"]);
    while (!deadline.passed()) {
        // The pause comes before the first poll because the reply to "connect" has just given the
        // state. A cancellation leaves the loop and gets the same answer as a timeout; the connect
        // request itself is not taken back.
        if (!call.sleep_for(STATUS_POLL))
            break;
        const auto polled = poll_session(call, session_id);
        if (polled.index() == 1)
            return std::get<1>(polled);
        const Json& entry = std::get<0>(polled);
        const Json state = entry.value("state", Json());
        if (state == "connected")
            return {{"ok", true}, {"session_id", session_id}, {"state", "connected"}};
        if (state == "failed")
            return {{"ok", false}, {"error", "connect_failed"}, {"reason", entry.value("reason", Json())}};
        // Only "opening" keeps the wait going. Another state, such as "idle" after someone closed
        // the session, means that waiting longer would not lead to this connection.
        if (state != "opening")
            return {{"ok", false}, {"error", "connect_interrupted"}, {"state", state}};
    }
    return {{"ok", false}, {"error", "connect_timeout"}, {"state", "opening"}};
}

Json disconnect_session(const Json& args, ToolCall& call)
{
    if (!timeout_fits(args["timeout_seconds"], 30))
        return failure("bad_timeout");
    const Json& session_id = args["session_id"];
    const Json reply = call_command(call, q("disconnect"), {{"session_id", session_id}});
    if (failed(reply))
        return reply;
    const Deadline deadline(args["timeout_seconds"]);
    while (!deadline.passed()) {
        // Polls before pausing, so a disconnect that is already done costs no delay. With a
        // timeout of 0 no poll is made, and the answer is disconnect_timeout although the request
        // was sent.
        const auto polled = poll_session(call, session_id);
        if (polled.index() == 1)
            return std::get<1>(polled);
        const Json state = std::get<0>(polled).value("state", Json());
        // A failed session ends the wait just as an idle one does, and both are reported as
        // "disconnected".
        if (state == "idle" || state == "failed")
            return {{"ok", true}, {"session_id", session_id}, {"state", "disconnected"}};
        if (!call.sleep_for(STATUS_POLL))
            break;
    }
    return failure("disconnect_timeout");
}

// Polls the outcome of a queued send until it leaves "queued".
Json wait_send(const Json& sent, const Json& timeout, ToolCall& call)
{
    if (failed(sent))
        return sent;
    // The operation id goes into the timeout answer, so the client can ask get_send_status about
    // this send instead of sending again.
    const Json operation_id = sent.value("operation_id", Json());
    const Json queued_hex = sent.value("queued_hex", Json());
    const Deadline deadline(timeout);
    while (!deadline.passed()) {
        Json status = call_existing(call, q("send_status"), {{"operation_id", operation_id}});
        if (failed(status)) {
            // When the application cannot be reached the outcome of the send is unknown, so the id
            // is added for a later query.
            if (status.value("error", Json()) == "app_unavailable")
                status["operation_id"] = operation_id;
            return status;
        }
        const Json state = status.value("status", Json());
        if (state != "queued") {
            // queued_hex comes from the first reply and is carried over, so the final answer also
            // shows which bytes were queued.
            status["queued_hex"] = queued_hex;
            const bool whole = status.value("written_bytes", Json()) == status.value("queued_bytes", Json());
            const bool complete = state == "complete" && whole;
            // Replaces the "ok" of the status request, which only said that the query worked, with
            // the result of the send. A state of "complete" is not enough by itself: the written
            // and queued byte counts must agree too.
            status["ok"] = complete;
            // The state becomes part of the error code, so "failed" gives "send_failed"; a state
            // that is not a string gives "send_unknown".
            if (!complete)
                status["error"] = "send_"
                                  + (state.is_string() ? state.get<std::string>() : std::string("unknown"));
            return status;
        }
        if (!call.sleep_for(SEND_POLL))
            break;
    }
    return {{"ok", false},
            {"error", "send_timeout"},
            {"operation_id", operation_id},
            {"status", "queued"},
            {"queued_hex", queued_hex}};
}

Json send_input(const Json& args, ToolCall& call)
{
    const Json& mode = args["mode"];
    // Checked before the request, so bad arguments never lead to a send whose result nobody waits
    // for.
    if ((mode != "text" && mode != "hex") || !timeout_fits(args["timeout_seconds"], 30))
        return failure("bad_arguments");
    const Json sent = call_command(call, q("send"),
                                   {{"session_id", args["session_id"]},
                                    {"text", args["text"]},
                                    {"mode", mode},
                                    {"request_key", args["request_key"]}});
    return wait_send(sent, args["timeout_seconds"], call);
}

Json send_raw(const Json& args, ToolCall& call)
{
    if (!timeout_fits(args["timeout_seconds"], 30))
        return failure("bad_timeout");
    // Uses the same command as send_input; the hex digits travel under "text", and exact_hex asks
    // for them to go out as given.
    const Json sent = call_command(call, q("send"),
                                   {{"session_id", args["session_id"]},
                                    {"text", args["hex_bytes"]},
                                    {"mode", "hex"},
                                    {"exact_hex", true},
                                    {"request_key", args["request_key"]}});
    return wait_send(sent, args["timeout_seconds"], call);
}

Json stop_capture(const Json& args, ToolCall& call)
{
    if (!timeout_fits(args["timeout_seconds"], 60))
        return failure("bad_timeout");
    // A capture lives in a running instance, so nothing is started in order to stop one.
    Json status = call_existing(call, q("capture_stop"), Json::object());
    if (failed(status))
        return status;
    const Deadline deadline(args["timeout_seconds"]);
    while (status.value("done", Json()) != true) {
        // Tested after "done", so a capture that has finished by the first reply succeeds even
        // with a timeout of 0. The timeout answer names the path from the latest status.
        if (deadline.passed() || !call.sleep_for(STATUS_POLL))
            return {{"ok", false}, {"error", "capture_stop_timeout"}, {"path", status.value("path", Json())}};
        status = call_existing(call, q("capture_status"), Json::object());
        if (failed(status))
            return status;
    }
    const Json error = status.value("error", Json());
    // Null and an empty string mean no error; other values, such as "disk full" or an object, mark
    // the capture as failed.
    if (error.is_string() ? !error.get<std::string>().empty() : !error.is_null()) {
        status["ok"] = false;
        // The code has a key of its own because "error" already holds the instance's message.
        status["error_code"] = "capture_failed";
    }
    return status;
}

// Reads a journal until it has news, a gap or the deadline passes.
Json wait_journal(const char* command, Json query, const Json& timeout, ToolCall& call)
{
    const Deadline deadline(timeout);
    query["limit"] = 100;
    // The first read may start the main instance, the repeated ones may not. The query stays the
    // same throughout, since the cursor has no reason to move while no events arrive.
    Json reply = call_command(call, q(command), query);
    for (;;) {
        // News and gaps are looked at before the deadline, so a timeout of 0 still makes one read.
        if (failed(reply) || !reply.value("events", Json::array()).empty()
            || reply.value("gap", Json()) == true)
            return reply;
        // Running out of time is not an error here: the client gets the last, empty reply with
        // "ok" true. A cancellation returns the same reply.
        if (deadline.passed() || !call.sleep_for(JOURNAL_POLL))
            return reply;
        reply = call_existing(call, q(command), query);
    }
}

Json wait_events(const Json& args, ToolCall& call)
{
    if (!timeout_fits(args["timeout_seconds"], 30))
        return failure("bad_timeout");
    return wait_journal("read_events",
                        {{"after_id", args["after_id"]},
                         {"session_id", args["session_id"]},
                         {"direction", args["direction"]},
                         {"epoch", args["epoch"]}},
                        args["timeout_seconds"], call);
}

Json wait_diagnostic_events(const Json& args, ToolCall& call)
{
    if (!timeout_fits(args["timeout_seconds"], 30))
        return failure("bad_timeout");
    return wait_journal(
        "read_diagnostic_events",
        {{"after_id", args["after_id"]}, {"session_id", args["session_id"]}, {"epoch", args["epoch"]}},
        args["timeout_seconds"], call);
}

// The expected bytes of wait_for_bytes and send_and_expect, or the answer refusing them.
std::variant<QByteArray, Json> expected_bytes(const Json& expected_hex, const Json& timeout)
{
    // Text that is not hex, such as "zz", gives bad_hex. Blank text parses to zero bytes and is
    // refused below: an empty pattern would be found in the first event, whatever it held.
    const auto bytes = parse_expected_hex(expected_hex.get<std::string>());
    if (!bytes)
        return failure("bad_hex");
    if (bytes->isEmpty() || bytes->size() > MAX_EXPECTED_BYTES || !timeout_fits(timeout, 30))
        return failure("bad_arguments");
    return *bytes;
}

// Matches the expected bytes in the received stream of one session, across
// chunks but never across a reopening of the port.
Json match_bytes(const Json& session_id, const QByteArray& expected, Json after_id, const Json& epoch,
                 const Json& timeout, ToolCall& call)
{
    const Deadline deadline(timeout);
    // The end of the stream so far, always shorter than the pattern, so it cannot hold a whole
    // match by itself.
    QByteArray tail;
    std::optional<Json> generation;
    // Counts the received bytes of all events read in this call, including those before a
    // reopening.
    std::int64_t observed = 0;
    for (;;) {
        const Json reply = call_existing(call, q("read_events"),
                                         {{"after_id", after_id},
                                          {"limit", 200},
                                          {"session_id", session_id},
                                          {"direction", "rx"},
                                          {"epoch", epoch}});
        if (failed(reply))
            return reply;
        // Lost events might have held the pattern or part of it, so the search ends here. The two
        // ids tell the client where it can start again.
        if (reply.value("gap", Json()) == true) {
            return {{"ok", false},
                    {"error", "event_gap"},
                    {"oldest_id", reply.value("oldest_id", Json())},
                    {"latest_id", reply.value("latest_id", Json())}};
        }
        const Json events = reply.value("events", Json::array());
        for (const Json& event : events) {
            const Json event_generation = event.value("generation", Json());
            // A new generation means the port was reopened. Dropping the tail keeps 0D from before
            // and 0A from after it from being taken for 0D 0A.
            if (generation && *generation != event_generation)
                tail.clear();
            generation = event_generation;
            // An event whose hex is missing or unreadable counts as no bytes.
            const QByteArray chunk =
                parse_expected_hex(event.value("hex", std::string())).value_or(QByteArray());
            observed += chunk.size();
            const QByteArray window = tail + chunk;
            if (window.contains(expected)) {
                return {{"ok", true},
                        {"matched", true},
                        {"matched_at_event_id", event.value("id", Json())},
                        {"observed_bytes", observed},
                        {"expected_hex", utf8(hex_pairs(expected))},
                        {"epoch", epoch}};
            }
            // Keeps just enough to complete a match later. For 0D 0A one byte is kept: after the
            // chunk 41 0D the tail is 0D, and a next chunk of 0A makes the window 0D 0A. For a
            // pattern of one byte nothing is kept.
            tail = window.right(expected.size() - 1);
        }
        // Moves past the events just searched; a reply without a cursor leaves the old one in
        // place.
        after_id = reply.value("next_after_id", after_id);
        // Tested after the batch has been searched, so even a timeout of 0 looks at one batch. A
        // timeout is a valid observation, hence "ok" true with "matched" false.
        if (deadline.passed()) {
            return {{"ok", true},
                    {"matched", false},
                    {"status", "timeout"},
                    {"observed_bytes", observed},
                    {"next_after_id", after_id},
                    {"epoch", epoch}};
        }
        // The pause is taken only when nothing came, so a backlog of more than 200 events is read
        // batch after batch without delay.
        if (events.empty() && !call.sleep_for(MATCHER_IDLE_POLL))
            return failure("cancelled");
    }
}

Json wait_for_bytes(const Json& args, ToolCall& call)
{
    const auto expected = expected_bytes(args["expected_hex"], args["timeout_seconds"]);
    if (const Json* refusal = std::get_if<Json>(&expected))
        return *refusal;
    Json after_id = args["after_id"];
    Json epoch = args["epoch"];
    // A null cursor means "from now on": it is taken from a fresh status, so events recorded
    // earlier are not matched. A value the client did give is kept, and with both given no status
    // request is made.
    if (after_id.is_null() || epoch.is_null()) {
        const Json status = call_command(call, q("status"), Json::object());
        if (failed(status))
            return status;
        if (after_id.is_null())
            after_id = status.value("latest_event_id", Json());
        if (epoch.is_null())
            epoch = status.value("epoch", Json());
    }
    return match_bytes(args["session_id"], std::get<QByteArray>(expected), after_id, epoch,
                       args["timeout_seconds"], call);
}

// Declared ahead because send_and_expect() runs this tool, while its definition needs the
// parameter helpers further down.
Tool send_raw_tool();

Json send_and_expect(const Json& args, ToolCall& call)
{
    const auto expected = expected_bytes(args["expected_hex"], args["timeout_seconds"]);
    if (const Json* refusal = std::get_if<Json>(&expected))
        return *refusal;
    const Json status = call_command(call, q("status"), Json::object());
    if (failed(status))
        return status;
    // The receive cursor is taken before sending, so a fast answer still counts.
    const Json after_id = status.value("latest_event_id", Json());
    const Json epoch = status.value("epoch", Json());
    // Built once, on the first call, and shared by later ones. Initialisation of a local static is
    // synchronised by the language, which matters because tool calls run on several threads.
    static const Tool raw = send_raw_tool();
    // run() is called directly, without complete_arguments(), so each key has to be written out
    // here, the null ones too. A null instance_id keeps the target that routed() set for the outer
    // call.
    const Json send_args = {{"session_id", args["send_session_id"]},
                            {"hex_bytes", args["send_hex"]},
                            {"timeout_seconds", args["timeout_seconds"]},
                            {"request_key", nullptr},
                            {"instance_id", nullptr}};
    const Json sent = raw.run(send_args, call);
    // Without a successful send there is nothing to expect, so no receive wait is made and the
    // answer holds only the send's result.
    if (failed(sent))
        return {{"ok", false}, {"send", sent}};
    // The receive wait gets a deadline of its own. With timeout_seconds 5, sending and receiving
    // may take about 10 seconds together.
    const Json received = match_bytes(args["receive_session_id"], std::get<QByteArray>(expected), after_id,
                                      epoch, args["timeout_seconds"], call);
    // A receive timeout has "ok" true but "matched" false, so both are needed for overall success.
    const bool matched = received.value("ok", Json()) == true && received.value("matched", Json()) == true;
    return {{"ok", matched}, {"send", sent}, {"receive", received}};
}

Param text(const char* name, const char* description) { return {name, ParamType::string, description}; }
Param optional_text(const char* name, const char* description)
{
    return {name, ParamType::string, description, Json(nullptr), true};
}
Param timeout(double seconds, const char* description)
{
    return {"timeout_seconds", ParamType::number, description, Json(seconds)};
}

Tool send_raw_tool()
{
    return routed({"send_raw",
                   "按给定的十六进制字节原样发送，不追加会话的换行符，并等待真实的写入结果。",
                   {text("session_id", "会话编号"), text("hex_bytes", "要发送的十六进制字节"),
                    timeout(10, "等待写入结果的秒数，0 到 30"), optional_text("request_key", "幂等键")},
                   send_raw});
}

}  // namespace

// Blanks may stand between pairs but not inside them: "0D 0A" and "0d0a" both give two bytes,
// while "0 D" and "0D0" are refused. Blank text gives an empty array and not nullopt, so callers
// have to check for emptiness themselves.
std::optional<QByteArray> parse_expected_hex(const std::string& text)
{
    // The range from tab to carriage return also covers line feed, vertical tab and form feed,
    // whatever the locale.
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    QByteArray bytes;
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && is_space(text[i]))
            ++i;
        if (i == text.size())
            return bytes;
        if (i + 1 >= text.size())
            return std::nullopt;
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "A5" gives 10 * 16 + 5 = 165, stored as the byte A5. Values above 127 keep their bit
        // pattern in the char.
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
}

std::vector<Tool> waiting_tools()
{
    const Param session_id = text("session_id", "会话编号");
    // Required, unlike the after_id of the forwarding tools with its default of 0: a waiting
    // client has to say what it has already seen. wait_for_bytes declares a nullable one of its
    // own.
    const Param after_id = {"after_id", ParamType::integer, "上次读到的事件编号（游标）"};
    const Param epoch = optional_text("epoch", "上次读取得到的纪元");
    // The upper limits named in the descriptions repeat those passed to timeout_fits(), 60 seconds
    // for stop_capture and 30 for the others, so the two have to be changed together.
    return {
        routed({"connect_session",
                "连接会话；只有端口真正打开后才会返回 connected。",
                {session_id, timeout(10, "等待连接的秒数，0 到 30")},
                connect_session}),
        routed({"disconnect_session",
                "断开会话，并等待端口进程结束、端口被释放。",
                {session_id, timeout(10, "等待断开的秒数，0 到 30")},
                disconnect_session}),
        routed({"send_input",
                "按会话的字符集、转义与换行设置发送文本或十六进制内容，并等待真实的写入结果。",
                {session_id,
                 text("text", "要发送的内容"),
                 {"mode", ParamType::string, "输入模式：text 或 hex", Json("text")},
                 timeout(10, "等待写入结果的秒数，0 到 30"),
                 optional_text("request_key", "幂等键")},
                send_input}),
        send_raw_tool(),
        routed({"stop_capture",
                "停止采集并等待文件保存完成；超时后可用 get_capture_status 查询。",
                {timeout(15, "等待保存完成的秒数，0 到 60")},
                stop_capture}),
        routed({"wait_diagnostic_events",
                "最多等待 30 秒的新诊断事件，不会阻塞窗口线程。",
                {after_id, timeout(5, "最长等待秒数，0 到 30"),
                 optional_text("session_id", "只等此会话的事件"), epoch},
                wait_diagnostic_events}),
        routed({"wait_events",
                "最多等待 30 秒某会话新的原始字节；一个数据块并不是一个协议包。",
                {after_id,
                 timeout(5, "最长等待秒数，0 到 30"),
                 optional_text("session_id", "只等此会话的事件"),
                 {"direction", ParamType::string, "方向：rx 或 tx", Json("rx")},
                 epoch},
                wait_events}),
        routed({"wait_for_bytes",
                "跨数据块匹配收到的原始字节；不推断数据包，也不推断请求与响应的对应关系。",
                {session_id,
                 text("expected_hex", "期望出现的十六进制字节"),
                 {"after_id", ParamType::integer, "从此事件编号之后开始匹配；为空时取当前最新位置",
                  Json(nullptr), true},
                 epoch,
                 timeout(5, "最长等待秒数，0 到 30")},
                wait_for_bytes}),
        routed(
            {"send_and_expect",
             "先记下接收游标，再原样发送，然后在另一会话上等待期望字节；结果只表示观察到的现象，不代表因果。",
             {text("send_session_id", "发送用的会话编号"), text("receive_session_id", "接收用的会话编号"),
              text("send_hex", "要发送的十六进制字节"), text("expected_hex", "期望收到的十六进制字节"),
              timeout(5, "发送与等待各自的最长秒数，0 到 30")},
             send_and_expect}),
    };
}

}  // namespace nv::mcp
