#include <QtGlobal>

#ifdef Q_OS_WIN
#include "installer_guard.h"

#include <windows.h>

#include <system_error>

namespace nv {

void InstallGuard::release()
{
    if (_handle)
        CloseHandle(static_cast<HANDLE>(_handle));
    _handle = nullptr;
}

InstallGuard hold_install_mutex()
{
    // Not initially owned: the installer only asks whether the name exists, so
    // every running program may hold a handle to the same mutex.
    HANDLE handle = CreateMutexW(nullptr, FALSE, L"NorvaneInstallerGuard");
    if (!handle)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "Norvane installation guard unavailable");
    return InstallGuard(handle);
}

}  // namespace nv
#endif
