#pragma once
// The JSON-RPC side of the MCP server: the lifecycle methods, tools/list and
// tools/call over a ToolTable. Tool calls run on threads of their own so that
// pings and cancellations are answered while a tool waits.

#include "mcp_tool_table.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nv::mcp {

// Protocol versions this server speaks, newest first.
inline const std::vector<std::string> PROTOCOL_VERSIONS = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                           "2024-11-05"};

struct ServerInfo {
    std::string name = "Norvane";
    std::string version;
};

class Server {
public:
    using Writer = std::function<void(const std::string& line)>;
    // Tool calls running at once; further calls are answered with an error
    // result at once, so a flood of calls cannot make a thread each.
    static constexpr size_t MAX_CALLS = 64;

    Server(const ToolTable& tools, ServerInfo info, Writer write);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Handles one incoming line; tool calls are started and answered later.
    void handle_line(const std::string& line);
    // Answers a line that was too long to read.
    void handle_oversized_line();
    // Cancels the calls still running and waits for their threads.
    void finish();
    // Cancels the calls still running and waits up to `grace` for them;
    // false when some still run (their threads stay until finish()).
    bool finish_within(std::chrono::milliseconds grace);

    std::string protocol_version() const;

private:
    struct Running {
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void _dispatch(const Json& message);
    void _start_call(const Json& id, const Json& params);
    void _run_call(const Json& id, const Tool* tool, Json args, std::shared_ptr<std::atomic<bool>> cancelled);
    Json _initialize(const Json& params);
    void _cancel(const Json& params);
    void _reap_finished();
    void _answer_busy(const Json& id);
    void _send_result(const Json& id, Json result);
    void _send_error(const Json& id, int code, const std::string& message);

    const ToolTable& _tools;
    ServerInfo _info;
    Writer _write;
    mutable std::mutex _lock;
    std::string _version;
    std::map<std::string, Running> _running;  // by the request id's JSON text
};

// Serves the MCP protocol on standard input and output until the input ends.
int serve_stdio(const ToolTable& tools, ServerInfo info);

}  // namespace nv::mcp
