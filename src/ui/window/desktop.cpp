#include "ui/window/desktop.h"

#include "paths.h"
#include "ui/appearance/icons.h"
#include "ui/window/main_window.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QStyleFactory>

namespace nv {

bool display_reachable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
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
