#pragma once
// The installer guard: both installed programs hold one named system mutex for
// their whole life, so that the installer can see that they run.

#include <memory>

namespace nv {

// Holds the guard until destroyed; empty where the system has no such guard.
class InstallGuard {
public:
    InstallGuard() = default;
    explicit InstallGuard(void* handle);
    ~InstallGuard();
    InstallGuard(InstallGuard&&) noexcept;
    InstallGuard& operator=(InstallGuard&&) noexcept;
    InstallGuard(const InstallGuard&) = delete;
    InstallGuard& operator=(const InstallGuard&) = delete;

    bool held() const { return _handle != nullptr; }

private:
    void release();
    void* _handle = nullptr;
};

// On Windows creates or opens the mutex "NorvaneInstallerGuard" (an existing
// one is shared, never a failure); elsewhere answers an empty guard. Throws
// std::system_error "Norvane installation guard unavailable" with the system's
// error code when no handle can be had.
InstallGuard hold_install_mutex();

}  // namespace nv
