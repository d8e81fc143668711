/*
 * Speaks JSON-RPC over lines of text and runs tool calls beside the reading loop. serve_stdio()
 * feeds lines to the Server, which answers simple methods at once and gives each accepted
 * tools/call a thread of its own. A record in _running, keyed by request id, holds that thread
 * with a cancel flag and a done flag; _lock guards these records and the protocol version.
 * Finished threads are joined when the next readable message arrives or at the end of input.
 */
#include "mcp_protocol.h"

#include "mcp_transport.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace nv::mcp {

namespace {

// The error codes that JSON-RPC 2.0 reserves for these cases.
constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;

// How long calls still running when the input ends may take to end after
// their cancellation; the program ends without those that take longer.
constexpr std::chrono::milliseconds FINISH_GRACE(1000);

void warn(const std::string& text) { std::fprintf(stderr, "WARNING: %s\n", text.c_str()); }

// The id to answer a request with: null unless it is a string or an integer.
Json id_of(const Json& message)
{
    // The key must be known to exist before the const operator[] below may be used on it.
    if (!message.is_object() || !message.contains("id"))
        return nullptr;
    const Json& id = message["id"];
    return id.is_string() || id.is_number_integer() ? id : Json();
}

Json text_result(const Json& answer, bool error, bool structured)
{
    // The text form is present in every result built here; the structured copy is added for
    // clients whose version knows it, and not for errors.
    Json result = {{"content", Json::array({{{"type", "text"}, {"text", dump_line(answer)}}})}};
    if (structured && !error)
        result["structuredContent"] = answer;
    result["isError"] = error;
    return result;
}

// Versions are dates written year first with fixed widths, so comparing them as strings also
// orders them by time.
bool structured_content_allowed(const std::string& version)
{
    // Structured tool output arrived with the 2025-06-18 revision.
    return version >= "2025-06-18";
}

}  // namespace

Server::Server(const ToolTable& tools, ServerInfo info, Writer write)
    : _tools(tools), _info(std::move(info)), _write(std::move(write)), _version(PROTOCOL_VERSIONS.front())
{
}

// Call threads use this object, so they have to be joined before its members go.
Server::~Server() { finish(); }

std::string Server::protocol_version() const
{
    // Call threads read the version while the reading thread may be setting it.
    std::lock_guard guard(_lock);
    return _version;
}

void Server::handle_line(const std::string& line)
{
    // A blank line gets no answer, and counting "\r" as blank covers line ends of two characters.
    if (line.find_first_not_of(" \t\r") == std::string::npos)
        return;
    JsonReadError error;
    const auto message = parse_strict(line, &error, 128);
    if (!message) {
        warn("unreadable message: " + error.message);
        _send_error(nullptr, PARSE_ERROR, "Parse error");
        return;
    }
    // Done before dispatch, so that calls which have ended free their ids and no longer count
    // towards MAX_CALLS.
    _reap_finished();
    _dispatch(*message);
}

// The id in such a line was not read, so the error carries null.
void Server::handle_oversized_line() { _send_error(nullptr, PARSE_ERROR, "Parse error: message too long"); }

void Server::_dispatch(const Json& message)
{
    const bool version_2 = message.is_object() && message.contains("jsonrpc") && message["jsonrpc"] == "2.0";
    if (!version_2) {
        _send_error(id_of(message), INVALID_REQUEST, "Invalid Request: \"jsonrpc\" must be \"2.0\"");
        return;
    }
    if (!message.contains("method") || !message["method"].is_string()) {
        // A response from the client (it sends none we asked for) is ignored.
        if (message.contains("result") || message.contains("error"))
            return;
        _send_error(id_of(message), INVALID_REQUEST, "Invalid Request");
        return;
    }
    const std::string method = message["method"];
    const Json params = message.contains("params") ? message["params"] : Json::object();
    const bool is_request = message.contains("id");
    // Without an id the message is a notification and gets no answer, even for an unknown method.
    // An id that is present but null is refused further down instead.
    if (!is_request) {
        if (method == "notifications/cancelled")
            _cancel(params);
        return;  // notifications/initialized and every other notification need no answer
    }
    const Json& id = message["id"];
    if (!id.is_string() && !id.is_number_integer()) {
        _send_error(nullptr, INVALID_REQUEST, "Invalid Request: id must be a string or an integer");
        return;
    }
    if (method == "initialize")
        _send_result(id, _initialize(params));
    else if (method == "ping")
        _send_result(id, Json::object());
    else if (method == "tools/list")
        _send_result(id, {{"tools", _tools.list()}});
    else if (method == "tools/call")
        _start_call(id, params);
    else
        _send_error(id, METHOD_NOT_FOUND, "Method not found: " + method);
}

Json Server::_initialize(const Json& params)
{
    // A version that is not in the list is answered with the front entry, not with an error.
    std::string version = PROTOCOL_VERSIONS.front();
    if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
        const std::string asked = params["protocolVersion"];
        for (const std::string& known : PROTOCOL_VERSIONS) {
            if (known == asked)
                version = asked;
        }
    }
    {
        std::lock_guard guard(_lock);
        _version = version;
    }
    return {{"protocolVersion", version},
            {"capabilities", {{"tools", {{"listChanged", false}}}}},
            {"serverInfo", {{"name", _info.name}, {"version", _info.version}}}};
}

