#include "private_files.h"

#include "os_error.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {

namespace {

constexpr mode_t PRIVATE_FOLDER = 0700;
constexpr mode_t PRIVATE_FILE = 0600;

QString reason_text(int code, const QString& path)
{
    return QString::fromLocal8Bit(std::strerror(code)) + QStringLiteral(": ")
           + QDir::toNativeSeparators(path);
}

[[noreturn]] void fail(const QString& path, int code) { throw OsError(reason_text(code, path)); }

// The umask may take more than the group's and others' bits away, so the mode
// is set outright rather than asked of open or mkdir.
int private_descriptor(const QString& path, int flags) noexcept
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_WRONLY | O_CLOEXEC, PRIVATE_FILE);
    if (fd >= 0 && ::fchmod(fd, PRIVATE_FILE) != 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

// Makes one folder; true when it was made here, false when it was there already.
bool make_one(const QByteArray& folder, const QString& shown)
{
    if (::mkdir(folder.constData(), PRIVATE_FOLDER) == 0) {
        if (::chmod(folder.constData(), PRIVATE_FOLDER) != 0)
            fail(shown, errno);
        return true;
    }
    const int code = errno;
    struct stat info {};
    if (::stat(folder.constData(), &info) != 0)
        fail(shown, code);
    if (!S_ISDIR(info.st_mode))
        fail(shown, ENOTDIR);
    return false;
}

void tighten(const QByteArray& folder, const QString& shown)
{
    struct stat info {};
    if (::stat(folder.constData(), &info) != 0)
        fail(shown, errno);
    if (info.st_uid == ::geteuid() && (info.st_mode & 0077) != 0
        && ::chmod(folder.constData(), info.st_mode & 07700) != 0)
        fail(shown, errno);
}

}  // namespace

void make_private_folder(const QString& path)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    bool made = false;
    for (qsizetype end = absolute.indexOf(u'/', 1);; end = absolute.indexOf(u'/', end + 1)) {
        const QString folder = end < 0 ? absolute : absolute.left(end);
        made = make_one(QFile::encodeName(folder), path);
        if (end < 0)
            break;
    }
    if (!made)
        tighten(QFile::encodeName(absolute), path);
}

bool try_make_private_folder(const QString& path) noexcept
{
    try {
        make_private_folder(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int create_private_file(const QString& path) noexcept { return private_descriptor(path, O_CREAT | O_EXCL); }

int rewrite_private_file(const QString& path) noexcept
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return -1;
    return create_private_file(path);
}

QString creation_failure(const QString& path)
{
    const QString probe = path + QStringLiteral(".probe");
    const int fd = create_private_file(probe);
    int code = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // As much as a lock file holds: a process id, a host and a program name.
        const QByteArray sample(256, ' ');
        if (::write(fd, sample.constData(), sample.size()) != sample.size() || ::fsync(fd) != 0)
            code = errno == 0 ? ENOSPC : errno;
        ::close(fd);
        ::unlink(QFile::encodeName(probe).constData());
    }
    // The trouble passed meanwhile: nothing more precise is known.
    return code != 0 ? reason_text(code, path)
                     : QStringLiteral("Cannot create the file: ") + QDir::toNativeSeparators(path);
}

}  // namespace nv
