/*
 * Gathers the forwarding, waiting and capture-file tools, then fills the table by walking
 * TOOL_ORDER, which alone sets the order.
 */
#include "mcp_catalogue.h"

#include "mcp/mcp_capture_tools.h"
#include "mcp/mcp_tools.h"
#include "mcp/mcp_wait_tools.h"

#include <algorithm>
#include <stdexcept>

namespace nv::mcp {

ToolTable norvane_tools()
{
    std::vector<Tool> made = forwarding_tools();
    for (auto* more : {&waiting_tools, &capture_file_tools}) {
        for (Tool& tool : (*more)())
            made.push_back(std::move(tool));
    }
    ToolTable table;
    for (const std::string_view name : TOOL_ORDER) {
        const auto found = std::find_if(made.begin(), made.end(),
                                        [&](const Tool& t) { return t.name == name; });
        // A listed name without a tool is an error; a tool that is not listed is dropped silently.
        if (found == made.end())
            throw std::logic_error("no tool named " + std::string(name));
        table.add(std::move(*found));
    }
    return table;
}

}  // namespace nv::mcp
