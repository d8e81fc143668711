// Entry of NorvaneMCP. Only the command line is in place in this build: the MCP
// server and the port probe come with the serial runtime and the agent pipe.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool serve = argc == 1;
    const bool probe = argc == 3 && std::strcmp(argv[1], "--port-probe") == 0;
    if (!serve && !probe) {
        std::fprintf(stderr, "usage: NorvaneMCP [--port-probe DEVICE]\n");
        return 2;
    }
    std::fprintf(stderr, "NorvaneMCP %s: the %s is not built yet.\n", NORVANE_VERSION,
                 serve ? "MCP server" : "port probe");
    return 1;
}
