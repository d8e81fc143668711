// Entry of Norvane: a port process for an instance, or an instance itself.
#include "agent/instance_entry.h"
#include "installer_guard.h"
#include "serial/port_process.h"
#include "ui/window/desktop.h"

#include <csignal>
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
    // The installer guard is held for the whole life of the program.
    nv::InstallGuard guard;
    try {
        guard = nv::hold_install_mutex();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Norvane: %s\n", e.what());
        return nv::EXIT_FAILED;
    }
    // A client or port process that goes away ends writes with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The application: one that shows widgets where a display can be reached.
    const std::unique_ptr<QCoreApplication> app = nv::make_application(argv[0]);
    // The instance: its lock, a second start's hand-off, the runtime and the
    // pipe, and the main window unless the start is a background one.
    return nv::run_entry(argc, argv, nv::main_window_factory());
}
