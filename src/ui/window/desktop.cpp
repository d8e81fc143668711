#include "ui/window/desktop.h"

#include "paths.h"
#include "ui/appearance/icons.h"
#include "ui/window/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QStyleFactory>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace nv {

namespace {

// An X server that accepts this client: a DISPLAY left over from a closed
// session or a refused authorisation would make Qt end the program. The X
// client library is loaded only for the probe; without it Qt's own platform
// plugin cannot run either.
bool x11_accepts()
{
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (xcb == nullptr)
        return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto has_error = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool accepted = false;
    if (connect && has_error && disconnect) {
        // A failed connection is still an object to free.
        void* connection = connect(nullptr, nullptr);
        accepted = connection != nullptr && has_error(connection) == 0;
        if (connection != nullptr)
            disconnect(connection);
    }
    ::dlclose(xcb);
    return accepted;
}

// A Wayland compositor listening on the named socket.
bool wayland_listens()
{
    QString path = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (path.isEmpty())
        return false;
    if (!QDir::isAbsolutePath(path))
        path = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(path);
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.size() >= static_cast<int>(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return listening;
}

}  // namespace

bool display_reachable()
{
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!x11 && !wayland)
        return false;
    // A platform chosen by name that is neither of the two needs no probe.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(u';', 0, 0).trimmed();
    if (!platform.isEmpty() && !platform.startsWith(u"xcb") && !platform.startsWith(u"wayland"))
        return true;
    return (wayland && wayland_listens()) || (x11 && x11_accepts());
}

std::unique_ptr<QCoreApplication> make_application(char* program)
{
    // Qt keeps references to both for the application's whole life.
    static int argc = 1;
    static char* argv[] = {program, nullptr};
    if (!display_reachable())
        return std::make_unique<QCoreApplication>(argc, argv);
    // The desktop's theme plugin and a style override would change the look.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("QT_STYLE_OVERRIDE");
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QDir(icon_dir()).filePath(QStringLiteral("norvane-portrait-v1.png"))));
    return app;
}

WindowFactory main_window_factory()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return {};
    return [](AgentRuntime& runtime) -> std::unique_ptr<WindowHost> {
        return std::make_unique<MainWindow>(runtime);
    };
}

}  // namespace nv
