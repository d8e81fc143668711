#include "installer_guard.h"

#include <QtGlobal>

#include <utility>

namespace nv {

InstallGuard::InstallGuard(void* handle) : _handle(handle) {}

InstallGuard::~InstallGuard() { release(); }

InstallGuard::InstallGuard(InstallGuard&& other) noexcept : _handle(std::exchange(other._handle, nullptr)) {}

InstallGuard& InstallGuard::operator=(InstallGuard&& other) noexcept
{
    if (this != &other) {
        release();
        _handle = std::exchange(other._handle, nullptr);
    }
    return *this;
}

#ifndef Q_OS_WIN
// No installer watches running programs here: there is nothing to hold.
void InstallGuard::release() { _handle = nullptr; }

InstallGuard hold_install_mutex() { return InstallGuard(); }
#endif

}  // namespace nv
