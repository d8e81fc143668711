#pragma once
// Animation durations and curves with the reduced-motion switch. Every
// animation takes its length through dur(), so reduced motion turns them all
// into jumps to their end values. GUI thread only.

#include <QEasingCurve>
#include <QVariant>

#include <functional>

class QPropertyAnimation;
class QVariantAnimation;

namespace nv {

inline constexpr int FAST = 120;  // hover and focus colour changes, ms
inline constexpr int MED = 160;   // dialogs, menus, banner, toast, scrim, ms
inline constexpr int SLOW = 160;  // the theme cross-fade, ms: the same as MED

// Switches reduced motion (off at start).
void set_reduced(bool value);
bool reduced();
// 0 while reduced motion is on, else the duration itself.
int dur(int milliseconds);

// Whether the system shows client-area animations; true off Windows and when
// the system cannot be asked.
bool windows_animations_enabled();

// Entering and leaving share one shape: a cubic ease-out.
QEasingCurve curve_enter();
QEasingCurve curve_exit();

using ApplyValue = std::function<void(const QVariant&)>;

// Stops the animation, then either applies the end value at once (when dur()
// of the duration is 0) or runs it from start to end with the curve.
void play_variant(QVariantAnimation* animation, const QVariant& start, const QVariant& end, int milliseconds,
                  const QEasingCurve& curve, const ApplyValue& apply);
void play_property(QPropertyAnimation* animation, const QVariant& start, const QVariant& end,
                   int milliseconds, const QEasingCurve& curve, const ApplyValue& apply);

}  // namespace nv
