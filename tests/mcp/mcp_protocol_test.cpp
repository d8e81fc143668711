/*
 * Tests the protocol server inside the test process: request lines go in through handle_line() and
 * output lines come back through a callback into an Outbox, where tests look answers up by id.
 * Tool calls may still be running when handle_line() returns, so the Outbox is locked and its
 * lookups wait with a timeout. finish() is called where a test needs running calls to be over
 * before it goes on. The last test covers LineReader alone, over a pipe.
 */
#include "mcp/mcp_protocol.h"
#include "mcp/mcp_transport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fcntl.h>
#include <unistd.h>

namespace nv::mcp {
namespace {

using namespace std::chrono_literals;

// Collects the server's output lines and lets a test wait for them.
class Outbox {
public:
    // Serves as the server's output callback. Answers can arrive while a test is waiting, so the
    // line is added under the lock and every waiter is woken to look again.
    void write(const std::string& line)
    {
        std::lock_guard guard(_lock);
        _lines.push_back(line);
        _changed.notify_all();
    }
    // The first message answering `id`, waiting up to `timeout`.
    Json answer(const Json& id, std::chrono::milliseconds timeout = 2s)
    {
        std::unique_lock guard(_lock);
        // Stays null when the wait times out, which is how tests recognise that no answer came.
        Json found;
        // The condition is tested before the first wait, so an answer written earlier is found at
        // once. Each wake-up scans from the oldest line, so if an id were used twice the earlier
        // answer would win.
        _changed.wait_for(guard, timeout, [&] {
            for (const std::string& line : _lines) {
                const Json message = Json::parse(line);
                // The contains() test comes first because reading a missing key of a const object
                // is not allowed. It also keeps a message without an id apart from one whose id is
                // null.
                if (message.contains("id") && message["id"] == id) {
                    found = message;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // The latest message written.
    Json last()
    {
        std::lock_guard guard(_lock);
        return _lines.empty() ? Json() : Json::parse(_lines.back());
    }
    std::size_t size()
    {
        std::lock_guard guard(_lock);
        return _lines.size();
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<std::string> _lines;
};

// Three tools for three behaviours: echo returns the arguments as the server passed them on, wait
// lasts until its time is up or it is cancelled, and boom throws. Tests rely on this order and on
// the parameter defaults.
ToolTable sample_tools()
{
    ToolTable table;
    // Only `text` has no default, which makes it the one required parameter. `key` also accepts
    // null, and `tags` takes strings as its elements.
    table.add({"echo",
               "回显参数",
               {{"text", ParamType::string, "要回显的文本"},
                {"count", ParamType::integer, "次数", Json(1)},
                {"key", ParamType::string, "可选键", Json(nullptr), true},
                {"tags", ParamType::array, "标签", Json::array(), false, ParamType::string}},
               [](const Json& args, ToolCall& call) {
                   return Json{{"ok", true}, {"args", args}, {"instance_id", call.target_instance}};
               }});
    table.add({"wait",
               "等待直到取消",
               {{"seconds", ParamType::number, "秒数", Json(5.0)}},
               [](const Json& args, ToolCall& call) {
                   // Seconds become whole milliseconds, so the default 5.0 gives 5000 and
                   // fractions of a millisecond are cut off.
                   const auto ms = std::chrono::milliseconds(
                       static_cast<int>(args["seconds"].get<double>() * 1000));
                   const bool finished = call.sleep_for(ms);
                   return Json{{"ok", finished}};
               }});
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void.
    table.add({"boom", "总是失败", {}, [](const Json&, ToolCall&) -> Json {
                   throw std::runtime_error("it broke");
               }});
    return table;
}

class McpServer : public ::testing::Test {
protected:
    McpServer() : server(tools, {"Norvane", "1.2.3"}, [this](const std::string& l) { out.write(l); }) {}

    // Sends one request and waits for its answer with the Outbox's default of 2 s; null means none
    // came. It blocks, so a call meant to stay pending is sent with handle_line() directly.
    Json request(int id, const std::string& method, Json params = Json::object())
    {
        server.handle_line(
            Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
        return out.answer(id);
    }
    Json call(int id, const std::string& name, Json args)
    {
        return request(id, "tools/call", {{"name", name}, {"arguments", args}});
    }

    // The order of these members matters: the server is built from `tools` and writes to `out`, so
    // it is declared last, constructed last and destroyed first.
    ToolTable tools = sample_tools();
    Outbox out;
    Server server;
};

TEST_F(McpServer, InitializeNegotiatesTheVersion)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2025-06-18", "2025-06-18"}, {"2024-11-05", "2024-11-05"}, {"2025-11-25", "2025-11-25"},
        {"1999-01-01", "2025-11-25"}, {"", "2025-11-25"},
    };
    // Each case needs a fresh id because the Outbox keeps old answers and would return the first
    // match.
    int id = 1;
    for (const auto& [asked, given] : cases) {
        const Json answer = request(id++, "initialize",
                                    {{"protocolVersion", asked}, {"capabilities", Json::object()}});
        const Json& result = answer["result"];
        // A version from the list is echoed back; an unknown or empty one is answered with
        // 2025-11-25.
        EXPECT_EQ(result["protocolVersion"], given) << asked;
        EXPECT_EQ(result["capabilities"], Json::parse(R"({"tools": {"listChanged": false}})"));
        EXPECT_EQ(result["serverInfo"], Json::parse(R"({"name": "Norvane", "version": "1.2.3"})"));
    }
}

TEST_F(McpServer, ToolsListGivesSchemasInTableOrder)
{
    const Json tools_list = request(1, "tools/list")["result"]["tools"];
    // Stops the test here on a wrong count, before the entries are indexed.
    ASSERT_EQ(tools_list.size(), 3u);
    EXPECT_EQ(tools_list[0]["name"], "echo");
    EXPECT_EQ(tools_list[1]["name"], "wait");
    const Json schema = tools_list[0]["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["required"], Json::array({"text"}));
    EXPECT_EQ(schema["properties"]["count"]["type"], "integer");
    EXPECT_EQ(schema["properties"]["count"]["default"], 1);
    EXPECT_EQ(schema["properties"]["key"]["anyOf"], Json::parse(R"([{"type": "string"}, {"type": "null"}])"));
    // With no required parameter the key is left out altogether, not given as an empty array.
    EXPECT_FALSE(tools_list[1]["inputSchema"].contains("required"));
    EXPECT_EQ(schema["properties"]["tags"]["items"], Json::parse(R"({"type": "string"})"));
}

TEST_F(McpServer, ToolCallFillsDefaultsAndAnswersWithTheJsonText)
{
    request(1, "initialize", {{"protocolVersion", "2025-06-18"}});
    // 3.0 is accepted for the integer since it is whole, `extra` is dropped, and the absent `key`
    // and `tags` are filled with null and an empty array.
    const Json result = call(2, "echo", {{"text", "中"}, {"count", 3.0}, {"extra", 1}})["result"];
    const Json expected = Json::parse(
        R"({"ok": true, "args": {"text": "中", "count": 3, "key": null, "tags": []}, "instance_id": "main"})");
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(Json::parse(result["content"][0]["text"].get<std::string>()), expected);
    EXPECT_EQ(result["structuredContent"], expected);
}

TEST_F(McpServer, StructuredContentOnlyForVersionsThatKnowIt)
{
    // The version agreed here decides the shape of later results: the same echo call under
    // 2025-06-18 does carry structuredContent.
    request(1, "initialize", {{"protocolVersion", "2025-03-26"}});
    EXPECT_FALSE(call(2, "echo", {{"text", "a"}})["result"].contains("structuredContent"));
}

// These failures arrive as a normal result with isError set, not as a JSON-RPC error, and the text
// says what went wrong.
TEST_F(McpServer, BadArgumentsAndThrowingToolsAreErrorResults)
{
    const Json cases[] = {
        Json::object(),                       // required text missing
        {{"text", 5}},                        // wrong type
        {{"text", "a"}, {"count", 1.5}},      // not a whole number
        {{"text", "a"}, {"count", true}},     // a boolean is not an integer
        {{"text", nullptr}},                  // null where it is not allowed
        {{"text", "a"}, {"tags", {"x", 1}}},  // an element of the wrong type
    };
    int id = 10;
    for (const Json& args : cases) {
        const Json result = call(id++, "echo", args)["result"];
        EXPECT_EQ(result["isError"], true) << args.dump();
        EXPECT_FALSE(result["content"][0]["text"].get<std::string>().empty());
    }
    const Json boom = call(id++, "boom", Json::object())["result"];
    EXPECT_EQ(boom["isError"], true);
    EXPECT_NE(boom["content"][0]["text"].get<std::string>().find("it broke"), std::string::npos);
}

TEST_F(McpServer, ProtocolErrors)
{
    server.handle_line("{not json");
    // The id cannot be read from a line that does not parse, so the error carries a null id.
    EXPECT_EQ(out.answer(nullptr)["error"]["code"], -32700);
    EXPECT_EQ(request(1, "no/such/method")["error"]["code"], -32601);
    // An unknown tool is a protocol error, unlike bad arguments to a known tool, which give an
    // error result.
    EXPECT_EQ(call(2, "no_such_tool", Json::object())["error"]["code"], -32602);
    server.handle_line(R"({"jsonrpc": "2.0", "id": 3, "params": {}})");
    EXPECT_EQ(out.answer(3)["error"]["code"], -32600);
    EXPECT_EQ(request(4, "ping")["result"], Json::object());
    // Neither a notification nor a blank line may produce output, so the line count has to stay
    // the same.
    const std::size_t before = out.size();
    server.handle_line(R"({"jsonrpc": "2.0", "method": "notifications/initialized"})");
    server.handle_line("   ");
    EXPECT_EQ(out.size(), before);
}

TEST_F(McpServer, WaitingCallDoesNotBlockPingsAndCanBeCancelled)
{
    server.handle_line(
        R"({"jsonrpc": "2.0", "id": 7, "method": "tools/call", "params": {"name": "wait", "arguments": {"seconds": 30}}})");
    // Call 7 would sleep for 30 s; an answer to this ping within 2 s shows that it does not hold
    // up the input.
    EXPECT_EQ(request(8, "ping")["result"], Json::object());
    server.handle_line(
        R"({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": 7}})");
    server.finish();  // returns promptly only because the call saw its cancellation
    EXPECT_TRUE(out.answer(7, 100ms).is_null());  // a cancelled request gets no answer
}

TEST_F(McpServer, MessagesThatAreNotJsonRpcTwoAreInvalidRequests)
{
    struct Case {
        const char* line;
        Json id;  // the id the error names
    };
    const Case cases[] = {
        {R"({"id": 1, "method": "ping"})", 1},
        {R"({"jsonrpc": "1.0", "id": 2, "method": "ping"})", 2},
        {R"({"jsonrpc": 2.0, "id": 3, "method": "ping"})", 3},
        {R"({"jsonrpc": "2.0 ", "id": "four", "method": "ping"})", "four"},
        {R"({"jsonrpc": null, "id": 5, "method": "tools/call", "params": {"name": "echo", "arguments": {"text": "x"}}})",
         5},
        {R"({"id": 6, "method": "initialize", "params": {"protocolVersion": "2024-11-05"}})", 6},
        {R"({"jsonrpc": "2", "id": 7.5, "method": "ping"})", nullptr},
        {R"({"method": "notifications/initialized"})", nullptr},
        {R"([{"jsonrpc": "2.0", "id": 8, "method": "ping"}])", nullptr},
    };
    // A whole number or a string is returned as the id. The fractional 7.5, a missing id and a
    // batch array all give null.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::size_t before = out.size();
        server.handle_line(c.line);
        // Exactly one line must be there as soon as handle_line() returns, which also makes last()
        // the answer to this case.
        ASSERT_EQ(out.size(), before + 1);
        const Json answer = out.last();
        EXPECT_EQ(answer["jsonrpc"], "2.0");
        EXPECT_EQ(answer["id"], c.id);
        EXPECT_EQ(answer["error"]["code"], -32600);
        EXPECT_FALSE(answer.contains("result"));
    }
    EXPECT_EQ(server.protocol_version(), "2025-11-25") << "the refused initialize changed nothing";
    EXPECT_EQ(request(9, "ping")["result"], Json::object());
}

// Holds its calls until released, counting how many run at once.
struct Gate {
    // Guards `running` and `open`; `changed` is notified when a call starts and when the gate
    // opens.
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    bool open = false;
};

TEST(McpServerBound, CallsBeyondTheBoundAreAnsweredAtOnceWithAnErrorResult)
{
    // Shared ownership keeps the gate alive for as long as the tool's closure holds it.
    const auto gate = std::make_shared<Gate>();
    ToolTable tools;
    tools.add({"hold", "等到放行", {}, [gate](const Json&, ToolCall& call) {
                   std::unique_lock guard(gate->lock);
                   ++gate->running;
                   gate->changed.notify_all();
                   // Waiting releases the lock, so further calls can enter and be counted while
                   // this one is held.
                   gate->changed.wait(guard, [&] { return gate->open || call.cancelled(); });
                   --gate->running;
                   return Json{{"ok", true}};
               }});
    Outbox out;
    Server server(tools, {"Norvane", "1"}, [&out](const std::string& line) { out.write(line); });
    const auto call = [&](int id) {
        server.handle_line(
            Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", "hold"}}}}
                .dump());
    };
    const int extra = 10;
    const int total = static_cast<int>(Server::MAX_CALLS) + extra;
    // The first MAX_CALLS ids take all the places and the last ten find none. Were the bound 8,
    // ids 1 to 8 would be held and 9 to 18 refused.
    for (int id = 1; id <= total; ++id)
        call(id);
    // The gate is still shut here, so these answers cannot depend on a held call finishing.
    for (int id = total - extra + 1; id <= total; ++id) {
        const Json refused = out.answer(id)["result"];
        EXPECT_EQ(refused["isError"], true) << id;
        const Json text = Json::parse(refused["content"][0]["text"].get<std::string>());
        EXPECT_EQ(text["error"], "too_many_calls") << id;
        EXPECT_FALSE(text["message"].get<std::string>().empty());
    }
    {
        // Waits until all admitted calls are inside the tool together, which shows that the full
        // bound really runs at once. `open` is then set under the same lock, so no waiting call
        // can miss the change.
        std::unique_lock guard(gate->lock);
        EXPECT_TRUE(gate->changed.wait_for(
            guard, 20s, [&] { return gate->running == static_cast<int>(Server::MAX_CALLS); }));
        gate->open = true;
    }
    gate->changed.notify_all();
    for (int id = 1; id <= total - extra; ++id)
        EXPECT_EQ(out.answer(id, 20s)["result"]["isError"], false) << id;
    // Finished calls free their places.
    call(total + 1);
    EXPECT_EQ(out.answer(total + 1, 20s)["result"]["isError"], false);
    server.finish();
}

TEST(McpTransport, LinesAcrossReadsAndOversizedLines)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string input = "first\r\nsecond\n" + std::string(100, 'x') + "\nthird";
    // The 120 bytes fit into the pipe's buffer, so this write completes although nothing reads
    // yet.
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Closing the write end gives the reader its end of input; otherwise it would keep waiting for
    // more after "third".
    close(fds[1]);
    // The limit is 50, so the line of 100 characters exceeds it while the others stay well below.
    LineReader reader(fds[0], 50);
    const auto a = reader.next();
    const auto b = reader.next();
    const auto c = reader.next();
    const auto d = reader.next();
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a->text, "first");
    EXPECT_EQ(b->text, "second");
    // An oversized line still counts as one entry, only flagged, and reading resumes with the line
    // after it.
    EXPECT_TRUE(c->too_long);
    // The last line is delivered even without a newline; after it next() returns nothing.
    EXPECT_EQ(d->text, "third");
    EXPECT_FALSE(reader.next());
    close(fds[0]);
}

}  // namespace
}  // namespace nv::mcp
