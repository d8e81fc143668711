#pragma once
// What the windowed program adds to an instance's start: a widget application
// where a display can be reached, and the factory of its main window.

#include "agent/agent_runtime.h"

#include <QCoreApplication>

#include <memory>

namespace nv {

// DISPLAY or WAYLAND_DISPLAY names a display that answers: an X server
// that accepts this client, or a Wayland compositor listening on its socket.
// A platform named in QT_QPA_PLATFORM other than those two is taken as
// reachable once either variable is set.
bool display_reachable();

// A QApplication (Fusion style, the product icon, never quitting when its
// last window closes) when a display is reachable, else a QCoreApplication,
// so the instance runs headless and showing the window answers its error.
// The offscreen platform is never chosen here: an invisible window would
// count as shown and keep the instance from its idle quit. The application
// gets the program name alone.
std::unique_ptr<QCoreApplication> make_application(char* program);

// Makes the main window while the application shows widgets, else nothing:
// the runtime then refuses to show a window with its own clear text.
WindowFactory main_window_factory();

}  // namespace nv
