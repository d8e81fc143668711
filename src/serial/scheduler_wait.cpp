/*
 * Blocks a thread in poll() on two descriptors: an eventfd that wake() writes to, and a timerfd
 * that is armed afresh for each timed wait. wait() empties what it polled before returning, so one
 * wake or expiry ends one wait. close() sets both descriptors to -1, after which wake() and wait()
 * return at once.
 */
#include "serial/scheduler_wait.h"

#include "serial/serial_port.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace nv {
namespace {

SerialError system_error(int code)
{
    return SerialError(SerialErrorKind::os, QString::fromLocal8Bit(std::strerror(code)), code);
}

// A relative time for timerfd_settime; never all zero, which would disarm it.
itimerspec relative(double seconds)
{
    itimerspec spec{};
    // NaN and infinity become 0, so such a wait ends almost at once. 1.5 gives tv_sec 1 and
    // tv_nsec 500000000.
    const double clamped = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    const double whole = std::floor(std::min(clamped, 1e9));
    spec.it_value.tv_sec = static_cast<time_t>(whole);
    spec.it_value.tv_nsec = static_cast<long>((std::min(clamped, 1e9) - whole) * 1e9);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
        spec.it_value.tv_nsec = 1;
    return spec;
}

void drain(int fd)
{
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(fd, &value, sizeof value);
}

}  // namespace

DeadlineWait::DeadlineWait()
{
    _timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (_timer < 0)
        throw system_error(errno);
    _event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_event < 0) {
        // close() may overwrite errno, and the destructor does not run for a constructor that
        // throws.
        const int code = errno;
        close();
        throw system_error(code);
    }
}

DeadlineWait::~DeadlineWait() { close(); }

void DeadlineWait::wake()
{
    const std::uint64_t one = 1;
    // EAGAIN means the counter is full, so a wake is already pending.
    if (_event >= 0 && ::write(_event, &one, sizeof one) < 0 && errno != EAGAIN)
        throw system_error(errno);
}

void DeadlineWait::wait(std::optional<double> seconds)
{
    if (_event < 0)
        return;
    const bool timed = seconds.has_value();
    if (timed) {
        const itimerspec spec = relative(*seconds);
        if (::timerfd_settime(_timer, 0, &spec, nullptr) != 0)
            throw system_error(errno);
    }
    // The timer comes second so that an untimed wait can leave it out by count.
    pollfd fds[2] = {{_event, POLLIN, 0}, {_timer, POLLIN, 0}};
    while (::poll(fds, timed ? 2 : 1, -1) < 0) {
        if (errno != EINTR)
            throw system_error(errno);
    }
    if (timed) {
        // Disarmed before draining, so no late expiry can end the next wait.
        const itimerspec off{};
        ::timerfd_settime(_timer, 0, &off, nullptr);
        drain(_timer);
    }
    drain(_event);
}

void DeadlineWait::close()
{
    if (_timer >= 0)
        ::close(_timer);
    if (_event >= 0)
        ::close(_event);
    _timer = _event = -1;
}

}  // namespace nv
