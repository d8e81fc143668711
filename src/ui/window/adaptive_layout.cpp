/*
 * Computes the adaptive layout from plain numbers and keeps no state, so the functions can be
 * called in any order and repeated freely. Rail widths exist in two forms: the stored one, free of
 * language, and the shown one, which includes rail_extra. The estimate from main_estimate goes
 * into column_width, whose result can then limit the budget for fitting_tools. The last two
 * functions decide how far the window widens and moves. They count with QRect::right(), the last
 * pixel inside a rectangle.
 */
#include "ui/window/adaptive_layout.h"

#include <algorithm>
#include <numeric>

namespace nv {

int rail_extra(const QString& lang) { return lang == u"en" ? RAIL_EN_EXTRA : 0; }

RailLimits rail_limits(const QString& lang)
{
    const int extra = rail_extra(lang);
    return {RAIL_MIN + extra, RAIL_MAX + extra};
}

// A stored 400 in "en" gives 320 + 112 = 432; clamping comes before the extra, so both languages
// share one stored range.
int rail_target(int stored_width, const QString& lang)
{
    const int width = stored_width > 0 ? stored_width : RAIL_DEFAULT;
    return std::clamp(width, RAIL_MIN, RAIL_MAX) + rail_extra(lang);
}

// Undoes rail_target: 372 px dragged in "en" is stored as 260.
std::optional<int> dragged_rail_width(int width, int stored_width, const QString& lang)
{
    const RailLimits limits = rail_limits(lang);
    const int stored = width - rail_extra(lang);
    if (width < limits.min || width > limits.max || stored == stored_width)
        return std::nullopt;
    return stored;
}

int client_width(int central_width, int window_width)
{
    return central_width >= LAID_OUT_WIDTH ? central_width : window_width;
}

int main_estimate(int client, int macro_span, int rail_target)
{
    return client - macro_span - rail_target - 1;
}

int column_width(bool rail_beside, int client, int estimate, int bar_width)
{
    const int column = rail_beside ? std::max(0, estimate) : client;
    return bar_width >= LAID_OUT_WIDTH ? std::min(column, bar_width) : column;
}

// Three tools of 40 need 136 px side by side. With 130 the loop tries two: 80 + 32 + 16 = 128, so
// two are shown.
int fitting_tools(const QList<int>& widths, int budget)
{
    const int all = int(widths.size());
    if (all == 0)
        return 0;
    if (std::accumulate(widths.begin(), widths.end(), 0) + TOOL_SPACING * (all - 1) <= budget)
        return all;
    // With the More button after the shown ones, one gap per shown tool.
    for (int shown = all - 1; shown > 0; --shown) {
        const int need = std::accumulate(widths.begin(), widths.begin() + shown, 0) + MORE_BUTTON_WIDTH
                         + TOOL_SPACING * shown;
        if (need <= budget)
            return shown;
    }
    return 0;
}

int top_bar_need(const QList<int>& widths)
{
    int need = TOP_BAR_BASE;
    for (int width : widths)
        need += TOOL_SPACING + width;
    return need;
}

QPoint notice_position(int left, int span, QSize host, QSize notice)
{
    const int y = std::max(0, (host.height() - notice.height()) / 2);
    if (span <= 0)
        return {std::max(0, (host.width() - notice.width()) / 2), y};
    const int slack = std::max(0, span - notice.width());
    return {std::clamp(left + slack / 2, left, left + slack), y};
}

SpanFit fit_macro_span(int own, int span, int width, int min_width, const QRect& frame,
                       const std::optional<QRect>& area, bool resizable)
{
    const int wanted = std::max(0, span);
    const int change = wanted - own;
    if (change == 0 || !resizable)
        return {resizable ? wanted : own, std::nullopt, 0};
    SpanFit fit{wanted, std::max(min_width, width + change), 0};
    // With 200 px to add and 120 free on the right, the shift is 80, or less if the left side has
    // less.
    if (change > 0 && area) {
        const int room = area->right() - frame.right();
        if (room < change)
            fit.shift = std::max(
                0, std::min(std::max(0, frame.left() - area->left()), change - std::max(0, room)));
    }
    return fit;
}

std::pair<int, int> nudged_geometry(const EdgeGesture& gesture, int distance, int min_width,
                                    const std::optional<QRect>& area)
{
    const int w0 = gesture.window;
    const int x0 = gesture.window_x;
    int target = std::max(min_width, w0 + distance);
    int x = x0;
    // Shrinking leaves x alone. Growing by 150 with 99 px free on the right and 100 on the left
    // moves x left by 51.
    if (target > w0 && area) {
        const int room_right = area->right() - (x0 + w0 + gesture.pad_r);
        const int room_left = x0 - gesture.pad_l - area->left();
        const int room = std::max(0, room_right) + std::max(0, room_left);
        int extra = target - w0;
        if (extra > room) {
            extra = room;
            target = w0 + extra;
        }
        x = x0 - std::max(0, extra - std::max(0, room_right));
    }
    return {x, target};
}

}  // namespace nv
