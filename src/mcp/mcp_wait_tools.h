#pragma once
// The tools that start an operation or take a cursor, then poll the instance
// until an outcome, an error or their deadline.

#include "mcp/mcp_tool_table.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace nv::mcp {

// Expected bytes as agents give them: two hex digits a byte, either case, ASCII
// white space allowed between bytes. Nullopt when the text does not read so.
std::optional<QByteArray> parse_expected_hex(const std::string& text);

// connect_session, disconnect_session, send_input, send_raw, stop_capture,
// wait_diagnostic_events, wait_events, wait_for_bytes and send_and_expect; routed.
std::vector<Tool> waiting_tools();

}  // namespace nv::mcp
