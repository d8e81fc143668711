// Windows: the frameless window gets its native frame style bits back and
// answers three non-client messages itself, so the whole window is client
// area while Windows still moves, resizes and maximises it.
#include "ui/frame/window_frame.h"

#include <QGuiApplication>

#include <windows.h>

#include <cmath>

namespace nv {

namespace {

// WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX and WS_MAXIMIZEBOX.
constexpr LONG_PTR WS_WINDOW_FRAME = 0xCF0000;

bool windows_platform() { return QGuiApplication::platformName() == u"windows"; }

LONG_PTR window_style(HWND hwnd)
{
#ifdef _WIN64
    return GetWindowLongPtrW(hwnd, GWL_STYLE);
#else
    return GetWindowLongW(hwnd, GWL_STYLE);
#endif
}

void set_window_style(HWND hwnd, LONG_PTR style)
{
#ifdef _WIN64
    SetWindowLongPtrW(hwnd, GWL_STYLE, style);
#else
    SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(style));
#endif
}

// Fills in the limits from the monitor the window is on, so a maximised window covers the work
// area and leaves the taskbar free. With a 48 px bar at the top of a 1920x1080 monitor the
// position is (0, 48) and the size 1920x1032.
bool min_max_info(QWidget* window, HWND hwnd, MINMAXINFO* info)
{
    if (window->isFullScreen())
        return false;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor))
        return false;
    const RECT& work = monitor.rcWork;
    const RECT& whole = monitor.rcMonitor;
    // The position counts from the monitor's own corner, not from the origin of the virtual
    // desktop, hence the subtraction.
    info->ptMaxPosition = {work.left - whole.left, work.top - whole.top};
    info->ptMaxSize = {work.right - work.left, work.bottom - work.top};
    const qreal dpr = window->devicePixelRatioF();
    // Qt's minimum is logical while Windows wants physical pixels: 400 at a ratio of 1.5 becomes
    // 600.
    info->ptMinTrackSize = {static_cast<LONG>(std::nearbyint(window->minimumWidth() * dpr)),
                            static_cast<LONG>(std::nearbyint(window->minimumHeight() * dpr))};
    return true;
}

bool hit_test(QWidget* window, HWND hwnd, LPARAM lparam, qintptr* result)
{
    RECT rect;
    if (!GetWindowRect(hwnd, &rect))
        return false;
    const QSize physical(rect.right - rect.left, rect.bottom - rect.top);
    // logical_point scales by logical over physical size, so an empty rectangle must not reach it.
    if (physical.isEmpty())
        return false;
    // Screen coordinates are negative on a monitor left of or above the primary one. The cast to
    // short keeps the sign: 0xFFF6 reads as -10, not 65526.
    const QPoint point(static_cast<short>(LOWORD(lparam)) - rect.left,
                       static_cast<short>(HIWORD(lparam)) - rect.top);
    const QPoint at = logical_point(point, physical, window->size());
    *result = static_cast<qintptr>(frame_hit_test(window, at.x(), at.y()));
    return true;
}

}  // namespace

void apply_window_frame(QWidget* window)
{
    if (!windows_platform() || window == nullptr)
        return;
    const auto hwnd = reinterpret_cast<HWND>(window->winId());
    const LONG_PTR style = window_style(hwnd);
    if ((style & WS_WINDOW_FRAME) == WS_WINDOW_FRAME)
        return;
    set_window_style(hwnd, style | WS_WINDOW_FRAME);
    // Windows caches the frame, so a changed style needs SWP_FRAMECHANGED to take effect; the
    // other flags leave size, position, stacking and activation alone.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

bool frame_native_event(QWidget* window, const QByteArray& type, void* message, qintptr* result)
{
    // The message is a MSG only for this type, so the test comes before the cast.
    if (type != "windows_generic_MSG" || !windows_platform())
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    switch (msg->message) {
    // Zero keeps the proposed window rectangle as the client area, so the frame styles take no
    // space from it.
    case WM_NCCALCSIZE: *result = 0; return true;
    case WM_GETMINMAXINFO:
        if (!min_max_info(window, msg->hwnd, reinterpret_cast<MINMAXINFO*>(msg->lParam)))
            return false;
        *result = 0;
        return true;
    case WM_NCHITTEST: return hit_test(window, msg->hwnd, msg->lParam, result);
    default: return false;
    }
}

}  // namespace nv
