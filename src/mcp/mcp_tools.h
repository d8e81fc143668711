#pragma once
// The tools of NorvaneMCP: routing to an instance, the two forwarding
// procedures, and the table of tools that forward one pipe request.

#include "mcp/mcp_tool_table.h"

#include <QString>

#include <vector>

namespace nv::mcp {

// "main", or a numbered instance in canonical decimal from "2" to "999".
bool is_instance_id(const std::string& id);

// Forwards one request to the call's target instance. `call_command` may start
// the main instance when nothing runs at all; `call_existing` never starts
// anything. Connection failures become answers ("instance_not_running",
// "target_selection_required", "desktop_user_mismatch", "app_unavailable").
Json call_command(const ToolCall& call, const QString& command, const Json& args);
Json call_existing(const ToolCall& call, const QString& command, const Json& args);

// A routed tool: instance_id is added to its parameters; the call's target is
// set for the body (and restored after), and "instance_id" joins the answer.
Tool routed(Tool tool);

// list_instances, diagnose_environment and the tools that forward one request.
std::vector<Tool> forwarding_tools();

}  // namespace nv::mcp
