/*
 * Plays value animations with one process-wide reduced-motion flag. The play functions pass their
 * length through dur(), so the flag is read when an animation starts and one already running keeps
 * its length.
 */
#include "ui/appearance/motion.h"

#include <QPropertyAnimation>
#include <QVariantAnimation>

namespace nv {

namespace {
bool reduced_motion = false;
}  // namespace

void set_reduced(bool value) { reduced_motion = value; }

bool reduced() { return reduced_motion; }

int dur(int milliseconds) { return reduced_motion ? 0 : milliseconds; }

#ifndef Q_OS_WIN
bool windows_animations_enabled() { return true; }
#endif

QEasingCurve curve_enter() { return QEasingCurve(QEasingCurve::OutCubic); }

QEasingCurve curve_exit() { return QEasingCurve(QEasingCurve::OutCubic); }

void play_variant(QVariantAnimation* animation, const QVariant& start, const QVariant& end, int milliseconds,
                  const QEasingCurve& curve, const ApplyValue& apply)
{
    // Stopping comes first on both paths, so a run still in progress cannot write over the end
    // value applied below.
    animation->stop();
    const int length = dur(milliseconds);
    if (length == 0) {
        // Only the jump calls apply; a timed run reports its values through the animation itself.
        apply(end);
        return;
    }
    animation->setDuration(length);
    animation->setStartValue(start);
    animation->setEndValue(end);
    animation->setEasingCurve(curve);
    animation->start();
}

void play_property(QPropertyAnimation* animation, const QVariant& start, const QVariant& end,
                   int milliseconds, const QEasingCurve& curve, const ApplyValue& apply)
{
    play_variant(animation, start, end, milliseconds, curve, apply);
}

}  // namespace nv
