// Durations, curves and the animation helpers under normal and reduced motion.
#include "ui/appearance/motion.h"

#include <QObject>
#include <QPropertyAnimation>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace nv {
namespace {

// Reduced motion is state shared by the whole process, so the fixture switches it off after each
// test; one that ends with it on cannot change the next.
class MotionTest : public testing::Test {
protected:
    void TearDown() override { set_reduced(false); }
};

TEST_F(MotionTest, DurationIsZeroOnlyWhileReduced)
{
    // Each value is tried in both states, and from the second round on set_reduced(false) also has
    // to undo the reduced state left by the round before.
    for (const int ms : {FAST, MED, SLOW, 1, 1000}) {
        set_reduced(false);
        EXPECT_EQ(dur(ms), ms);
        set_reduced(true);
        EXPECT_EQ(dur(ms), 0);
    }
    EXPECT_EQ(MED, 160);
    EXPECT_EQ(SLOW, MED);
}

TEST_F(MotionTest, CurvesAreCubicEaseOut)
{
    EXPECT_EQ(curve_enter().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(curve_exit().type(), QEasingCurve::OutCubic);
}

TEST_F(MotionTest, ReducedMotionStopsARunningAnimationAndAppliesTheEnd)
{
    QVariantAnimation animation;
    // Ten seconds keeps the animation from ending by itself, so Stopped below can only come from
    // play_variant.
    animation.setDuration(10000);
    animation.setStartValue(0.0);
    animation.setEndValue(1.0);
    animation.start();
    ASSERT_EQ(animation.state(), QAbstractAnimation::Running);

    set_reduced(true);
    QList<QVariant> applied;
    play_variant(&animation, 0.2, 0.8, MED, curve_enter(), [&](const QVariant& v) { applied.append(v); });
    EXPECT_EQ(animation.state(), QAbstractAnimation::Stopped);
    // Exactly one value arrives, before play_variant returns: the end 0.8, not the start 0.2 or
    // the old end 1.0.
    ASSERT_EQ(applied.size(), 1);
    EXPECT_DOUBLE_EQ(applied.front().toDouble(), 0.8);
}

TEST_F(MotionTest, NormalMotionRunsFromStartToEndWithTheCurve)
{
    QObject target;
    target.setProperty("level", 0.0);
    QPropertyAnimation animation(&target, "level");
    // Tells the two routes apart: under normal motion the animation writes the property itself and
    // the callback stays unused.
    bool applied = false;
    play_property(&animation, 0.25, 0.75, MED, curve_exit(), [&](const QVariant&) { applied = true; });
    EXPECT_FALSE(applied);
    EXPECT_EQ(animation.state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation.duration(), MED);
    EXPECT_EQ(animation.startValue().toDouble(), 0.25);
    EXPECT_EQ(animation.endValue().toDouble(), 0.75);
    EXPECT_EQ(animation.easingCurve().type(), QEasingCurve::OutCubic);

    // A new move restarts the same animation rather than stacking another.
    play_property(&animation, 0.5, 1.0, FAST, curve_enter(), [&](const QVariant&) { applied = true; });
    EXPECT_EQ(animation.duration(), FAST);
    EXPECT_EQ(animation.endValue().toDouble(), 1.0);
    // The event loop has not run since the restart, so the time still stands at the beginning.
    EXPECT_EQ(animation.currentTime(), 0);
}

}  // namespace
}  // namespace nv
