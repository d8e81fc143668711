// What the preferences dialog needs of the window beyond its look: the
// reader's wheel-zoom state and the dialog itself.
#include "ui/window/main_window.h"

#include "ui/appearance/motion.h"

namespace nv {

void MainWindow::reset_wheel_zoom() { _wheel_zoom_state.reset(); }

void MainWindow::open_settings()
{
    try {
        _system_motion = windows_animations_enabled();
        SettingsDialog dialog(*this, this);
        dialog.exec();
    } catch (const std::exception& failure) {
        show_banner(QString::fromUtf8(failure.what()));
    }
}

}  // namespace nv
