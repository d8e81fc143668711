#pragma once
// The arithmetic of the main window's adaptive layout, apart from the
// widgets it moves: the session rail's limits and target, when the rail
// floats over the reader instead of standing beside it, how many tools of a
// bar fit, where the empty-reader notice goes, and how the window makes room
// at its right edge for the string menus. Plain functions of plain values.

#include <QList>
#include <QRect>
#include <QString>

#include <optional>
#include <utility>

namespace nv {

inline constexpr int RAIL_MIN = 220;
inline constexpr int RAIL_MAX = 320;
inline constexpr int RAIL_DEFAULT = 260;
inline constexpr int RAIL_EN_EXTRA = 112;

// The rail floats over the reader while the main column would be narrower.
inline constexpr int OVERLAY_THRESHOLD = 640;
// Widths below this count as not laid out yet.
inline constexpr int LAID_OUT_WIDTH = 80;
// The More button at the end of a bar whose tools do not all fit.
inline constexpr int MORE_BUTTON_WIDTH = 32;
inline constexpr int TOOL_SPACING = 8;
// The tool row's left and right margins together.
inline constexpr int TOOL_ROW_MARGINS = 24;
// The top bar's margins and what its stretch needs at the least.
inline constexpr int TOP_BAR_BASE = 26;

struct RailLimits {
    int min = RAIL_MIN;
    int max = RAIL_MAX;
    friend bool operator==(const RailLimits&, const RailLimits&) = default;
};

// The room English labels need beyond the Chinese ones.
int rail_extra(const QString& lang);
RailLimits rail_limits(const QString& lang);
// The stored width (the default for 0) clamped to the Chinese limits, plus
// the language's extra.
int rail_target(int stored_width, const QString& lang);
// The width to store for a rail dragged to `width`: nullopt when the width
// is outside the limits or is the stored one already.
std::optional<int> dragged_rail_width(int width, int stored_width, const QString& lang);

// The central widget's width once laid out, else the window's.
int client_width(int central_width, int window_width);
// What the main column would get beside an open rail at its target: the
// collapsed rail counts too, so that one threshold serves both ways.
int main_estimate(int client, int macro_span, int rail_target);
inline bool overlay_wanted(int estimate) { return estimate < OVERLAY_THRESHOLD; }
// The width the tool row may use: the whole client beside a hidden or
// floating rail, else the estimate; never more than the laid-out bar.
int column_width(bool rail_beside, int client, int estimate, int bar_width);

// How many of the tools, left to right, fit in the budget: all of them side
// by side, else the most that fit with the More button after them (0 when
// not even the first does).
int fitting_tools(const QList<int>& widths, int budget);
// What the top bar needs for its items of these widths.
int top_bar_need(const QList<int>& widths);

// The empty notice's position in a host: centred in the `span` px right of
// `left` (clear of a floating rail), or in the whole host for no span.
QPoint notice_position(int left, int span, QSize host, QSize notice);

// The window's answer to a new span of the string menus.
struct SpanFit {
    int window_span = 0;       // the part of the span the window now gave
    std::optional<int> width;  // the window's new width, when it changes
    int shift = 0;             // moved this far to the left first
};

// `own` is the span the window added so far. A window that may not be
// resized (maximized, full screen) keeps its size and records nothing, so
// that closing later gives back only what was added. Widening first takes
// the room right of the frame, then moves the window left, never past the
// available area; `area` is null for a window without a screen.
SpanFit fit_macro_span(int own, int span, int width, int min_width, const QRect& frame,
                       const std::optional<QRect>& area, bool resizable);

// What the string menus took at the press of an edge drag.
struct EdgeGesture {
    int window = 0;    // the window's width at the press
    int window_x = 0;  // its x at the press
    int pad_l = 0;     // the frame's extra width left of the geometry
    int pad_r = 0;     // and right of it
};

// The window's x and width for a drag `distance` px since the press: the
// width at the press plus the distance, growing right until the area's
// edge, then left, never past the area.
std::pair<int, int> nudged_geometry(const EdgeGesture& gesture, int distance, int min_width,
                                    const std::optional<QRect>& area);

}  // namespace nv
