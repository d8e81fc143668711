#pragma once
// The MCP tools that read capture files themselves: summary, pages, search,
// one event's bytes, cursor pages, time lookup and exports. They need no
// running instance, take no instance id and send no pipe request; each call
// opens its own reader and closes it before answering.

#include "mcp/mcp_tool_table.h"

#include <vector>

namespace nv::mcp {

// capture_summary, capture_page, capture_search, capture_event_bytes,
// capture_events, capture_seek_time and export_capture, in that order.
std::vector<Tool> capture_file_tools();

}  // namespace nv::mcp
