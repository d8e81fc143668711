#pragma once
// Moving a frameless window by a header widget: the press is handed to the
// window system when it can move the window itself (a real window manager),
// else the window follows the pointer until the release. GUI thread only.

#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

#include <optional>

namespace nv {

// Asks the window system to move the window; false when the window has no
// native window yet or the platform refuses (offscreen, X11 without a window
// manager).
bool system_move(QWidget* window);

// Gives the widget it is combined with the press, move and release handling
// of a window header: a left press moves the header's top-level window.
template <class Base>
class WindowDrag : public Base {
public:
    using Base::Base;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            Base::mousePressEvent(event);
            return;
        }
        QWidget* window = this->window();
        if (!system_move(window)) {
            _drag_at = event->globalPosition().toPoint();
            _drag_pos = window->pos();
            this->grabMouse();
        }
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!_drag_at || !(event->buttons() & Qt::LeftButton)) {
            Base::mouseMoveEvent(event);
            return;
        }
        this->window()->move(*_drag_pos + event->globalPosition().toPoint() - *_drag_at);
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (!_drag_at) {
            Base::mouseReleaseEvent(event);
            return;
        }
        _drag_at.reset();
        _drag_pos.reset();
        this->releaseMouse();
        event->accept();
    }

    // While a manual drag runs: the global press point and the window's
    // position at the press.
    std::optional<QPoint> _drag_at;
    std::optional<QPoint> _drag_pos;
};

}  // namespace nv
