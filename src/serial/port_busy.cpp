#include "serial/port_busy.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>

namespace nv {
namespace {

constexpr const char* STATE_TEXTS[] = {"ours", "free", "busy", "missing", "unknown"};

constexpr const char* LOCK_DIRS[] = {"/run/lock", "/var/lock"};

// ---- busy test ----

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, CloseDir>;

bool is_pid_name(const char* name)
{
    return *name && std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; });
}

bool fd_folder_links_to(int proc_fd, const char* pid, const QByteArray& target)
{
    const int fd_dir = ::openat(proc_fd, (QByteArray(pid) + "/fd").constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dir < 0)
        return false;  // gone meanwhile, or another user's process
    const DirPtr fds(::fdopendir(fd_dir));
    if (!fds) {
        ::close(fd_dir);
        return false;
    }
    char link[PATH_MAX];
    while (const dirent* entry = ::readdir(fds.get())) {
        // readlink names the file without following it, so a descriptor on a
        // hung mount cannot stall the scan.
        const ssize_t n = ::readlinkat(fd_dir, entry->d_name, link, sizeof link);
        if (n == target.size() && std::memcmp(link, target.constData(), n) == 0)
            return true;
    }
    return false;
}

// Whether a process other than this one has `target` (a resolved path) open.
bool held_by_other_process(const QByteArray& target)
{
    const DirPtr proc(::opendir("/proc"));
    if (!proc)
        return false;
    const QByteArray self = QByteArray::number(::getpid());
    const int proc_fd = ::dirfd(proc.get());
    while (const dirent* entry = ::readdir(proc.get())) {
        if (is_pid_name(entry->d_name) && self != entry->d_name
            && fd_folder_links_to(proc_fd, entry->d_name, target))
            return true;
    }
    return false;
}

// The process a UUCP lock file names: ten digits and a line feed (HDB), or a
// binary int of four bytes as older programs write it.
std::optional<pid_t> lock_owner(const QByteArray& content)
{
    const bool text_form = std::all_of(content.begin(), content.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == ' ' || c == '\n' || c == '\r' || c == '\t';
    });
    if (!text_form && content.size() == 4) {
        std::int32_t pid = 0;
        std::memcpy(&pid, content.constData(), sizeof pid);
        return pid;
    }
    bool ok = false;
    const int pid = content.trimmed().toInt(&ok);
    return ok ? std::optional<pid_t>(pid) : std::nullopt;
}

bool is_live_process(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool locked_by_live_process(const QStringList& names)
{
    for (const char* dir : LOCK_DIRS) {
        for (const QString& name : names) {
            QFile lock(QLatin1String(dir) + QStringLiteral("/LCK..") + name);
            if (!lock.open(QIODevice::ReadOnly))
                continue;
            const auto pid = lock_owner(lock.read(64));
            if (pid && is_live_process(*pid))
                return true;
        }
    }
    return false;
}

}  // namespace

QString state_text(PortState state) { return QLatin1String(STATE_TEXTS[static_cast<int>(state)]); }

PortState probe_or_unknown(const std::function<PortState(const QString&)>& probe, const QString& device)
{
    try {
        return probe(device);
    } catch (const std::exception&) {
        return PortState::unknown;
    }
}

PortState probe_free(const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    struct stat node {};
    if (::stat(path.constData(), &node) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PortState::missing : PortState::busy;
    // A port this user may not open is as good as taken.
    if (::access(path.constData(), R_OK | W_OK) != 0)
        return PortState::busy;

    // Other processes and lock files name the device by its real path.
    const QString real = QFileInfo(device).canonicalFilePath();
    QStringList lock_names{QFileInfo(device).fileName()};
    if (const QString real_name = QFileInfo(real).fileName(); !lock_names.contains(real_name))
        lock_names << real_name;
    if (held_by_other_process(QFile::encodeName(real)) || locked_by_live_process(lock_names))
        return PortState::busy;
    return PortState::free;
}

void serve_probe(const QString& device, std::istream& in, std::ostream& out)
{
    for (;;) {
        // Only the line breaks count; the text of a question is never kept.
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        if (in.gcount() == 0)
            return;
        out << state_text(probe_or_unknown(probe_free, device)).toStdString() << '\n' << std::flush;
        if (!out)
            return;
    }
}

}  // namespace nv
