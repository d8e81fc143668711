#pragma once
// The busy test of one port, which the port-probe child runs on its own.
//
// It never opens a device: opening a tty raises DTR and RTS, which resets
// many boards. It looks for another process holding the device and for a
// UUCP lock file instead.

#include <QString>

#include <functional>
#include <iosfwd>

namespace nv {

enum class PortState {
    ours,     // this instance has the port open; never probed
    free,     // nobody else holds it
    busy,     // another process holds it, a lock file names a live process, or access is denied
    missing,  // the device node does not exist
    unknown,  // no answer in time, or the probe failed
};

// "ours", "free", "busy", "missing" or "unknown".
QString state_text(PortState state);

// "ours", "free", "busy", "missing" or "unknown".
QString state_text(PortState state);

// The busy test, in the calling thread: "missing", "busy" or "free".
PortState probe_free(const QString& device);

// probe(device), or "unknown" when the probe throws.
PortState probe_or_unknown(const std::function<PortState(const QString&)>& probe, const QString& device);

// Answers every line read from `in` with one line: probe_free of the device,
// or "unknown" when the probe fails. Returns when `in` ends.
void serve_probe(const QString& device, std::istream& in, std::ostream& out);

}  // namespace nv
