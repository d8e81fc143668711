// The window's layout arithmetic: rail limits and stored widths in both
// languages, the overlay threshold, the tools that fit, the empty notice's
// place, and the window's room for the string menus and their edge drag.
#include "ui/window/adaptive_layout.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(RailWidths, LimitsAndTargetTakeTheEnglishExtra)
{
    EXPECT_EQ(rail_limits(QStringLiteral("zh")), (RailLimits{220, 320}));
    EXPECT_EQ(rail_limits(QStringLiteral("en")), (RailLimits{332, 432}));
    EXPECT_EQ(rail_target(260, QStringLiteral("zh")), 260);
    EXPECT_EQ(rail_target(260, QStringLiteral("en")), 372);
    EXPECT_EQ(rail_target(0, QStringLiteral("zh")), 260);
    EXPECT_EQ(rail_target(-5, QStringLiteral("en")), 372);
    EXPECT_EQ(rail_target(100, QStringLiteral("zh")), 220);
    EXPECT_EQ(rail_target(999, QStringLiteral("en")), 432);
}

struct DragCase {
    const char* lang;
    int width;
    int stored;
    std::optional<int> kept;
};

class RailDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P(RailDrag, StoresTheWidthWithoutTheExtraWithinTheLimits)
{
    const DragCase& c = GetParam();
    EXPECT_EQ(dragged_rail_width(c.width, c.stored, QString::fromLatin1(c.lang)), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RailDrag,
    ::testing::Values(DragCase{"zh", 300, 260, 300}, DragCase{"en", 400, 260, 288},
                      DragCase{"zh", 260, 260, std::nullopt}, DragCase{"zh", 219, 260, std::nullopt},
                      DragCase{"zh", 220, 260, 220}, DragCase{"zh", 321, 260, std::nullopt},
                      DragCase{"en", 331, 260, std::nullopt}, DragCase{"en", 432, 260, 320},
                      DragCase{"en", 0, 260, std::nullopt}));

// The central widget's width at which overlay mode begins (one px less) and
// ends, by language and string-menu span.
struct ThresholdCase {
    const char* lang;
    int span;
    int boundary;
};

class OverlayThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(OverlayThreshold, HoldsBelowTheBoundaryOnly)
{
    const ThresholdCase& c = GetParam();
    const int target = rail_target(260, QString::fromLatin1(c.lang));
    EXPECT_TRUE(overlay_wanted(main_estimate(client_width(c.boundary - 1, 5000), c.span, target)));
    EXPECT_FALSE(overlay_wanted(main_estimate(client_width(c.boundary, 5000), c.span, target)));
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayThreshold,
                         ::testing::Values(ThresholdCase{"zh", 0, 901}, ThresholdCase{"en", 0, 1013},
                                           ThresholdCase{"zh", 300, 1201}, ThresholdCase{"en", 241, 1254}));

TEST(LayoutWidths, NarrowWidthsCountAsNotLaidOut)
{
    EXPECT_EQ(client_width(79, 1000), 1000);
    EXPECT_EQ(client_width(80, 1000), 80);
    // Beside the rail the estimate, else the whole client; the bar caps both
    // once it is laid out.
    EXPECT_EQ(column_width(true, 1200, 900, 0), 900);
    EXPECT_EQ(column_width(true, 1200, -20, 0), 0);
    EXPECT_EQ(column_width(false, 1200, 900, 79), 1200);
    EXPECT_EQ(column_width(false, 1200, 900, 700), 700);
    EXPECT_EQ(column_width(true, 1200, 600, 700), 600);
}

// Eleven tools of 60 px: all of them need 11 * 60 + 10 * 8 = 740.
struct FitCase {
    int budget;
    int shown;
};

class ToolFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ToolFit, ToolsLeaveFromTheRightAndTheMoreButtonCountsOnceOneLeft)
{
    const QList<int> widths(11, 60);
    EXPECT_EQ(fitting_tools(widths, GetParam().budget), GetParam().shown);
}

// Ten shown with More: 600 + 32 + 80 = 712; one: 60 + 32 + 8 = 100.
INSTANTIATE_TEST_SUITE_P(Budgets, ToolFit,
                         ::testing::Values(FitCase{740, 11}, FitCase{739, 10}, FitCase{712, 10},
                                           FitCase{711, 9}, FitCase{100, 1}, FitCase{99, 0}, FitCase{0, 0}));

TEST(ToolFit, UnevenWidthsAndNoTools)
{
    EXPECT_EQ(fitting_tools({}, 100), 0);
    EXPECT_EQ(fitting_tools({200, 10, 10}, 236), 3);  // 220 + 16
    // Two need 210 + 32 + 16 and one 200 + 32 + 8: both more than all three.
    EXPECT_EQ(fitting_tools({200, 10, 10}, 235), 0);
    EXPECT_EQ(fitting_tools({100, 100, 100}, 315), 2);  // 200 + 32 + 16
    EXPECT_EQ(fitting_tools({100, 100, 100}, 247), 1);  // 100 + 32 + 8
    EXPECT_EQ(fitting_tools({100, 100, 100}, 139), 0);
    EXPECT_EQ(fitting_tools({300, 10}, 250), 0);
}

TEST(TopBar, NeedsItsBaseAndEightBeforeEachItem)
{
    EXPECT_EQ(top_bar_need({}), 26);
    EXPECT_EQ(top_bar_need({32, 32, 100}), 26 + 40 + 40 + 108);
}

