#pragma once
// A flag that one thread sets and others test or wait on: the end of a
// capture writer, the cancel request of a capture read.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nv {

class EventFlag {
public:
    void set()
    {
        {
            std::lock_guard lock(_mutex);
            _set.store(true);
        }
        _changed.notify_all();
    }
    void clear() { _set.store(false); }
    // Lock-free, so SQLite's progress handler can ask it often.
    bool is_set() const { return _set.load(std::memory_order_relaxed); }

    // True when the flag was set within `seconds`.
    bool wait(double seconds) const
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [this] { return _set.load(); });
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::atomic<bool> _set{false};
};

}  // namespace nv
