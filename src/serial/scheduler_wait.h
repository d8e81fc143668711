#pragma once
// The wakeable wait of the serial worker's scheduler: sleeps until a due time
// on CLOCK_MONOTONIC, or until another thread wakes it, whichever comes first.
//
// On Linux a timerfd keeps the deadline (hrtimer resolution, not the
// millisecond granularity of poll's time-out) and an eventfd carries wakes. A
// wake given while nobody waits is kept, so the next wait returns at once.

#include <optional>

namespace nv {

class DeadlineWait {
public:
    // Throws an operating-system SerialError when the descriptors cannot be made.
    DeadlineWait();
    ~DeadlineWait();
    DeadlineWait(const DeadlineWait&) = delete;
    DeadlineWait& operator=(const DeadlineWait&) = delete;

    // Any thread. Makes the current or the next wait return.
    void wake();
    // Waits up to `seconds` (never below 0), or without a deadline when
    // absent, then clears the wake. Throws an operating-system SerialError.
    void wait(std::optional<double> seconds);
    // Releases the descriptors; later calls do nothing.
    void close();

private:
    int _timer = -1;
    int _event = -1;
};

}  // namespace nv
