/*
 * Picks folders and program files by falling through ordered choices, where an environment
 * variable set to empty text counts as unset. The results build on each other: program_file()
 * starts from program_root(), font_dir() from project_root(), and workspace_file() and
 * shared_home() from data_home(), so overriding one base moves what is derived from it.
 */
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace nv {

namespace {

#ifdef Q_OS_WIN
constexpr char EXE_SUFFIX[] = ".exe";
#else
constexpr char EXE_SUFFIX[] = "";
#endif

QString running_program_file()
{
    // Qt resolves the link itself; without an application object the kernel's
    // link to the running image does the same.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// The root of the source tree this program was built from.
QString source_root() { return QString::fromUtf8(NV_SOURCE_ROOT); }

QString program_file(const char* name)
{
    // With /opt/app as the program folder, "Norvane" becomes /opt/app/Norvane, or the same with
    // .exe on Windows.
    return QDir(program_root()).filePath(QString::fromLatin1(name) + QLatin1String(EXE_SUFFIX));
}

}  // namespace

QString env_value(const char* name) { return qEnvironmentVariable(name); }

QString project_root()
{
    if (const QString root = env_value("KELDRIN_ROOT"); !root.isEmpty())
        return root;
    const QString installed = program_root();
    // Only a folder named assets, or a link to one, selects the program folder; a plain file of
    // that name does not.
    if (QFileInfo(QDir(installed).filePath(QStringLiteral("assets"))).isDir())
        return installed;
    return QDir::cleanPath(source_root());
}

QString program_root() { return QFileInfo(running_program_file()).absolutePath(); }

QStringList background_command() { return {program_file("Norvane"), QStringLiteral("--agent-background")}; }

QStringList port_probe_command(const QString& device)
{
    return {program_file("NorvaneMCP"), QStringLiteral("--port-probe"), device};
}

QString font_dir()
{
    if (const QString fonts = env_value("KELDRIN_FONTS"); !fonts.isEmpty())
        return fonts;
    return QDir(project_root()).filePath(QStringLiteral("assets/fonts"));
}

QString data_home()
{
    if (const QString home = env_value("KELDRIN_HOME"); !home.isEmpty())
        return home;
    // Consulted on every platform, so where APPDATA is set it wins over the home folder.
    if (const QString appdata = env_value("APPDATA"); !appdata.isEmpty())
        return QDir(appdata).filePath(QStringLiteral("Keldrin"));
    return QDir(QDir::homePath()).filePath(QStringLiteral(".keldrin"));
}

QString shared_home()
{
    const QString shared = env_value("KELDRIN_SHARED_HOME");
    return shared.isEmpty() ? data_home() : shared;
}

QString workspace_file() { return QDir(data_home()).filePath(QStringLiteral("workspace.json")); }

}  // namespace nv