void Server::_start_call(const Json& id, const Json& params)
{
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
        _send_error(id, INVALID_PARAMS, "tools/call needs the name of a tool");
        return;
    }
    const std::string name = params["name"];
    // The call thread keeps this pointer, so the table must stay unchanged while calls run.
    const Tool* tool = _tools.find(name);
    if (!tool) {
        _send_error(id, INVALID_PARAMS, "Unknown tool: " + name);
        return;
    }
    Json args = params.contains("arguments") ? params["arguments"] : Json::object();
    // Both flags are shared by the record and the thread, because finish() drops the records
    // before it joins the threads.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Held until the record is stored, also while a refusal is written. The writer and
    // _answer_busy() must therefore not take this lock, as protocol_version() does.
    std::lock_guard guard(_lock);
    // The dumped form keeps the number 1 and the string "1" apart, as the latter retains its
    // quotes.
    const std::string key = id.dump();
    if (_running.count(key)) {
        // The id of a call still running cannot name a second one.
        _send_error(id, INVALID_REQUEST, "Request id already in use");
        return;
    }
    if (_running.size() >= MAX_CALLS) {
        _answer_busy(id);
        return;
    }
    std::thread thread;
    try {
        // The id is captured by copy, since the message it belongs to is gone once handle_line()
        // returns.
        thread = std::thread([this, id, tool, args = std::move(args), cancelled, done]() mutable {
            _run_call(id, tool, std::move(args), cancelled);
            done->store(true);
        });
    } catch (const std::system_error&) {
        _answer_busy(id);  // the system has no thread to spare
        return;
    }
    _running.emplace(key, Running{cancelled, std::move(thread), done});
}

void Server::_run_call(const Json& id, const Tool* tool, Json args,
                       std::shared_ptr<std::atomic<bool>> cancelled)
{
    ToolCall call(cancelled);
    auto completed = ToolTable::complete_arguments(*tool, args);
    std::variant<Json, ToolFailure> outcome = std::move(completed);
    if (std::holds_alternative<Json>(outcome))
        outcome = ToolTable::call(*tool, std::get<Json>(outcome), call);
    // Looked at after the tool has run; a cancel that arrives later than this no longer holds the
    // answer back.
    if (cancelled->load())
        return;  // a cancelled request gets no answer
    // Bad arguments and failed tools are reported as a tool result with isError, not as a JSON-RPC
    // error.
    if (const auto* failure = std::get_if<ToolFailure>(&outcome)) {
        Json result = {{"content", Json::array({{{"type", "text"}, {"text", failure->message}}})},
                       {"isError", true}};
        _send_result(id, std::move(result));
        return;
    }
    _send_result(id,
                 text_result(std::get<Json>(outcome), false, structured_content_allowed(protocol_version())));
}

void Server::_answer_busy(const Json& id)
{
    const Json answer = {{"ok", false},
                         {"error", "too_many_calls"},
                         {"message", "同时进行的工具调用已达上限（" + std::to_string(MAX_CALLS)
                                         + " 个），请等已有调用结束后再试"}};
    _send_result(id, text_result(answer, true, false));
}

void Server::_cancel(const Json& params)
{
    if (!params.is_object() || !params.contains("requestId"))
        return;
    // An id that is unknown or already reaped is ignored. Setting the flag does not stop the
    // thread; the tool has to notice it.
    std::lock_guard guard(_lock);
    const auto it = _running.find(params["requestId"].dump());
    if (it != _running.end())
        it->second.cancelled->store(true);
}

void Server::_reap_finished()
{
    std::vector<std::thread> finished;
    {
        std::lock_guard guard(_lock);
        for (auto it = _running.begin(); it != _running.end();) {
            if (it->second.done->load()) {
                finished.push_back(std::move(it->second.thread));
                it = _running.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined without the lock. The done flag is the last thing a call sets, so the wait is short.
    for (std::thread& thread : finished)
        thread.join();
}

bool Server::finish_within(std::chrono::milliseconds grace)
{
    {
        std::lock_guard guard(_lock);
        for (auto& [key, running] : _running)
            running.cancelled->store(true);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // Looks at least once, even with no grace, and then every 5 ms until the deadline.
    for (;;) {
        _reap_finished();
        {
            std::lock_guard guard(_lock);
            if (_running.empty())
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Server::finish()
{
    // Waits without a limit. The threads are moved out and the map cleared, so a second call finds
    // nothing to do.
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(_lock);
        for (auto& [key, running] : _running) {
            running.cancelled->store(true);
            threads.push_back(std::move(running.thread));
        }
        _running.clear();
    }
    // Joining under the lock could deadlock, since a call that is ending takes it in
    // protocol_version().
    for (std::thread& thread : threads)
        thread.join();
}

void Server::_send_result(const Json& id, Json result)
{
    // An indent of -1 keeps the message on one line, and invalid UTF-8 is replaced instead of
    // throwing. Call threads and the reading thread both come here, so the writer must bear
    // concurrent use.
    _write(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}.dump(
        -1, ' ', false, Json::error_handler_t::replace));
}

void Server::_send_error(const Json& id, int code, const std::string& message)
{
    _write(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}.dump(
        -1, ' ', false, Json::error_handler_t::replace));
}

int serve_stdio(const ToolTable& tools, ServerInfo info)
{
    // Declared before the server, so it is destroyed after the server has joined its threads.
    LineWriter out(STDOUT_FILENO);
    Server server(tools, std::move(info), [&out](const std::string& line) { out.write(line); });
    LineReader in(STDIN_FILENO);
    while (auto line = in.next()) {
        if (line->too_long)
            server.handle_oversized_line();
        else
            server.handle_line(line->text);
    }
    // The client is gone: a call that does not end soon after its cancel
    // (a pipe request waits for its reply) must not keep the program alive.
    if (!server.finish_within(FINISH_GRACE))
        std::_Exit(0);
    // No call is left at this point, so the server's destructor has nothing to wait for.
    return 0;
}

}  // namespace nv::mcp