TEST(EmptyNotice, CentresInTheClearSpanOrTheWholeHost)
{
    const QSize host(800, 600);
    EXPECT_EQ(notice_position(0, 800, host, {200, 100}), QPoint(300, 250));
    // Right of a 260 px floating rail.
    EXPECT_EQ(notice_position(260, 540, host, {200, 100}), QPoint(430, 250));
    // Wider than the span: at the span's left.
    EXPECT_EQ(notice_position(260, 150, host, {200, 100}), QPoint(260, 250));
    // No span at all: centred in the host.
    EXPECT_EQ(notice_position(800, 0, host, {200, 100}), QPoint(300, 250));
    EXPECT_EQ(notice_position(0, 0, {100, 50}, {200, 100}), QPoint(0, 0));
    EXPECT_EQ(notice_position(0, 801, {801, 601}, {200, 100}), QPoint(300, 250));
}

// ---- Room for the string menus ---------------------------------------------------

const QRect SCREEN(0, 0, 1920, 1040);

TEST(MacroSpan, OpeningMovesLeftOnlyWhatTheRightCannotTake)
{
    // The frame begins 500 px after the area's left and ends 100 px before
    // its right.
    const QRect frame(500, 100, 1320, 700);
    const SpanFit fit = fit_macro_span(0, 300, 1320, 720, frame, SCREEN, true);
    EXPECT_EQ(fit.window_span, 300);
    EXPECT_EQ(fit.width, 1620);
    EXPECT_EQ(fit.shift, 200);
}

TEST(MacroSpan, TheShiftNeverPassesTheAreasLeft)
{
    const QRect frame(50, 0, 1870, 700);  // ends at the area's last x
    EXPECT_EQ(fit_macro_span(0, 300, 1870, 720, frame, SCREEN, true).shift, 50);
    // Room enough on the right: no shift.
    EXPECT_EQ(fit_macro_span(0, 300, 1000, 720, QRect(0, 0, 1000, 700), SCREEN, true).shift, 0);
    // Without a screen: widened, never moved.
    const SpanFit headless = fit_macro_span(0, 300, 1870, 720, frame, std::nullopt, true);
    EXPECT_EQ(headless.width, 2170);
    EXPECT_EQ(headless.shift, 0);
}

TEST(MacroSpan, ClosingGivesBackWhatOpeningAddedAndNeverGoesBelowTheMinimum)
{
    const QRect frame(0, 0, 1000, 700);
    SpanFit fit = fit_macro_span(300, 0, 1000, 720, frame, SCREEN, true);
    EXPECT_EQ(fit.window_span, 0);
    EXPECT_EQ(fit.width, 720);
    fit = fit_macro_span(300, -1, 1400, 720, frame, SCREEN, true);
    EXPECT_EQ(fit.width, 1100);
    // A wider span widens by the difference only.
    fit = fit_macro_span(300, 420, 1400, 720, frame, SCREEN, true);
    EXPECT_EQ(fit.window_span, 420);
    EXPECT_EQ(fit.width, 1520);
    // The same span changes nothing.
    fit = fit_macro_span(300, 300, 1400, 720, frame, SCREEN, true);
    EXPECT_EQ(fit.window_span, 300);
    EXPECT_FALSE(fit.width);
}

// A maximized window keeps its size and counts nothing as added, so a later
// close after a restore takes nothing away.
TEST(MacroSpan, AWindowThatMayNotResizeRecordsNothing)
{
    const QRect frame(0, 0, 1920, 1040);
    SpanFit fit = fit_macro_span(0, 300, 1920, 720, frame, SCREEN, false);
    EXPECT_EQ(fit.window_span, 0);
    EXPECT_FALSE(fit.width);
    fit = fit_macro_span(fit.window_span, 0, 1200, 720, QRect(0, 0, 1200, 700), SCREEN, true);
    EXPECT_EQ(fit.window_span, 0);
    EXPECT_FALSE(fit.width);
    // Added before the maximizing, still owed after it.
    fit = fit_macro_span(300, 0, 1920, 720, frame, SCREEN, false);
    EXPECT_EQ(fit.window_span, 300);
    EXPECT_FALSE(fit.width);
}

struct NudgeCase {
    const char* name;
    EdgeGesture gesture;
    int distance;
    int x;
    int width;
};

void PrintTo(const NudgeCase& c, std::ostream* out) { *out << c.name; }

class EdgeNudge : public ::testing::TestWithParam<NudgeCase> {};

TEST_P(EdgeNudge, FollowsTheWholeDistanceWithinTheArea)
{
    const NudgeCase& c = GetParam();
    EXPECT_EQ(nudged_geometry(c.gesture, c.distance, 720, SCREEN), std::pair(c.x, c.width)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeNudge,
    ::testing::Values(NudgeCase{"narrows", {1200, 100, 0, 0}, -50, 100, 1150},
                      NudgeCase{"widens_right", {1200, 100, 0, 0}, 50, 100, 1250},
                      // The area's last x is 1919: 19 px right of a frame ending at 1900.
                      NudgeCase{"then_left", {1200, 700, 0, 0}, 50, 669, 1250},
                      NudgeCase{"never_past_the_area", {1200, 700, 0, 0}, 2000, 0, 1919},
                      NudgeCase{"frame_padding_counts", {1200, 700, 8, 8}, 50, 661, 1250},
                      NudgeCase{"not_below_the_minimum", {800, 100, 0, 0}, -500, 100, 720}));

TEST(EdgeNudge, WithoutAScreenOnlyTheMinimumHolds)
{
    EXPECT_EQ(nudged_geometry({1200, 700, 0, 0}, 2000, 720, std::nullopt), std::pair(700, 3200));
}

}  // namespace
}  // namespace nv
