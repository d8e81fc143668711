#pragma once
// The machine's serial ports: listing, the port chooser's rows, probing many
// ports at once and opening a port with a session's settings.

#include "serial/port_busy.h"
#include "serial/serial_port.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace nv {

// One listed port. The USB fields are absent for ports that are not on USB.
struct PortInfo {
    QString device;       // "/dev/ttyUSB0"
    QString description;  // the USB product name; "" when the system gives none
    std::optional<int> vid;
    std::optional<int> pid;
    std::optional<QString> serial_number;
    std::optional<QString> location;  // USB port path and interface, e.g. "1-1.2:1.0"
};

struct DeviceEntry {
    QString device;
    QString description;
};

// One row of the port chooser.
struct PortChoice {
    QString device;
    QString description;
    PortState state = PortState::unknown;
};

using PortSet = QSet<QString>;
using PortStates = QHash<QString, PortState>;  // device -> last known state

// The serial ports under a sysfs tty class folder, sorted by device name.
// Virtual terminals and pseudo-terminals are left out, and so are UART slots
// that the kernel reserves without a UART behind them (type 0).
std::vector<PortInfo> sysfs_ports(const QString& tty_class_dir);
// The ports of /sys/class/tty, then every device named in KELDRIN_EXTRA_PORTS
// (paths separated by ':') that is not listed already.
std::vector<PortInfo> list_ports();
// Device and description of every port of list_ports(), in its order.
std::vector<DeviceEntry> enumerate_devices();

// Whether the text of a failed open tells of a port in use or refused.
bool is_busy_message(const QString& text);

// "ours" for a device in `ours`, else its cached state, else "unknown".
PortState state_of(const QString& device, const PortSet& ours, const PortStates& cache);

// One choice per listed device, in list order, without the missing ones.
std::vector<PortChoice> build_choices(const std::vector<DeviceEntry>& devices, const PortSet& ours,
                                      const PortStates& cache);

// Opens a port with a session's settings (see TermiosPort::open). Opens of
// the whole process are serialised; the busy test never waits for them.
std::unique_ptr<SerialPort> open_serial(const PortConfig& cfg);

// Probes many ports at once, one thread per port ("port-probe-" and the
// device), waiting at most `timeout` seconds in all. A probe that misses the
// deadline gives "unknown" and keeps running; its result serves the next scan.
// One thread uses a PortProbe at a time.
class PortProbe {
public:
    using Probe = std::function<PortState(const QString& device)>;

    explicit PortProbe(double timeout = 0.2, Probe probe = probe_free);
    ~PortProbe();
    PortProbe(const PortProbe&) = delete;
    PortProbe& operator=(const PortProbe&) = delete;

    // The state of every listed device that is not in `ours`.
    PortStates scan(const std::vector<DeviceEntry>& devices, const PortSet& ours);
    // Forgets every job, waiting for the probes that still run.
    void close();

    double timeout;

private:
    struct ProbeJob;
    using JobPtr = std::unique_ptr<ProbeJob>;

    JobPtr start_job(const QString& device);
    void retire(JobPtr job);
    void reap();

    Probe _probe;
    std::map<QString, JobPtr> _jobs;  // device -> its probe, kept across scans until read
    std::vector<JobPtr> _retired;     // forgotten jobs whose thread may still run
};

}  // namespace nv
