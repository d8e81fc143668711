#pragma once
// What the benchmarks share: CPU clocks, a quantile, private instance folders
// and a pseudo-terminal pair. The widget benchmarks' application is in
// bench_app.h.

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace nv::bench {

// CPU of the calling thread, in ms.
inline double thread_cpu_ms()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// CPU of the whole process, user and system, in ms.
inline double process_cpu_ms()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The value below which the share q of the values lies (nearest rank); 0 for none.
inline double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * double(values.size())))];
}

// A private runtime folder and data folder, so no instance of the user's is
// seen or touched.
struct PrivateFolders {
    PrivateFolders()
    {
        QFile::setPermissions(runtime_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_dir.path()));
        qputenv("KELDRIN_HOME", QFile::encodeName(home.path()));
    }
    QTemporaryDir runtime_dir, home;
};

// A pseudo-terminal: the master written here, the slave opened by a port
// process. A non-blocking master lets a writer give up on a port that
// stopped reading.
struct Pty {
    explicit Pty(bool non_blocking = false)
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (non_blocking ? O_NONBLOCK : 0));
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave = QString::fromLocal8Bit(::ptsname(master));
    }
    ~Pty() { ::close(master); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master = -1;
    QString slave;
};

}  // namespace nv::bench
