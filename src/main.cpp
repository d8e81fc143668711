// Entry of Norvane. The serial runtime, the agent service and the window are
// not part of this build yet; the program says so instead of pretending to run.
#include "serial/port_process.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // A port process started by an instance serves its port and nothing else.
    if (const std::optional<int> code = nv::port_process_main(argc, argv))
        return *code;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Norvane %s\n", NORVANE_VERSION);
            return 0;
        }
    }
    std::fprintf(stderr,
                 "Norvane %s: this build holds the data core only; the serial runtime, the agent "
                 "service and the window are not built yet.\n",
                 NORVANE_VERSION);
    return 1;
}
