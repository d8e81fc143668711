// How the main window looks and reads: the find field's icon, the native
// frame, and the reader's size by wheel.
#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/icons.h"
#include "ui/appearance/theme.h"
#include "ui/frame/window_frame.h"
#include "ui/widgets/direction_reader.h"
#include "ui/widgets/notices.h"
#include "ui/window/main_window.h"

#include <QCoreApplication>
#include <QLabel>
#include <QWheelEvent>

namespace nv {
namespace {

constexpr int ANGLE_STEP = 120;  // one wheel notch
constexpr int PIXEL_STEP = 40;   // the same distance on a pixel-reporting wheel

Qt::KeyboardModifier zoom_key(const QString& preference)
{
    if (preference == u"ctrl")
        return Qt::ControlModifier;
    if (preference == u"alt")
        return Qt::AltModifier;
    if (preference == u"shift")
        return Qt::ShiftModifier;
    return Qt::NoModifier;  // "off"
}

}  // namespace

std::optional<WheelZoom> wheel_zoom_step(const std::optional<WheelZoom>& state, bool pixel, int distance,
                                         bool phase_begins, bool phase_ends, int& steps)
{
    const int unit = pixel ? PIXEL_STEP : ANGLE_STEP;
    const int kept = state && state->pixel == pixel && !phase_begins ? state->remainder : 0;
    const int total = kept + distance;
    steps = total / unit;  // toward zero
    if (phase_ends)
        return std::nullopt;
    return WheelZoom{pixel, total - steps * unit};
}

void MainWindow::_refresh_find_icon()
{
    QLabel* icon = _tree.find_icon;
    icon->setPixmap(tinted_pixmap(QStringLiteral("search"), tokens().muted, 16, icon->devicePixelRatioF()));
}

void MainWindow::_apply_window_frame()
{
    apply_window_frame(this);
    _tree.title_bar->restyle();
}

bool MainWindow::_content_wheel(QWidget* viewport, QWheelEvent* event)
{
    const Qt::KeyboardModifier key = zoom_key(_state.ws.prefs.zoom_modifier);
    const Qt::KeyboardModifiers held = event->modifiers();
    if (viewport == _tree.reader->viewport() && key != Qt::NoModifier && held == key) {
        const bool pixel = event->angleDelta().isNull();
        const QPoint movement = pixel ? event->pixelDelta() : event->angleDelta();
        // Alt turns a vertical wheel into a horizontal one on some systems.
        const int distance = movement.y() == 0 && key == Qt::AltModifier ? movement.x() : movement.y();
        int steps = 0;
        _wheel_zoom_state = wheel_zoom_step(_wheel_zoom_state, pixel, distance,
                                            event->phase() == Qt::ScrollBegin,
                                            event->phase() == Qt::ScrollEnd, steps);
        if (steps != 0)
            _set_reader_size(_state.ws.prefs.reader_font_size + steps);
        return true;
    }
    _wheel_zoom_state.reset();
    if (!held.testFlag(Qt::ControlModifier))
        return false;
    // Ctrl never zooms by itself: the same wheel without modifiers scrolls.
    QWheelEvent plain(event->position(), event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                      event->buttons(), Qt::NoModifier, event->phase(), event->inverted(), event->source());
    QCoreApplication::sendEvent(viewport, &plain);
    return true;
}

void MainWindow::_set_reader_size(int size)
{
    size = std::clamp(size, CONTENT_FONT_MIN, CONTENT_FONT_MAX);
    int& stored = _state.ws.prefs.reader_font_size;
    if (size == stored)
        return;
    stored = size;
    _refont_reader();
    _dirty = true;  // the next timed save stores it
    show_toast(nv::tr(_state.lang, QStringLiteral("zoom_reader_size"), {{"size", QString::number(size)}}),
               true);
}

void MainWindow::_reset_reader_size()
{
    _wheel_zoom_state.reset();
    _set_reader_size(CONTENT_FONT_DEFAULT);
}

void MainWindow::_refont_reader()
{
    _tree.reader->setFont(mono_font(_font_family, _state.ws.prefs.reader_font_size));
}

}  // namespace nv
