// Entry of NorvaneMCP: the MCP server on standard input and output, or the
// isolated busy probe of one port.

#include "installer_guard.h"
#include "mcp/mcp_catalogue.h"
#include "mcp/mcp_protocol.h"
#include "paths.h"
#include "serial/port_busy.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    // The installer guard is held for the whole life of the program.
    nv::InstallGuard guard;
    try {
        guard = nv::hold_install_mutex();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // A client that goes away must end writes with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (argc == 3 && std::strcmp(argv[1], "--port-probe") == 0) {
        nv::serve_probe(QString::fromLocal8Bit(argv[2]), std::cin, std::cout);
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: NorvaneMCP [--port-probe DEVICE]\n");
        return 2;
    }
    return nv::mcp::serve_stdio(nv::mcp::norvane_tools(), {"Norvane", nv::APP_VERSION});
}
