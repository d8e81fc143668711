#pragma once
// The port process: the program started by an instance with a hidden first
// argument, owning one port. It runs a SerialWorker over the port, takes
// commands from fd 0 and sends every event to fd 1 (port_wire.h), and ends
// after its "closed". It builds no window object.

#include "serial/serial_port.h"

#include <optional>

namespace nv {

// The hidden first argument; the port settings follow as one line of JSON.
inline constexpr const char* PORT_PROCESS_ARG = "--nv-port-process";
inline constexpr const char* PORT_PROCESS_NAME = "uart-serial";

// The program's entry calls this before anything else: the exit code when
// the arguments start a port process (which has then served its port), else
// nullopt.
std::optional<int> port_process_main(int argc, char** argv);

// Serves the port with commands from `command_fd` and events to `event_fd`
// until the worker ends; closes both. Returns the exit code.
int serve_port(const PortConfig& cfg, int command_fd, int event_fd);

}  // namespace nv
