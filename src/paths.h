#pragma once
// Where the programs find their resources, each other and the user's data.
// Every function reads the environment afresh, so a variable set for a
// numbered instance applies to everything that follows in the process and in
// the processes it starts. Nothing here creates a file or folder.

#include <QString>
#include <QStringList>

namespace nv {

// The program version, set by the build.
inline constexpr char APP_VERSION[] = NORVANE_VERSION;

// The folder under which "assets" holds the icons and fonts: KELDRIN_ROOT; else
// the program folder when the resources are installed beside the program; else
// the root of the source tree the program was built from.
QString project_root();
// The folder of the running program file, links resolved. Both programs live
// there side by side and start each other with it as working folder.
QString program_root();
// The program followed by its arguments: a headless background instance.
QStringList background_command();
// The program followed by its arguments: the port-probe child of one device.
QStringList port_probe_command(const QString& device);
// KELDRIN_FONTS; else "assets/fonts" under the resource root.
QString font_dir();
// KELDRIN_HOME; else "Keldrin" in APPDATA; else ".keldrin" in the home folder.
QString data_home();
// KELDRIN_SHARED_HOME; else data_home(). The profile and the numbered
// instances' folders live there.
QString shared_home();
// "workspace.json" in the data home.
QString workspace_file();

// An environment variable's value; empty when it is unset or set to empty text.
QString env_value(const char* name);

}  // namespace nv
