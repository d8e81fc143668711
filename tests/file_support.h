#pragma once
// Reading and writing whole files in tests.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace nv {

inline QByteArray file_contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the bytes, making the folder first.
inline void put_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

}  // namespace nv

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace nv {

// The permission bits of a file or folder; -1 when it cannot be looked at.
inline int mode_of(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : _saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(_saved); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t _saved;
};

// Ends a forked child by the raw system call: a sanitizer's exit hooks would
// report the parent's unjoined threads as leaked in the child's copy.
[[noreturn]] inline void leave_forked_child(int code)
{
    ::syscall(SYS_exit_group, code);
    __builtin_unreachable();
}

// Whether the user "nobody" can open the file or folder for reading; absent
// when this process cannot act as another user (it does not run as root).
inline std::optional<bool> nobody_can_read(const QString& path)
{
    if (::geteuid() != 0)
        return std::nullopt;
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr uid_t NOBODY = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
            leave_forked_child(2);
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        leave_forked_child(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

// Fails the test when "nobody" can read the path; checks nothing when this
// process cannot act as another user.
inline void expect_others_cannot_read(const QString& path)
{
    if (const std::optional<bool> readable = nobody_can_read(path)) {
        EXPECT_FALSE(*readable) << path.toStdString();
    }
}

}  // namespace nv
