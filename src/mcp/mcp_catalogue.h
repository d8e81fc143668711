#pragma once
// The 36 tools of NorvaneMCP in the order the server lists them.

#include "mcp/mcp_tool_table.h"

#include <array>
#include <string_view>

namespace nv::mcp {

inline constexpr std::array<std::string_view, 36> TOOL_ORDER{
    "list_instances",
    "app_status",
    "diagnose_environment",
    "list_ports",
    "get_session_config",
    "update_session_config",
    "ensure_session",
    "release_session",
    "create_session",
    "connect_session",
    "disconnect_session",
    "send_input",
    "send_raw",
    "get_send_status",
    "start_send_series",
    "get_send_series_status",
    "cancel_send_series",
    "start_capture",
    "get_capture_status",
    "stop_capture",
    "capture_summary",
    "capture_page",
    "capture_search",
    "capture_event_bytes",
    "capture_events",
    "capture_seek_time",
    "export_capture",
    "read_events",
    "read_diagnostic_events",
    "wait_diagnostic_events",
    "wait_events",
    "wait_for_bytes",
    "send_and_expect",
    "read_records",
    "read_record_range",
    "focus_session",
};

// Every tool, forwarding, waiting and capture-file, in TOOL_ORDER.
ToolTable norvane_tools();

}  // namespace nv::mcp
