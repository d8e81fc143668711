// The window's side of the capture control: it places the Capture button in
// the top bar and serves the control, its dialogs and the review windows.
#include "ui/capture/capture_ui.h"
#include "ui/widgets/buttons.h"
#include "ui/window/main_window.h"

#include <QHBoxLayout>

namespace nv {

ChromeButton* MainWindow::_build_capture()
{
    _capture = new CaptureController(*this);
    return _capture->button();
}

std::shared_ptr<CaptureSource> MainWindow::capture_source(const QString& sid)
{
    SerialProcessWorker* worker = _state.workers.find(sid);
    // Borrowed: the engine keeps a worker alive while an unfinished task lists it.
    return worker ? std::shared_ptr<CaptureSource>(worker, [](CaptureSource*) {}) : nullptr;
}

QWidget* MainWindow::top_more() const { return _tree.top_more; }

}  // namespace nv
