#pragma once
// Waiting and peer I/O shared by the tests that run on pseudo-terminals.

#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <functional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace nv {

// Polls `condition` every millisecond until it holds or `seconds` pass.
inline bool eventually(const std::function<bool()>& condition, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// Reads from a non-blocking descriptor until `size` bytes came or the wait ends.
inline QByteArray read_fd(int fd, qsizetype size)
{
    QByteArray got;
    eventually([&] {
        char buffer[65536];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1) > 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
        }
        return got.size() >= size;
    });
    return got;
}

// Writes all of `data` to a non-blocking descriptor.
inline void write_fd(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    eventually([&] {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n > 0)
            done += n;
        return done == data.size();
    });
    ASSERT_EQ(done, data.size());
}

}  // namespace nv
