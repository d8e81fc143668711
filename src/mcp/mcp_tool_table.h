#pragma once
// The declarative table of MCP tools: each tool is a name, a description, a
// parameter list and a function. The table writes the input schemas, checks
// and completes arguments, and runs a tool; it knows nothing of JSON-RPC.

#include "json_form.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace nv::mcp {

enum class ParamType { string, integer, number, boolean, array, object };

struct Param {
    std::string name{};
    ParamType type = ParamType::string;
    std::string description{};
    std::optional<Json> default_value{};  // none: the parameter is required
    bool nullable = false;                // null is accepted besides the type
    std::optional<ParamType> items{};     // the type of an array's elements
};

// What a running tool may know of its call: whether the client cancelled it
// and which instance it addresses. One per call, never shared between calls.
class ToolCall {
public:
    explicit ToolCall(std::shared_ptr<std::atomic<bool>> cancelled = {});

    bool cancelled() const;
    // Sleeps up to `duration`, waking early when the call is cancelled;
    // false when it was.
    bool sleep_for(std::chrono::milliseconds duration) const;

    std::string target_instance = "main";

private:
    std::shared_ptr<std::atomic<bool>> _cancelled;
};

using ToolFunction = std::function<Json(const Json& args, ToolCall& call)>;

struct Tool {
    std::string name;
    std::string description;
    std::vector<Param> params;
    ToolFunction run;
};

// A failure of the framework rather than of the tool: bad arguments, or a
// tool that threw. It becomes a result flagged as an error.
struct ToolFailure {
    std::string message;
};

class ToolTable {
public:
    void add(Tool tool);
    const Tool* find(const std::string& name) const;
    const std::vector<Tool>& tools() const { return _tools; }

    // {"name", "description", "inputSchema"} of every tool, in table order.
    Json list() const;
    static Json input_schema(const Tool& tool);

    // The arguments checked against the declared types, with defaults filled
    // in and unknown names dropped; a ToolFailure when they do not fit.
    static std::variant<Json, ToolFailure> complete_arguments(const Tool& tool, const Json& args);

    // Runs a tool with completed arguments; a thrown exception becomes a ToolFailure.
    static std::variant<Json, ToolFailure> call(const Tool& tool, const Json& args, ToolCall& call);

private:
    std::vector<Tool> _tools;
};

}  // namespace nv::mcp
